/*
 * Checks the ascii message form from both ends: what the writers put into a body and what the
 * readers make of one. Writer tests fill an STPMessage and compare its bytes with text written out
 * by hand, then let the wirepeer parser read the same bytes. Reader tests turn hand-written text
 * into an STPIncomingMessage through sent or received, with or without the final zero word, and
 * run the same reads on both. Reads share the position kept in the message, so their order within
 * a case is part of what is tested. The last tests send one side's output through the other side.
 */
#include "stp_ascii.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "indgen.h"
#include "message_capture.h"
#include "wirepeer_ascii.h"

namespace {

using Incoming = std::unique_ptr<STPIncomingMessage>;

// A received message whose body is exactly these bytes: no zero word is
// added, so a text without one ends at the end of the packet.
Incoming received(const std::string& body) {
  // The header is all zeros but for its first two 32-bit words, the header length and the body
  // length. The size comes from the string and not from a zero byte, so a body may hold zero bytes
  // itself.
  std::string packet(STP_HEADER_LENGTH, '\0');
  const int32_t lengths[2] = {STP_HEADER_LENGTH, static_cast<int32_t>(body.size())};
  std::memcpy(packet.data(), lengths, sizeof lengths);
  packet += body;
  return Incoming(new STPIncomingMessage(packet.data(), STP_HEADER_LENGTH, static_cast<int32_t>(body.size())));
}

// The body as the sender writes it: the text and the final zero word.
Incoming sent(const std::string& text) { return Incoming(stpIncomingFromText(text.c_str())); }

// Runs to the end of the buffer's data and not to the first zero byte, so padding and zero words
// show up in a comparison. On a message that is not finalized it gives just the text written so
// far.
std::string bodyText(const STPMessage& m) {
  const char* start = stpBodyStart(m);
  return std::string(start, reinterpret_cast<const char*>(m.buffer.data()) + m.buffer.dataSize());
}

// A string result, freed; "<null>" for null.
std::string taken(char* text) {
  std::string result = text ? text : "<null>";
  gen_hook_free(text);
  return result;
}

// The length starts at -1 so that a reader that forgets to set it is noticed: cast to size_t it is
// the largest size there is, and the string constructor throws instead of giving an empty word
// that could match.
std::string nextWord(STPIncomingMessage& m) {
  int32_t length = -1;
  const char* word = asciiNextWord(m, length);
  return std::string(word, static_cast<size_t>(length));
}

std::string getWord(STPIncomingMessage& m, const char* name) {
  int32_t length = -1;
  const char* word = asciiGetWord(m, name, length);
  return std::string(word, static_cast<size_t>(length));
}

// ---- Writers: the text of each form, written out by hand ---------------------

struct WriteCase {
  // Ends up in the test's name, so it may hold only letters, digits and underscores and must
  // differ from row to row. The same holds for the names in the other case tables.
  const char* name;
  std::function<void(STPMessage&)> write;
  // The whole body must equal this text. As a C string it ends at its first zero byte, so a body
  // with even one zero byte too many fails the comparison.
  const char* text;
  // What the independent reader makes of it; null for pieces that are not
  // whole items.
  std::function<void(const wirepeer::AsciiBody&)> peer;
};

// googletest finds this overload by the argument's type and uses it when it reports a parameter.
// Without it the report would show the raw bytes of the struct, pointers included.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Each row's writer starts on an empty message. Items end with a blank of their own, which is why
// the expected texts end with one too. A 64-bit number has its low half padded to eight digits
// behind the high half: 5 is 0x0 and 00000005, and 0x1200000034 is 0x12 and 00000034.
const WriteCase kWrites[] = {
    {"token", [](STPMessage& m) { asciiPutToken(m, "detect"); }, "detect ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.nameToken(), "detect"); }},
    {"empty_and_null_tokens_are_a_blank",
     [](STPMessage& m) {
       // Each call adds nothing but the closing blank, so the two calls together leave two blanks.
       asciiPutToken(m, "");
       asciiPutToken(m, nullptr);
     },
     "  ", nullptr},
    {"int_zero", [](STPMessage& m) { asciiPutInt(m, "a", 0); }, "a:0x0 ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u32("a"), 0u); }},
    {"int_minus_one_as_twos_complement", [](STPMessage& m) { asciiPutInt(m, "n", static_cast<uint32_t>(-1)); },
     "n:0xffffffff ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u32("n"), 0xFFFFFFFFu); }},
    {"int_without_leading_zeros", [](STPMessage& m) { asciiPutInt(m, "addr", 0x00C3F904); }, "addr:0xc3f904 ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u32("addr"), 0xC3F904u); }},
    {"int64_five_has_eight_low_digits", [](STPMessage& m) { asciiPutInt64(m, "v", 5); }, "v:0x000000005 ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u64("v"), 5u); }},
    {"int64_two_to_the_32", [](STPMessage& m) { asciiPutInt64(m, "v", uint64_t{1} << 32); }, "v:0x100000000 ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u64("v"), uint64_t{1} << 32); }},
    {"int64_all_ones", [](STPMessage& m) { asciiPutInt64(m, "ti", ~uint64_t{0}); }, "ti:0xffffffffffffffff ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u64("ti"), ~uint64_t{0}); }},
    {"int64_low_half_keeps_its_zeros", [](STPMessage& m) { asciiPutInt64(m, "v", 0x1200000034ull); },
     "v:0x1200000034 ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.u64("v"), 0x1200000034ull); }},
    {"string", [](STPMessage& m) { asciiPutString(m, "s", "abc"); }, "s:\"abc\" ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.string("s"), "abc"); }},
    {"string_escapes_newline_quote_backslash", [](STPMessage& m) { asciiPutString(m, "s", "a\nb\"c\\d"); },
     "s:\"a\\nb\\\"c\\\\d\" ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.string("s"), "a\nb\"c\\d"); }},
    {"string_keeps_other_bytes", [](STPMessage& m) { asciiPutString(m, "s", "\r\t\xE9 x"); },
     "s:\"\r\t\xE9 x\" ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.string("s"), "\r\t\xE9 x"); }},
    {"empty_string", [](STPMessage& m) { asciiPutString(m, "s", ""); }, "s:\"\" ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.string("s"), ""); }},
    {"null_string_is_the_bare_word", [](STPMessage& m) { asciiPutString(m, "s", nullptr); }, "s:null ",
     [](const wirepeer::AsciiBody& b) { EXPECT_TRUE(b.field("s")->isNull()); }},
    {"word", [](STPMessage& m) { asciiPutWord(m, "side", "server"); }, "side:server ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.word("side"), "server"); }},
    {"empty_word_is_name_colon_blank", [](STPMessage& m) { asciiPutWord(m, "side", ""); }, "side: ", nullptr},
    {"raw_string_is_not_escaped", [](STPMessage& m) { asciiPutRawString(m, "fmt", "ti:%u8% | ok:%u4%\\n"); },
     "fmt:\"ti:%u8% | ok:%u4%\\n\" ",
     [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.field("fmt")->raw, "ti:%u8% | ok:%u4%\\n"); }},
    {"raw_string_element_and_empty_raw", [](STPMessage& m) {
       // Raw strings treat null as empty and write a pair of quotes. That differs from
       // asciiPutString, where null becomes the bare word null and stays distinct from an empty
       // text.
       asciiPutRawStringElement(m, "x");
       asciiPutRawString(m, "e", nullptr);
     },
     "\"x\" e:\"\" ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.field("e")->raw, ""); }},
    {"array_with_count",
     [](STPMessage& m) {
       // The opening gives the count and "[ ", each element brings its own trailing blank, and the
       // end adds " ] ". That makes two blanks before the closing bracket, and the same two in an
       // empty array.
       asciiBeginArray(m, "a", 3);
       for (uint32_t v : {1u, 2u, 0x10u}) asciiPutIntElement(m, v);
       asciiEndArray(m);
     },
     "a:(0x3 )[ 0x1 0x2 0x10  ] ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* a = b.field("a");
       ASSERT_NE(a, nullptr);
       EXPECT_EQ(a->count, 3u);
       ASSERT_EQ(a->items.size(), 3u);
       EXPECT_EQ(a->items[2].value.u32(), 0x10u);
     }},
    {"array_without_count",
     [](STPMessage& m) {
       // A count of -1 leaves out the whole parenthesis, so the receiver is not told how many
       // elements follow. That is different from a count of 0, which is written as (0x0 ).
       asciiBeginArray(m, "a", -1);
       asciiPutInt64Element(m, 5);
       asciiPutStringElement(m, nullptr);
       asciiEndArray(m);
     },
     "a:[ 0x000000005 null  ] ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* a = b.field("a");
       ASSERT_NE(a, nullptr);
       EXPECT_EQ(a->count, std::nullopt);
       ASSERT_EQ(a->items.size(), 2u);
       EXPECT_EQ(a->items[0].value.u64(), 5u);
       EXPECT_TRUE(a->items[1].value.isNull());
     }},
    {"empty_array_with_count_zero",
     [](STPMessage& m) {
       asciiBeginArray(m, "e", 0);
       asciiEndArray(m);
     },
     "e:(0x0 )[  ] ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.field("e")->count, 0u); }},
    {"unnamed_array",
     [](STPMessage& m) {
       asciiBeginArrayElement(m, 1);
       asciiPutStringElement(m, "q");
       asciiEndArray(m);
     },
     "(0x1 )[ \"q\"  ] ", [](const wirepeer::AsciiBody& b) { EXPECT_EQ(b.items.at(0).value.count, 1u); }},
    {"record_ends_with_two_blanks",
     [](STPMessage& m) {
       asciiBeginStruct(m, "einfo");
       asciiPutInt(m, "id", 5);
       asciiPutString(m, "str", "abc");
       asciiEndStruct(m);
     },
     "einfo:{ id:0x5 str:\"abc\"  } ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* r = b.field("einfo");
       ASSERT_NE(r, nullptr);
       EXPECT_EQ(r->u32("id"), 5u);
       EXPECT_EQ(r->string("str"), "abc");
     }},
    {"array_of_records",
     [](STPMessage& m) {
       // Each begin call needs its end call, inner ones first. The last record closes with "} "
       // and the array with " ] ", hence the two blanks between the two brackets.
       asciiBeginArray(m, "regs", 2);
       for (uint32_t v : {1u, 2u}) {
         asciiBeginStructElement(m);
         asciiPutInt(m, "n", v);
         asciiEndStruct(m);
       }
       asciiEndArray(m);
     },
     "regs:(0x2 )[ { n:0x1  } { n:0x2  }  ] ",
     [](const wirepeer::AsciiBody& b) {
       const wirepeer::AsciiValue* a = b.field("regs");
       ASSERT_NE(a, nullptr);
       ASSERT_EQ(a->items.size(), 2u);
       EXPECT_EQ(a->items[1].value.u32("n"), 2u);
     }},
    {"text_and_bytes_unchanged",
     [](STPMessage& m) {
       // These calls add neither a name nor a blank, so "ab" and "cd" join up. The length limits
       // the bytes taken, 2 of "cdXX", and a zero byte ends them earlier: "\0z" adds nothing. Null
       // adds nothing either, whatever length comes with it.
       asciiPutText(m, "ab");
       asciiPutText(m, "");
       asciiPutText(m, nullptr);
       asciiPutBytes(m, "cdXX", 2);
       asciiPutBytes(m, "\0z", 2);
       asciiPutBytes(m, nullptr, 3);
     },
     "abcd", nullptr},
};

class AsciiWrite : public testing::TestWithParam<WriteCase> {};

// The exact text is compared first, then the other parser reads it, so a form that our own writer
// and reader both get wrong in the same way would still show. The message is not finalized, which
// keeps the zero word out of both checks.
TEST_P(AsciiWrite, WritesTheFormAndTheIndependentReaderReadsIt) {
  const WriteCase& c = GetParam();
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0x41, 0, 0);
  c.write(m);
  EXPECT_EQ(bodyText(m), c.text);
  if (c.peer) {
    const wirepeer::AsciiBody body = wirepeer::parseAscii(bodyText(m));
    EXPECT_TRUE(body.ok()) << body.error;
    c.peer(body);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, AsciiWrite, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Text is text, whatever the word order of the message's binary values.
TEST(AsciiWriters, WriteNoElementSizeBytesInAMessageWithLowWordFirst) {
  // The number has different halves, 1 and 2, so halves written in swapped order would show as
  // 0x200000001. The bytes "ab" must come first with nothing before them, and no blank follows, so
  // the field name joins on as "abv".
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, STP_FLAG_LOW_WORD_FIRST, 0, 0);
  asciiPutBytes(m, "ab", 2);
  asciiPutInt64(m, "v", 0x100000002ull);
  EXPECT_EQ(bodyText(m), "abv:0x100000002 ");
}

TEST(AsciiWriters, AFinishedMessageCarriesTheTextThenZerosToTheZeroWord) {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0, 0, 0);
  asciiPutToken(m, "x");
  asciiPutInt(m, "a", 1);
  m.finalize(2);
  // The text "x a:0x1 " has 8 bytes and the zero word adds 4. The expected string is given its
  // length of 12, since a plain literal would end at the first zero.
  EXPECT_EQ(m.header.bodyLength, 12);
  EXPECT_EQ(bodyText(m), std::string("x a:0x1 \0\0\0\0", 12));
}

// ---- Readers: bodies written out by hand --------------------------------------

struct ReadCase {
  const char* name;
  const char* text;
  // Called once for the body with its zero word and once for the body without it, so its
  // expectations must hold for both, and it must not keep anything from one call to the next.
  std::function<void(STPIncomingMessage&)> read;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Reads the number fields named, in this order, expecting these values.
std::function<void(STPIncomingMessage&)> readInts(std::vector<std::pair<const char*, uint32_t>> fields) {
  // The list is copied into the function, because the table keeps the function long after this
  // call has returned. The fields are looked up strictly in list order, as each lookup may move
  // the read position.
  return [fields](STPIncomingMessage& m) {
    for (const auto& [name, value] : fields) EXPECT_EQ(asciiGetInt(m, name), value) << name;
  };
}

// Enters the record r, reads its field a, leaves it and reads the field n.
std::function<void(STPIncomingMessage&)> readRecord(uint32_t a, uint32_t n) {
  // The pointer that entering fills in is the way back out: leaving needs the same one, also when
  // r was not found or is not a record.
  return [=](STPIncomingMessage& m) {
    const char* saved = nullptr;
    asciiEnterStruct(m, saved, "r");
    EXPECT_EQ(asciiGetInt(m, "a"), a);
    asciiLeaveStruct(m, saved);
    EXPECT_EQ(asciiGetInt(m, "n"), n);
  };
}

// A lookup that finds its field next in line moves past it, while one that has to search ahead
// leaves the read position alone. With a, b and c holding 1, 2 and 3, reading b gives 2 without
// moving, a gives 1 and moves on to b, c gives 3 without moving, and b can be read again. A field
// that was passed in order is gone: a second read of a gives 0.
const ReadCase kReads[] = {
    {"fields_in_order", "detect ti:0x5 bi:0x000000007 name:\"abc\" ok:0x1 ",
     [](STPIncomingMessage& m) {
       EXPECT_EQ(nextWord(m), "detect");
       EXPECT_EQ(asciiGetInt64(m, "ti"), 5u);
       EXPECT_EQ(asciiGetInt64(m, "bi"), 7u);
       EXPECT_EQ(taken(asciiGetString(m, "name")), "abc");
       EXPECT_EQ(asciiGetInt(m, "ok"), 1u);
     }},
    {"fields_in_reverse_order", "a:0x1 b:0x2 c:0x3 ", readInts({{"c", 3}, {"b", 2}, {"a", 1}})},
    {"a_missing_field_disturbs_nothing", "a:0x1 b:0x2 ",
     [](STPIncomingMessage& m) {
       // A failed lookup yields 0 or null and does not move the read position, so a and b are
       // still found in order between the misses.
       EXPECT_EQ(asciiGetInt(m, "x"), 0u);
       EXPECT_EQ(asciiGetInt(m, "a"), 1u);
       EXPECT_EQ(asciiGetInt64(m, "y"), 0u);
       EXPECT_EQ(taken(asciiGetString(m, "z")), "<null>");
       EXPECT_EQ(asciiGetInt(m, "b"), 2u);
     }},
    {"a_field_passed_in_order_is_not_found_again", "a:0x1 b:0x2 ", readInts({{"a", 1}, {"b", 2}, {"a", 0}})},
    {"out_of_order_leaves_the_next_field_at_the_first_unread", "a:0x1 b:0x2 c:0x3 ",
     readInts({{"b", 2}, {"a", 1}, {"c", 3}, {"b", 2}})},
    {"names_match_whole", "ab:0x1 a:0x2 ", readInts({{"a", 2}, {"ab", 1}})},
    {"an_empty_name_matches_an_empty_field_name", "a:0x1 :0x9 ", readInts({{"", 9}})},
    {"out_of_order_search_skips_nested_values", "a:{ b:[ \"]\" { c:0x1 } ] } s:\"x } y\" d:0x5 ",
     [](STPIncomingMessage& m) {
       // To reach d the search must step over a whole record with an array in it, and over
       // brackets that stand inside quotes. The c in the nested record belongs to that record, so
       // it is not found from outside and reads as 0.
       EXPECT_EQ(asciiGetInt(m, "d"), 5u);
       EXPECT_EQ(asciiGetInt(m, "c"), 0u);
       EXPECT_EQ(taken(asciiGetString(m, "s")), "x } y");
     }},
    {"einfo_record_then_the_next_field",
     "einfo:{ id:0x5 str:\"abc\"  } next:0x9 ",
     [](STPIncomingMessage& m) {
       const char* saved = nullptr;
       asciiEnterStruct(m, saved, "einfo");
       EXPECT_EQ(asciiGetInt(m, "id"), 5u);
       EXPECT_EQ(taken(asciiGetString(m, "str")), "abc");
       asciiLeaveStruct(m, saved);
       EXPECT_EQ(asciiGetInt(m, "next"), 9u);
     }},
    {"lookups_stay_inside_the_record", "r:{ a:0x1  } b:0x2 ",
     [](STPIncomingMessage& m) {
       // The closing brace bounds the search: b exists in the text but belongs to the outer level,
       // so it reads as 0 until the record has been left.
       const char* saved = nullptr;
       asciiEnterStruct(m, saved, "r");
       EXPECT_EQ(asciiGetInt(m, "b"), 0u);
       EXPECT_EQ(asciiGetInt(m, "a"), 1u);
       asciiLeaveStruct(m, saved);
       EXPECT_EQ(asciiGetInt(m, "b"), 2u);
     }},
    {"leaving_a_record_skips_its_unread_fields", "r:{ a:0x1 b:\"x } y\" c:(0x1 )[ 0x1  ] d:{ e:0x2  }  } n:0x2 ",
     readRecord(1, 2)},
    {"a_record_read_out_of_order", "n:0x2 r:{ a:0x1  } ", readRecord(1, 2)},
    {"a_missing_record_parks_the_reader_until_it_is_left", "a:0x1 n:0x2 ",
     [](STPIncomingMessage& m) {
       // Entering a record that is absent puts the reader where nothing is left to read. Otherwise
       // the outer a, which holds 1, would be taken for a field of r. Leaving brings the old
       // position back, and a is then found as usual.
       const char* saved = nullptr;
       asciiEnterStruct(m, saved, "r");
       EXPECT_EQ(asciiGetInt(m, "a"), 0u);
       EXPECT_EQ(taken(asciiGetString(m, "s")), "<null>");
       EXPECT_EQ(getWord(m, "w"), "");
       asciiLeaveStruct(m, saved);
       EXPECT_EQ(asciiGetInt(m, "a"), 1u);
       EXPECT_EQ(asciiGetInt(m, "n"), 2u);
     }},
    {"a_record_that_is_not_one_parks_the_reader", "r:0x1 n:0x3 a:0x4 ", readRecord(0, 3)},
    {"array_with_count", "a:(0x3 )[ a b c  ] n:0x1 ",
     [](STPIncomingMessage& m) {
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArray(m, saved, "a"), 3u);
       EXPECT_EQ(nextWord(m), "a");
       EXPECT_EQ(nextWord(m), "b");
       EXPECT_EQ(nextWord(m), "c");
       asciiLeaveArray(m, saved);
       EXPECT_EQ(asciiGetInt(m, "n"), 1u);
     }},
    {"array_counts_in_decimal_and_octal", "a:(3 )[ 0x1 0x2 0x3  ] b:(010 )[ 0 0 0 0 0 0 0 0  ] ",
     [](STPIncomingMessage& m) {
       // The count follows the C prefixes: 3 is decimal and 010 is octal, so 8. One saved pointer
       // serves both arrays because the first is left before the second is entered. The second
       // array's elements may stay unread.
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArray(m, saved, "a"), 3u);
       for (uint32_t v : {1u, 2u, 3u}) EXPECT_EQ(asciiParseInt(m), v);
       asciiLeaveArray(m, saved);
       EXPECT_EQ(asciiEnterArray(m, saved, "b"), 8u);
       asciiLeaveArray(m, saved);
     }},
    {"a_count_larger_than_the_elements_present", "a:(0x5 )[ 0x1 0x2 0x3  ] n:0x7 ",
     [](STPIncomingMessage& m) {
       // The given count is passed on as it is, so a caller looping to 5 reads past the 3
       // elements. The extra reads stop at the closing bracket and give 0 instead of running on
       // into n.
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArray(m, saved, "a"), 5u);
       for (uint32_t v : {1u, 2u, 3u, 0u, 0u}) EXPECT_EQ(asciiParseInt(m), v);
       asciiLeaveArray(m, saved);
       EXPECT_EQ(asciiGetInt(m, "n"), 7u);
     }},
    // n elements take at least 2n - 1 bytes from the "[" on.
    {"a_count_is_no_more_than_the_rest_of_the_text_can_hold", "a:(0xffffffff )[ 0x1  ] ",
     [](STPIncomingMessage& m) {
       // A caller may size its memory by the count, so it is capped by the bytes that remain. From
       // the bracket on, the text has 9 bytes, which allow (9 + 1) / 2 = 5 elements; with the zero
       // word it is 13 bytes and 7 elements. Entering stops right behind the bracket, hence the
       // step back by one to find it.
       const char* saved = nullptr;
       const uint32_t count = asciiEnterArray(m, saved, "a");
       const char* end = reinterpret_cast<const char*>(m.buffer.data()) + m.buffer.dataSize();
       const char* bracket = stpReadPosition(m) - 1;
       EXPECT_EQ(*bracket, '[');
       EXPECT_EQ(count, static_cast<uint32_t>((end - bracket + 1) / 2));
       EXPECT_EQ(asciiParseInt(m), 1u);
       asciiLeaveArray(m, saved);
     }},
    // The item behind the count counts as the array's value.
    {"a_count_without_brackets_parks_the_reader_and_is_still_given", "a:(0x2 ) n:0x1 m:0x3 ",
     [](STPIncomingMessage& m) {
       // The count of 2 is reported although there is nothing to read, and each element then reads
       // as 0. Leaving moves past n:0x1 together with the array, so n is no longer found while m
       // still is.
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArray(m, saved, "a"), 2u);
       EXPECT_EQ(asciiParseInt(m), 0u);
       asciiLeaveArray(m, saved);
       EXPECT_EQ(asciiGetInt(m, "n"), 0u);
       EXPECT_EQ(asciiGetInt(m, "m"), 3u);
     }},
    {"a_missing_array_counts_zero_and_reads_nothing", "n:0x4 ",
     [](STPIncomingMessage& m) {
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArray(m, saved, "a"), 0u);
       EXPECT_EQ(asciiParseInt(m), 0u);
       EXPECT_EQ(taken(asciiParseString(m)), "<null>");
       EXPECT_EQ(nextWord(m), "");
       asciiLeaveArray(m, saved);
       EXPECT_EQ(asciiGetInt(m, "n"), 4u);
     }},
    {"array_of_records", "regs:(0x2 )[ { n:0x1 x:0x9  } { n:0x2  }  ] end:0x3 ",
     [](STPIncomingMessage& m) {
       // The array and the record in it are open at the same time, so each needs its own saved
       // pointer. The first record's x stays unread; leaving the record skips it, and the next
       // element starts at the second record.
       const char* outer = nullptr;
       ASSERT_EQ(asciiEnterArray(m, outer, "regs"), 2u);
       for (uint32_t v : {1u, 2u}) {
         const char* inner = nullptr;
         asciiEnterStructElement(m, inner);
         EXPECT_EQ(asciiGetInt(m, "n"), v);
         asciiLeaveStruct(m, inner);
       }
       asciiLeaveArray(m, outer);
       EXPECT_EQ(asciiGetInt(m, "end"), 3u);
     }},
    {"unnamed_array_and_a_record_element_that_is_not_one", "(0x1 )[ 0x7  ] 0x5 n:0x6 ",
     [](STPIncomingMessage& m) {
       const char* saved = nullptr;
       EXPECT_EQ(asciiEnterArrayElement(m, saved), 1u);
       EXPECT_EQ(asciiParseInt(m), 7u);
       asciiLeaveArray(m, saved);
       asciiEnterStructElement(m, saved);
       EXPECT_EQ(asciiGetInt(m, "n"), 0u);
     }},
    {"an_empty_word_reads_as_the_following_item", "name: n:0x1 ",
     [](STPIncomingMessage& m) { EXPECT_EQ(getWord(m, "name"), "n:0x1"); }},
    {"words_end_at_blanks_only", "detect side:server] x:0x1 ",
     [](STPIncomingMessage& m) {
       // Only a blank ends a word, so the bracket stays part of it. Text that relies on a bracket
       // to end a word would be read differently.
       EXPECT_EQ(nextWord(m), "detect");
       EXPECT_EQ(getWord(m, "side"), "server]");
       EXPECT_EQ(asciiGetInt(m, "x"), 1u);
     }},
    {"peeking_at_the_name_leaves_the_read_position", "detect ti:0x1 ",
     [](STPIncomingMessage& m) {
       // The peek notes in asciiNext where the following item starts, 7 bytes on for "detect" and
       // its blank, and leaves the read position as it was. The same word can therefore still be
       // read afterwards.
       const char* start = stpReadPosition(m);
       int32_t length = 0;
       const char* word = asciiPeekWord(m, length);
       EXPECT_EQ(std::string(word, static_cast<size_t>(length)), "detect");
       EXPECT_EQ(stpReadPosition(m), start);
       EXPECT_EQ(m.asciiNext, start + 7);
       EXPECT_EQ(nextWord(m), "detect");
       EXPECT_EQ(asciiGetInt(m, "ti"), 1u);
     }},
    {"quoted_texts_come_as_written", "fmt:\"id:%u4% \\n\" n:0x1 ",
     [](STPIncomingMessage& m) {
       // The text comes back with its escapes undecoded: \n stays two characters. The result is a
       // pointer and a length, and unlike the result of asciiGetString it is not freed here. A
       // missing field gives an empty text and not null.
       int32_t length = 0;
       const char* text = asciiGetQuoted(m, "fmt", length);
       EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "id:%u4% \\n");
       EXPECT_EQ(asciiGetInt(m, "n"), 1u);
       EXPECT_STREQ(asciiGetQuoted(m, "none", length), "");
       EXPECT_EQ(length, 0);
     }},
    {"next_quoted_needs_a_quote", "\"side\" word ",
     [](STPIncomingMessage& m) {
       // An item that does not start with a quote gives an empty text and is left in place, so the
       // word can still be read by the next call.
       int32_t length = 0;
       const char* text = asciiNextQuoted(m, length);
       EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "side");
       EXPECT_STREQ(asciiNextQuoted(m, length), "");
       EXPECT_EQ(length, 0);
       EXPECT_EQ(nextWord(m), "word");
     }},
    {"walking_the_fields", "a:0x1 b:\"x y\" c:{ d:0x2  } 0x7 ",
     [](STPIncomingMessage& m) {
       // Only the outer level is walked, so the d inside the record is not listed. The last item
       // has no colon, and its name then runs up to the end of the text, blank included. At the
       // end the name is set to null.
       const char* name = nullptr;
       int32_t length = 0;
       std::string names;
       while (asciiNextField(m, name, length)) names += std::string(name, static_cast<size_t>(length)) + ",";
       EXPECT_EQ(names, "a,b,c,0x7 ,");
       EXPECT_EQ(name, nullptr);
     }},
    {"walking_the_values", "[ 0x1 \"a b\" { x:0x1 }  ] ",
     [](STPIncomingMessage& m) {
       // A quoted text counts as one value in spite of its blank, and so does a whole record, so
       // the x in it adds nothing to the 3.
       asciiEnterBrace(m);
       const char* saved = nullptr;
       asciiEnterArrayElement(m, saved);
       int values = 0;
       while (asciiNextValue(m)) ++values;
       EXPECT_EQ(values, 3);
     }},
};

class AsciiRead : public testing::TestWithParam<ReadCase> {};

TEST_P(AsciiRead, ReadsTheBodyWithItsZeroWord) {
  Incoming m = sent(GetParam().text);
  GetParam().read(*m);
}

// The same body without its zero word at the end of the buffer.
TEST_P(AsciiRead, ReadsTheBodyWithoutItsZeroWord) {
  Incoming m = received(GetParam().text);
  GetParam().read(*m);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AsciiRead, testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* name;
  const char* text;
  uint32_t u32;
  uint64_t u64;
  char after = '|';  // where the read position stops, when not behind the text
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

// Values wrap at the width that is read: 4294967297 is 2^32 + 1, so it gives 1 in 32 bits and
// itself in 64. A minus sign negates after the digits, so -0x10 becomes 0xFFFFFFF0. Only a small x
// makes a hex prefix: 0X1F reads as the number 0 and stops at the X. A prefix without digits is
// used up and gives 0.
const NumberCase kNumbers[] = {
    {"hex", "0x1f", 0x1F, 0x1F},
    {"hex_upper_digits", "0xAbC", 0xABC, 0xABC},
    {"capital_x_is_decimal_zero", "0X1F", 0, 0, 'X'},
    {"decimal", "42", 42, 42},
    {"minus_one", "-1", 0xFFFFFFFF, ~uint64_t{0}},
    {"minus_hex", "-0x10", 0xFFFFFFF0, 0xFFFFFFFFFFFFFFF0},
    {"plus", "+0x5", 5, 5},
    {"prefix_without_digits", "0x", 0, 0},
    {"no_digits", "zz", 0, 0, 'z'},
    {"int64_written_form", "0x000000005", 5, 5},
    {"wraps_at_32_bits", "0x100000001", 1, 0x100000001},
    {"all_ones_64", "0xffffffffffffffff", 0xFFFFFFFF, ~uint64_t{0}},
    {"wraps_at_64_bits", "0x10000000000000002", 2, 2},
    {"decimal_wraps", "4294967297", 1, 4294967297},
};

class AsciiNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(AsciiNumber, ReadsIn32And64Bits) {
  const NumberCase& c = GetParam();
  const std::string text = std::string("v:") + c.text + " ";
  // Each width gets a message of its own, since reading the field moves the position past it and a
  // second lookup in the same message would find nothing.
  EXPECT_EQ(asciiGetInt(*sent(text), "v"), c.u32);
  EXPECT_EQ(asciiGetInt64(*sent(text), "v"), c.u64);
  // The read position stops right after the digits.
  Incoming m = sent(std::string(c.text) + "|");
  // The bar cannot be part of a number, so stopping on it shows that all of the number's
  // characters were used and nothing behind them.
  asciiParseInt64(*m);
  EXPECT_EQ(*stpReadPosition(*m), c.after);
}

INSTANTIATE_TEST_SUITE_P(Forms, AsciiNumber, testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

struct StringCase {
  const char* name;
  const char* value;   // the text after "s:"
  const char* result;  // "<null>" for null
  const char* rest;    // the word that the read position is at afterwards
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

// An escaped n becomes a newline; before other characters the backslash is just dropped, so \x\t
// gives xt. If the text ends in a lone backslash, nothing at all is decoded and the \n before it
// stays two characters. A value that is neither quoted nor the word null gives null and stays in
// place for the next read.
const StringCase kStrings[] = {
    {"plain", "\"abc\" w ", "abc", "w"},
    {"escapes", "\"a\\nb\\\"c\\\\d\" w ", "a\nb\"c\\d", "w"},
    {"other_escaped_characters_stand_for_themselves", "\"\\x\\t\" w ", "xt", "w"},
    {"empty", "\"\" w ", "", "w"},
    {"null_word", "null w ", "<null>", "w"},
    {"quoted_null_is_four_characters", "\"null\" w ", "null", "w"},
    {"an_unquoted_value_is_not_consumed", "abc w ", "<null>", "abc"},
    {"unterminated_runs_to_the_end", "\"ab\\nc", "ab\nc", ""},
    {"a_trailing_backslash_is_kept_as_written", "\"a\\nb\\", "a\\nb\\", ""},
    {"a_lone_trailing_backslash_fits_its_block", "\"\\", "\\", ""},
    {"the_quote_after_an_escaped_backslash_closes", "\"a\\\\\" w ", "a\\", "w"},
};

class AsciiString : public testing::TestWithParam<StringCase> {};

TEST_P(AsciiString, ReadsTheTextAndMovesPastIt) {
  const StringCase& c = GetParam();
  // The unterminated rows are the reason for both forms: the reader must stop at the zero word in
  // one and at the end of the data in the other, with the same result.
  for (bool withZeroWord : {true, false}) {
    SCOPED_TRACE(withZeroWord ? "with zero word" : "without zero word");
    const std::string text = std::string("s:") + c.value;
    Incoming m = withZeroWord ? sent(text) : received(text);
    EXPECT_EQ(taken(asciiGetString(*m, "s")), c.result);
    EXPECT_EQ(nextWord(*m), c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, AsciiString, testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiArrays, AnArrayWithoutCountIsWarnedAboutUnlessItIsEmpty) {
  struct Row {
    const char* text;
    bool warned;
  };
  for (const Row& row : {Row{"a:[ 0x1 0x2  ] ", true}, Row{"a:[  ] ", false}, Row{"a:(0x2 )[ 0x1 0x2  ] ", false}}) {
    SCOPED_TRACE(row.text);
    // Created anew for each row, so the line count below covers that row alone. An array that
    // lacks its count reports 0 even though elements are there, and a caller looping by the count
    // would pass over them; the warning is the sign of that.
    MessageCapture messages;
    Incoming m = sent(row.text);
    const char* saved = nullptr;
    const uint32_t count = asciiEnterArray(*m, saved, "a");
    EXPECT_EQ(count, row.warned ? 0u : count);
    EXPECT_EQ(messages.contains(GEN_MSG_WARNING, "unspecified stp ascii array size"), row.warned);
    EXPECT_EQ(messages.lines.size(), row.warned ? 1u : 0u);
  }
}

// A parked reader sits on the body's final zero word; a body without one
// parks it at the end of the data, not on the text before.
TEST(AsciiParking, ParksOnTheZeroWordOrAtTheEndOfTheData) {
  // The field r is there but holds a number, so the record cannot be entered. The zero word is the
  // last 4 bytes of the data, and both the read position and the noted next item must point to it.
  Incoming with = sent("r:0x1 ");
  const char* saved = nullptr;
  asciiEnterStruct(*with, saved, "r");
  const char* end = reinterpret_cast<const char*>(with->buffer.data()) + with->buffer.dataSize();
  EXPECT_EQ(stpReadPosition(*with), end - 4);
  EXPECT_EQ(with->asciiNext, end - 4);

  // In the first body the last four bytes are a field of their own.
  struct Row {
    const char* body;
    uint32_t q;
  };
  // Stepping back 4 bytes without checking for a zero word would go wrong in both bodies. In the
  // first it would land on q:07 and find a field that should be out of reach; the second has only
  // 3 bytes, so it would land before the body. After leaving, q is read normally, as octal 7 or,
  // where it is missing, as 0.
  for (const Row& row : {Row{"r:0x1 q:07", 7}, Row{"r:1", 0}}) {
    SCOPED_TRACE(row.body);
    Incoming without = received(row.body);
    asciiEnterStruct(*without, saved, "r");
    EXPECT_EQ(stpReadPosition(*without), reinterpret_cast<const char*>(without->buffer.data()) + without->buffer.dataSize());
    EXPECT_EQ(asciiGetInt(*without, "q"), 0u);
    asciiLeaveStruct(*without, saved);
    EXPECT_EQ(asciiGetInt(*without, "q"), row.q);
  }
}

TEST(AsciiReaders, StopAtTheEndOfABodyThatLacksItsZeroWord) {
  // The record, the array and the quote are all left open, so the end of the data is the only
  // thing that can stop a search. The failed lookup of y runs through all of it and still leaves x
  // to be entered. The last two checks let a number end exactly where the data ends.
  Incoming m = received("x:{ a:[ \"open");
  EXPECT_EQ(asciiSkipValue(*m, stpReadPosition(*m) + 2),
            reinterpret_cast<const char*>(m->buffer.data()) + m->buffer.dataSize());
  EXPECT_EQ(asciiGetInt(*m, "y"), 0u);
  const char* saved = nullptr;
  asciiEnterStruct(*m, saved, "x");
  EXPECT_EQ(asciiEnterArray(*m, saved, "a"), 0u);
  EXPECT_EQ(taken(asciiParseString(*m)), "open");
  asciiLeaveArray(*m, saved);
  EXPECT_EQ(asciiGetInt(*received("n:0x7"), "n"), 7u);
  EXPECT_EQ(asciiGetInt64(*received("n:0x123456789"), "n"), 0x123456789u);
}

// Skipping nests without recursion: a body of a million open brackets
// is skipped to its end, and a field behind nested values is found.
TEST(AsciiReaders, SkipDeeplyNestedValuesWithoutRecursion) {
  // A skip that called itself for each bracket would need a million stack frames here. The field n
  // lies inside the brackets that are still open, so it is not a field of the outer level and
  // reads as 0.
  Incoming deep = received("a:" + std::string(1000000, '[') + " n:0x1 ");
  EXPECT_EQ(asciiGetInt(*deep, "n"), 0u);
  EXPECT_EQ(asciiSkipValue(*deep, stpBodyStart(*deep) + 2),
            reinterpret_cast<const char*>(deep->buffer.data()) + deep->buffer.dataSize());
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += i % 2 ? "{ x:" : "[ ";
  // Counts down so that the closing brackets come in the reverse order of the opening ones: the
  // last level opened, number 99999, is a record and must be closed first.
  for (int i = 100000; i-- > 0;) nested += i % 2 ? " } " : " ] ";
  EXPECT_EQ(asciiGetInt(*sent("a:" + nested + "n:0x2 "), "n"), 2u);
}

// A zero byte ends the text even where more data follows.
TEST(AsciiReaders, TheFirstZeroByteEndsTheText) {
  // The length of 15 keeps the bytes behind the zeros: 6 for the first field, 2 zeros and 7 for
  // the second. The search for b stops at the first zero and does not move, so a is still found.
  Incoming m = received(std::string("a:0x1 \0\0 b:0x2 ", 15));
  EXPECT_EQ(asciiGetInt(*m, "b"), 0u);
  EXPECT_EQ(asciiGetInt(*m, "a"), 1u);
}

TEST(AsciiReaders, SmallStepsStayWithinTheText) {
  // The two skip functions only return a place: past both blanks to the brace at 2, and past the
  // colon and its blank to the number at 7. asciiEnterBrace is the one that moves the reader, to
  // just behind the brace. Once a has been read no colon is left, and the skip stops at the zero
  // that ends the text.
  Incoming m = sent("  { a: 0x1 ");
  const char* start = stpReadPosition(*m);
  EXPECT_EQ(asciiSkipSpaces(*m, start), start + 2);
  EXPECT_EQ(asciiSkipPastColon(*m, start), start + 7);
  asciiEnterBrace(*m);
  EXPECT_EQ(stpReadPosition(*m), start + 3);
  EXPECT_EQ(asciiGetInt(*m, "a"), 1u);
  EXPECT_EQ(*asciiSkipPastColon(*m, stpReadPosition(*m)), '\0');
}

// ---- Round trips and the independent peer ------------------------------------

std::string everyByte() {
  // Zero is left out because it would end the text. The counter is an int, since an eight-bit one
  // could not reach 256 and the loop would not end.
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

TEST(AsciiRoundTrip, EveryByteFrom1To255InAStringComesBack) {
  const std::string text = everyByte();
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0, 0, 0);
  asciiPutString(m, "s", text.c_str());
  asciiBeginArray(m, "a", 1);
  asciiPutStringElement(m, text.c_str());
  asciiEndArray(m);
  asciiPutInt(m, "n", 3);
  const std::string body = bodyText(m);

  // The body was taken before any finalize, so it has no zero word and is read to the end of the
  // data. The strings hold quotes, backslashes and brackets, and finding n behind them shows that
  // none of these was taken for structure.
  Incoming in = received(body);
  EXPECT_EQ(taken(asciiGetString(*in, "s")), text);
  const char* saved = nullptr;
  EXPECT_EQ(asciiEnterArray(*in, saved, "a"), 1u);
  EXPECT_EQ(taken(asciiParseString(*in)), text);
  asciiLeaveArray(*in, saved);
  EXPECT_EQ(asciiGetInt(*in, "n"), 3u);

  const wirepeer::AsciiBody peer = wirepeer::parseAscii(body);
  ASSERT_TRUE(peer.ok()) << peer.error;
  EXPECT_EQ(peer.string("s"), text);

  wirepeer::AsciiWriter w;
  w.putString("s", text);
  // Only the first field is compared, since our body goes on with the array and n. The other
  // writer must produce the same bytes for it, and our reader must decode them too.
  EXPECT_EQ(w.text(), body.substr(0, w.text().size()));
  EXPECT_EQ(taken(asciiGetString(*sent(w.text()), "s")), text);
}

TEST(AsciiPeer, OurReadersReadWhatTheIndependentWriterWrites) {
  wirepeer::AsciiWriter w;
  w.token("find_chip_in_db")
      .putInt64("ti", 0x100000005ull)
      .putInt("neg", static_cast<uint32_t>(-2))
      .putString("path", "C:\\site\\\"db\"\n")
      .putString("none", std::nullopt)
      .putWord("side", "client")
      .putRawString("fmt", "a:%u4%")
      .beginArray("data", 3)
      .intElement(7)
      .intElement(8)
      .intElement(9)
      .endArray()
      .beginArray("free", std::nullopt)
      .endArray()
      .beginStruct("einfo")
      .putInt("id", 4)
      .putString("str", "bad")
      .endStruct()
      .beginArray("recs", 1)
      .beginStructElement()
      .putInt64("a", 9)
      .endStruct()
      .endArray()
      .putInt("last", 1);
  // The reads below follow the order of the writing, so each lookup finds its field next in line
  // and moves on. The array named free has neither count nor elements and so gives 0.
  Incoming m = sent(w.text());
  EXPECT_EQ(nextWord(*m), "find_chip_in_db");
  EXPECT_EQ(asciiGetInt64(*m, "ti"), 0x100000005ull);
  EXPECT_EQ(asciiGetInt(*m, "neg"), static_cast<uint32_t>(-2));
  EXPECT_EQ(taken(asciiGetString(*m, "path")), "C:\\site\\\"db\"\n");
  EXPECT_EQ(taken(asciiGetString(*m, "none")), "<null>");
  EXPECT_EQ(getWord(*m, "side"), "client");
  int32_t length = 0;
  const char* fmt = asciiGetQuoted(*m, "fmt", length);
  EXPECT_EQ(std::string(fmt, static_cast<size_t>(length)), "a:%u4%");
  const char* saved = nullptr;
  ASSERT_EQ(asciiEnterArray(*m, saved, "data"), 3u);
  for (uint32_t v : {7u, 8u, 9u}) EXPECT_EQ(asciiParseInt(*m), v);
  asciiLeaveArray(*m, saved);
  EXPECT_EQ(asciiEnterArray(*m, saved, "free"), 0u);
  asciiLeaveArray(*m, saved);
  asciiEnterStruct(*m, saved, "einfo");
  EXPECT_EQ(asciiGetInt(*m, "id"), 4u);
  EXPECT_EQ(taken(asciiGetString(*m, "str")), "bad");
  asciiLeaveStruct(*m, saved);
  ASSERT_EQ(asciiEnterArray(*m, saved, "recs"), 1u);
  // The array recs is still open while its record is read, so the record needs a second pointer;
  // reusing saved would lose the way out of the array.
  const char* inner = nullptr;
  asciiEnterStructElement(*m, inner);
  EXPECT_EQ(asciiGetInt64(*m, "a"), 9u);
  asciiLeaveStruct(*m, inner);
  asciiLeaveArray(*m, saved);
  EXPECT_EQ(asciiGetInt(*m, "last"), 1u);
}

TEST(AsciiPeer, TheIndependentReaderReadsAWholeBodyOfOurs) {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0, 0, 0);
  asciiPutToken(m, "program");
  asciiPutInt64(m, "bi", 0xFFFFFFFF00000001ull);
  asciiBeginStruct(m, "einfo");
  asciiPutInt(m, "id", 0xFFFFFFFF);
  asciiPutString(m, "str", "flash \"busy\"\n");
  asciiEndStruct(m);
  asciiBeginArray(m, "words", 2);
  asciiPutStringElement(m, "a b");
  asciiPutStringElement(m, nullptr);
  asciiEndArray(m);
  asciiPutWord(m, "side", "server");
  m.finalize(2);
  // Reads the body as a C string, so the parser gets the text up to the first zero and none of the
  // zero word. This needs the finalize call before it, which puts that zero there.
  const wirepeer::AsciiBody body = wirepeer::parseAscii(std::string(stpBodyStart(m)).c_str());
  ASSERT_TRUE(body.ok()) << body.error;
  EXPECT_EQ(body.nameToken(), "program");
  EXPECT_EQ(body.u64("bi"), 0xFFFFFFFF00000001ull);
  ASSERT_NE(body.field("einfo"), nullptr);
  EXPECT_EQ(body.field("einfo")->u32("id"), 0xFFFFFFFFu);
  EXPECT_EQ(body.field("einfo")->string("str"), "flash \"busy\"\n");
  ASSERT_NE(body.field("words"), nullptr);
  EXPECT_EQ(body.field("words")->count, 2u);
  EXPECT_EQ(body.field("words")->items.at(0).value.text, "a b");
  EXPECT_TRUE(body.field("words")->items.at(1).value.isNull());
  EXPECT_EQ(body.word("side"), "server");
}

// ---- Messages from text --------------------------------------------------------

TEST(AsciiText, MessagesMadeFromTextCarryItAsTheirBody) {
  // The text lacks its closing blank and gets one, so 5 characters become a body of 6. Four zero
  // bytes stand behind the body but count neither in its length nor in the buffer's data size. The
  // caller owns the message.
  std::unique_ptr<STPMessage> out(stpMessageFromText("a:0x1"));
  EXPECT_EQ(out->header.headerLength, STP_HEADER_LENGTH);
  EXPECT_EQ(bodyText(*out), "a:0x1 ");
  EXPECT_EQ(out->header.bodyLength, 6);
  const char* behind = stpBodyStart(*out) + 6;
  EXPECT_EQ(std::string(behind, 4), std::string(4, '\0'));

  // An empty text gets no blank, so the body stays empty.
  std::unique_ptr<STPMessage> empty(stpMessageFromText(""));
  EXPECT_EQ(bodyText(*empty), "");

  // Here the zero word does count: 6 bytes of text and 4 zeros make a body length of 10. Reading
  // starts at the body, with no item noted ahead yet.
  Incoming in = sent("n:0x2 ");
  EXPECT_EQ(in->header.type, 0);
  EXPECT_EQ(in->header.bodyLength, 10);
  EXPECT_EQ(stpReadPosition(*in), stpBodyStart(*in));
  EXPECT_EQ(in->asciiNext, stpBodyStart(*in));
  EXPECT_EQ(asciiGetInt(*in, "n"), 2u);
}

}  // namespace
