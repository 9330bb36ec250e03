/*
 * Checks the gen_ string functions against fixed tables, hand-picked calls, and small reference
 * routines defined here. Tables hold the NULL rules, patterns and concatenations, and their loops
 * use EXPECT, so one bad row does not hide the rest. Ordering, splitting and wildcard matching are
 * also compared with signed_order, fields and reference_wildmatch on random or exhaustive input,
 * where ASSERT stops at the first mismatch. Tests that count allocations create a CountingHooks
 * first and compare its counters before and after a call, so the order of statements in them
 * matters.
 */
#include "gen_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "indgen.h"
#include "owned_text.h"
#include "watchdog.h"

namespace {

// ---- The NULL rule, family by family ----

struct NullCase {
  // Printed when the row fails; the one check in the loop serves the whole table, so this text is
  // what tells the rows apart.
  const char* what;
  // Reduces the result to an int so that functions with different return types fit one table:
  // searches compare their pointer with nullptr, and allocating functions pass theirs to Owned and
  // report null() or a comparison with "".
  std::function<int()> call;
  int expected;
};

// A zero means different things here: streq(NULL, "") gives 0 for "not equal", while strcmp(NULL,
// "") gives 0 for "equal". Some rows depend on argument order or count too: strcat_new("", NULL)
// is NULL but strcat_new(NULL, "") is "", and four NULL parts give "" where three give NULL. A
// NULL also outranks a zero count: strneq(NULL, "a", 0) is 0, though two real texts with count 0
// are equal.
TEST(GenStringNull, EachFamilyReadsNullItsOwnWay) {
  const std::vector<NullCase> cases = {
      // equality: NULL equals only NULL
      {"streq(NULL, NULL)", [] { return gen_streq(nullptr, nullptr); }, 1},
      {"streq(NULL, \"\")", [] { return gen_streq(nullptr, ""); }, 0},
      {"strequal(NULL, NULL)", [] { return gen_strequal(nullptr, nullptr); }, 1},
      {"strequal(NULL, \"\")", [] { return gen_strequal(nullptr, ""); }, 0},
      {"strequal(\"\", NULL)", [] { return gen_strequal("", nullptr); }, 0},
      {"strneq(NULL, \"a\", 0)", [] { return gen_strneq(nullptr, "a", 0); }, 0},
      {"strnequal(NULL, NULL, 3)", [] { return gen_strnequal(nullptr, nullptr, 3); }, 1},
      // ordering: NULL reads as ""
      {"strcmp(NULL, \"\")", [] { return gen_strcmp(nullptr, ""); }, 0},
      {"strcasecmp(NULL, \"\")", [] { return gen_strcasecmp(nullptr, ""); }, 0},
      {"strcasecmp(NULL, \"a\")", [] { return gen_strcasecmp(nullptr, "a"); }, -1},
      {"strncmp(\"a\", NULL, 5)", [] { return gen_strncmp("a", nullptr, 5); }, 1},
      {"strncasecmp(NULL, NULL, 5)", [] { return gen_strncasecmp(nullptr, nullptr, 5); }, 0},
      // prefix and suffix: a NULL prefix always matches, a NULL text never
      {"strprefix(\"abc\", NULL)", [] { return gen_strprefix("abc", nullptr); }, 1},
      {"strprefix(NULL, \"a\")", [] { return gen_strprefix(nullptr, "a"); }, 0},
      {"strprefix(NULL, NULL)", [] { return gen_strprefix(nullptr, nullptr); }, 1},
      {"strnprefix(NULL, \"a\", 1)", [] { return gen_strnprefix(nullptr, "a", 1); }, 0},
      {"strcaseprefix(NULL, NULL)", [] { return gen_strcaseprefix(nullptr, nullptr); }, 1},
      {"strncaseprefix(\"x\", NULL, 4)", [] { return gen_strncaseprefix("x", nullptr, 4); }, 1},
      {"strsuffix(NULL, NULL)", [] { return gen_strsuffix(nullptr, nullptr); }, 1},
      {"strsuffix(NULL, \"\")", [] { return gen_strsuffix(nullptr, ""); }, 0},
      {"strsuffix(\"abc\", NULL)", [] { return gen_strsuffix("abc", nullptr); }, 1},
      // search: NULL finds nothing
      {"strstr(NULL, \"a\")", [] { return gen_strstr(nullptr, "a") != nullptr; }, 0},
      {"strstr(\"a\", NULL)", [] { return gen_strstr("a", nullptr) != nullptr; }, 0},
      {"strcasestr(NULL, \"\")", [] { return gen_strcasestr(nullptr, "") != nullptr; }, 0},
      {"strrstr(\"a\", NULL)", [] { return gen_strrstr("a", nullptr) != nullptr; }, 0},
      {"strrcasestr(NULL, \"a\")", [] { return gen_strrcasestr(nullptr, "a") != nullptr; }, 0},
      // copies: NULL copies to NULL
      {"strdup(NULL)", [] { return Owned(gen_strdup(nullptr)).null(); }, 1},
      {"strndup(NULL, 3)", [] { return Owned(gen_strndup(nullptr, 3)).null(); }, 1},
      {"strdup_lower(NULL)", [] { return Owned(gen_strdup_lower(nullptr)).null(); }, 1},
      {"strdup_upper(NULL)", [] { return Owned(gen_strdup_upper(nullptr)).null(); }, 1},
      {"url_host(NULL)", [] { return Owned(gen_url_host(nullptr)).null(); }, 1},
      // concatenation: NULL parts are skipped
      {"strcat_new(\"\", NULL)", [] { return Owned(gen_strcat_new("", nullptr)).null(); }, 1},
      {"strcat_new(NULL, \"\") is \"\"", [] { return Owned(gen_strcat_new(nullptr, "")).str() == ""; }, 1},
      {"strcat_new(NULL, NULL)", [] { return Owned(gen_strcat_new(nullptr, nullptr)).null(); }, 1},
      {"strncat_new(NULL, NULL, 2)", [] { return Owned(gen_strncat_new(nullptr, nullptr, 2)).null(); }, 1},
      {"strcat3_new(NULL, NULL, NULL)", [] { return Owned(gen_strcat3_new(nullptr, nullptr, nullptr)).null(); }, 1},
      {"strcat4_new(NULL x4) is \"\"",
       [] { return Owned(gen_strcat4_new(nullptr, nullptr, nullptr, nullptr)).str() == ""; }, 1},
      {"strjoin_char(NULL, '/', NULL)", [] { return Owned(gen_strjoin_char(nullptr, '/', nullptr)).null(); }, 1},
      // text tests
      {"is_blank_text(NULL)", [] { return gen_is_blank_text(nullptr); }, 0},
      {"utf8_bom_length(NULL)", [] { return gen_utf8_bom_length(nullptr); }, 0},
      {"letter_case(NULL)", [] { return gen_letter_case(nullptr); }, 3},
      {"strlen(NULL) reads as \"\"", [] { return gen_strlen(nullptr); }, 0},
      {"quote_char_needed(NULL) reads as \"\"", [] { return gen_quote_char_needed(nullptr); }, '"'},
      {"is_url(NULL)", [] { return gen_is_url(nullptr); }, 0},
      {"wildmatch_n(NULL, \"a\", 1, 0)", [] { return gen_wildmatch_n(nullptr, "a", 1, 0); }, 0},
      {"strlist_index(NULL array)", [] { return gen_strlist_index(nullptr, 3, "a", 1); }, -1},
  };
  for (const NullCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// ---- Ordering ----

// Three-way order by signed characters, folded when asked: the rule the
// ordering functions follow.
int signed_order(const std::string& a, const std::string& b, bool fold_case) {
  // Takes the byte as unsigned for the range test, then returns it signed. 'B' (66) folds to 98,
  // 'b'; 0xE9 is outside A to Z and becomes -23, which is below the 0 that stands for the end of
  // text.
  auto f = [fold_case](unsigned char c) {
    return static_cast<signed char>(fold_case && c >= 'A' && c <= 'Z' ? c + 32 : c);
  };
  // Needs no bound: past its end a text reads as 0, so two texts that agree throughout meet at 0
  // == 0 and stop there.
  for (size_t i = 0;; ++i) {
    signed char ca = i < a.size() ? f(a[i]) : 0;
    signed char cb = i < b.size() ? f(b[i]) : 0;
    // Must come before the test for 0. For "ab" and "abc" the third step compares 0 with 'c' and
    // gives -1; testing for 0 first would call them equal.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Brings a result down to -1, 0 or 1, because the C standard fixes only the sign of strcmp, not
// its size.
int sign(int v) { return (v > 0) - (v < 0); }

// The fourth character decides: 0xE9 is -23 as a signed char, below the terminator, but 233 as the
// unsigned char that strcmp compares. The signed functions are held to exactly -1 or 1, gen_strcmp
// only to a sign.
TEST(GenStringOrder, HighBytesSortBelowTheEndOfTextExceptInStrcmp) {
  const char* longer = "abc\xE9";
  EXPECT_EQ(gen_strcasecmp(longer, "abc"), -1);
  EXPECT_EQ(gen_strcasecmp("abc", longer), 1);
  EXPECT_EQ(gen_strncmp(longer, "abc", 10), -1);
  EXPECT_EQ(gen_strncmp("abc", longer, 10), 1);
  EXPECT_EQ(gen_strncasecmp("ABC", longer, 4), 1);
  EXPECT_GT(gen_strcmp(longer, "abc"), 0);
  EXPECT_LT(gen_strcmp("abc", longer), 0);
  EXPECT_EQ(gen_strcasecmp("ABC", "abd"), -1);
  EXPECT_EQ(gen_strcasecmp("abd", "ABC"), 1);
  EXPECT_EQ(gen_strcasecmp("Hello", "hELLO"), 0);
  // '_' (0x5F) lies between 'Z' and 'a': folding puts letters above it.
  EXPECT_EQ(gen_strcasecmp("A", "_"), 1);
  // Without folding, 'A' stays at 65, below '_' at 95, so the order is the reverse of the folded
  // one.
  EXPECT_LT(gen_strcmp("A", "_"), 0);
}

// The fixed seed makes a failure repeat with the same texts. The alphabet holds both cases of two
// letters, '_' from between the two letter ranges, and the edges of signed char: 0x7F is 127, 0x80
// is -128 and 0xFF is -1.
TEST(GenStringOrder, AgreesWithSignedOrderAndIsAntisymmetric) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'B', 'b', 'A', '_', '\x7F', '\x80', '\xE9', '\xFF'};
  auto random_text = [&] {
    // Lengths run from 0 to 4, short enough that empty texts, equal texts and shared prefixes turn
    // up within the 2000 rounds.
    std::string s(rng() % 5, 'a');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string a = random_text();
    std::string b = random_text();
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    ASSERT_EQ(gen_strcasecmp(pa, pb), signed_order(a, b, true)) << a << " / " << b;
    ASSERT_EQ(gen_strcasecmp(pa, pb), -gen_strcasecmp(pb, pa));
    // A count of 100 exceeds the longest text, so the comparison has to end at the terminator and
    // not at the count.
    ASSERT_EQ(gen_strncmp(pa, pb, 100), signed_order(a, b, false));
    // Cutting both texts to two characters models the count; substr(0, 2) also accepts texts
    // shorter than that.
    ASSERT_EQ(gen_strncmp(pa, pb, 2), signed_order(a.substr(0, 2), b.substr(0, 2), false));
    ASSERT_EQ(gen_strncasecmp(pa, pb, 3), signed_order(a.substr(0, 3), b.substr(0, 3), true));
    ASSERT_EQ(sign(gen_strcmp(pa, pb)), sign(std::strcmp(pa, pb)));
    // gen_strequal ignores letter case and so is checked against the folded order, while gen_streq
    // must agree with plain equality.
    ASSERT_EQ(gen_strequal(pa, pb), signed_order(a, b, true) == 0);
    ASSERT_EQ(gen_streq(pa, pb), a == b);
  }
}

// In the ordering forms a zero or negative count compares nothing and gives 0, equal. The equality
// forms say the same with 1, as in strneq("x", "y", 0). A count past the end does not make "ab"
// equal "abc", since the terminator takes part in the comparison.
TEST(GenStringOrder, CountedFormsStopAfterNCharacters) {
  EXPECT_EQ(gen_strncmp("abcx", "abcy", 3), 0);
  EXPECT_EQ(gen_strncmp("abcx", "abcy", 0), 0);
  EXPECT_EQ(gen_strncmp("a", "b", -4), 0);
  EXPECT_EQ(gen_strncasecmp("ABx", "aby", 2), 0);
  EXPECT_EQ(gen_strncasecmp("ABx", "aby", -1), 0);
  EXPECT_EQ(gen_strneq("abc", "abd", 2), 1);
  EXPECT_EQ(gen_strneq("ab", "ab", 10), 1);
  EXPECT_EQ(gen_strneq("ab", "abc", 10), 0);
  EXPECT_EQ(gen_strneq("x", "y", 0), 1);
  EXPECT_EQ(gen_strnequal("ABC", "abd", 2), 1);
  EXPECT_EQ(gen_strnequal("ABC", "abd", 3), 0);
}

// ---- Prefix, suffix and search ----

TEST(GenStringPrefix, PrefixesAndSuffixes) {
  EXPECT_EQ(gen_strprefix("abc", "ab"), 1);
  EXPECT_EQ(gen_strprefix("abc", "abcd"), 0);
  EXPECT_EQ(gen_strprefix("abc", "AB"), 0);
  EXPECT_EQ(gen_strcaseprefix("abc", "AB"), 1);
  // The count limits the prefix, not the text: with 2 only "ab" of "abX" has to match, with 3 the
  // 'X' is compared and fails.
  EXPECT_EQ(gen_strnprefix("abc", "abX", 2), 1);
  EXPECT_EQ(gen_strnprefix("abc", "abX", 3), 0);
  EXPECT_EQ(gen_strnprefix("abc", "abX", 0), 1);
  // A negative count is no match, although a count of zero is one. This differs from gen_strncmp,
  // where both compare as equal.
  EXPECT_EQ(gen_strnprefix("abc", "abX", -1), 0);
  // A count beyond the end of the prefix is cut down to the prefix, so 10 acts like 2 here.
  EXPECT_EQ(gen_strnprefix("abc", "ab", 10), 1);
  EXPECT_EQ(gen_strncaseprefix("abc", "ABX", 2), 1);
  EXPECT_EQ(gen_strsuffix("file.txt", ".txt"), 1);
  EXPECT_EQ(gen_strsuffix("file.txt", ".TXT"), 0);
  // The suffix is longer than the text, so it would have to begin before the text does; the answer
  // has to come from the lengths.
  EXPECT_EQ(gen_strsuffix("txt", "a.txt"), 0);
  EXPECT_EQ(gen_strsuffix("abc", ""), 1);
}

// An empty needle is treated differently by each search: gen_strstr finds nothing, gen_strcasestr
// returns the start unless the text is empty too, and the two last-occurrence searches return the
// terminator's position.
TEST(GenStringSearch, EmptyNeedlesAndLastOccurrences) {
  const char* hay = "abcABCabc";
  EXPECT_EQ(gen_strstr("abc", ""), nullptr);
  // Kept in one variable because results are compared by address, and two equal literals need not
  // share one.
  const char* abc = "abc";
  EXPECT_EQ(gen_strcasestr(abc, ""), abc);
  EXPECT_EQ(gen_strcasestr("", ""), nullptr);
  EXPECT_EQ(gen_strrstr(abc, ""), abc + 3);
  EXPECT_EQ(gen_strrcasestr(abc, ""), abc + 3);
  EXPECT_EQ(gen_strstr(hay, "ABC"), hay + 3);
  // Ignoring case, "bca" occurs at 1 and at 4; the first counts.
  EXPECT_EQ(gen_strcasestr(hay, "bCa"), hay + 1);
  EXPECT_EQ(gen_strrstr(hay, "abc"), hay + 6);
  EXPECT_EQ(gen_strrcasestr(hay, "ABC"), hay + 6);
  // Ignoring case, "cab" occurs at 2 and at 5; the last counts.
  EXPECT_EQ(gen_strrcasestr(hay, "CAB"), hay + 5);
  EXPECT_EQ(gen_strrstr("ab", "abc"), nullptr);
  EXPECT_EQ(gen_strcasestr(hay, "x"), nullptr);
}

// ---- Splitting ----

std::vector<std::string> tokens_by_strtok(std::string text, const char* delims) {
  // The text arrives by value, so cutting it into tokens leaves the caller's string whole for the
  // next delimiter set.
  std::vector<std::string> out;
  // Valid for an empty string too, where text[0] is the terminator.
  char* rest = &text[0];
  while (rest) {
    // The same variable is input and output: the call reads the old value of rest, then stores
    // where the next call begins, or null when the text is used up.
    char* token = gen_strtok_r(rest, delims, &rest);
    if (!token) break;
    out.emplace_back(token);
  }
  return out;
}

std::vector<std::string> tokens_by_strsep(std::string text, const char* delims) {
  std::vector<std::string> out;
  char* rest = &text[0];
  while (rest) {
    char* token = gen_strsep(rest, delims, &rest);
    // The loop condition alone is not enough. After "a," the rest is an empty text, not null; the
    // next call returns null and leaves rest as it was, and a std::string must not be built from a
    // null token.
    if (!token) break;
    out.emplace_back(token);
  }
  return out;
}

// Splits at every delimiter: the fields gen_strsep yields, and those that
// gen_strtok_r yields when empty ones are dropped. The text after the last
// delimiter is a field only when it is not empty: an empty rest ends both.
std::vector<std::string> fields(const std::string& text, const std::string& delims, bool keep_empty) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string field;
  for (char c : text) {
    if (delims.find(c) == std::string::npos) {
      field += c;
      continue;
    }
    // For ",,a,b" this gives "", "", "a" when empty fields are kept and just "a" when they are
    // dropped; "b" is added after the loop.
    if (keep_empty || !field.empty()) out.push_back(field);
    field.clear();
  }
  // Tests for emptiness even when keep_empty is set, so "a," yields one field in both modes.
  if (!field.empty()) out.push_back(field);
  return out;
}

TEST(GenStringSplit, FastPathsForOneAndTwoDelimitersMatchTheGeneralScan) {
  std::mt19937 rng(11);
  // Six characters; the modulus of 6 below leaves out the terminator.
  const char alphabet[] = "ab,; :";
  // One, two and more delimiters, with the same pair in both orders to show that order does not
  // matter. The last set holds all six characters of the alphabet, so gen_strtok_r finds no token
  // while gen_strsep yields an empty field per character.
  const char* sets[] = {",", ";", ",;", ";,", " :", ",; ", ";:, ", ":, ;ab"};
  for (int round = 0; round < 500; ++round) {
    std::string text(rng() % 12, 'a');
    for (char& c : text) c = alphabet[rng() % 6];
    for (const char* set : sets) {
      ASSERT_EQ(tokens_by_strtok(text, set), fields(text, set, false)) << "[" << text << "] set [" << set << "]";
      ASSERT_EQ(tokens_by_strsep(text, set), fields(text, set, true)) << "[" << text << "] set [" << set << "]";
    }
  }
}

TEST(GenStringSplit, LeadingDelimitersRestPositionsAndEmptySets) {
  char text1[] = ",,a,b";
  char* rest = nullptr;
  // Both leading commas are skipped, and rest stands after the comma that ended "a".
  EXPECT_STREQ(gen_strtok_r(text1, ",", &rest), "a");
  EXPECT_STREQ(rest, "b");
  char text2[] = ",,a,b";
  // The same text cut at its first comma instead: the empty field before it is returned, and the
  // second comma stays in rest.
  EXPECT_STREQ(gen_strsep(text2, ",", &rest), "");
  EXPECT_STREQ(rest, ",a,b");

  char text3[] = "a,";
  EXPECT_STREQ(gen_strtok_r(text3, ",", &rest), "a");
  // A delimiter was found, so rest is an empty text. Null is kept for a text that ran out without
  // one, as with "abc" below.
  EXPECT_STREQ(rest, "");
  char text4[] = ",,,";
  // Set to a non-null value first, so that the null found afterwards must have been stored by the
  // call.
  rest = text4;
  EXPECT_EQ(gen_strtok_r(text4, ",", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);
  char text5[] = "abc";
  EXPECT_STREQ(gen_strtok_r(text5, ",", &rest), "abc");
  EXPECT_EQ(rest, nullptr);

  // With no delimiters at all the two functions differ: gen_strtok_r returns the whole text as one
  // token, gen_strsep returns null. Both set rest to null.
  char text6[] = "a b";
  EXPECT_STREQ(gen_strtok_r(text6, "", &rest), "a b");
  EXPECT_EQ(rest, nullptr);
  char text7[] = "a b";
  rest = text7;
  EXPECT_EQ(gen_strsep(text7, "", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);

  // A null or empty text returns null before rest is touched, which the sentinel shows. A loop
  // over tokens therefore has to check the token as well as rest.
  char sentinel[] = "x";
  rest = sentinel;
  EXPECT_EQ(gen_strtok_r(nullptr, ",", &rest), nullptr);
  EXPECT_EQ(rest, sentinel);
  char empty[] = "";
  EXPECT_EQ(gen_strsep(empty, ",", &rest), nullptr);
  EXPECT_EQ(rest, sentinel);
  char text8[] = "a,b";
  EXPECT_STREQ(gen_strsep(text8, ",", nullptr), "a");
}

// ---- Patterns and words ----

TEST(GenStringWildmatch, PatternTable) {
  struct Case {
    const char* pattern;
    const char* text;
    // How many characters of the text the pattern has to cover, independent of the terminator.
    // With 3, "abbc" counts as "abb" and "a*c" fails; with 5, the text "a" is too short and "a*"
    // fails.
    int64_t n;
    int case_sensitive;
    int expected;
  };
  const Case cases[] = {
      {"a*c", "abbc", 4, 0, 1},  {"a*c", "abbc", 3, 0, 0},   {"A?", "ax", 2, 0, 1},    {"A?", "ax", 2, 1, 0},
      {"*", "", 0, 0, 1},        {"*", "abc", 3, 0, 1},      {"", "abc", 0, 0, 1},     {"", "abc", 1, 0, 0},
      {"abc", "abcdef", 3, 0, 1}, {"abc", "abcdef", 4, 0, 0}, {"a*", "a*", 1, 0, 1},   {"?", "*", 1, 1, 1},
      {"*b*", "aabaa", 5, 0, 1}, {"*b*", "aaaaa", 5, 0, 0},   {"a?c", "a?c", 3, 1, 1},  {"*.TXT", "x.txt", 5, 0, 1},
      {"*.TXT", "x.txt", 5, 1, 0}, {"?", "", 1, 0, 0},       {"a*", "a", 5, 0, 0},     {"**", "ab", 2, 0, 1},
      {"[", "[", 1, 0, 1},       {"1", "1", 1, 0, 1},        {"_", "_", 1, 0, 1},      {"a", "A", 1, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gen_wildmatch_n(c.pattern, c.text, c.n, c.case_sensitive), c.expected)
        << c.pattern << " vs " << c.text << " n=" << c.n << " cs=" << c.case_sensitive;
}

// The matching rules written out as they read, by trying every run of every
// '*' in turn: the reference for small inputs.
int reference_wildmatch(const char* p, const char* t, int64_t n, bool cs) {
  // Demands exactly 0, so leftover characters, a count beyond the end of the text and a negative
  // count all fail here.
  if (!*p) return n == 0;
  // Anything but '*' needs a character to consume; '*' goes on, since it may stand for an empty
  // run.
  if (*p != '*' && n <= 0) return 0;
  // The leading *t keeps the terminator from matching, even for '?'. Folding applies when the
  // pattern character is a letter, and the casts are needed because the ctype functions are
  // undefined for negative char values.
  bool same = *t && (*p == *t || (std::isalpha(static_cast<unsigned char>(*p)) && !cs &&
                                  std::tolower(static_cast<unsigned char>(*p)) ==
                                      std::tolower(static_cast<unsigned char>(*t))) ||
                     *p == '?');
  // This comes before the handling of '*', so a '*' in the text meeting a '*' in the pattern is
  // consumed as one plain character and no longer run is tried: "*" against "*a" with n 2 gives 0.
  if (n > 0 && same) return reference_wildmatch(p + 1, t + 1, n - 1, cs);
  if (*p != '*') return 0;
  // Tries the empty run first, then one character more each time. For "a*c" on "abbc" the 'c' is
  // tried at "bbc", "bc" and "c", where it matches with n at 1.
  for (;; ++t, --n) {
    if (reference_wildmatch(p + 1, t, n, cs)) return 1;
    // Checked after the attempt, so the empty run at the very end is still tried; that is how "*"
    // matches an empty text.
    if (n <= 0 || !*t) return 0;
  }
}

// Every text over the letters up to the length.
std::vector<std::string> words_over(const std::string& letters, size_t longest) {
  // Serves as queue and result at once: each word shorter than the limit appends its extensions at
  // the back. The walk uses an index because push_back can move the elements and invalidate
  // iterators.
  std::vector<std::string> words = {""};
  for (size_t begin = 0; begin < words.size(); ++begin)
    if (words[begin].size() < longest)
      for (char c : letters) words.push_back(words[begin] + c);
  return words;
}

// Four pattern letters up to length 4 give 1+4+16+64+256 = 341 patterns, three text letters give
// 121 texts; with four counts and two case modes that is 330088 comparisons. The '*' among the
// text letters exercises the plain match of '*' with '*'.
TEST(GenStringWildmatch, AgreesWithTheRulesOnEverySmallInput) {
  for (const std::string& pattern : words_over("a*?A", 4)) {
    for (const std::string& text : words_over("ab*", 4)) {
      const int64_t length = static_cast<int64_t>(text.size());
      // One short of the text, exact, one past its end, and negative. For the empty text the first
      // and last coincide.
      for (int64_t n : {length - 1, length, length + 1, int64_t{-1}}) {
        for (int cs : {0, 1}) {
          ASSERT_EQ(gen_wildmatch_n(pattern.c_str(), text.c_str(), n, cs),
                    reference_wildmatch(pattern.c_str(), text.c_str(), n, cs != 0))
              << pattern << " vs " << text << " n=" << n << " cs=" << cs;
        }
      }
    }
  }
}

// Patterns whose runs could be tried in exponentially many ways: each
// position is decided once (before, the first took seconds and the others
// would not have ended).
TEST(GenStringWildmatch, ManyStarsDoNotBacktrackWithoutEnd) {
  Watchdog dog(std::chrono::seconds(60), "a wildcard match");
  // The text has no 'b', so the match must fail, but only after the eight 'a's are ruled out
  // everywhere: there are about 377 million ways to choose 8 of 48 positions.
  std::string many = "*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(gen_wildmatch_n(many.c_str(), std::string(48, 'a').c_str(), 48, 0), 0);
  std::string more;
  for (int i = 0; i < 40; ++i) more += "*a";
  std::string text(4000, 'a');
  EXPECT_EQ(gen_wildmatch_n((more + "b").c_str(), text.c_str(), 4000, 1), 0);
  // The same forty pairs with a result of 1: the first forty characters satisfy them with empty
  // runs, and the last '*' takes the remaining 3960.
  EXPECT_EQ(gen_wildmatch_n((more + "*").c_str(), text.c_str(), 4000, 1), 1);
  // Adjacent stars add no meaning but multiply the ways to split a run. The final 'A' folds to 'a'
  // and still fails, as the text ends in 'b'.
  EXPECT_EQ(gen_wildmatch_n("****A", (text + "b").c_str(), 4001, 0), 0);
}

TEST(GenStringFirstWord, QuotesEscapesAndRest) {
  struct Case {
    const char* line;
    const char* word;
    const char* rest;  // nullptr: the line ended
  };
  // The rows show that a blank outside quotes ends the word, even an empty one (" x"). Quotes
  // around the word are dropped but those beginning inside it stay, as in x"y z". A backslash
  // before a quote is kept in the word and stops the quote from closing it.
  const Case cases[] = {
      {"\"a b\" c", "a b", "c"},
      {"\"", "", nullptr},
      {"abc def ghi", "abc", "def ghi"},
      {"abc", "abc", nullptr},
      {"", "", nullptr},
      {" x", "", "x"},
      {"a\\\"b c", "a\\\"b", "c"},
      {"\"a\\\" b\" c", "a\\\" b", "c"},
      {"a\\\\ b", "a\\\\", "b"},
      {"\"\"\"x\"\"\" y", "\"x\"", "y"},
      {"\"\"\"\" y", "", "y"},
      {"x\"y z\" w", "x\"y z\"", "w"},
  };
  for (const Case& c : cases) {
    char* word = nullptr;
    // A non-null start value, so that null after the call proves the function stored it.
    const char* rest = "untouched";
    gen_first_word(c.line, &word, &rest);
    EXPECT_EQ(take(word), c.word) << c.line;
    if (c.rest) {
      EXPECT_STREQ(rest, c.rest) << c.line;
    } else {
      EXPECT_EQ(rest, nullptr) << c.line;
    }
  }
}

TEST(GenStringQuote, QuoteCharacterForAShellWord) {
  struct Case {
    const char* s;
    int expected;
  };
  // The result is the quote character to use, or 0 for none. A text holding both kinds of quotes
  // gives 0, and so does one enclosed in backquotes, while "`a b" without the closing one is
  // quoted. An empty text needs quotes, or the word would vanish.
  const Case cases[] = {
      {"plain", 0},    {"", '"'},         {"a b", '"'},       {"a(b", '"'},   {"a;b", '"'},   {"a\tb", '"'},
      {"it's", '"'},   {"say \"x\"", '"'}, {"say\"x\"", '\''},  {"a'b\"c", 0},  {"`a b`", 0},   {"`", 0},
      {"`a b", '"'},   {"a)", '"'},
  };
  for (const Case& c : cases) EXPECT_EQ(gen_quote_char_needed(c.s), c.expected) << c.s;
}

// Several rules can fit one character and the earlier one wins: '{' gives 6 before 'x', but 5
// after '(', and a zero character gives 0 even with both flags set.
TEST(GenStringBreakClass, RulesInOrder) {
  struct Case {
    int prev, c, next, backslash, comment, expected;
  };
  // Neighbours change the result: '\'' gives 1 after a letter and 13 after a blank, and '(' gives
  // 12 when ')' follows but 5 otherwise. The '/' and '*' rows give 10 only with the comment flag
  // set. The last row shows that bits above the low byte of c are ignored.
  const Case cases[] = {
      {'a', 0, 'b', 1, 1, 0},     {'a', '\\', 'b', 1, 0, 8},   {'\\', 'x', 'b', 1, 0, 8},  {'a', '\\', 'b', 0, 0, 13},
      {' ', 'x', ' ', 0, 0, 1},   {' ', '$', ' ', 0, 0, 1},    {' ', 0xE9, ' ', 0, 0, 1},  {'a', '\n', 'b', 0, 0, 2},
      {'a', '-', 'b', 0, 0, 9},   {'*', '/', 'a', 0, 1, 10},   {'a', '/', '/', 0, 1, 10},  {'a', '/', 'b', 0, 1, 13},
      {'*', '/', 'a', 0, 0, 13},  {'/', '*', 'a', 0, 1, 10},   {'*', '*', 'a', 0, 1, 13},  {'a', '\'', 'b', 0, 0, 1},
      {' ', '\'', 'b', 0, 0, 13}, {' ', '_', ' ', 0, 0, 1},    {' ', ';', ' ', 0, 0, 3},   {' ', ',', ' ', 0, 0, 4},
      {' ', '(', ')', 0, 0, 12},  {' ', '(', 'a', 0, 0, 5},    {'(', ')', ' ', 0, 0, 12},  {'(', '+', ' ', 0, 0, 5},
      {' ', '{', '}', 0, 0, 12},  {' ', '{', 'x', 0, 0, 6},    {'{', '}', ' ', 0, 0, 12},  {'{', '.', ' ', 0, 0, 6},
      {' ', '[', ']', 0, 0, 12},  {' ', '[', 'x', 0, 0, 7},    {'[', ']', ' ', 0, 0, 12},  {'[', '.', ' ', 0, 0, 7},
      {'(', '{', ' ', 0, 0, 5},   {' ', '+', ' ', 0, 0, 13},   {' ', 0x100 + '-', ' ', 0, 0, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gen_break_class(c.prev, c.c, c.next, c.backslash, c.comment), c.expected)
        << "prev=" << c.prev << " c=" << c.c << " next=" << c.next;
}

// ---- Character classes and text tests ----

TEST(GenStringClasses, ClassTable) {
  // The sums rely on the predicates returning 0 or 1, so a total is the number of hits. A wrong
  // total does not say which character missed.
  EXPECT_EQ(gen_isspace(' ') + gen_isspace('\t') + gen_isspace('\n') + gen_isspace('\f') + gen_isspace('\r'), 5);
  EXPECT_EQ(gen_isspace('\v'), 0);
  // gen_isspace looks at the whole int, so 0x120 is no blank. gen_is_slash and gen_char_kind,
  // tested below, use only the low byte: 0x12F is a slash and 0x100 counts as 0.
  EXPECT_EQ(gen_isspace(0x100 + ' '), 0);
  EXPECT_EQ(gen_isalnum('z') + gen_isalnum('Q') + gen_isalnum('7'), 3);
  EXPECT_EQ(gen_isalnum('_') + gen_isalnum(0xE9), 0);
  EXPECT_EQ(gen_isupper('A') + gen_isupper('Z'), 2);
  EXPECT_EQ(gen_isupper('a'), 0);
  EXPECT_EQ(gen_isblank(' ') + gen_isblank('\t'), 2);
  EXPECT_EQ(gen_isblank('\n'), 0);
  // -23 is the byte 0xE9 seen as a signed char, so high bytes count as delimiters whether they
  // arrive negative or positive.
  EXPECT_EQ(gen_isdelim(';') + gen_isdelim(32) + gen_isdelim(0) + gen_isdelim(-23) + gen_isdelim(127) +
                gen_isdelim(200),
            6);
  EXPECT_EQ(gen_isdelim('a') + gen_isdelim(',') + gen_isdelim(126), 0);
  EXPECT_EQ(gen_is_slash('/') + gen_is_slash('\\') + gen_is_slash(0x100 + '/'), 3);
  EXPECT_EQ(gen_is_slash(':'), 0);
  EXPECT_EQ(gen_is_word_char('a') + gen_is_word_char('$') + gen_is_word_char(0x80) + gen_is_word_char(-1), 4);
  // '_' is not a word character here, although gen_char_kind puts it in the same class as 'a'.
  EXPECT_EQ(gen_is_word_char('_') + gen_is_word_char('-'), 0);
  for (char c : std::string("!&*+-/:<=>|")) EXPECT_EQ(gen_operator_class(c), 9) << c;
  // Zero needs its own row: a strchr lookup in a list of operators would find the list's
  // terminator and report a hit.
  EXPECT_EQ(gen_operator_class(0) + gen_operator_class('%') + gen_operator_class('^'), 0);
  EXPECT_EQ(gen_blank_class('\t') + gen_blank_class('\n') + gen_blank_class(' '), 6);
  EXPECT_EQ(gen_blank_class('\r'), 0);
  EXPECT_EQ(gen_char_kind('a'), 0);
  EXPECT_EQ(gen_char_kind('_'), 0);
  EXPECT_EQ(gen_char_kind('$'), 0);
  EXPECT_EQ(gen_char_kind(0xFF), 0);
  EXPECT_EQ(gen_char_kind(0), -1);
  EXPECT_EQ(gen_char_kind(0x100), -1);
  EXPECT_EQ(gen_char_kind(' '), 2);
  EXPECT_EQ(gen_char_kind('\r'), 3);
  EXPECT_EQ(gen_char_kind('.'), 3);
}

TEST(GenStringTextTests, BlankTextBomLetterCaseAndLength) {
  // An empty text is blank, while NULL is not; a newline does not count as blank either.
  EXPECT_EQ(gen_is_blank_text(""), 1);
  EXPECT_EQ(gen_is_blank_text(" \t "), 1);
  EXPECT_EQ(gen_is_blank_text(" \n"), 0);
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB\xBFx"), 3);
  // Two of the three bytes are not enough; the terminator in third place must fail the comparison.
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB"), 0);
  // The result is 0 for upper case only, 1 for lower case only, 2 for both and 3 for no letters.
  // Digits and bytes above 0x7F have no influence.
  EXPECT_EQ(gen_letter_case("ABC1"), 0);
  EXPECT_EQ(gen_letter_case("abc1"), 1);
  EXPECT_EQ(gen_letter_case("aB"), 2);
  EXPECT_EQ(gen_letter_case("123"), 3);
  EXPECT_EQ(gen_letter_case("\xC9\xE9"), 3);
  EXPECT_EQ(gen_strlen("hello"), 5);
  EXPECT_EQ(gen_strlen(""), 0);
}

// ---- URLs ----

TEST(GenStringUrl, PartsOfAUrl) {
  EXPECT_EQ(gen_is_url("a://b/c"), 1);
  // Neither a ':' nor a '/' may come before the "://".
  EXPECT_EQ(gen_is_url("a:b://c"), 0);
  EXPECT_EQ(gen_is_url("a/b://c"), 0);
  EXPECT_EQ(gen_is_url("http://host"), 1);
  EXPECT_EQ(gen_is_url("no url"), 0);
  const char* url = "s://h/p";
  // Preset so that the failing call below can show that it leaves the length alone.
  int32_t len = -1;
  EXPECT_EQ(gen_url_host_span(url, &len), url + 4);
  EXPECT_EQ(len, 1);
  len = -1;
  EXPECT_EQ(gen_url_host_span("plain", &len), nullptr);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(take(gen_url_host("http://example:80/a/b")), "example:80");
  EXPECT_EQ(take(gen_url_host("http://example")), "example");
  EXPECT_TRUE(Owned(gen_url_host("example")).null());
  EXPECT_STREQ(gen_url_path("http://example:80/a/b"), "/a/b");
  // A URL without a path gives an empty text, and a text that is no URL gives null, so callers can
  // tell the two apart.
  EXPECT_STREQ(gen_url_path("http://example"), "");
  EXPECT_EQ(gen_url_path("example"), nullptr);
  EXPECT_EQ(take(gen_url_scheme("https://x")), "https");
  EXPECT_EQ(take(gen_url_scheme("://x")), "");
  EXPECT_TRUE(Owned(gen_url_scheme("x")).null());
}

// ---- Copies, assignment and concatenation ----

TEST(GenStringCopy, CopiesTakeExactZeroedBlocks) {
  // Declared before the Owned objects, and so destroyed after them.
  CountingHooks hooks;
  Owned copy(gen_strdup("abc"));
  EXPECT_EQ(copy.str(), "abc");
  // Three characters and the terminator, requested as 4 elements of size 1.
  EXPECT_EQ(hooks.last_count, 4u);
  EXPECT_EQ(hooks.last_size, 1u);
  Owned part(gen_strndup("abcdef", 2));
  EXPECT_EQ(part.str(), "ab");
  EXPECT_EQ(hooks.last_count, 3u);
  Owned short_source(gen_strndup("ab", 5));
  EXPECT_EQ(short_source.str(), "ab");
  // The block is sized by the count, 5 + 1, and not by the shorter source; the unused tail stays
  // zero.
  EXPECT_EQ(hooks.last_count, 6u);
  EXPECT_TRUE(Owned(gen_strndup("ab", -1)).null());
  EXPECT_EQ(take(gen_strndup("ab", 0)), "");
  Owned joined(gen_strcat_new("ab", "cde"));
  EXPECT_EQ(hooks.last_count, 6u);
  Owned counted(gen_strncat_new("ab", "c", 4));
  EXPECT_EQ(counted.str(), "abc");
  // Again sized by the count: 2 + 4 + 1 = 7, although only one character is appended.
  EXPECT_EQ(hooks.last_count, 7u);
  EXPECT_EQ(take(gen_strdup_lower("MiXed \xC9!")), "mixed \xC9!");
  EXPECT_EQ(take(gen_strdup_upper("MiXed \xE9!")), "MIXED \xE9!");
}

TEST(GenStringCopy, FailedAllocationGivesNull) {
  CountingHooks hooks;
  hooks.fail_zalloc = true;
  EXPECT_EQ(gen_strdup("abc"), nullptr);
  EXPECT_EQ(gen_strcat_new("a", "b"), nullptr);
  EXPECT_EQ(gen_strcat5_new("a", "b", "c", "d", "e"), nullptr);
  EXPECT_EQ(gen_strjoin_char("a", '/', "b"), nullptr);
  EXPECT_EQ(gen_url_host("a://b"), nullptr);
  char sentinel[] = "s";
  // Starts non-null, so the null checked below shows that a failed allocation still overwrites the
  // word.
  char* word = sentinel;
  gen_first_word("abc", &word, nullptr);
  EXPECT_EQ(word, nullptr);
}

TEST(GenStringAssign, AssignmentAndFreeOldForms) {
  CountingHooks hooks;
  char* slot = gen_strdup("one");
  char* before = slot;
  // Baselines for the rest of the test; the later checks add to this one number of frees, so
  // inserting a call that frees shifts them all.
  int frees = hooks.frees;
  int zallocs = hooks.zallocs;
  // Assigning a string to itself is recognised by its pointer: no copy, no free, same address.
  EXPECT_EQ(gen_strassign(&slot, slot), before);
  EXPECT_EQ(slot, before);
  EXPECT_EQ(hooks.frees, frees);
  EXPECT_EQ(hooks.zallocs, zallocs);

  // A text inside the old string is copied before the old string goes.
  gen_strassign(&slot, slot + 1);
  EXPECT_STREQ(slot, "ne");
  EXPECT_EQ(hooks.frees, frees + 1);
  // The source is the slot's own pointer again, but the count shortens it, so a new copy is made
  // and the old string freed. This and the NULL assignment below account for two more frees.
  gen_strnassign(&slot, slot, 1);
  EXPECT_STREQ(slot, "n");
  gen_strassign(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(hooks.frees, frees + 3);
  gen_strassign(&slot, "two");
  EXPECT_STREQ(slot, "two");
  // The slot was NULL, so there was no old string to free.
  EXPECT_EQ(hooks.frees, frees + 3);

  slot = gen_strdup_free_old(slot, "three");
  EXPECT_STREQ(slot, "three");
  slot = gen_strndup_free_old(slot, "fourth", 4);
  EXPECT_STREQ(slot, "four");
  EXPECT_EQ(hooks.frees, frees + 5);
  // slot is a plain pointer, so the last string has to be released by hand.
  gen_hook_free(slot);
}

TEST(GenStringConcat, ConcatenationTable) {
  struct Case {
    const char* what;
    std::function<char*()> call;
    const char* expected;  // nullptr: NULL
  };
  // Emptiness depends on position and kind: join drops the separator beside a NULL part but keeps
  // it beside "", so NULL gives "x" and "" gives "/x". A separator of 0 is left out. A negative
  // count appends nothing. INT32_MIN is the longest number to print, 11 characters with its sign.
  const std::vector<Case> cases = {
      {"cat(a,b)", [] { return gen_strcat_new("ab", "cd"); }, "abcd"},
      {"cat(\"\",NULL)", [] { return gen_strcat_new("", nullptr); }, nullptr},
      {"cat(NULL,\"\")", [] { return gen_strcat_new(nullptr, ""); }, ""},
      {"cat(a,NULL)", [] { return gen_strcat_new("a", nullptr); }, "a"},
      {"ncat(a,b,2)", [] { return gen_strncat_new("a", "bcd", 2); }, "abc"},
      {"ncat(a,b,0)", [] { return gen_strncat_new("a", "bcd", 0); }, "a"},
      {"ncat(a,b,-3)", [] { return gen_strncat_new("a", "bcd", -3); }, "a"},
      {"ncat(NULL,b,2)", [] { return gen_strncat_new(nullptr, "bcd", 2); }, "bc"},
      {"ncat(\"\",b,-1)", [] { return gen_strncat_new("", "bcd", -1); }, nullptr},
      {"ncat(a,NULL,2)", [] { return gen_strncat_new("a", nullptr, 2); }, "a"},
      {"cat3(a,b,c)", [] { return gen_strcat3_new("a", "b", "c"); }, "abc"},
      {"cat3(a,\"\",c)", [] { return gen_strcat3_new("a", "", "c"); }, "ac"},
      {"cat3(NULL,b,c)", [] { return gen_strcat3_new(nullptr, "b", "c"); }, "bc"},
      {"cat3(a,NULL,c)", [] { return gen_strcat3_new("a", nullptr, "c"); }, "ac"},
      {"cat3(a,b,NULL)", [] { return gen_strcat3_new("a", "b", nullptr); }, "ab"},
      {"cat3(NULL,\"\",NULL)", [] { return gen_strcat3_new(nullptr, "", nullptr); }, nullptr},
      {"join(dir,/,\"\")", [] { return gen_strjoin_char("dir", '/', ""); }, "dir/"},
      {"join(\"\",/,x)", [] { return gen_strjoin_char("", '/', "x"); }, "/x"},
      {"join(NULL,/,x)", [] { return gen_strjoin_char(nullptr, '/', "x"); }, "x"},
      {"join(a,/,NULL)", [] { return gen_strjoin_char("a", '/', nullptr); }, "a"},
      {"join(a,0,b)", [] { return gen_strjoin_char("a", 0, "b"); }, "ab"},
      {"join(\"\",0,NULL)", [] { return gen_strjoin_char("", 0, nullptr); }, nullptr},
      {"cat4", [] { return gen_strcat4_new("a", nullptr, "c", "d"); }, "acd"},
      {"cat5", [] { return gen_strcat5_new(nullptr, "a", nullptr, "b", nullptr); }, "ab"},
      {"cat6", [] { return gen_strcat6_new("1", "2", "3", "4", "5", "6"); }, "123456"},
      {"cat7", [] { return gen_strcat7_new("1", "2", "3", "4", "5", "6", "7"); }, "1234567"},
      {"cat8", [] { return gen_strcat8_new("1", "2", "3", "4", "5", "6", "7", "8"); }, "12345678"},
      {"cat9", [] { return gen_strcat9_new("1", "2", "3", "4", "5", "6", "7", "8", nullptr); }, "12345678"},
      {"cat_int", [] { return gen_strcat_int("n=", -42); }, "n=-42"},
      {"cat_int(NULL)", [] { return gen_strcat_int(nullptr, INT32_MIN); }, "-2147483648"},
      {"join_int", [] { return gen_strjoin_char_int("v", '.', 7); }, "v.7"},
      {"join_int max", [] { return gen_strjoin_char_int("v", '.', INT32_MAX); }, "v.2147483647"},
      {"join_int no sep", [] { return gen_strjoin_char_int("v", 0, -1); }, "v-1"},
  };
  for (const Case& c : cases) {
    Owned result(c.call());
    if (c.expected) {
      EXPECT_EQ(result.str(), c.expected) << c.what;
    } else {
      EXPECT_TRUE(result.null()) << c.what << " gave " << result.str();
    }
  }
}

TEST(GenStringConcat, FreeFormsFreeTheirFirstArgumentEvenWithANullResult) {
  CountingHooks hooks;
  struct Case {
    const char* what;
    // Hands over the argument: the function frees it, so the caller must not.
    std::function<char*(char*)> call;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"cat_free", [](char* a) { return gen_strcat_free(a, "x"); }, "abx"},
      {"ncat_free", [](char* a) { return gen_strncat_free(a, "xyz", 2); }, "abxy"},
      {"cat3_free", [](char* a) { return gen_strcat3_free(a, "x", "y"); }, "abxy"},
      {"join_free", [](char* a) { return gen_strjoin_char_free(a, '-', "x"); }, "ab-x"},
      {"cat4_free", [](char* a) { return gen_strcat4_free(a, "1", "2", "3"); }, "ab123"},
      {"cat5_free", [](char* a) { return gen_strcat5_free(a, "1", "2", "3", "4"); }, "ab1234"},
      {"cat6_free", [](char* a) { return gen_strcat6_free(a, "1", "2", "3", "4", "5"); }, "ab12345"},
      {"cat7_free", [](char* a) { return gen_strcat7_free(a, "1", "2", "3", "4", "5", "6"); }, "ab123456"},
      {"cat8_free", [](char* a) { return gen_strcat8_free(a, "1", "2", "3", "4", "5", "6", "7"); }, "ab1234567"},
      {"cat9_free", [](char* a) { return gen_strcat9_free(a, "1", "2", "3", "4", "5", "6", "7", "8"); },
       "ab12345678"},
      {"cat_int_free", [](char* a) { return gen_strcat_int_free(a, 5); }, "ab5"},
      {"join_int_free", [](char* a) { return gen_strjoin_char_int_free(a, '#', 5); }, "ab#5"},
  };
  for (const Case& c : cases) {
    // Read afresh in each pass, because the Owned of the previous pass has ended by then. The
    // current result is still alive at the check below, so the one extra free can only be the
    // first argument.
    int frees = hooks.frees;
    Owned result(c.call(gen_strdup("ab")));
    EXPECT_EQ(result.str(), c.expected) << c.what;
    EXPECT_EQ(hooks.frees, frees + 1) << c.what;
  }
  int frees = hooks.frees;
  // The result is NULL, yet the empty first argument is still released. In the next call the first
  // argument is NULL itself and the counter stays put.
  EXPECT_EQ(gen_strcat_free(gen_strdup(""), nullptr), nullptr);
  EXPECT_EQ(hooks.frees, frees + 1);
  EXPECT_EQ(gen_strcat_free(nullptr, nullptr), nullptr);
  EXPECT_EQ(hooks.frees, frees + 1);
  // The first argument may also be a later part.
  char* a = gen_strdup("ab");
  // Works only if the new string is complete before the first argument is freed, since the second
  // argument points to the same block.
  Owned twice(gen_strcat_free(a, a));
  EXPECT_EQ(twice.str(), "abab");
}

// ---- Hashes ----

TEST(GenStringHash, RunningHashValues) {
  EXPECT_EQ(gen_strhash_sampled("abc", 3), 0x5ba5a69e);
  EXPECT_EQ(gen_strhash_padded("abc", 3), 0x6e171b88);
  // The padded form hashes a short text as if blanks filled it up to nine characters: "abc" and
  // six blanks.
  EXPECT_EQ(gen_strhash_padded("abc", 3), gen_strhash_sampled("abc      ", 9));
  EXPECT_EQ(gen_strhash_sampled("", 0), 0);
  EXPECT_EQ(gen_strhash_sampled("\xE9x", 2), 0x532d2c85);
  EXPECT_EQ(gen_strhash_sampled("abcdefghijklmnopqrst", 20), 0x5397ffbd);
  // Positions 0, 1, 2, m-1, m, m+1, n-3, n-2, n-1 with m = 10.
  EXPECT_EQ(gen_strhash_sampled("abcdefghijklmnopqrst", 20), gen_strhash_sampled("abcjklrst", 9));
  // With 19 characters m is 9, so the middle positions are 8, 9 and 10: 'i', 'j', 'k'.
  EXPECT_EQ(gen_strhash_sampled("abcdefghijklmnopqrs", 19), gen_strhash_sampled("abcijkqrs", 9));
  // At nine characters there is nothing to pad or to skip, so both functions must agree. The blank
  // after \xFD ends the hex escape, which would otherwise take in the 'a'.
  for (const char* nine : {"123456789", "\x80\x81\x82\xFF\xFE\xFD abc", "ABCDEFGHI"}) {
    EXPECT_EQ(gen_strhash_padded(nine, 9), gen_strhash_sampled(nine, 9)) << nine;
    // Bytes above 0x7F must not make the hash negative.
    EXPECT_GE(gen_strhash_padded(nine, 9), 0);
  }
}

// ---- String arrays ----

TEST(GenStringList, AddFindCopyAndFree) {
  CountingHooks hooks;
  // Starts with an unusable pointer and a wrong count: the init call has to overwrite both without
  // reading or freeing what was there.
  char** array = reinterpret_cast<char**>(1);
  int32_t count = 9;
  EXPECT_EQ(gen_strlist_init(&array, &count), &array);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(gen_strlist_add(&array, &count, "Alpha"), "Alpha");
  // A NULL text is stored as an entry of its own and raises the count; later searches have to step
  // over it.
  EXPECT_EQ(gen_strlist_add(&array, &count, nullptr), nullptr);
  EXPECT_STREQ(gen_strlist_addn(&array, &count, "gamma ray", 5), "gamma");
  EXPECT_EQ(count, 3);
  // The array grows by one reallocation per added entry.
  EXPECT_EQ(hooks.reallocs, 3);
  EXPECT_EQ(gen_strlist_index(array, count, "alpha", 1), -1);
  EXPECT_EQ(gen_strlist_index(array, count, "alpha", 0), 0);
  EXPECT_EQ(gen_strlist_index(array, count, "gamma", 1), 2);
  // Looking for NULL finds nothing, even though entry 1 is null.
  EXPECT_EQ(gen_strlist_index(array, count, nullptr, 1), -1);
  EXPECT_EQ(gen_strlist_index(array, 1, "gamma", 1), -1);

  char** copy = nullptr;
  int32_t copied = -5;
  // With the last argument 0 the count decides, and the null entry is copied as null.
  gen_strlist_copy(&copy, &copied, array, count, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copied, 3);
  EXPECT_STREQ(copy[0], "Alpha");
  EXPECT_EQ(copy[1], nullptr);
  // The strings are duplicated, not shared, so both arrays can be freed on their own.
  EXPECT_NE(copy[2], array[2]);
  EXPECT_STREQ(copy[2], "gamma");
  gen_strlist_free(&copy, &copied);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(copied, 0);

  // A terminated copy stops at the first null entry.
  gen_strlist_copy(&copy, &copied, array, count, 1);
  EXPECT_EQ(copied, 1);
  EXPECT_STREQ(copy[0], "Alpha");
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_EQ(copy[2], nullptr);
  // Index 3 lies past the three source entries, so the copied array needs room for a terminator
  // beyond the count.
  EXPECT_EQ(copy[3], nullptr);
  gen_strlist_free(&copy, &copied);

  int frees = hooks.frees;
  gen_strlist_free(&array, &count);
  // Two strings and the array itself; the null entry costs no free.
  EXPECT_EQ(hooks.frees, frees + 3);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  // With the array already NULL, freeing does nothing and leaves even the count unchanged.
  count = 4;
  gen_strlist_free(&array, &count);
  EXPECT_EQ(count, 4);
}

TEST(GenStringList, CopyOfANullTerminatedSource) {
  char a[] = "a";
  char b[] = "b";
  char* source[] = {a, b, nullptr};
  char** copy = nullptr;
  int32_t copied = 0;
  // A negative count means the length comes from the null entry that ends the source; that entry
  // is not counted in copied.
  gen_strlist_copy(&copy, &copied, source, -1, 1);
  EXPECT_EQ(copied, 2);
  EXPECT_STREQ(copy[1], "b");
  EXPECT_EQ(copy[2], nullptr);
  gen_strlist_free(&copy, &copied);

  // Points at a local array on purpose: the copy must replace the old pointer without freeing it.
  copy = source;
  copied = 7;
  EXPECT_EQ(gen_strlist_copy(&copy, &copied, nullptr, 3, 1), nullptr);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(copied, 0);
  // The count pointer may be NULL when the caller does not need the number.
  gen_strlist_copy(&copy, nullptr, nullptr, 3, 1);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
