// The program agent proven by execution on the simulated MPC560xS, run as
// the driver and the agent runner run it: the table downloaded at the
// agent start address, a breakpoint on its last unit, the driver's
// registers, a run bounded by the runner's 20 s. Beside it the table itself:
// what the source makes now, and every unit an instruction the core runs.
#include "mpc560xs_program_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asm_image.h"
#include "target_sim.h"

namespace {

using namespace target_sim;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t finish_offset = 224;  // the last unit, where the breakpoint goes
constexpr uint64_t runner_timeout_ns = 20'000'000'000;
constexpr uint32_t buffers_offset = 0x1000;  // from the RAM base; 256-byte aligned
constexpr uint32_t block1 = 0x80010000;      // flash address of the second 64 KiB block

std::span<const uint16_t> agent_units() { return mpc560xs_program_agent; }

AsmImage assembled_source() { return AsmImage(AGENTS_ASM_DIR, "mpc560xs_program"); }

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 167 + seed * 29 + (i >> 8) * 5) & 0xFF);
  return b;
}

struct Register {
  const char* name;
  uint32_t value;
};

// The driver's register table for a buffer [start, end) in RAM and the
// flash address of its first byte, in the driver's order.
std::vector<Register> driver_registers(uint32_t start, uint32_t end, uint32_t flash, const Config& c) {
  uint32_t length = end - start;
  return {
      {"r1", end},           {"r2", 0x01000002},  {"r3", flash},     {"r4", start},
      {"r5", c.qspi_base},   {"r6", 0x00000006},  {"r7", 0x00000001}, {"r8", 0x08000000},
      {"r11", 0},            {"r12", 0x00010005}, {"r15", c.rx_window},
      {"r17", ((length & 0xFF) << 16) | 0x02},    {"r18", length >> 8},
      {"r19", 0},            {"r22", 0},
  };
}

uint32_t value_of(const std::vector<Register>& registers, const std::string& name) {
  for (const Register& r : registers) {
    if (name == r.name) return r.value;
  }
  ADD_FAILURE() << "no register " << name;
  return 0;
}

// One page-program command as the module took it.
struct Command {
  uint32_t icr;
  uint32_t sfar;
  bool operator==(const Command&) const = default;
};

void PrintTo(const Command& c, std::ostream* os) { *os << std::hex << "{icr 0x" << c.icr << ", sfar 0x" << c.sfar << "}"; }

class ProgramAgent : public ::testing::Test {
 protected:
  ProgramAgent() { make(default_config()); }

  void make(const Config& config, uint32_t agent_offset = 0) {
    m_target = SimTarget::create(config);
    ASSERT_NE(m_target, nullptr);
    m_agent = config.ram_base + agent_offset;
    ASSERT_TRUE(m_target->write_units(m_agent, agent_units()).ok());
  }

  void make_with(Fault fault) {
    Config config = default_config();
    config.faults.add(fault);
    make(config);
  }

  uint32_t finish() const { return m_agent + finish_offset; }

  // Places the data in RAM and loads the driver's registers.
  void load(uint32_t flash, const Bytes& data, uint32_t buffer_offset) {
    uint32_t start = m_target->config().ram_base + buffers_offset + buffer_offset;
    ASSERT_TRUE(m_target->write_bytes(start, data).ok());
    uint32_t end = start + static_cast<uint32_t>(data.size());
    for (const Register& r : driver_registers(start, end, flash, m_target->config())) {
      ASSERT_TRUE(m_target->write_register(r.name, r.value).ok()) << r.name;
    }
  }

  // Runs from `from` with the breakpoints set, bounded as the runner bounds
  // it unless a shorter bound is given.
  RunResult run_from(uint32_t from, std::initializer_list<uint32_t> stops, uint64_t limit_ns = runner_timeout_ns) {
    std::vector<uint32_t> ids;
    for (uint32_t at : stops) {
      uint32_t id = 0;
      EXPECT_TRUE(m_target->set_breakpoint(at, 16, id).ok());
      ids.push_back(id);
    }
    RunLimits limits;
    limits.time_ns = limit_ns;
    RunResult r = m_target->run(from, limits);
    for (uint32_t id : ids) EXPECT_TRUE(m_target->clear_breakpoint(id).ok());
    return r;
  }

  RunResult program(uint32_t flash, const Bytes& data, uint32_t buffer_offset = 0,
                    uint64_t limit_ns = runner_timeout_ns) {
    load(flash, data, buffer_offset);
    return run_from(m_agent, {finish()}, limit_ns);
  }

  uint32_t qspi_register(uint32_t offset) {
    uint32_t value = 0;
    EXPECT_TRUE(m_target->read(m_target->config().qspi_base + offset, 32, value).ok());
    return value;
  }

  // Programs the data, stepping over each page-program command's store to
  // ICR to note the command and the flash address as the module holds them.
  std::vector<Command> commands(uint32_t flash, const Bytes& data) {
    load(flash, data, 0);
    uint32_t issue = m_agent + assembled_source().symbol("issue");
    std::vector<Command> seen;
    RunResult r = run_from(m_agent, {issue, finish()});
    while (r.reason == StopReason::breakpoint && r.pc == issue && seen.size() < 1000) {
      RunLimits one;
      one.instructions = 1;
      r = m_target->run(issue, one);
      seen.push_back({qspi_register(QuadSpi::reg_icr), qspi_register(QuadSpi::reg_sfar)});
      r = run_from(r.pc, {issue, finish()});
    }
    EXPECT_EQ(r.reason, StopReason::breakpoint) << describe(r);
    EXPECT_EQ(r.pc, finish());
    return seen;
  }

  Bytes flash(uint32_t address, size_t n) const {
    auto c = m_target->flash_contents();
    uint32_t offset = address - m_target->config().flash_base;
    return Bytes(c.begin() + offset, c.begin() + offset + n);
  }

  // The data is in the flash at the address, the bytes around it erased,
  // and the agent stopped at its last unit with the buffer used up.
  void expect_programmed(const RunResult& r, uint32_t address, const Bytes& data) {
    ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
    EXPECT_EQ(r.pc, finish());
    EXPECT_EQ(flash(address, data.size()), data);
    EXPECT_EQ(flash(address - 0x100, 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(flash(address + static_cast<uint32_t>(data.size()), 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(r.registers.gpr[4], r.registers.gpr[1]);
    EXPECT_EQ(r.registers.gpr[22], 0u);
    EXPECT_EQ(m_target->flash().status(), 0) << "the flash is idle, its write enable spent";
  }

  std::unique_ptr<SimTarget> m_target;
  uint32_t m_agent = 0;
};

// ---------------------------------------------------------------------------
// The table.

TEST(ProgramAgentTable, IsWhatTheSourceAssemblesTo) {
  AsmImage source = assembled_source();
  EXPECT_EQ(mpc560xs_program_agent_size, 226u);
  ASSERT_EQ(std::size(mpc560xs_program_agent), 113u);
  ASSERT_EQ(source.bytes().size(), mpc560xs_program_agent_size);
  for (uint32_t i = 0; i < 113; ++i) EXPECT_EQ(mpc560xs_program_agent[i], source.unit(2 * i)) << "unit " << i;
  EXPECT_EQ(source.symbol("done"), finish_offset);
}

// Walking the units instruction by instruction, each decodes as an
// instruction the core covers, reads as the disassembler read the source,
// and the walk ends on the 16-bit branch to itself at offset 224.
TEST(ProgramAgentTable, EveryUnitIsACoveredInstructionAsTheSourceReads) {
  AsmImage source = assembled_source();
  std::span<const uint16_t> units = agent_units();
  size_t line = 0;
  uint32_t offset = 0;
  vle::Insn last;
  while (offset < mpc560xs_program_agent_size) {
    uint16_t first = units[offset / 2];
    uint16_t second = offset / 2 + 1 < units.size() ? units[offset / 2 + 1] : 0;
    vle::Insn insn = vle::decode(first, second);
    ASSERT_NE(insn.op, vle::Op::invalid) << std::hex << "at 0x" << offset;
    ASSERT_LT(line, source.lines().size());
    EXPECT_EQ(source.lines()[line].address, offset);
    EXPECT_EQ(vle::disassemble(insn, offset), source.lines()[line].text) << std::hex << "at 0x" << offset;
    offset += insn.size;
    last = insn;
    ++line;
  }
  EXPECT_EQ(offset, mpc560xs_program_agent_size);
  EXPECT_EQ(line, source.lines().size());
  EXPECT_EQ(last.op, vle::Op::se_b);
  EXPECT_EQ(last.imm, 0);
  EXPECT_EQ(units.back(), 0xE800);  // se_b to itself
}

// ---------------------------------------------------------------------------
// Lengths, with the registers and commands worked out by hand.

struct LengthCase {
  const char* name;
  uint32_t length;
  uint32_t r17, r18;
  std::vector<Command> commands;  // flash addresses from block1
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t full = 0x01000002;

const LengthCase length_cases[] = {
    {"one_word", 4, 0x00040002, 0, {{0x00040002, 0}}},
    {"one_page", 256, 0x00000002, 1, {{full, 0}}},
    {"page_and_44", 300, 0x002C0002, 1, {{full, 0}, {0x002C0002, 0x100}}},
    {"two_pages", 512, 0x00000002, 2, {{full, 0}, {full, 0x100}}},
    {"four_pages", 1024, 0x00000002, 4, {{full, 0}, {full, 0x100}, {full, 0x200}, {full, 0x300}}},
};

class Lengths : public ProgramAgent, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(Lengths, ProgramTheBufferAndNothingElse) {
  const LengthCase& c = GetParam();
  Bytes data = pattern(c.length, c.length);
  uint32_t start = m_target->config().ram_base + buffers_offset;
  auto registers = driver_registers(start, start + c.length, block1, m_target->config());
  EXPECT_EQ(value_of(registers, "r17"), c.r17);
  EXPECT_EQ(value_of(registers, "r18"), c.r18);

  RunResult r = program(block1, data);
  expect_programmed(r, block1, data);
  EXPECT_EQ(r.registers.gpr[11], c.r18);
  EXPECT_EQ(r.registers.gpr[3], block1 + 0x100 * c.r18);
}

TEST_P(Lengths, IssueOneCommandPerPageAtItsStart) {
  const LengthCase& c = GetParam();
  std::vector<Command> expected = c.commands;
  for (Command& command : expected) command.sfar += block1;
  EXPECT_EQ(commands(block1, pattern(c.length, 3)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lengths, ::testing::ValuesIn(length_cases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Where the buffer and the agent sit, and how much the transmit buffer holds.

struct LayoutCase {
  const char* name;
  uint32_t length;
  uint32_t buffer_offset;  // from a 256-byte boundary in RAM
  uint32_t agent_offset;   // from the RAM base
  uint32_t tx_buffer_bytes;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase layout_cases[] = {
    {"buffer_at_4", 1024, 0x04, 0, 64},
    {"buffer_at_0x80", 300, 0x80, 0, 64},
    {"buffer_at_0xfc", 516, 0xFC, 0, 64},
    {"one_word_before_a_boundary", 4, 0xFC, 0, 64},
    {"agent_at_a_halfword", 300, 0, 0x1F002, 64},
    {"one_word_transmit_buffer", 520, 0, 0, 4},
    {"one_word_transmit_buffer_unaligned", 520, 0x44, 0, 4},
    {"page_sized_transmit_buffer", 1024, 0, 0, 256},
    {"transmit_buffer_over_a_page", 1028, 0, 0, 1024},
    {"transmit_buffer_over_a_page_unaligned", 1028, 0xA0, 0, 1024},
};

class Layouts : public ProgramAgent, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, ProgramTheBufferAndNothingElse) {
  const LayoutCase& c = GetParam();
  Config config = default_config();
  config.tx_buffer_bytes = c.tx_buffer_bytes;
  make(config, c.agent_offset);
  Bytes data = pattern(c.length, c.buffer_offset + c.tx_buffer_bytes);
  RunResult r = program(block1, data, c.buffer_offset);
  expect_programmed(r, block1, data);
  EXPECT_EQ(r.registers.gpr[3], block1 + 0x100 * (c.length >> 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, Layouts, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A whole block, and the time it takes.

// Each page costs at least the flash's program time, the command's 260
// bytes on the line (opcode, address, data), the write enable and one
// status read. The agent adds its fill ahead of the write enable and the
// status read under way when the program ends: a few microseconds a page.
TEST_F(ProgramAgent, AWholeBlockInTheFlashsOwnTime) {
  Bytes data = pattern(64u << 10, 11);
  RunResult r = program(block1, data);
  expect_programmed(r, block1, data);
  EXPECT_EQ(r.registers.gpr[3], block1 + 0x10000);

  const Config& c = m_target->config();
  uint64_t per_page = c.flash.page_program_ns + (260 + 1 + 2) * c.timing.qspi_byte_ns;
  uint64_t pages = 256;
  EXPECT_GE(r.elapsed_ns, pages * per_page);
  EXPECT_LE(r.elapsed_ns, pages * (per_page + 10'000)) << "more than 10 us a page beyond the flash's own time";
}

// ---------------------------------------------------------------------------
// Page wrap: the flash wraps an address within its page, so a command that
// starts inside a page folds back over its start. The agent starts each
// command where the last one ended (Lengths: each at its page's start when
// the first is); the driver therefore requires a page-aligned address.

TEST_F(ProgramAgent, AFlashAddressInsideAPageWrapsWithinIt) {
  Bytes data = pattern(256, 6);
  RunResult r = program(block1 + 0x80, data);
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(flash(block1 + 0x80, 0x80), Bytes(data.begin(), data.begin() + 0x80));
  EXPECT_EQ(flash(block1, 0x80), Bytes(data.begin() + 0x80, data.end()));
  EXPECT_EQ(flash(block1 + 0x100, 0x100), Bytes(0x100, 0xFF));
}

// ---------------------------------------------------------------------------
// Registers: the agent changes its interface's counters and pointers and
// its scratch registers r0, r9, r10, r13 and CR0, and nothing else.

TEST_F(ProgramAgent, ChangesOnlyItsCountersAndScratchRegisters) {
  Bytes data = pattern(300, 8);
  load(block1, data, 0);
  CoreRegisters& regs = m_target->core().registers();
  const std::vector<unsigned> interface = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 17, 18, 19, 22};
  for (unsigned n = 0; n < 32; ++n) {
    if (std::find(interface.begin(), interface.end(), n) == interface.end()) regs.gpr[n] = 0xA5000000 + n;
  }
  regs.lr = 0x1111;
  regs.ctr = 0x2222;
  regs.cr = 0x0ABCDEF0;
  regs.xer = 0x20000000;
  CoreRegisters before = regs;

  RunResult r = run_from(m_agent, {finish()});
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  CoreRegisters after = r.registers;
  for (unsigned n : {0u, 3u, 4u, 9u, 10u, 11u, 13u, 22u}) after.gpr[n] = before.gpr[n];
  after.cr = (after.cr & 0x0FFFFFFF) | (before.cr & 0xF0000000);
  after.pc = before.pc;
  EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------------------
// Faults: none ends at the last unit. A stall is the runner's time-out with
// pc inside the agent (reported with r3, the flash address reached), a
// corrupt agent an exception with pc outside it.

struct FaultCase {
  const char* name;
  Fault fault;
  StopReason reason;
  uint32_t r3;  // from block1, for a stall
  // The run's bound. A flash that never finishes keeps the agent in its
  // status loop, which writes the module each time round and so is run
  // iteration by iteration: a bound of 100 ms, a hundred times the time
  // of the first page, shows the loop without costing 20 s of it.
  uint64_t limit_ns = runner_timeout_ns;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase fault_cases[] = {
    {"agent_stall", Fault::agent_stall, StopReason::timeout, 0x100},
    {"qspi_busy", Fault::qspi_busy, StopReason::timeout, 0},
    {"flash_not_ready", Fault::flash_not_ready, StopReason::timeout, 0x100, 100'000'000},
    {"agent_corrupt", Fault::agent_corrupt, StopReason::exception, 0},
};

class Faults : public ProgramAgent, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, NeverReachTheLastUnit) {
  const FaultCase& c = GetParam();
  make_with(c.fault);
  RunResult r = program(block1, pattern(512, 2), 0, c.limit_ns);
  ASSERT_EQ(r.reason, c.reason) << describe(r);
  EXPECT_NE(r.pc, finish());
  EXPECT_EQ(flash(block1, 512), Bytes(512, 0xFF));
  if (c.reason == StopReason::timeout) {
    EXPECT_GE(r.elapsed_ns, c.limit_ns);
    EXPECT_GE(r.pc, m_agent);
    EXPECT_LT(r.pc, finish());
    EXPECT_EQ(r.registers.gpr[3], block1 + c.r3);
  } else {
    EXPECT_EQ(r.exception, CoreException::illegal_instruction);
    EXPECT_EQ(r.fault_pc, m_agent);
    EXPECT_TRUE(r.pc < m_agent || r.pc >= m_agent + mpc560xs_program_agent_size) << std::hex << r.pc;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Faults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
