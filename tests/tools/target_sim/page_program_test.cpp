// The whole path: a page-programming loop (asm/page_program.s, in the
// manner of the driver's program agent) runs on the core from target RAM
// and programs the flash through the Quad-SPI module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_image.h"
#include "target_sim.h"

namespace {

using namespace target_sim;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t agent_offset = 0;      // in RAM
constexpr uint32_t data_offset = 0x1000;  // the buffer, in RAM

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return b;
}

class PageProgram : public ::testing::Test {
 protected:
  PageProgram() : m_image(TARGET_SIM_ASM_DIR, "page_program") { make(default_config()); }

  void make(const Config& config) {
    m_target = SimTarget::create(config);
    ASSERT_NE(m_target, nullptr);
    m_ram = config.ram_base;
    ASSERT_TRUE(m_target->write_bytes(m_ram + agent_offset, m_image.bytes()).ok());
  }

  void make_with(Fault fault) {
    Config config = default_config();
    config.faults.add(fault);
    make(config);
  }

  uint32_t agent() const { return m_ram + agent_offset + m_image.symbol("agent"); }
  uint32_t done() const { return m_ram + agent_offset + m_image.symbol("done"); }

  // Loads the data and the registers of the loop as the driver would.
  void prepare(SimTarget& target, uint32_t flash_address, const Bytes& data) {
    const Config& c = target.config();
    uint32_t start = m_ram + data_offset;
    uint32_t length = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(target.write_bytes(start, data).ok());
    const std::pair<const char*, uint32_t> registers[] = {
        {"r1", start + length}, {"r2", 0x01000002},  {"r3", flash_address},  {"r4", start},
        {"r5", c.qspi_base},    {"r6", 6},           {"r7", 1},              {"r8", 0x08000000},
        {"r11", 0},             {"r12", 0x00010005}, {"r15", c.rx_window},
        {"r17", ((length & 0xFF) << 16) | 0x02},     {"r18", length >> 8},   {"r19", 0}, {"r22", 0},
    };
    for (const auto& [name, value] : registers) ASSERT_TRUE(target.write_register(name, value).ok());
  }

  RunResult program(uint32_t flash_address, const Bytes& data, uint64_t time_ns = 20'000'000'000) {
    prepare(*m_target, flash_address, data);
    uint32_t id = 0;
    EXPECT_TRUE(m_target->set_breakpoint(done(), 16, id).ok());
    RunLimits limits;
    limits.time_ns = time_ns;
    RunResult r = m_target->run(agent(), limits);
    EXPECT_TRUE(m_target->clear_breakpoint(id).ok());
    return r;
  }

  Bytes flash(uint32_t offset, size_t n) const {
    auto c = m_target->flash_contents();
    return Bytes(c.begin() + offset, c.begin() + offset + n);
  }

  AsmImage m_image;
  std::unique_ptr<SimTarget> m_target;
  uint32_t m_ram = 0;
};

class Lengths : public PageProgram, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Lengths, ProgramsEveryByteAndNothingElse) {
  uint32_t length = GetParam();
  Bytes data = pattern(length, length);
  RunResult r = program(0x80010000, data);
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(r.pc, done());
  EXPECT_EQ(flash(0x10000, length), data);
  EXPECT_EQ(flash(0xFF00, 0x100), Bytes(0x100, 0xFF));
  EXPECT_EQ(flash(0x10000 + length, 0x100), Bytes(0x100, 0xFF));
  EXPECT_EQ(r.registers.gpr[4], r.registers.gpr[1]);
  EXPECT_EQ(r.registers.gpr[3], 0x80010000 + 256 * (length >> 8));
  EXPECT_EQ(r.registers.gpr[11], length >> 8);
  // The flash is idle and its write enable spent.
  EXPECT_EQ(m_target->flash().status(), 0);
  // Each page costs at least its program time.
  EXPECT_GE(r.elapsed_ns, ((length + 255) / 256) * m_target->config().flash.page_program_ns);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lengths, ::testing::Values(4u, 256u, 300u, 512u, 1024u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "bytes_" + std::to_string(info.param);
                         });

TEST_F(PageProgram, AWholeBlock) {
  Bytes data = pattern(64u << 10, 7);
  RunResult r = program(0x80020000, data);
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(flash(0x20000, data.size()), data);
  EXPECT_EQ(flash(0x30000, 16), Bytes(16, 0xFF));
}

TEST_F(PageProgram, WithASmallTransmitBufferEveryWordWaitsForRoom) {
  Config config = default_config();
  config.tx_buffer_bytes = 4;
  make(config);
  Bytes data = pattern(520, 3);
  RunResult r = program(0x80000000, data);
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(flash(0, data.size()), data);
}

TEST_F(PageProgram, ProgrammingOverDataOnlyClearsBits) {
  ASSERT_TRUE(m_target->load_flash(Bytes(0x200, 0x0F)).ok());
  RunResult r = program(0x80000000, Bytes(0x100, 0xF5));
  ASSERT_EQ(r.reason, StopReason::breakpoint) << describe(r);
  EXPECT_EQ(flash(0, 0x100), Bytes(0x100, 0x05));
  EXPECT_EQ(flash(0x100, 0x100), Bytes(0x100, 0x0F));
}

// A stalled Quad-SPI leaves the loop polling: the 20 s time-out ends the run
// (at once in real time) with r3 at the flash address the loop reached.
TEST_F(PageProgram, StalledModuleEndsInTheTimeout) {
  make_with(Fault::agent_stall);
  RunResult r = program(0x80040000, pattern(512, 1));
  ASSERT_EQ(r.reason, StopReason::timeout) << describe(r);
  EXPECT_GE(r.elapsed_ns, 20'000'000'000u);
  EXPECT_GE(r.pc, agent());
  EXPECT_LT(r.pc, done());
  EXPECT_EQ(r.registers.gpr[3], 0x80040100u);
  EXPECT_EQ(flash(0x40000, 512), Bytes(512, 0xFF));
}

TEST_F(PageProgram, CorruptAgentStopsAtItsFirstUnit) {
  make_with(Fault::agent_corrupt);
  RunResult r = program(0x80000000, pattern(256, 1));
  ASSERT_EQ(r.reason, StopReason::exception);
  EXPECT_EQ(r.exception, CoreException::illegal_instruction);
  EXPECT_EQ(r.fault_pc, agent());
  EXPECT_EQ(flash(0, 256), Bytes(256, 0xFF));
}

// The polling loops are passed over in whole iterations; single steps, which
// never skip, must reach the same state at the same simulated time.
TEST_F(PageProgram, SkippedPollingEqualsSingleSteps) {
  Bytes data = pattern(300, 9);
  RunResult whole = program(0x80000000, data);
  ASSERT_EQ(whole.reason, StopReason::breakpoint);
  EXPECT_GT(whole.skipped, 0u);

  // A second target with the same history up to the run.
  auto stepped = SimTarget::create(default_config());
  ASSERT_TRUE(stepped->write_bytes(m_ram + agent_offset, m_image.bytes()).ok());
  prepare(*stepped, 0x80000000, data);
  uint32_t id = 0;
  ASSERT_TRUE(stepped->set_breakpoint(done(), 16, id).ok());

  RunLimits one;
  one.instructions = 1;
  uint64_t steps = 0;
  uint32_t pc = agent();
  uint64_t start = stepped->now_ns();
  while (pc != done() && steps < 10'000'000) {
    RunResult r = stepped->run(pc, one);
    ASSERT_EQ(r.reason, r.pc == done() ? StopReason::breakpoint : StopReason::instruction_limit);
    pc = r.pc;
    ++steps;
  }
  EXPECT_EQ(steps, whole.instructions);
  EXPECT_EQ(stepped->now_ns() - start, whole.elapsed_ns);
  EXPECT_EQ(stepped->core().registers(), whole.registers);
  EXPECT_EQ(Bytes(stepped->flash_contents().begin(), stepped->flash_contents().begin() + 512), flash(0, 512));
}

}  // namespace
