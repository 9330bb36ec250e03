// The agent runner against the simulated target, called as the driver
// calls it (as the current server, the wire peer as the host): where the
// agent goes, the breakpoint on its last unit, the registers, the run and
// the judgement of where the target stopped; on every way out the
// breakpoint is cleared and an ARM core's CPSR is given back. The code run
// is a small VLE agent whose last unit is a branch to itself.
#include "agent_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "driver_on_sim.h"

namespace {

using namespace flash_test;

// se_li r3,7; se_addi r3,1 three times; se_b . (the last unit, at 8).
constexpr uint16_t kAgent[] = {0x4873, 0x2003, 0x2003, 0x2003, 0xE800};
// Five 16-bit units make 10 bytes, so the last unit starts at byte 8 and kFinish below is
// 0x40000008.
constexpr int32_t kAgentBytes = sizeof kAgent;
constexpr uint64_t kRam = 0x40000000;
constexpr uint64_t kFinish = kRam + kAgentBytes - 2;

// The writes are checked in this order, r4 before r5, so a failure at r4 must leave r5 untouched
// while a failure at r5 comes after r4 is written.
const AgentRegister kRegisters[] = {{"r4", 0x1234, false}, {"r5", kRam + 0x100, true}};

// Gives each test a started default target and a way to call run_agent as the driver would. Tests
// that need another CPU call start again with their own config, which replaces the target that
// SetUp started.
class AgentRunner : public DriverOnSim {
 protected:
  void SetUp() override {
    DriverOnSim::SetUp();
    start(target_sim::default_config());
  }
  void TearDown() override {
    currentFlashServer = nullptr;
    DriverOnSim::TearDown();
  }

  // Sets currentFlashServer for the length of one call, so that the runner's requests go through
  // this fixture's endpoint, and resets it before returning. The result is true only if the runner
  // judged that the agent reached its last unit. A null einfo is allowed.
  bool run(DriverAgentDescriptor& agent, EInfoBuffer* einfo, int32_t bits = 16,
           const char* stall_register = nullptr) {
    currentFlashServer = j.endpoint.get();
    const bool reached = run_agent(SimHost::kTi, kAgent, agent, bits, kRegisters, stall_register, einfo);
    currentFlashServer = nullptr;
    return reached;
  }
  // Fields left at zero count as not given: with addresses_given 0 and timeout_ms 0 the runner
  // works out the addresses and takes the default time-out, and writes them back into the
  // descriptor.
  DriverAgentDescriptor descriptor() {
    DriverAgentDescriptor agent{};
    agent.agent_size = kAgentBytes;
    agent.safe_length = kAgentBytes;
    return agent;
  }
  // Runs with a fresh record; the record afterwards.
  EInfoBuffer runRecorded(bool expect_reached, const char* stall_register = nullptr) {
    DriverAgentDescriptor agent = descriptor();
    EInfoBuffer einfo{};
    EXPECT_EQ(run(agent, &einfo, 16, stall_register), expect_reached) << einfo.text;
    return einfo;
  }
  // Comparing the number of set and clear requests also catches a breakpoint that is cleared
  // twice, which the count of 0 alone would not show. It holds too when neither request was made,
  // but not when a set request was refused, since that one has no matching clear.
  void expectCleanTarget() {
    EXPECT_EQ(host->target().breakpoint_count(), 0u) << "the breakpoint is cleared";
    EXPECT_EQ(host->requests("target_set_bp").size(), host->requests("target_clear_bp").size());
  }
};

TEST_F(AgentRunner, RunsTheAgentToItsLastUnitAtTheAgentStartAddress) {
  DriverAgentDescriptor agent = descriptor();
  EInfoBuffer einfo{};
  ASSERT_TRUE(run(agent, &einfo)) << einfo.text;
  EXPECT_EQ(einfo.id, 0);
  // The descriptor is in and out: it was passed with zero addresses and comes back with the start
  // the host named and the finish worked out from the size, 0x40000000 + 10 - 2 = 0x40000008.
  EXPECT_EQ(agent.start_addr, kRam);
  EXPECT_EQ(agent.finish_addr, kFinish);
  EXPECT_EQ(agent.timeout_ms, AGENT_DEFAULT_TIMEOUT_MS);

  EXPECT_EQ(host->lastRun.reason, target_sim::StopReason::breakpoint);
  // The agent loads 7 and adds 1 three times, so r3 is 10 only if each unit before the final
  // branch was executed.
  EXPECT_EQ(host->lastRun.registers.gpr[3], 10u) << "the agent ran";
  EXPECT_EQ(host->lastRun.registers.gpr[4], 0x1234u);
  EXPECT_EQ(host->registerWrites, (std::vector<std::string>{"r4=0x1234", "r5=0x40000100"}));
  const wirepeer::AsciiBody set = wirepeer::parseAscii(host->requests("target_set_bp").at(0));
  EXPECT_EQ(set.u32("bits"), 16u);
  // The breakpoint must sit on the first byte of the last unit, not past the end of the code,
  // since the closing branch to itself never leaves that address.
  EXPECT_EQ(set.field("address")->items.at(0).value.u64(), kFinish);
  const wirepeer::AsciiBody ran = wirepeer::parseAscii(host->requests("target_run").at(0));
  const wirepeer::AsciiValue* sent = ran.field("agent");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->u32("agent_size"), static_cast<uint32_t>(kAgentBytes));
  EXPECT_EQ(sent->u32("timeout_ms"), 20000u);
  // A run that reached its end reads no exception registers; those reads belong to failed runs.
  EXPECT_TRUE(readsAfterPc().empty());
  expectCleanTarget();
}

TEST_F(AgentRunner, AGivenStartAddressAndTimeOutAreKept) {
  DriverAgentDescriptor agent = descriptor();
  agent.addresses_given = 1;
  agent.start_addr = kRam + 0x800;
  agent.finish_addr = 0x1234;  // the caller's, not worked out again
  agent.timeout_ms = 5;
  EInfoBuffer einfo{};
  ASSERT_TRUE(run(agent, &einfo)) << einfo.text;
  EXPECT_EQ(agent.finish_addr, 0x1234u);
  EXPECT_EQ(agent.timeout_ms, 5);
  // The stop is at 0x40000800 + 10 - 2 = 0x40000808 although finish_addr says 0x1234, so the
  // breakpoint follows the start address and the size, and the given finish address is only kept.
  EXPECT_EQ(host->lastRun.pc, kRam + 0x800 + kAgentBytes - 2);
}

// The unit width is needed to place the breakpoint, so a width of 0 must fail before the download.
// The list of requests below covers both array writes, the breakpoint, the registers and the run.
TEST_F(AgentRunner, InstructionBits0IsRefusedBeforeTheTargetIsTouched) {
  DriverAgentDescriptor agent = descriptor();
  EInfoBuffer einfo{};
  EXPECT_FALSE(run(agent, &einfo, 0));
  EXPECT_EQ(einfo.id, 4);
  EXPECT_STREQ(einfo.text, "Assertion failure: instruction_bits == 0 in run_agent");
  for (const char* name : {"target_writearray16", "target_writearray32", "target_set_bp", "target_regwrite",
                           "target_run"}) {
    EXPECT_TRUE(host->requests(name).empty()) << name;
  }
}

// Where the target stopped, by the pc read after the run.
struct StopCase {
  const char* name;
  const char* cpu;
  // Address the host reports for pc after the run, whatever the agent did.
  uint64_t pc;
  // Register whose value the stall message gives as a flash address; null leaves the address out
  // of the message.
  const char* stall_register;
  bool reached;
  // Expected error text, empty when the run counts as reached.
  const char* text;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AgentStops : public AgentRunner, public ::testing::WithParamInterface<StopCase> {
 protected:
  // It also skips the base SetUp, so a case must call start before it uses host.
  void SetUp() override {}  // each case makes its own target
};

TEST_P(AgentStops, ThePcDecides) {
  const StopCase& c = GetParam();
  target_sim::Config config = target_sim::default_config();
  config.cpu_string = c.cpu;
  start(config);
  // The scripted pc takes the place of the one the simulated core stopped at, which lets a case
  // claim any stop address without an agent that really goes there.
  host->hostRegisters = {{"pc", c.pc}, {"CPSR", 0x1F}, {"EPSR", 0}};
  // This value is what the stall message must show, as 0x80001200, when r9 is the stall register.
  host->target().write_register("r9", 0x80001200);
  const EInfoBuffer einfo = runRecorded(c.reached, c.stall_register);
  EXPECT_EQ(einfo.id, c.reached ? 0 : -1);
  EXPECT_STREQ(einfo.text, c.text);
  expectCleanTarget();
}

// With the agent at 0x40000000 and its last unit at 0x40000008, a pc of exactly 0x40000008 is
// success, one from the start up to there is a stall, and one outside is an exception. For id1825
// a stop slightly late, at 0x4000000A, still counts as reached, but 0x40000018 does not. The same
// late stop on thumb is an exception, so the allowance must not be widened to other ARM cores.
INSTANTIATE_TEST_SUITE_P(
    Pc, AgentStops,
    ::testing::Values(StopCase{"AtTheFinish", "id1080", kFinish, "r9", true, ""},
                      StopCase{"InsideWithAStallRegister", "id1080", kRam + 2, "r9", false,
                               "The target agent stalled at flash address 0x80001200"},
                      StopCase{"AtTheStartWithoutAStallRegister", "id1080", kRam, nullptr, false,
                               "The target agent stalled"},
                      StopCase{"BelowTheAgent", "id1080", kRam - 2, "r9", false,
                               "The target agent encountered a hardware exception"},
                      StopCase{"PastTheFinish", "id1080", kFinish + 2, "r9", false,
                               "The target agent encountered a hardware exception"},
                      StopCase{"LateStopOfSubVariant7", "id1825", kFinish + 2, nullptr, true, ""},
                      StopCase{"LateStopOfSubVariant7TooFar", "id1825", kFinish + 16, nullptr, false,
                               "The target agent encountered a hardware exception"},
                      StopCase{"LateStopOfAnotherArm", "thumb", kFinish + 2, nullptr, false,
                               "The target agent encountered a hardware exception"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The exception registers a failed run reads for the client's log, by the
// target's class: PowerPC's, ARM's, and none for any other class.
TEST_F(AgentRunner, AFailedRunReadsTheExceptionRegistersOfItsClass) {
  // The lists are compared whole, so order and repeats count: dfsr and dfar are expected twice.
  const std::vector<std::string> arm = {
      "sctlr", "cpsr", "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr",  "dfar",     "ifsr",
      "ifar",  "dfsr", "dfar",     "adfsr",    "aifsr",    "control",  "ipsr",     "epsr",  "cfsr",     "mmfsr",
      "mmar",  "bfsr", "bfar",     "ufsr",     "hfsr",     "afsr",     "vtor",     "rcm_srs0", "rcm_srs1"};
  const struct {
    const char* cpu;
    std::vector<std::string> registers;
  } rows[] = {{"id1080", kPowerPcExceptionRegisters}, {"thumb", arm}, {"id0a10", {}}, {"id3200", {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cpu);
    target_sim::Config config = target_sim::default_config();
    config.cpu_string = row.cpu;
    start(config);
    // 0x100 lies far below the agent at 0x40000000, so each row takes the exception path, the one
    // that reads these registers.
    host->hostRegisters = {{"pc", 0x100}, {"CPSR", 0x1F}};
    const EInfoBuffer einfo = runRecorded(false);
    EXPECT_STREQ(einfo.text, "The target agent encountered a hardware exception");
    EXPECT_EQ(readsAfterPc(), row.registers);
  }
}

// Registers the runner writes for the class beside the agent's own: a
// Blackfin's P5 holds the agent's load address, and ARM sub-variants 7 and
// 10, which run Thumb code only, get EPSR with the Thumb bit.
TEST_F(AgentRunner, ClassesWithARegisterOfTheirOwnGetIt) {
  const struct {
    const char* cpu;
    const char* written;
  } rows[] = {{"id2400", "P5=0x40000000"}, {"id1825", "EPSR=0x1000000"}, {"id1836", "EPSR=0x1000000"},
              {"id1080", nullptr}, {"thumb", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cpu);
    target_sim::Config config = target_sim::default_config();
    config.cpu_string = row.cpu;
    start(config);
    host->hostRegisters = {{"CPSR", 0x1F}, {"EPSR", 0}, {"P5", 0}};
    runRecorded(true);
    const std::vector<std::string>& writes = host->registerWrites;
    // rfind with position 0 can match only at the start of the string, so this tells whether a
    // write is to P5 or EPSR.
    const auto own = [](const std::string& w) { return w.rfind("P5=", 0) == 0 || w.rfind("EPSR=", 0) == 0; };
    if (row.written) {
      EXPECT_NE(std::find(writes.begin(), writes.end(), row.written), writes.end());
    } else {
      // The classes without such a register must write neither one; the agent's own r4 and r5 are
      // still in the list and are not counted.
      EXPECT_EQ(std::count_if(writes.begin(), writes.end(), own), 0) << ::testing::PrintToString(writes);
    }
  }
}

// With a null record there is nowhere to put the text, so the return value alone has to carry the
// failure, and the runner must not write through the pointer. The pc at the agent's start makes it
// a stall.
TEST_F(AgentRunner, WithoutARecordAStallIsStillAFailedRun) {
  host->hostRegisters = {{"pc", kRam}};
  DriverAgentDescriptor agent = descriptor();
  EXPECT_FALSE(run(agent, nullptr));
  expectCleanTarget();
}

// An ARM core (sub-variant 13) runs the agent with the mode bits 0x13 and
// the Thumb bit set, and gets its CPSR back, whichever step fails.
struct ArmCase {
  const char* name;
  const char* failRegister;  // a register write that fails
  bool failRun;
  const char* text;
};

void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class ArmMode : public AgentRunner, public ::testing::WithParamInterface<ArmCase> {
 protected:
  void SetUp() override {}
};

TEST_P(ArmMode, CpsrIsGivenBackAndTheBreakpointClearedOnEveryWayOut) {
  const ArmCase& c = GetParam();
  target_sim::Config config = target_sim::default_config();
  config.cpu_string = "thumb";
  start(config);
  // The mode bits are 0x13 already and the Thumb bit, 0x20, is clear, so the value for the run
  // differs in that bit alone: 0x600001D3 becomes 0x600001F3, with the upper flag bits kept.
  host->hostRegisters = {{"CPSR", 0x600001D3}};
  if (c.failRegister) host->failRegisterWrites[c.failRegister] = "no such register";
  if (c.failRun) host->failRun = "the core would not start";
  const EInfoBuffer einfo = runRecorded(!c.failRegister && !c.failRun);
  EXPECT_STREQ(einfo.text, c.text);
  EXPECT_EQ(host->registerWrites.front(), "CPSR=0x600001f3");
  // The restore has to be the last register write, after the agent's registers and after the run;
  // a later write would be made in the given-back mode.
  EXPECT_EQ(host->registerWrites.back(), "CPSR=0x600001d3");
  EXPECT_EQ(host->hostRegisters["CPSR"], 0x600001D3u);
  // A run that fails was still requested, so only a failed register write leaves this list empty.
  EXPECT_EQ(host->requests("target_run").empty(), c.failRegister != nullptr) << "a failed write runs nothing";
  expectCleanTarget();
}

INSTANTIATE_TEST_SUITE_P(
    Arm, ArmMode,
    ::testing::Values(ArmCase{"Succeeds", nullptr, false, ""},
                      ArmCase{"AnAgentRegisterWriteFails", "r5", false, "no such register"},
                      ArmCase{"TheRunFails", nullptr, true, "the core would not start"}),
    [](const ::testing::TestParamInfo<ArmCase>& info) { return std::string(info.param.name); });

TEST_F(AgentRunner, AFailedRegisterWriteClearsTheBreakpointAndRunsNothing) {
  host->failRegisterWrites["r4"] = "r4 is locked";
  const EInfoBuffer einfo = runRecorded(false);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text, "r4 is locked");
  // The refused write is itself in the log, so the single entry means r4 was tried and r5 was not.
  EXPECT_EQ(host->registerWrites, std::vector<std::string>{"r4=0x1234"}) << "the writes stop at the failure";
  EXPECT_TRUE(host->requests("target_run").empty());
  expectCleanTarget();
}

// The download comes before the breakpoint and the registers, so when it fails there is nothing to
// undo, and neither a set nor a register write may have been requested.
TEST_F(AgentRunner, AFailedDownloadSetsNoBreakpoint) {
  host->failWrites[kRam] = "RAM is not writable";
  const EInfoBuffer einfo = runRecorded(false);
  EXPECT_STREQ(einfo.text, "RAM is not writable");
  EXPECT_TRUE(host->requests("target_set_bp").empty());
  EXPECT_TRUE(host->requests("target_regwrite").empty());
}

TEST_F(AgentRunner, ABreakpointThatCannotBeSetRunsNothing) {
  // Uses up each breakpoint the target has, at addresses 2 bytes apart from 0x40000200 on, clear
  // of the 10-byte agent, so that the runner's own request is the one refused.
  const unsigned all = host->target().config().breakpoints;
  for (unsigned i = 0; i < all; ++i) {
    uint32_t id = 0;
    ASSERT_TRUE(host->target().set_breakpoint(kRam + 0x200 + 2 * i, 16, id).ok());
  }
  const EInfoBuffer einfo = runRecorded(false);
  EXPECT_EQ(einfo.id, -1);
  // The wording is the target's, so the test asks only that some reason reaches the caller.
  EXPECT_NE(einfo.text[0], '\0');
  EXPECT_TRUE(host->requests("target_regwrite").empty());
  EXPECT_TRUE(host->requests("target_run").empty());
  // The runner got no breakpoint and so must clear none; clearing by a stale or zero id could take
  // away one that belongs to someone else.
  EXPECT_EQ(host->target().breakpoint_count(), all) << "none added, none taken";
}

}  // namespace
