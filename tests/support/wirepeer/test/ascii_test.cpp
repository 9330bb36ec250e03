/*
 * Checks the text form of a message body in both directions. A table pairs writer calls with the
 * exact text they must give and with checks on the parsed result. One parameterized test runs the
 * writer, the other parses the literal text instead of the writer's output, so a mistake shared by
 * both halves cannot cancel itself out. The remaining tests feed the reader other field orders and
 * number forms, malformed text and very deep nesting. They look at the fields as well as at ok()
 * and error, because a fault leaves the fields before it readable.
 */
#include "wirepeer_ascii.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace wirepeer {
namespace {

// ---------------------------------------------------------------------------
// Field forms: the text written out from the format, and what reading it
// back gives.

struct FormCase {
  // Becomes part of the gtest test name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(AsciiWriter&)> write;
  // Compared byte for byte, so the blank that ends each item belongs to the expected text.
  const char* text;
  // Runs only after the parse succeeded, so a check may follow a field pointer that its own row
  // guarantees.
  std::function<void(const AsciiBody&)> check;
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter; without it the
// output would be a dump of the object's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Each row gives two tests. The 64-bit rows show the digit rule: the upper half is written without
// leading zeros and the lower half padded to eight digits, so 5 becomes 0x0 followed by 00000005,
// and 2 to the 32 becomes 0x1 followed by eight zeros.
const FormCase kForms[] = {
    {"name_token", [](AsciiWriter& w) { w.token("detect"); }, "detect ",
     [](const AsciiBody& b) { EXPECT_EQ(b.nameToken(), "detect"); }},
    {"int_zero", [](AsciiWriter& w) { w.putInt("a", 0); }, "a:0x0 ",
     [](const AsciiBody& b) { EXPECT_EQ(b.u32("a"), 0u); }},
    {"int_minus_one_as_twos_complement", [](AsciiWriter& w) { w.putInt("n", static_cast<uint32_t>(-1)); },
     "n:0xffffffff ", [](const AsciiBody& b) { EXPECT_EQ(b.u32("n"), 0xFFFFFFFFu); }},
    {"int64_five_has_eight_low_digits", [](AsciiWriter& w) { w.putInt64("v", 5); }, "v:0x000000005 ",
     [](const AsciiBody& b) { EXPECT_EQ(b.u64("v"), 5u); }},
    {"int64_two_to_the_32", [](AsciiWriter& w) { w.putInt64("v", uint64_t{1} << 32); }, "v:0x100000000 ",
     [](const AsciiBody& b) {
       EXPECT_EQ(b.u64("v"), uint64_t{1} << 32);
       // A value that needs 33 bits gives no 32-bit result at all; cutting it down would yield a
       // plausible 0.
       EXPECT_EQ(b.u32("v"), std::nullopt);
     }},
    {"int64_all_digits", [](AsciiWriter& w) { w.putInt64("v", 0x123456789ABCDEF0ull); }, "v:0x123456789abcdef0 ",
     [](const AsciiBody& b) { EXPECT_EQ(b.u64("v"), 0x123456789ABCDEF0ull); }},
    {"string_escapes_newline_quote_backslash", [](AsciiWriter& w) { w.putString("s", "a\nb\"c\\d"); },
     "s:\"a\\nb\\\"c\\\\d\" ", [](const AsciiBody& b) { EXPECT_EQ(b.string("s"), "a\nb\"c\\d"); }},
    {"string_keeps_other_bytes", [](AsciiWriter& w) { w.putString("s", "\r\t\xE9"); }, "s:\"\r\t\xE9\" ",
     [](const AsciiBody& b) { EXPECT_EQ(b.string("s"), "\r\t\xE9"); }},
    {"null_string_is_the_bare_word", [](AsciiWriter& w) { w.putString("s", std::nullopt); }, "s:null ",
     [](const AsciiBody& b) {
       EXPECT_TRUE(b.field("s")->isNull());
       EXPECT_EQ(b.string("s"), std::nullopt);
     }},
    {"quoted_null_is_four_characters", [](AsciiWriter& w) { w.putString("s", "null"); }, "s:\"null\" ",
     [](const AsciiBody& b) {
       // The quotes decide: the same four letters are a null without them and ordinary text within
       // them.
       EXPECT_FALSE(b.field("s")->isNull());
       EXPECT_EQ(b.string("s"), "null");
     }},
    {"word", [](AsciiWriter& w) { w.putWord("name", "server"); }, "name:server ",
     [](const AsciiBody& b) { EXPECT_EQ(b.word("name"), "server"); }},
    {"empty_word_is_name_colon_blank", [](AsciiWriter& w) { w.putWord("name", "").putInt("n", 1); },
     "name: n:0x1 ", [](const AsciiBody& b) {
       // The blank right after the colon ends the empty word, so the following n:0x1 must not be
       // taken as its value.
       EXPECT_EQ(b.word("name"), "");
       EXPECT_EQ(b.u32("n"), 1u);
     }},
    {"raw_string_is_not_escaped", [](AsciiWriter& w) { w.putRawString("fmt", "p:%str% | q:\\n%u4%"); },
     "fmt:\"p:%str% | q:\\n%u4%\" ", [](const AsciiBody& b) { EXPECT_EQ(b.field("fmt")->raw, "p:%str% | q:\\n%u4%"); }},
    {"record_ends_with_two_blanks", [](AsciiWriter& w) { w.beginStruct("r").putInt("id", 1).endStruct(); },
     "r:{ id:0x1  } ", [](const AsciiBody& b) { EXPECT_EQ(b.field("r")->u32("id"), 1u); }},
    {"record_then_fields", [](AsciiWriter& w) {
       // The two blanks before the brace have two sources: the last item ends with its own, and
       // endStruct puts another in front of the brace.
       w.beginStruct("einfo").putInt("id", 5).putString("str", "abc").endStruct().putInt("size", 0x200);
     },
     "einfo:{ id:0x5 str:\"abc\"  } size:0x200 ", [](const AsciiBody& b) {
       const AsciiValue* e = b.field("einfo");
       // Leaves only this lambda when it fails, which is enough to keep the lines below from
       // following a null pointer.
       ASSERT_NE(e, nullptr);
       EXPECT_EQ(e->u32("id"), 5u);
       EXPECT_EQ(e->string("str"), "abc");
       EXPECT_EQ(b.u32("size"), 0x200u);
     }},
    {"array_with_count", [](AsciiWriter& w) { w.beginArray("a", 3).token("a").token("b").token("c").endArray(); },
     "a:(0x3 )[ a b c  ] ", [](const AsciiBody& b) {
       const AsciiValue* a = b.field("a");
       EXPECT_EQ(a->count, 3u);
       // Must be an assertion that stops the check, since the next line indexes the third item.
       ASSERT_EQ(a->items.size(), 3u);
       EXPECT_EQ(a->items[2].value.text, "c");
     }},
    {"array_without_count", [](AsciiWriter& w) { w.beginArray("a", std::nullopt).token("x").endArray(); },
     "a:[ x  ] ", [](const AsciiBody& b) {
       // Without parentheses the count is absent; it is neither 0 nor filled in from the number of
       // items.
       EXPECT_EQ(b.field("a")->count, std::nullopt);
       EXPECT_EQ(b.field("a")->items.size(), 1u);
     }},
    {"empty_counted_array", [](AsciiWriter& w) { w.beginArray("tags", 0).endArray(); }, "tags:(0x0 )[  ] ",
     [](const AsciiBody& b) {
       EXPECT_EQ(b.field("tags")->count, 0u);
       EXPECT_TRUE(b.field("tags")->items.empty());
     }},
    {"element_forms",
     [](AsciiWriter& w) {
       // The caller passes the count before the elements, so the 5 has to agree with the five
       // element calls that follow.
       w.beginArray("e", 5)
           .intElement(7)
           .int64Element(8)
           .stringElement("s")
           .stringElement(std::nullopt)
           .rawStringElement("r")
           .endArray();
     },
     "e:(0x5 )[ 0x7 0x000000008 \"s\" null \"r\"  ] ", [](const AsciiBody& b) {
       const AsciiValue* e = b.field("e");
       ASSERT_EQ(e->items.size(), 5u);
       EXPECT_EQ(e->items[0].value.u32(), 7u);
       EXPECT_EQ(e->items[1].value.u64(), 8u);
       EXPECT_EQ(e->items[2].value.text, "s");
       EXPECT_TRUE(e->items[3].value.isNull());
       EXPECT_FALSE(e->items[0].named);
     }},
    {"records_in_an_array",
     [](AsciiWriter& w) {
       w.beginArray("msgs", 2);
       w.beginStructElement().putInt("id", 0).putWord("name", "a").endStruct();
       w.beginStructElement().putInt("id", 1).putWord("name", "b").endStruct();
       w.endArray();
     },
     "msgs:(0x2 )[ { id:0x0 name:a  } { id:0x1 name:b  }  ] ", [](const AsciiBody& b) {
       const AsciiValue* m = b.field("msgs");
       ASSERT_EQ(m->items.size(), 2u);
       EXPECT_EQ(m->items[1].value.word("name"), "b");
       EXPECT_EQ(m->items[1].value.u32("id"), 1u);
     }},
    {"nested_array_in_record",
     [](AsciiWriter& w) {
       // Closing goes from the inside out, and each close adds its own leading blank, which gives
       // the double blanks before both the bracket and the brace.
       w.beginStruct("r").beginArray("a", 1).intElement(2).endArray().endStruct();
     },
     "r:{ a:(0x1 )[ 0x2  ]  } ", [](const AsciiBody& b) {
       EXPECT_EQ(b.field("r")->field("a")->items.at(0).value.u32(), 2u);
     }},
};

class AsciiForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(AsciiForm, WritesTheTextOfTheFormat) {
  AsciiWriter w;
  GetParam().write(w);
  EXPECT_EQ(w.text(), GetParam().text);
}

TEST_P(AsciiForm, ReadsTheTextBack) {
  const AsciiBody body = parseAscii(GetParam().text);
  // Stops before the checks, which follow field pointers that a failed parse may leave null.
  ASSERT_TRUE(body.ok()) << body.error;
  GetParam().check(body);
}

INSTANTIATE_TEST_SUITE_P(Fields, AsciiForm, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading what other writers may send.

TEST(AsciiReader, FindsFieldsInAnyOrder) {
  // The nine digits of addr are an upper half of 0 and a lower half of 000f0000, so it reads as
  // 0xF0000.
  const AsciiBody b = parseAscii("target_read ti:0x000000001 addr:0x0000f0000 size:0x10 ");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(b.nameToken(), "target_read");
  EXPECT_EQ(b.u32("size"), 0x10u);
  EXPECT_EQ(b.u64("ti"), 1u);
  EXPECT_EQ(b.u64("addr"), 0xF0000u);
  EXPECT_EQ(b.field("missing"), nullptr);
  EXPECT_EQ(b.u32("missing"), std::nullopt);
}

TEST(AsciiReader, ReadsTheNumberForms) {
  // The body parses without a fault although some values are no valid numbers: whether a word is a
  // number is decided only when a caller asks for one.
  const AsciiBody b = parseAscii("d:10 n:-1 p:+3 big:0x100000000 cap:0X1F bare:0x word:abc ");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(b.u32("d"), 10u);
  EXPECT_EQ(b.u32("n"), 0xFFFFFFFFu);
  // A negative number fills the width asked for: -1 gives 32 one bits through u32 and 64 through
  // u64.
  EXPECT_EQ(b.u64("n"), ~uint64_t{0});
  EXPECT_EQ(b.u32("p"), 3u);
  EXPECT_EQ(b.u32("big"), std::nullopt);
  // The prefix counts only with a small x, and a prefix without digits is no number, so both give
  // nothing instead of 0.
  EXPECT_EQ(b.u32("cap"), std::nullopt);
  EXPECT_EQ(b.u32("bare"), std::nullopt);
  EXPECT_EQ(b.u32("word"), std::nullopt);
}

TEST(AsciiReader, ReadsCountsInTheirCForms) {
  // Counts follow C notation, so 010 is octal and gives 8, and the blank before the parenthesis
  // may be left out. The last two arrays are empty despite counts of 8 and 3: the reader does not
  // hold the count against the items.
  const AsciiBody b = parseAscii("h:(0x2 )[ a b  ] d:(2 )[ a b  ] o:(010 )[  ] s:(3)[  ] ");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(b.field("h")->count, 2u);
  EXPECT_EQ(b.field("d")->count, 2u);
  EXPECT_EQ(b.field("o")->count, 8u);
  EXPECT_EQ(b.field("s")->count, 3u);
}

struct Malformed {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

// Offsets count bytes from 0. An unterminated string is reported at its opening quote (2), while
// an unclosed record or array is reported where the text ends: the ten characters of the record
// row give offset 10.
const Malformed kMalformed[] = {
    {"unterminated_string", "s:\"abc ", "unterminated string at offset 2"},
    {"unclosed_record", "r:{ a:0x1 ", "missing '}' at offset 10"},
    {"unclosed_array", "a:[ 0x1 ", "missing ']' at offset 8"},
    {"count_without_array", "a:(0x2 ) x ", "missing '[' after an array count at offset 9"},
    {"count_not_a_number", "a:(zz )[  ] ", "bad array count at offset 3"},
    {"count_unclosed", "a:(0x2 [ ", "missing ')' after an array count at offset 7"},
    {"item_without_blank", "a:0x1", "missing blank after an item at offset 5"},
    {"string_without_blank", "s:\"x\"y ", "missing blank after an item at offset 5"},
    {"stray_bracket", "x ] ", "unexpected ']' at offset 2"},
};

class AsciiRefuses : public ::testing::TestWithParam<Malformed> {};

TEST_P(AsciiRefuses, SaysWhatAndWhere) { EXPECT_EQ(parseAscii(GetParam().text).error, GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Texts, AsciiRefuses, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiReader, KeepsWhatItReadBeforeAFault) {
  // The fault lies in b, the second item, so a is already complete and stays readable although
  // ok() is false.
  const AsciiBody b = parseAscii("a:0x1 b:\"open ");
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.u32("a"), 1u);
}

TEST(AsciiReader, RefusesDeepNestingWithoutRecursingOnIt) {
  std::string text = "r:";
  // Opens 10000 records and closes none. The reader has to give up at a depth limit, as one call
  // per level without a limit could exhaust the stack.
  for (int i = 0; i < 10000; ++i) text += "{ x:";
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(parseAscii(text).error.rfind("nesting too deep", 0), 0u);
}

}  // namespace
}  // namespace wirepeer
