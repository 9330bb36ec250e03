// The Blackfin test core against units written out by hand from the
// instruction set's formats: each covered form does what the instruction
// set says to its registers and memory, the hardware loop runs its count
// of passes, units are fetched in the target's byte order, and whatever the
// core does not cover stops the run with a fault, not a guess.
#include "blackfin_core.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using agent_test::BlackfinCore;
using agent_test::MemoryMap;

constexpr uint64_t kRam = MemoryMap{}.ram;
constexpr uint64_t kData = kRam + 0x800;

struct Form {
  const char* name;
  std::vector<uint16_t> units;
  std::map<std::string, uint32_t> before;
  std::map<std::string, uint32_t> after;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class BlackfinForms : public ::testing::TestWithParam<Form> {};

// Memory at kData holds the bytes 0x80 0x01 0x34 0x12 0x01 0x80.
TEST_P(BlackfinForms, DoWhatTheInstructionSetSays) {
  const Form& f = GetParam();
  BlackfinCore core(false, {});
  ASSERT_TRUE(core.write_units(kRam, f.units));
  const uint8_t data[] = {0x80, 0x01, 0x34, 0x12, 0x01, 0x80};
  ASSERT_TRUE(core.write(kData, data));
  for (const auto& [name, value] : f.before) ASSERT_TRUE(core.write_register(name, value)) << name;
  core.write_register("pc", kRam);
  std::string fault;
  ASSERT_TRUE(core.step(fault)) << fault;
  for (const auto& [name, value] : f.after) EXPECT_EQ(core.read_register(name), value) << name;
}

const uint32_t kD = static_cast<uint32_t>(kData);

INSTANTIATE_TEST_SUITE_P(
    Forms, BlackfinForms,
    ::testing::Values(
        Form{"Nop", {0x0000}, {{"R0", 5}}, {{"R0", 5}, {"pc", kRam + 2}}},
        // LDST 1001 sz W aop Z ptr reg
        Form{"LoadHalfZeroExtendedPostIncrement", {0x9400}, {{"P0", kD}}, {{"R0", 0x0180}, {"P0", kD + 2}}},
        Form{"LoadHalfSignExtendedPostIncrement", {0x9440}, {{"P0", kD + 2}}, {{"R0", 0x1234}, {"P0", kD + 4}}},
        Form{"LoadHalfSignExtendedNegative", {0x9449}, {{"P1", kD + 4}}, {{"R1", 0xFFFF8001}}},
        Form{"LoadWordNoModify", {0x9112}, {{"P2", kD}}, {{"R2", 0x12340180}, {"P2", kD}}},
        Form{"LoadPointerPostIncrement", {0x9041}, {{"P0", kD}}, {{"P1", 0x12340180}, {"P0", kD + 4}}},
        Form{"LoadByteZeroExtendedPostDecrement", {0x9881}, {{"P0", kD}}, {{"R1", 0x80}, {"P0", kD - 1}}},
        Form{"LoadByteSignExtended", {0x9942}, {{"P0", kD}}, {{"R2", 0xFFFFFF80}}},
        // REGMV 0011 gd gs dst src
        Form{"MoveDataToData", {0x3008}, {{"R0", 0xCAFE}}, {{"R1", 0xCAFE}}},
        Form{"MoveDataToPointer", {0x3211}, {{"R1", 0x1234}}, {{"P2", 0x1234}}},
        Form{"MovePointerToData", {0x305C}, {{"P4", 0x4321}}, {{"R3", 0x4321}}},
        // COMP3op 0101 opc dst src1 src0
        Form{"Add", {0x5011}, {{"R1", 7}, {"R2", 5}}, {{"R0", 12}}},
        Form{"Subtract", {0x5211}, {{"R1", 7}, {"R2", 5}}, {{"R0", 2}}},
        Form{"And", {0x5411}, {{"R1", 0xF0F0}, {"R2", 0xFF00}}, {{"R0", 0xF000}}},
        Form{"Or", {0x5611}, {{"R1", 0xF0F0}, {"R2", 0xFF00}}, {{"R0", 0xFFF0}}},
        Form{"Xor", {0x5859}, {{"R1", 0xF0F0}, {"R3", 0xFF00}}, {{"R1", 0x0FF0}}},
        Form{"PointerAdd", {0x5A11}, {{"P1", 0x100}, {"P2", 0x20}}, {{"P0", 0x120}}},
        Form{"PointerAddShifted1", {0x5C11}, {{"P1", 0x100}, {"P2", 0x20}}, {{"P0", 0x140}}},
        Form{"PointerAddShifted2", {0x5E91}, {{"P1", 0x100}, {"P2", 0x20}}, {{"P2", 0x180}}},
        // ALU2op 0100 00 opc src dst
        Form{"ByteZeroExtended", {0x4349}, {{"R1", 0x1234FF80}}, {{"R1", 0x80}}},
        Form{"ByteSignExtended", {0x430A}, {{"R1", 0x1234FF80}}, {{"R2", 0xFFFFFF80}}},
        Form{"HalfZeroExtended", {0x42CA}, {{"R1", 0x1234FF80}}, {{"R2", 0xFF80}}},
        Form{"HalfSignExtended", {0x428A}, {{"R1", 0x1234FF80}}, {{"R2", 0xFFFFFF80}}},
        // LOGI2op 0100 1 opc uimm5 dst
        Form{"ShiftRight", {0x4E43}, {{"R3", 0x80001234}}, {{"R3", 0x00800012}}},
        Form{"ShiftRightAsTheBigEndianPatch", {0x4E41}, {{"R1", 0xABCD}}, {{"R1", 0xAB}}},
        Form{"ArithmeticShiftRight", {0x4D23}, {{"R3", 0x80001234}}, {{"R3", 0xF8000123}}},
        Form{"ShiftLeft", {0x4F0B}, {{"R3", 0x80001234}}, {{"R3", 0x00002468}}},
        // LoopSetup 1110 0000 1 rop c soffset / reg 00 eoffset
        Form{"LoopSetupCountFromPointer",
             {0xE0A6, 0x3018},
             {{"P3", 9}},
             {{"LT0", kRam + 12}, {"LB0", kRam + 0x30}, {"LC0", 9}, {"pc", kRam + 4}}},
        Form{"LoopSetupCountHalved",
             {0xE0F2, 0x2005},
             {{"P2", 9}},
             {{"LT1", kRam + 4}, {"LB1", kRam + 10}, {"LC1", 4}}}),
    [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// LSETUP (top, bottom) LC0 = P3 around R0 = R0 + R1: the loop body runs P3
// times, and once when P3 is 0 (the count only ever stops a loop).
TEST(BlackfinLoop, RunsItsCountOfPasses) {
  const std::vector<uint16_t> program = {0xE0A2, 0x3003, 0x5008, 0x5008, 0x0000};
  for (uint32_t count : {0u, 1u, 2u, 1000u}) {
    SCOPED_TRACE(count);
    BlackfinCore core(false, {});
    ASSERT_TRUE(core.write_units(kRam, program));
    core.write_register("P3", count);
    core.write_register("R1", 1);
    const uint64_t stop[] = {kRam + 8};
    const agent_test::RunEnd end = core.run(kRam, stop, 100000);
    ASSERT_TRUE(end.at_breakpoint) << end.fault;
    EXPECT_EQ(core.read_register("R0"), 2 * std::max(count, 1u));
    EXPECT_EQ(core.read_register("LC0"), 0u);
  }
}

TEST(BlackfinLoop, UnitsAreFetchedInTheTargetsByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    BlackfinCore core(big, {});
    const uint8_t unit[] = {0x08, 0x30};  // R1 = R0 read little-endian, 0x0830 big-endian
    ASSERT_TRUE(core.write(kRam, unit));
    core.write_register("R0", 77);
    core.write_register("pc", kRam);
    std::string fault;
    EXPECT_EQ(core.step(fault), !big) << fault;
    EXPECT_EQ(core.read_register("R1"), big ? 0u : 77u);
  }
}

// What the core does not cover, and accesses the core refuses.
TEST(BlackfinFaults, StopTheRunNamingTheUnit) {
  struct Row {
    std::vector<uint16_t> units;
    std::map<std::string, uint32_t> before;
    const char* fault;
  };
  const Row rows[] = {
      {{0x9300}, {{"P0", static_cast<uint32_t>(kData)}}, "a store or load form this core does not cover: 0x9300"},
      {{0x2000}, {}, "an instruction this core does not cover: 0x2000"},
      {{0x4200}, {}, "an ALU2op this core does not cover: 0x4200"},
      {{0x4808}, {}, "a LOGI2op this core does not cover: 0x4808"},
      {{0x3400}, {}, "a register group this core does not cover: 0x3400"},
      {{0xE0C0, 0x0000}, {}, "a LoopSetup this core does not cover, second half 0x0000"},
      {{0x9400}, {{"P0", static_cast<uint32_t>(kData) + 1}}, "a misaligned 2-byte access at"},
      {{0x9000}, {{"P0", 0x10}}, "an outside-memory 4-byte access at 0x00000010"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    BlackfinCore core(false, {});
    ASSERT_TRUE(core.write_units(kRam, row.units));
    for (const auto& [name, value] : row.before) core.write_register(name, value);
    const uint64_t stop[] = {kRam + 0x100};
    const agent_test::RunEnd end = core.run(kRam, stop, 10);
    EXPECT_FALSE(end.at_breakpoint);
    EXPECT_NE(end.fault.find(row.fault), std::string::npos) << end.fault;
    EXPECT_EQ(end.pc, kRam) << "stopped at the unit";
  }
}

}  // namespace
