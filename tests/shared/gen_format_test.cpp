/*
 * Checks the formatter behind several printf-style front ends: first directive by directive
 * against literal texts, then over grids of flags, widths and precisions with the C library's
 * snprintf as the reference. Many checks use format_capture and look at its text and count. Two
 * small variadic helpers pass their own argument cursor to gen_vformat_err, which shows the error
 * slot and what was consumed. The bounded calls report the full length even when the text is cut,
 * and the last test sends the same formats through the different front ends and expects equal
 * output.
 */
#include "gen_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format_capture.h"
#include "gen_asprintf.h"
#include "genout.h"
#include "indgen.h"

namespace {

// Switches LC_CTYPE for one test and restores it.
class CtypeLocale {
 public:
  explicit CtypeLocale(const char* name) : m_saved(setlocale(LC_CTYPE, nullptr)) {
    m_ok = setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { setlocale(LC_CTYPE, m_saved.c_str()); }
  bool ok() const { return m_ok; }

 private:
  std::string m_saved;
  bool m_ok;
};

// Lengths pick how much of the argument counts: 'l' is 32 bits, so 0xFFFFFFFF prints as -1, and
// "%hd" turns 40000 into 40000 - 65536 = -25536. A bare 'I' and "I64" mean 64 bits; "I32" is not
// known, so "%I32d" prints '3' as an unknown conversion and "2d" as plain text. A negative '*'
// width means left alignment, and a negative '*' precision counts as none. Zero with precision 0
// prints nothing, except that '#' forces the single 0 of the octal form.
TEST(GenFormat, IntegerFields) {
  expect_cases({
      {format_capture("%d", 0), "0"},
      {format_capture("%.0d", 0), ""},
      {format_capture("%5.3d", 7), "  007"},
      {format_capture("%05d", -42), "-0042"},
      {format_capture("%-5d|", 42), "42   |"},
      {format_capture("%+d", 5), "+5"},
      {format_capture("% d", 5), " 5"},
      {format_capture("%+ d", 5), "+5"},
      {format_capture("% +d", 5), "+5"},
      {format_capture("%#x", 255), "0xff"},
      {format_capture("%#X", 255), "0XFF"},
      {format_capture("%#x", 0), "0"},
      {format_capture("%#o", 8), "010"},
      {format_capture("%#.0o", 0), "0"},
      {format_capture("%.0o", 0), ""},
      {format_capture("%#.5o", 8), "00010"},
      {format_capture("%#08x", 255), "0x0000ff"},
      {format_capture("%#d", 5), "5"},
      {format_capture("%+u", 5), "5"},
      {format_capture("%hhd", 255), "-1"},
      {format_capture("%hu", 65537), "1"},
      {format_capture("%hhx", 0x1234), "34"},
      {format_capture("%hd", 40000), "-25536"},
      {format_capture("%d", INT_MIN), "-2147483648"},
      {format_capture("%u", -1), "4294967295"},
      {format_capture("%ld|%d", 0xFFFFFFFF, 9), "-1|9"},
      {format_capture("%lld", INT64_MIN), "-9223372036854775808"},
      {format_capture("%I64d", int64_t{1} << 40), "1099511627776"},
      {format_capture("%Id", int64_t{1} << 40), "1099511627776"},
      {format_capture("%zd|%jd|%td", int64_t{-5} << 33, int64_t{1} << 33, int64_t{3} << 32),
       "-42949672960|8589934592|12884901888"},
      {format_capture("%Lx", uint64_t{0xABCDEF0123}), "abcdef0123"},
      {format_capture("%#llo", UINT64_MAX), "01777777777777777777777"},
      {format_capture("%*d", -4, 7), "7   "},
      {format_capture("%*d|", 3, 7), "  7|"},
      {format_capture("%.*d", -1, 7), "7"},
      {format_capture("%.*d", 3, 7), "007"},
      {format_capture("%-*.*d|", 6, 3, -7), "-007  |"},
      {format_capture("%5 d", 7), "    7"},
      {format_capture("%5.2 d", 7), "   07"},
      {format_capture("%U", 42), "42"},
      {format_capture("%O", 8), "10"},
      {format_capture("%D", -3), "-3"},
      {format_capture("%Iy|%I32d", 2), "y|32d"},
  });
}

TEST(GenFormat, PointersPrintAsHexWithoutPrefix) {
  expect_cases({
      {format_capture("%p", reinterpret_cast<void*>(0x1F)), "1f"},
      {format_capture("%P", reinterpret_cast<void*>(0xAB)), "AB"},
      {format_capture("%#p", reinterpret_cast<void*>(0xAB)), "0xab"},
      {format_capture("%#P", reinterpret_cast<void*>(0xAB)), "0XAB"},
      {format_capture("%.4p", reinterpret_cast<void*>(0xAB)), "00ab"},
      {format_capture("%p", reinterpret_cast<void*>(UINTPTR_MAX)), "ffffffffffffffff"},
      {format_capture("%p", nullptr), "0"},
  });
}

// The '0' flag pads %c with zeros but %s with spaces, and precision limits %s, including the text
// "(null)", but not %c. A character is cut to its low byte, so 'x' + 0x100 prints x. A zero
// character is real output and counts, so its expected text is built as a std::string and not as a
// literal.
TEST(GenFormat, StringAndCharacterFields) {
  const char* none = nullptr;
  const char unterminated[3] = {'a', 'b', 'c'};  // read no further than the precision
  expect_cases({
      {format_capture("%s", "abc"), "abc"},
      {format_capture("%s", none), "(null)"},
      {format_capture("%.3s", none), "(nu"},
      {format_capture("%05s", "ab"), "   ab"},
      {format_capture("%-5s|", "ab"), "ab   |"},
      {format_capture("%.2s", "abcdef"), "ab"},
      {format_capture("%.10s", "abc"), "abc"},
      {format_capture("%.*s", 0, "abc"), ""},
      {format_capture("%.3s|", unterminated), "abc|"},
      {format_capture("%-5.2s|", unterminated), "ab   |"},
      {format_capture("%#+s", "ab"), "ab"},
      {format_capture("%3c", 'x'), "  x"},
      {format_capture("%-3c|", 'x'), "x  |"},
      {format_capture("%03c", 'x'), "00x"},
      {format_capture("%-03c|", 'x'), "x  |"},
      {format_capture("%.0c", 'x'), "x"},
      {format_capture("%c", 'x' + 0x100), "x"},
      {format_capture("%c", '-'), "-"},
      {format_capture("%+3c", '+'), "  +"},
      {format_capture("%c", 0), std::string(1, '\0')},
      {format_capture("%3c", 0), std::string("  ") + '\0'},
  });
}

// An unknown conversion acts as a character field: width, '-' and '0' apply, and a length such as
// 'l' is dropped.
TEST(GenFormat, UnknownConversionsPrintTheirCharacter) {
  expect_cases({
      {format_capture("%%"), "%"},
      {format_capture("%y"), "y"},
      {format_capture("%3%"), "  %"},
      {format_capture("%-3y|"), "y  |"},
      {format_capture("%03%"), "00%"},
      {format_capture("%ly"), "y"},
      {format_capture("%Z%b%!"), "Zb!"},
      {format_capture("100%%"), "100%"},
  });
}

// When the format ends inside a directive, the text before it stands and the directive leaves no
// trace. A null format prints "(null)" instead.
TEST(GenFormat, UnfinishedDirectivesAndNullFormatEmitNothingForThemselves) {
  expect_cases({
      {format_capture("abc%"), "abc"},
      {format_capture("abc%-5"), "abc"},
      {format_capture("abc%.3ll"), "abc"},
      {format_capture("abc%I64"), "abc"},
      {format_capture(nullptr), "(null)"},
  });
}

// Strings are UTF-16 units and come out as UTF-8, with width and precision in bytes. The two bytes
// of U+00E9 after 'a' need a precision of 3, so "%.2ls" prints a alone. For %lc the argument is
// cut to 16 bits, and the precision has no effect.
TEST(GenFormat, WideStringsAndCharactersConvertThroughTheLocale) {
  CtypeLocale utf8("C.UTF-8");
  if (!utf8.ok()) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  const char16_t* none = nullptr;
  expect_cases({
      {format_capture("%ls", u"abc"), "abc"},
      {format_capture("%ls|", u"h\u00e9!"), "h\xc3\xa9!|"},
      {format_capture("%6ls|", u"\u00e9"), "    \xc3\xa9|"},
      {format_capture("%-4ls|", u"\u20ac"), "\xe2\x82\xac |"},
      // The precision counts bytes and takes only whole characters.
      {format_capture("%.2ls|", u"a\u00e9"), "a|"},
      {format_capture("%.3ls|", u"a\u00e9"), "a\xc3\xa9|"},
      {format_capture("%5.2ls|", u"a\u00e9"), "    a|"},
      {format_capture("%ls", none), "(null)"},
      {format_capture("%lc", 0x20AC), "\xe2\x82\xac"},
      {format_capture("%3lc|", 0x10000 + 'x'), "  x|"},
      {format_capture("%.0lc", 0xE9), "\xc3\xa9"},
  });
}

TEST(GenFormat, WideCharactersThatDoNotConvertFailTheFormat) {
  CtypeLocale utf8("C.UTF-8");
  if (!utf8.ok()) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  std::u16string lone_surrogate = u"ab";
  lone_surrogate += static_cast<char16_t>(0xD800);
  Formatted s = format_capture("x%ls", lone_surrogate.c_str());
  EXPECT_EQ(s.count, -1);
  // Not even the convertible "ab" is emitted, so the string is checked up to its limit before any
  // of its field goes out; the text before the directive stays.
  EXPECT_EQ(s.text, "x");
  EXPECT_EQ(format_capture("x%lc", 0xDC00).count, -1);
  // The failing character lies beyond the precision: not reached.
  EXPECT_EQ(format_capture("%.2ls", lone_surrogate.c_str()).text, "ab");

  char buffer[16];
  auto code_of = [](int32_t code) { return 1000 + code; };
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, code_of, "ok %ls", lone_surrogate.c_str()), 1003);
  EXPECT_STREQ(buffer, "ok ");
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, nullptr, "ok %lc", 0xD800), -1);
}

TEST(GenFormat, CountStoreHonoursItsSize) {
  // Filling the targets with 0x55 bytes shows a store that is too narrow, because the untouched
  // high bytes would spoil the value compared below.
  signed char byte = 0x55;
  short half = 0x5555;
  int word = 0x55555555;
  long long wide = 0x5555555555555555;
  // An int, because 'l' means 32 bits to this formatter and a wider store would run past the
  // variable.
  int as_long = 0x55555555;
  // The count 300 does not fit in one byte, so %hhn keeps 300 & 0xFF = 44 while the wider targets
  // hold 300. The stores add nothing to the count; the '!' makes it 301.
  Formatted f = format_capture("%s%hhn%hn%n%lln%ln!", std::string(300, 'a').c_str(), &byte, &half, &word, &wide, &as_long);
  EXPECT_EQ(f.count, 301);
  EXPECT_EQ(byte, static_cast<signed char>(300 & 0xFF));
  EXPECT_EQ(half, 300);
  EXPECT_EQ(word, 300);
  EXPECT_EQ(wide, 300);
  EXPECT_EQ(as_long, 300);
  EXPECT_EQ(format_capture("ab%n", static_cast<int*>(nullptr)).count, 2);
}

int with_slot(std::string* out, int32_t* slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = gen_vformat_err(out, append_to_string, format, &args, slot);
  va_end(args);
  return result;
}

// With a slot, %n and a null string argument stop the format with -1 instead of being carried out.
// Text before the directive stays, the %n target is not touched, and a later success sets the slot
// back to GEN_FMT_ERR_NONE.
TEST(GenFormat, ErrorSlotRefusesCountStoreAndNullStrings) {
  std::string out;
  int32_t slot = 77;
  int target = 5;
  EXPECT_EQ(with_slot(&out, &slot, "ab%ncd", &target), -1);
  EXPECT_EQ(slot, GEN_FMT_ERR_PERCENT_N);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(target, 5);

  out.clear();
  EXPECT_EQ(with_slot(&out, &slot, "x%sy", static_cast<char*>(nullptr)), -1);
  EXPECT_EQ(slot, GEN_FMT_ERR_NULL_STRING);
  EXPECT_EQ(out, "x");

  out.clear();
  EXPECT_EQ(with_slot(&out, &slot, "%s=%d", "n", 4), 3);
  EXPECT_EQ(slot, GEN_FMT_ERR_NONE);
  EXPECT_EQ(out, "n=4");
}

// The result is the length of the full text, not of what was kept. Size 4 keeps "abc" and the
// terminator, size 1 keeps just the terminator, and size 0 writes nothing. The '#' filling shows
// whether a byte after the size, or after a short text's terminator, was written.
TEST(GenFormat, BoundedFrontEndsCutAndTerminate) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(gen_snprintf(buffer, 4, "%s", "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], '#');

  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(gen_snprintf(buffer, 0, "%s", "abcdef"), 6);
  EXPECT_EQ(buffer[0], '#');

  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(gen_snprintf(buffer, 1, "%s", "abcdef"), 6);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');

  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(gen_snprintf(buffer, 4, "%d", 12), 2);
  EXPECT_STREQ(buffer, "12");
  EXPECT_EQ(buffer[3], '#');

  EXPECT_EQ(gen_snprintf(buffer, 4, "%s", "abc"), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%d", 12345), 5);
  EXPECT_EQ(gen_snprintf(nullptr, 10, "%d", 12345), 5);
}

TEST(GenFormat, BoundedFrontEndReportsCodesThroughTheCallback) {
  char buffer[8];
  // Maps the codes into a range no length can take: %n gives -101 and a null string -102.
  auto code_of = [](int32_t code) { return -100 - code; };
  int n = 0;
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, code_of, "abc%nxyz", &n), -101);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, code_of, "%s", static_cast<char*>(nullptr)), -102);
  EXPECT_STREQ(buffer, "");
  // A full buffer does not end the run: directives past the cut are still read, so the %n after
  // "abcdef" is reported.
  EXPECT_EQ(bounded_format(buffer, 4, code_of, "abcdef%n", &n), -101);
  EXPECT_STREQ(buffer, "abc");
  // Without a callback the directives are carried out.
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, nullptr, "abc%n", &n), 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(bounded_format(buffer, sizeof buffer, nullptr, "%s", static_cast<char*>(nullptr)), 6);
  EXPECT_STREQ(buffer, "(null)");
  // A callback that is never needed does not change the count.
  EXPECT_EQ(bounded_format(buffer, 4, code_of, "%s", "abcdef"), 6);
}

// Formats the first directives from the caller's cursor, then reads what is
// left from the same cursor.
std::string consume_then_read(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  // Passing the address lets the callee's steps through the arguments show in this cursor; had the
  // va_list gone by value, it could not be read on from here.
  gen_vformat_err(&out, append_to_string, format, &args, nullptr);
  int next = va_arg(args, int);
  va_end(args);
  return out + "/" + std::to_string(next);
}

// The trailing integer is what follows the consumed arguments. "%*.*d" takes three, for width,
// precision and value, so 9 is next, while "%%" and %y take none.
TEST(GenFormat, CursorShowsWhatWasConsumed) {
  EXPECT_EQ(consume_then_read("%d %s", 1, "two", 3), "1 two/3");
  EXPECT_EQ(consume_then_read("%*.*d", 4, 2, 5, 9), "  05/9");
  EXPECT_EQ(consume_then_read("%lld %c", 1LL << 40, 'c', 8), "1099511627776 c/8");
  EXPECT_EQ(consume_then_read("%%%y", 6), "%y/6");
  EXPECT_EQ(consume_then_read("%f|%p", 0.5, nullptr, 7), "0.500000|0/7");
}

// The count must fit in int, and INT_MAX itself is allowed as a width or precision. Anything
// longer fails: 2147483648 as a width, an 'x' before INT_MAX digits, or two fields of INT_MAX. A
// '*' width of INT_MIN fails as well, since its positive counterpart, 2147483648, does not fit.
TEST(GenFormat, FieldsTooLongForTheCountFail) {
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%2147483647d", 1), INT_MAX);
  int32_t slot = 0;
  EXPECT_EQ(with_slot(nullptr, &slot, "%2147483648d", 1), -1);
  EXPECT_EQ(slot, GEN_FMT_ERR_OUTPUT);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%2147483647d%2147483647d", 1, 2), -1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%*d", INT_MIN, 1), -1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "x%.2147483647d", 1), -1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%.2147483647d", 1), INT_MAX);
}

TEST(GenFormat, FieldBuildersEmitAndMeasure) {
  std::string out;
  GenFormatSpec spec{};
  spec.output = append_to_string;
  spec.context = &out;
  spec.precision = GEN_FMT_PRECISION_UNSET;
  spec.width = 6;
  spec.conversion = 'd';
  EXPECT_EQ(gen_fmt_field(&spec, "-12"), 6);
  gen_fmt_repeat(&spec, 3, '*');
  gen_fmt_repeat(&spec, -2, '*');
  gen_fmt_pad(&spec, 2);
  EXPECT_EQ(out, "   -12***  ");

  char digits[32];
  // Digits are written backwards from here, so end points at the terminator and the result at the
  // first digit.
  char* end = digits + sizeof digits - 1;
  *end = '\0';
  EXPECT_STREQ(gen_fmt_utoa_dec(end, 90210), "90210");
  // Zero yields no digits and returns end itself; a caller that wants a 0 has to supply it.
  EXPECT_EQ(gen_fmt_utoa_dec(end, 0), end);
  EXPECT_STREQ(gen_fmt_utoa_base(end, 0xBEEF, 4, true), "BEEF");
  EXPECT_STREQ(gen_fmt_utoa_base(end, 8, 3, false), "10");
  EXPECT_EQ(gen_fmt_strnlen("abcdef", 3), 3);
  EXPECT_EQ(gen_fmt_strnlen("ab", 30), 2);
  EXPECT_EQ(gen_fmt_strnlen("abcdef", GEN_FMT_PRECISION_UNSET), 6);
}

// Differential run against the C library for the conversions where both
// engines follow the same rules: 'l' (32-bit here), 'I', %p, the '0' flag on
// %c and unknown conversions are left out.
std::string glibc_text(const char* format, int kind, long long value, const char* text) {
  char buffer[512];
  int n = 0;
  // The kind names the argument type the format reads: 0 an int, 1 a long long, anything else a
  // string. It must agree with the length in the format, since reading a variadic argument as
  // another type is undefined.
  if (kind == 0) {
    n = snprintf(buffer, sizeof buffer, format, static_cast<int>(value));
  } else if (kind == 1) {
    n = snprintf(buffer, sizeof buffer, format, value);
  } else {
    n = snprintf(buffer, sizeof buffer, format, text);
  }
  // Built from the count, because %c with 0 puts a zero byte inside the text.
  return std::string(buffer, static_cast<size_t>(n));
}

std::string our_text(const char* format, int kind, long long value, const char* text, int* count) {
  Formatted f = kind == 0   ? format_capture(format, static_cast<int>(value))
                : kind == 1 ? format_capture(format, value)
                            : format_capture(format, text);
  *count = f.count;
  return f.text;
}

// The 32 masks give the subsets of the five flags, bit i standing for flags[i]: mask 9, bits 0 and
// 3, gives "-0".
std::vector<std::string> flag_sets() {
  std::vector<std::string> sets;
  const char flags[] = "-+ 0#";
  for (int mask = 0; mask < 32; ++mask) {
    std::string s;
    for (int i = 0; i < 5; ++i) {
      if (mask & (1 << i)) {
        s += flags[i];
      }
    }
    sets.push_back(s);
  }
  return sets;
}

// A failed ASSERT here leaves this function and not the calling test, so the loops go on and list
// further mismatches.
void expect_same(const std::string& format, int kind, long long value, const char* text) {
  int count = 0;
  std::string ours = our_text(format.c_str(), kind, value, text, &count);
  std::string theirs = glibc_text(format.c_str(), kind, value, text);
  ASSERT_EQ(ours, theirs) << "format \"" << format << "\" value " << value;
  ASSERT_EQ(count, static_cast<int>(theirs.size())) << "format \"" << format << "\"";
}

TEST(GenFormatDifferential, IntegersMatchTheCLibrary) {
  const char* widths[] = {"", "1", "6", "23"};
  const char* precisions[] = {"", ".", ".0", ".1", ".4", ".21"};
  // Pairs a length modifier with the argument kind passed for it; 'h' and "hh" take an int because
  // smaller types are promoted to int in a variadic call.
  struct Length {
    const char* text;
    int kind;
  };
  const Length lengths[] = {{"", 0}, {"h", 0}, {"hh", 0}, {"ll", 1}, {"j", 1}, {"z", 1}, {"t", 1}};
  const long long values[] = {0, 1, -1, 7, 255, -128, 32768, -40000, INT_MAX, INT_MIN, 0x123456789ALL, INT64_MIN, INT64_MAX};
  for (const std::string& flags : flag_sets()) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (const Length& length : lengths) {
          for (char conversion : std::string("diuoxX")) {
            std::string format = "[%" + flags + width + precision + length.text + conversion + "]";
            for (long long value : values) {
              expect_same(format, length.kind, value, nullptr);
            }
          }
        }
      }
    }
  }
}

TEST(GenFormatDifferential, StarWidthAndPrecisionMatchTheCLibrary) {
  const int stars[] = {-7, -1, 0, 3, 12};
  for (const std::string& flags : flag_sets()) {
    for (int width : stars) {
      for (int precision : stars) {
        // Two directives share one format, so a flag, width or precision left over from %d would
        // show in %x. The star values include a negative width, which means left alignment, and a
        // negative precision, which counts as none.
        std::string format = "%" + flags + "*.*d|%" + flags + "*.*x";
        char theirs[128];
        int n = snprintf(theirs, sizeof theirs, format.c_str(), width, precision, -42, width, precision, 42u);
        Formatted ours = format_capture(format.c_str(), width, precision, -42, width, precision, 42u);
        ASSERT_EQ(ours.text, std::string(theirs, static_cast<size_t>(n))) << format << " " << width << " " << precision;
      }
    }
  }
}

TEST(GenFormatDifferential, StringsAndCharactersMatchTheCLibrary) {
  const char* texts[] = {"", "a", "hello", "a longer text of words"};
  const char* flag_options[] = {"", "-", "0", "-0", "+ #"};
  const char* widths[] = {"", "1", "5", "30"};
  const char* precisions[] = {"", ".", ".0", ".3", ".40"};
  for (const char* flags : flag_options) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        std::string format = std::string("[%") + flags + width + precision + "s]";
        for (const char* text : texts) {
          expect_same(format, 2, 0, text);
        }
        if (strchr(flags, '0') == nullptr) {
          std::string char_format = std::string("[%") + flags + width + precision + "c]";
          // 0x141 is cut to its low byte 0x41, 'A', and 0 puts a zero byte between the brackets
          // that the length has to include.
          for (int ch : {int{'a'}, int{' '}, int{'%'}, 0, 0x141}) {
            expect_same(char_format, 0, ch, nullptr);
          }
        }
      }
    }
  }
}

// Long strings, long literals and wide padding come out the same through
// every front end: the bounded buffer (whole and cut at many sizes), the
// allocated forms, the stream, and the public per-character output. The C
// library's text is the reference.
TEST(GenFormatFrontEnds, LongRunsComeOutAlikeThroughEveryFrontEnd) {
  const std::string long_text(3000, 's');
  const std::string literal = std::string(2000, 'L') + "%%" + std::string(70, 'l');
  const std::string formats[] = {"%s", "<%s>", "%-1500s|", "%1500s|", "%.700s", "%5000.2s", literal + "%s", "%0300d%s",
                                 "[%-130c]%s"};
  for (const std::string& format : formats) {
    const bool number = format.find("%0300d") != std::string::npos;
    const bool character = format.find("c]") != std::string::npos;
    auto c_library = [&](char* buffer, size_t size) {
      if (number) return std::snprintf(buffer, size, format.c_str(), -42, long_text.c_str());
      if (character) return std::snprintf(buffer, size, format.c_str(), 'q', long_text.c_str());
      return std::snprintf(buffer, size, format.c_str(), long_text.c_str());
    };
    // The longest text, the literal followed by the string, has 2000 + 1 + 70 + 3000 = 5071
    // characters, so 20000 bytes hold each result whole.
    std::vector<char> reference(20000);
    const int length = c_library(reference.data(), reference.size());
    const std::string expected(reference.data(), static_cast<size_t>(length));
    SCOPED_TRACE(format.substr(0, 20));

    std::vector<char> buffer(20000, '#');
    auto bounded = [&](size_t size) {
      if (number) return gen_snprintf(buffer.data(), size, format.c_str(), -42, long_text.c_str());
      if (character) return gen_snprintf(buffer.data(), size, format.c_str(), 'q', long_text.c_str());
      return gen_snprintf(buffer.data(), size, format.c_str(), long_text.c_str());
    };
    // Sizes begin at 1, since size - 1 below would wrap around for 0. Size 64 keeps 63 characters,
    // then the terminator at index 63 and an untouched '#' at 64. The refill makes the bytes after
    // the cut tell of this call alone.
    for (size_t size : {size_t{1}, size_t{2}, size_t{64}, size_t{65}, size_t{1024}, size_t{1025}, size_t{20000}}) {
      std::fill(buffer.begin(), buffer.end(), '#');
      ASSERT_EQ(bounded(size), length) << size;
      size_t kept = std::min(size - 1, expected.size());
      ASSERT_EQ(std::string(buffer.data(), kept), expected.substr(0, kept)) << size;
      ASSERT_EQ(buffer[kept], '\0') << size;
      ASSERT_EQ(buffer[kept + 1], '#') << size;
    }

    char* allocated = number      ? gen_asprintf(format.c_str(), -42, long_text.c_str())
                      : character ? gen_asprintf(format.c_str(), 'q', long_text.c_str())
                                  : gen_asprintf(format.c_str(), long_text.c_str());
    EXPECT_EQ(std::string(allocated), expected);
    // The allocated text belongs to the caller and goes back through gen_hook_free, after the
    // comparison has copied it.
    gen_hook_free(allocated);
    char* measured = number      ? gen_mprintf(format.c_str(), -42, long_text.c_str())
                     : character ? gen_mprintf(format.c_str(), 'q', long_text.c_str())
                                 : gen_mprintf(format.c_str(), long_text.c_str());
    EXPECT_EQ(std::string(measured), expected);
    gen_hook_free(measured);

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    int written = number      ? gen_fprintf(stream, format.c_str(), -42, long_text.c_str())
                  : character ? gen_fprintf(stream, format.c_str(), 'q', long_text.c_str())
                              : gen_fprintf(stream, format.c_str(), long_text.c_str());
    EXPECT_EQ(written, length);
    std::rewind(stream);
    // One byte of room beyond the length, so that surplus output would raise the number of bytes
    // read.
    std::vector<char> back(static_cast<size_t>(length) + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), stream), static_cast<size_t>(length));
    EXPECT_EQ(std::string(back.data(), static_cast<size_t>(length)), expected);
    std::fclose(stream);

    Formatted per_character = number      ? format_capture(format.c_str(), -42, long_text.c_str())
                              : character ? format_capture(format.c_str(), 'q', long_text.c_str())
                                          : format_capture(format.c_str(), long_text.c_str());
    EXPECT_EQ(per_character.text, expected);
    EXPECT_EQ(per_character.count, length);
  }
}

}  // namespace
