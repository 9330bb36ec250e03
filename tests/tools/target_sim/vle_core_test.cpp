// The VLE core on the programs of asm/core_cases.s: register, CR, XER and
// memory results worked out by hand from the instruction definitions; the
// exceptions and how a run stops; the timing model and the fast-forward of
// polling loops against single steps.
#include "vle_core.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "asm_image.h"
#include "target_sim.h"

namespace {

using namespace target_sim;

// Distance of the data area from the RAM base. The image is loaded at the base, so it has to end
// below this offset, or stores made through the scratch pointer would overwrite the code under
// test.
constexpr uint32_t scratch_offset = 0x10000;

// Every test gets a fixture object of its own, so it starts on a newly created target with the
// assembled image written at the RAM base. Registers, breakpoints and the clock carry over between
// runs within one test but not from one test to the next.
class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() : m_image(TARGET_SIM_ASM_DIR, "core_cases") {
    m_target = SimTarget::create(default_config());
    m_base = m_target->config().ram_base;
    m_scratch = m_base + scratch_offset;
    EXPECT_TRUE(m_target->write_bytes(m_base, m_image.bytes()).ok());
  }

  // Symbols are offsets into the image. They become target addresses only because the constructor
  // loads the image at m_base.
  uint32_t at(const std::string& symbol) const { return m_base + m_image.symbol(symbol); }

  // Runs a case from its label to its _end label.
  RunResult run_case(const std::string& name, uint64_t instructions = 100000) {
    // The scratch address goes into r1 before each run, so a second case in the same test gets it
    // again whatever the first one left there. The other registers keep their values, which lets a
    // test set MSR or IVPR beforehand.
    CoreRegisters& r = m_target->core().registers();
    r.gpr[1] = m_scratch;
    uint32_t id = 0;
    // The id is dropped and the breakpoint is never removed: it stays set for later runs in the
    // same test, and running a case twice sets it twice.
    EXPECT_TRUE(m_target->set_breakpoint(at(name + "_end"), 16, id).ok());
    RunLimits limits;
    // Bounds a case that misses its _end label. The run then ends with another reason than
    // breakpoint, which the callers check before trusting any result.
    limits.instructions = instructions;
    return m_target->run(at(name), limits);
  }

  std::vector<uint8_t> scratch(size_t n) {
    std::vector<uint8_t> bytes(n);
    EXPECT_TRUE(m_target->read_bytes(m_scratch, bytes).ok());
    return bytes;
  }

  AsmImage m_image;
  std::unique_ptr<SimTarget> m_target;
  uint32_t m_base = 0, m_scratch = 0;
};

// ---------------------------------------------------------------------------
// Results of the straight-line cases.

struct Expect {
  unsigned reg;  // a GPR number, or 32 + Reg for the others
  uint32_t value;
  // The table is static, while the scratch address is known only once a target exists, so the test
  // adds it: {29, 8, true} expects r29 to hold m_scratch + 8.
  bool from_scratch = false;  // value is an offset from the scratch area
};

struct ResultCase {
  const char* name;
  std::vector<Expect> expect;
  // Left empty, memory is not checked at all; otherwise exactly this many bytes are compared, from
  // the start of the scratch area.
  std::vector<uint8_t> memory = {};  // the first bytes of the scratch area
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

constexpr unsigned CR = static_cast<unsigned>(Reg::cr), XER = static_cast<unsigned>(Reg::xer),
                   LR = static_cast<unsigned>(Reg::lr), CTR = static_cast<unsigned>(Reg::ctr);

// Only the registers listed are checked. CR reads as eight 4-bit fields from the top, with 8 for
// less, 4 for greater and 2 for equal: 0x48200000 in "compares" means CR0 greater, CR1 less, CR2
// equal. XER 0x20000000 is the carry bit. Memory is big-endian, so the word 0x44556677 appears as
// 0x44, 0x55, 0x66, 0x77. In "counting_loop", 5050 is the sum of 1 to 100.
const ResultCase result_cases[] = {
    {"imm_loads",
     {{3, 0x1234}, {4, 0xFFFFFFFE}, {5, 0xFFF80000}, {6, 0x80010000}, {7, 0x7F}, {8, 0x12345678}, {9, 0xABCD0000}}},
    {"moves",
     {{0, 99}, {3, 11}, {4, 99}, {5, 11}, {6, 99}, {7, 11}, {8, 11}, {23, 11}, {24, 11}, {LR, 99}, {CTR, 11}}},
    {"arith16", {{3, 280}, {4, 0xFFFFFFF9}, {5, 0xFFFFFFA5}, {6, 0}, {CR, 0x20000000}}},
    {"logic16",
     {{3, 0x00F0}, {5, 0xFFF0}, {6, 0xF000}, {7, 0xC}, {24, 0x1F}, {25, 0xFFFFFFFF}, {26, 0x80000000}, {27, 1},
      {28, 0x80000000}, {29, 0xFFFFFF80}, {30, 0xFF}, {31, 0xFFFF8000}, {0, 0xFFFF}, {2, 0}, {CR, 0x20000000}}},
    {"shifts16",
     {{3, 0x80000000}, {4, 0x08000000}, {5, 0xF8000000}, {6, 0x30}, {24, 0x10}, {26, 0}, {27, 0xFFFFFFFF},
      {28, 0xFFFFFFFF}, {XER, 0x20000000}}},
    {"arith32",
     {{3, 95}, {5, 0x5564}, {6, 0}, {7, 0x55C8}, {8, 0x5500}, {9, 0xFFFFFF9C}, {10, 10000}, {11, 0xFFFFFED4},
      {12, 0xFFFFFFCF}, {13, 0xFFFFFFFF}, {14, 0x100001}, {15, 0xFFFFFFF1}, {17, 0}, {XER, 0x20000000},
      {CR, 0x80000000}}},
    {"logic32",
     {{5, 0x12005600}, {6, 0x00340078}, {7, 0xFF34FF78}, {8, 0xED34A978}, {9, 0x00CB0087}, {10, 0x12CB5687},
      {11, 0x12FF56FF}, {12, 0xEDFFA9FF}, {13, 0x78}, {14, 0x1234FF78}, {15, 0x12345687}, {16, 0x5070},
      {17, 0x12000000}, {18, 0x12345678}, {19, 0xEDCBA987}, {20, 0x78}, {21, 0xFFFFFF00}, {CR, 0x40000000}}},
    {"shifts32",
     {{5, 0x00123400}, {6, 1}, {7, 4}, {8, 0xAA34AAAA}, {9, 0x12340}, {10, 0x123}, {11, 0x23400001},
      {13, 0x34000012}, {14, 0x34000000}, {15, 0x80}, {17, 0}, {18, 0xFFFFFF80}, {19, 0xFFFFFFFF}, {XER, 0}}},
    {"compares",
     {{10, 0x80000000}, {11, 0x40000000}, {12, 0x20000000}, {13, 0x40000000}, {14, 0x48000000}, {15, 0x48200000},
      {16, 0x48200004}, {17, 0x88200004}, {18, 0x28200004}, {19, 0x88200004}, {20, 0x88200004}, {21, 0x48200004},
      {22, 0x88200004}, {23, 0x28200004}, {24, 0x48200004}, {25, 0x28200004}, {26, 0x88200004},
      {27, 0x28200004}}},
    {"cr_moves", {{4, 0x10000000}, {5, 0x12345678}, {8, 0x32345678}, {9, 0x80000000}}},
    {"loads_stores",
     {{6, 0x11}, {7, 0x2233}, {8, 0x44556677}, {9, 0x4455}, {11, 0xFFFFFFFE}, {12, 0xFFFE}, {25, 0x44556677},
      {26, 0x11}, {27, 0x2233}, {28, 0x44552233}},
     {0x11, 0, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0xFF, 0xFE, 0, 0, 0x44, 0x55, 0x22, 0x33}},
    {"update_forms",
     {{29, 8, true}, {7, 8, true}, {31, 0x00110000}, {30, 0x11}, {6, 0x11}, {28, 0xFFFFFFFE}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
    {"indexed_multiple",
     {{13, 0x44}, {14, 0x4455}, {15, 0x44552233}, {16, 0x11552233}, {29, 1}, {30, 2}, {31, 3}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x11, 0x55, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
    {"branches", {{3, 2}, {4, 30}, {5, 5}, {6, 10}, {9, 0}, {7, 0}, {25, 4}, {28, 2}}},
    {"counting_loop", {{3, 5050}, {4, 0}, {CR, 0x20000000}}},
    {"self_modify", {{3, 2}, {5, 0}}},
    {"patch_immediate", {{3, 7}, {5, 0}}},
    {"ctr_loop", {{3, 1000}, {CTR, 0}}},
    {"update_loop", {{5, 0}, {6, 40, true}, {7, 40, true}}},
};

class CoreResults : public CoreFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(CoreResults, RegistersAndMemoryAsWorkedOut) {
  const ResultCase& c = GetParam();
  RunResult r = run_case(c.name);
  // Fatal on purpose: if the case stopped early, the registers and memory below would be those of
  // a half-finished program.
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(r.pc, at(std::string(c.name) + "_end"));
  for (const Expect& e : c.expect) {
    uint32_t expected = e.value + (e.from_scratch ? m_scratch : 0);
    // GPR numbers and the special registers go through the same cast, because GPR n has the value
    // n in Reg.
    EXPECT_EQ(m_target->core().get(static_cast<Reg>(e.reg)), expected)
        << reg_name(static_cast<Reg>(e.reg)) << std::hex << " = 0x" << m_target->core().get(static_cast<Reg>(e.reg));
  }
  if (!c.memory.empty()) {
    EXPECT_EQ(scratch(c.memory.size()), c.memory);
  }
}

// The case name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores only; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Cases, CoreResults, ::testing::ValuesIn(result_cases),
                         [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST_F(CoreFixture, LinkedBranchLeavesLinkRegisterAfterTheLastBranch) {
  // The result table leaves LR out for this case because the expected value is an address that
  // depends on the load base.
  RunResult r = run_case("branches");
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  // e_bnel, not taken, still sets LR to the instruction after it.
  EXPECT_EQ(r.registers.lr, at("branches_end"));
}

TEST_F(CoreFixture, EveryInstructionTakesACycleAndEveryAccessAnother) {
  // Taken before run_case, since setting the breakpoint in there already moves the clock.
  uint64_t before = m_target->now_ns();
  RunResult r = run_case("counting_loop");
  ASSERT_EQ(r.reason, StopReason::breakpoint);
  // Two instructions set up the loop and three make up each of its 100 passes, 302 in all. The
  // instruction under the _end breakpoint is not executed and not counted. With no memory
  // accesses, the time is 302 cycles of 16 ns, or 4832 ns.
  EXPECT_EQ(r.instructions, 2u + 3 * 100);
  EXPECT_EQ(r.elapsed_ns, r.instructions * 16);
  // The clock also counts the debugger's access that set the breakpoint.
  EXPECT_EQ(m_target->now_ns() - before, r.elapsed_ns + m_target->config().timing.debug_access_ns);

  r = run_case("indexed_multiple");
  ASSERT_EQ(r.reason, StopReason::breakpoint);
  // 22 instructions; 7 single accesses and two multiples of 3 words.
  EXPECT_EQ(r.instructions, 22u);
  // Each word of a multiple counts as an access of its own: 22 + 7 + 6 = 35 cycles, or 560 ns.
  EXPECT_EQ(r.elapsed_ns, (22 + 7 + 6) * 16u);
}

// ---------------------------------------------------------------------------
// Exceptions: the core stops at the vector with the interrupt's state saved.

struct FaultCase {
  const char* name;
  uint32_t offset;  // of the faulting instruction from the label; ~0u: the address below
  CoreException exception;
  uint32_t vector;
  // Compared only for the bus errors, so the illegal-instruction rows leave it and mcsr at 0. For
  // bad_fetch it is also the expected fault_pc, since the fault arises at the branch target and
  // not at the branch.
  uint32_t address;  // MCAR for bus errors
  uint32_t mcsr;
  AccessError error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase fault_cases[] = {
    {"illegal", 2, CoreException::illegal_instruction, 0x60, 0, 0, AccessError::none},
    {"uncovered", 2, CoreException::illegal_instruction, 0x60, 0, 0, AccessError::none},
    {"bad_load", 4, CoreException::read_error, 0x10, 0xC0000000, 0x08, AccessError::unmapped},
    {"flash_store", 4, CoreException::write_error, 0x10, 0x80000000, 0x04, AccessError::read_only},
    {"register_width", 8, CoreException::read_error, 0x10, 0xFFFA815C, 0x08, AccessError::width},
    {"bad_fetch", ~0u, CoreException::fetch_error, 0x10, 0xC0000000, 0x10, AccessError::unmapped},
};

class CoreFaults : public CoreFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CoreFaults, StopAtTheVectorWithTheInterruptState) {
  const FaultCase& c = GetParam();
  // Set before the run so that the saved copy can be told from the live value: 0x9000 must turn up
  // in SRR1 or CSRR1, while the MSR at the stop is 0x1000, with EE cleared and ME kept.
  m_target->core().registers().msr = 0x9000;  // EE and ME
  RunResult r = run_case(c.name);
  ASSERT_EQ(r.reason, StopReason::exception) << describe(r);
  uint32_t faulting = c.offset == ~0u ? c.address : at(c.name) + c.offset;
  EXPECT_EQ(r.exception, c.exception);
  EXPECT_EQ(r.fault_pc, faulting);
  EXPECT_EQ(r.pc, c.vector);
  EXPECT_EQ(r.access_error, c.error);
  EXPECT_EQ(r.registers.msr, 0x1000u);
  // The two kinds save their state in different registers: an illegal instruction in SRR0, SRR1
  // and ESR, a bus error in CSRR0, CSRR1, MCAR and MCSR.
  if (c.exception == CoreException::illegal_instruction) {
    EXPECT_EQ(r.registers.srr0, faulting);
    EXPECT_EQ(r.registers.srr1, 0x9000u);
    EXPECT_EQ(r.registers.esr, 0x08000000u);
  } else {
    EXPECT_EQ(r.registers.csrr0, faulting);
    EXPECT_EQ(r.registers.csrr1, 0x9000u);
    EXPECT_EQ(r.registers.mcar, c.address);
    EXPECT_EQ(r.registers.mcsr, c.mcsr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreFaults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(CoreFixture, CodeRewrittenByTheDebuggerRunsAsRewritten) {
  RunLimits one;
  // One instruction per run, so r3 shows just the unit at m_base. If the second run used a
  // decoding kept from the first, r3 would still be 1.
  one.instructions = 1;
  ASSERT_TRUE(m_target->write_units(m_base, std::vector<uint16_t>{0x4813}).ok());  // se_li r3, 1
  m_target->run(m_base, one);
  EXPECT_EQ(m_target->core().registers().gpr[3], 1u);
  ASSERT_TRUE(m_target->write_units(m_base, std::vector<uint16_t>{0x4823}).ok());  // se_li r3, 2
  m_target->run(m_base, one);
  EXPECT_EQ(m_target->core().registers().gpr[3], 2u);
}

// Code that ran before is looked at afresh by the next run: a breakpoint
// set inside it in between stops that run.
TEST_F(CoreFixture, BreakpointSetAfterARunStopsInCodeThatRanBefore) {
  RunResult r = run_case("counting_loop");
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  // Each e_li is a 32-bit instruction, so two of them take 8 bytes.
  const uint32_t loop_add = at("counting_loop") + 8;  // se_add, after two e_li
  uint32_t id = 0;
  ASSERT_TRUE(m_target->set_breakpoint(loop_add, 16, id).ok());
  r = m_target->run(at("counting_loop"), {});
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(r.pc, loop_add);
  // Only the two e_li have run; the instruction under the breakpoint has not.
  EXPECT_EQ(r.instructions, 2u);
}

TEST_F(CoreFixture, VectorFollowsIvpr) {
  // The low byte of IVPR must not reach the vector: 0x40001234 gives 0x40001200, plus 0x60 for an
  // illegal instruction makes 0x40001260.
  m_target->core().registers().ivpr = 0x40001234;
  RunResult r = run_case("illegal");
  ASSERT_EQ(r.reason, StopReason::exception);
  EXPECT_EQ(r.pc, 0x40001260u);
}

TEST_F(CoreFixture, DescriptionsNameTheStopAndTheAddress) {
  EXPECT_EQ(describe(run_case("illegal")), "illegal instruction at 0x" + [&] {
              char t[16];
              std::snprintf(t, sizeof t, "%08x", at("illegal") + 2);
              return std::string(t);
            }());
  // A find result of 0 means the text starts with the phrase; the checks against npos accept it
  // anywhere.
  EXPECT_EQ(describe(run_case("bad_load")).find("load error at 0x"), 0u);
  EXPECT_NE(describe(run_case("bad_load")).find("no memory or register at 0xc0000000"), std::string::npos);
  EXPECT_NE(describe(run_case("register_width")).find("0xfffa815c does not take 8-bit accesses"), std::string::npos);
}

// The last byte of a RAM of odd size holds no whole unit: fetching there is
// a fetch error, and the core keeps within its decoded units.
TEST(CoreRam, LastByteOfAnOddSizedRamIsAFetchError) {
  Config config = default_config();
  // The last byte is at ram_base + 0x1000, an even address, so alignment is not what fails here:
  // the second half of the unit lies past the end of RAM.
  config.ram_size = 0x1001;
  auto target = SimTarget::create(config);
  ASSERT_NE(target, nullptr);
  const uint32_t last = config.ram_base + config.ram_size - 1;
  ASSERT_TRUE(target->write(last, 8, 0xE8).ok());
  RunResult r = target->run(last, {});
  ASSERT_EQ(r.reason, StopReason::exception) << describe(r);
  EXPECT_EQ(r.exception, CoreException::fetch_error);
  EXPECT_EQ(r.fault_pc, last);
  EXPECT_EQ(r.registers.mcar, last);
}

TEST_F(CoreFixture, OddStartIsAFetchError) {
  // The address is inside RAM, so the fetch error comes from its being odd.
  RunResult r = m_target->run(m_base + 1, {});
  ASSERT_EQ(r.reason, StopReason::exception);
  EXPECT_EQ(r.exception, CoreException::fetch_error);
  EXPECT_EQ(r.fault_pc, m_base + 1);
}

// ---------------------------------------------------------------------------
// Limits and breakpoints.

TEST_F(CoreFixture, InstructionLimitStopsAfterExactlyThatMany) {
  RunLimits limits;
  // Skipping ahead through the loop must still land on the exact count, which is why the limit is
  // not a round number.
  limits.instructions = 1'000'000'007;
  RunResult r = m_target->run(at("spin"), limits);
  EXPECT_EQ(r.reason, StopReason::instruction_limit);
  EXPECT_EQ(r.instructions, 1'000'000'007u);
  EXPECT_EQ(r.elapsed_ns, uint64_t{1'000'000'007} * 16);
  EXPECT_EQ(r.pc, at("spin"));
}

TEST_F(CoreFixture, TimeLimitStopsAtTheFirstInstructionPastIt) {
  RunLimits limits;
  // The limit is not a multiple of 16 ns, so the rounding shows: 1,250,000,000 instructions take
  // 20,000,000,000 ns, still below the limit, and one more ends at 20,000,000,016.
  limits.time_ns = 20'000'000'000 + 5;  // a 20 s agent time-out, and a few ns
  RunResult r = m_target->run(at("spin"), limits);
  EXPECT_EQ(r.reason, StopReason::timeout);
  EXPECT_EQ(r.elapsed_ns, 20'000'000'016u);
  EXPECT_EQ(r.instructions, 20'000'000'016u / 16);
  EXPECT_EQ(describe(r).find("time-out after 20000000016 ns at 0x"), 0u);
}

TEST_F(CoreFixture, BreakpointAtTheStartDoesNotStopTheFirstInstruction) {
  uint32_t id;
  ASSERT_TRUE(m_target->set_breakpoint(at("spin"), 16, id).ok());
  RunResult r = m_target->run(at("spin"), {});
  EXPECT_EQ(r.reason, StopReason::breakpoint);
  // The loop is a single instruction that branches to itself. It runs once despite the breakpoint,
  // and the stop comes on returning to it. Without this exception a run could never continue from
  // an address where it had stopped.
  EXPECT_EQ(r.instructions, 1u);
  EXPECT_EQ(r.pc, at("spin"));
}

TEST_F(CoreFixture, CorruptStartMeetsAnIllegalInstruction) {
  Config config = default_config();
  config.faults.add(Fault::agent_corrupt);
  // A second target is needed because the fault is part of the configuration given to create.
  // m_base holds for it too, as both start from default_config.
  auto target = SimTarget::create(config);
  ASSERT_TRUE(target->write_bytes(m_base, m_image.bytes()).ok());
  RunResult r = target->run(m_base + m_image.symbol("counting_loop"), {});
  ASSERT_EQ(r.reason, StopReason::exception);
  EXPECT_EQ(r.exception, CoreException::illegal_instruction);
  EXPECT_EQ(r.fault_pc, m_base + m_image.symbol("counting_loop"));
  // The downloaded code itself is intact.
  uint32_t unit = 0;
  // Read back after the run, so a fault that altered RAM instead of only what the core executes
  // would show here.
  ASSERT_TRUE(target->read(m_base + m_image.symbol("counting_loop"), 16, unit).ok());
  EXPECT_EQ(unit, m_image.unit(m_image.symbol("counting_loop")));
}

// Any bytes in RAM run to a stop reason: never a crash, never past a limit.
TEST(CoreRobustness, RandomCodeAlwaysStops) {
  auto target = SimTarget::create(default_config());
  uint32_t base = target->config().ram_base;
  // A fixed seed makes every run of the test produce the same code, so a failure can be repeated.
  // It must not be zero: these xor and shift steps would then yield nothing but zeros.
  uint32_t x = 0x9E3779B9;
  std::vector<uint8_t> code(4096);
  for (int round = 0; round < 200; ++round) {
    for (uint8_t& b : code) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    ASSERT_TRUE(target->write_bytes(base, code).ok());
    // The registers point into the first half of the code block, up to base + 1984, so that random
    // loads and stores often hit RAM and may change the code while it runs.
    for (unsigned r = 0; r < 32; ++r) target->core().registers().gpr[r] = base + 64 * r;
    RunLimits limits;
    limits.instructions = 10000;
    // The start is always even, from base to base + 2046, since an odd one would end at once in a
    // fetch error.
    RunResult result = target->run(base + 2 * (x % 1024), limits);
    EXPECT_LE(result.instructions, 10000u);
    EXPECT_FALSE(describe(result).empty());
  }
}

}  // namespace
