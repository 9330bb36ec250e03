// Binary bodies: the writers against words written out by hand, the
// readers on bodies written by hand and by the independent peer, and the
// peer's strict reader on bodies that our writers make.
#include "stp_bmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen_switch.h"
#include "indgen.h"
#include "message_capture.h"
#include "stp_test_support.h"
#include "wirepeer_binary.h"

namespace {

using stp_test::Bytes;
using wirepeer::wordBytes;

constexpr uint32_t kLow = STP_FLAG_LOW_WORD_FIRST;

// The body content that the writer puts into a message: between the header
// and the final zero word, padded to 4.
Bytes written(uint32_t flags, const std::function<void(STPMessage&)>& write) {
  // The word-order flag is set when the message is constructed, so the writers called by write
  // already see it.
  STPMessage m(1, 2, STP_MSG_BINARY, 0, 0, flags, 0, 0);
  write(m);
  m.finalize(2);
  const Bytes all = stp_test::bytesOf(m);
  // The last four bytes are the zero word that ends the body. Cutting it off lets the rows list
  // only the words of their fields.
  return Bytes(all.begin() + STP_HEADER_LENGTH, all.end() - 4);
}

// A received binary message with the body as given.
std::unique_ptr<STPIncomingMessage> received(const Bytes& body, uint32_t flags = 0) {
  // The packet is encoded by the independent peer, so a reader test does not depend on our own
  // writers.
  wirepeer::Packet p;
  p.header.type = STP_MSG_BINARY;
  p.header.flags = flags;
  p.body = body;
  const Bytes bytes = wirepeer::encode(p);
  return std::make_unique<STPIncomingMessage>(bytes.data(), STP_HEADER_LENGTH,
                                              static_cast<int32_t>(bytes.size()) - STP_HEADER_LENGTH);
}

Bytes padded(Bytes b) {
  // Rounds the size up to the next multiple of 4 and fills with zeros: 5 bytes become 8, and 8
  // stay 8.
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  return b;
}

// Turns a switch that has been read already off for the scope.
class SwitchOff {
 public:
  // The lookup may yield null for an unknown name. That fails the test, and the null checks keep
  // both ends of the scope from using the record.
  explicit SwitchOff(const char* name) : m_record(GSwitch_Lookup(name)) {
    EXPECT_NE(m_record, nullptr) << name;
    if (m_record) GSwitch_Set(m_record, false);
  }
  ~SwitchOff() {
    // The switch is turned on, not set back to an earlier value, so the class fits only switches
    // that are on beforehand.
    if (m_record) GSwitch_Set(m_record, true);
  }

 private:
  GSwitch* m_record;
};

// ---- Writers against hand-written words ---------------------------------------------------

struct WriterRow {
  // One row is a call sequence and the words it must produce. The name goes into the trace,
  // because the loop would otherwise not tell which row failed.
  const char* name;
  uint32_t flags;
  std::function<void(STPMessage&)> write;
  std::vector<uint32_t> words;
};


// A field starts with its tag shifted left by 8 plus a kind byte: 0x324 is field 3 as a 32-bit
// number. Strings, records and arrays add a length word that leaves out the padding. A counted
// array of three 32-bit values has length 16, its count word plus 12 bytes; with low word first, a
// word for the element size follows the count.
TEST(BinaryWriters, WriteTheWordsOfTheFormat) {
  const uint32_t one = 1;
  const uint32_t three[] = {1, 2, 3};
  const uint64_t wide[] = {0x0000000100000002ull};
  const WriterRow rows[] = {
      {"u32 field 3", 0, [](STPMessage& m) { bmsgPutU32(m, 3, 7); }, {0x324, 7}},
      {"string ab", 0, [](STPMessage& m) { bmsgPutString(m, 5, "ab"); }, {0x510, 3, 0x00006261}},
      {"null string", 0, [](STPMessage& m) { bmsgPutString(m, 5, nullptr); }, {0x510, 0}},
      {"empty string", 0, [](STPMessage& m) { bmsgPutString(m, 5, ""); }, {0x510, 1, 0}},
      {"u16", 0, [](STPMessage& m) { bmsgPutU16(m, 6, 0xBEEF); }, {0x622, 0xBEEF}},
      {"u8 then u32 on the next boundary", 0,
       [](STPMessage& m) {
         // The byte ends at offset 5, and the next field has to start at offset 8. The padding is
         // therefore seen as the zero bytes that complete the word 5.
         bmsgPutU8(m, 1, 5);
         bmsgPutU32(m, 2, 6);
       },
       {0x121, 5, 0x224, 6}},
      {"u64 high word first", 0, [](STPMessage& m) { bmsgPutU64(m, 2, 0x0000000100000002ull); }, {0x228, 1, 2}},
      {"u64 low word first with 0x200", kLow, [](STPMessage& m) { bmsgPutU64(m, 2, 0x0000000100000002ull); },
       {0x228, 2, 1}},
      {"double bits", 0, [](STPMessage& m) { bmsgPutDouble(m, 2, 1.0); }, {0x238, 0x3FF00000, 0}},
      {"record holding a byte, length patched", 0,
       [](STPMessage& m) {
         // The mark connects begin and end: the length is unknown when the record starts and is
         // filled in by bmsgEndStruct. Here it is 5, the inner header word plus one byte, without
         // the padding.
         int32_t mark = 0;
         bmsgBeginStruct(m, mark, 9);
         bmsgPutU8(m, 1, 0xAB);
         bmsgEndStruct(m, mark);
       },
       {0x940, 5, 0x121, 0xAB}},
      {"nested records keep their own marks", 0,
       [](STPMessage& m) {
         // Each open record needs its own mark. The inner length is 8 for one 32-bit field; the
         // outer one is 24, made up of the inner header and length (8), its content (8) and the
         // last field (8).
         int32_t outer = 0;
         int32_t inner = 0;
         bmsgBeginStruct(m, outer, 9);
         bmsgBeginStruct(m, inner, 8);
         bmsgPutU32(m, 1, 2);
         bmsgEndStruct(m, inner);
         bmsgPutU32(m, 3, 4);
         bmsgEndStruct(m, outer);
       },
       {0x940, 24, 0x840, 8, 0x124, 2, 0x324, 4}},
      {"record without fields", 0,
       [](STPMessage& m) {
         // A record closed at once has length 0 and is still written, so its header and length
         // word are there.
         int32_t mark = 0;
         bmsgBeginStruct(m, mark, 4);
         bmsgEndStruct(m, mark);
       },
       {0x440, 0}},
      {"counted array of three 32-bit values", 0, [&](STPMessage& m) { bmsgPutCountedArray(m, 23, three, 3, 4); },
       {0x1750, 16, 3, 1, 2, 3}},
      {"counted array with 0x200: the element-size byte", kLow,
       [&](STPMessage& m) { bmsgPutCountedArray(m, 23, three, 2, 4); }, {0x1750, 16, 2, 4, 1, 2}},
      {"64-bit elements with 0x200: size byte, low word first", kLow,
       [&](STPMessage& m) { bmsgPutCountedArray(m, 23, wide, 1, 8); }, {0x1750, 16, 1, 8, 2, 1}},
      {"64-bit elements without 0x200", 0, [&](STPMessage& m) { bmsgPutNumberArray(m, 23, wide, 1, 8); },
       {0x1750, 8, 1, 2}},
      {"untagged record is field 0", 0,
       [&](STPMessage& m) {
         // The record gets tag 0, which leaves the bare kind byte 0x40 as its header word.
         int32_t mark = 0;
         bmsgBeginUntaggedStruct(m, mark);
         bmsgPutU32(m, 0, one);
         bmsgEndStruct(m, mark);
       },
       {0x40, 8, 0x24, 1}},
  };
  for (const WriterRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(written(row.flags, row.write), wordBytes(row.words));
  }
}

TEST(BinaryWriters, TheIndependentPeerReadsWhatTheyWrite) {
  const uint32_t values[] = {7, 8, 9};
  for (uint32_t flags : {0u, kLow}) {
    SCOPED_TRACE(flags);
    const Bytes body = written(flags, [&](STPMessage& m) {
      // The tags are out of numerical order, as a reader must go by tag and not expect them to
      // rise.
      bmsgPutString(m, 80, "svc");
      bmsgPutU8(m, 15, 1);
      bmsgPutU64(m, 39, 0x123456789ABCDEF0ull);
      int32_t mark = 0;
      bmsgBeginStruct(m, mark, 79);
      bmsgPutU32(m, 22, 3);
      bmsgPutCountedArray(m, 23, values, 3, 4);
      bmsgEndStruct(m, mark);
      bmsgPutString(m, 0, nullptr);
    });
    // The reader is told the word order separately, since only the body is passed to it and not
    // the header with its flag.
    wirepeer::BinaryReader reader(body, flags == kLow);
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(reader.string(80), "svc");
    EXPECT_EQ(reader.number(15), 1u);
    EXPECT_EQ(reader.number(39), 0x123456789ABCDEF0ull);
    wirepeer::BinaryReader list = reader.record(79);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list.u32(22), 3u);
    const std::optional<wirepeer::NumberArray> array = list.countedArray(23, 4);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->values, (std::vector<uint64_t>{7, 8, 9}));
    EXPECT_EQ(array->elementSize, 4u);
    // take() shows that the null string was written as a field at all; string() alone yields
    // nothing for it.
    ASSERT_NE(reader.take(0), nullptr);
    EXPECT_FALSE(reader.string(0));
  }
}

// ---- Readers ----------------------------------------------------------------------------------

// 3 (u32 7), 5 (string "ab"), 9 (record holding 1 (u8 0xAB)), at body
// offsets 0, 8 and 20.
const std::vector<uint32_t> kThreeFields = {0x324, 7, 0x510, 3, 0x00006261, 0x940, 5, 0x121, 0xAB};

TEST(BinaryReaders, FieldsReadInOrderMoveTheNextPositionAlong) {
  auto m = received(wordBytes(kThreeFields));
  const int32_t body = STP_HEADER_LENGTH;
  // The expected offsets follow from the sizes: the number takes 8 bytes, and the string takes 8
  // bytes of header and length plus 3 of text, ending at 19. The position is left unrounded there,
  // although the next field starts at 20.
  EXPECT_EQ(bmsgGetU32(*m, 3), 7u);
  EXPECT_EQ(m->nextFieldPos, body + 8);
  char* text = bmsgGetString(*m, 5);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ab");
  // A string from bmsgGetString belongs to the caller, who has to release it.
  gen_hook_free(text);
  EXPECT_EQ(m->nextFieldPos, body + 19);
  STPBmsgWindow saved = 0;
  // Entering narrows the reader to the record's content, which starts behind header and length at
  // 28 and ends at 28 + 5 = 33. The old scope is kept in saved until bmsgLeaveStruct.
  bmsgEnterStruct(*m, saved, 9);
  EXPECT_EQ(m->nextFieldPos, body + 28);
  EXPECT_EQ(m->scopeEnd, body + 33);
  EXPECT_EQ(bmsgGetU8(*m, 1), 0xAB);
  bmsgLeaveStruct(*m, saved);
  EXPECT_EQ(m->nextFieldPos, body + 33);
  // The buffer's own offset and the next field position must agree after leaving; otherwise a
  // following read would start in the wrong place.
  EXPECT_EQ(m->buffer.readOffset(), m->nextFieldPos);
  EXPECT_EQ(bmsgGetU32(*m, 4), 0u);
}

TEST(BinaryReaders, FieldsReadOutOfOrderAreStillFound) {
  auto m = received(wordBytes(kThreeFields));
  STPBmsgWindow saved = 0;
  // The last field is read first. Fields 3 and 5 then lie behind the current position and are
  // found only if the search also covers the start of the scope.
  bmsgEnterStruct(*m, saved, 9);
  EXPECT_EQ(bmsgGetU8(*m, 1), 0xAB);
  bmsgLeaveStruct(*m, saved);
  EXPECT_EQ(bmsgGetU32(*m, 3), 7u);
  char* text = bmsgGetString(*m, 5);
  EXPECT_STREQ(text, "ab");
  gen_hook_free(text);
}

TEST(BinaryReaders, AMissingFieldOrRecordReadsEmptyAndLeavesTheOthersReadable) {
  auto m = received(wordBytes(kThreeFields));
  EXPECT_EQ(bmsgGetU32(*m, 4), 0u);
  EXPECT_EQ(bmsgGetString(*m, 6), nullptr);
  // A negative tag matches no field and reads as 0, just like a tag that is absent.
  EXPECT_EQ(bmsgGetU32(*m, -1), 0u);
  STPBmsgWindow saved = 0;
  // Entering a missing record opens an empty scope. Without it the read of field 3 would find the
  // outer field and pass it off as part of the record. The matching leave is needed here too.
  bmsgEnterStruct(*m, saved, 12);
  EXPECT_EQ(bmsgGetU32(*m, 3), 0u) << "nothing is found in the scope of a missing record";
  bmsgLeaveStruct(*m, saved);
  EXPECT_EQ(bmsgGetU32(*m, 3), 7u);
  bmsgEnterStruct(*m, saved, 9);
  EXPECT_EQ(bmsgGetU8(*m, 1), 0xAB);
  bmsgLeaveStruct(*m, saved);
}

TEST(BinaryReaders, RepeatedNumbersAreTakenOneAfterTheOtherWithTheSwitchOn) {
  // Field 4 occurs twice, behind field 1. With the switch on, a value that has been taken is not
  // returned again, so the third read gives 0, yet field 1 in front of both can still be found.
  const Bytes body = wordBytes({0x124, 100, 0x424, 10, 0x424, 20});
  {
    auto m = received(body);
    EXPECT_EQ(bmsgGetU32(*m, 4), 10u);
    EXPECT_EQ(bmsgGetU32(*m, 4), 20u);
    EXPECT_EQ(bmsgGetU32(*m, 4), 0u);
    EXPECT_EQ(bmsgGetU32(*m, 1), 100u);
  }
  // With the switch off, the same tag is found at its first occurrence again, so both reads give
  // 10.
  SwitchOff off("FixOutOfOrderSTPTagFinding");
  auto m = received(body);
  EXPECT_EQ(bmsgGetU32(*m, 4), 10u);
  EXPECT_EQ(bmsgGetU32(*m, 4), 10u);
}

TEST(BinaryReaders, SixtyFourBitValuesFollowThePacketsWordOrder) {
  // The same two words are read under both orders: 1, 2 gives 0x0000000100000002 by default and
  // 0x0000000200000001 with the low word first.
  EXPECT_EQ(bmsgGetU64(*received(wordBytes({0x228, 1, 2})), 2), 0x0000000100000002ull);
  EXPECT_EQ(bmsgGetU64(*received(wordBytes({0x228, 1, 2}), kLow), 2), 0x0000000200000001ull);
  EXPECT_EQ(bmsgGetU16(*received(wordBytes({0x622, 0xBEEF})), 6), 0xBEEF);
  EXPECT_EQ(bmsgGetDouble(*received(wordBytes({0x238, 0x3FF00000, 0})), 2), 1.0);
}

TEST(BinaryReaders, StringsNullEmptyAndCut) {
  // Three strings: length 0 stands for null, length 1 is just the terminating zero and thus empty,
  // and length 9 claims more than the four bytes left.
  auto m = received(wordBytes({0x110, 0, 0x210, 1, 0, 0x310, 9, 0x00006261}));
  EXPECT_EQ(bmsgGetString(*m, 1), nullptr);
  char* empty = bmsgGetString(*m, 2);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  gen_hook_free(empty);
  EXPECT_EQ(bmsgGetString(*m, 3), nullptr) << "a length beyond the body reads as missing";
  // Unlike the strings above, the result is not released, and the message stays in a local
  // variable while the text is compared.
  auto ref = received(wordBytes({0x110, 3, 0x00006261}));
  EXPECT_STREQ(bmsgGetStringRef(*ref, 1), "ab");
}

TEST(BinaryReaders, ARecordOfLengthZeroIsWarnedAboutAndEmpty) {
  // The capture has to exist before the record is entered, as the warning is issued while its tag
  // is being looked up.
  MessageCapture messages;
  auto m = received(wordBytes({0x440, 0, 0x324, 7}));
  STPBmsgWindow saved = 0;
  bmsgEnterStruct(*m, saved, 4);
  // Field 3 follows the empty record directly. It must not be taken for its content, and it must
  // be readable once the record is left.
  EXPECT_EQ(bmsgGetU32(*m, 3), 0u);
  bmsgLeaveStruct(*m, saved);
  EXPECT_EQ(bmsgGetU32(*m, 3), 7u);
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "findTag: Length is 0\n"));
}

TEST(BinaryReaders, CountedArraysHoldNoMoreThanTheFieldsBytes) {
  // The count claims 0x7fffffff; the field holds two elements, and the
  // field behind it must not be taken for elements.
  auto m = received(wordBytes({0x1750, 12, 0x7FFFFFFF, 5, 6, 0x324, 9}));
  // Starting at -1 shows that the count is written. The length 12 less the count word leaves 8
  // bytes, so two elements of 4 bytes are returned.
  int32_t count = -1;
  auto* values = static_cast<uint32_t*>(bmsgGetCountedArray(*m, 23, count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(values[0], 5u);
  EXPECT_EQ(values[1], 6u);
  gen_hook_free(values);
  EXPECT_EQ(bmsgGetU32(*m, 3), 9u);

  // With this flag the element size also takes a word, so 16 - 8 leaves two elements. Missing that
  // word would return the size 4 as the first value.
  auto low = received(wordBytes({0x1750, 16, 2, 4, 1, 2}), kLow);
  values = static_cast<uint32_t*>(bmsgGetCountedArray(*low, 23, count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(values[1], 2u);
  gen_hook_free(values);

  // The array has no count of its own, so the caller gives the number wanted. Word 0x00020001
  // holds 1 and then 2, and 0x00040003 begins with 3. The nines make an untouched element visible.
  uint16_t narrow[3] = {9, 9, 9};
  bmsgGetNumberArray(*received(wordBytes({0x1750, 8, 0x00020001, 0x00040003})), 23, narrow, 3, 2);
  EXPECT_EQ(narrow[0], 1);
  EXPECT_EQ(narrow[2], 3);
  bmsgGetNumberArray(*received(wordBytes({0x324, 7})), 23, narrow, 3, 2);
  EXPECT_EQ(narrow[0], 0) << "a missing array zeroes the caller's elements";
}

TEST(BinaryReaders, LengthWordsOfTwoToThe31AndMoreNeverMoveTheReaderBack) {
  // As signed numbers the first three are negative, the second being -4, and would move a position
  // backwards when added to it. The last is the largest positive value, where such an addition
  // could overflow.
  for (uint32_t length : {0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    SCOPED_TRACE(length);
    auto m = received(wordBytes({0x124, 1, 0x750, length, 3, 4, 0x324, 9}));
    const int32_t before = m->buffer.readOffset();
    EXPECT_EQ(bmsgGetU32(*m, 3), 0u) << "what lies behind a field that overruns its scope reads as missing";
    EXPECT_GE(m->buffer.readOffset(), before);
    int32_t count = -1;
    EXPECT_EQ(bmsgGetCountedArray(*m, 7, count, 4), nullptr);
    EXPECT_EQ(count, 0);
    // The field in front of the broken one stays readable, so a bad length does not spoil the
    // whole body.
    EXPECT_EQ(bmsgGetU32(*m, 1), 1u);
    STPBmsgWindow saved = 0;
    bmsgEnterStruct(*m, saved, 7);
    // The scope of the overlong record must still end within the message, whatever its length word
    // says.
    EXPECT_LE(m->scopeEnd, m->header.headerLength + m->header.bodyLength);
    bmsgLeaveStruct(*m, saved);
  }
}

TEST(BinaryReaders, ReadWhatTheIndependentPeerWrites) {
  for (bool low : {false, true}) {
    SCOPED_TRACE(low);
    wirepeer::BinaryWriter w(low);
    w.putU32(81, 0xDEAD).putString(80, "name").putU8(15, 1).putU16(6, 0x1234).putU64(39, 0x0102030405060708ull);
    const size_t mark = w.beginStruct(55);
    // Tag 22 is written twice, as the list's own count and as the number of elements. The reader
    // must take them one after the other before it comes to the elements.
    w.putU32(22, 2).putU32(22, 2).putString(23, "a").putString(23, std::nullopt);
    w.endStruct(mark);
    w.putCountedArray(79, {10, 20, 30}, 4);
    auto m = received(padded(w.bytes()), low ? kLow : 0);
    EXPECT_EQ(bmsgGetU32(*m, 81), 0xDEADu);
    char* name = bmsgGetString(*m, 80);
    EXPECT_STREQ(name, "name");
    gen_hook_free(name);
    EXPECT_EQ(bmsgGetU8(*m, 15), 1);
    EXPECT_EQ(bmsgGetU16(*m, 6), 0x1234);
    EXPECT_EQ(bmsgGetU64(*m, 39), 0x0102030405060708ull);
    STPBmsgWindow saved = 0;
    bmsgEnterStruct(*m, saved, 55);
    EXPECT_EQ(bmsgGetU32(*m, STP_BMSG_COUNT_TAG), 2u);
    EXPECT_EQ(bmsgGetU32(*m, STP_BMSG_COUNT_TAG), 2u);
    char* first = bmsgGetString(*m, STP_BMSG_ELEMENTS_TAG);
    EXPECT_STREQ(first, "a");
    gen_hook_free(first);
    // The second element is a null string and comes back as null, so there is nothing to release.
    EXPECT_EQ(bmsgGetString(*m, STP_BMSG_ELEMENTS_TAG), nullptr);
    bmsgLeaveStruct(*m, saved);
    int32_t count = 0;
    auto* values = static_cast<uint32_t*>(bmsgGetCountedArray(*m, 79, count, 4));
    ASSERT_EQ(count, 3);
    EXPECT_EQ(values[2], 30u);
    gen_hook_free(values);
  }
}

}  // namespace
