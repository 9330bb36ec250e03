// The client state on its own: handle issuing, the layout a bank's regions
// make, and the erase timer on an injected clock; and where the program
// finds its module and chip database.
#include "flashhost_state.h"

#include <gtest/gtest.h>

#include <climits>

#include "flashhost_paths.h"
#include "scratch_dir.h"

namespace flashhost {
namespace {

// A target that is never touched: the state only keeps a reference.
class NoTarget : public Target {
 public:
  std::string cpu_string() const override { return ""; }
  bool big_endian() const override { return false; }
  unsigned pointer_bits() const override { return 32; }
  uint64_t ram_base() const override { return 0; }
  uint32_t ram_bytes() const override { return 0; }
  uint64_t flash_base() const override { return 0; }
  uint64_t flash_bytes() const override { return 0; }
  std::string describe() const override { return ""; }
  // The methods that would reach a device answer with the text "no" and leave their output
  // arguments unwritten, so a test cannot mistake their results for data.
  TargetStatus read(uint64_t, unsigned, uint64_t&) override { return {"no"}; }
  TargetStatus write(uint64_t, unsigned, uint64_t) override { return {"no"}; }
  TargetStatus read_bytes(uint64_t, std::span<uint8_t>) override { return {"no"}; }
  TargetStatus write_bytes(uint64_t, std::span<const uint8_t>) override { return {"no"}; }
  TargetStatus read_register(std::string_view, uint64_t&) override { return {"no"}; }
  TargetStatus write_register(std::string_view, uint64_t) override { return {"no"}; }
  TargetStatus set_breakpoint(uint64_t, unsigned, uint32_t&) override { return {"no"}; }
  TargetStatus clear_breakpoint(uint32_t) override { return {"no"}; }
  TargetStatus run(uint64_t, uint32_t, RunReport&) override { return {"no"}; }
  uint64_t now_ms() const override { return 0; }
  void wait_ms(uint32_t) override {}
};

class StateTest : public ::testing::Test {
 protected:
  uint64_t now = 1000;
  // The clock reads `now` at each call, so a test moves time by adding milliseconds to it, without
  // sleeping.
  ClientState state{[this] { return now; }};
  NoTarget target;
};

TEST_F(StateTest, HandlesAreIssuedAbove4GiBByKind) {
  const uint64_t t1 = state.add_target(target);
  const uint64_t t2 = state.add_target(target);
  const uint64_t b1 = state.add_bank(t1, 0, 0x80000000);
  const uint64_t b2 = state.add_bank(t2, 0, 0x80000000);
  // The upper half tells the kind (0x7469 for targets, 0x6269 for banks) and the lower half counts
  // up from 0x80000001 for each kind on its own: b1 ends in 1 although two targets were issued
  // before it.
  EXPECT_EQ(t1, 0x0000746980000001u);
  EXPECT_EQ(t2, 0x0000746980000002u);
  EXPECT_EQ(b1, 0x0000626980000001u);
  EXPECT_EQ(b2, 0x0000626980000002u);
  EXPECT_EQ(state.add_bank(t1, 0, 0x90000000), 0u);  // bank 0 of t1 exists
  EXPECT_EQ(state.add_bank(b1, 1, 0x90000000), 0u);  // no target of that handle
  EXPECT_EQ(state.find_bank(t2, 0), b2);
  EXPECT_EQ(state.find_bank(t2, 1), 0u);
  // A handle looked up as the wrong kind gives null, not some other object.
  EXPECT_EQ(state.bank(t1), nullptr);
  EXPECT_EQ(state.target(b1), nullptr);
  EXPECT_EQ(state.bank(b1)->ti, t1);
}

TEST_F(StateTest, TimerCountsWholeSecondsAndStops) {
  const uint64_t ti = state.add_target(target);
  BankState& bank = *state.bank(state.add_bank(ti, 0, 0));
  // Nothing was started yet. Block -1 is also what timed_block holds after a stop, so asking for
  // it must give 0 and not match.
  EXPECT_EQ(state.elapsed_s(bank, -1), 0);
  state.start_timer(bank, 7);
  // Milliseconds are cut to whole seconds, not rounded: 999 gives 0, and one more gives 1.
  now += 999;
  EXPECT_EQ(state.elapsed_s(bank, 7), 0);
  now += 1;
  EXPECT_EQ(state.elapsed_s(bank, 7), 1);
  EXPECT_EQ(state.elapsed_s(bank, 6), 0);
  // About 4.29 billion seconds, twice what the result can hold. The widening to 64 bits comes
  // before the product, which would overflow an int.
  now += uint64_t{INT32_MAX} * 2000;
  EXPECT_EQ(state.elapsed_s(bank, 7), INT32_MAX);  // clamped, not wrapped
  // A negative block number stops the timer, whatever its value: -5 is stored as -1, and block 7
  // then reads 0.
  state.start_timer(bank, -5);
  EXPECT_EQ(bank.timed_block, -1);
  EXPECT_EQ(state.elapsed_s(bank, 7), 0);
}

TEST(BankLayout, BlocksComeFromTheFirstRegionHoldingThem) {
  BankState bank(1, 0, 0x80000000);
  // The values begin with offset, first block, block count and block size. Block 3 thus lies at
  // 0x80000000 + 0x20000 + (3 - 2) * 0x10000 = 0x80030000. Region 1 is set before region 0 to show
  // that the order of the calls is free; an empty string means success.
  ASSERT_EQ(bank.set_region(1, {0x20000, 2, 2, 0x10000, true, 256}), "");
  ASSERT_EQ(bank.set_region(0, {0, 0, 2, 0x10000, true, 256}), "");
  ASSERT_EQ(bank.set_region(2, {0x40000, 3, 1, 0x1000, false, 0}), "");  // block 3 again: region 1 holds it
  EXPECT_EQ(bank.block_count(), 4);
  // The size follows the furthest region end, 0x40000 + 0x1000, even though region 2 supplies no
  // block of its own.
  EXPECT_EQ(bank.device_size(), 0x41000u);
  const std::vector<FlashBlock> blocks = bank.blocks();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[3].address, 0x80030000u);
  EXPECT_TRUE(blocks[3].valid);
  EXPECT_FALSE(bank.block(4));
  bank.clear();
  EXPECT_TRUE(bank.blocks().empty());
  EXPECT_EQ(bank.base, 0x80000000u);
}

// Offsets and sizes travel as 32-bit signed numbers: a region must end
// below 2 GiB.
TEST(BankLayout, RegionsEndBelow2GiB) {
  BankState bank(1, 0, 0x80000000);
  // The highest end allowed: 0x7FFF0000 + 0xFFFF = 0x7FFFFFFF, which is INT32_MAX. One byte more,
  // as in the next region, is refused.
  EXPECT_EQ(bank.set_region(0, {0x7FFF0000, 0, 1, 0xFFFF, true, 0}), "");
  EXPECT_EQ(bank.block(0)->offset, 0x7FFF0000u);
  EXPECT_EQ(bank.device_size(), uint64_t{INT32_MAX});
  EXPECT_EQ(bank.set_region(1, {0x7FFF0000, 1, 1, 0x10000, true, 0}),
            "region 1 ends at 2 GiB or later, or past the last block number");
  // Two blocks of 0x40000000 make 0x80000000, so the limit must hold for the product of count and
  // size, not only for the offset.
  EXPECT_EQ(bank.set_region(1, {0, 1, 2, 0x40000000, true, 0}),
            "region 1 ends at 2 GiB or later, or past the last block number");
  // A refused region leaves the list as it was.
  EXPECT_EQ(bank.regions.size(), 1u);
}

TEST(Places, ModuleAndChipDatabaseBesideTheExecutable) {
  ScratchDir dir("flashhost_places");
  const std::string root = dir.root().string();
  dir.mkdir("inst/bin");
  // The lib directory is not created here: the path is worked out from the program's directory
  // without looking for the module.
  EXPECT_EQ(default_module_path(root + "/inst/bin"), root + "/inst/lib/mpc560xsspiFlash.so");
  const BuildPlaces build{root + "/build/bin", root + "/src/config"};
  // Neither installed nor in the build tree.
  EXPECT_EQ(default_chipdb_dir(root + "/inst/bin", build), "");
  // In the build tree: the source tree's config directory, there or not yet.
  EXPECT_EQ(default_chipdb_dir(root + "/build/bin/", build), root + "/src/config");
  dir.mkdir("src/config");
  // Neither a trailing slash nor a ".." may hide that this is the build's bin directory, and the
  // match cannot rely on that directory existing, as it is never created here.
  EXPECT_EQ(default_chipdb_dir(root + "/build/bin/../bin", build), root + "/src/config");
  // Installed: share/flashhost/config, which wins.
  dir.mkdir("inst/share/flashhost/config");
  dir.mkdir("build/share/flashhost/config");
  EXPECT_EQ(default_chipdb_dir(root + "/inst/bin", build), root + "/inst/share/flashhost/config");
  // The share directory beside the program also goes before the source tree's config for a program
  // in the build tree.
  EXPECT_EQ(default_chipdb_dir(root + "/build/bin", build), root + "/build/share/flashhost/config");
}

TEST(Places, ChipDirectoriesNeverLeaveASlotEmpty) {
  // With no directory given, the fallback fills all three slots. With two given it is not used,
  // and the second one fills the last slot too.
  const ChipDirs none = chip_dirs({}, "/share/config");
  EXPECT_EQ(none.user, "/share/config");
  EXPECT_EQ(none.site, "/share/config");
  EXPECT_EQ(none.site_default, "/share/config");
  const ChipDirs two = chip_dirs({"u", "s"}, "/unused");
  EXPECT_EQ(two.user, "u");
  EXPECT_EQ(two.site, "s");
  EXPECT_EQ(two.site_default, "s");
}

}  // namespace
}  // namespace flashhost
