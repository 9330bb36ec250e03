// Programming through copy_to_flash against the simulated target: the
// buffer placed in RAM as a client places it, the real program agent run by
// the simulator's VLE core, the flash's contents compared with the buffer.
// Beside the lengths that program, the refusals (before the Quad-SPI module
// is touched), the module's and the flash's faults, and the agent's stall
// and exception.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver_on_sim.h"
#include "mpc560xs_program_agent.h"

namespace {

using namespace flash_test;

constexpr uint64_t kRam = 0x40000000;
// The agent takes 226 bytes from kRam, ending at 0x400000E2, so a buffer at 0x40001000 is not
// overwritten by the download.
constexpr uint64_t kBuffer = kRam + 0x1000;  // past the agent, as a client places it
constexpr uint64_t kFlashBlock1 = 0x80010000;

// The i >> 8 term makes neighbouring pages differ. Without it i * 31 repeats every 256 bytes, and
// pages written in the wrong order would go unnoticed. With seed 3, byte 0 is 21 and byte 256 is
// 22.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed * 7 + (i >> 8));
  return b;
}

// Starts each test with a default target that has already been detected, because programming needs
// the stored arch info. The helpers send the request and then read the result back from the trace
// or from the simulated flash.
class Program : public DriverOnSim {
 protected:
  void SetUp() override {
    DriverOnSim::SetUp();
    start(target_sim::default_config());
    detected();
  }
  // Starts again with the fault built into the configuration. After this, host stands for the new
  // target and its trace, and detection has to succeed despite the fault.
  void startWith(target_sim::Fault fault) {
    target_sim::Config config = target_sim::default_config();
    config.faults.add(fault);
    start(config);
    detected();
  }

  // The end address is exclusive: a buffer of n bytes ends at start + n, and equal addresses mean
  // an empty buffer. The block number is fixed at 1, so tests choose the place through the flash
  // address.
  Reply copyToFlash(uint64_t start, uint64_t end, uint64_t flash, bool einfo_set = true) {
    return request("copy_to_flash", AsciiWriter().putInt64("bi", SimHost::kBi).putInt("block", 1).text() +
                                        addressField("buf_start_addr", start) + addressField("buf_end_addr", end) +
                                        addressField("flash_start_addr", flash) +
                                        AsciiWriter().putInt("einfo_set", einfo_set ? 1 : 0).text());
  }
  // Places the data at kBuffer and programs it at flash.
  Reply program(const std::vector<uint8_t>& data, uint64_t flash) {
    // Written directly into the target's RAM, so placing the data adds no request to the trace.
    EXPECT_TRUE(host->target().write_bytes(kBuffer, data).ok());
    return copyToFlash(kBuffer, kBuffer + data.size(), flash);
  }
  // Turns an absolute address into an offset from the flash base 0x80000000. The address must not
  // lie below that base, and address + n must stay inside the flash, as nothing here checks it.
  std::vector<uint8_t> flash(uint64_t address, size_t n) const {
    const auto c = host->target().flash_contents();
    const size_t offset = address - 0x80000000;
    return std::vector<uint8_t>(c.begin() + offset, c.begin() + offset + n);
  }
  // The target_run request's agent record.
  const wirepeer::AsciiValue* sentAgent() {
    runs = host->requests("target_run");
    // Returns null when no run was requested, so callers have to check before using the record.
    if (runs.empty()) return nullptr;
    ranBody = wirepeer::parseAscii(runs.back());
    return ranBody.field("agent");
  }
  // Register writes as "name=value/flag", in order.
  std::vector<std::string> registerWrites() const {
    std::vector<std::string> out;
    for (const std::string& r : host->requests("target_regwrite")) {
      const wirepeer::AsciiBody b = wirepeer::parseAscii(r);
      // The fallbacks are values that the expected lists do not contain: a missing name shows as
      // "?" and a missing flag as 9, so an incomplete request fails the comparison instead of
      // passing as 0.
      out.push_back(b.string("regname").value_or("?") + "=" + hex(b.u64("data").value_or(0)) + "/" +
                    std::to_string(b.u32("is_addr").value_or(9)));
    }
    return out;
  }
  // Looks through the whole trace, so the caller must empty it after detection, which reads and
  // writes the module itself.
  void expectUntouchedModule() {
    for (const char* name : {"target_read", "target_write", "target_writearray16", "target_run"}) {
      EXPECT_TRUE(host->requests(name).empty()) << name << ": " << ::testing::PrintToString(host->trace);
    }
  }

  // Kept as members because sentAgent returns a pointer into ranBody. The pointer holds until the
  // next call of sentAgent, which replaces the body.
  std::vector<std::string> runs;
  wirepeer::AsciiBody ranBody;
};

// A missing record or field gives 0xEEEE rather than 0, because 0 is a valid expectation here: the
// agent record's safe_begin is 0, and its absence must not pass for it.
uint64_t addressIn(const wirepeer::AsciiValue* record, const char* name) {
  const wirepeer::AsciiValue* field = record ? record->field(name) : nullptr;
  return field && !field->items.empty() ? field->items[0].value.u64().value_or(0) : 0xEEEE;
}

TEST_F(Program, LengthsProgramAsTheBufferWithTheSameRequestsWhateverTheLength) {
  // Marks the bank as set up beforehand. Otherwise the first length would carry the extra set-up
  // requests and its count would differ from the rest.
  host->bank.setup = true;
  std::vector<size_t> requestCounts;
  uint64_t at = kFlashBlock1;
  // The shortest buffer, exactly one page, a page with a remainder, and two and four full pages.
  for (size_t length : {4u, 256u, 300u, 512u, 1024u}) {
    SCOPED_TRACE(length);
    host->trace.clear();
    const std::vector<uint8_t> data = pattern(length, static_cast<unsigned>(length));
    const Reply r = program(data, at);
    EXPECT_EQ(r.einfoId(), 0) << r.einfoText();
    EXPECT_EQ(r.einfoText(), "");
    EXPECT_EQ(flash(at, length), data);
    EXPECT_EQ(flash(at + length, 256), std::vector<uint8_t>(256, 0xFF)) << "nothing written past the buffer";
    // Stopping at the breakpoint means that the agent reached its last unit; a stalled agent is
    // stopped by the time-out instead. The breakpoint must be gone afterwards.
    EXPECT_EQ(host->lastRun.reason, target_sim::StopReason::breakpoint);
    EXPECT_EQ(host->target().breakpoint_count(), 0u);
    requestCounts.push_back(host->trace.size());
    // Programming can turn 1 bits into 0 but not back, so each length gets flash that is still
    // erased. The step of 0x1000 leaves room for the longest case, 1024 bytes plus the 256 checked
    // behind it.
    at += 0x1000;
  }
  EXPECT_EQ(requestCounts, std::vector<size_t>(5, requestCounts.front())) << "one agent run programs every page";
}

TEST_F(Program, A300ByteBufferIsOneFullPageAndA44ByteCommand) {
  const std::vector<uint8_t> data = pattern(300, 3);
  const Reply r = program(data, kFlashBlock1);
  ASSERT_EQ(r.einfoId(), 0) << r.einfoText();
  EXPECT_EQ(flash(kFlashBlock1, 300), data);
  // r1 is the buffer's end, 0x40001000 + 300 = 0x4000112C. The command words hold the byte count
  // in the high half and the command in the low byte: r2 is 256 bytes with command 0x02, and r17
  // is the remainder, 300 - 256 = 44 = 0x2C. r18 is the number of full pages, 1. The digit after
  // the slash is the is_addr flag.
  EXPECT_EQ(registerWrites(), (std::vector<std::string>{
                                  "r1=0x4000112c/1", "r2=0x1000002/0", "r3=0x80010000/1", "r4=0x40001000/1",
                                  "r5=0xfffa8000/1", "r6=0x6/1", "r7=0x1/1", "r8=0x8000000/1", "r11=0x0/1",
                                  "r12=0x10005/1", "r15=0x87fffffc/1", "r17=0x2c0002/0", "r18=0x1/0",
                                  "r19=0x0/0", "r22=0x0/0"}));
  // The agent downloaded at the agent start address, the breakpoint on its
  // last unit, and the record that goes with the run.
  const wirepeer::AsciiBody code = wirepeer::parseAscii(host->requests("target_writearray16").at(0));
  EXPECT_EQ(addressIn(&code, "address"), kRam);
  EXPECT_EQ(code.u32("instructions"), 1u);
  const wirepeer::AsciiValue* units = code.field("data")->field("data");
  // 113 units of 16 bits make 226 bytes, the 0xE2 expected as agent_size. The last unit starts at
  // 112 * 2 = 224, where the breakpoint and finish_addr are.
  ASSERT_EQ(units->items.size(), 113u);
  for (size_t i = 0; i < 113; ++i) EXPECT_EQ(units->items[i].value.u32(), mpc560xs_program_agent[i]) << i;
  const wirepeer::AsciiBody bp = wirepeer::parseAscii(host->requests("target_set_bp").at(0));
  EXPECT_EQ(addressIn(&bp, "address"), kRam + 224);
  EXPECT_EQ(bp.u32("bits"), 16u);
  const wirepeer::AsciiValue* agent = sentAgent();
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(addressIn(agent, "start_addr"), kRam);
  EXPECT_EQ(addressIn(agent, "finish_addr"), kRam + 224);
  EXPECT_EQ(agent->u32("agent_size"), 0xE2u);
  EXPECT_EQ(addressIn(agent, "safe_begin"), 0u);
  EXPECT_EQ(agent->u32("safe_length"), 0xE2u);
  EXPECT_EQ(agent->u32("wait_cycle_begin_off"), 0u);
  EXPECT_EQ(agent->u32("wait_cycle_size"), 0u);
  EXPECT_EQ(agent->u32("timeout_ms"), 20000u);
}

TEST_F(Program, A512ByteBufferIsTwoFullPagesAndNoPartialCommand) {
  const std::vector<uint8_t> data = pattern(512, 5);
  ASSERT_EQ(program(data, kFlashBlock1).einfoId(), 0);
  EXPECT_EQ(flash(kFlashBlock1, 512), data);
  const std::vector<std::string> writes = registerWrites();
  ASSERT_EQ(writes.size(), 15u);
  // 512 / 256 leaves no remainder, so the count in the high half of r17 is 0 while the command
  // 0x02 stays in place. The full pages in r18 are 2.
  EXPECT_EQ(writes[11], "r17=0x2/0");
  EXPECT_EQ(writes[12], "r18=0x2/0");
}

TEST_F(Program, AddressesWithAHighHalfProgramByTheirLowHalves) {
  // The form a 32-bit address takes when its upper half is filled with ones. The driver must use
  // 0x40001000 from 0xFFFFFFFF40001000, and likewise for the end and the flash address.
  const uint64_t high = 0xFFFFFFFF00000000;
  const std::vector<uint8_t> data = pattern(64, 4);
  ASSERT_TRUE(host->target().write_bytes(kBuffer, data).ok());
  const Reply r = copyToFlash(high | kBuffer, high | (kBuffer + 64), high | kFlashBlock1);
  EXPECT_EQ(r.einfoId(), 0) << r.einfoText();
  EXPECT_EQ(flash(kFlashBlock1, 64), data);
}

TEST_F(Program, TheFirstProgrammingOfABankRunsTheSetUpAndLaterOnesDoNot) {
  // Detection alone does not mark the bank as set up; that is left to the first operation on it.
  ASSERT_FALSE(host->bank.setup);
  ASSERT_EQ(program(pattern(8, 1), kFlashBlock1).einfoId(), 0);
  EXPECT_TRUE(host->bank.setup);
  EXPECT_EQ(host->requests("mark_bank_setup").size(), 1u);
  ASSERT_EQ(program(pattern(8, 2), kFlashBlock1 + 0x100).einfoId(), 0);
  // The trace is not emptied between the two calls, so a count still at 1 means that the second
  // call added no mark.
  EXPECT_EQ(host->requests("mark_bank_setup").size(), 1u);
}

// Buffers refused, or done with, on a bank already set up, before any
// Quad-SPI access and without starting the agent.
struct Refusal {
  const char* name;
  uint64_t start;
  uint64_t end;
  uint64_t flash;
  int32_t id;
  const char* text;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Adds the parameter to the Program fixture and keeps its SetUp, so each refusal meets a detected,
// working target and can be put down to the arguments alone.
class ProgramRefusals : public Program, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProgramRefusals, NeitherTheModuleNorTheAgentIsTouched) {
  const Refusal& c = GetParam();
  host->bank.setup = true;
  // Removes the module accesses made by detection, which would otherwise count as touching the
  // module.
  host->trace.clear();
  const Reply r = copyToFlash(c.start, c.end, c.flash);
  EXPECT_EQ(r.einfoId(), c.id);
  EXPECT_EQ(r.einfoText(), c.text);
  expectUntouchedModule();
  EXPECT_EQ(flash(kFlashBlock1, 0x200), std::vector<uint8_t>(0x200, 0xFF));
}

// Each refused row breaks one rule. The misaligned address lies 0x80 into a 256-byte page but has
// a full-page buffer, and the reversed buffer is 8 bytes apart, a multiple of 4, so the length
// check cannot be what refuses it. The empty buffer is a success with id 0, although nothing is
// sent.
INSTANTIATE_TEST_SUITE_P(
    Buffers, ProgramRefusals,
    ::testing::Values(
        Refusal{"MisalignedFlashAddress", kBuffer, kBuffer + 256, kFlashBlock1 + 0x80, 4,
                "The flash programming address is not aligned to the start of the buffer"},
        Refusal{"LengthNotAMultipleOf4", kBuffer, kBuffer + 6, kFlashBlock1, 4,
                "The flash program buffer is not a multiple of 32 bits"},
        Refusal{"EndBelowStart", kBuffer + 8, kBuffer, kFlashBlock1, 4,
                "The flash program buffer ends before it starts"},
        Refusal{"EmptyIsDoneWithNothingSent", kBuffer, kBuffer, kFlashBlock1, 0, ""}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The target's faults: each is its failure, the flash keeps its contents,
// and the breakpoint of a run is cleared again.
struct FaultCase {
  const char* name;
  target_sim::Fault fault;
  const char* text;
  bool runs;  // the agent is started
  bool stall;  // the stall register is read for the text
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ProgramFaults : public Program, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Skips Program::SetUp on purpose: the test starts its own target with the fault, so a default
  // one is not started first.
  void SetUp() override { DriverOnSim::SetUp(); }
};

TEST_P(ProgramFaults, EachIsItsFailureAndNeverASuccess) {
  const FaultCase& c = GetParam();
  startWith(c.fault);
  const Reply r = program(pattern(256, 9), kFlashBlock1);
  EXPECT_EQ(r.einfoId(), -1);
  EXPECT_EQ(r.einfoText(), c.text);
  EXPECT_EQ(host->requests("target_run").size(), c.runs ? 1u : 0u);
  EXPECT_EQ(host->target().breakpoint_count(), 0u);
  if (c.runs) {
    // After a failed run the driver reads the exception registers whatever the cause. A stall
    // reads r3 before them, because its message needs the flash address.
    std::vector<std::string> expected = kPowerPcExceptionRegisters;
    if (c.stall) expected.insert(expected.begin(), "r3");
    EXPECT_EQ(readsAfterPc(), expected) << "the exception registers are read for the client's log";
  }
  // Holds for the faults that start the agent as well: the page at the target address is still
  // erased after the failed run.
  EXPECT_EQ(flash(kFlashBlock1, 256), std::vector<uint8_t>(256, 0xFF));
}

// The first two faults are met before the agent is started, so no run is requested. In the stall
// row the page being fed is at 0x80010000 and r3 has already moved on by 0x100, which gives the
// 0x80010100 in the text.
INSTANTIATE_TEST_SUITE_P(
    Target, ProgramFaults,
    ::testing::Values(
        FaultCase{"QuadSpiBusy", target_sim::Fault::qspi_busy, "The Quad SPI module is busy", false, false},
        FaultCase{"FlashNotReady", target_sim::Fault::flash_not_ready, "SPI flash chip not ready", false, false},
        // A stall is reported with r3, the flash address of the page after
        // the one the agent was feeding.
        FaultCase{"AgentStall", target_sim::Fault::agent_stall,
                  "The target agent stalled at flash address 0x80010100", true, true},
        FaultCase{"AgentCorrupt", target_sim::Fault::agent_corrupt,
                  "The target agent encountered a hardware exception", true, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Program, AStalledAgentIsStoppedByTheRunsBoundInSimulatedTime) {
  startWith(target_sim::Fault::agent_stall);
  program(pattern(1024, 2), kFlashBlock1);
  EXPECT_EQ(host->lastRun.reason, target_sim::StopReason::timeout);
  // 20 s in nanoseconds, the same bound as the 20000 ms sent as timeout_ms in the run's agent
  // record.
  EXPECT_GE(host->lastRun.elapsed_ns, 20'000'000'000u);
}

TEST_F(Program, AFailedModuleReadIsTheFailureReported) {
  // Planted after SetUp has run detection, which reads this same status register and would have
  // met the failure first.
  host->failReads[0xFFFA8000 + 0x15C] = "SR is not readable";
  const Reply r = program(pattern(64, 1), kFlashBlock1);
  EXPECT_EQ(r.einfoId(), -1);
  EXPECT_EQ(r.einfoText(), "SR is not readable");
  EXPECT_TRUE(host->requests("target_run").empty());
}

TEST_F(Program, WithEinfoSet0AFailureKeepsThePresetRecord) {
  // Six bytes is a length that is refused with id 4 when einfo_set is 1. Here the record keeps its
  // preset 0 and "<null>", so the missing target_run is what shows that the routine stopped.
  const Reply r = copyToFlash(kBuffer, kBuffer + 6, kFlashBlock1, false);
  EXPECT_EQ(r.einfoId(), 0);
  EXPECT_EQ(r.einfoText(), "<null>");
  EXPECT_TRUE(host->requests("target_run").empty());
}

}  // namespace
