/*
 * Checks ByteBuffer, a growable byte store with a read cursor and a data end, against bytes,
 * positions and capacities written out by hand. Two tables drive the parameterized cases: the put
 * cases run a lambda on an empty buffer and compare its storage, and the get cases run each read
 * through the cursor and again through a caller's offset. Word order must be set before the bytes
 * are written or read, since it also decides whether arrays carry an element-size byte. Two
 * fixtures swap entries of the global gen_alloc_hooks and put them back in TearDown, to control
 * what grown storage holds and to measure allocations. Further tests compare arrays and
 * line-ending conversion with simple reference code on seeded random input.
 */
#include "ut_bytebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "indgen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies from the start of the storage without looking at the data end, so a case can inspect
// bytes written beyond it. The caller must keep n within the capacity.
Bytes storage(const ByteBuffer& b, size_t n) { return Bytes(b.data(), b.data() + n); }

Bytes concatBytes(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every case starts from an empty buffer without storage. The expected
// bytes are the first bytes of the storage, written out from the format;
// they may run past the data end where a case writes there.
struct PutCase {
  const char* name;
  // Besides the order of the two halves of a 64-bit value, this decides the array format: with
  // true, putArray writes one byte holding the element size before the padding and the elements;
  // with false it writes none.
  bool lowWordFirst;
  std::function<void(ByteBuffer&)> ops;
  Bytes bytes;
  int dataEnd;
  // The expected values fit one growth rule: old capacity, plus the larger of that and 14, plus
  // the bytes asked for. An aligned four-byte write at the data end asks for 7, leaving room for
  // padding, so an empty buffer goes to 0 + 14 + 7 = 21.
  int capacity;
};

const uint16_t kShorts[] = {0x1122, 0x3344, 0x5566};
// All eight bytes differ, so a swap of the two words and a swap of bytes within a word give
// different results.
const uint64_t kLong = 0x0102030405060708ull;
const uint32_t kWords[] = {7, 8};
const uint8_t kOdd[6] = {1, 2, 3, 4, 5, 6};

// An element size the format doesn't know still takes its room: OddElementSizeWritesZeros puts
// size byte 3 over 'A', then 2 * 3 = 6 zeros over 'B' to 'G', so the data end is 7 and the 'H'
// behind it survives.
const PutCase kPutCases[] = {
    {"Int8ThenAlignedInt32", false, [](ByteBuffer& b) { b.putInt8(0xAB), b.putInt32(1); },
     {0xAB, 0, 0, 0, 0x01, 0, 0, 0}, 8, 15},
    {"Int16IsEvenAligned", false, [](ByteBuffer& b) { b.putInt8(1), b.putInt16(0xBEEF); },
     {0x01, 0, 0xEF, 0xBE}, 4, 15},
    {"Int64LowWordFirst", true, [](ByteBuffer& b) { b.putInt64(0x0000000100000002ull); },
     {0x02, 0, 0, 0, 0x01, 0, 0, 0}, 8, 21},
    {"Int64HighWordFirst", false, [](ByteBuffer& b) { b.putInt64(0x0000000100000002ull); },
     {0x01, 0, 0, 0, 0x02, 0, 0, 0}, 8, 21},
    {"Int64IsAlignedToFourOnly", true, [](ByteBuffer& b) { b.putInt8(5), b.putInt64(0x0000000300000004ull); },
     {0x05, 0, 0, 0, 0x04, 0, 0, 0, 0x03, 0, 0, 0}, 12, 15},
    {"FloatAndDouble", true, [](ByteBuffer& b) { b.putFloat(1.0f), b.putDouble(1.0); },
     {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 12, 21},
    {"StringWithLengthAndNul", false, [](ByteBuffer& b) { b.putString("abc"); },
     {0x04, 0, 0, 0, 'a', 'b', 'c', 0}, 8, 21},
    {"NullString", false, [](ByteBuffer& b) { b.putString(nullptr); }, {0, 0, 0, 0}, 4, 21},
    {"EmptyString", false, [](ByteBuffer& b) { b.putString(""); }, {0x01, 0, 0, 0, 0}, 5, 21},
    {"StringCharactersUnaligned", false, [](ByteBuffer& b) { b.putString("a"), b.putInt8(9); },
     {0x02, 0, 0, 0, 'a', 0, 0x09}, 7, 21},
    {"TextHasNoLengthNorNul", false, [](ByteBuffer& b) { b.putText("hi"); }, {'h', 'i'}, 2, 16},
    {"ShortArrayWithSizeByte", true, [](ByteBuffer& b) { b.putArray(kShorts, 3, 2); },
     {0x02, 0, 0x22, 0x11, 0x44, 0x33, 0x66, 0x55}, 8, 15},
    {"ShortArrayWithoutSizeByte", false, [](ByteBuffer& b) { b.putInt8(1), b.putArray(kShorts, 1, 2); },
     {0x01, 0, 0x22, 0x11}, 4, 15},
    {"LongArrayHighWordFirst", false, [](ByteBuffer& b) { b.putArray(&kLong, 1, 8); },
     {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}, 8, 29},
    {"LongArrayLowWordFirst", true, [](ByteBuffer& b) { b.putArray(&kLong, 1, 8); },
     {0x08, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 12, 45},
    {"OddElementSizeWritesZeros", true,
     [](ByteBuffer& b) { b.putText("ABCDEFGH"), b.seekWrite(0), b.putArray(kOdd, 2, 3); },
     {0x03, 0, 0, 0, 0, 0, 0, 'H'}, 7, 22},
    {"CountedArray", false, [](ByteBuffer& b) { b.putCountedArray(kWords, 2, 4); },
     {0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x08, 0, 0, 0}, 12, 21},
    {"GrowthDoublesAndAddsNeed", false,
     [](ByteBuffer& b) {
       // Fifteen bytes fill the first capacity of 0 + 14 + 1. The sixteenth forces a second growth
       // to 15 + 15 + 1 = 31.
       for (int i = 0; i < 16; ++i) b.putInt8(uint8_t(i));
     },
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, 31},
    {"Int32AtAlignsAndKeepsDataEnd", false,
     [](ByteBuffer& b) {
       b.putInt8(9);
       int offset = 1;
       // Offset 1 is rounded up to 4 and the word ends at 8. The data end stays at 1, so the word
       // lies beyond the data although it is in the storage.
       EXPECT_EQ(b.putInt32At(offset, 0xA1B2C3D4), 8);
       EXPECT_EQ(offset, 8);
     },
     {0x09, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}, 1, 15},
    {"Int32AtGrowsByShortfall", false,
     [](ByteBuffer& b) {
       // Offset 5 is rounded up to 8, so the word ends at 12 and the empty buffer grows to 14 + 12
       // = 26. The offset form asks for the exact shortfall, without the spare padding bytes that
       // writes at the data end count in.
       int offset = 5;
       b.putInt32At(offset, 0x01020304);
     },
     {0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}, 0, 26},
    {"Int64AtInWordOrder", true,
     [](ByteBuffer& b) {
       int offset = 0;
       b.putInt64At(offset, 0x1111111122222222ull);
       EXPECT_EQ(offset, 8);
     },
     {0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11}, 0, 18},
    {"ArrayAtRestoresDataEnd", true,
     [](ByteBuffer& b) {
       b.putText("abcdefgh");
       // The size byte goes to 2, the element is aligned from 3 to 4 and ends at 6. The skipped
       // byte at 3 keeps its 'd', because padding inside bytes already written is not cleared.
       int offset = 2;
       b.putArrayAt(offset, kShorts, 1, 2);
       EXPECT_EQ(offset, 6);
     },
     {'a', 'b', 0x02, 'd', 0x22, 0x11, 'g', 'h'}, 8, 22},
    {"SeekWriteBeyondCapacityGrows", false, [](ByteBuffer& b) { EXPECT_EQ(b.seekWrite(40), 0); }, {}, 40, 54},
    {"LfToCrlf", false, [](ByteBuffer& b) { b.putText("a\nb\r\n"), b.lfToCrlf(0); },
     {'a', '\r', '\n', 'b', '\r', '\r', '\n'}, 7, 19},
    {"LfToCrlfFromOffset", false, [](ByteBuffer& b) { b.putText("\n\n"), b.lfToCrlf(1); },
     {'\n', '\r', '\n'}, 3, 16},
    {"LfToCrlfGrowsWhenFull", false, [](ByteBuffer& b) { b.putText("\n"), b.seekWrite(15), b.lfToCrlf(0); },
     {'\r', '\n', 0}, 16, 31},
    {"CrlfToLfKeepsTrailingCr", false, [](ByteBuffer& b) { b.putText("x\r\ny\r"), b.crlfToLf(0); },
     {'x', '\n', 'y', '\r'}, 4, 19},
    {"OutputCrLfSplitAcrossCalls", false, [](ByteBuffer& b) { b.appendOutput("a\r", 2), b.appendOutput("\nb", 2); },
     {'a', '\n', 'b'}, 3, 16},
    {"OutputLoneCrSurvives", false, [](ByteBuffer& b) { b.appendOutput("a\r", 2), b.appendOutput("b", 1); },
     {'a', '\r', 'b'}, 3, 16},
    {"OutputCrCrLfSplit", false, [](ByteBuffer& b) { b.appendOutput("\r", 1), b.appendOutput("\r\n", 2); },
     {'\r', '\n'}, 2, 15},
    {"CompactMovesUnreadBytes", false, [](ByteBuffer& b) { b.putText("abcdef"), b.seekRead(4), b.compact(); },
     {'e', 'f', 0, 0, 0, 0}, 2, 20},
    {"CompactWithCursorPastDataEnd", false, [](ByteBuffer& b) { b.putText("abc"), b.seekRead(5), b.compact(); },
     {0, 0, 0}, 0, 17},
    {"LimitFromCursor", false, [](ByteBuffer& b) { b.putText("abcdef"), b.seekRead(2), b.limitFromCursor(3); },
     {'a', 'b', 'c', 'd', 'e', 'f'}, 5, 20},
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failures. It must
// stay in the namespace of PutCase to be found.
void PrintTo(const PutCase& c, std::ostream* os) { *os << c.name; }

class ByteBufferPut : public testing::TestWithParam<PutCase> {};

TEST_P(ByteBufferPut, WritesTheWireBytes) {
  const PutCase& c = GetParam();
  ByteBuffer b;
  // The order has to be in force before the operations run, as each write uses the order set at
  // that moment.
  b.setWordOrder(c.lowWordFirst);
  c.ops(b);
  // A case with an empty byte list, such as SeekWriteBeyondCapacityGrows, compares nothing here
  // and is judged by its data end and capacity alone.
  EXPECT_EQ(storage(b, c.bytes.size()), c.bytes);
  EXPECT_EQ(b.dataSize(), c.dataEnd);
  EXPECT_EQ(b.capacity(), c.capacity);
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ByteBufferPut, testing::ValuesIn(kPutCases),
                         [](const testing::TestParamInfo<PutCase>& info) { return info.param.name; });

// Reads of hand-written data, including every short-read rule: the value is
// the partial one the rules give and the cursor ends at the data end.
enum class Kind { Int8, Int16, Int32, Int64, Float, Double };

struct GetCase {
  const char* name;
  Bytes data;
  bool lowWordFirst;
  // Taken as it stands, without alignment: a 16-bit read from 1 starts at 2, a 32-bit read at 4.
  int start;
  Kind kind;
  uint64_t value;  // floating-point values as their bits
  // Serves both forms: the read cursor after a cursor read, and the caller's offset after an
  // offset read.
  int cursor;
};

// Comparing bits makes the check exact even for a short read such as FloatShort, whose result
// 0x3F00 is a tiny denormal. The bytes go to the low addresses of a zeroed integer, so on a
// little-endian host 1.0f gives 0x3F800000 with a clear upper half. T may be at most eight bytes
// wide.
template <class T>
uint64_t bitsOf(T value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof value);
  return bits;
}

// Widening to 64 bits would expose a getter that sign-extends: the bytes FF FF must arrive as
// 0xFFFF, not as a value with its upper bits set.
uint64_t readAtCursor(ByteBuffer& b, Kind kind) {
  switch (kind) {
    case Kind::Int8: return b.getInt8();
    case Kind::Int16: return b.getInt16();
    case Kind::Int32: return b.getInt32();
    case Kind::Int64: return b.getInt64();
    case Kind::Float: return bitsOf(b.getFloat());
    case Kind::Double: return bitsOf(b.getDouble());
  }
  return 0;
}

// Takes the buffer as const, so the offset forms must be callable without changing it. The offset
// is both input and output: it comes back just past the value, or at the data end after a short
// read.
uint64_t readAtOffset(const ByteBuffer& b, int& offset, Kind kind) {
  switch (kind) {
    case Kind::Int8: return b.getInt8At(offset);
    case Kind::Int16: return b.getInt16At(offset);
    case Kind::Int32: return b.getInt32At(offset);
    case Kind::Int64: return b.getInt64At(offset);
    case Kind::Float: return bitsOf(b.getFloatAt(offset));
    case Kind::Double: return bitsOf(b.getDoubleAt(offset));
  }
  return 0;
}

// Short 32-bit reads follow their own rule: one byte left gives that byte, two give a 16-bit value
// (05 01 is 0x0105 = 261), but three give 0. Each word of a 64-bit read obeys it separately, so in
// Int64ShortSecondWord the low word is 2 and the high word 0x0105. If alignment alone passes the
// data end, the value is 0 and the cursor goes back to the data end.
const GetCase kGetCases[] = {
    {"Int8", {0xAB}, false, 0, Kind::Int8, 0xAB, 1},
    {"Int8None", {}, false, 0, Kind::Int8, 0, 0},
    {"Int16Aligned", {1, 0, 0x34, 0x12}, false, 1, Kind::Int16, 0x1234, 4},
    {"Int16NotSignExtended", {0xFF, 0xFF}, false, 0, Kind::Int16, 0xFFFF, 2},
    {"Int16OneByteLeft", {1, 0, 0x7F}, false, 1, Kind::Int16, 0x7F, 3},
    {"Int32", {0x78, 0x56, 0x34, 0x12}, false, 0, Kind::Int32, 0x12345678, 4},
    {"Int32NotSignExtended", {0xFF, 0xFF, 0xFF, 0xFF}, false, 0, Kind::Int32, 0xFFFFFFFF, 4},
    {"Int32ThreeBytesLeft", {1, 2, 3}, false, 0, Kind::Int32, 0, 3},
    {"Int32TwoBytesLeft", {0x05, 0x01}, false, 0, Kind::Int32, 261, 2},
    {"Int32OneByteLeft", {0x09}, false, 0, Kind::Int32, 9, 1},
    {"Int32AlignedPastDataEnd", {1, 2}, false, 1, Kind::Int32, 0, 2},
    {"Int32AfterSkippedBytes", {1, 0xEE, 0xEE, 0xEE, 0x2A, 0, 0, 0}, false, 1, Kind::Int32, 42, 8},
    {"Int64LowWordFirst", {2, 0, 0, 0, 1, 0, 0, 0}, true, 0, Kind::Int64, 0x0000000100000002ull, 8},
    {"Int64HighWordFirst", {2, 0, 0, 0, 1, 0, 0, 0}, false, 0, Kind::Int64, 0x0000000200000001ull, 8},
    {"Int64ShortSecondWord", {2, 0, 0, 0, 0x05, 0x01}, true, 0, Kind::Int64, 0x0000010500000002ull, 6},
    {"Float", {0, 0, 0x80, 0x3F}, false, 0, Kind::Float, 0x3F800000, 4},
    {"FloatShort", {0, 0x3F}, false, 0, Kind::Float, 0x3F00, 2},
    {"Double", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, true, 0, Kind::Double, 0x3FF0000000000000ull, 8},
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class ByteBufferGet : public testing::TestWithParam<GetCase> {};

TEST_P(ByteBufferGet, ReadsValueAndMovesCursor) {
  const GetCase& c = GetParam();
  ByteBuffer b(c.data.data(), int(c.data.size()));
  b.setWordOrder(c.lowWordFirst);
  b.seekRead(c.start);
  EXPECT_EQ(readAtCursor(b, c.kind), c.value);
  EXPECT_EQ(b.readOffset(), c.cursor);
}

// Runs the same table as the cursor test, so both forms must agree on value and end position. The
// buffer's own cursor has to stay at 0.
TEST_P(ByteBufferGet, OffsetFormLeavesCursorAlone) {
  const GetCase& c = GetParam();
  ByteBuffer b(c.data.data(), int(c.data.size()));
  b.setWordOrder(c.lowWordFirst);
  int offset = c.start;
  EXPECT_EQ(readAtOffset(b, offset, c.kind), c.value);
  EXPECT_EQ(offset, c.cursor);
  EXPECT_EQ(b.readOffset(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteBufferGet, testing::ValuesIn(kGetCases),
                         [](const testing::TestParamInfo<GetCase>& info) { return info.param.name; });

// The caller owns the result. The constructor copies the bytes, so a temporary list may be passed.
// The storage is exactly as large as the data, so the next append has to grow it.
ByteBuffer* reader(const Bytes& data, bool lowWordFirst = false) {
  ByteBuffer* b = new ByteBuffer(data.data(), int(data.size()));
  b->setWordOrder(lowWordFirst);
  return b;
}

TEST(ByteBufferConstruct, CapacityAndCopy) {
  ByteBuffer none(-5);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.capacity(), 0);
  ByteBuffer sized(16);
  EXPECT_EQ(sized.capacity(), 16);
  EXPECT_EQ(sized.dataSize(), 0);
  EXPECT_EQ(storage(sized, 16), Bytes(16, 0));
  uint8_t source[3] = {1, 2, 3};
  ByteBuffer copy(source, 3);
  // Changing the source after construction shows that the buffer holds its own copy.
  source[0] = 9;
  EXPECT_EQ(storage(copy, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(copy.dataSize(), 3);
  EXPECT_EQ(copy.capacity(), 3);
  EXPECT_EQ(ByteBuffer(source, -1).capacity(), 0);
}

// Allocation cells under which storage that realloc adds holds 0xEE, as
// storage that nobody has written may hold anything. The sizes of the
// blocks are kept in a small table, as the cells also serve operator new.
class GarbageGrowth : public testing::Test {
 protected:
  struct Block {
    void* at;
    uint64_t size;
  };
  void SetUp() override {
    // The saved hooks must be in place before the replacements, which forward to them. The lambdas
    // capture nothing, so all they share lives in static members.
    s_saved = gen_alloc_hooks;
    s_count = 0;
    gen_alloc_hooks.zalloc = [](uint64_t count, uint64_t size) {
      void* block = s_saved.zalloc(count, size);
      note(block, count * size);
      return block;
    };
    gen_alloc_hooks.realloc = [](void* block, int64_t size) {
      auto* grown = static_cast<uint8_t*>(s_saved.zalloc(uint64_t(size), 1));
      // The block comes from zalloc and is cleared, so it is filled with 0xEE first and the old
      // contents are laid over the start. What stays 0xEE is the part that growth added.
      std::memset(grown, 0xEE, size_t(size));
      for (int i = 0; i < s_count; ++i) {
        if (s_blocks[i].at == block) std::memcpy(grown, block, std::min<size_t>(s_blocks[i].size, size_t(size)));
      }
      // Released only after the copy, which still reads the old block. The release hook itself is
      // not replaced, as every block handed out here comes from the saved zalloc.
      s_saved.release(block);
      note(grown, uint64_t(size));
      return static_cast<void*>(grown);
    };
  }
  void TearDown() override { gen_alloc_hooks = s_saved; }
  // Entries are added and never removed, and blocks after the 256th are not recorded. realloc
  // would find no size for those and carry over none of their bytes, so a test on this fixture has
  // to stay below that number of allocations.
  static void note(void* block, uint64_t size) {
    if (s_count < kBlocks) s_blocks[s_count++] = Block{block, size};
  }
  static constexpr int kBlocks = 256;
  static inline GenAllocHooks s_saved;
  static inline Block s_blocks[kBlocks];
  static inline int s_count;
};

// Growth clears nothing, yet every byte the buffer shows that nobody wrote
// reads as zero: alignment gaps, a forward seek of the data end, a write
// beyond it, and the data end a limit moves; room taken to be written is
// the caller's. Bytes written once keep their values when shown again.
TEST_F(GarbageGrowth, StorageNobodyWroteReadsZeroWhereverItIsShown) {
  ByteBuffer b;
  b.putInt8(0xA1);
  // Growing while only one byte is written leaves 0xEE from the old capacity on. The word put next
  // is aligned from 1 to 4, and the gap at 1 to 3 must read as zero.
  b.reserve(64);
  b.putInt32(0xB2B2B2B2);
  EXPECT_EQ(storage(b, 8), (Bytes{0xA1, 0, 0, 0, 0xB2, 0xB2, 0xB2, 0xB2}));
  b.seekWrite(40);
  EXPECT_EQ(storage(b, 40), concatBytes(storage(b, 8), Bytes(32, 0)));
  // The word lands at 1000 to 1003, far beyond the data end at 40, which doesn't move. The bytes
  // from 40 to 999 must be cleared because they now lie before a written one.
  int offset = 1000;
  b.putInt32At(offset, 0xC3C3C3C3);
  EXPECT_EQ(storage(b, 1000), concatBytes(storage(b, 8), Bytes(992, 0)));
  // The caller fills bytes 8 to 11 through appendRoom, then the data end drops to 4 before the
  // storage grows again. Those bytes and the word at 1000 are hidden but still count as written,
  // so the limit that moves the data end to 2000 must show them unchanged and zeros from 1004 on.
  b.seekWrite(8);
  uint8_t* room = b.appendRoom(4);
  std::memset(room, 0xD4, 4);
  b.seekWrite(4);
  b.reserve(4096);
  b.seekRead(0);
  b.limitFromCursor(2000);
  EXPECT_EQ(b.dataSize(), 2000);
  const Bytes shown = storage(b, 2000);
  EXPECT_EQ(Bytes(shown.begin() + 8, shown.begin() + 12), Bytes(4, 0xD4));
  EXPECT_EQ(Bytes(shown.begin() + 1000, shown.begin() + 1004), Bytes(4, 0xC3));
  EXPECT_EQ(Bytes(shown.begin() + 1004, shown.end()), Bytes(996, 0));
  EXPECT_EQ(b.appendRoom(-1), nullptr);
}

TEST(ByteBufferPositions, SeekSkipAndLimit) {
  ByteBuffer b(16);
  b.putText("abcdefgh");
  // Seeks and skips return the position they replace, here the starting cursor 0. A target beyond
  // the capacity of 16 falls back to the data end at 8, while 12 is accepted below because it is
  // within the capacity.
  EXPECT_EQ(b.seekRead(20), 0);
  EXPECT_EQ(b.readOffset(), 8);  // beyond the capacity: the data end
  b.seekRead(12);
  EXPECT_EQ(b.readOffset(), 12);  // past the data end, within the capacity
  // With the cursor at 12 and the data end at 8 there is nothing to read: the result is 0 and the
  // cursor is pulled back to the data end.
  EXPECT_EQ(b.getInt8(), 0);
  EXPECT_EQ(b.readOffset(), 8);
  b.seekRead(2);
  EXPECT_EQ(b.skip(100), 2);
  EXPECT_EQ(b.readOffset(), 8);
  b.skip(-100);
  EXPECT_EQ(b.readOffset(), 0);
  EXPECT_EQ(b.seekReadFromEnd(3).readOffset(), 5);
  EXPECT_EQ(b.seekReadFromEnd(30).readOffset(), 0);
  b.seekRead(4);
  // The new data end is cursor plus limit, capped by the capacity and not by the old data end: 4 +
  // 100 becomes 16, then 4 + 2 gives 6.
  EXPECT_EQ(b.limitFromCursor(100).dataSize(), 16);
  EXPECT_EQ(b.limitFromCursor(2).dataSize(), 6);
  EXPECT_EQ(b.seekWrite(3), 6);
  EXPECT_EQ(b.getInt8(), 0);  // data end before the cursor: a short read
  EXPECT_EQ(b.readOffset(), 3);
}

TEST(ByteBufferStrings, ReadsLengthPrefixedStrings) {
  // Three strings: "abc" with length 4 at 0 to 7, an empty one with length 1 at 8 and its zero at
  // 12, and after padding a length of 0 at 16, which stands for the null string.
  std::unique_ptr<ByteBuffer> b(reader({4, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  char* text = b->getString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  // getString allocates through the hooks and its result is the caller's to free. getStringRef
  // below points into the buffer's storage instead, so its result must not be freed and is of use
  // only while that storage stays where it is.
  gen_hook_free(text);
  EXPECT_EQ(b->readOffset(), 8);
  const char* empty = b->getStringRef();
  EXPECT_EQ(empty, reinterpret_cast<const char*>(b->data()) + 12);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(b->getString(), nullptr);  // length 0: the null string
  EXPECT_EQ(b->readOffset(), 20);
  int offset = 0;
  char* again = b->getStringAt(offset);
  EXPECT_STREQ(again, "abc");
  gen_hook_free(again);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(b->readOffset(), 20);
}

// Bytes that the buffer itself holds can be put again: they are found anew
// after growth has moved the storage.
TEST(ByteBufferStrings, PutsItsOwnBytes) {
  std::unique_ptr<ByteBuffer> b(reader({4, 0, 0, 0, 'a', 'b', 'c', 0}));
  // The storage holds exactly eight bytes, so this put has to grow it while its argument points
  // into the old block.
  b->putString(b->getStringRef());
  EXPECT_EQ(storage(*b, 16), Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}));
  std::unique_ptr<ByteBuffer> text(reader({'h', 'i', 0}));
  // The data end moves back onto the zero, which still ends the string in storage. The copy then
  // overwrites that zero, so the length must be known before the first byte is written.
  text->seekWrite(2);
  text->putText(reinterpret_cast<const char*>(text->data()));
  EXPECT_EQ(storage(*text, 4), Bytes({'h', 'i', 'h', 'i'}));
  std::unique_ptr<ByteBuffer> array(reader({1, 2, 3}));
  array->putArray(array->data(), 3, 1);
  EXPECT_EQ(storage(*array, 6), Bytes({1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(array->dataSize(), 6);
  // The count goes first and can move the storage before the elements are
  // read (AddressSanitizer reports the use of the freed storage).
  std::unique_ptr<ByteBuffer> counted(reader({1, 2, 3}));
  counted->putCountedArray(counted->data(), 3, 1);
  // The count is aligned from 3 to 4 and fills 4 to 7, so the elements start at 8 and the data
  // ends at 11.
  EXPECT_EQ(storage(*counted, 11), Bytes({1, 2, 3, 0, 3, 0, 0, 0, 1, 2, 3}));
}

TEST(ByteBufferStrings, LengthBeyondDataGivesNull) {
  // The length says 9 but only two bytes follow. The result is null and the cursor goes to the
  // data end, so later reads don't take the remains of the string for a field.
  std::unique_ptr<ByteBuffer> b(reader({9, 0, 0, 0, 'a', 'b'}));
  EXPECT_EQ(b->getString(), nullptr);
  EXPECT_EQ(b->readOffset(), 6);
  b->seekRead(0);
  EXPECT_EQ(b->getStringRef(), nullptr);
  EXPECT_EQ(b->readOffset(), 6);
}

// Received text must hold its terminating zero: the reference form would
// otherwise point at characters that run off the end of the storage.
TEST(ByteBufferStrings, TextWithoutTerminatorGivesNull) {
  std::unique_ptr<ByteBuffer> unterminated(reader({3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(unterminated->getStringRef(), nullptr);
  EXPECT_EQ(unterminated->readOffset(), 7);
  unterminated->seekRead(0);
  EXPECT_EQ(unterminated->getString(), nullptr);
  // The zero at 7 lies outside the announced three bytes and doesn't count as the terminator. The
  // cursor stops at 7, and the next read aligns to 8 and finds 42.
  std::unique_ptr<ByteBuffer> followed(reader({3, 0, 0, 0, 'a', 'b', 'c', 0, 42, 0, 0, 0}));
  EXPECT_EQ(followed->getString(), nullptr);
  EXPECT_EQ(followed->getInt32(), 42u);  // the field is skipped as a whole
}

TEST(ByteBufferArrays, ConvertsElementSizes) {
  // With the low word first the leading 2 is the element size on the wire, and getArray converts
  // from it to the caller's size. Widening fills with zeros, so FF FF becomes 0x0000FFFF, and
  // narrowing keeps the low byte.
  std::unique_ptr<ByteBuffer> b(reader({2, 0, 0xFF, 0xFF}, true));
  uint32_t wide = 0;
  b->getArray(&wide, 1, 4);
  EXPECT_EQ(wide, 0x0000FFFFu);
  EXPECT_EQ(b->readOffset(), 4);
  b->seekRead(0);
  uint8_t narrow = 0;
  b->getArray(&narrow, 1, 1);
  EXPECT_EQ(narrow, 0xFF);

  // Wire size 8 read as 4 keeps the low word, which is 1. Read as 8, the second word becomes the
  // upper half.
  std::unique_ptr<ByteBuffer> longs(reader({8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, true));
  uint32_t low = 0;
  longs->getArray(&low, 1, 4);
  EXPECT_EQ(low, 1u);
  longs->seekRead(0);
  uint64_t both = 0;
  longs->getArray(&both, 1, 8);
  EXPECT_EQ(both, 0x0000000200000001ull);

  std::unique_ptr<ByteBuffer> words(reader({4, 0, 0, 0, 1, 0, 0, 0x80}, true));
  uint64_t widened = 0;
  words->getArray(&widened, 1, 8);
  EXPECT_EQ(widened, 0x80000001ull);

  // With the high word first there is no size byte, so the data starts at 0 and the caller's size
  // is also the wire size.
  std::unique_ptr<ByteBuffer> highFirst(reader({2, 0, 0, 0, 1, 0, 0, 0}));
  uint64_t value = 0;
  highFirst->getArray(&value, 1, 8);
  EXPECT_EQ(value, 0x0000000200000001ull);
}

TEST(ByteBufferArrays, ShortReadZeroesMissingElements) {
  std::unique_ptr<ByteBuffer> b(reader({0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33}));
  // The preset values show that missing elements are really written as zero. The single byte 0x33
  // left over is not turned into a partial element, unlike in a lone 32-bit read, yet it is
  // consumed and the cursor ends at 9.
  uint32_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  b->getArray(out, 4, 4);
  EXPECT_EQ(out[0], 0x11u);
  EXPECT_EQ(out[1], 0x22u);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(b->readOffset(), 9);
}

TEST(ByteBufferArrays, UnknownWireSizeIsPassedOver) {
  // Wire size 3 is unknown, so the elements become zero and 2 * 3 bytes are skipped without
  // alignment: 1 + 6 = 7, where the 9 follows.
  std::unique_ptr<ByteBuffer> b(reader({3, 1, 2, 3, 4, 5, 6, 9}, true));
  uint32_t out[2] = {0xEE, 0xEE};
  b->getArray(out, 2, 4);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(b->readOffset(), 7);
  EXPECT_EQ(b->getInt8(), 9);
}

TEST(ByteBufferArrays, RoundTripsEverySizeInBothWordOrders) {
  const uint64_t values[3] = {0x8000000000000001ull, 0x00000000FFFFFFFFull, 0x0123456789ABCDEFull};
  for (bool lowWordFirst : {false, true}) {
    ByteBuffer b;
    b.setWordOrder(lowWordFirst);
    b.putCountedArray(values, 3, 8);
    // The string behind the array is read correctly only if the array read consumed exactly the
    // bytes that were written.
    b.putString("tail");
    int count = 0;
    uint64_t* back = static_cast<uint64_t*>(b.getCountedArray(count, 8));
    ASSERT_EQ(count, 3);
    EXPECT_TRUE(std::equal(values, values + 3, back));
    gen_hook_free(back);
    const char* tail = b.getStringRef();
    EXPECT_STREQ(tail, "tail");
  }
}

// The wire form of one array element written out byte by byte from the
// format: little-endian words, 8-byte elements as two words in word order.
void referenceElement(Bytes& wire, uint64_t value, int size, bool lowWordFirst) {
  // Emits only the low n bytes of w, so callers needn't mask the upper half. For
  // 0x0102030405060708 with the high word first the output is 04 03 02 01 08 07 06 05.
  auto word = [&](uint64_t w, int n) {
    for (int i = 0; i < n; ++i) wire.push_back(static_cast<uint8_t>(w >> (8 * i)));
  };
  if (size == 8) {
    word(lowWordFirst ? value : value >> 32, 4);
    word(lowWordFirst ? value >> 32 : value, 4);
  } else {
    word(value, size);
  }
}

// Puts the value together from the highest byte down, reading the element as little-endian: the
// bytes 34 12 give 0x1234.
uint64_t elementValue(const uint8_t* p, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Random arrays of every element size, in both word orders, after data that
// leaves them unaligned before their alignment: the wire bytes are the
// reference's, and reading them back with every caller size converts each
// element as the format says.
TEST(ByteBufferArrays, EverySizeMatchesAByteWiseReference) {
  std::mt19937_64 rng(5);
  for (bool lowWordFirst : {false, true}) {
    for (int size : {1, 2, 4, 8}) {
      for (int lead : {0, 1, 3}) {
        const int count = 37;
        Bytes elements(static_cast<size_t>(count * size));
        for (uint8_t& b : elements) b = static_cast<uint8_t>(rng());
        ByteBuffer b;
        b.setWordOrder(lowWordFirst);
        for (int i = 0; i < lead; ++i) b.putInt8(0xEE);
        b.putArray(elements.data(), count, size);
        Bytes expected(static_cast<size_t>(lead), 0xEE);
        // The size byte comes before the padding and so shifts it. For size 8 and one lead byte
        // the data is at 2 and takes two zeros; with three lead bytes it is at 4 and takes none.
        // Elements of 8 bytes are aligned to 4 only.
        if (lowWordFirst) expected.push_back(static_cast<uint8_t>(size));
        size_t alignment = size == 2 ? 2 : size >= 4 ? 4 : 1;
        while (expected.size() % alignment) expected.push_back(0);
        for (int i = 0; i < count; ++i)
          referenceElement(expected, elementValue(elements.data() + i * size, size), size, lowWordFirst);
        SCOPED_TRACE(testing::Message() << "size " << size << " lead " << lead << " low first " << lowWordFirst);
        ASSERT_EQ(b.dataSize(), static_cast<int>(expected.size()));
        EXPECT_EQ(storage(b, expected.size()), expected);
        // Only the size byte lets a reader convert between sizes. Without it the array can only be
        // read back with the size it was written in.
        for (int readSize : lowWordFirst ? std::vector<int>{1, 2, 4, 8} : std::vector<int>{size}) {
          b.seekRead(lead);
          // The three extra bytes keep a guard value behind the array, and the first of them is
          // checked after the read.
          Bytes back(static_cast<size_t>(count * readSize) + 3, 0xAA);
          b.getArray(back.data(), count, readSize);
          EXPECT_EQ(b.readOffset(), b.dataSize());
          for (int i = 0; i < count; ++i) {
            uint64_t value = elementValue(elements.data() + i * size, size);
            // Shifting a 64-bit value by 64 is undefined, so size 8 gets its own mask. For a wider
            // read the mask covers the whole value, which therefore must come back zero-extended.
            uint64_t mask = readSize == 8 ? ~0ull : (1ull << (8 * readSize)) - 1;
            ASSERT_EQ(elementValue(back.data() + i * readSize, readSize), value & mask) << i << " read as " << readSize;
          }
          EXPECT_EQ(back[static_cast<size_t>(count * readSize)], 0xAA) << "nothing written past the array";
        }
      }
    }
  }
}

// 32-bit reads at aligned, unaligned and short positions give the words of
// the data as the format places them.
TEST(ByteBufferGets, Int32ReadsFollowAlignmentAndShortReads) {
  ByteBuffer b;
  b.putInt8(9);
  b.putInt32(0x11223344u);
  b.putInt32(0xA0B0C0D0u);
  b.putInt8(0x05);
  b.putInt8(0x01);
  EXPECT_EQ(b.getInt32(), 9u) << "the byte and the padding after it";
  b.seekRead(1);
  EXPECT_EQ(b.getInt32(), 0x11223344u) << "the cursor aligns past the byte";
  EXPECT_EQ(b.readOffset(), 8);
  EXPECT_EQ(b.getInt32(), 0xA0B0C0D0u);
  EXPECT_EQ(b.getInt32(), 261u) << "two bytes left";
  EXPECT_EQ(b.readOffset(), b.dataSize());
  EXPECT_EQ(b.getInt32(), 0u);
  // The limit puts the data end at 4 + 3 = 7, so the word at 4 is cut to three bytes and reads as
  // 0.
  b.seekRead(4);
  b.limitFromCursor(3);
  EXPECT_EQ(b.getInt32(), 0u) << "three bytes left";
  EXPECT_EQ(b.readOffset(), 7);
}

// Records the largest block asked of the allocation hooks while installed.
class AllocationWatch : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = gen_alloc_hooks;
    largest_ = 0;
    gen_alloc_hooks.zalloc = [](uint64_t count, uint64_t size) {
      // Keeps the product of count and size, the real size of the block. Tests reset the maximum
      // after building their buffer, so that only the read under test is measured.
      largest_ = std::max(largest_, count * size);
      return saved_.zalloc(count, size);
    };
  }
  void TearDown() override { gen_alloc_hooks = saved_; }
  static inline GenAllocHooks saved_;
  static inline uint64_t largest_;
};

TEST_F(AllocationWatch, CountedArrayReadsAnnouncedCount) {
  std::unique_ptr<ByteBuffer> b(reader({2, 0, 0, 0, 0x0A, 0, 0, 0, 0x0B, 0, 0, 0}));
  int count = -1;
  uint32_t* values = static_cast<uint32_t*>(b->getCountedArray(count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(values[0], 10u);
  EXPECT_EQ(values[1], 11u);
  EXPECT_EQ(b->readOffset(), 12);
  gen_hook_free(values);

  // The count fills 0 to 3, the size byte is at 4, one padding byte follows and the shorts start
  // at 6.
  std::unique_ptr<ByteBuffer> sized(reader({3, 0, 0, 0, 2, 0, 1, 0, 2, 0, 3, 0}, true));
  uint16_t* shorts = static_cast<uint16_t*>(sized->getCountedArray(count, 2));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(shorts[2], 3);
  gen_hook_free(shorts);
}

TEST_F(AllocationWatch, CountIsBoundedByRemainingBytes) {
  // The count announces 0x7FFFFFFF elements, but the eight bytes behind it hold only two. The
  // count must be cut before allocating, so the largest block may be eight bytes.
  std::unique_ptr<ByteBuffer> b(reader({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 2, 0, 0, 0}));
  largest_ = 0;
  int count = -1;
  uint32_t* values = static_cast<uint32_t*>(b->getCountedArray(count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 2u);
  EXPECT_LE(largest_, 8u);
  EXPECT_EQ(b->readOffset(), 12);
  gen_hook_free(values);

  // The count is 0x1000 = 4096. After the size byte at 4 and the padding, eight bytes remain from
  // 8 on, which is one 8-byte element.
  std::unique_ptr<ByteBuffer> sized(reader({0x00, 0x10, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, true));
  largest_ = 0;
  int offset = 0;
  uint64_t* longs = static_cast<uint64_t*>(sized->getCountedArrayAt(offset, count, 8));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(longs[0], 0x0000000200000001ull);
  EXPECT_LE(largest_, 8u);
  EXPECT_EQ(offset, 16);
  EXPECT_EQ(sized->readOffset(), 0);
  gen_hook_free(longs);
}

TEST_F(AllocationWatch, ZeroOrNegativeCountGivesNoArray) {
  for (Bytes data : {Bytes{0, 0, 0, 0, 1, 2}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, Bytes{}}) {
    std::unique_ptr<ByteBuffer> b(reader(data));
    largest_ = 0;
    // The preset -1 shows that the count is set to 0 even when there is no array. The last of the
    // three inputs has no bytes to read a count from.
    int count = -1;
    EXPECT_EQ(b->getCountedArray(count, 4), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(largest_, 0u);
  }
}

TEST(ByteBufferLines, SplitsAtLineFeedOrZero) {
  std::unique_ptr<ByteBuffer> b(reader({'x', '\n', 'y'}));
  char* line = b->getLine(false);
  EXPECT_STREQ(line, "x");
  gen_hook_free(line);
  // Without its line end "y" may be incomplete, so this call returns null and leaves the cursor at
  // 2, where more data could still complete it. Passing true takes the rest of the data as the
  // last line.
  EXPECT_EQ(b->getLine(false), nullptr);
  EXPECT_EQ(b->readOffset(), 2);
  line = b->getLine(true);
  EXPECT_STREQ(line, "y");
  gen_hook_free(line);
  EXPECT_EQ(b->readOffset(), 3);
  EXPECT_EQ(b->getLine(true), nullptr);

  std::unique_ptr<ByteBuffer> crlf(reader({'a', '\r', '\n', 'b', 0, 'c'}));
  line = crlf->getLine(false);
  // Only the line feed is removed, so the CR before it stays in the text. A zero also ends a line
  // and is consumed, which puts the cursor at 5 after "b".
  EXPECT_STREQ(line, "a\r");
  gen_hook_free(line);
  line = crlf->getLine(false);
  EXPECT_STREQ(line, "b");
  gen_hook_free(line);
  EXPECT_EQ(crlf->readOffset(), 5);
}

TEST(ByteBufferLines, CrPendingFlagFollowsTheData) {
  ByteBuffer b;
  b.appendOutput("a\r", 2);
  // A CR at the end of a chunk is stored but remembered, as the next chunk may begin with the LF
  // that belongs to it.
  EXPECT_TRUE(b.crPending());
  b.appendOutput("\n", 1);
  EXPECT_FALSE(b.crPending());
  // A pending CR whose byte is no longer before the offset is not carried.
  b.appendOutput("\r", 1);
  b.seekWrite(0);
  EXPECT_EQ(b.crlfToLf(0), 0);
  EXPECT_FALSE(b.crPending());
}

// Output collected in chunks of any size reads back as the whole stream
// with every CR LF pair turned into LF.
TEST(ByteBufferLines, ChunkedOutputMatchesWholeStreamConversion) {
  std::mt19937 rng(7);
  // With three characters CR LF pairs and runs of CR come up often, also across chunk borders.
  const char alphabet[] = {'a', '\r', '\n'};
  for (int round = 0; round < 200; ++round) {
    std::string stream;
    for (int i = std::uniform_int_distribution<int>(0, 60)(rng); i > 0; --i) stream += alphabet[rng() % 3];
    std::string expected;
    for (size_t i = 0; i < stream.size(); ++i)
      if (!(stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n')) expected += stream[i];
    ByteBuffer b;
    for (size_t at = 0; at < stream.size();) {
      // Chunks hold 0 to 4 bytes. An empty one leaves the position as it is and may fall between a
      // CR and its LF, so it must not lose the pending CR.
      size_t n = std::min<size_t>(stream.size() - at, rng() % 5);
      b.appendOutput(stream.data() + at, int(n));
      at += n;
    }
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(b.data()), size_t(b.dataSize())), expected) << stream;
  }
}

}  // namespace
