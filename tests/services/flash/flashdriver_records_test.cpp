// The records of the FlashDriver interface and the field codecs under them:
// their ascii forms written out by hand from the formats and read by the
// independent peer, their decoding from bodies that the peer writes and
// from malformed ones, and their log forms.
#include "flashdriver_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "flashdriver_test_support.h"
#include "gen_string.h"
#include "wirepeer_ascii.h"

namespace {

using flash_test::address;
using flash_test::bodyText;
using flash_test::incoming;
using flash_test::logged;
using flash_test::outgoing;
using flash_test::taken;
using flash_test::wide;

// ---- Writing: each field as the format says, by hand ------------------------------

struct WriteCase {
  // Also becomes the test's name in gtest, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(STPMessage&)> write;
  // The whole expected body, compared character by character, so its spaces count too. A field
  // ends in one space and a record's end adds another, which makes two spaces before a closing
  // brace.
  const char* text;
  // What the independent reader makes of the body.
  std::function<void(const wirepeer::AsciiBody&)> peer;
};

// Found by gtest through argument-dependent lookup. Without it a failure would show the raw bytes
// of the case instead of its name.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The static arrays are lent to the records that are written or logged. Those records must not be
// destroyed, since destroy frees its storage as heap memory.
uint8_t bytes2[] = {0x01, 0xff};
uint16_t halves[] = {0x1ff};
uint32_t words[] = {0xffffffff, 0};

const WriteCase kWrites[] = {
    {"einfo_with_text",
     [](STPMessage& m) {
       // The record's text is a plain char pointer, hence the cast. Writing only reads it, and
       // this record is never destroyed, so a literal will do.
       asciiPutRecord(m, "einfo", EInfo{5, const_cast<char*>("a\"b")});
     },
     "einfo:{ id:0x5 str:\"a\\\"b\"  } ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* e = b.field("einfo");
       // An ASSERT inside a lambda leaves only the lambda. That is enough here, because the reads
       // that depend on the pointer follow it in the same lambda.
       ASSERT_NE(e, nullptr);
       EXPECT_EQ(e->u32("id"), 5u);
       EXPECT_EQ(e->string("str"), "a\"b");
     }},
    {"einfo_cleared",
     [](STPMessage& m) {
       asciiPutRecord(m, "einfo", EInfo{0, nullptr});
     },
     "einfo:{ id:0x0 str:null  } ",
     [](const wirepeer::AsciiBody& b) {
       ASSERT_NE(b.field("einfo"), nullptr);
       // A null text is written as the bare word null, without quotes, so the reader can tell it
       // from a text that spells the same word.
       EXPECT_TRUE(b.field("einfo")->field("str")->isNull());
     }},
    {"array8",
     [](STPMessage& m) {
       asciiPutRecord(m, "map", FlashDriverArray8{2, bytes2});
     },
     "map:{ count:0x2 data:(0x2 )[ 0x1 0xff  ]  } ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* data = b.field("map")->field("data");
       ASSERT_NE(data, nullptr);
       EXPECT_EQ(data->count, 2u);
       ASSERT_EQ(data->items.size(), 2u);
       EXPECT_EQ(data->items[1].value.u32(), 0xffu);
     }},
    {"array_empty",
     [](STPMessage& m) {
       asciiPutRecord(m, "map", FlashDriverArray8{0, nullptr});
     },
     "map:{ count:0x0 data:(0x0 )[  ]  } ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.field("map")->field("data")->count, 0u); }},
    {"array_negative_count_announces_none",
     [](STPMessage& m) {
       // The count goes out as its 32-bit pattern, 0xffffffff for -1. The array then has neither a
       // count in parentheses nor elements, although the data pointer is valid.
       asciiPutRecord(m, "map", FlashDriverArray8{-1, bytes2});
     },
     "map:{ count:0xffffffff data:[  ]  } ",
     [](const wirepeer::AsciiBody& b) { EXPECT_FALSE(b.field("map")->field("data")->count.has_value()); }},
    {"array16_keeps_16_bits",
     [](STPMessage& m) {
       // 0x1ff needs nine bits, so a writer that cut elements to a byte would put 0xff here.
       asciiPutRecord(m, "data", FlashDriverArray16{1, halves});
     },
     "data:{ count:0x1 data:(0x1 )[ 0x1ff  ]  } ", nullptr},
    {"array32",
     [](STPMessage& m) {
       asciiPutRecord(m, "arch_info", FlashDriverArray32{2, words});
     },
     "arch_info:{ count:0x2 data:(0x2 )[ 0xffffffff 0x0  ]  } ", nullptr},
    {"address_high_word_0", [](STPMessage& m) { asciiPutAddress(m, "base", address(0x1000)); },
     "base:{ 0x000001000  } ",
     [](const wirepeer::AsciiBody& b) {
       // An address is one number made of the high word without padding and the low word in eight
       // digits. For 0x1000 that is 0 followed by 00001000, and the reader must get the plain
       // value back.
       ASSERT_EQ(b.field("base")->items.size(), 1u);
       EXPECT_EQ(b.field("base")->items[0].value.u64(), 0x1000u);
     }},
    {"address_invalid", [](STPMessage& m) { asciiPutAddress(m, "address", address(~uint64_t{0})); },
     "address:{ 0xffffffffffffffff  } ", nullptr},
    {"agent_descriptor",
     [](STPMessage& m) {
       // The field values differ from one another, so two swapped fields would change the text. 1
       // << 32 has a low word of zero and comes out as 1 followed by eight zeros.
       const AgentDescriptor agent{address(0x40000000), address(0x400000e0), 226, address(1ull << 32), 16, 4, 8, 20000};
       asciiPutRecord(m, "agent", agent);
     },
     "agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x0400000e0  } agent_size:0xe2 "
     "safe_begin:{ 0x100000000  } safe_length:0x10 wait_cycle_begin_off:0x4 wait_cycle_size:0x8 "
     "timeout_ms:0x4e20  } ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* agent = b.field("agent");
       ASSERT_NE(agent, nullptr);
       // Only the high word of this address is set, so a reader or writer that dropped it would
       // give 0.
       EXPECT_EQ(agent->field("safe_begin")->items[0].value.u64(), 1ull << 32);
       EXPECT_EQ(agent->u32("timeout_ms"), 20000u);
     }},
};

class RecordWrite : public ::testing::TestWithParam<WriteCase> {};

// Two separate checks are made on one body: the handwritten text fixes the exact form, and the
// peer's parser shows that another reader takes it for the same fields.
TEST_P(RecordWrite, WritesTheFormatAndThePeerReadsIt) {
  const WriteCase& c = GetParam();
  auto m = outgoing();
  c.write(*m);
  // EXPECT rather than ASSERT, so that a difference in the text still lets the peer report what it
  // makes of the body.
  EXPECT_EQ(bodyText(*m), c.text);
  const wirepeer::AsciiBody body = wirepeer::parseAscii(bodyText(*m));
  EXPECT_TRUE(body.ok()) << body.error;
  // A nullptr in the table gives an empty std::function, and calling that would throw.
  if (c.peer) c.peer(body);
}

INSTANTIATE_TEST_SUITE_P(Forms, RecordWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reading what the peer writes ---------------------------------------------------

TEST(RecordRead, ReadsWhatThePeerWritesInOrder) {
  wirepeer::AsciiWriter w;
  w.beginStruct("data").putInt("count", 3).beginArray("data", 3u);
  // The announced count of 3 matches the elements that follow. Cut to 8 bits they become 1, 0xff
  // and 0, as checked below.
  w.intElement(1).intElement(0x1ff).intElement(0x80000000).endArray().endStruct();
  w.beginStruct("einfo").putInt("id", 0xffffffff).putString("str", "line\none \\ \"q\"").endStruct();
  // finish_addr is left out between start_addr and agent_size, which shows that a missing field
  // does not cost the reader the one after it.
  w.beginStruct("agent").beginStruct("start_addr").int64Element(0x123456789abcdef0).endStruct();
  w.putInt("agent_size", 512).endStruct();
  w.putInt64("crc", 0xffffffff);
  auto m = incoming(w.text());

  FlashDriverArray8 data{};
  EInfo einfo{};
  AgentDescriptor agent{};
  asciiGetRecord(*m, "data", data);
  asciiGetRecord(*m, "einfo", einfo);
  asciiGetRecord(*m, "agent", agent);
  // Read as 64 bits, the value must stay 0xffffffff. Sign extension from 32 bits would turn it
  // into all ones.
  EXPECT_EQ(asciiGetInt64(*m, "crc"), 0xffffffffu);

  // ASSERT, because the lines below index three elements and must not run on a shorter array.
  ASSERT_EQ(data.count, 3);
  EXPECT_EQ(data.data[0], 1);
  EXPECT_EQ(data.data[1], 0xff);  // the low 8 bits
  EXPECT_EQ(data.data[2], 0);
  // The 32-bit pattern 0xffffffff lands in a signed field, so it reads as -1.
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.str, "line\none \\ \"q\"");
  EXPECT_EQ(wide(agent.start_addr), 0x123456789abcdef0u);
  EXPECT_EQ(wide(agent.finish_addr), 0u);  // missing: address 0
  EXPECT_EQ(agent.agent_size, 512);
  // Decoding allocated the elements and the text, and the caller has to free them. The agent holds
  // only numbers and addresses and needs no such call.
  data.destroy();
  einfo.destroy();
}

TEST(RecordRead, ElementsKeepTheLowBitsOfTheirWidth) {
  // The same two values go to an 8-bit and a 16-bit array: 0x12345 becomes 0x45 in one and 0x2345
  // in the other. One space before the closing bracket is accepted as well as the two that the
  // writer puts there.
  auto m = incoming(
      "a:{ count:0x2 data:(0x2 )[ 0x1ff 0x12345 ]  } b:{ count:0x2 data:(0x2 )[ 0x1ff 0x12345 ]  } "
      "c:{ count:0x1 data:(0x1 )[ 0xffffffff ]  } ");
  FlashDriverArray8 a{};
  FlashDriverArray16 b{};
  FlashDriverArray32 c{};
  asciiGetRecord(*m, "a", a);
  asciiGetRecord(*m, "b", b);
  asciiGetRecord(*m, "c", c);
  EXPECT_EQ(a.data[0], 0xff);
  EXPECT_EQ(a.data[1], 0x45);
  EXPECT_EQ(b.data[0], 0x1ff);
  EXPECT_EQ(b.data[1], 0x2345);
  EXPECT_EQ(c.data[0], 0xffffffffu);
  a.destroy();
  b.destroy();
  c.destroy();
}

// Counts from a peer: the storage is what the array announces, bounded by
// the body; the record's count never exceeds the elements stored.
struct CountCase {
  const char* name;
  const char* text;
  int32_t count;  // the record's count after decoding; -1: from 1 to what the body can hold
  bool stored;    // whether there is storage
  uint8_t first;  // the first element, when there is storage
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// The decoded count is the smaller of the count field and the storage, and 0 when the field is
// negative. Field 9 with an array of 2 gives 2, and field 1 with an array of 3 gives 1. An array
// that announces no count gets no storage, even when elements follow.
const CountCase kCounts[] = {
    {"as_written", "m:{ count:0x2 data:(0x2 )[ 0x7 0x8 ]  } ", 2, true, 7},
    {"fewer_elements_than_announced", "m:{ count:0x3 data:(0x3 )[ 0x7 0x8 ]  } ", 3, true, 7},
    {"count_field_above_the_array", "m:{ count:0x9 data:(0x2 )[ 0x7 0x8 ]  } ", 2, true, 7},
    {"count_field_below_the_array", "m:{ count:0x1 data:(0x3 )[ 0x7 0x8 0x9 ]  } ", 1, true, 7},
    {"negative_count_field", "m:{ count:0xffffffff data:(0x1 )[ 0x7 ]  } ", 0, true, 7},
    {"announced_beyond_the_body", "m:{ count:0x7fffffff data:(0x7fffffff )[ 0x7 ]  } ", -1, true, 7},
    {"announced_near_4g", "m:{ count:0x7fffffff data:(0xffffffff )[ 0x7 ]  } ", -1, true, 7},
    {"empty", "m:{ count:0x0 data:(0x0 )[  ]  } ", 0, false, 0},
    {"array_without_count", "m:{ count:0x2 data:[ 0x7 0x8 ]  } ", 0, false, 0},
    {"missing_array", "m:{ count:0x2 } ", 0, false, 0},
    {"missing_record", "n:0x1 ", 0, false, 0},
};

class RecordCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RecordCount, CountNeverExceedsTheStorage) {
  const CountCase& c = GetParam();
  auto m = incoming(c.text);
  FlashDriverArray8 a{};
  asciiGetRecord(*m, "m", a);
  // For a huge announcement the exact count is left open, but it cannot pass the length of the
  // body. Both such texts are 50 characters long, so a count from 1 to 50 is accepted.
  if (c.count >= 0) {
    EXPECT_EQ(a.count, c.count);
  } else {
    EXPECT_GE(a.count, 1);
    EXPECT_LE(a.count, static_cast<int32_t>(std::string(c.text).size()));
  }
  // Checked apart from the count, because a negative count field leaves a count of 0 with storage
  // that still has to be freed.
  EXPECT_EQ(a.data != nullptr, c.stored);
  if (a.data) {
    EXPECT_EQ(a.data[0], c.first);
  }
  // A user copies count elements: the sanitizer build checks that they lie
  // inside the storage.
  volatile uint32_t sum = 0;
  for (int32_t i = 0; i < a.count; ++i) sum = sum + a.data[i];
  // Runs for the cases without storage too, so destroy has to accept a null data pointer.
  a.destroy();
}

INSTANTIATE_TEST_SUITE_P(Peers, RecordCount, ::testing::ValuesIn(kCounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordRead, MissingFieldsReadAsZeroNullAndAddress0) {
  auto m = incoming("other:0x1 ");
  // Starts from 7, so the 0 below proves that decoding a missing record overwrites the field and
  // does not just leave it alone.
  EInfo einfo{7, nullptr};
  asciiGetRecord(*m, "einfo", einfo);
  EXPECT_EQ(einfo.id, 0);
  EXPECT_EQ(einfo.str, nullptr);
  EXPECT_EQ(wide(asciiGetAddress(*m, "base")), 0u);
  EXPECT_EQ(asciiGetInt(*m, "other"), 1u);  // reading goes on after the missing ones
}

TEST(RecordRead, TextsNullAndQuotedNull) {
  // The two texts differ only in their quotes: the bare word gives a null pointer, the quoted one
  // a text of four letters.
  auto m = incoming("a:{ id:0x1 str:null  } b:{ id:0x2 str:\"null\"  } ");
  EInfo a{};
  EInfo b{};
  asciiGetRecord(*m, "a", a);
  asciiGetRecord(*m, "b", b);
  EXPECT_EQ(a.str, nullptr);
  EXPECT_EQ(taken(b.str), "null");
}

TEST(RecordRead, FlagsBecome0Or1) {
  // Any nonzero 32-bit value counts as set. 0xffffff00 and 0x100 have a low byte of zero, so
  // narrowing before the test would wrongly give 0. The last flag read, e, is missing and gives 0.
  auto m = incoming("a:0x2 b:0x0 c:0xffffff00 d:0x100 ");
  EXPECT_EQ(asciiGetFlag(*m, "a"), 1);
  EXPECT_EQ(asciiGetFlag(*m, "b"), 0);
  EXPECT_EQ(asciiGetFlag(*m, "c"), 1);
  EXPECT_EQ(asciiGetFlag(*m, "d"), 1);  // not the low 8 bits
  EXPECT_EQ(asciiGetFlag(*m, "e"), 0);
}

// ---- Clearing and freeing ----------------------------------------------------------

TEST(RecordLife, ClearLeavesAddressesAndDestroyFrees) {
  AgentDescriptor agent{address(1), address(2), 3, address(4), 5, 6, 7, 8};
  agent.clear();
  EXPECT_EQ(wide(agent.start_addr), 1u);
  EXPECT_EQ(wide(agent.safe_begin), 4u);
  // The OR is 0 only if each of the five numbers is 0, so one comparison covers them all.
  EXPECT_EQ(
      agent.agent_size | agent.safe_length | agent.wait_cycle_begin_off | agent.wait_cycle_size | agent.timeout_ms, 0);

  // The text must come from the heap, since destroy frees it.
  EInfo einfo{4, gen_strdup("x")};
  einfo.destroy();  // frees the text (the sanitizer build checks it), keeps the fields
  EXPECT_EQ(einfo.id, 4);
  // Destroy leaves the old pointer in place, and clear then only resets it. The order matters:
  // clearing first would lose the one pointer to the text.
  einfo.clear();
  EXPECT_EQ(einfo.str, nullptr);

  FlashDriverArray32 a{2, static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)))};
  a.destroy();
  a.clear();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.data, nullptr);
}

// ---- Log forms ------------------------------------------------------------------------

TEST(RecordLog, PrintForms) {
  EXPECT_EQ(logged([](STPLog& log) { EInfo{5, const_cast<char*>("abc")}.print(log); }), "{id:0x5 str:\"abc\"}");
  // The log shows a null text as an empty quoted one, whereas a message body says null. A log line
  // therefore cannot tell null from empty.
  EXPECT_EQ(logged([](STPLog& log) { EInfo{-1, nullptr}.print(log); }), "{id:0xffffffff str:\"\"}");
  // Each element is followed by a comma and a space, the last one included.
  EXPECT_EQ(logged([](STPLog& log) { FlashDriverArray8{2, bytes2}.print(log); }), "{count:0x2 data:0x1, 0xff, }");
  EXPECT_EQ(logged([](STPLog& log) { FlashDriverArray8{0, nullptr}.print(log); }), "{count:0x0 data:}");
  // In the log an address is always sixteen hex digits without a 0x prefix, unlike its form in a
  // message body.
  EXPECT_EQ(logged([](STPLog& log) { AddressField::print(log, address(~uint64_t{0})); }), "ffffffffffffffff");
  EXPECT_EQ(logged([](STPLog& log) {
              AgentDescriptor{address(0x1000), address(0x10e2), 226, address(0), 0, 4, 8, 20000}.print(log);
            }),
            "{start_addr:0000000000001000 finish_addr:00000000000010e2 agent_size:0xe2 safe_begin:0000000000000000 "
            "safe_length:0x0 wait_cycle_begin_off:0x4 wait_cycle_size:0x8 timeout_ms:0x4e20}");
}

TEST(RecordLog, FieldFormsWithTheirSeparators) {
  // The last argument of each call asks for the separator after the field, so the final field
  // passes false. 1 << 32 shows that the first form keeps 64 bits.
  EXPECT_EQ(logged([](STPLog& log) {
              logLnumField(log, "bi", 1ull << 32, true);
              logNumField(log, "block", 0xffffffff, true);
              logStrField(log, "option", nullptr, true);
              logAddressField(log, "base", address(0x1000), true);
              logRecordField(log, "einfo", EInfo{0, nullptr}, false);
            }),
            "bi:0x100000000, block:0xffffffff, option:\"\", base:0000000000001000, einfo:{id:0x0 str:\"\"}");
}

}  // namespace
