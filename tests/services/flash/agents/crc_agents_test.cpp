// The block-CRC agents proven by execution, each on a target of its family
// (Unicorn engines; Blackfin on the test core), set up exactly as the agent
// runner sets them up: the code downloaded at the agent start address in
// the target's byte order, the 256-entry table after it at the next 4-byte
// boundary, the registers of the agent's interface written in order (on
// ARM, CPSR in Thumb state and mode 0x13; on Blackfin, P5 the load
// address), a breakpoint on the last unit, and a run from the load address.
// The result register must hold the CRC register that the host's CRC-32
// ends with (its complement), over random blocks of several sizes, in each
// byte order the family has; the big-endian variants are the stored agent
// with the patch units applied. The agents' interfaces, final units and
// patch words are written out here by hand, not taken from the driver.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "agent_target.h"
#include "arm64_crc_agent.h"
#include "blackfin_crc_agent.h"
#include "coldfire_crc_agent.h"
#include "gen_bytes.h"
#include "mips_crc_agent.h"
#include "powerpc_crc_agent.h"
#include "thumb_byte_crc_agent.h"
#include "thumb_crc_agent.h"

namespace {

using agent_test::AgentTarget;
using agent_test::Family;
using agent_test::RunEnd;

// Where a register's value comes from.
enum class In { table, block, block_end, last_word, size, halfwords, crc_start, byte_mask };

struct Reg {
  const char* name;
  In input;
};

struct Patch {
  uint32_t offset;
  uint32_t unit;
};

struct Agent {
  const char* name;
  Family family;
  const void* code;
  uint32_t bytes;
  unsigned bits;
  std::vector<Reg> registers;
  const char* result;
  uint32_t final_unit;  // the unit at the finish address
  std::vector<Patch> big_endian;
  std::vector<bool> byte_orders;  // big-endian or not
};

const std::vector<Reg> kWordRegs = {{"r1", In::table}, {"r3", In::crc_start}, {"r4", In::block}, {"r5", In::last_word}};
const std::vector<Reg> kThumbRegs = {
    {"r0", In::table}, {"r1", In::block}, {"r2", In::block_end}, {"r3", In::crc_start}, {"r6", In::byte_mask}};

const std::vector<Agent>& agents() {
  static const std::vector<Agent> all = {
      {"Mips",
       Family::mips,
       mips_crc_agent,
       144,
       32,
       kWordRegs,
       "r3",
       0x00000000,
       {{0x04, 0x00071602}, {0x24, 0x00071402}, {0x44, 0x00071202}, {0x64, 0x00071002}},
       {false, true}},
      {"PowerPc",
       Family::powerpc,
       powerpc_crc_agent,
       120,
       32,
       kWordRegs,
       "r3",
       0x60000000,
       {{0x04, 0x54E2463E}, {0x1C, 0x54E2843E}, {0x34, 0x54E2C23E}, {0x4C, 0x54E2003E}},
       {false, true}},
      {"ColdFire",
       Family::coldfire,
       coldfire_crc_agent,
       44,
       16,
       {{"d0", In::crc_start}, {"d3", In::byte_mask}, {"a0", In::table}, {"a1", In::block}, {"a2", In::block_end}},
       "d0",
       0x4E71,
       {},
       {true}},
      {"Thumb",
       Family::arm,
       thumb_crc_agent,
       38,
       16,
       kThumbRegs,
       "r3",
       0xE7FE,
       {{0x04, 0x0A25}, {0x12, 0x1C25}},
       {false, true}},
      {"ThumbByteWide", Family::arm, thumb_byte_crc_agent, 22, 16, kThumbRegs, "r3", 0x46C0, {}, {false, true}},
      {"Blackfin",
       Family::blackfin,
       blackfin_crc_agent,
       52,
       16,
       {{"P1", In::table}, {"P0", In::block}, {"P3", In::halfwords}, {"R3", In::crc_start}},
       "R3",
       0x0000,
       {{0x10, 0x4E41}, {0x22, 0x0000}},
       {false, true}},
      {"Arm64",
       Family::arm64,
       arm64_crc_agent,
       60,
       32,
       {{"r0", In::block}, {"r1", In::size}, {"r2", In::table}},
       "r0",
       0x14000000,
       {},
       {false}},
  };
  return all;
}

uint32_t stored_unit(const Agent& a, uint32_t offset) {
  return a.bits == 16 ? static_cast<const uint16_t*>(a.code)[offset / 2]
                      : static_cast<const uint32_t*>(a.code)[offset / 4];
}

// The units the target runs: the stored ones, with the big-endian patches.
std::vector<uint32_t> units_for(const Agent& a, bool big_endian) {
  std::vector<uint32_t> units;
  for (uint32_t at = 0; at < a.bytes; at += a.bits / 8) units.push_back(stored_unit(a, at));
  if (big_endian) {
    for (const Patch& p : a.big_endian) units.at(p.offset / (a.bits / 8)) = p.unit;
  }
  return units;
}

std::vector<uint32_t> crc_table() {
  std::vector<uint32_t> table(256);
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t e = n;
    for (int bit = 0; bit < 8; ++bit) e = (e >> 1) ^ ((e & 1) ? 0xEDB88320u : 0u);
    table[n] = e;
  }
  return table;
}

std::vector<uint8_t> random_block(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> block(n);
  for (uint8_t& b : block) b = static_cast<uint8_t>(random());
  return block;
}

// One run of an agent over a block, as the runner sets it up.
struct AgentRun {
  RunEnd end;
  uint64_t finish = 0;
  uint32_t result = 0;
};

class CrcAgentOnTarget {
 public:
  CrcAgentOnTarget(const Agent& agent, bool big_endian, uint32_t load_offset = 0) : m_agent(agent) {
    std::string error;
    m_target = agent_test::make_target(agent.family, big_endian, {}, &error);
    if (!m_target) ADD_FAILURE() << error;
    m_load = m_target ? m_target->map().ram + load_offset : 0;
  }

  explicit operator bool() const { return m_target != nullptr; }
  uint64_t load() const { return m_load; }
  uint64_t table() const { return (m_load + m_agent.bytes + 3) & ~uint64_t{3}; }

  AgentRun run(const std::vector<uint8_t>& block, const std::vector<uint32_t>& table,
               const std::vector<uint32_t>& code) {
    AgentRun r;
    AgentTarget& t = *m_target;
    const uint64_t flash = t.map().flash;
    EXPECT_TRUE(t.write(flash, block));
    if (m_agent.bits == 16) {
      const std::vector<uint16_t> halves(code.begin(), code.end());
      EXPECT_TRUE(t.write_units(m_load, halves));
    } else {
      EXPECT_TRUE(t.write_units(m_load, code));
    }
    EXPECT_TRUE(t.write_units(this->table(), table));
    for (const Reg& reg : m_agent.registers) {
      EXPECT_TRUE(t.write_register(reg.name, value(reg.input, flash, block.size()))) << reg.name;
    }
    if (m_agent.family == Family::arm) {
      const uint64_t cpsr = t.read_register("CPSR").value_or(0);
      EXPECT_TRUE(t.write_register("CPSR", (cpsr & 0xFFFFFFE0) | 0x33));
    }
    if (m_agent.family == Family::blackfin) {
      EXPECT_TRUE(t.write_register("P5", m_load));
    }
    r.finish = m_load + m_agent.bytes - m_agent.bits / 8;
    const uint64_t stops[] = {r.finish};
    r.end = t.run(m_load, stops, 20'000'000);
    r.result = static_cast<uint32_t>(t.read_register(m_agent.result).value_or(0));
    return r;
  }

 private:
  uint64_t value(In input, uint64_t flash, size_t size) const {
    switch (input) {
      case In::table:
        return table();
      case In::block:
        return flash;
      case In::block_end:
        return flash + size;
      case In::last_word:
        return flash + size - 4;
      case In::size:
        return size;
      case In::halfwords:
        return size / 2;
      case In::crc_start:
        return 0xFFFFFFFF;
      case In::byte_mask:
        return 0xFF;
    }
    return 0;
  }

  const Agent& m_agent;
  std::unique_ptr<AgentTarget> m_target;
  uint64_t m_load = 0;
};

std::string order_name(bool big_endian) { return big_endian ? "BigEndian" : "LittleEndian"; }

struct Case {
  const Agent* agent;
  bool big_endian;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Agent& a : agents()) {
    for (bool big : a.byte_orders) out.push_back({&a, big});
  }
  return out;
}

class CrcAgents : public ::testing::TestWithParam<Case> {
 protected:
  const Agent& agent() const { return *GetParam().agent; }
  bool big() const { return GetParam().big_endian; }
};

// Sizes around the driver's 2048-byte threshold, a small block and a whole
// 64 KiB block; every size a multiple of each agent's load width.
TEST_P(CrcAgents, SumsRandomBlocksAsTheHostCrcDoes) {
  const std::vector<uint32_t> table = crc_table();
  unsigned seed = 1;
  for (size_t size : {4u, 2044u, 2048u, 2052u, 4096u, 65536u}) {
    SCOPED_TRACE(size);
    CrcAgentOnTarget on(agent(), big());
    ASSERT_TRUE(on);
    const std::vector<uint8_t> block = random_block(size, seed++);
    const AgentRun r = on.run(block, table, units_for(agent(), big()));
    ASSERT_TRUE(r.end.at_breakpoint) << r.end.fault << " at pc 0x" << std::hex << r.end.pc;
    EXPECT_EQ(r.end.pc, r.finish);
    EXPECT_EQ(r.result, ~gen_crc32(block.data(), block.size())) << "the CRC register, not complemented";
  }
}

// A table whose entry for the first byte's step is corrupted changes the
// result: the agent reads the table it was given.
TEST_P(CrcAgents, ReadsTheTableItWasGiven) {
  std::vector<uint32_t> table = crc_table();
  const std::vector<uint8_t> block = random_block(2052, 99);
  table[(0xFF ^ block[0]) & 0xFF] ^= 0x00010000;
  CrcAgentOnTarget on(agent(), big());
  ASSERT_TRUE(on);
  const AgentRun r = on.run(block, table, units_for(agent(), big()));
  ASSERT_TRUE(r.end.at_breakpoint) << r.end.fault;
  EXPECT_NE(r.result, ~gen_crc32(block.data(), block.size()));
}

// Loaded at an address that is not a multiple of 4 (a 16-bit agent) or of
// 8, the table still follows at the next 4-byte boundary.
TEST_P(CrcAgents, RunsWhereverTheAgentStartAddressIs) {
  const uint32_t offset = agent().bits == 16 ? 0x102 : 0x104;
  CrcAgentOnTarget on(agent(), big(), offset);
  ASSERT_TRUE(on);
  const std::vector<uint8_t> block = random_block(4096, 7);
  const AgentRun r = on.run(block, crc_table(), units_for(agent(), big()));
  ASSERT_TRUE(r.end.at_breakpoint) << r.end.fault;
  EXPECT_EQ(r.result, ~gen_crc32(block.data(), block.size()));
}

INSTANTIATE_TEST_SUITE_P(Agents, CrcAgents, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.agent->name) + order_name(info.param.big_endian);
                         });

// The stored form on a big-endian target takes each load's bytes in the
// wrong order: the patches are what makes the big-endian variant right.
TEST(CrcAgentVariants, TheStoredFormIsWrongOnABigEndianTarget) {
  const std::vector<uint8_t> block = random_block(4096, 3);
  for (const Agent& a : agents()) {
    if (a.big_endian.empty()) continue;
    SCOPED_TRACE(a.name);
    CrcAgentOnTarget on(a, true);
    ASSERT_TRUE(on);
    const AgentRun r = on.run(block, crc_table(), units_for(a, false));
    EXPECT_NE(r.result, ~gen_crc32(block.data(), block.size()));
  }
}

// Each agent's size and final unit, and the patches: they replace units of
// the agent's byte extraction, which the stored form holds in the other
// order (so a patch lands on the unit that takes a byte from the same
// register into the same register, and reads nothing else).
TEST(CrcAgentVariants, SizesFinalUnitsAndPatchPlaces) {
  const uint32_t sizes[] = {mips_crc_agent_size,  powerpc_crc_agent_size,    coldfire_crc_agent_size,
                            thumb_crc_agent_size, thumb_byte_crc_agent_size, blackfin_crc_agent_size,
                            arm64_crc_agent_size};
  ASSERT_EQ(std::size(sizes), agents().size());
  for (size_t i = 0; i < agents().size(); ++i) {
    const Agent& a = agents()[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(sizes[i], a.bytes);
    EXPECT_EQ(stored_unit(a, a.bytes - a.bits / 8), a.final_unit);
    for (size_t k = 0; k < a.big_endian.size(); ++k) {
      const Patch& p = a.big_endian[k];
      ASSERT_LT(p.offset, a.bytes);
      EXPECT_EQ(p.offset % (a.bits / 8), 0u);
      EXPECT_EQ(stored_unit(a, p.offset), a.big_endian[a.big_endian.size() - 1 - k].unit) << "at " << p.offset;
    }
  }
}

}  // namespace
