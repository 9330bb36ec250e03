// Target-address text: text forms by mode and byte length, the parser, the
// hexadecimal scanner, the scaled scan, and print/read round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gadr.h"
#include "gadr_test_support.h"
#include "gadr_text.h"
#include "indgen.h"

namespace {

// Adds nothing to the fixture but a suite name. The inherited SetUp and TearDown save and restore
// the address mode, so a test here may call gadr_set_mode freely without undoing it.
class GadrTextTest : public GadrFixture {};

TEST_F(GadrTextTest, FixedAndShortTextByMode) {
  struct Row {
    GAdr a;
    // Both arrays are indexed by the numeric value of the GAdrMode, so a change in the order of
    // the enumerators would compare each mode with the wrong column.
    const char* fixed[4];
    const char* shortest[4];
  };
  const Row rows[] = {
      {adr(0x00120034),
       {"0x0034", "0x00120034", "0x00120034", "0x00000000_00120034"},
       {"0x34", "0x120034", "0x120034", "0x120034"}},
      {adr(0x00000034), {"0x0034", "0x0034", "0x00000034", "0x00000000_00000034"}, {"0x34", "0x34", "0x34", "0x34"}},
      {adr(0x9abcdef0, 0x12345678),
       {"0xdef0", "0x9abcdef0", "0x9abcdef0", "0x12345678_9abcdef0"},
       {"0xdef0", "0x9abcdef0", "0x9abcdef0", "0x12345678_9abcdef0"}},
      {adr(5, 1), {"0x0005", "0x0005", "0x00000005", "0x00000001_00000005"}, {"0x5", "0x5", "0x5", "0x1_00000005"}},
      {adr(0), {"0x0000", "0x0000", "0x00000000", "0x00000000_00000000"}, {"0x0", "0x0", "0x0", "0x0"}},
  };
  // The mode decides how much of the address is shown. For low 0x00120034 the 16-bit mode prints
  // only 0x0034, while the segmented mode adds the upper half because it is not zero. The high
  // word shows up in 64-bit mode alone: low 5 with high 1 is 0x00000005 in 32-bit mode but
  // 0x1_00000005 as 64-bit short text, where the low word keeps its eight digits once a high part
  // precedes it.
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.a << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_STREQ(gadr_to_text(&row.a), row.fixed[mode]);
      EXPECT_STREQ(gadr_to_short_text(&row.a), row.shortest[mode]);
    }
  }
}

// Keeps eight returned pointers alive and compares them only after the last one was made. If the
// two functions share a ring with fewer than eight slots, the first texts would be overwritten by
// then.
TEST_F(GadrTextTest, RingTextsStayValidForSevenFurtherUses) {
  gadr_set_mode(GADR_MODE_32BIT);
  const char* texts[8];
  for (uint32_t i = 0; i < 8; ++i) {
    GAdr a = adr(i);
    // The two functions take turns, and both print eight digits here: one because of the 32-bit
    // mode, the other because of length 4. That is why one expected format serves all eight texts.
    texts[i] = i % 2 == 0 ? gadr_to_text(&a) : gadr_format_len_tmp(&a, 4, 0);
  }
  for (uint32_t i = 0; i < 8; ++i) {
    char expected[16];
    gen_snprintf(expected, sizeof expected, "0x%08x", i);
    EXPECT_STREQ(texts[i], expected);
  }
}

TEST_F(GadrTextTest, TextForAByteLength) {
  struct Row {
    GAdr a;
    // Bytes to show, two digits each. Lengths 1 to 3 cut the low word, so 3 turns 0x12345678 into
    // 0x345678. Length 4 still prints a high word that is not zero, and 5 cuts the high word to
    // one byte, 0xABCD to cd. Length 9 gives the same text as 8. Length 0 gives the shortest text,
    // while -1 pads address 5 to sixteen digits but prints high 2 without padding.
    int length;
    // A separator of 0 joins the two words directly, as in 0x112345678 for high 1 and low
    // 0x12345678.
    char separator;
    const char* expect;
  };
  const Row rows[] = {
      {adr(0x12345678), 2, 0, "0x5678"},
      {adr(0x12345678, 0xABCD), 6, '_', "0xabcd_12345678"},
      {adr(0x12345678, 1), 4, '_', "0x1_12345678"},
      {adr(0x12345678, 1), 4, 0, "0x112345678"},
      {adr(0), 0, 0, "0"},
      {adr(0x12345678), 0, '_', "0x12345678"},
      {adr(0x12345678), 1, 0, "0x78"},
      {adr(0x12345678), 3, 0, "0x345678"},
      {adr(1), 4, 0, "0x00000001"},
      {adr(0x12345678, 0xABCD), 5, 0, "0xcd12345678"},
      {adr(0x12345678, 0xABCD), 8, ':', "0x0000abcd:12345678"},
      {adr(0x12345678, 0xABCD), 9, '_', "0x0000abcd_12345678"},
      {adr(0x12345678, 0xABCD), 9, 0, "0x0000abcd12345678"},
      {adr(5), -1, '_', "0x00000000_00000005"},
      {adr(5, 2), -1, '_', "0x2_00000005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << ", length " << row.length << ", separator " << int(row.separator));
    char buffer[20];
    // The function returns the caller's buffer, so a call can be used directly as a string
    // argument.
    EXPECT_EQ(gadr_format_len(&row.a, buffer, row.length, row.separator), buffer);
    EXPECT_STREQ(buffer, row.expect);
    EXPECT_STREQ(gadr_format_len_tmp(&row.a, row.length, row.separator), row.expect);
  }
}

TEST_F(GadrTextTest, LongestSizedTextFitsTwentyBytes) {
  const GAdr all = adr(0xFFFFFFFF, 0xFFFFFFFF);
  // The block has no spare byte: 2 for the prefix, 8 + 1 + 8 for two full words and the separator,
  // and 1 for the terminator make 20.
  char* buffer = static_cast<char*>(gen_hook_zalloc(1, 20));
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(gadr_format_len(&all, buffer, 16, '_'), "0xffffffff_ffffffff");
  EXPECT_STREQ(gadr_format_len(&all, buffer, 0, '_'), "0xffffffff_ffffffff");
  gen_hook_free(buffer);
}

TEST_F(GadrTextTest, NewAndConstantTexts) {
  const GAdr zero = adr(0);
  // With length 0 the zero address is "0x0" here, whereas gadr_format_len gives a bare "0" for the
  // same input.
  EXPECT_STREQ(gadr_to_text_len(&zero, 0, '_'), "0x0");
  EXPECT_STREQ(gadr_to_text_len(&zero, 2, '_'), "0x0000");
  const GAdr a = adr(0x12345678, 0xABCD);
  EXPECT_STREQ(gadr_to_text_len(&a, 6, '_'), "0xabcd_12345678");
  EXPECT_STREQ(gadr_to_text_len(&a, 0, 0), "0xabcd12345678");
  // This variant hands over a block that the caller must release with gen_hook_free. It takes no
  // separator, so the two words run together.
  char* owned = gadr_format_len_new(&a, 6);
  ASSERT_NE(owned, nullptr);
  EXPECT_STREQ(owned, "0xabcd12345678");
  gen_hook_free(owned);
}

// ---- Parser ----

struct ParseRow {
  const char* text;
  // With 0 an underscore is still accepted between the words but a colon is not: "0x12:3456789a"
  // then stops after 0x12, having used 4 characters.
  char separator;
  uint32_t low;
  uint32_t high;
  // Offset of the returned pointer from the start of the text, leading blanks included, so "  7 "
  // gives 3 and leaves the trailing blank.
  size_t consumed;
};

TEST_F(GadrTextTest, ParseUserText) {
  // The prefix selects the base: 0x is hexadecimal, a leading 0 octal, anything else decimal.
  // Decimal values stop at 0xFFFFFFFF, and a minus sign wraps within the low word, so -4294967295
  // becomes 1. An underscore joins two words only when eight digits follow it: "0x1234_5678" ends
  // after 0x1234, but "0x1234_5678abcd" is read whole. A bare "0x" counts as the number 0 and uses
  // one character.
  const ParseRow rows[] = {
      {"42", 0, 42, 0, 2},
      {"0X10", 0, 16, 0, 4},
      {"0x10", 0, 16, 0, 4},
      {"010", 0, 8, 0, 3},
      {"  7 ", 0, 7, 0, 3},
      {"-1", 0, 0xFFFFFFFF, 0, 2},
      {"-4294967295", 0, 1, 0, 11},
      {"4294967295", 0, 0xFFFFFFFF, 0, 10},
      {"4294967296", 0, 0xFFFFFFFF, 0, 10},
      {"0x12345678", 0, 0x12345678, 0, 10},
      {"0x1234_5678", 0, 0x1234, 0, 6},
      {"0x12_3456789a", 0, 0x3456789a, 0x12, 13},
      {"0x1_00000000", 0, 0, 1, 12},
      {"0x100000000", 0, 0, 1, 11},
      {"0x1234_5678abcd", 0, 0x5678abcd, 0x1234, 15},
      {"0x12345678_9abcdef0 rest", '_', 0x9abcdef0, 0x12345678, 19},
      {"0x12:3456789a", ':', 0x3456789a, 0x12, 13},
      {"0x12:3456789a", 0, 0x12, 0, 4},
      {"0x", 0, 0, 0, 1},
      {"0xg", 0, 0, 0, 1},
      {"xyz", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "'" << row.text << "', separator " << int(row.separator));
    // The preset words show that the parser writes both of them even when it finds no number:
    // "xyz" must leave 0 and 0, not these values.
    GAdr a = adr(0xDEAD, 0xBEEF);
    const char* end = gadr_parse(&a, row.text, row.separator);
    EXPECT_EQ(a, adr(row.low, row.high));
    EXPECT_EQ(end, row.text + row.consumed);
  }
  // Overflowing and unreadable input is settled silently; the returned pointer is the only sign
  // that nothing was read.
  expect_no_message();
}

// Runs that are not one high group, separators and eight low digits: the
// last eight digits are the low word and the ones before them the high word.
TEST_F(GadrTextTest, ParseIrregularAndLongRuns) {
  // The rows keep pointers into these two strings, so both must outlive the table. Of the forty
  // ones, the last eight form the low word, and the 32 before them overflow the high word, which
  // stops at 0xFFFFFFFF.
  const std::string forty_ones = "0x" + std::string(40, '1');
  const std::string long_leading_zeros = "0x" + std::string(15, '0') + "1_12345678";
  // Underscores may stand between any digits of a long run. In "0x1_2_3_4_5_6_7_8_9" the last
  // eight digits give 0x23456789 and the first gives high 1. A trailing underscore is not
  // consumed, so "0x123456789_" ends at 11.
  const ParseRow rows[] = {
      {"0x1234_5678_9abc_def0", 0, 0x9abcdef0, 0x12345678, 21},
      {"0x123456789_", 0, 0x23456789, 1, 11},
      {"0x1_2_3_4_5_6_7_8_9", 0, 0x23456789, 1, 19},
      {forty_ones.c_str(), 0, 0x11111111, 0xFFFFFFFF, 42},
      {long_leading_zeros.c_str(), 0, 0x12345678, 1, long_leading_zeros.size()},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "'" << row.text << "'");
    GAdr a = adr(0xDEAD, 0xBEEF);
    const char* end = gadr_parse(&a, row.text, row.separator);
    EXPECT_EQ(a, adr(row.low, row.high));
    EXPECT_EQ(end, row.text + row.consumed);
  }
}

TEST_F(GadrTextTest, ParseOfNullSetsTheInvalidAddress) {
  GAdr a = adr(1, 2);
  // Null text differs from unreadable text: it sets both words to all ones and returns null, while
  // "xyz" gives zero and a pointer to its start.
  EXPECT_EQ(gadr_parse(&a, nullptr, 0), nullptr);
  EXPECT_EQ(a, adr(0xFFFFFFFF, 0xFFFFFFFF));
}

// ---- Scanner ----

TEST_F(GadrTextTest, ScanHexFields) {
  struct Row {
    const char* text;
    uint32_t low;
    uint32_t high;
    size_t consumed;
  };
  // Unlike the parser, the scanner needs no prefix, stops after sixteen digits and takes one
  // underscore, only straight after the eighth digit. The digits on both sides then form one
  // number: ABCDEF01_23 is 0xABCDEF0123, which splits into high 0xAB and low 0xCDEF0123.
  // "0x1_00000000" therefore ends after the 1. A bare "0x" uses both characters, and a leading
  // backspace is skipped like a blank.
  const Row rows[] = {
      {"   0xABCDEF01_23", 0xCDEF0123, 0xAB, 16},
      {"12345678_zz", 0x12345678, 0, 9},
      {"0x12345678_9abcdef0", 0x9abcdef0, 0x12345678, 19},
      {"0x123456789abcdef0", 0x9abcdef0, 0x12345678, 18},
      {"0x123456789", 0x23456789, 1, 11},
      {"123456789abcdef012", 0x9abcdef0, 0x12345678, 16},
      {"0x1_00000000", 1, 0, 3},
      {"0x12345678_", 0x12345678, 0, 11},
      {"0x12345678__1", 0x12345678, 0, 11},
      {"\t\n\v\f\r0XfF", 0xFF, 0, 9},
      {"\b12", 0x12, 0, 3},
      {"0x", 0, 0, 2},
      {"", 0, 0, 0},
      {"xyz", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "'" << row.text << "'");
    uint32_t low = 0xDEAD;
    uint32_t high = 0xBEEF;
    EXPECT_EQ(gadr_scan_hex(row.text, &low, &high), row.text + row.consumed);
    EXPECT_EQ(low, row.low);
    EXPECT_EQ(high, row.high);
  }
}

TEST_F(GadrTextTest, ScaledScanByMode) {
  struct Row {
    const char* text;
    uint32_t scale;
    GAdr expect[4];
    bool error[4];
  };
  // The value is divided by the scale. For 0x123456789 with scale 2, the narrow modes drop the
  // high word first and halve 0x23456789 to 0x11A2B3C4; the 16-bit modes then keep 0xB3C4. In
  // 64-bit mode a scale other than 1 is an error, as is 0 in each mode, and the address comes back
  // unscaled.
  const Row rows[] = {
      {"0x1000", 4, {adr(0x400), adr(0x400), adr(0x400), adr(0x1000)}, {false, false, false, true}},
      {"0x12345", 1, {adr(0x2345), adr(0x2345), adr(0x12345), adr(0x12345)}, {}},
      {"0x123456789", 2, {adr(0xB3C4), adr(0xB3C4), adr(0x11A2B3C4), adr(0x23456789, 1)}, {false, false, false, true}},
      {"0x123456789", 1, {adr(0x6789), adr(0x6789), adr(0x23456789), adr(0x23456789, 1)}, {}},
      {"0x1000", 0, {adr(0x1000), adr(0x1000), adr(0x1000), adr(0x1000)}, {true, true, true, true}},
  };
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << "'" << row.text << "' scale " << row.scale << ", mode " << mode);
      gadr_set_mode(mode);
      GAdr a = adr(0xDEAD, 0xBEEF);
      EXPECT_EQ(gadr_scan(row.text, row.scale, &a), row.text + std::strlen(row.text));
      EXPECT_EQ(a, row.expect[mode]);
      // Both checks empty the captured list, so each pass of the loop starts without messages from
      // the one before.
      if (row.error[mode]) expect_one_message(GEN_MSG_ERROR, "[gadr_scan]: illegal scale factor");
      else expect_no_message();
    }
  }
}

TEST_F(GadrTextTest, ScanAdvanceMovesTheCursorOverWhatWasRead) {
  gadr_set_mode(GADR_MODE_32BIT);
  GAdr a = adr(0);
  const char* text = "xyz";
  const char* cursor = text;
  // The result says whether the cursor moved, not whether digits were found. Text without a number
  // leaves the cursor in place, but the three blanks further down count as progress and return
  // true.
  EXPECT_FALSE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(cursor, text);
  text = "  7";
  cursor = text;
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(a, adr(7));
  EXPECT_EQ(cursor, text + 3);
  text = "   ";
  cursor = text;
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(cursor, text + 3);
  text = "10 20";
  cursor = text;
  // The digits are hexadecimal and are scaled: 10 is 0x10, halved to 8, and the next call skips
  // the blank and halves 0x20 to 0x10. At the end of the text the third call returns false, which
  // lets a caller loop until then.
  EXPECT_TRUE(gadr_scan_advance(&cursor, 2, &a));
  EXPECT_EQ(a, adr(8));
  EXPECT_TRUE(gadr_scan_advance(&cursor, 2, &a));
  EXPECT_EQ(a, adr(0x10));
  EXPECT_FALSE(gadr_scan_advance(&cursor, 2, &a));
  EXPECT_EQ(cursor, text + 5);
}

// ---- Round trips ----

TEST_F(GadrTextTest, PrintedAddressesReadBack) {
  const GAdr samples[] = {adr(0), adr(5), adr(0x12345678), adr(5, 1), adr(0x9abcdef0, 0x12345678),
                          adr(0xFFFFFFFF, 0xFFFFFFFF), adr(0, 0x80000000)};
  gadr_set_mode(GADR_MODE_64BIT);
  for (const GAdr& sample : samples) {
    SCOPED_TRACE(::testing::Message() << sample);
    // Up to five temporary texts are in use at once, which stays within the eight that the ring
    // keeps valid.
    const char* texts[] = {gadr_to_text(&sample), gadr_to_short_text(&sample), gadr_format_len_tmp(&sample, 0, '_'),
                           gadr_format_len_tmp(&sample, 8, '_'), gadr_format_len_tmp(&sample, 8, 0)};
    for (const char* text : texts) {
      SCOPED_TRACE(text);
      GAdr parsed = adr(0xDEAD, 0xBEEF);
      // The end pointer must stand on the terminator, so a text that was read only in part fails
      // even if its value happens to match.
      EXPECT_EQ(*gadr_parse(&parsed, text, '_'), '\0');
      EXPECT_EQ(parsed, sample);
    }
    uint32_t low = 0;
    uint32_t high = 0;
    EXPECT_EQ(*gadr_scan_hex(gadr_to_text(&sample), &low, &high), '\0');
    EXPECT_EQ(adr(low, high), sample);
  }
}

TEST_F(GadrTextTest, PrintedAddressesReadBackInNarrowModes) {
  const GAdr samples[] = {adr(0), adr(0x34), adr(0x00120034), adr(0xFFFFFFFF)};
  // The plain 16-bit mode is left out because its text shows the low half only: 0x00120034 prints
  // as 0x0034 and could not be read back.
  for (GAdrMode mode : {GADR_MODE_16BIT_16SEG, GADR_MODE_32BIT}) {
    gadr_set_mode(mode);
    for (const GAdr& sample : samples) {
      SCOPED_TRACE(::testing::Message() << sample << ", mode " << mode);
      GAdr parsed = adr(0xDEAD, 0xBEEF);
      gadr_parse(&parsed, gadr_to_text(&sample), 0);
      EXPECT_EQ(parsed, sample);
      gadr_parse(&parsed, gadr_to_short_text(&sample), 0);
      EXPECT_EQ(parsed, sample);
      gadr_scan(gadr_to_text(&sample), 1, &parsed);
      // The parser ignores the mode, but gadr_scan cuts to 16 bits in segmented mode, so
      // 0x00120034 comes back as 0x0034 there.
      EXPECT_EQ(parsed, mode == GADR_MODE_32BIT ? sample : adr(sample.low & 0xFFFF));
    }
  }
}

TEST_F(GadrTextTest, OnlyTheFixedWidthTextScansBack) {
  gadr_set_mode(GADR_MODE_64BIT);
  const GAdr a = adr(5, 1);
  uint32_t low = 0;
  uint32_t high = 0;
  // The short text is 0x1_00000005. The scanner has seen one digit, not eight, when it meets the
  // underscore, so it stops with low 1. The fixed text pads the high word to eight digits and is
  // read whole.
  gadr_scan_hex(gadr_to_short_text(&a), &low, &high);
  EXPECT_EQ(adr(low, high), adr(1, 0));
  gadr_scan_hex(gadr_to_text(&a), &low, &high);
  EXPECT_EQ(adr(low, high), a);
}

}  // namespace
