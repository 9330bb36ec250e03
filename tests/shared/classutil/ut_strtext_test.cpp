/*
 * Covers the text services built on UTString: quoting, wrapping to a width, hashing and
 * printf-style formatting. Quoting is checked first on raw buffers, by length and by exact bytes,
 * and then through the string methods that use it. Each mutating form is also given the string's
 * own characters as input, where old text must be read while new text is written. The formatting
 * results are compared with literals or with what snprintf gives for the same arguments.
 */
#include "ut_strtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t header(const UTString& s) {
  int64_t word;
  memcpy(&word, s.c_str() - 8, sizeof word);
  return word;
}

TEST(UTStringQuoting, QuotedFormEscapesBackslashAndDoubleQuote) {
  const char text[] = "a\"b\\c";
  // Five characters, plus two for the surrounding quotes and one for each of the two escaped
  // characters, make 9. The writer returns the end and adds no NUL, so the tenth byte keeps its
  // '#'.
  EXPECT_EQ(ut_quoted_length(text, 5), 9);
  char out[16];
  memset(out, '#', sizeof out);
  char* end = ut_write_quoted(out, text, 5);
  EXPECT_EQ(end - out, 9);
  EXPECT_EQ(std::string(out, 10), "\"a\\\"b\\\\c\"#");
  // NULs are taken as they are.
  EXPECT_EQ(ut_quoted_length("a\0b", 3), 5);
}

// A blank or either kind of quote asks for quoting; a tab or a backslash does not. The count
// limits the search, so the blank in "ab c" is not seen within two characters, and a NUL ends it
// early.
TEST(UTStringQuoting, NeedsQuoting) {
  EXPECT_TRUE(ut_needs_quoting("a b", 3));
  EXPECT_TRUE(ut_needs_quoting("it's", 4));
  EXPECT_TRUE(ut_needs_quoting("\"", 1));
  EXPECT_FALSE(ut_needs_quoting("a\tb\\c", 5));
  EXPECT_FALSE(ut_needs_quoting("ab c", 2));
  EXPECT_FALSE(ut_needs_quoting("a\0 b", 4));
}

TEST(UTStringQuoting, AppendMaybeQuoted) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"abc", "<abc"},
      {"a b", "<\"a b\""},
      {"it's", "<\"it's\""},
      {"a\\b", "<a\\b"},
      {"say \"hi\"", "<\"say \\\"hi\\\"\""},
      {"", "<"},
  };
  // The leading "<" shows that old text is kept. A lone backslash stays as it is, because a text
  // that needs no quotes gets no escapes either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UTString s("<");
    s.appendMaybeQuoted(c.text);
    EXPECT_STREQ(s.c_str(), c.expected);
  }
  UTString n;
  // Nothing to quote adds nothing, not even a pair of quotes, so the value stays null.
  n.appendMaybeQuoted(nullptr).appendQuoted(nullptr).appendQuoted("").appendQuoted("x", 0);
  EXPECT_TRUE(n.isNull());
}

TEST(UTStringQuoting, AssignQuoted) {
  UTString empty("");
  UTString s("old");
  // The counted form and the plain form treat missing text differently. With a count, null gives
  // null and "" gives the shared empty value; without one, null leaves the old text alone and ""
  // gives null. The checks build on one another, so their order matters.
  s.assignQuoted(nullptr, 3);
  EXPECT_TRUE(s.isNull());
  s.assignQuoted("", 4);
  EXPECT_EQ(s.c_str(), empty.c_str());
  s.assignQuoted("a b");
  EXPECT_STREQ(s.c_str(), "\"a b\"");
  EXPECT_EQ(header(s), 40);
  s.assignQuoted(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.c_str(), "\"a b\"");
  s.assignQuoted("");
  EXPECT_TRUE(s.isNull());
}

TEST(UTStringQuoting, QuotingOwnText) {
  UTString s("a\"b");
  // The source is the text being replaced, and the result is longer: three characters become six,
  // so the old block must outlive the writing.
  s.assignQuoted(s.c_str());
  EXPECT_STREQ(s.c_str(), "\"a\\\"b\"");
  UTString t("xy");
  t.appendQuoted(t.c_str());
  EXPECT_STREQ(t.c_str(), "xy\"xy\"");
}

struct WrapCase {
  const char* text;
  int width;
  const char* first;
  const char* next;
  const char* expected;
  int breaks;
};

// The width includes the prefix: "- one two" has 9 characters, yet it is broken at width 10 and
// kept at 11. At width 0 each line still takes one word, and a word longer than the width is not
// cut. A line end with text after it counts as a break and gets the next prefix, but a final one
// does neither.
TEST(UTStringWrap, Table) {
  const WrapCase cases[] = {
      {"aaa bbb ccc", 8, "", "", "aaa\nbbb ccc", 1},
      {"a b c", 0, "", "", "a\nb\nc", 2},
      {"a b c", 0, nullptr, "  ", "a\n  b\n  c", 2},
      {"ab\ncd", 80, "", "> ", "ab\n> cd", 1},
      {"ab\n", 80, "", "> ", "ab\n", 0},
      {"", 10, "> ", "  ", "> ", 0},
      {"short", 80, "* ", "  ", "* short", 0},
      {"abcdefghij klm", 5, "", "", "abcdefghij\nklm", 1},
      // A word that ends right at the room is not looked past: "one two"
      // would fit, but the blank after it is never examined.
      {"one two three four", 10, "- ", "  ", "- one\n  two\n  three\n  four", 3},
      {"one two three four", 11, "- ", "  ", "- one two\n  three\n  four", 2},
      {"a  b", 2, "", "", "a\n\nb", 2},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" width " << c.width);
    // Starting from -1 shows that a count of 0 was really written.
    int breaks = -1;
    UTString s(c.text);
    UTString wrapped = s.wrap(c.width, c.first, c.next, &breaks);
    EXPECT_STREQ(wrapped.c_str(), c.expected);
    EXPECT_EQ(breaks, c.breaks);
    EXPECT_STREQ(s.c_str(), c.text);
    s.wrapInPlace(c.width, c.first, c.next, nullptr);
    EXPECT_STREQ(s.c_str(), c.expected);
  }
}

// Each step shifts the hash left by 4, adds the byte and folds the top four bits back in. For
// "abc" that gives 0x61, 0x672, 0x6783. The second argument is a modulus: 0x6783 is 26499, and
// modulo 1000 that is 499. The last case needs bytes from 0x80 up to be added as unsigned.
TEST(UTStringHash, ElfHash) {
  EXPECT_EQ(UTString::hash("", 7), 0u);
  EXPECT_EQ(UTString::hash(nullptr, 7), 0u);
  EXPECT_EQ(UTString::hash("abc", 0xFFFFFFFFu), 0x6783u);
  EXPECT_EQ(UTString::hash("abc", 1000), 499u);
  EXPECT_EQ(UTString::hash("printf", 0xFFFFFFFFu), 0x077905A6u);
  EXPECT_EQ(UTString::hash("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 0xFFFFFFFFu), 0x0EDCCA78u);
}

TEST(UTStringFormat, AppendAndFormat) {
  UTString s("n=");
  s.appendf("%d-%s", 7, "x");
  EXPECT_STREQ(s.c_str(), "n=7-x");
  s.format("%s", "");
  // Formatting to no characters gives an empty value, not null, and so does appending nothing to a
  // null value below.
  EXPECT_FALSE(s.isNull());
  EXPECT_EQ(s.length(), 0);
  UTString n;
  n.appendf("%s", "");
  EXPECT_FALSE(n.isNull());
  s.format("[%5s|%-3d]", "ab", 4);
  EXPECT_STREQ(s.c_str(), "[   ab|4  ]");
}

TEST(UTStringFormat, ArgumentsFromOwnText) {
  // In place: the room follows the old text in the same block.
  UTString in_place;
  in_place.append("ab");
  ASSERT_EQ(header(in_place), 56);
  const char* block = in_place.c_str();
  // The first character written lands on the NUL that ended both arguments, so they must still be
  // read as the two characters "ab" after it is gone.
  in_place.appendf("%s-%s", in_place.c_str(), in_place.c_str());
  EXPECT_EQ(in_place.c_str(), block);
  EXPECT_STREQ(in_place.c_str(), "abab-ab");
  // Replaced: the old block must stay alive for the writing pass.
  UTString grown("abcdefgh");
  grown.appendf("%s/%s", grown.c_str(), grown.c_str());
  EXPECT_STREQ(grown.c_str(), "abcdefghabcdefgh/abcdefgh");
  UTString formatted("xyz");
  formatted.format("<%s>", formatted.c_str());
  EXPECT_STREQ(formatted.c_str(), "<xyz>");
}

// Long strings, literals and padding, appended to a text and to a text's
// own copy of itself, match the C library's output.
TEST(UTStringFormat, LongFieldsAndLiteralsMatchTheCLibrary) {
  const std::string long_text(2500, 't');
  const std::string formats[] = {"%s", "%-3000s|", "%3000s|", std::string(1500, 'L') + "%.9s" + std::string(80, 'l')};
  for (const std::string& format : formats) {
    // The longest reference is 3001 characters, so 8000 bytes hold each result uncut and n is its
    // true length.
    std::vector<char> reference(8000);
    int n = std::snprintf(reference.data(), reference.size(), format.c_str(), long_text.c_str());
    UTString s("prefix:");
    s.appendf(format.c_str(), long_text.c_str());
    EXPECT_EQ(std::string(s.c_str()), "prefix:" + std::string(reference.data(), static_cast<size_t>(n)))
        << format.substr(0, 12);
  }
  UTString own;
  own.append(long_text.c_str());
  // Both arguments are the 2500 characters being extended, and the result is 3 * 2500 + 1 long, so
  // the source has to stay readable across the growth.
  own.appendf("%s+%s", own.c_str(), own.c_str());
  EXPECT_EQ(std::string(own.c_str()), long_text + long_text + "+" + long_text);
}

}  // namespace
