/*
 * Checks quoting, decoding, scanning and number parsing against results written out by hand. The
 * scan functions return a pointer to the first character they did not consume, so the tests
 * compare positions as well as text. The read functions return the text itself, taken over through
 * take(), and report the stop position through an out pointer. Quoting is tested as a round trip:
 * the quoted form goes back through both the in-place decoder and ut_read_string.
 */
#include "ut_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

#include "gen_mbyte.h"
#include "indgen.h"
#include "owned_text.h"

namespace {

// Decodes a literal given with its quotes, keeping bytes after a decoded 0.
std::string unescape(const std::string& literal) {
  // The copy is both source and destination, so the decoder works in place; this holds only while
  // its output never gets ahead of the character being read.
  std::string buffer = literal;
  ut_unescape_string(buffer.data(), buffer.c_str());
  return std::string(buffer.c_str());
}

// The escaped form of one byte as the writer must produce it, written out
// from the table of escape letters.
std::string expectedQuoted(int c) {
  switch (c) {
    case 7: return "\"\\a\"";
    case 8: return "\"\\b\"";
    case 9: return "\"\\t\"";
    case 10: return "\"\\n\"";
    case 11: return "\"\\v\"";
    case 12: return "\"\\f\"";
    case 13: return "\"\\r\"";
    // These bytes keep their own value after the backslash: byte 1 becomes a quote, a backslash,
    // the raw byte 1 and a quote, not a backslash and a digit.
    case '"': case '\'': case '\\': case 1: case 2: case 3:
      return std::string("\"\\") + char(c) + "\"";
    default:
      return std::string("\"") + char(c) + "\"";
  }
}

TEST(UtToken, EveryByteQuotesAsTheTableSaysAndDecodesBack) {
  std::string all;
  // Starts at 1 because a 0 byte would end the C string passed to the writer.
  for (int c = 1; c <= 255; ++c) {
    std::string one(1, char(c));
    all += one;
    std::string quoted = take(ut_quote_string(one.c_str()));
    EXPECT_EQ(quoted, expectedQuoted(c)) << "byte " << c;
    EXPECT_EQ(unescape(quoted), one) << "byte " << c;
    const char* end = nullptr;
    EXPECT_EQ(take(ut_read_string(quoted.c_str(), &end)), one) << "byte " << c;
    EXPECT_EQ(end, quoted.c_str() + quoted.size()) << "byte " << c;
  }
  std::string quoted = take(ut_quote_string(all.c_str()));
  // The literal holds an escaped quote at byte 34, which the scan must step over to reach the
  // closing one.
  EXPECT_EQ(ut_scan_string(quoted.c_str()), quoted.c_str() + quoted.size());
  EXPECT_EQ(unescape(quoted), all);
}

TEST(UtToken, QuoteOfTabQuoteAndOne) {
  std::string quoted = take(ut_quote_string("\t\"\x01"));
  EXPECT_EQ(quoted, "\"\\t\\\"\\\x01\"");
  EXPECT_EQ(unescape(quoted), "\t\"\x01");
  EXPECT_EQ(ut_quote_string(nullptr), nullptr);
}

// An octal escape takes at most three digits, so \3777 is byte 0xff and then a 7, and it must
// start with 0 to 3, so \4 is a plain 4. Other unknown escapes also yield the character itself.
// Decoding stops at the closing quote or, without one, at the end of the text, where a last lone
// backslash is kept.
TEST(UtToken, UnescapeTable) {
  struct Case {
    const char* literal;
    std::string decoded;
  } cases[] = {
      {"\"\\101\"", "A"},          {"\"\\x41\"", "A"},        {"\"\\x4a\"", "J"},
      {"\"\\x4A\"", "J"},          {"\"\\1a\"", "\x01" "a"},  {"\"\\xg\"", ""},
      {"\"\\377\"", "\xff"},       {"\"\\3777\"", "\xff" "7"}, {"\"\\q\\4\"", "q4"},
      {"\"\\?\\'\\\\\"", "?'\\"},  {"\"a\\\"b\"", "a\"b"},    {"\"ab\" tail", "ab"},
      {"\"open", "open"},          {"\"end\\", "end\\"},      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape(c.literal), c.decoded) << c.literal;
}

TEST(UtToken, ReadStringStaysWithinTheScannedLiteral) {
  const char* text = "\"a\\\"b\" rest";
  const char* end = nullptr;
  EXPECT_EQ(take(ut_read_string(text, &end)), "a\"b");
  EXPECT_STREQ(end, " rest");
  EXPECT_EQ(ut_read_string("x", &end), nullptr);
  EXPECT_STREQ(ut_scan_string("x\""), "x\"");
  // The backslash is the last character, so the scan must stop at the terminator instead of
  // skipping it as an escaped character.
  EXPECT_STREQ(ut_scan_string("\"a\\"), "");
}

TEST(UtToken, WordsAndIdentifiers) {
  const char* end = nullptr;
  EXPECT_STREQ(ut_scan_word("a/b_c.d"), ".d");
  // An unclosed quoted word ends at the newline, which is not consumed.
  EXPECT_STREQ(ut_scan_word("\"ab\nx"), "\nx");
  EXPECT_STREQ(ut_scan_word("\"a b\"c"), "c");
  EXPECT_EQ(take(ut_read_word("\"ab\"", &end)), "ab");
  EXPECT_EQ(take(ut_read_word("\"ab", &end)), "ab");
  EXPECT_EQ(take(ut_read_word("0x1F=2", &end)), "0x1F");
  EXPECT_STREQ(end, "=2");
  const char* nine = "9abc";
  EXPECT_EQ(ut_scan_ident(nine), nine);
  // Without an identifier the reader gives an empty string, not null, and leaves end at the start.
  EXPECT_EQ(take(ut_read_ident(nine, &end)), "");
  EXPECT_EQ(end, nine);
  EXPECT_EQ(take(ut_read_ident("_a1 b", &end)), "_a1");
  EXPECT_TRUE(ut_is_word_start('"') && ut_is_word_start('7') && ut_is_word_start('_'));
  EXPECT_FALSE(ut_is_word_start('/') || ut_is_ident_start('7') || ut_is_digit(0xB2));
}

// Every byte is classed as the C library classes it, in each locale there
// is: the letter and digit tests are those of the C library.
TEST(UtToken, CharacterClassesAreTheCLibrarysForEveryByte) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(gen_setlocale(LC_ALL, locale), nullptr) << locale;
    for (int c = 1; c < 256; ++c) {
      const bool alnum = std::isalnum(c) != 0;
      const bool alpha = std::isalpha(c) != 0;
      EXPECT_EQ(ut_is_word_start(c), alnum || c == '_' || c == '"') << locale << " " << c;
      EXPECT_EQ(ut_is_ident_start(c), alpha || c == '_') << locale << " " << c;
      // The tested byte is followed by a letter, so a scan that accepts the byte runs on to offset
      // 2 and one that rejects it stays at 0.
      const char word[] = {static_cast<char>(c), 'x', '\0'};
      const bool continues = alnum || c == '_' || c == '/';
      // A quote opens a quoted word and follows other rules, so the expectation above does not fit
      // it.
      if (c != '"') {
        EXPECT_EQ(ut_scan_word(word) - word, continues ? 2 : 0) << locale << " " << c;
      }
      EXPECT_EQ(ut_scan_ident(word) - word, alpha || c == '_' ? 2 : 0) << locale << " " << c;
    }
  }
  gen_setlocale(LC_ALL, "C");
}

TEST(UtToken, BlanksAndComments) {
  // Blanks before the # belong to the comment: the result is offset 5, right after the 1.
  const char* a = "a = 1  # c";
  EXPECT_EQ(ut_comment_start(a), a + 5);
  const char* b = "x = \"#\" # c";
  EXPECT_EQ(ut_comment_start(b), b + 7);
  // The apostrophe opens a quote that is never closed, which hides the # and gives the end of the
  // text.
  const char* c = "it's # x";
  EXPECT_EQ(ut_comment_start(c), c + strlen(c));
  const char* d = "'a\\";
  EXPECT_EQ(ut_comment_start(d), d + 3);
  const char* e = "\"\\\"#\"#";
  EXPECT_EQ(ut_comment_start(e), e + 5);
  EXPECT_EQ(ut_comment_start(nullptr), nullptr);
  EXPECT_STREQ(ut_skip_blanks(" \t x"), "x");
  const char* f = "ab \t ";
  EXPECT_EQ(ut_trim_end(f), f + 2);
}

// Only capital K, M and G scale a number, so 2k is 2 with one character used. A bare 0x uses
// nothing, not even its zero, and 16G needs more than 32 bits.
TEST(UtToken, Numbers) {
  struct Case {
    const char* text;
    uint64_t value;
    size_t used;
  } sized[] = {
      {"2K", 2048, 2},   {"2k", 2, 1},    {"1G", 1073741824, 2}, {"3M", 3u << 20, 2},
      {"0x10", 16, 4},   {"017", 15, 3},  {"x", 0, 0},           {"0x", 0, 0},
      {"16GX", 16ull << 30, 3},
  };
  for (const Case& c : sized) {
    const char* end = nullptr;
    EXPECT_EQ(ut_parse_sized_number(c.text, &end), c.value) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.used) << c.text;
    EXPECT_EQ(ut_scan_sized_number(c.text), c.text + c.used) << c.text;
  }
  const char* end = nullptr;
  EXPECT_EQ(ut_parse_hex_number("ff", &end), 255u);
  EXPECT_EQ(ut_parse_hex_number("0x1g", &end), 1u);
  EXPECT_STREQ(end, "g");
  EXPECT_STREQ(ut_scan_number("12abc"), "abc");
  EXPECT_STREQ(ut_scan_hex_number("12abcz"), "z");
}

}  // namespace
