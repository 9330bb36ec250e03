// The CRC-32 and the block CRC. The table and the sums are held against
// published values and against the utility library's bit-by-bit CRC-32
// (another algorithm for the same function); block_crc runs through the
// server against the simulated target, reading the block in 8192-byte
// pieces, and fails, never answers a partial sum, when a read fails or
// comes back short.
#include "block_crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver_on_sim.h"
#include "gen_bytes.h"

namespace {

using namespace flash_test;

// Filler bytes that are the same on every run for a given length and seed. Each step is a linear
// congruential one modulo 2^32, and the byte is taken from bits 16 to 23 because the lowest bits
// of such a generator repeat after a few steps.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

TEST(Crc32, TableEntriesAndCheckValues) {
  const std::array<uint32_t, 256>& table = crc32Table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[12], 0x09B64C2Bu);
  // Index 128 has only bit 7 set, so seven shifts bring it down to 1 and the eighth xors in the
  // polynomial: the entry is the reflected polynomial itself.
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_compute("test string\n", 12), 0x3472F499u);
  // The register starts as all ones and these four bytes cancel it to 0, where it stays; the final
  // inversion then gives 0xFFFFFFFF.
  EXPECT_EQ(crc32_compute("\xFF\xFF\xFF\xFF", 4), 0xFFFFFFFFu);
  EXPECT_TRUE(crc32_self_test());
}

TEST(Crc32, UpdateChainsAndIgnoresLengthsBelow1) {
  const std::vector<uint8_t> data = pattern(1000, 1);
  // crc32_update works on the raw register: the caller supplies the all-ones start and inverts the
  // end result, which crc32_compute does by itself. The register after 333 bytes is therefore a
  // valid start for the other 667.
  const uint32_t part = crc32_update(0xFFFFFFFF, data.data(), 333);
  EXPECT_EQ(~crc32_update(part, data.data() + 333, 667), crc32_compute(data.data(), 1000));
  EXPECT_EQ(crc32_update(0x12345678, data.data(), 0), 0x12345678u);
  // The length is signed, and a negative one must hand the register back untouched, just as 0
  // does.
  EXPECT_EQ(crc32_update(0x12345678, data.data(), -1), 0x12345678u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
}

TEST(Crc32, AgreesWithTheBitwiseCrcOverManyLengths) {
  // Lengths on both sides of 256 and 8192 as well as very short ones. The length is also the seed,
  // so the inputs are not prefixes of one another.
  for (size_t n : {1u, 2u, 3u, 7u, 255u, 256u, 8191u, 8192u, 65536u}) {
    const std::vector<uint8_t> data = pattern(n, static_cast<unsigned>(n));
    EXPECT_EQ(crc32_compute(data.data(), static_cast<int32_t>(n)), gen_crc32(data.data(), n)) << n;
  }
}

TEST(Crc32, RepeatedBytesAreTheCrcOfThatManyCopiesAndTheLastAnswerIsKept) {
  crc32_init_table();
  // This has to come before the loop, because the next question replaces the kept answer. A count
  // of -1 must give 0, the sum of no bytes, whether it is worked out or taken from what the table
  // setup left behind.
  EXPECT_EQ(crc32_repeated_byte(-1, 0xFF), 0u) << "the question counted as asked before any";
  for (int32_t count : {0, 1, 7, 4096, 4097, 10000}) {
    const std::vector<uint8_t> copies(static_cast<size_t>(count), 0xA5);
    EXPECT_EQ(crc32_repeated_byte(count, 0xA5), gen_crc32(copies.data(), copies.size())) << count;
    // The same question twice in a row, so that the kept answer is compared with the independent
    // CRC as well as the computed one.
    EXPECT_EQ(crc32_repeated_byte(count, 0xA5), gen_crc32(copies.data(), copies.size())) << count << ", asked again";
  }
  EXPECT_EQ(crc32_repeated_byte(4, 0xFF), 0xFFFFFFFFu);
  EXPECT_EQ(crc32_repeated_byte(-5, 0x00), 0u);
}

TEST(Crc32, TheDriversHooksChangeNothing) {
  // The hooks are called directly, without a server. The second one must give back its first
  // argument, here 7 and -1, whatever the other three are.
  driver_before_block_crc(1, 0, nullptr);
  EXPECT_EQ(driver_block_crc_values(7, 8, 9, 10), 7);
  EXPECT_EQ(driver_block_crc_values(-1, 0, 0, 0), -1);
}

// The pieces a block is read in, up to the largest size the client can
// announce: the offsets must not run past the 32-bit range after the last
// piece of a block near 2 GiB.
TEST(BlockPieces, CoverTheBlockOnceUpToTheLargestSize) {
  struct Row {
    int32_t size;
    size_t pieces;
    uint64_t last_offset;
    int32_t last_bytes;
  };
  // Worked sizes: 8193 is one full piece and 1 byte at offset 8192. 0x7FFFE000 is 2^31 - 8192,
  // which is 262143 full pieces, the last at 0x7FFFC000. 0x7FFFFFFF adds a piece of 8191 bytes at
  // 0x7FFFE000.
  const Row rows[] = {
      {1, 1, 0, 1},
      {8192, 1, 0, 8192},
      {8193, 2, 8192, 1},
      {0x7FFFE000, 262143, 0x7FFFC000, 8192},
      {0x7FFFE001, 262144, 0x7FFFE000, 1},
      {0x7FFFFFFF, 262144, 0x7FFFE000, 8191},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    size_t pieces = 0;
    uint64_t next = 0;
    int32_t last = 0;
    uint64_t last_offset = 0;
    bool contiguous = true;
    EXPECT_TRUE(for_each_block_piece(row.size, [&](uint64_t offset, int32_t n) {
      // Each piece must start where the one before ended and hold 1 to BLOCK_CRC_READ_BYTES bytes.
      // The flag gathers this over up to 262144 pieces, so a fault is reported once and not for
      // each piece.
      contiguous = contiguous && offset == next && n > 0 && n <= BLOCK_CRC_READ_BYTES;
      next = offset + static_cast<uint64_t>(n);
      last_offset = offset;
      last = n;
      // True up to the expected number of pieces and false at the first one beyond it, so a walk
      // that ran on is refused there.
      return ++pieces <= row.pieces;
    }));
    EXPECT_TRUE(contiguous);
    EXPECT_EQ(pieces, row.pieces);
    EXPECT_EQ(last_offset, row.last_offset);
    EXPECT_EQ(last, row.last_bytes);
    EXPECT_EQ(next, static_cast<uint64_t>(row.size));
  }
  // The callback would refuse any piece, so the true result means that sizes below 1 offer none.
  for (int32_t size : {0, -1, INT32_MIN}) {
    EXPECT_TRUE(for_each_block_piece(size, [](uint64_t, int32_t) { return false; })) << size;
  }
}

// The agent by class, sub-variant and device width: MIPS and its variant
// share one; ARM sub-variants 3 and 9 on an 8-bit device read bytes.
TEST(CrcAgentChoice, ByClassSubVariantAndDeviceWidth) {
  struct Row {
    int32_t arch_class;
    int32_t sub;
    int32_t device_bits;
    int32_t bytes;  // 0: no agent
    const char* result;
  };
  // Class 4 shows all three inputs at work: sub-variants 3 and 9 get the 22-byte agent at 8 bits,
  // 9 gets the 38-byte one at 16 bits, and 0 and 13 keep the 38-byte one even at 8 bits.
  const Row rows[] = {
      {0, 13, 16, 144, "r3"}, {7, 13, 16, 144, "r3"},  {1, 2, 16, 120, "r3"},    {2, 13, 16, 0, nullptr},
      {3, 13, 16, 44, "d0"},  {4, 13, 8, 38, "r3"},    {4, 3, 8, 22, "r3"},      {4, 9, 8, 22, "r3"},
      {4, 9, 16, 38, "r3"},   {4, 0, 8, 38, "r3"},     {5, 13, 16, 52, "R3"},    {6, 13, 16, 0, nullptr},
      {8, 13, 16, 60, "r0"},  {9, 13, 16, 0, nullptr}, {-1, 13, 16, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.arch_class) + "/" + std::to_string(row.sub) + "/" +
                 std::to_string(row.device_bits));
    const CrcAgent* agent = crc_agent_for(row.arch_class, row.sub, row.device_bits);
    ASSERT_EQ(agent != nullptr, row.bytes != 0);
    // Checked before the rows without an agent are left, so the answer is also held to false for
    // the classes that have none.
    EXPECT_EQ(crc_agent_depends_on_device(row.arch_class, row.sub),
              row.arch_class == 4 && (row.sub == 3 || row.sub == 9));
    if (!agent) continue;
    EXPECT_EQ(agent->bytes, row.bytes);
    EXPECT_STREQ(agent->result, row.result);
  }
}

// The big-endian copy differs from the stored agent exactly at the patch
// units, and making it changes nothing that a later little-endian target
// gets.
TEST(CrcAgentChoice, TheBigEndianCopyLeavesTheStoredAgentUnchanged) {
  for (int32_t arch_class : {0, 1, 4, 5}) {
    SCOPED_TRACE(arch_class);
    const CrcAgent& agent = *crc_agent_for(arch_class, 13, 16);
    // With no patches the loop below would only show that the two copies are equal.
    ASSERT_FALSE(agent.big_endian.empty());
    const std::vector<uint32_t> before = crc_agent_code(agent, false);
    // Made between two little-endian copies, so that a patch written into the stored agent would
    // show up in the second of them.
    const std::vector<uint32_t> big = crc_agent_code(agent, true);
    const std::vector<uint32_t> after = crc_agent_code(agent, false);
    EXPECT_EQ(after, before);
    // Only agent.bytes bytes are compared: the copy is held in 32-bit words, and an agent of 38
    // bytes does not fill its tenth word.
    EXPECT_EQ(std::memcmp(before.data(), agent.code, static_cast<size_t>(agent.bytes)), 0);
    const auto* stored = reinterpret_cast<const uint8_t*>(before.data());
    const auto* patched = reinterpret_cast<const uint8_t*>(big.data());
    // Patch offsets count bytes, while the code is compared one instruction unit at a time: a
    // 16-bit agent is walked in steps of 2.
    const int32_t unit = agent.bits / 8;
    for (int32_t at = 0; at < agent.bytes; at += unit) {
      const bool is_patch = std::any_of(agent.big_endian.begin(), agent.big_endian.end(),
                                        [&](const CrcAgentPatch& p) { return p.offset == static_cast<uint32_t>(at); });
      // Holds in both directions: a unit changed without a patch fails, and so does a patch that
      // leaves its unit as it was.
      EXPECT_EQ(std::memcmp(stored + at, patched + at, static_cast<size_t>(unit)) != 0, is_patch) << "at " << at;
    }
  }
}

// block_crc through the server, the flash holding the fixture's image.
class BlockCrc : public DriverOnSim {
 protected:
  void SetUp() override {
    DriverOnSim::SetUp();
    startWithFlashImage(target_sim::default_config());
  }
  Reply blockCrc(int32_t block, bool einfo_set = true) { return blockRequest("block_crc", block, einfo_set); }
  // A reply without the field reads as 0xEEEE, so it cannot pass for the 0 that a failed CRC
  // answers.
  uint64_t crcOf(const Reply& r) const { return r.body.u64("crc").value_or(0xEEEE); }
  uint32_t imageCrc(size_t offset, size_t n) const { return gen_crc32(image.data() + offset, n); }
  // The sizes of the reads, in order.
  std::vector<uint32_t> readSizes() const {
    std::vector<uint32_t> sizes;
    for (const std::string& r : host->requests("target_readarray8")) {
      sizes.push_back(wirepeer::parseAscii(r).u32("size").value_or(0));
    }
    return sizes;
  }
  static constexpr uint64_t kFlash = 0x80000000;
};

TEST_F(BlockCrc, WholeBlocksAreSummedInPiecesOf8192Bytes) {
  for (int32_t block : {0, 5, 127}) {
    SCOPED_TRACE(block);
    // The trace gathers requests over the whole test, so it is emptied for readSizes to count this
    // block alone.
    host->trace.clear();
    const Reply r = blockCrc(block);
    EXPECT_EQ(r.einfoId(), 0);
    EXPECT_EQ(r.einfoText(), "") << "an empty text, not null, with einfo_set 1";
    EXPECT_EQ(crcOf(r), imageCrc(block * kBlock, kBlock));
    EXPECT_EQ(readSizes(), std::vector<uint32_t>(8, 8192));
  }
}

TEST_F(BlockCrc, TwoWholePiecesAndARemainder) {
  // 20000 is 2 * 8192 + 3616, so the third read must start 16384 bytes into block 3, which itself
  // starts at 60000.
  host->bank.block_size = 20000;
  const Reply r = blockCrc(3);
  EXPECT_EQ(crcOf(r), imageCrc(3 * 20000, 20000));
  EXPECT_EQ(readSizes(), (std::vector<uint32_t>{8192, 8192, 3616}));
  const std::vector<std::string> reads = host->requests("target_readarray8");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(wirepeer::parseAscii(reads[2]).field("address")->items.at(0).value.u64(), kFlash + 60000 + 16384);
}

TEST_F(BlockCrc, TheCrcAllOnesIsTheUnsigned32BitValueInThe64BitField) {
  // Four bytes of 0xFF have the CRC 0xFFFFFFFF. If it were widened as a signed value, the field
  // would hold 0xFFFFFFFFFFFFFFFF.
  host->bank.block_size = 4;
  ASSERT_TRUE(host->target().load_flash(std::vector<uint8_t>(16, 0xFF)).ok());
  EXPECT_EQ(crcOf(blockCrc(0)), 0x00000000FFFFFFFFull);
}

// A read that fails or comes back short anywhere fails the CRC: id -1 and
// the answer 0, never the sum of what came.
struct ReadFault {
  const char* name;
  bool fails;   // else short
  uint32_t at;  // offset in the block of the read it hits
  bool einfo_set;
  int32_t id;
  const char* text;
};

void PrintTo(const ReadFault& f, std::ostream* os) { *os << f.name; }

class BlockCrcReads : public BlockCrc, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(BlockCrcReads, AFailedOrShortReadFailsTheCrc) {
  const ReadFault& f = GetParam();
  // Faults are keyed by the address a read starts at. For block 2 and the second piece that is
  // 0x80000000 + 0x20000 + 0x2000 = 0x80022000, the address in the expected text.
  const uint64_t at = kFlash + 2 * kBlock + f.at;
  if (f.fails) {
    host->failReads[at] = "bus error";
  } else {
    host->shortReads[at] = 100;
  }
  const Reply r = blockCrc(2, f.einfo_set);
  // Without an error record the id stays 0 and the text null, so the 0 here is then the only sign
  // of the failure.
  EXPECT_EQ(crcOf(r), 0u);
  EXPECT_EQ(r.einfoId(), f.id);
  EXPECT_EQ(r.einfoText(), f.text);
  // The read that is hit is the last one sent: a fault at 8192 leaves 2 reads, one at 7 * 8192
  // leaves all 8.
  EXPECT_EQ(readSizes().size(), f.at / 8192 + 1) << "no read after the fault";
}

// The last argument turns each row's name into part of the test's name, so names must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, BlockCrcReads,
                         ::testing::Values(ReadFault{"FirstReadFails", true, 0, true, -1, "bus error"},
                                           ReadFault{"LastReadFails", true, 7 * 8192, true, -1, "bus error"},
                                           ReadFault{"SecondReadShort", false, 8192, true, -1,
                                                     "Read 100 of 8192 bytes at 0x80022000"},
                                           ReadFault{"ShortWithoutRecord", false, 8192, false, 0, "<null>"}),
                         [](const ::testing::TestParamInfo<ReadFault>& info) { return std::string(info.param.name); });

TEST_F(BlockCrc, ABlockTheBankDoesNotHoldIsRefused) {
  // 128 is the first number past the last block, 127. The refusal has id 4, which tells it apart
  // from the -1 of a failed read, and it comes before anything is read.
  for (int32_t block : {128, -1}) {
    SCOPED_TRACE(block);
    const Reply r = blockCrc(block);
    EXPECT_EQ(crcOf(r), 0u);
    EXPECT_EQ(r.einfoId(), 4);
    EXPECT_EQ(r.einfoText(), "Block " + std::to_string(block) + " has no bytes in the bank");
  }
  EXPECT_TRUE(host->requests("target_readarray8").empty());
}

TEST_F(BlockCrc, RunsAsTheCurrentServerAndPutsThePreviousBack) {
  // Only the address matters here: it is compared and never used as a server.
  FlashDriver_server_Impl* outer = reinterpret_cast<FlashDriver_server_Impl*>(&image);
  currentFlashServer = outer;
  EXPECT_EQ(crcOf(blockCrc(1)), imageCrc(kBlock, kBlock));
  EXPECT_EQ(currentFlashServer, outer);
  // The variable is global and would otherwise point into this fixture after its end.
  currentFlashServer = nullptr;
}

}  // namespace
