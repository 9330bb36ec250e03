// The commands against the fake driver on the simulated MPC560xS: what each
// asks of the service, what it leaves in the flash, what it shows, and how
// each failure ends it. Time is the target's simulated clock throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "gen_bytes.h"
#include "scratch_dir.h"

namespace flashhost_test {
namespace {

using flashhost::Command;
using flashhost::kExitFailure;
using flashhost::kExitOk;
using flashhost::Options;

// 64 KiB. Wherever all blocks before block n have this size, block n starts at offset n * kBlock,
// which is how the expected contents below find block 3 at 0x30000.
constexpr uint32_t kBlock = 0x10000;

Options command(Command c) {
  Options o;
  o.command = c;
  return o;
}

Options erase_block(int32_t block) {
  Options o = command(Command::erase);
  o.block = block;
  return o;
}

// The values run from 0 to 250, so no byte equals the 0xFF of erased flash and an erase shows in
// every byte. They repeat after 251 bytes, which does not divide the block size: with seed 3,
// block 0 starts with 3 and block 1 with 178, so a block written to the wrong place shows too.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Commands : public ::testing::Test {
 protected:
  // Runs before each test with the default target. A test that makes its own ClientWithDriver must
  // load the flash itself if it compares the contents afterwards.
  void SetUp() override { ASSERT_TRUE(c.target->sim().load_flash(flash_before).ok()); }

  std::vector<uint8_t> flash() const {
    auto cells = c.target->sim().flash_contents();
    return std::vector<uint8_t>(cells.begin(), cells.end());
  }
  // The flash as it was before, with these bytes at this offset.
  std::vector<uint8_t> before_with(size_t offset, const std::vector<uint8_t>& bytes) const {
    // The offset counts from the start of the flash and is no target address: an image at
    // 0x80008000 goes in at 0x8000. The bytes must end within the 8 MiB, as the copy has no bounds
    // check.
    std::vector<uint8_t> expected = flash_before;
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
    return expected;
  }
  // Each call writes the same name, so a test holds one image at a time. The messages expected by
  // ImagesThatCannotBeProgrammed spell out image.bin and must change along with it.
  std::string image(const std::vector<uint8_t>& bytes) {
    return scratch.write("image.bin", std::string(bytes.begin(), bytes.end()));
  }

  ClientWithDriver c;
  ScratchDir scratch{"flashhost_commands"};
  // As large as the whole default flash, so that comparing with flash() also catches a change
  // outside the blocks a test is about.
  const std::vector<uint8_t> flash_before = pattern(8u << 20, 3);
};

// ---- info and detect ---------------------------------------------------------------------

TEST_F(Commands, InfoShowsTheDriversSelfDescription) {
  // The driver's failure to give a version does not fail the command: it becomes text in the
  // version line and the exit code stays kExitOk.
  EXPECT_EQ(c.command(command(Command::info)), kExitOk) << c.shown.err;
  EXPECT_EQ(c.shown.out,
            "flash service fake\n"
            "  detection rank:     40\n"
            "  flash type:         1\n"
            "  asynchronous erase: yes\n"
            "  agent size:         512 bytes\n"
            "  driver valid:       yes\n"
            "  version:            not provided (driver_version failed: Unimplemented driver function version "
            "(error 5))\n"
            "target " +
                c.target->describe() + "\n");
  // Compares the whole list in order, so an additional, missing or moved request fails the test
  // even when the text shown is the same.
  EXPECT_EQ(c.driver->requests, (std::vector<std::string>{"get_detect_rank", "get_flash_type", "asynchronous_erase",
                                                          "get_agent_size", "driver_valid", "driver_version"}));
}

TEST_F(Commands, DetectShowsPartFlashAndBlocks) {
  // The fields are offset, first block, block count, block size, valid, and page size. The middle
  // region has blocks of size 0, so the next region starts at the same offset; its block still
  // counts: 16 + 1 + 127 = 144 blocks, while the size is 64 KiB + 127 x 64 KiB = 8 MiB.
  c.driver->regions = {{0, 0, 16, 4096, true, 256}, {0x10000, 16, 1, 0, false, 0}, {0x10000, 17, 127, kBlock, true, 256}};
  EXPECT_EQ(c.command(command(Command::detect)), kExitOk) << c.shown.err;
  EXPECT_EQ(c.shown.out,
            "Detected fake SPI Flash Module\n"
            "flash detected at 0x80000000\n"
            "part 0x5606, flash JEDEC manufacturer 0x01, device 0x0216\n"
            "8 MiB in 144 blocks, erased asynchronously:\n"
            "  blocks 0-15: 16 x 4 KiB at 0x80000000, pages of 256 bytes\n"
            "  block 16: 1 x 0 bytes at 0x80010000, not flash\n"
            "  blocks 17-143: 127 x 64 KiB at 0x80010000, pages of 256 bytes\n");
  // The order is the order of search, the same one the message of NoGeometryInTheChipDatabaseFails
  // lists.
  EXPECT_EQ(c.driver->chip_dirs, (std::vector<std::string>{"user", "site", "site-default"}));
}

// A 0x560x part whose flash did not answer before its pins were set up
// keeps JEDEC id 0, which is no identification.
TEST(CommandsOnAnUnidentifiedFlash, DetectSaysTheFlashIsNotIdentified) {
  target_sim::Config config = target_sim::default_config();
  // The configuration has to be changed before the client is constructed from it. This is why the
  // test is a plain TEST: the fixture's client is built with the default one.
  config.flash.jedec_id.clear();
  ClientWithDriver c(config);
  EXPECT_EQ(c.command(command(Command::detect)), kExitOk) << c.shown.err;
  EXPECT_TRUE(contains(c.shown.out,
                       "\npart 0x5606, flash not identified at detection: its pins are set up before the first "
                       "erase or program\n"))
      << c.shown.out;
}

TEST_F(Commands, NothingDetectedFailsWithTheServicesText) {
  // An entry holds the error code and the text for one request. The driver's text comes out on a
  // line of its own, and the client's verdict with the command's name follows it.
  c.driver->errors["detect"] = {0, "detect is not built yet"};
  EXPECT_EQ(c.command(command(Command::detect)), kExitFailure);
  EXPECT_EQ(c.shown.err, "detect is not built yet\nflashhost: detect: no flash detected at 0x80000000\n");
}

TEST_F(Commands, NoGeometryInTheChipDatabaseFails) {
  // The flash itself still answers, so the message can give its part and JEDEC numbers, which are
  // what a missing database entry would be looked up by.
  c.driver->regions.clear();
  EXPECT_EQ(c.command(command(Command::detect)), kExitFailure);
  EXPECT_EQ(c.shown.err,
            "flashhost: detect: the chip database has no geometry for this flash (part 0x5606, flash JEDEC manufacturer "
            "0x01, device 0x0216; searched user, site, site-default)\n");
}

// A serial flash smaller than the chip database's geometry ignores the
// address bits past its size: an erase or program of a block past its end
// would change a block at its start.
TEST(CommandsOnASmallFlash, GeometryLargerThanTheFlashIsRefusedBeforeAnyErase) {
  target_sim::Config config = target_sim::default_config();
  // 64 KiB, while the driver's geometry still describes 8 MiB.
  config.flash.size = 0x10000;
  ClientWithDriver c(config);
  const std::vector<uint8_t> before = pattern(0x10000, 9);
  ASSERT_TRUE(c.target->sim().load_flash(before).ok());
  const std::string error =
      ": the chip database gives 8 MiB of flash, more than the 64 KiB the target has at 0x80000000\n";
  for (Command k : {Command::detect, Command::erase, Command::crc}) {
    SCOPED_TRACE(flashhost::command_name(k));
    // One client serves all three commands and its error text accumulates; without the clear, the
    // second comparison would see the first message as well.
    c.shown.err.clear();
    Options o = command(k);
    // Block 5 starts at 0x50000, which a 64 KiB flash would take as offset 0. An erase that got
    // through would therefore show in the comparison with the bytes loaded before.
    o.block = 5;
    EXPECT_EQ(c.command(o), kExitFailure);
    EXPECT_EQ(c.shown.err, std::string("flashhost: ") + flashhost::command_name(k) + error);
  }
  auto cells = c.target->sim().flash_contents();
  EXPECT_EQ(std::vector<uint8_t>(cells.begin(), cells.end()), before);
  EXPECT_EQ(c.driver->erase_polls, 0);
}

// A layout of which the client refused a region lacks that region's
// blocks: erase --all would leave them and say it erased the flash.
TEST_F(Commands, AGeometryWithARefusedRegionFailsBeforeAnyErase) {
  struct Row {
    const char* name;
    std::vector<Region> regions;
    const char* reason;
  };
  std::vector<Region> many;
  // 300 regions of one 4 KiB block each, with indexes 0 to 299. Index 256 is the first past the
  // limit, and the final message names that one although 257 to 299 are out of range too.
  for (int32_t i = 0; i < 300; ++i) many.push_back({i * 4096, i, 1, 4096, true, 256});
  const Row rows[] = {
      {"more regions than the client keeps", many, "region index 256 is outside 0..255"},
      {"a negative block count", {{0, 0, 1, kBlock, true, 256}, {kBlock, 1, -1, kBlock, true, 256}},
       "region 1 has a negative field"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (Command k : {Command::erase, Command::detect, Command::program}) {
      SCOPED_TRACE(flashhost::command_name(k));
      // A new client for each row and command, so that a refused region or a warning from one run
      // cannot account for the result of the next.
      ClientWithDriver t;
      ASSERT_TRUE(t.target->sim().load_flash(flash_before).ok());
      t.driver->regions = row.regions;
      Options o = command(k);
      // The same options serve all three commands: erase needs all, program needs the image.
      o.all = true;
      o.image = image(pattern(100, 1));
      EXPECT_EQ(t.command(o), kExitFailure);
      const std::string last = std::string("flashhost: ") + flashhost::command_name(k) +
                               ": the chip database's geometry cannot be used: " + row.reason + "\n";
      // Warnings come before the final message, so just the end of the text is compared. The
      // assertion keeps the unsigned subtraction below from wrapping when the text is shorter than
      // expected.
      ASSERT_GE(t.shown.err.size(), last.size());
      EXPECT_EQ(t.shown.err.substr(t.shown.err.size() - last.size()), last) << t.shown.err;
      EXPECT_TRUE(contains(t.shown.err, std::string("flashhost: warning: the service's set_ebr is refused: ") +
                                            row.reason + "\n"));
      auto cells = t.target->sim().flash_contents();
      // The form with four iterators compares the lengths as well as the bytes.
      EXPECT_TRUE(std::equal(cells.begin(), cells.end(), flash_before.begin(), flash_before.end()));
      EXPECT_EQ(t.driver->erase_polls, 0);
    }
  }
}

// ---- erase -------------------------------------------------------------------------------------

TEST_F(Commands, EraseOfOneBlockPollsUntilDoneInTargetTime) {
  const uint64_t start = c.target->now_ms();
  EXPECT_EQ(c.command(erase_block(3)), kExitOk) << c.shown.err;
  std::vector<uint8_t> expected = flash_before;
  // The end is exclusive: offsets 0x30000 to 0x3FFFF become 0xFF, and the blocks on both sides
  // must keep their pattern.
  std::fill(expected.begin() + 3 * kBlock, expected.begin() + 4 * kBlock, uint8_t{0xFF});
  EXPECT_EQ(flash(), expected);
  EXPECT_EQ(c.shown.out, "Detected fake SPI Flash Module\nerased 1 block (64 KiB)\n");
  // The driver's 150 ms: waits of 1, 2, 4, ... 100 ms between the polls.
  EXPECT_GE(c.target->now_ms() - start, 150u);
  // The doubling waits add up to 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127 ms, still short of 150; the
  // next one, held at 100 ms, ends at 227 ms. The limits on time and polls leave room around that
  // for the time the other requests take.
  EXPECT_LT(c.target->now_ms() - start, 400u);
  EXPECT_GE(c.driver->erase_polls, 8);
  EXPECT_LE(c.driver->erase_polls, 12);
  // -1 means that no block is being timed, so the client stopped the driver's timer after the
  // erase ended.
  EXPECT_EQ(c.state.bank(c.bi)->timed_block, -1);
  EXPECT_TRUE(c.state.bank(c.bi)->touched.count(3));
}

TEST_F(Commands, EraseAllErasesEveryValidBlock) {
  // Block 2 has a real size but is not valid. It must be left out both of the erase and of the
  // total: 3 x 64 KiB = 192 KiB. Its old bytes between the two fills below prove that it was
  // skipped.
  c.driver->regions = {{0, 0, 2, kBlock, true, 256}, {0x20000, 2, 1, kBlock, false, 0}, {0x30000, 3, 1, kBlock, true, 256}};
  EXPECT_EQ(c.command([] {
              Options o = command(Command::erase);
              o.all = true;
              return o;
            }()),
            kExitOk)
      << c.shown.err;
  std::vector<uint8_t> expected = flash_before;
  std::fill(expected.begin(), expected.begin() + 2 * kBlock, uint8_t{0xFF});
  std::fill(expected.begin() + 3 * kBlock, expected.begin() + 4 * kBlock, uint8_t{0xFF});
  EXPECT_EQ(flash(), expected);
  EXPECT_TRUE(contains(c.shown.out, "erased 3 blocks (192 KiB)"));
}

TEST_F(Commands, AnEraseThatTimesOutFailsWithTheDriversText) {
  // The fake accepts the erase and goes on reporting it as unfinished, so the driver's own timeout
  // has to end it. The message joins the command, the block, the request that failed, and the
  // driver's text and code.
  c.driver->erase_never_ends = true;
  const uint64_t start = c.target->now_ms();
  EXPECT_EQ(c.command(erase_block(3)), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: erase: block 3: block_erase_done failed: Block 3 erase timed out (error -1)\n");
  const uint64_t took = c.target->now_ms() - start;
  EXPECT_GT(took, 6000u);  // more than the bank's 5 s
  // The waits between polls have long reached 100 ms by then, so the timeout is noticed soon after
  // it is due and the window can be narrow.
  EXPECT_LT(took, 6200u);
  EXPECT_EQ(flash(), flash_before);
}

// The driver leaves the timer on a block whose erase ended well; unless the
// client stops it, the next block's erase is never timed by the driver.
TEST_F(Commands, EachBlockOfAnEraseAllIsTimedOnItsOwn) {
  c.driver->regions = {{0, 0, 3, kBlock, true, 256}};
  // Block 0 ends well, block 1 hangs. The total stays under 6500 ms because it is one normal erase
  // plus one timeout, and block 1 is named as the one that failed.
  c.driver->stuck_blocks = {1};
  Options o = command(Command::erase);
  o.all = true;
  const uint64_t start = c.target->now_ms();
  EXPECT_EQ(c.command(o), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: erase: block 1: block_erase_done failed: Block 1 erase timed out (error -1)\n");
  const uint64_t took = c.target->now_ms() - start;
  EXPECT_GT(took, 6000u);
  EXPECT_LT(took, 6500u);
  // The timer is stopped after a failed erase too, so a later command does not start with block 1
  // still being timed.
  EXPECT_EQ(c.state.bank(c.bi)->timed_block, -1);
  std::vector<uint8_t> expected = flash_before;
  // Block 0 was already erased and stays so; block 2 keeps its old bytes because the command ends
  // at the first block that fails.
  std::fill(expected.begin(), expected.begin() + kBlock, uint8_t{0xFF});
  EXPECT_EQ(flash(), expected);
}

TEST_F(Commands, AnEraseTheDriverNeverEndsIsGivenUpByTheClient) {
  c.driver->erase_never_ends = true;
  // The client's limit of 20 s lies well past the 6 s or so after which the driver gives up in the
  // tests above, so it can be reached here only with the driver's timeout off. The message is then
  // the client's own and carries no error code.
  c.driver->erase_timeout_s = 0;  // the driver itself never times out
  const uint64_t start = c.target->now_ms();
  EXPECT_EQ(c.command(erase_block(0)), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: erase: block 0: the erase of block 0 did not end within 20 s\n");
  EXPECT_GE(c.target->now_ms() - start, 20000u);
}

TEST_F(Commands, ASynchronousEraseIsNotPolled) {
  // The client asks whether erase is asynchronous before it polls: for a synchronous driver, a
  // successful start request already means that the block is done.
  c.driver->async = false;
  EXPECT_EQ(c.command(erase_block(1)), kExitOk) << c.shown.err;
  EXPECT_EQ(c.driver->erase_polls, 0);
}

TEST_F(Commands, EraseOfABlockThatIsNotThere) {
  // The two refusals differ. Block 5 lies past the last block, and the range in the message counts
  // the invalid block 2; block 2 exists but is not valid.
  c.driver->regions = {{0, 0, 2, kBlock, true, 256}, {0x20000, 2, 1, kBlock, false, 0}};
  EXPECT_EQ(c.command(erase_block(5)), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: erase: the flash has no block 5 (blocks 0..2)\n");
  c.shown.err.clear();
  EXPECT_EQ(c.command(erase_block(2)), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: erase: block 2 is no valid flash\n");
}

TEST_F(Commands, ARequestTheDriverDoesNotImplementIsNotAvailable) {
  // Code 5 marks a function the driver does not implement. It alone gets the "not available in
  // this flash service" prefix here; the next test's code 4 is reported as an ordinary failure of
  // the request.
  c.driver->errors["start_block_erase"] = {5, "Unimplemented driver function erase"};
  EXPECT_EQ(c.command(erase_block(0)), kExitFailure);
  EXPECT_EQ(c.shown.err,
            "flashhost: erase: not available in this flash service: block 0: start_block_erase failed: "
            "Unimplemented driver function erase (error 5)\n");
}

TEST_F(Commands, ARequestNotBuiltYetFailsWithTheDriversText) {
  c.driver->errors["start_block_erase"] = {4, "start_block_erase is not built yet in this driver"};
  EXPECT_EQ(c.command(erase_block(0)), kExitFailure);
  EXPECT_EQ(c.shown.err,
            "flashhost: erase: block 0: start_block_erase failed: start_block_erase is not built yet in this driver "
            "(error 4)\n");
  EXPECT_EQ(flash(), flash_before);
}

TEST_F(Commands, EraseAllDrawsItsProgressOnATerminal) {
  // The fixture's client has no terminal, so a bar would not be drawn there. The last argument
  // gives this one a terminal.
  ClientWithDriver t(target_sim::default_config(), false, true);
  t.driver->regions = {{0, 0, 4, kBlock, true, 256}};
  Options o = command(Command::erase);
  o.all = true;
  EXPECT_EQ(t.command(o), kExitOk) << t.shown.err;
  // The bar returns to the start of the line and clears it before each drawing. Its last state is
  // 4/4, and a newline must follow so that the result does not end up on the bar's line.
  EXPECT_TRUE(contains(t.shown.out, "\r\x1b[Kerase   [##############################] 100%  4/4 blocks\nerased 4 blocks"))
      << t.shown.out;
}

// ---- program and verify ------------------------------------------------------------------------

TEST_F(Commands, ProgramKeepsTheBytesOutsideTheImageInTheBlocksItCovers) {
  // From the middle of block 0 over block 1 to 300 bytes into block 2.
  const std::vector<uint8_t> data = pattern(0x18000 + 300, 11);
  // The image is 0x18000 + 300 = 98604 bytes from offset 0x8000: the upper half of block 0, all of
  // block 1, and 300 bytes of block 2. An erase takes whole blocks, so the rest of blocks 0 and 2
  // has to be read first and written back with the image's bytes.
  Options o = command(Command::program);
  o.image = image(data);
  o.address = 0x80008000;
  o.verify = true;
  EXPECT_EQ(c.command(o), kExitOk) << c.shown.err;
  std::vector<uint8_t> expected = before_with(0x8000, data);
  EXPECT_EQ(flash(), expected);
  // Verification asks for the CRC of every block covered, including the two the image fills in
  // part.
  EXPECT_EQ(c.driver->crc_blocks, (std::vector<uint64_t>{0, 1, 2}));
  // One copy per block, each of the whole block, from the buffer past the
  // agent's RAM.
  EXPECT_EQ(c.driver->copies, (std::vector<std::pair<uint64_t, uint64_t>>{
                                  {0x80000000, kBlock}, {0x80010000, kBlock}, {0x80020000, kBlock}}));
  EXPECT_TRUE(contains(c.shown.out, "programmed 98604 bytes at 0x80008000 in 3 blocks, verified (")) << c.shown.out;
}

TEST_F(Commands, ProgramSkipsBlankPiecesButErasesTheirBlock) {
  std::vector<uint8_t> data(2 * kBlock, 0xFF);
  std::fill(data.begin() + kBlock, data.end(), uint8_t{0x5A});
  Options o = command(Command::program);
  // No address is set, so the image goes to the start of the flash.
  o.image = image(data);
  EXPECT_EQ(c.command(o), kExitOk) << c.shown.err;
  EXPECT_EQ(flash(), before_with(0, data));
  // Block 0 is all 0xFF in the image, which is what an erase leaves, so it needs no copy. It held
  // the pattern before, so the contents compared above are right only if it was erased all the
  // same.
  EXPECT_EQ(c.driver->copies, (std::vector<std::pair<uint64_t, uint64_t>>{{0x80010000, kBlock}}));
}

TEST_F(Commands, ImagesThatCannotBeProgrammed) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t address;
    std::string error;
  };
  // The last byte of the flash is 0x807FFFFF. From 0x807FFF00 there is room for 256 bytes, so 257
  // is the smallest image that fails; the two addresses outside miss the flash by one byte at
  // either end.
  const std::vector<Row> rows = {
      {"empty", {}, 0x80000000, "the image " + scratch.path("image.bin") + " is empty"},
      {"too large", std::vector<uint8_t>(0x101, 1), 0x807FFF00,
       "the image " + scratch.path("image.bin") + " (257 bytes) does not fit the 256 bytes of flash from its address"},
      {"too large by one", std::vector<uint8_t>(2, 1), 0x807FFFFF,
       "the image " + scratch.path("image.bin") + " (2 bytes) does not fit the 1 byte of flash from its address"},
      {"below the flash", {1}, 0x7FFFFFFF, "--address 0x7fffffff lies outside the flash at 0x80000000..0x807fffff"},
      {"past the flash", {1}, 0x80800000, "--address 0x80800000 lies outside the flash at 0x80000000..0x807fffff"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    c.shown.err.clear();
    Options o = command(Command::program);
    o.image = image(r.bytes);
    o.address = r.address;
    EXPECT_EQ(c.command(o), kExitFailure);
    EXPECT_EQ(c.shown.err, "flashhost: program: " + r.error + "\n");
  }
  c.shown.err.clear();
  Options missing = command(Command::program);
  missing.image = scratch.path("missing.bin");
  EXPECT_EQ(c.command(missing), kExitFailure);
  EXPECT_EQ(c.shown.err,
            "flashhost: program: cannot open the image " + scratch.path("missing.bin") + ": No such file or directory\n");
  // One comparison covers all rows and the missing file, since none of them may have reached the
  // flash.
  EXPECT_EQ(flash(), flash_before);
}

TEST_F(Commands, AnImageOverAGapIsRefusedBeforeAnyErase) {
  // Block 0 alone could be programmed. The whole range has to be checked before the first erase,
  // or block 0 would be lost before block 1 stopped the command.
  c.driver->regions = {{0, 0, 1, kBlock, true, 256}, {0x10000, 1, 1, kBlock, false, 0}, {0x20000, 2, 1, kBlock, true, 256}};
  Options o = command(Command::program);
  o.image = image(pattern(3 * kBlock, 1));
  EXPECT_EQ(c.command(o), kExitFailure);
  EXPECT_EQ(c.shown.err, "flashhost: program: the image covers block 1, which is no valid flash\n");
  EXPECT_EQ(c.driver->erase_polls, 0);
  EXPECT_EQ(flash(), flash_before);
}

TEST_F(Commands, AnImageOverBytesOfNoBlockIsRefused) {
  // No region holds 0x80010000..0x8001ffff.
  c.driver->regions = {{0, 0, 1, kBlock, true, 256}, {0x20000, 1, 1, kBlock, true, 256}};
  Options o = command(Command::program);
  o.image = image(pattern(3 * kBlock, 1));
  EXPECT_EQ(c.command(o), kExitFailure);
  // The message gives an address and not a block because the block numbers run on from 0 to 1
  // across the hole: there is no number for what is missing.
  EXPECT_EQ(c.shown.err, "flashhost: program: the image covers 0x80010000, where the flash has no block\n");
  EXPECT_EQ(flash(), flash_before);
}

TEST_F(Commands, AFailedCopyEndsTheProgramWithItsBlock) {
  c.driver->errors["copy_to_flash"] = {-1, "The target agent stalled at flash address 0x80000100"};
  Options o = command(Command::program);
  o.image = image(pattern(300, 1));
  EXPECT_EQ(c.command(o), kExitFailure);
  EXPECT_EQ(c.shown.err,
            "flashhost: program: block 0: copy_to_flash failed: The target agent stalled at flash address 0x80000100 "
            "(error -1)\n");
}

TEST_F(Commands, VerifyComparesEachBlocksCrcWithTheImage) {
  // 65636 bytes from offset 0x100 end at 0x10164, so the image fills all but the first 256 bytes
  // of block 0 and the first 356 bytes of block 1.
  const std::vector<uint8_t> data = pattern(kBlock + 100, 5);
  ASSERT_TRUE(c.target->sim().load_flash(before_with(0x100, data)).ok());
  Options o = command(Command::verify);
  o.image = image(data);
  o.address = 0x80000100;
  EXPECT_EQ(c.command(o), kExitOk) << c.shown.err;
  EXPECT_TRUE(contains(c.shown.out, "verified 65636 bytes at 0x80000100 in 2 blocks"));

  std::vector<uint8_t> changed = before_with(0x100, data);
  // Byte 7 of block 1 lies within the 356 bytes the image has there. Flipping one bit leaves block
  // 0 equal, so the message must name block 1.
  changed[kBlock + 7] ^= 1;
  ASSERT_TRUE(c.target->sim().load_flash(changed).ok());
  EXPECT_EQ(c.command(o), kExitFailure);
  std::vector<uint8_t> block1(changed.begin() + kBlock, changed.begin() + 2 * kBlock);
  // The CRC called the image's is taken over the whole block: the image's 356 bytes followed by
  // what the flash holds after them, because a block's CRC cannot be compared with that of a part.
  std::vector<uint8_t> wanted = before_with(0x100, data);
  char text[160];
  std::snprintf(text, sizeof text,
                "flashhost: verify: block 1 at 0x80010000 differs from the image: the flash's CRC-32 is 0x%08x, the "
                "image's 0x%08x\n",
                gen_crc32(block1.data(), block1.size()), gen_crc32(wanted.data() + kBlock, kBlock));
  // The error text was not cleared after the first run, so equality also shows that the successful
  // verify wrote nothing there.
  EXPECT_EQ(c.shown.err, text);
}

// ---- crc ------------------------------------------------------------------------------------------

TEST_F(Commands, CrcOfOneBlock) {
  Options o = command(Command::crc);
  o.block = 2;
  EXPECT_EQ(c.command(o), kExitOk) << c.shown.err;
  char text[96];
  std::snprintf(text, sizeof text, "block 2 at 0x80020000, 64 KiB: CRC-32 0x%08x\n",
                gen_crc32(flash_before.data() + 2 * kBlock, kBlock));
  EXPECT_TRUE(contains(c.shown.out, text)) << c.shown.out;
  // The entry is added after a successful run, so the second run differs from the first in this
  // request alone.
  c.driver->errors["block_crc"] = {-1, "read failed"};
  EXPECT_EQ(c.command(o), kExitFailure);
  EXPECT_TRUE(contains(c.shown.err, "flashhost: crc: block_crc failed: read failed (error -1)\n"));
}

TEST(Texts, SizesAndRates) {
  struct Row {
    uint64_t bytes;
    uint32_t ms;
    const char* size;
    const char* rate;
  };
  // A size gets a larger unit only if it is an exact multiple: 65536 is 64 KiB but 65537 stays in
  // bytes. A rate is rounded instead, so both give 64.0 KiB/s. 3 bytes in 250 ms are 12 B/s, and a
  // time of 0 gives 0 B/s instead of a division by zero.
  const Row rows[] = {
      {1, 0, "1 byte", "0.00 s, 0 B/s"},
      {3, 250, "3 bytes", "0.25 s, 12 B/s"},
      {1000, 1000, "1000 bytes", "1.00 s, 1000 B/s"},
      {65536, 1000, "64 KiB", "1.00 s, 64.0 KiB/s"},
      {65537, 1000, "65537 bytes", "1.00 s, 64.0 KiB/s"},
      {8u << 20, 2000, "8 MiB", "2.00 s, 4.0 MiB/s"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(flashhost::size_text(r.bytes), r.size);
    EXPECT_EQ(flashhost::rate_text(r.bytes, r.ms), r.rate);
  }
}

}  // namespace
}  // namespace flashhost_test
