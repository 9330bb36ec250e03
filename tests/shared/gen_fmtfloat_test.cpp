/*
 * Checks the floating-point conversions of a printf-style formatter against literal texts and
 * against the C library. Most cases go through format_capture, whose result holds the text and the
 * returned count, and expect_cases compares lists of such results with the text wanted. The digit
 * generator and the field helpers are also called directly, so a failure can be placed in the
 * digits or in the layout. One grid test takes snprintf as its reference, and the last test
 * switches LC_NUMERIC, which is state of the whole process, to a ',' decimal point.
 */
#include "gen_fmtfloat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "format_capture.h"

namespace {

// Exact ties go away from zero, so 0.5, 2.5 and 0.25 give 1, 3 and 0.3 where rounding to even
// would give 0, 2 and 0.2. A negative zero keeps its sign, '-' cancels '0', and a negative '*'
// precision counts as none given, which brings back six decimals.
TEST(GenFmtFloat, FixedForm) {
  expect_cases({
      {format_capture("%f", 1.5), "1.500000"},
      {format_capture("%.0f", 0.5), "1"},
      {format_capture("%.0f", 2.5), "3"},
      {format_capture("%.0f", -0.5), "-1"},
      {format_capture("%.0f", 0.4), "0"},
      {format_capture("%.1f", 0.25), "0.3"},
      {format_capture("%.2f", 99.999), "100.00"},
      {format_capture("%.0f", 9.5), "10"},
      {format_capture("%.3f", 0.0005), "0.001"},
      {format_capture("%.2f", 0.001), "0.00"},
      {format_capture("%.1f", 1e-10), "0.0"},
      {format_capture("%.0f", 1e-10), "0"},
      {format_capture("%f", 0.0), "0.000000"},
      {format_capture("%f", -0.0), "-0.000000"},
      {format_capture("%+f", 1.0), "+1.000000"},
      {format_capture("% .1f", 1.0), " 1.0"},
      {format_capture("%08.2f", -1.5), "-0001.50"},
      {format_capture("%-8.1f|", 2.0), "2.0     |"},
      {format_capture("%8.1f|", 2.0), "     2.0|"},
      {format_capture("%-08.1f|", 2.0), "2.0     |"},
      {format_capture("%#.0f", 1.0), "1."},
      {format_capture("%#.0f", 0.4), "0."},
      {format_capture("%F", 3.25), "3.250000"},
      {format_capture("%Lf", 1.5), "1.500000"},
      {format_capture("%.*f", -3, 1.5), "1.500000"},
      {format_capture("%f", 1e20), "100000000000000000000.000000"},
      // No more than 17 significant digits; the rest are zeros.
      {format_capture("%.20f", 0.1), "0.10000000000000000000"},
  });
}

TEST(GenFmtFloat, ExponentForm) {
  expect_cases({
      {format_capture("%e", 0.0), "0.000000e+00"},
      {format_capture("%.0e", 0.0), "0e+00"},
      {format_capture("%e", 12345.678), "1.234568e+04"},
      {format_capture("%E", 1e-123), "1.000000E-123"},
      {format_capture("%e", 1e100), "1.000000e+100"},
      {format_capture("%#.0e", 1.0), "1.e+00"},
      {format_capture("%.0e", 2.5), "3e+00"},
      {format_capture("%.0e", 15.0), "2e+01"},
      {format_capture("%.1e", 9.96), "1.0e+01"},
      {format_capture("%12.3e", -1234.5), "  -1.235e+03"},
      {format_capture("%015.3e", -1234.5), "-000001.235e+03"},
      {format_capture("%E", DBL_MAX), "1.797693E+308"},
      {format_capture("%e", DBL_MIN), "2.225074e-308"},
      {format_capture("%e", 5e-324), "4.940656e-324"},
      {format_capture("%e", -0.0), "-0.000000e+00"},
  });
}

// The form depends on the exponent after rounding to the precision P: exponents from -4 to P - 1
// give the fixed form. So 999999.5 becomes 1e+06 at P = 6, because its exponent rises from 5 to 6.
// Precision 0 counts as 1, and '#' keeps the trailing zeros that are otherwise dropped.
TEST(GenFmtFloat, GeneralFormThresholds) {
  expect_cases({
      {format_capture("%g", 100000.0), "100000"},
      {format_capture("%g", 1000000.0), "1e+06"},
      {format_capture("%g", 123456.0), "123456"},
      {format_capture("%g", 1234567.0), "1.23457e+06"},
      {format_capture("%g", 0.0001), "0.0001"},
      {format_capture("%g", 0.00001), "1e-05"},
      {format_capture("%g", 0.0001234), "0.0001234"},
      {format_capture("%g", 0.00001234), "1.234e-05"},
      {format_capture("%g", 0.0), "0"},
      {format_capture("%g", -0.0), "-0"},
      {format_capture("%#g", 0.0), "0.00000"},
      {format_capture("%#g", 1.0), "1.00000"},
      {format_capture("%#g", 100000.0), "100000."},
      {format_capture("%#.3g", 1.0), "1.00"},
      {format_capture("%g", 1.5), "1.5"},
      {format_capture("%.3g", 1234.0), "1.23e+03"},
      {format_capture("%.3g", 999.5), "1e+03"},
      {format_capture("%g", 999999.5), "1e+06"},
      {format_capture("%.0g", 0.5), "0.5"},
      {format_capture("%.1g", 0.00095), "0.001"},
      {format_capture("%G", 1e-10), "1E-10"},
      {format_capture("%g", 1e15), "1e+15"},
      {format_capture("%10.3g|", 3.14159), "      3.14|"},
      {format_capture("%-10g|", 3.5), "3.5       |"},
      {format_capture("%010g", 1.5), "00000001.5"},
      {format_capture("%+g", 2.0), "+2"},
      {format_capture("%g", DBL_MAX), "1.79769e+308"},
      {format_capture("%.17g", 0.5), "0.5"},
  });
}

// Rounding may leave a leading 2, since a carry is not moved into the exponent: 1.5 without
// decimals is 0x2p+0, not 0x1p+1. Zeros from the '0' flag go between the 0x and the leading digit.
// At twelve digits a last hex digit of 8 is a tie and rounds up, while 7 is dropped.
TEST(GenFmtFloat, HexadecimalForm) {
  expect_cases({
      {format_capture("%a", 1.0), "0x1p+0"},
      {format_capture("%a", 0.5), "0x1p-1"},
      {format_capture("%a", -2.5), "-0x1.4p+1"},
      {format_capture("%a", 0.0), "0x0p+0"},
      {format_capture("%a", -0.0), "-0x0p+0"},
      {format_capture("%.0a", 1.5), "0x2p+0"},
      {format_capture("%.3a", 1.0), "0x1.000p+0"},
      {format_capture("%A", 255.0), "0X1.FEP+7"},
      {format_capture("%010a", 1.0), "0x00001p+0"},
      {format_capture("%#a", 1.0), "0x1.p+0"},
      {format_capture("%+a", 1.0), "+0x1p+0"},
      {format_capture("% a", 1.0), " 0x1p+0"},
      {format_capture("%-10a|", 1.0), "0x1p+0    |"},
      {format_capture("%12.3A", -1.0), " -0X1.000P+0"},
      {format_capture("%13.3A", -1.0), "  -0X1.000P+0"},
      {format_capture("%a", DBL_MAX), "0x1.fffffffffffffp+1023"},
      {format_capture("%.2a", DBL_MAX), "0x2.00p+1023"},
      // Carries out of the upper 20 bits and out of the lower 32.
      {format_capture("%.1a", 0x1.f8p+0), "0x2.0p+0"},
      {format_capture("%.0a", 0x1.f8p+0), "0x2p+0"},
      {format_capture("%.5a", 0x1.fffff8p+0), "0x2.00000p+0"},
      {format_capture("%.6a", 0x1.fffff8p+0), "0x1.fffff8p+0"},
      {format_capture("%.12a", 0x1.0000000000008p+0), "0x1.000000000001p+0"},
      {format_capture("%.12a", 0x1.0000000000007p+0), "0x1.000000000000p+0"},
      // Subnormals have a leading 0 and the exponent -1022.
      {format_capture("%a", 4.9406564584124654e-324), "0x0.0000000000001p-1022"},
      {format_capture("%a", 0x0.8p-1022), "0x0.8p-1022"},
      {format_capture("%.0a", 0x0.8p-1022), "0x1p-1022"},
      {format_capture("%.0a", 4.9406564584124654e-324), "0x0p-1022"},
      {format_capture("%a", DBL_MIN), "0x1p-1022"},
      // Digits asked beyond the 13 that exist are zeros before the 'p'.
      {format_capture("%.15a", 1.0), "0x1.000000000000000p+0"},
      {format_capture("%025.15a", 1.0), "0x0001.000000000000000p+0"},
      {format_capture("%.15A", 0x1.8p+3), "0X1.800000000000000P+3"},
  });
}

// Infinity and NaN ignore precision and '#', and under the '0' flag they are padded with spaces. A
// NaN shows no minus even when negated, but '+' and ' ' still put their character before it.
TEST(GenFmtFloat, InfinityAndNan) {
  expect_cases({
      {format_capture("%f", HUGE_VAL), "inf"},
      {format_capture("%F", HUGE_VAL), "INF"},
      {format_capture("%e", -HUGE_VAL), "-inf"},
      {format_capture("%f", std::nan("")), "nan"},
      {format_capture("%f", -std::nan("")), "nan"},
      {format_capture("%+f", std::nan("")), "+nan"},
      {format_capture("% e", std::nan("")), " nan"},
      {format_capture("%010f", HUGE_VAL), "       inf"},
      {format_capture("%-6F|", -HUGE_VAL), "-INF  |"},
      {format_capture("%#g", HUGE_VAL), "inf"},
      {format_capture("%G", std::nan("")), "NAN"},
      {format_capture("%a", std::nan("")), "nan"},
      {format_capture("%A", -HUGE_VAL), "-INF"},
      {format_capture("%5.2f", HUGE_VAL), "  inf"},
  });
}

// The result places the decimal point relative to the digits, so the value is 0.DIGITS times ten
// to that power: 1234.5678 gives "123457" and 4, and -0.000123 gives "123" and -3. The sign is not
// part of the digits.
TEST(GenFmtFloat, DigitGenerator) {
  char digits[GEN_DTOA_BUFFER];
  EXPECT_EQ(gen_dtoa(digits, 1234.5678, 6, 0, 0), 4);
  EXPECT_STREQ(digits, "123457");
  EXPECT_EQ(gen_dtoa(digits, -0.000123, 3, 0, 0), -3);
  EXPECT_STREQ(digits, "123");
  // Fixed mode counts digits after the point; a carry adds one digit.
  EXPECT_EQ(gen_dtoa(digits, 9.99, 1, 1, 0), 2);
  EXPECT_STREQ(digits, "100");
  EXPECT_EQ(gen_dtoa(digits, 0.96, 0, 0, 0), 1);
  EXPECT_STREQ(digits, "1");
  // Two decimals are too few to reach the first digit of 0.00001, so no digits come back, yet the
  // point position is still reported.
  EXPECT_EQ(gen_dtoa(digits, 1e-5, 2, 1, 0), -4);
  EXPECT_STREQ(digits, "");
  EXPECT_EQ(gen_dtoa(digits, 1.0 / 3, 40, 0, 0), 0);
  EXPECT_EQ(strlen(digits), 17u);
  EXPECT_EQ(gen_dtoa(digits, 0.0, 4, 0, 0), 0);
  EXPECT_STREQ(digits, "0000");
  EXPECT_EQ(gen_dtoa(digits, 1e308, 3, 0, 1), 309);
  EXPECT_STREQ(digits, "100");
  EXPECT_EQ(gen_dtoa(digits, HUGE_VAL, 3, 0, 0), 0);
  EXPECT_STREQ(digits, "");
}

TEST(GenFmtFloat, FieldSteps) {
  std::string out;
  // The count decides the length, not the string: "12" is filled with zeros to five digits and
  // "345" is cut to two.
  gen_fmt_emit_digits("12", 5, &out, append_to_string);
  gen_fmt_emit_digits("345", 2, &out, append_to_string);
  EXPECT_EQ(out, "1200034");

  GenFormatSpec spec{};
  spec.precision = GEN_FMT_PRECISION_UNSET;
  spec.conversion = 'f';
  char buffer[GEN_FMT_FLOAT_BUFFER];
  // For a finite value the result is 0, yet the buffer still receives the sign text, which is
  // empty here and "-" for -1.0.
  EXPECT_EQ(gen_fmt_inf_nan(buffer, &spec, 1.0), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(gen_fmt_inf_nan(buffer, &spec, -1.0), 0);
  EXPECT_STREQ(buffer, "-");
  spec.sign_char = '+';
  EXPECT_EQ(gen_fmt_inf_nan(buffer, &spec, -std::nan("")), 1);
  EXPECT_STREQ(buffer, "+nan");

  // Without an output function the width is still measured.
  spec.sign_char = 0;
  spec.width = 12;
  // The buffer still holds "+nan" from above and is emptied so that this field starts without a
  // sign.
  buffer[0] = '\0';
  EXPECT_EQ(gen_fmt_decimal_float(buffer, &spec, 2.5, true), 12);
  spec.width = 0;
  buffer[0] = '\0';
  EXPECT_EQ(gen_fmt_decimal_float(buffer, &spec, 2.5, false), 8);
  EXPECT_EQ(gen_fmt_float_value(&spec, 2.5), 8);
}

// Lengths are counted in int. One digit, the point and 2147483647 decimals exceed INT_MAX, so the
// call returns -1, while a width of exactly INT_MAX still fits. The 'g' form drops trailing zeros
// before the length is taken, leaving just "1".
TEST(GenFmtFloat, OverlongFieldsFail) {
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%.2147483647f", 1.0), -1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%.2147483646e", 1.0), -1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%.2147483647g", 1.0), 1);
  EXPECT_EQ(bounded_format(nullptr, 0, nullptr, "%2147483647f", 1.0), 2147483647);
}

// Differential run against the C library on values whose digits the digit
// generator produces exactly and that are no ties (the C library rounds
// exact ties to even; this engine rounds them away from zero). Values of 1e17
// and more are left out of the f form, where only 17 significant digits are
// produced here.
TEST(GenFmtFloatDifferential, LayoutMatchesTheCLibrary) {
  const char* flag_options[] = {"", "-", "+", " ", "0", "#", "-#", "+0", "0#", " 0#", "-+#"};
  const char* widths[] = {"", "1", "9", "16"};
  const char* precisions[] = {"", ".", ".0", ".1", ".3", ".6", ".9"};
  const double values[] = {0.0,         -0.0, 1.0,  -1.0,  1.1,      2.7182818, -31.4159, 12345.678, 0.000123456,
                           9.87654e-7,  1e-5, 100.0, 123456.0, 1234567.0, 0.1,  0.09999,  99999.4,   1e15,
                           -4.25e-9,    HUGE_VAL, -HUGE_VAL};
  const double large[] = {6.02214076e23, -7.77e-300, 3.3e200, DBL_MAX};
  for (const char* flags : flag_options) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (char conversion : std::string("fFeEgGaA")) {
          std::string format = std::string("[%") + flags + width + precision + conversion + "]";
          std::vector<double> cases(std::begin(values), std::end(values));
          // Setting bit 0x20 folds 'F' to 'f', so the large values are kept out of both.
          if ((conversion | 0x20) != 'f') {
            cases.insert(cases.end(), std::begin(large), std::end(large));
          }
          for (double value : cases) {
            char theirs[512];
            // The count n serves as a string length below, so the text must fit: 1e15 with nine
            // decimals, the longest here, needs 26 characters plus sign and brackets.
            int n = snprintf(theirs, sizeof theirs, format.c_str(), value);
            Formatted ours = format_capture(format.c_str(), value);
            ASSERT_EQ(ours.text, std::string(theirs, static_cast<size_t>(n))) << format << " of " << value;
            ASSERT_EQ(ours.count, n) << format << " of " << value;
          }
        }
      }
    }
  }
}

// Switches LC_NUMERIC to a locale whose decimal point is ',' for one test.
// When none is installed, one is compiled once into the test build
// directory and found through LOCPATH.
class CommaLocale {
 public:
  // The old locale name is saved before try_names() changes it. Installed locales come first;
  // compiling is tried when they fail, followed by a second search.
  CommaLocale() : m_saved(setlocale(LC_NUMERIC, nullptr)) { m_ok = try_names() || (compile() && try_names()); }
  // The old locale is restored by name, and LOCPATH is removed only if compile() set it.
  ~CommaLocale() {
    setlocale(LC_NUMERIC, m_saved.c_str());
    if (m_locpathSet) {
      unsetenv("LOCPATH");
    }
  }
  bool ok() const { return m_ok; }

 private:
  // A name that loads is not enough: the decimal point is checked too. A rejected locale can stay
  // active until the next attempt or the destructor replaces it.
  static bool try_names() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (setlocale(LC_NUMERIC, name) != nullptr && strcmp(localeconv()->decimal_point, ",") == 0) {
        return true;
      }
    }
    return false;
  }
  // The locale is compiled before LOCPATH is first searched, since the C
  // library remembers names it failed to find.
  bool compile() {
    const char* bin = getenv("FLASH_TEST_BIN_DIR");
    if (bin == nullptr) {
      return false;
    }
    std::string dir = std::string(bin) + "/locales";
    if (!std::filesystem::exists(dir + "/de_DE.UTF-8")) {
      std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
        return false;
      }
    }
    m_locpathSet = setenv("LOCPATH", dir.c_str(), 1) == 0;
    return m_locpathSet;
  }

  // Holds a copy, because a later setlocale call may overwrite the string it returned.
  std::string m_saved;
  bool m_locpathSet = false;
  bool m_ok;
};

TEST(GenFmtFloat, DecimalPointComesFromTheLocale) {
  CommaLocale comma;
  if (!comma.ok()) {
    GTEST_SKIP() << "no locale with a ',' decimal point";
  }
  // The '#' flag brings the locale's point even when no decimals follow.
  expect_cases({
      {format_capture("%.1f", 1.5), "1,5"},
      {format_capture("%e", 1.5), "1,500000e+00"},
      {format_capture("%g", 0.25), "0,25"},
      {format_capture("%a", 1.5), "0x1,8p+0"},
      {format_capture("%#.0f", 2.0), "2,"},
  });
}

}  // namespace
