// The address map as the debugger sees it: which accesses each region and
// register takes, and the error of every other access.
#include "target_bus.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "target_sim.h"

namespace {

using namespace target_sim;

// Pins down which accesses the simulated address map takes and what it answers to the others. A
// table holds one access per row with its exact error text, and a parameterised test runs each row
// on a fresh target, so no row depends on the writes of another. The separate tests below cover
// what single accesses cannot show: register contents, byte order and transfers of whole arrays.
// Refusals distinguish an address with nothing behind it, a wrong width and a read-only place.
struct MapCase {
  const char* what;
  uint64_t address;
  unsigned bits;
  bool write;
  const char* error;  // "" for an access that works
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase;
// failures then show the row's name instead of its raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.what; }

// The first field also becomes part of the test name, so it must be unique and made of letters,
// digits and underscores. Most rows sit at an edge: RAM ends at 0x4001FFFF, so a word at
// 0x4001FFFE would need two bytes beyond it, while a misaligned word inside RAM is fine.
const MapCase map_cases[] = {
    {"ram_word", 0x40000000, 32, true, ""},
    {"ram_last_byte", 0x4001FFFF, 8, true, ""},
    {"ram_misaligned_word", 0x40000001, 32, false, ""},
    {"ram_word_across_its_end", 0x4001FFFE, 32, false, "no memory or register at 0x4001fffe"},
    {"below_ram", 0x3FFFFFFF, 8, false, "no memory or register at 0x3fffffff"},
    {"flash_window_read", 0x80000000, 32, false, ""},
    {"flash_window_last_byte", 0x807FFFFF, 8, false, ""},
    {"past_the_flash_window", 0x80800000, 8, false, "no memory or register at 0x80800000"},
    {"flash_window_write", 0x80000000, 32, true, "0x80000000 is read-only"},
    {"rx_window_byte", 0x87FFFFFD, 8, false, ""},
    {"mcr", 0xFFFA8000, 32, true, ""},
    {"mcr_as_halfword", 0xFFFA8000, 16, false, "0xfffa8000 does not take 16-bit accesses"},
    {"inside_icr", 0xFFFA8105, 8, true, "0xfffa8105 does not take 8-bit accesses"},
    {"no_register_at_0x108", 0xFFFA8108, 32, false, "no memory or register at 0xfffa8108"},
    {"other_part_s_module", 0xFFFA0000, 32, false, "no memory or register at 0xfffa0000"},
    {"midr1", 0xC3F90004, 32, false, ""},
    {"midr1_write", 0xC3F90004, 32, true, "0xc3f90004 is read-only"},
    {"midr2_as_byte", 0xC3F9000B, 8, false, "0xc3f9000b does not take 8-bit accesses"},
    {"clock_register", 0xC3FE00A0, 32, true, ""},
    {"clock_register_as_byte", 0xC3FE00A0, 8, true, "0xc3fe00a0 does not take 8-bit accesses"},
    {"byte_clock_register", 0xC3FE037D, 8, true, ""},
    {"byte_clock_register_as_word", 0xC3FE037C, 32, true, "0xc3fe037c does not take 32-bit accesses"},
    {"pad_register", 0xC3F900E0, 16, true, ""},
    {"inside_a_pad_register", 0xC3F900E1, 8, true, "0xc3f900e1 does not take 8-bit accesses"},
    {"pad_byte_register", 0xC3F90651, 8, true, ""},
    {"between_registers", 0xC3F90010, 32, false, "no memory or register at 0xc3f90010"},
    {"above_4_GiB", 0x140000000, 32, false, "no memory or register at 0x140000000"},
    {"64_bit_access", 0x40000000, 64, false, "64-bit accesses are not supported"},
    {"0_bit_access", 0x40000000, 0, true, "0-bit accesses are not supported"},
};

class BusMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(BusMap, AccessWorksOrSaysWhy) {
  const MapCase& c = GetParam();
  auto target = SimTarget::create(default_config());
  uint32_t value = 0;
  // Zero fits any width, so a refused write is refused for its address or width and not for its
  // value.
  Status s = c.write ? target->write(c.address, c.bits, 0) : target->read(c.address, c.bits, value);
  EXPECT_EQ(s.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, BusMap, ::testing::ValuesIn(map_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Bus, IdentificationRegistersHoldThePartsValues) {
  for (Part part : {Part::mpc560x, Part::other}) {
    Config config = default_config(part);
    // A value unlike the default shows that the register is fed from the configuration.
    config.midr2 = 0x80001234;
    auto target = SimTarget::create(config);
    uint32_t midr1 = 0, midr2 = 0;
    ASSERT_TRUE(target->read(midr1_address, 32, midr1).ok());
    ASSERT_TRUE(target->read(midr2_address, 32, midr2).ok());
    EXPECT_EQ(midr1, config.midr1);
    EXPECT_EQ(midr2, 0x80001234u);
  }
  // The shift binds tighter than the mask: the upper half of the register is taken first, then its
  // last hex digit is ignored, so 0x5600 to 0x560F all count as this family.
  EXPECT_EQ(default_config(Part::mpc560x).midr1 >> 16 & 0xFFF0, 0x5600u);
  EXPECT_NE(default_config(Part::other).midr1 >> 16 & 0xFFF0, 0x5600u);
}

TEST(Bus, SetupRegistersKeepWhatIsWrittenAtTheirWidth) {
  auto target = SimTarget::create(default_config());
  for (const SetupWrite& row : clock_pad_setup()) {
    ASSERT_TRUE(target->write(row.address, row.bytes * 8, row.value).ok()) << std::hex << row.address;
  }
  // Reading starts only after all rows are written, so a row that disturbed an earlier one would
  // be noticed.
  for (const SetupWrite& row : clock_pad_setup()) {
    uint32_t v = 0;
    ASSERT_TRUE(target->read(row.address, row.bytes * 8, v).ok());
    EXPECT_EQ(v, row.value) << std::hex << row.address;
  }
  // The number of rows is fixed here, so a change to the table needs a change to this line.
  EXPECT_EQ(clock_pad_setup().size(), 20u);
  EXPECT_TRUE(target->bus().setup_done());
}

TEST(Bus, MultiByteAccessesAreBigEndian) {
  auto target = SimTarget::create(default_config());
  ASSERT_TRUE(target->write(0x40000100, 32, 0x11223344).ok());
  uint32_t v = 0;
  // The word lies in memory as 11 22 33 44, so the halfword one byte in is 22 33.
  ASSERT_TRUE(target->read(0x40000101, 16, v).ok());
  EXPECT_EQ(v, 0x2233u);
  ASSERT_TRUE(target->read(0x40000103, 8, v).ok());
  EXPECT_EQ(v, 0x44u);
}

TEST(Bus, ArraysStayWithinOneMemory) {
  auto target = SimTarget::create(default_config());
  std::vector<uint8_t> bytes(16, 0xAB);
  // These 16 bytes end exactly on the last byte of RAM; starting one byte later runs over it.
  EXPECT_TRUE(target->write_bytes(0x4001FFF0, bytes).ok());
  EXPECT_EQ(target->write_bytes(0x4001FFF1, bytes).error, "no memory or register at 0x4001fff1");
  EXPECT_EQ(target->write_bytes(0x80000000, bytes).error, "0x80000000 is read-only");
  // An array is judged as byte accesses, which the module's registers refuse.
  EXPECT_EQ(target->write_bytes(0xFFFA8000, bytes).error, "0xfffa8000 does not take 8-bit accesses");
  // Start plus length passes the top of the 32-bit range here, and of the 64-bit range in the next
  // check. A sum that wrapped around to 8 must not make the range look valid.
  EXPECT_EQ(target->read_bytes(0xFFFFFFF8, bytes).error, "no memory or register at 0xfffffff8");
  EXPECT_EQ(target->read_bytes(0xFFFFFFFFFFFFFFF8u, bytes).error, "no memory or register at 0xfffffffffffffff8");
  EXPECT_TRUE(target->read_bytes(0x80000000, bytes).ok());
  // The buffer held 0xAB before, so 0xFF can only come from the erased flash.
  EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0xFF));
  // An empty array is accepted and writes nothing.
  EXPECT_TRUE(target->write_bytes(0x40000000, {}).ok());
}

}  // namespace
