// The debugger's view of the simulated target: configurations it refuses,
// registers by name, breakpoints, arrays of units, the CPU text, simulated
// time, reset, fault names, and the flash's contents from and to files.
#include "target_sim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scratch_dir.h"

namespace {

using namespace target_sim;

// Tests the target through the calls a debugger would make. First a table of single changes to a
// good configuration must each make creation fail with its own reason; then fixtures build a
// working target and check registers, breakpoints, byte order, the cost of accesses, reset and
// flash images. Errors come back as text and are compared in full, so rewording a message breaks
// these tests. Each test has a target of its own, so breakpoint ids and register values do not
// carry over.
struct ConfigCase {
  const char* what;
  void (*change)(Config&);
  const char* error;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.what; }

// Each row spoils one setting of the defaults, so the message can only be due to that setting. The
// overlaps follow from the default sizes: 128 KiB of RAM at 0x7FFFF000 reaches 0x8001EFFF, inside
// the flash window at 0x80000000, and 8 MiB of flash at 0x87800000 runs up to 0x87FFFFFF, over the
// receive window at 0x87FFFFFC. The lambdas capture nothing, which lets them convert to the plain
// function pointer.
const ConfigCase config_cases[] = {
    {"flash_size_not_a_power_of_two", [](Config& c) { c.flash.size = 3u << 20; },
     "the flash size must be a power of two up to 16 MiB"},
    {"flash_over_16_MiB", [](Config& c) { c.flash.size = 32u << 20; },
     "the flash size must be a power of two up to 16 MiB"},
    {"block_larger_than_the_flash", [](Config& c) { c.flash.block_size = 16u << 20; },
     "the block size must be a power of two from 256 bytes to the flash size"},
    {"block_smaller_than_a_page", [](Config& c) { c.flash.block_size = 128; },
     "the block size must be a power of two from 256 bytes to the flash size"},
    {"no_RAM", [](Config& c) { c.ram_size = 0; }, "the RAM needs at least one byte"},
    {"RAM_over_the_flash_window", [](Config& c) { c.ram_base = 0x7FFFF000; },
     "the RAM overlaps the flash window"},
    {"RAM_past_4_GiB", [](Config& c) { c.ram_base = 0xFFFFF000; }, "the RAM runs past 0xFFFFFFFF"},
    {"flash_window_over_the_receive_window", [](Config& c) { c.flash_base = 0x87800000; },
     "the flash window overlaps the receive window"},
    {"module_over_the_system_registers", [](Config& c) { c.qspi_base = 0xC3F90000; },
     "the Quad-SPI module overlaps the system registers"},
    {"odd_transmit_buffer", [](Config& c) { c.tx_buffer_bytes = 6; },
     "the transmit buffer must hold 4 to 4096 bytes, a multiple of 4"},
    {"identification_longer_than_the_buffer", [](Config& c) { c.flash.jedec_id.assign(65, 1); },
     "the identification is longer than the receive buffer"},
    {"no_breakpoints", [](Config& c) { c.breakpoints = 0; }, "the core needs at least one breakpoint"},
    {"zero_time_cycle", [](Config& c) { c.timing.core_cycle_ns = 0; }, "a core cycle must take time"},
};

class Configs : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(Configs, BadOnesAreRefusedWithTheReason) {
  Config config = default_config();
  GetParam().change(config);
  std::string error;
  EXPECT_EQ(SimTarget::create(config, &error), nullptr);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, Configs, ::testing::ValuesIn(config_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ConfigDefaults, BothPartsAreUsable) {
  for (Part part : {Part::mpc560x, Part::other}) {
    // The preset text shows that a successful create() empties the string and does not merely
    // leave it alone.
    std::string error = "unset";
    EXPECT_NE(SimTarget::create(default_config(part), &error), nullptr);
    EXPECT_EQ(error, "");
  }
}

class TargetTest : public ::testing::Test {
 protected:
  // The result is not checked here; the test of the defaults above covers that this configuration
  // is accepted.
  TargetTest() : m_target(SimTarget::create(default_config())) {}
  std::unique_ptr<SimTarget> m_target;
};

TEST_F(TargetTest, RegistersByNameIgnoringCase) {
  ASSERT_TRUE(m_target->write_register("r31", 0x12345678).ok());
  ASSERT_TRUE(m_target->write_register("PC", 0x40000000).ok());
  ASSERT_TRUE(m_target->write_register("Srr0", 7).ok());
  uint32_t v = 0;
  ASSERT_TRUE(m_target->read_register("R31", v).ok());
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_TRUE(m_target->read_register("pc", v).ok());
  EXPECT_EQ(v, 0x40000000u);
  // Reading the core directly shows that the name led to the right register, which a write and
  // read by the same name could not.
  EXPECT_EQ(m_target->core().get(Reg::srr0), 7u);
  ASSERT_TRUE(m_target->read_register("RAM_VLE", v).ok());
  EXPECT_EQ(v, 1u);
}

TEST_F(TargetTest, EveryRegisterNameReadsBack) {
  for (unsigned n = 0; n < reg_count; ++n) {
    std::string name = reg_name(static_cast<Reg>(n));
    ASSERT_EQ(reg_by_name(name), static_cast<Reg>(n)) << name;
    // This one is read-only, so the write below would be refused.
    if (static_cast<Reg>(n) == Reg::ram_vle) continue;
    // The value differs from register to register, so one left over from the previous round would
    // not pass.
    ASSERT_TRUE(m_target->write_register(name, 1000 + n).ok()) << name;
    uint32_t v = 0;
    ASSERT_TRUE(m_target->read_register(name, v).ok());
    EXPECT_EQ(v, 1000 + n) << name;
  }
}

TEST_F(TargetTest, RegisterErrors) {
  uint32_t v;
  EXPECT_EQ(m_target->read_register("r32", v).error, "no register named \"r32\"");
  // Names must match exactly apart from case: a leading zero is not skipped.
  EXPECT_EQ(m_target->read_register("r01", v).error, "no register named \"r01\"");
  EXPECT_EQ(m_target->read_register("", v).error, "no register named \"\"");
  // The value parameter is wider than the register, so an excess bit is reported and not silently
  // cut off, which would have stored 0.
  EXPECT_EQ(m_target->write_register("r3", 0x100000000).error, "value 0x100000000 does not fit a 32-bit register");
  EXPECT_EQ(m_target->write_register("ram_vle", 0).error, "register RAM_VLE is read-only");
}

TEST_F(TargetTest, WrittenValueMustFitItsWidth) {
  // 0x100 needs nine bits. The next line takes 0xFFFF, the largest value for 16 bits.
  EXPECT_EQ(m_target->write(0x40000000, 8, 0x100).error, "value 0x100 does not fit 8 bits");
  EXPECT_TRUE(m_target->write(0x40000000, 16, 0xFFFF).ok());
}

TEST_F(TargetTest, BreakpointIdsAndLimits) {
  uint32_t id = 0;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    // Steps of two, because instructions start at even addresses.
    ASSERT_TRUE(m_target->set_breakpoint(0x40000000 + 2 * i, 16, id).ok());
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(m_target->set_breakpoint(0x40000010, 16, id).error, "no breakpoint left: the core has 4");
  // A refused request sets the id to 0, so the id of an earlier breakpoint is not left in the
  // variable.
  EXPECT_EQ(id, 0u);
  ASSERT_TRUE(m_target->clear_breakpoint(2).ok());
  EXPECT_EQ(m_target->clear_breakpoint(2).error, "no breakpoint with id 2");
  ASSERT_TRUE(m_target->set_breakpoint(0x40000010, 32, id).ok());
  // Ids are not reused: 2 is free again, yet the new breakpoint gets 5.
  EXPECT_EQ(id, 5u);
  // All four breakpoints are taken again at this point, but the messages name the address and the
  // width, so those are checked before the free places are counted.
  EXPECT_EQ(m_target->set_breakpoint(0x40000011, 16, id).error, "0x40000011 is not an instruction address");
  EXPECT_EQ(m_target->set_breakpoint(0x40000010, 8, id).error, "breakpoints take 16 or 32 bits, not 8");
  m_target->reset();
  EXPECT_EQ(m_target->breakpoint_count(), 0u);
  ASSERT_TRUE(m_target->set_breakpoint(0x40000000, 16, id).ok());
  // Reset drops the breakpoints and also restarts the numbering.
  EXPECT_EQ(id, 1u);
}

TEST_F(TargetTest, ClearedBreakpointNoLongerStops) {
  // se_nop, se_nop, se_b to itself
  ASSERT_TRUE(m_target->write_units(0x40000000, std::vector<uint16_t>{0x4400, 0x4400, 0xE800}).ok());
  uint32_t id;
  ASSERT_TRUE(m_target->set_breakpoint(0x40000002, 16, id).ok());
  EXPECT_EQ(m_target->run(0x40000000, {}).pc, 0x40000002u);
  ASSERT_TRUE(m_target->clear_breakpoint(id).ok());
  RunLimits limits;
  // With the breakpoint gone the program never leaves its last branch, so the run needs a limit:
  // two se_nop and eight rounds of the branch make ten instructions, and the pc stays on the
  // branch.
  limits.instructions = 10;
  RunResult r = m_target->run(0x40000000, limits);
  EXPECT_EQ(r.reason, StopReason::instruction_limit);
  EXPECT_EQ(r.pc, 0x40000004u);
}

TEST_F(TargetTest, UnitsAreStoredBigEndian) {
  ASSERT_TRUE(m_target->write_units(0x40000000, std::vector<uint16_t>{0x1234, 0xABCD}).ok());
  ASSERT_TRUE(m_target->write_units(0x40000004, std::vector<uint32_t>{0x01020304}).ok());
  std::vector<uint8_t> bytes(8);
  ASSERT_TRUE(m_target->read_bytes(0x40000000, bytes).ok());
  // Both unit sizes go out high byte first, so 0x1234 becomes 12 34 and 0x01020304 becomes 1, 2,
  // 3, 4.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 1, 2, 3, 4}));
  EXPECT_TRUE(m_target->big_endian());
}

TEST_F(TargetTest, CpuTextClassifiesAsVle) {
  // "id" and a hexadecimal code: major 0x10, minor 0x80 is a VLE PowerPC.
  EXPECT_EQ(m_target->cpu_string(), "id1080");
  // A text given in the configuration is returned as it stands.
  Config config = default_config();
  config.cpu_string = "PowerPC";
  EXPECT_EQ(SimTarget::create(config)->cpu_string(), "PowerPC");
}

TEST_F(TargetTest, DebuggerAccessesCostTime) {
  uint64_t t = m_target->now_ns();
  uint32_t v;
  ASSERT_TRUE(m_target->read(0x40000000, 32, v).ok());
  EXPECT_EQ(m_target->now_ns() - t, 1000u);
  std::vector<uint8_t> bytes(10);
  ASSERT_TRUE(m_target->read_bytes(0x40000000, bytes).ok());
  // Ten bytes go as groups of at most four (4, 4 and 2), so three accesses of 1000 ns follow the
  // first one.
  EXPECT_EQ(m_target->now_ns() - t, 4000u);  // one access, then three for ten bytes
  m_target->advance_ns(5);
  EXPECT_EQ(m_target->now_ns() - t, 4005u);
  EXPECT_FALSE(m_target->read(0x10, 32, v).ok());  // a failed access costs as much
  EXPECT_EQ(m_target->now_ns() - t, 5005u);
}

TEST_F(TargetTest, ResetKeepsRamAndFlashButNotRegisters) {
  // Every kind of state first gets a value that differs from its reset value; otherwise kept and
  // cleared state would look alike afterwards.
  ASSERT_TRUE(m_target->write(0x40000000, 32, 0xCAFEF00D).ok());
  ASSERT_TRUE(m_target->load_flash(std::vector<uint8_t>{0x12}).ok());
  ASSERT_TRUE(m_target->write_register("r3", 5).ok());
  ASSERT_TRUE(m_target->write(0xC3FE00A0, 32, 0x01400100).ok());
  ASSERT_TRUE(m_target->write(0xFFFA8100, 32, 0x80000000).ok());
  // Taken after the writes, since they cost time themselves; the reset must add none.
  uint64_t t = m_target->now_ns();
  m_target->reset();
  EXPECT_EQ(m_target->now_ns(), t);
  uint32_t v = 0;
  ASSERT_TRUE(m_target->read(0x40000000, 32, v).ok());
  EXPECT_EQ(v, 0xCAFEF00Du);
  EXPECT_EQ(m_target->flash_contents()[0], 0x12);
  // Compares the whole register set with a freshly constructed one, so a single register that
  // survived would fail.
  EXPECT_EQ(m_target->core().registers(), CoreRegisters{});
  ASSERT_TRUE(m_target->read(0xC3FE00A0, 32, v).ok());
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(m_target->read(0xFFFA8100, 32, v).ok());
  EXPECT_EQ(v, 0u);
}

TEST(FaultNames, RoundTrip) {
  // Relies on the enumerators running from 0 to fault_count - 1 without gaps.
  for (unsigned i = 0; i < fault_count; ++i) {
    Fault f = static_cast<Fault>(i);
    EXPECT_EQ(fault_by_name(fault_name(f)), f);
  }
  EXPECT_EQ(fault_by_name("agent-corrupt"), Fault::agent_corrupt);
  // Fault names are spelled with hyphens; the enumerator's spelling with an underscore is not
  // recognised and gives no value.
  EXPECT_EQ(fault_by_name("qspi_busy"), std::nullopt);
  FaultSet set;
  EXPECT_TRUE(set.empty());
  set.add(Fault::erase_timeout);
  EXPECT_TRUE(set.has(Fault::erase_timeout));
  EXPECT_FALSE(set.has(Fault::qspi_busy));
  set.remove(Fault::erase_timeout);
  EXPECT_TRUE(set.empty());
}

class FlashFiles : public ScratchTest {
 protected:
  FlashFiles() {
    Config config = default_config();
    // Images and dumps in these tests are therefore only 64 KiB, and the size limits can be
    // reached with small files. The block size must not exceed this size, or create() would refuse
    // the configuration.
    config.flash.size = 64u << 10;
    config.flash.block_size = 4096;
    m_target = SimTarget::create(config);
  }
  std::unique_ptr<SimTarget> m_target;
};

TEST_F(FlashFiles, ImageFillsTheStartAndTheRestReadsErased) {
  // Zeros in the first 100 cells make the next load prove something: after an image of 3 bytes,
  // cell 99 reads 0xFF, so loading erases what the image does not cover.
  ASSERT_TRUE(m_target->load_flash(std::vector<uint8_t>(100, 0x00)).ok());
  std::string path = write("image.bin", std::string("\x01\x02\x03", 3));
  ASSERT_TRUE(m_target->load_flash(path).ok());
  auto cells = m_target->flash_contents();
  EXPECT_EQ(cells[0], 1);
  EXPECT_EQ(cells[2], 3);
  EXPECT_EQ(cells[3], 0xFF);
  EXPECT_EQ(cells[99], 0xFF);
}

TEST_F(FlashFiles, ImageOfExactlyTheFlashsSizeFits) {
  ASSERT_TRUE(m_target->load_flash(write("full.bin", std::string(64u << 10, '\x5A'))).ok());
  // The last cell holds image data, so a file that just fits is loaded to its end.
  EXPECT_EQ(m_target->flash_contents().back(), 0x5A);
}

TEST_F(FlashFiles, LargerOrMissingImagesAreRefusedAndChangeNothing) {
  // One byte over the limit is enough to be refused. The zeros would show in cell 0 if part of the
  // image had been stored before the size was checked.
  std::string big = write("big.bin", std::string((64u << 10) + 1, '\0'));
  EXPECT_EQ(m_target->load_flash(big).error, big + " is larger than the flash of 65536 bytes");
  EXPECT_EQ(m_target->load_flash(path("missing.bin")).error, "cannot read " + path("missing.bin"));
  // Images passed as bytes have no file name to report, so their message gives both sizes instead.
  EXPECT_EQ(m_target->load_flash(std::vector<uint8_t>((64u << 10) + 1)).error,
            "an image of 65537 bytes does not fit the flash of 65536 bytes");
  EXPECT_EQ(m_target->flash_contents()[0], 0xFF);
}

TEST_F(FlashFiles, DumpWritesEveryCell) {
  ASSERT_TRUE(m_target->load_flash(std::vector<uint8_t>{0xDE, 0xAD}).ok());
  ASSERT_TRUE(m_target->save_flash(path("dump.bin")).ok());
  std::string dump = read("dump.bin");
  // The dump has the size of the flash, not of the two bytes loaded; erased cells are written as
  // 0xFF.
  ASSERT_EQ(dump.size(), 64u << 10);
  // char may be signed, and 0xDE would then compare as a negative number without the cast.
  EXPECT_EQ(static_cast<uint8_t>(dump[0]), 0xDE);
  EXPECT_EQ(static_cast<uint8_t>(dump[1]), 0xAD);
  EXPECT_EQ(static_cast<uint8_t>(dump[2]), 0xFF);
  // Missing directories are not created; the save fails and names the path.
  EXPECT_EQ(m_target->save_flash(path("no/such/dir/dump.bin")).error, "cannot write " + path("no/such/dir/dump.bin"));
}

}  // namespace
