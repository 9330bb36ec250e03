/*
 * Checks the binary form of a message body, laid out as 32-bit words, in both directions. A table
 * gives writer calls, the words they must produce and the checks for reading them back; the
 * writing test compares exact bytes, while the reading test first adds the padding and closing
 * zero word of a received body. Both use the row's word order, which affects 64-bit values and the
 * layout of counted arrays. The other tests give the reader bodies built by hand, to pin down
 * lookup by number and kind, the bounds of nested records and the error text for broken input.
 */
#include "wirepeer_binary.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace wirepeer {
namespace {

using Words = std::vector<uint32_t>;
using Values = std::vector<uint64_t>;

// The first length bytes of the words.
Bytes wire(const Words& words, size_t length) {
  // Words come in fours of bytes, but a body may end inside one. For the string "ab" three words
  // make 12 bytes and the length of 11 cuts off the last. A length beyond the words would add
  // zeros instead of failing.
  Bytes b = wordBytes(words);
  b.resize(length);
  return b;
}

// ---------------------------------------------------------------------------
// Field layouts, written out from the format, and what reading them back
// gives.

struct LayoutCase {
  const char* name;
  // Given to both writer and reader. When set, 64-bit values carry their low half first and
  // counted arrays have an element size byte after the count.
  bool lowWordFirst;
  std::function<void(BinaryWriter&)> write;
  Words words;
  // The length in bytes before any padding at the end: for "ab" it is 4 for the tag, 4 for the
  // length word and 3 for the characters with their zero.
  size_t length;
  std::function<void(BinaryReader&)> check;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// A tag word holds the field number above its low byte, then four bits of kind and four of value
// size: 0x324 is field 3, kind 2, 4 bytes. Strings, records and arrays have size 0 there and a
// length word after the tag.
const LayoutCase kLayouts[] = {
    {"u32", false, [](BinaryWriter& w) { w.putU32(3, 0x12345678); }, {0x324, 0x12345678}, 8,
     [](BinaryReader& r) { EXPECT_EQ(r.u32(3), 0x12345678u); }},
    {"string_counts_its_zero", false, [](BinaryWriter& w) { w.putString(5, "ab"); }, {0x510, 3, 0x00006261}, 11,
     [](BinaryReader& r) { EXPECT_EQ(r.string(5), "ab"); }},
    {"null_string_has_length_0", false, [](BinaryWriter& w) { w.putString(5, std::nullopt); }, {0x510, 0}, 8,
     [](BinaryReader& r) {
       // Takes the raw field to see its length, which is what separates a null string (0) from an
       // empty one (1, its terminating zero).
       const BinaryField* f = r.take(5);
       ASSERT_NE(f, nullptr);
       EXPECT_EQ(f->length, 0u);
     }},
    {"empty_string_has_length_1", false, [](BinaryWriter& w) { w.putString(5, ""); }, {0x510, 1, 0}, 9,
     [](BinaryReader& r) { EXPECT_EQ(r.string(5), ""); }},
    {"field_number_0_is_not_the_end", false, [](BinaryWriter& w) { w.putString(0, "x").putU8(7, 1); },
     {0x10, 2, 0x78, 0x721, 1}, 17, [](BinaryReader& r) {
       // Field 0 is still distinct from the closing zero word, because the kind bits make its tag
       // 0x10.
       EXPECT_EQ(r.string(0), "x");
       EXPECT_EQ(r.number(7), 1u);
     }},
    {"u8_then_u32_pads_to_the_next_word", false, [](BinaryWriter& w) { w.putU8(1, 0x7F).putU32(2, 9); },
     {0x121, 0x7F, 0x224, 9}, 16, [](BinaryReader& r) {
       // The single byte is followed by three of padding, so that the next tag starts on a word.
       // Padding comes before a following field and not after the last one, as the 6 bytes of the
       // u16 row show.
       EXPECT_EQ(r.number(1), 0x7Fu);
       EXPECT_EQ(r.u32(2), 9u);
     }},
    {"u16", false, [](BinaryWriter& w) { w.putU16(6, 0xBEEF); }, {0x622, 0xBEEF}, 6,
     [](BinaryReader& r) { EXPECT_EQ(r.number(6), 0xBEEFu); }},
    {"u64_high_word_first", false, [](BinaryWriter& w) { w.putU64(4, 0x0000000100000002ull); }, {0x428, 1, 2}, 12,
     [](BinaryReader& r) { EXPECT_EQ(r.number(4), 0x0000000100000002ull); }},
    {"u64_low_word_first_with_0x200", true, [](BinaryWriter& w) { w.putU64(4, 0x0000000100000002ull); },
     {0x428, 2, 1}, 12, [](BinaryReader& r) { EXPECT_EQ(r.number(4), 0x0000000100000002ull); }},
    {"float", false, [](BinaryWriter& w) { w.putFloat(2, 1.5f); }, {0x234, 0x3FC00000}, 8,
     [](BinaryReader& r) { EXPECT_EQ(r.real(2), 1.5); }},
    {"double_high_word_first", false, [](BinaryWriter& w) { w.putDouble(2, 1.0); }, {0x238, 0x3FF00000, 0}, 12,
     [](BinaryReader& r) { EXPECT_EQ(r.real(2), 1.0); }},
    {"double_low_word_first", true, [](BinaryWriter& w) { w.putDouble(2, 1.0); }, {0x238, 0, 0x3FF00000}, 12,
     [](BinaryReader& r) { EXPECT_EQ(r.real(2), 1.0); }},
    {"record_length_counts_its_content", false,
     [](BinaryWriter& w) {
       // The mark ties endStruct to the length word it has to fill in once the content is known.
       // Here that is 5, a tag of 4 bytes and one byte of value, without the padding that follows.
       const size_t mark = w.beginStruct(9);
       w.putU8(1, 5).endStruct(mark).putU32(3, 7);
     },
     {0x940, 5, 0x121, 5, 0x324, 7}, 24, [](BinaryReader& r) {
       // Field 3 lies behind the record, so the reader must round the length of 5 up to 8 to land
       // on its tag.
       EXPECT_EQ(r.u32(3), 7u);
       BinaryReader inner = r.record(9);
       EXPECT_TRUE(inner.present());
       EXPECT_EQ(inner.number(1), 5u);
     }},
    {"empty_record", false, [](BinaryWriter& w) { w.endStruct(w.beginStruct(7)); }, {0x740, 0}, 8,
     [](BinaryReader& r) {
       BinaryReader inner = r.record(7);
       // A record of length 0 still counts as present, unlike one that is not in the body.
       EXPECT_TRUE(inner.present());
       EXPECT_TRUE(inner.fields().empty());
     }},
    {"counted_u32_array", false, [](BinaryWriter& w) { w.putCountedArray(23, {10, 20, 30}, 4); },
     {0x1750, 16, 3, 10, 20, 30}, 24, [](BinaryReader& r) {
       // The length of 16 covers the count word as well as three elements of 4 bytes.
       const std::optional<NumberArray> a = r.countedArray(23, 4);
       ASSERT_TRUE(a);
       EXPECT_EQ(a->values, (Values{10, 20, 30}));
     }},
    {"counted_u32_array_with_size_byte", true, [](BinaryWriter& w) { w.putCountedArray(23, {10, 20, 30}, 4); },
     {0x1750, 20, 3, 0x04, 10, 20, 30}, 28, [](BinaryReader& r) {
       // The caller passes 1, but the size byte in the data says 4 and wins. The length of 20 is
       // the count, the size byte padded to a word, and 12 bytes of elements.
       const std::optional<NumberArray> a = r.countedArray(23, 1);
       ASSERT_TRUE(a);
       EXPECT_EQ(a->elementSize, 4u);
       EXPECT_EQ(a->values, (Values{10, 20, 30}));
     }},
    {"counted_u8_array_with_size_byte", true, [](BinaryWriter& w) { w.putCountedArray(23, {1, 2, 3}, 1); },
     {0x1750, 8, 3, 0x03020101}, 16, [](BinaryReader& r) {
       // One-byte elements need no padding, so they follow the size byte directly: 4 + 1 + 3 gives
       // the length of 8.
       EXPECT_EQ(r.countedArray(23, 1)->values, (Values{1, 2, 3}));
     }},
    {"counted_u64_array_in_word_order", true,
     [](BinaryWriter& w) { w.putCountedArray(23, {0x0000000100000002ull, 0x0000000300000004ull}, 8); },
     {0x1750, 24, 2, 0x08, 2, 1, 4, 3}, 32, [](BinaryReader& r) {
       EXPECT_EQ(r.countedArray(23, 8)->values, (Values{0x0000000100000002ull, 0x0000000300000004ull}));
     }},
    {"empty_counted_array_with_size_byte", true, [](BinaryWriter& w) { w.putCountedArray(23, {}, 4); },
     {0x1750, 5, 0, 0x04}, 13, [](BinaryReader& r) { EXPECT_TRUE(r.countedArray(23, 4)->values.empty()); }},
    {"plain_u16_array", false, [](BinaryWriter& w) { w.putArray(4, {1, 2, 3}, 2); },
     {0x450, 6, 0x00020001, 0x00000003}, 14, [](BinaryReader& r) {
       // A plain array has no count word; the number of elements comes from the length, here 6 / 2
       // = 3.
       EXPECT_EQ(r.array(4, 2)->values, (Values{1, 2, 3}));
     }},
    {"list_record_with_fixed_tags", false,
     [](BinaryWriter& w) {
       // The record's 28 bytes are 8 for the count field, 8 for the tag and length of the array,
       // and 12 for its own count and two elements.
       const size_t mark = w.beginStruct(11);
       w.putU32(kTagCount, 2).putCountedArray(kTagElements, {7, 8}, 4).endStruct(mark);
     },
     {0xB40, 28, 0x1624, 2, 0x1750, 12, 2, 7, 8}, 36, [](BinaryReader& r) {
       BinaryReader list = r.record(11);
       EXPECT_EQ(list.u32(kTagCount), 2u);
       EXPECT_EQ(list.countedArray(kTagElements, 4)->values, (Values{7, 8}));
     }},
    {"string_list_repeats_the_count_tag", false,
     [](BinaryWriter& w) { w.putU32(kTagCount, 1).putU32(kTagCount, 1).putString(kTagElements, "p"); },
     {0x1624, 1, 0x1624, 1, 0x1710, 2, 0x70}, 26, [](BinaryReader& r) {
       EXPECT_EQ(r.u32(kTagCount), 1u);
       EXPECT_EQ(r.u32(kTagCount), 1u);
       // A successful read uses its field up, so the same call moves on to the next field with
       // that number. After two reads none is left, and that is no error.
       EXPECT_EQ(r.u32(kTagCount), std::nullopt);
       EXPECT_EQ(r.string(kTagElements), "p");
     }},
};

class BinaryLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BinaryLayout, WritesTheBytesOfTheFormat) {
  BinaryWriter w(GetParam().lowWordFirst);
  GetParam().write(w);
  EXPECT_EQ(w.bytes(), wire(GetParam().words, GetParam().length));
}

TEST_P(BinaryLayout, ReadsTheBytesBack) {
  Bytes body = wire(GetParam().words, GetParam().length);
  // Rounds up to a whole word and adds a zero word: 11 bytes become 12 and then 16, and 8 become
  // 12.
  body.resize((body.size() + 3) / 4 * 4 + 4, 0);  // as received: padding and the zero word
  BinaryReader r(body, GetParam().lowWordFirst);
  GetParam().check(r);
  // Comes after the checks because some faults, such as a string without its zero, show only when
  // the field is read.
  EXPECT_TRUE(r.ok()) << r.error();
}

INSTANTIATE_TEST_SUITE_P(Fields, BinaryLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading what other writers may send.

TEST(BinaryReader, FindsFieldsOutOfOrderAndStopsAtTheZeroWord) {
  // Field 4 stands behind the zero word, so it must stay unseen; the others are read in an order
  // unlike the one they are stored in.
  const Bytes body = wordBytes({0x324, 1, 0x510, 2, 0x61, 0x924, 9, 0, 0x424, 4});
  BinaryReader r(body, false);
  EXPECT_EQ(r.u32(9), 9u);
  EXPECT_EQ(r.string(5), "a");
  EXPECT_EQ(r.u32(3), 1u);
  EXPECT_EQ(r.u32(4), std::nullopt);
  EXPECT_TRUE(r.ok());
}

TEST(BinaryReader, AMissingRecordIsAnEmptyScope) {
  const Bytes body = wordBytes({0x324, 1, 0});
  BinaryReader r(body, false);
  // The lookup gives back a reader even when nothing matches, so a caller can go on asking for
  // fields and get nothing, without a null check.
  BinaryReader missing = r.record(9);
  EXPECT_FALSE(missing.present());
  EXPECT_EQ(missing.u32(1), std::nullopt);
  EXPECT_EQ(r.u32(3), 1u);
}

TEST(BinaryReader, ReadsNoFieldOfAnotherKind) {
  // Field 3 is a number and field 4 a string. Each is then asked for as the other kind, so a
  // matching number alone must not be enough.
  const Bytes body = wordBytes({0x324, 1, 0x410, 1, 0});
  BinaryReader r(body, false);
  EXPECT_EQ(r.string(3), std::nullopt);
  EXPECT_EQ(r.u32(4), std::nullopt);
}

struct BadBody {
  const char* name;
  Words words;
  // Empty where the fault shows without any field being read; the other rows have to read the
  // field to bring the fault out.
  std::function<void(BinaryReader&)> read;
  const char* error;
};

void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

// Faults in a tag or length are reported at the tag word, faults in the content at the first
// content byte, which is 8 for a first field. In the row with count 0x40000000, four bytes per
// element make 2 to the 32, which wraps to 0 in 32 bits and would then match the zero bytes left.
const BadBody kBadBodies[] = {
    {"string_past_its_scope", {0x510, 100, 0x61}, [](BinaryReader&) {},
     "field runs past the end of its scope at offset 0"},
    {"length_word_with_the_top_bit", {0x324, 1, 0x510, 0x80000000}, [](BinaryReader&) {},
     "length word 2147483648 out of range at offset 8"},
    {"length_word_missing", {0x510}, [](BinaryReader&) {}, "missing length word at offset 0"},
    {"unknown_kind", {0x160, 1}, [](BinaryReader&) {}, "unknown field kind 96 at offset 0"},
    {"sized_record", {0x144, 1}, [](BinaryReader&) {}, "bad value size in tag word 324 at offset 0"},
    {"unsigned_of_three_bytes", {0x123, 1}, [](BinaryReader&) {}, "bad value size in tag word 291 at offset 0"},
    {"string_without_its_zero", {0x510, 2, 0x6261}, [](BinaryReader& r) { EXPECT_EQ(r.string(5), std::nullopt); },
     "string without its terminating zero at offset 8"},
    {"count_beyond_the_bytes", {0x1750, 4, 0x40000000},
     [](BinaryReader& r) { EXPECT_EQ(r.countedArray(23, 4), std::nullopt); },
     "array length disagrees with its elements at offset 8"},
    {"count_short_of_the_length", {0x1750, 12, 1, 5, 6},
     [](BinaryReader& r) { EXPECT_EQ(r.countedArray(23, 4), std::nullopt); },
     "array length disagrees with its elements at offset 8"},
    {"array_without_count", {0x1750, 0}, [](BinaryReader& r) { EXPECT_EQ(r.countedArray(23, 4), std::nullopt); },
     "array without its count at offset 8"},
    {"plain_array_of_a_broken_length", {0x1750, 5, 1, 2},
     [](BinaryReader& r) { EXPECT_EQ(r.array(23, 4), std::nullopt); },
     "array length is no whole number of elements at offset 8"},
};

class BinaryRefuses : public ::testing::TestWithParam<BadBody> {};

TEST_P(BinaryRefuses, WithAReasonAndNoOverRead) {
  // The words go in without a closing zero word, so the reader has only the size of the body to
  // tell it where to stop.
  const Bytes body = wordBytes(GetParam().words);
  BinaryReader r(body, false);
  GetParam().read(r);
  EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BinaryRefuses, ::testing::ValuesIn(kBadBodies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryReader, ARecordIsBoundedByItsOwnLength) {
  // Record 1 announces 8 bytes: its u32 field 2 lies inside, field 3 after it.
  const Bytes body = wordBytes({0x140, 8, 0x224, 0x10, 0x324, 7, 0});
  BinaryReader r(body, false);
  BinaryReader inner = r.record(1);
  EXPECT_EQ(inner.u32(2), 0x10u);
  // Field 3 follows directly in memory, yet the record ends after its 8 bytes, so only the outer
  // reader may find it.
  EXPECT_EQ(inner.u32(3), std::nullopt);
  EXPECT_EQ(r.u32(3), 7u);
}

TEST(BinaryReader, ReadsAnElementSizeOtherThanTheCallersFromTheSizeByte) {
  BinaryWriter w(true);
  w.putCountedArray(23, {0x1122, 0x3344}, 2);
  const Bytes body = w.bytes();
  BinaryReader r(body, true);
  // Asks for 4-byte elements although 2-byte ones were written. The size byte decides, and
  // elementSize tells the caller which width was found.
  const std::optional<NumberArray> a = r.countedArray(23, 4);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->elementSize, 2u);
  EXPECT_EQ(a->values, (Values{0x1122, 0x3344}));
}

}  // namespace
}  // namespace wirepeer
