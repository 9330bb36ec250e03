/*
 * Checks the functions that find character boundaries within a byte budget, measure and reverse
 * multibyte text, and convert 16-bit units to it. Boundary results are compared with hand-worked
 * tables first, and then with a slow model that lists the character starts and searches them for
 * every budget. Results depend on the process locale and on a cached maximum character length,
 * which gen_setlocale updates, so tests choose the locale first and the fixture returns to the C
 * locale afterwards. Cases that need a fresh or deliberately outdated cache run in a child
 * process.
 */
#include "gen_mbyte.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "indgen.h"
#include "owned_text.h"

namespace {

const char kE[] = "\xC3\xA9";              // two bytes
const char kEuro[] = "\xE2\x82\xAC";       // three bytes
const char kSmile[] = "\xF0\x9F\x98\x80";  // four bytes

// Runs each test in a locale chosen through gen_setlocale and goes back to
// the C locale afterwards.
class GenMbyteLocale : public ::testing::Test {
 protected:
  // Goes through gen_setlocale because a direct std::setlocale would leave the cached maximum
  // character length behind.
  void use(const char* locale) { ASSERT_NE(gen_setlocale(LC_ALL, locale), nullptr) << locale; }
  void TearDown() override { gen_setlocale(LC_ALL, "C"); }
};

using GenMbyteC = GenMbyteLocale;
using GenMbyteUtf8 = GenMbyteLocale;

// One call of a boundary function and its result. The function and its printed name stand next to
// each other because WRAP fills both at once.
struct BoundaryCase {
  const char* text;
  int n;
  int (*wrapper)(const char*, int);
  const char* name;
  int expected;
};

void run_boundary_cases(const std::vector<BoundaryCase>& cases) {
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(\"" + c.text + "\", " + std::to_string(c.n) + ")");
    EXPECT_EQ(c.wrapper(c.text, c.n), c.expected);
  }
}

// Expands to two initialisers, the function and its spelling, so a failure message names the
// function that was called.
#define WRAP(f) f, #f

// With n bytes of room, fit counts the closing NUL: "abc" in 2 gives 1, but "ab" in 5 fits whole
// and gives 2. Cross gives the character that contains byte n, and after gives the first one that
// starts beyond n, so "abc" with 1 gives 1 and 2. A negative n acts like 0. At the end of the
// text, charlen is the length of the last character.
TEST_F(GenMbyteC, SingleByteBoundaries) {
  use("C");
  EXPECT_EQ(gen_mb_cur_max(), 1);
  run_boundary_cases({
      {"abc", 2, WRAP(gen_mb_fit_offset), 1},
      {"ab", 2, WRAP(gen_mb_fit_offset), 1},
      {"ab", 5, WRAP(gen_mb_fit_offset), 2},
      {"ab", 5, WRAP(gen_mb_fit_count), 2},
      {"ab", 5, WRAP(gen_mb_fit_charlen), 1},
      {"abc", 0, WRAP(gen_mb_fit_offset), 0},
      {"abc", -4, WRAP(gen_mb_fit_offset), 0},
      {"", 0, WRAP(gen_mb_fit_offset), 0},
      {"", 0, WRAP(gen_mb_fit_charlen), 0},
      {"", 1, WRAP(gen_mb_fit_offset), 0},
      {"abcdef", 4, WRAP(gen_mb_fit_offset), 3},
      {"abcdef", 4, WRAP(gen_mb_fit_count), 3},
      {"abc", 1, WRAP(gen_mb_cross_offset), 1},
      {"abc", 0, WRAP(gen_mb_cross_offset), 0},
      {"abc", 3, WRAP(gen_mb_cross_offset), 3},
      {"abc", 9, WRAP(gen_mb_cross_count), 3},
      {"abc", 9, WRAP(gen_mb_cross_charlen), 1},
      {"abc", 1, WRAP(gen_mb_after_offset), 2},
      {"abc", 1, WRAP(gen_mb_after_count), 2},
      {"abc", 2, WRAP(gen_mb_after_offset), 3},
      {"abc", -1, WRAP(gen_mb_after_offset), 1},
      // Bytes above 0x7F are characters of one byte here.
      {"a\xC3\xA9z", 3, WRAP(gen_mb_fit_offset), 2},
      {"a\xC3\xA9z", 2, WRAP(gen_mb_cross_charlen), 1},
  });
  const char* text = "abc";
  EXPECT_EQ(gen_mb_fit_ptr(text, 2), text + 1);
  EXPECT_EQ(gen_mb_cross_ptr(text, 1), text + 1);
  EXPECT_EQ(gen_mb_after_ptr(text, 1), text + 2);
}

TEST_F(GenMbyteUtf8, MultibyteBoundaries) {
  use("C.UTF-8");
  // The characters start at bytes 0, 1 and 3 and the text ends at 4. Byte 2 lies inside the middle
  // character, so crossing at 2 goes back to 1. Fit with 2 gives 0, because the character starting
  // at 1 ends at 3, past the budget.
  const std::string aeb = std::string("a") + kE + "b";
  const char* s = aeb.c_str();
  run_boundary_cases({
      {s, 3, WRAP(gen_mb_fit_offset), 1},
      {s, 3, WRAP(gen_mb_fit_charlen), 2},
      {s, 3, WRAP(gen_mb_fit_count), 1},
      {s, 2, WRAP(gen_mb_cross_offset), 1},
      {s, 2, WRAP(gen_mb_cross_charlen), 2},
      {s, 2, WRAP(gen_mb_cross_count), 1},
      {s, 1, WRAP(gen_mb_after_offset), 3},
      {s, 1, WRAP(gen_mb_after_charlen), 1},
      {s, 5, WRAP(gen_mb_fit_offset), 4},
      {s, 5, WRAP(gen_mb_fit_charlen), 1},
      {s, 2, WRAP(gen_mb_fit_offset), 0},
  });
}

// Character starts of a UTF-8 text, from its lead bytes.
std::vector<int> utf8_starts(const std::string& s) {
  std::vector<int> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes have 10 as their top bits: 0xA9 masked with 0xC0 is 0x80 and is skipped,
    // while 0xC3 gives 0xC0 and starts a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(static_cast<int>(i));
  }
  return starts;
}

// The boundary each mode selects, from the list of character starts.
int expected_boundary(const std::vector<int>& starts, int length, int n, int mode) {
  const int k = static_cast<int>(starts.size());
  auto end_of = [&](int i) { return i + 1 < k ? starts[i + 1] : length; };
  if (mode == GEN_MB_CUT) {
    // The whole text is kept only when its closing NUL fits as well.
    if (length + 1 <= n) return k;
    int best = 0;
    for (int i = 0; i < k; ++i) {
      if (end_of(i) <= n) best = i;
    }
    return best;
  }
  for (int i = 0; i < k; ++i) {
    if (mode == GEN_MB_CROSSING ? end_of(i) > n : starts[i] > n) return i;
  }
  return k;
}

// Every budget over texts of 1- to 4-byte characters: the wrappers (which
// may start the walk late) and the counting form (which walks from the
// start) agree with the character starts and never land inside a character.
TEST_F(GenMbyteUtf8, EveryBudgetLandsOnACharacterStart) {
  use("C.UTF-8");
  EXPECT_EQ(gen_mb_cur_max(), static_cast<uint8_t>(MB_CUR_MAX));
  const std::vector<std::string> texts = {
      std::string(kSmile) + kSmile + "zzz",
      std::string("ab") + kE + kEuro + "c" + kSmile + kE + "xyz" + kSmile + kSmile,
      std::string(kEuro) + kEuro + kEuro + kEuro + kEuro,
  };
  for (const std::string& text : texts) {
    const std::vector<int> starts = utf8_starts(text);
    const int length = static_cast<int>(text.size());
    for (int mode = GEN_MB_CUT; mode <= GEN_MB_AFTER; ++mode) {
      // Going to length + 2 covers length + 1, the first budget in which cut keeps the whole text,
      // and one value beyond it.
      for (int n = 0; n <= length + 2; ++n) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " n " + std::to_string(n) + " length " + std::to_string(length));
        const int index = expected_boundary(starts, length, n, mode);
        const int offset = index < static_cast<int>(starts.size()) ? starts[index] : length;
        int skip_offset = -1;
        // Leaving out the count and the character length lets the walk start late; asking for them
        // below forces it to begin at the first byte.
        gen_mb_boundary(text.c_str(), n, mode, 0, &skip_offset, nullptr, nullptr);
        EXPECT_EQ(skip_offset, offset);
        int full_offset = -1;
        int count = -1;
        int charlen = -1;
        gen_mb_boundary(text.c_str(), n, mode, 0, &full_offset, &count, &charlen);
        EXPECT_EQ(full_offset, offset);
        EXPECT_EQ(count, index);
        // At the end of the text no character follows, so the length of the last one is expected.
        const int expected_len = offset < length ? gen_mblen(text.c_str() + offset) : gen_mblen(text.c_str() + starts.back());
        EXPECT_EQ(charlen, expected_len);
      }
    }
  }
}

TEST_F(GenMbyteUtf8, StopOnBadEndsAtAnUndecodableByte) {
  use("C.UTF-8");
  // The literal is split because the hex escape would otherwise take in the c and d as further
  // digits.
  const char* text = "ab\x80" "cd";
  int offset = -1;
  int count = -1;
  int len = -1;
  EXPECT_EQ(gen_mb_boundary(text, 5, GEN_MB_CROSSING, 1, &offset, &count, &len), text + 2);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(len, 1);
  // Without the stop flag the bad byte counts as a character of its own, so the walk reaches the
  // end after 5 characters.
  EXPECT_EQ(gen_mb_boundary(text, 5, GEN_MB_CROSSING, 0, &offset, &count, &len), text + 5);
  EXPECT_EQ(count, 5);
  // In cut mode the byte stopped at fits, so the cut is there.
  EXPECT_EQ(gen_mb_boundary(text, 5, GEN_MB_CUT, 1, &offset, nullptr, nullptr), text + 2);
}

TEST(GenMbyte, NullTextGivesMarkerOrNull) {
  for (int (*f)(const char*, int) :
       {gen_mb_fit_offset, gen_mb_fit_count, gen_mb_fit_charlen, gen_mb_cross_offset, gen_mb_cross_count,
        gen_mb_cross_charlen, gen_mb_after_offset, gen_mb_after_count, gen_mb_after_charlen}) {
    // One fixed negative value, which cannot be mistaken for an offset, a count or a length.
    EXPECT_EQ(f(nullptr, 3), -268435456);
  }
  for (const char* (*f)(const char*, int) : {gen_mb_fit_ptr, gen_mb_cross_ptr, gen_mb_after_ptr}) {
    EXPECT_EQ(f(nullptr, 3), nullptr);
  }
  EXPECT_EQ(gen_mb_boundary(nullptr, 3, GEN_MB_CUT, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(GenMbyteUtf8, CharacterLengths) {
  use("C.UTF-8");
  EXPECT_EQ(gen_mblen(nullptr), -1);
  EXPECT_EQ(gen_mblen(""), 0);
  EXPECT_EQ(gen_mblen("a"), 1);
  EXPECT_EQ(gen_mblen(kE), 2);
  EXPECT_EQ(gen_mblen(kEuro), 3);
  EXPECT_EQ(gen_mblen(kSmile), 4);
  // A stray continuation byte and a lead byte without its follower both measure 1, so a walk over
  // damaged text still moves forward.
  EXPECT_EQ(gen_mblen("\x80"), 1);
  EXPECT_EQ(gen_mblen("\xC3"), 1);
  use("C");
  EXPECT_EQ(gen_mblen(kE), 1);
  EXPECT_EQ(gen_is_mb_lead(0x7F), 0);
  EXPECT_EQ(gen_is_mb_lead(0x80), 1);
  // Only the low byte counts: 0x1FF is treated as 0xFF and is a lead, 0x100 is treated as 0 and is
  // not.
  EXPECT_EQ(gen_is_mb_lead(0x1FF), 1);
  EXPECT_EQ(gen_is_mb_lead(0x100), 0);
}

TEST_F(GenMbyteLocale, CachedMaximumFollowsOnlyGenSetlocale) {
  use("C.UTF-8");
  EXPECT_EQ(gen_mb_cur_max(), static_cast<uint8_t>(MB_CUR_MAX));
  use("C");
  EXPECT_EQ(gen_mb_cur_max(), 1);
  // Passing null only asks for the current locale and leaves the cache as it is.
  EXPECT_STREQ(gen_setlocale(LC_ALL, nullptr), "C");
  EXPECT_EQ(gen_mb_cur_max(), 1);
  // A refused locale returns null but still sets the cache back to 8, its starting value, though
  // the C locale remains in force.
  EXPECT_EQ(gen_setlocale(LC_ALL, "no_SUCH.locale"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 8);
  use("C");
  // Changes the locale behind the cache's back, so the cached 1 stays.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 1);
}

TEST(GenMbyteDeathTest, CachedMaximumStartsAtEight) {
  // This style starts the test program anew for the child, so the cache has its initial value and
  // not what earlier tests left in it. The exit code carries that value out.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(gen_mb_cur_max()), ::testing::ExitedWithCode(8), "");
}

// A cache left at 1 by the C locale cannot hold a two-byte character.
TEST(GenMbyteDeathTest, StaleCachedMaximumIsAnAssertion) {
  // The child process keeps the mismatch between locale and cache away from the other tests.
  EXPECT_EXIT(
      {
        gen_setlocale(LC_ALL, "C");
        std::setlocale(LC_ALL, "C.UTF-8");
        gen_mb_fit_offset("a\xC3\xA9" "b", 2);
      },
      ::testing::ExitedWithCode(1), "MB_CUR_MAX=1 too small");
}

TEST(GenWide, SixteenBitUnits) {
  EXPECT_EQ(sizeof(GenWChar), 2u);
  EXPECT_EQ(gen_wstrlen16(u"abc"), 3);
  EXPECT_EQ(gen_wstrlen16(u""), 0);
  EXPECT_EQ(gen_wstrlen16(nullptr), 0);
  // Filled with ones so that the stored zero can be seen.
  GenWChar units[3] = {1, 1, 1};
  GenWChar* next = gen_wchar_put(gen_wchar_put(units, u'x'), 0);
  EXPECT_EQ(next, units + 2);
  EXPECT_EQ(units[0], u'x');
  EXPECT_EQ(units[1], 0);
  EXPECT_EQ(gen_wchar_put(nullptr, u'x'), nullptr);
}

TEST_F(GenMbyteUtf8, WideToMultibyteOneCharacterAtATime) {
  use("C.UTF-8");
  char buffer[8] = {};
  // 0xD83D and 0xDE00 form a pair for U+1F600 and use up two units, giving four bytes. The 0xD800
  // after them has no partner: it yields -1, yet the cursor moves past it, so a caller can carry
  // on with the next unit.
  const GenWChar text[] = {u'A', 0xE9, 0xD83D, 0xDE00, 0xD800, u'z', 0};
  const GenWChar* cursor = text;
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 1);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 2);
  EXPECT_EQ(std::memcmp(buffer, kE, 2), 0);
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 4);
  EXPECT_EQ(std::memcmp(buffer, kSmile, 4), 0);
  EXPECT_EQ(cursor, text + 4);
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), -1);
  EXPECT_EQ(cursor, text + 5);
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 1);
  // The terminator gives 0 and the cursor stays on it, so further calls do not run past the end of
  // the text.
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 0);
  EXPECT_EQ(cursor, text + 6);
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), 0);
  EXPECT_EQ(cursor, text + 6);
  use("C");
  const GenWChar high[] = {0xE9, 0};
  cursor = high;
  EXPECT_EQ(gen_wctomb_next(buffer, &cursor), -1);
}

// Characters change places while the bytes within each keep their order. Empty, null and
// undecodable text all give null, unlike the boundary walk, which can count a bad byte as one
// character.
TEST_F(GenMbyteUtf8, ReverseKeepsCharactersWhole) {
  use("C.UTF-8");
  EXPECT_EQ(take(gen_mb_reverse("abc")), "cba");
  EXPECT_EQ(take(gen_mb_reverse((std::string("a") + kE + kSmile + kEuro).c_str())),
            std::string(kEuro) + kSmile + kE + "a");
  EXPECT_EQ(gen_mb_reverse(""), nullptr);
  EXPECT_EQ(gen_mb_reverse(nullptr), nullptr);
  EXPECT_EQ(gen_mb_reverse("ab\x80"), nullptr);
  use("C");
  EXPECT_EQ(take(gen_mb_reverse("x y")), "y x");
  // In the C locale these two bytes cannot be decoded, so the text that UTF-8 accepts is refused
  // here.
  EXPECT_EQ(gen_mb_reverse(kE), nullptr);
}

// The call must leave the cached maximum as it was, whatever earlier tests set it to.
TEST(GenMbyte, ExtraInitialisationDoesNothing) {
  const uint8_t before = gen_mb_cur_max();
  gen_init_extra_noop();
  EXPECT_EQ(gen_mb_cur_max(), before);
}

}  // namespace
