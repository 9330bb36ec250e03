// Target addresses: every operation checked in all four address modes, one
// expected column per mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gadr.h"
#include "gadr_test_support.h"

namespace {

// The address mode is library state that lasts between calls, so tests whose results depend on it
// set it themselves and do not count on what an earlier test left behind. Per-mode columns are
// indexed by the GAdrMode value, in the order 16bit, 16bit-16seg, 32bit, 64bit; reordering the
// enum would silently shift the expectations.
class GadrTest : public GadrFixture {};

// ---- Mode ----

TEST(GadrModeStart, InitialModeIs32Bit) {
  // The threadsafe style starts the test binary again for the child process. A child that was only
  // forked would inherit whatever mode earlier tests had set, and the check of the initial mode
  // would then depend on test order.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check runs inside the child and is passed back as its exit code, 0 for the expected mode
  // and 1 otherwise. Plain TEST is used here, so no fixture code runs before the mode is read.
  EXPECT_EXIT(std::exit(gadr_get_mode() == GADR_MODE_32BIT && gadr_is_32bit_mode() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(GadrTest, SetModeReturnsPreviousAndPredicatesFollow) {
  // Sets a known starting point, because the next call's return value is the mode that was active
  // before it.
  gadr_set_mode(GADR_MODE_32BIT);
  EXPECT_EQ(gadr_set_mode(GADR_MODE_64BIT), GADR_MODE_32BIT);
  EXPECT_EQ(gadr_get_mode(), GADR_MODE_64BIT);
  EXPECT_TRUE(gadr_is_64bit_mode());
  EXPECT_EQ(gadr_set_mode(GADR_MODE_16BIT), GADR_MODE_64BIT);
  EXPECT_TRUE(gadr_is_16bit_mode());
  // The two 16-bit modes are told apart: the plain predicate holds here and the segmented one does
  // not.
  EXPECT_FALSE(gadr_is_16bit_16seg_mode());
  gadr_set_mode(GADR_MODE_16BIT_16SEG);
  EXPECT_TRUE(gadr_is_16bit_16seg_mode());
  EXPECT_FALSE(gadr_is_32bit_mode());
  // A value outside the enum is stored as it is and silently. It still returns the previous mode,
  // and 7 is read back on the next line; only the lookup functions report unknown modes.
  EXPECT_EQ(gadr_set_mode(static_cast<GAdrMode>(7)), GADR_MODE_16BIT_16SEG);
  EXPECT_EQ(gadr_get_mode(), 7);
  expect_no_message();
}

TEST_F(GadrTest, ModeTableNamesEncodingsAndSizes) {
  struct Row {
    GAdrMode mode;
    const char* name;
    uint8_t encoding;
    int byte_size;
    int segment_size;
  };
  // Byte size 2 occurs twice, so only the segment size separates the two 16-bit modes: (2, 0)
  // gives 16bit and (2, 2) gives 16bit-16seg. The encodings are checked in both directions, so
  // they must stay distinct.
  const Row rows[] = {
      {GADR_MODE_16BIT, "16bit", 2, 2, 0},
      {GADR_MODE_16BIT_16SEG, "16bit-16seg", 0x42, 2, 2},
      {GADR_MODE_32BIT, "32bit", 4, 4, 0},
      {GADR_MODE_64BIT, "64bit", 8, 8, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(adr_name_from_mode(row.mode), row.name);
    EXPECT_EQ(gadr_encoding_from_mode(row.mode), row.encoding);
    EXPECT_EQ(gadr_mode_from_encoding(row.encoding), row.mode);
    EXPECT_EQ(gadr_get_mode_for_adr_byte_size(row.byte_size, row.segment_size), row.mode);
  }
  expect_no_message();
}

TEST_F(GadrTest, UnknownModesAreReportedAndAnsweredWith32BitDefaults) {
  // 4 is the first value past the four modes and -1 lies below them, so both ends of the lookup
  // are covered. Each bad call must leave exactly one message, which is consumed before the next
  // call.
  EXPECT_STREQ(adr_name_from_mode(static_cast<GAdrMode>(4)), "unknown");
  expect_one_message(GEN_MSG_ERROR, "[adr_name_from_mode]: unknown mode!");
  EXPECT_STREQ(adr_name_from_mode(static_cast<GAdrMode>(-1)), "unknown");
  expect_one_message(GEN_MSG_ERROR, "[adr_name_from_mode]: unknown mode!");
  EXPECT_EQ(gadr_encoding_from_mode(static_cast<GAdrMode>(9)), 4);
  expect_one_message(GEN_MSG_ERROR, "[gadr_encoding_from_mode]: unknown mode!");
  EXPECT_EQ(gadr_mode_from_encoding(0x44), GADR_MODE_32BIT);
  expect_one_message(GEN_MSG_ERROR, "[gadr_mode_from_encoding]: unknown mode!");
  // Each size must fit its segment size as well: 4 is a valid byte size with segment size 0, but
  // the pair (4, 2) is rejected and answered with 32bit.
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(4, 2), GADR_MODE_32BIT);
  expect_one_message(GEN_MSG_ERROR, "[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(8, 8), GADR_MODE_32BIT);
  expect_one_message(GEN_MSG_ERROR, "[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
}

// ---- Construction ----

TEST_F(GadrTest, ConstructionAndConversionIgnoreTheMode) {
  for (GAdrMode mode : kAllModes) {
    gadr_set_mode(mode);
    GAdr a = adr(1, 2);
    // The functions return their first argument, which is what lets the following lines
    // dereference the result directly. The value splits into low 0x9abcdef0 and high 0x12345678,
    // in the 16-bit modes too.
    EXPECT_EQ(gadr_from_u64(&a, 0x123456789abcdef0ull), &a);
    EXPECT_EQ(a, adr(0x9abcdef0, 0x12345678));
    EXPECT_EQ(gadr_to_u64(&a), 0x123456789abcdef0ull);
    // The address still holds a nonzero high word from the call above, so this also shows that
    // building from 32 bits clears it.
    EXPECT_EQ(*gadr_from_u32(&a, 0xFFFFFFFF), adr(0xFFFFFFFF, 0));
    EXPECT_EQ(*gadr_set_invalid(&a), adr(0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(gadr_to_u64(&a), ~0ull);
    EXPECT_EQ(*gadr_set_zero(&a), adr(0, 0));
    GAdr b = adr(7, 8);
    EXPECT_EQ(*gadr_copy(&a, &b), adr(7, 8));
  }
}

// ---- Tests by mode ----

TEST_F(GadrTest, ZeroAndInvalidTestsByMode) {
  using Test = bool (*)(const GAdr*);
  struct Row {
    const char* name;
    Test test;
    GAdr a;
    bool expect[4];
  };
  // The tests differ in which bits they read. is_zero looks at the high word in every mode, so
  // adr(0, 1) is not zero even in 32bit, while zero_or_invalid ignores it outside 64bit. Segment
  // bits are skipped by is_zero only in 16bit-16seg. For 0x00010000 in the 16-bit modes,
  // zero_or_invalid and nonzero_valid are both false, so neither can be replaced by negating the
  // other.
  const Row rows[] = {
      {"is_zero 0", gadr_is_zero, adr(0), {true, true, true, true}},
      {"is_zero segment only", gadr_is_zero, adr(0x00010000), {false, true, false, false}},
      {"is_zero high only", gadr_is_zero, adr(0, 1), {false, false, false, false}},
      {"is_nonzero segment only", gadr_is_nonzero, adr(0x00010000), {true, false, true, true}},
      {"is_invalid offset ffff", gadr_is_invalid, adr(0x0000FFFF), {true, true, false, false}},
      {"is_invalid low all ones", gadr_is_invalid, adr(0xFFFFFFFF), {true, true, true, false}},
      {"is_invalid both all ones", gadr_is_invalid, adr(0xFFFFFFFF, 0xFFFFFFFF), {true, true, true, true}},
      {"is_valid low all ones", gadr_is_valid, adr(0xFFFFFFFF), {false, false, false, true}},
      {"zero_or_invalid high only", gadr_is_zero_or_invalid, adr(0, 5), {true, true, true, false}},
      {"zero_or_invalid segment only", gadr_is_zero_or_invalid, adr(0x00010000), {false, false, false, false}},
      {"zero_or_invalid offset ffff", gadr_is_zero_or_invalid, adr(0x0012FFFF), {true, true, false, false}},
      {"zero_or_invalid low all ones", gadr_is_zero_or_invalid, adr(0xFFFFFFFF, 3), {true, true, true, false}},
      {"nonzero_valid segment only", gadr_is_nonzero_valid, adr(0x00010000), {false, false, true, true}},
      {"nonzero_valid low all ones", gadr_is_nonzero_valid, adr(0xFFFFFFFF), {false, false, false, true}},
      {"nonzero_valid high only", gadr_is_nonzero_valid, adr(0, 1), {false, false, false, true}},
  };
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.name << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(row.test(&row.a), row.expect[mode]);
    }
  }
}

// The second argument of gadr_validate turns on both the repair and the warning; the boolean
// result is the same with or without it.
TEST_F(GadrTest, ValidateRepairsAndWarnsByMode) {
  struct Row {
    GAdr a;
    bool valid[4];
  };
  // The all-ones patterns are accepted in each mode although they exceed the 16-bit and 32-bit
  // formats. Segment bits are a format error only in 16bit, and a nonzero high word is one in each
  // mode but 64bit.
  const Row rows[] = {
      {adr(0x00010005), {false, true, true, true}},
      {adr(5, 1), {false, false, false, true}},
      {adr(0xFFFFFFFF), {true, true, true, true}},
      {adr(0xFFFFFFFF, 0xFFFFFFFF), {true, true, true, true}},
      {adr(0x1234), {true, true, true, true}},
  };
  // The 64bit entry is an empty placeholder that keeps the index aligned; no row is expected to
  // fail in that mode.
  const char* warnings[] = {"gadr: invalid 16bit address format", "gadr: invalid 16bit_16seg address format",
                            "gadr: invalid 32bit address format", ""};
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.a << ", mode " << mode);
      gadr_set_mode(mode);
      // Separate copies are used because the loud call may change its argument, and the row must
      // stay intact for the next mode.
      GAdr quiet = row.a;
      EXPECT_EQ(gadr_validate(&quiet, false), row.valid[mode]);
      expect_no_message();
      GAdr loud = row.a;
      EXPECT_EQ(gadr_validate(&loud, true), row.valid[mode]);
      if (row.valid[mode]) {
        EXPECT_EQ(loud, row.a);
        expect_no_message();
      } else {
        // The repair clears the high word only. 0x00010005 in 16bit mode is reported yet keeps its
        // segment bits, so it would fail validation again.
        EXPECT_EQ(loud, adr(row.a.low, 0));
        expect_one_message(GEN_MSG_WARNING, warnings[mode]);
      }
    }
  }
}

// ---- Comparisons ----

TEST_F(GadrTest, ComparisonsByMode) {
  struct Row {
    const char* name;
    int (*compare)(const GAdr*, const GAdr*);
    GAdr a;
    GAdr b;
    int expect[4];
  };
  // These wrappers give the integer comparisons the same signature as gadr_compare, so one table
  // can drive them. The 32-bit form drops the high word of b; the 64-bit form passes both halves.
  auto compare_u32 = [](const GAdr* a, const GAdr* b) { return gadr_compare_u32(a, b->low); };
  auto compare_u64 = [](const GAdr* a, const GAdr* b) { return gadr_compare_u64(a, gadr_to_u64(b)); };
  // Outside 64bit mode the high word of the address is ignored, but a 64-bit integer argument is
  // not cut down to match. Comparing 0x1_00010005 with the same integer therefore gives -1 in the
  // first three modes and 0 only in 64bit. In 16bit just the offsets count: 0x00010002 is above
  // 0x00020001 because 2 > 1.
  const Row rows[] = {
      {"segment above offset", gadr_compare, adr(0x00010002), adr(0x00020001), {1, -1, -1, -1}},
      {"high word", gadr_compare, adr(5, 1), adr(6, 0), {-1, -1, -1, 1}},
      {"equal values", gadr_compare, adr(0x00030006, 1), adr(0x00040006, 1), {0, -1, -1, -1}},
      {"equal in mode", gadr_compare, adr(0x7, 2), adr(0x7, 1), {0, 0, 0, 1}},
      {"u32 high word", compare_u32, adr(5, 1), adr(6), {-1, -1, -1, 1}},
      {"u32 offset", compare_u32, adr(0x00010005), adr(5), {0, 1, 1, 1}},
      {"u64 high word", compare_u64, adr(5, 1), adr(0, 1), {-1, -1, -1, 1}},
      {"u64 equal", compare_u64, adr(0x00010005, 1), adr(0x00010005, 1), {-1, -1, -1, 0}},
  };
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.name << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(row.compare(&row.a, &row.b), row.expect[mode]);
    }
  }
}

TEST_F(GadrTest, ComparisonPredicatesFollowCompare) {
  gadr_set_mode(GADR_MODE_64BIT);
  GAdr a = adr(5, 1);
  GAdr b = adr(6, 1);
  EXPECT_TRUE(gadr_less(&a, &b));
  EXPECT_TRUE(gadr_less_equal(&a, &a));
  EXPECT_FALSE(gadr_less(&b, &a));
  EXPECT_TRUE(gadr_not_equal(&a, &b));
  EXPECT_TRUE(gadr_equal(&a, &a));
  // In 64bit mode a is 0x1_00000005, above every 32-bit integer. After the switch to 32bit its
  // high word drops out and the same address compares as 5.
  EXPECT_FALSE(gadr_less_u32(&a, 0xFFFFFFFF));
  EXPECT_FALSE(gadr_less_equal_u32(&a, 0xFFFFFFFF));
  gadr_set_mode(GADR_MODE_32BIT);
  EXPECT_TRUE(gadr_equal(&a, &a));
  EXPECT_TRUE(gadr_less_u32(&a, 6));
  EXPECT_TRUE(gadr_less_equal_u32(&a, 5));
  EXPECT_FALSE(gadr_less_u32(&a, 5));
}

TEST_F(GadrTest, MinimumAndMaximumByMode) {
  const GAdr a = adr(0x00010005, 1);
  const GAdr b = adr(0x00020003, 0);
  struct Expect {
    GAdr min;
    GAdr max;
    const GAdr* min_ref;
    const GAdr* max_ref;
  };
  // The first three rows order by the whole low word, so a is the minimum, and the copied result
  // has its high word cleared. The _ref forms return one of the operand pointers, so the high word
  // of the address stays. In 64bit the high word decides: a is 0x1_00010005 and b is lower.
  const Expect expect[] = {
      {adr(0x00010005), adr(0x00020003), &a, &b},
      {adr(0x00010005), adr(0x00020003), &a, &b},
      {adr(0x00010005), adr(0x00020003), &a, &b},
      {b, a, &b, &a},
  };
  for (GAdrMode mode : kAllModes) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    gadr_set_mode(mode);
    GAdr result = adr(9, 9);
    EXPECT_EQ(*gadr_min(&result, &a, &b), expect[mode].min);
    EXPECT_EQ(*gadr_max(&result, &a, &b), expect[mode].max);
    EXPECT_EQ(gadr_min_ref(&a, &b), expect[mode].min_ref);
    EXPECT_EQ(gadr_max_ref(&a, &b), expect[mode].max_ref);
    auto messages = take_messages();
    // In 16bit mode each of the four calls above reports the unimplemented case but still answers
    // by the full low word. By offset alone the order would be reversed, since 5 > 3.
    EXPECT_EQ(messages.size(), mode == GADR_MODE_16BIT ? 4u : 0u);
    for (const auto& message : messages) {
      EXPECT_EQ(message.code, GEN_MSG_ERROR);
      EXPECT_EQ(message.text, "gadr: unimplemented 16bit case");
    }
  }
}

TEST_F(GadrTest, MinimumAndMaximumOfEqualAddresses) {
  const GAdr a = adr(5, 1);
  const GAdr b = adr(5, 1);
  // On a tie only the _ref forms show which operand was picked. The minimum is the second operand
  // in both modes, while the maximum is the first in 64bit and the second in 32bit.
  for (GAdrMode mode : {GADR_MODE_32BIT, GADR_MODE_64BIT}) {
    gadr_set_mode(mode);
    EXPECT_EQ(gadr_min_ref(&a, &b), &b);
    EXPECT_EQ(gadr_max_ref(&a, &b), mode == GADR_MODE_64BIT ? &a : &b);
  }
  // The destination is also the first operand here, so the function must cope with aliasing. The
  // high word 1 is cleared in 32bit mode, leaving 5.
  GAdr result = a;
  gadr_set_mode(GADR_MODE_32BIT);
  EXPECT_EQ(*gadr_min(&result, &result, &b), adr(5, 0));
}

TEST_F(GadrTest, WrapAwareOrderByMode) {
  struct Row {
    GAdr a;
    GAdr b;
    bool expect[4];
  };
  // In 32bit mode both 0xFFFFFFF0 against 0x10 and the reverse are true: one by wrapping, the
  // other by plain comparison. The relation is therefore not an ordering and must not be used for
  // sorting. Wrapping applies only near the top, as 0x80000000 against 0 is false in 32bit. In
  // 64bit a high word of 0xFFFFFFFF wraps to a low address, but 0xFFFFFFFE does not.
  const Row rows[] = {
      {adr(0xFFFFFFF0), adr(0x10), {true, true, true, false}},
      {adr(0x20), adr(0x10), {false, false, false, false}},
      {adr(0x10), adr(0xFFFFFFF0), {true, true, true, true}},
      {adr(0x80000000), adr(0), {true, false, false, false}},
      {adr(0x8000), adr(0), {false, false, false, false}},
      {adr(0x7FFF), adr(0xFFFF), {true, true, true, true}},
      {adr(0x10, 0xFFFFFFFF), adr(0x5, 0), {false, false, false, true}},
      {adr(0x10, 0xFFFFFFFE), adr(0x5, 0), {false, false, false, false}},
      {adr(0, 2), adr(0, 1), {true, true, true, false}},
      {adr(0, 1), adr(0, 2), {true, true, true, true}},
      {adr(7, 3), adr(7, 3), {true, true, true, true}},
  };
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.a << " vs " << row.b << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(gadr_wrapped_le(&row.a, &row.b), row.expect[mode]);
      EXPECT_EQ(gadr_not_after(&row.a, &row.b), row.expect[mode]);
      // gadr_after is the exact negation of gadr_not_after, so for a pair that is true in both
      // directions neither address counts as after the other.
      EXPECT_EQ(gadr_after(&row.a, &row.b), !row.expect[mode]);
    }
  }
}

// ---- Arithmetic: carries and borrows at the half boundary ----

using BinaryOp = GAdr (*)(GAdr a, GAdr b);

// One row runs a single operation on the same two operands in four modes. Narrower operands travel
// in b and are unpacked by the op_ wrappers, which keeps one table type for all signatures.
struct OpRow {
  const char* name;
  BinaryOp op;
  GAdr a;
  GAdr b;
  GAdr expect[4];
};

// Operands go to the wrapper by value, so an in-place operation in one mode cannot change the
// input for the next.
void run_op_table(const OpRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const OpRow& row = rows[i];
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.name << " of " << row.a << " and " << row.b << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(row.op(row.a, row.b), row.expect[mode]);
    }
  }
}

GAdr op_add(GAdr a, GAdr b) { return *gadr_add(&a, &b); }
// The cast turns the low word into a signed operand: 0xFFFFFFFF in a table means -1. The high word
// of b plays no part in the _int forms.
GAdr op_add_int(GAdr a, GAdr b) { return *gadr_add_int(&a, static_cast<int32_t>(b.low)); }
GAdr op_add_u64(GAdr a, GAdr b) { return *gadr_add_u64(&a, gadr_to_u64(&b)); }
GAdr op_sub(GAdr a, GAdr b) { return *gadr_sub(&a, &b); }
GAdr op_sub_int(GAdr a, GAdr b) { return *gadr_sub_int(&a, static_cast<int32_t>(b.low)); }
GAdr op_sub_u64(GAdr a, GAdr b) { return *gadr_sub_u64(&a, gadr_to_u64(&b)); }

// Three-operand forms write into a destination that starts out dirty.
GAdr op_add3(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  return *gadr_add3(&d, &a, &b);
}
GAdr op_add3_int(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  // The length of the stored result is at stake here as well as its value: if the high word were
  // left unwritten outside 64bit, 0xDEADBEEF would show up in the comparison.
  return *gadr_add3_int(&d, &a, static_cast<int32_t>(b.low));
}
GAdr op_add3_u64(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  return *gadr_add3_u64(&d, &a, gadr_to_u64(&b));
}
GAdr op_sub3(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  return *gadr_sub3(&d, &a, &b);
}
GAdr op_sub3_int(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  return *gadr_sub3_int(&d, &a, static_cast<int32_t>(b.low));
}
GAdr op_sub3_u64(GAdr a, GAdr b) {
  GAdr d = adr(0xDEADBEEF, 0xDEADBEEF);
  return *gadr_sub3_u64(&d, &a, gadr_to_u64(&b));
}

TEST_F(GadrTest, InPlaceArithmeticByMode) {
  // In the 16-bit modes a carry stops at the offset: 0x0001FFFF + 0x00020001 gives 0x00010000,
  // keeping segment 1 and ignoring the segment of b. In 32bit the high word stays as it was, and
  // in 64bit the carry reaches it. gadr_sub differs: outside 64bit it clears the high word, 16bit
  // clears the segment too, and 16bit-16seg subtracts segments, 3 - 1 = 2, without borrowing from
  // the offset.
  const OpRow rows[] = {
      {"add carry", op_add, adr(0xFFFFFFFF, 5), adr(1),
       {adr(0xFFFF0000, 5), adr(0xFFFF0000, 5), adr(0, 5), adr(0, 6)}},
      {"add segments", op_add, adr(0x0001FFFF), adr(0x00020001),
       {adr(0x00010000), adr(0x00010000), adr(0x00040000), adr(0x00040000)}},
      {"add_int -1 borrow", op_add_int, adr(0, 1), adr(0xFFFFFFFF),
       {adr(0x0000FFFF, 1), adr(0x0000FFFF, 1), adr(0xFFFFFFFF, 1), adr(0xFFFFFFFF, 0)}},
      {"add_u64 above 32 bits", op_add_u64, adr(0x1234FFFF), adr(1, 1),
       {adr(0x12340000), adr(0x12340000), adr(0x12350000), adr(0x12350000, 1)}},
      {"sub segments", op_sub, adr(0x00030000, 1), adr(0x00010001),
       {adr(0x0000FFFF), adr(0x0002FFFF), adr(0x0001FFFF), adr(0x0001FFFF, 1)}},
      {"sub borrow", op_sub, adr(0, 1), adr(1),
       {adr(0x0000FFFF), adr(0x0000FFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF)}},
      {"sub_int -1 carry", op_sub_int, adr(0xFFFFFFFF, 7), adr(0xFFFFFFFF),
       {adr(0xFFFF0000, 7), adr(0xFFFF0000, 7), adr(0, 7), adr(0, 8)}},
      {"sub_int -1 from 0x0_ffffffff", op_sub_int, adr(0xFFFFFFFF, 0), adr(0xFFFFFFFF),
       {adr(0xFFFF0000), adr(0xFFFF0000), adr(0), adr(0, 1)}},
      {"sub_u64 borrow", op_sub_u64, adr(0x00120000, 1), adr(1),
       {adr(0x0012FFFF, 1), adr(0x0012FFFF, 1), adr(0x0011FFFF, 1), adr(0x0011FFFF, 1)}},
  };
  run_op_table(rows, std::size(rows));
}

TEST_F(GadrTest, ThreeOperandArithmeticByMode) {
  // Unlike in-place addition, these forms clear the high word outside 64bit, and 16bit keeps the
  // offset alone. In 16bit-16seg, gadr_add3 adds the segments separately: 1 + 2 = 3 with the
  // offset wrapped to 0. The integer forms keep the segment of a and ignore the upper bits of the
  // number, so adding 0xFFFFFFF0 to 0x00050010 leaves segment 5.
  const OpRow rows[] = {
      {"add3 segments", op_add3, adr(0x0001FFFF, 9), adr(0x00020001),
       {adr(0), adr(0x00030000), adr(0x00040000), adr(0x00040000, 9)}},
      {"add3 carry", op_add3, adr(0xFFFFFFFF, 1), adr(1, 2),
       {adr(0), adr(0xFFFF0000), adr(0), adr(0, 4)}},
      {"add3_int", op_add3_int, adr(0x0001FFFF, 9), adr(1),
       {adr(0), adr(0x00010000), adr(0x00020000), adr(0x00020000, 9)}},
      {"add3_int -1 borrow", op_add3_int, adr(0, 1), adr(0xFFFFFFFF),
       {adr(0xFFFF), adr(0xFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF)}},
      {"add3_u64", op_add3_u64, adr(0x00050010, 1), adr(0xFFFFFFF0, 0),
       {adr(0), adr(0x00050000), adr(0x00050000), adr(0x00050000, 2)}},
      {"sub3 segments", op_sub3, adr(0x00010000, 2), adr(0x00020001),
       {adr(0xFFFF), adr(0xFFFFFFFF), adr(0xFFFEFFFF), adr(0xFFFEFFFF, 1)}},
      {"sub3_int -1", op_sub3_int, adr(0x0003FFFF, 1), adr(0xFFFFFFFF),
       {adr(0), adr(0x00030000), adr(0x00040000), adr(0x00040000, 1)}},
      {"sub3_u64 above 32 bits", op_sub3_u64, adr(0x00070005, 3), adr(0, 1),
       {adr(5), adr(0x00070005), adr(0x00070005), adr(0x00070005, 2)}},
  };
  run_op_table(rows, std::size(rows));
}

GAdr op_plus(GAdr a, GAdr b) { return gadr_plus(a, b); }
GAdr op_minus(GAdr a, GAdr b) { return gadr_minus(a, b); }
// plus_int and plus_uint receive the same 32 bits and differ only in signedness, which matters
// once the high word takes part.
GAdr op_plus_int(GAdr a, GAdr b) { return gadr_plus_int(a, static_cast<int32_t>(b.low)); }
GAdr op_plus_uint(GAdr a, GAdr b) { return gadr_plus_uint(a, b.low); }
GAdr op_minus_int(GAdr a, GAdr b) { return gadr_minus_int(a, static_cast<int32_t>(b.low)); }
GAdr op_minus_uint(GAdr a, GAdr b) { return gadr_minus_uint(a, b.low); }
GAdr op_plus_s64(GAdr a, GAdr b) { return gadr_plus_s64(a, static_cast<int64_t>(gadr_to_u64(&b))); }
GAdr op_plus_u64(GAdr a, GAdr b) { return gadr_plus_u64(a, gadr_to_u64(&b)); }
GAdr op_minus_s64(GAdr a, GAdr b) { return gadr_minus_s64(a, static_cast<int64_t>(gadr_to_u64(&b))); }
GAdr op_minus_u64(GAdr a, GAdr b) { return gadr_minus_u64(a, gadr_to_u64(&b)); }

TEST_F(GadrTest, ValueReturningFormsByMode) {
  // Serves as the largest unsigned 64-bit value in the u64 row and as -1 after the cast in the s64
  // rows.
  const GAdr all = adr(0xFFFFFFFF, 0xFFFFFFFF);
  // The signedness shows in 64bit mode: 0x1_00010000 plus 0xFFFFFFFF is 0x1_0000FFFF as -1 but
  // 0x2_0000FFFF as unsigned. The s64 and u64 forms do full 64-bit arithmetic in any mode, unlike
  // gadr_add_u64, so 0xFFFFFFFF + 1 carries into the high word even in 16bit.
  const OpRow rows[] = {
      {"plus", op_plus, adr(0xFFFFFFFF, 5), adr(1), {adr(0xFFFF0000, 5), adr(0xFFFF0000, 5), adr(0, 5), adr(0, 6)}},
      {"minus", op_minus, adr(0, 1), adr(1), {adr(0xFFFF), adr(0xFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF)}},
      {"plus_int -1", op_plus_int, adr(0x00010000, 1), adr(0xFFFFFFFF),
       {adr(0x0001FFFF, 1), adr(0x0001FFFF, 1), adr(0x0000FFFF, 1), adr(0x0000FFFF, 1)}},
      {"plus_uint 0xffffffff", op_plus_uint, adr(0x00010000, 1), adr(0xFFFFFFFF),
       {adr(0x0001FFFF, 1), adr(0x0001FFFF, 1), adr(0x0000FFFF, 1), adr(0x0000FFFF, 2)}},
      {"minus_int -1", op_minus_int, adr(0xFFFFFFFF), adr(0xFFFFFFFF),
       {adr(0xFFFF0000), adr(0xFFFF0000), adr(0), adr(0, 1)}},
      {"minus_uint 0xffffffff", op_minus_uint, adr(0xFFFFFFFF, 1), adr(0xFFFFFFFF),
       {adr(0xFFFF0000, 1), adr(0xFFFF0000, 1), adr(0, 1), adr(0, 1)}},
      {"plus_s64 ignores mode", op_plus_s64, adr(0xFFFFFFFF), adr(1), {adr(0, 1), adr(0, 1), adr(0, 1), adr(0, 1)}},
      {"plus_s64 -1", op_plus_s64, adr(0, 1), all,
       {adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF)}},
      {"plus_u64 wraps 64 bits", op_plus_u64, all, adr(2), {adr(1), adr(1), adr(1), adr(1)}},
      {"minus_s64 -1", op_minus_s64, adr(0xFFFFFFFF), all, {adr(0, 1), adr(0, 1), adr(0, 1), adr(0, 1)}},
      {"minus_u64 ignores mode", op_minus_u64, adr(0, 1), adr(1),
       {adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF)}},
  };
  run_op_table(rows, std::size(rows));
}

TEST_F(GadrTest, PostIncrementAndDecrementReturnTheOldValue) {
  // In the 16-bit modes the offset wraps within segment 0x0012; in the wider ones the carry moves
  // on to 0x00130000. The decrement must undo either result exactly.
  const GAdr after_inc[] = {adr(0x00120000), adr(0x00120000), adr(0x00130000), adr(0x00130000)};
  for (GAdrMode mode : kAllModes) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    gadr_set_mode(mode);
    GAdr a = adr(0x0012FFFF);
    EXPECT_EQ(gadr_post_inc(&a), adr(0x0012FFFF));
    EXPECT_EQ(a, after_inc[mode]);
    EXPECT_EQ(gadr_post_dec(&a), after_inc[mode]);
    EXPECT_EQ(a, adr(0x0012FFFF));
  }
  // The loop never crosses the 32-bit boundary, so the carry into the high word and the borrow
  // back are checked separately.
  gadr_set_mode(GADR_MODE_64BIT);
  GAdr a = adr(0xFFFFFFFF);
  gadr_post_inc(&a);
  EXPECT_EQ(a, adr(0, 1));
  gadr_post_dec(&a);
  EXPECT_EQ(a, adr(0xFFFFFFFF, 0));
}

TEST_F(GadrTest, AddIfValidSkipsInvalidAddresses) {
  gadr_set_mode(GADR_MODE_32BIT);
  GAdr one = adr(1);
  GAdr invalid = adr(0xFFFFFFFF);
  EXPECT_EQ(*gadr_add_if_valid(&invalid, &one), adr(0xFFFFFFFF));
  EXPECT_EQ(*gadr_add_int_if_valid(&invalid, 1), adr(0xFFFFFFFF));
  GAdr a = adr(0x10);
  EXPECT_EQ(*gadr_add_if_valid(&a, &one), adr(0x11));
  EXPECT_EQ(*gadr_add_int_if_valid(&a, -2), adr(0x0F));
  gadr_set_mode(GADR_MODE_16BIT);
  // In 16bit mode offset 0xFFFF alone makes an address invalid, whatever its segment, so the
  // addition is skipped rather than wrapping to 0x00030000.
  GAdr offset_invalid = adr(0x0003FFFF);
  EXPECT_EQ(*gadr_add_int_if_valid(&offset_invalid, 1), adr(0x0003FFFF));
}

TEST_F(GadrTest, DistancesByMode) {
  struct Row {
    GAdr a;
    GAdr b;
    int32_t distance[4];
    int64_t distance64[4];
  };
  // The 16-bit modes give a signed offset difference: 0 - 1 = -1 in both widths. In 32bit the
  // 64-bit distance is the unsigned 32-bit difference, so 0 - 1 yields 0xFFFFFFFF there but -1 as
  // int32_t. In 64bit the narrow form keeps just the low 32 bits: 0x200000020 becomes 0x20.
  const Row rows[] = {
      {adr(0x00010000), adr(1), {-1, -1, 0xFFFF, 0xFFFF}, {-1, -1, 0xFFFF, 0xFFFF}},
      {adr(0), adr(1), {-1, -1, -1, -1}, {-1, -1, 0xFFFFFFFF, -1}},
      {adr(0, 1), adr(1), {-1, -1, -1, -1}, {-1, -1, 0xFFFFFFFF, 0xFFFFFFFF}},
      {adr(0x30, 2), adr(0x10), {0x20, 0x20, 0x20, 0x20}, {0x20, 0x20, 0x20, 0x200000020}},
  };
  for (const Row& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.a << " - " << row.b << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(gadr_distance(&row.a, &row.b), row.distance[mode]);
      EXPECT_EQ(gadr_distance64(&row.a, &row.b), row.distance64[mode]);
    }
  }
}

TEST_F(GadrTest, SignExtendOnlyIn64BitModeWithHighZero) {
  // Bit 31 is copied into the high word only in 64bit mode; elsewhere the address comes back
  // unchanged.
  const GAdr extended[] = {adr(0x80000000), adr(0x80000000), adr(0x80000000), adr(0x80000000, 0xFFFFFFFF)};
  for (GAdrMode mode : kAllModes) {
    gadr_set_mode(mode);
    GAdr a = adr(0x80000000);
    EXPECT_EQ(*gadr_sign_extend(&a), extended[mode]);
  }
  gadr_set_mode(GADR_MODE_64BIT);
  GAdr positive = adr(0x7FFFFFFF);
  EXPECT_EQ(*gadr_sign_extend(&positive), adr(0x7FFFFFFF));
  // A nonzero high word means the address already uses 64 bits, so it is left alone although bit
  // 31 is set.
  GAdr high_set = adr(0x80000000, 1);
  EXPECT_EQ(*gadr_sign_extend(&high_set), adr(0x80000000, 1));
}

TEST_F(GadrTest, BitOperationsIgnoreTheMode) {
  for (GAdrMode mode : kAllModes) {
    gadr_set_mode(mode);
    // The calls below build on each other, since they modify a in place. After the AND each
    // remaining bit also lies in the mask, so the OR yields the mask itself.
    GAdr a = adr(0xF0F0F0F0, 0xFF00FF00);
    GAdr mask = adr(0x0FF00FF0, 0x0F0F0F0F);
    EXPECT_EQ(*gadr_and(&a, &mask), adr(0x00F000F0, 0x0F000F00));
    EXPECT_EQ(*gadr_or(&a, &mask), adr(0x0FF00FF0, 0x0F0F0F0F));
    // The integer forms act on the low word only. The high word survives the mask 0xFF instead of
    // being cleared as by a zero-extended 64-bit mask.
    EXPECT_EQ(*gadr_and_int(&a, 0xFF), adr(0xF0, 0x0F0F0F0F));
    EXPECT_EQ(*gadr_or_int(&a, 0x100), adr(0x1F0, 0x0F0F0F0F));
    EXPECT_EQ(gadr_masked_int(adr(0x12345678, 1), -16), adr(0x12345670, 1));
    EXPECT_EQ(gadr_masked_uint(adr(0x12345678, 1), 0xFFFF), adr(0x5678, 1));
  }
}

// ---- Scaling and alignment ----

GAdr op_mul_pow2(GAdr a, GAdr b) { return *gadr_mul_pow2(&a, b.low); }
GAdr op_div_pow2(GAdr a, GAdr b) { return *gadr_div_pow2(&a, b.low); }
GAdr op_shifted_left(GAdr a, GAdr b) { return gadr_shifted_left(a, static_cast<int>(b.low)); }
GAdr op_shifted_right(GAdr a, GAdr b) { return gadr_shifted_right(a, static_cast<int>(b.low)); }
GAdr op_align_down(GAdr a, GAdr b) { return *gadr_align_down(&a, b.low); }
GAdr op_align_up(GAdr a, GAdr b) { return *gadr_align_up(&a, b.low); }

TEST_F(GadrTest, ScalingByMode) {
  const GAdr big = adr(0x9ABCDEF0, 0x12345678);
  // The 16-bit modes scale the offset and keep the rest: 0xF001 * 16 = 0xF0010, cut to 0x0010.
  // 32bit clears the high word even for factor 1, though a shift by 0 keeps it. 64bit moves bits
  // between the halves: 0x3_F001F001 * 16 = 0x3F_001F0010. Multiplication and division skip an
  // address that is invalid in the current mode. Shifts beyond the width give 0 for the affected
  // part.
  const OpRow rows[] = {
      {"mul by 16", op_mul_pow2, adr(0xF001F001, 3), adr(16),
       {adr(0xF0010010, 3), adr(0xF0010010, 3), adr(0x001F0010), adr(0x001F0010, 0x3F)}},
      {"mul 0x0_f0000000 by 16", op_mul_pow2, adr(0xF0000000), adr(16),
       {adr(0xF0000000), adr(0xF0000000), adr(0), adr(0, 0xF)}},
      {"mul by 1", op_mul_pow2, adr(0x10, 2), adr(1), {adr(0x10, 2), adr(0x10, 2), adr(0x10), adr(0x10, 2)}},
      {"mul invalid", op_mul_pow2, adr(0xFFFFFFFF), adr(2),
       {adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFF), adr(0xFFFFFFFE, 1)}},
      {"div by 4", op_div_pow2, adr(0x00120010, 5), adr(4),
       {adr(0x00120004, 5), adr(0x00120004, 5), adr(0x00048004), adr(0x40048004, 1)}},
      {"div invalid", op_div_pow2, adr(0x0012FFFF, 5), adr(4),
       {adr(0x0012FFFF, 5), adr(0x0012FFFF, 5), adr(0x0004BFFF), adr(0x4004BFFF, 1)}},
      {"shift right 40", op_shifted_right, big, adr(40), {adr(0x9ABC0000, 0x12345678), adr(0x9ABC0000, 0x12345678), adr(0), adr(0x00123456)}},
      {"shift right 4", op_shifted_right, big, adr(4),
       {adr(0x9ABC0DEF, 0x12345678), adr(0x9ABC0DEF, 0x12345678), adr(0x09ABCDEF), adr(0x89ABCDEF, 0x01234567)}},
      {"shift left 36", op_shifted_left, adr(1), adr(36), {adr(0), adr(0), adr(0), adr(0, 0x10)}},
      {"shift left 60", op_shifted_left, adr(1), adr(60), {adr(0), adr(0), adr(0), adr(0, 0x10000000)}},
      {"shift by 0", op_shifted_left, adr(1, 5), adr(0), {adr(1, 5), adr(1, 5), adr(1, 5), adr(1, 5)}},
  };
  run_op_table(rows, std::size(rows));
}

TEST_F(GadrTest, AlignmentByMode) {
  // The high word is kept in each mode and changes only through a 64bit carry. Aligning down
  // rounds to a true multiple, also for 3: offset 16 becomes 15 in the 16-bit modes, while
  // 0x00010010 as a whole becomes 0x0001000E. Addresses invalid in the mode are skipped, so
  // 0x0000FFFF moves only in the two wider modes.
  const OpRow rows[] = {
      {"align down 0x100", op_align_down, adr(0x12345678, 9), adr(0x100),
       {adr(0x12345600, 9), adr(0x12345600, 9), adr(0x12345600, 9), adr(0x12345600, 9)}},
      {"align down by 3", op_align_down, adr(0x00010010), adr(3),
       {adr(0x0001000F), adr(0x0001000F), adr(0x0001000E), adr(0x0001000E)}},
      {"align down invalid", op_align_down, adr(0x0000FFFF), adr(0x10),
       {adr(0x0000FFFF), adr(0x0000FFFF), adr(0x0000FFF0), adr(0x0000FFF0)}},
      {"align up 0x100", op_align_up, adr(0x1001), adr(0x100),
       {adr(0x1100), adr(0x1100), adr(0x1100), adr(0x1100)}},
      {"align up carry", op_align_up, adr(0xFFFFFF01), adr(0x100),
       {adr(0xFFFF0000), adr(0xFFFF0000), adr(0), adr(0, 1)}},
      {"align up invalid", op_align_up, adr(0x0000FFFF), adr(0x10),
       {adr(0x0000FFFF), adr(0x0000FFFF), adr(0x00010000), adr(0x00010000)}},
      {"align up 2 GiB", op_align_up, adr(0x80000001, 2), adr(0x80000000),
       {adr(0x80000000, 2), adr(0x80000000, 2), adr(0, 2), adr(0, 3)}},
  };
  run_op_table(rows, std::size(rows));
  // Aligning down by 3 is part of this table, so silence here means that only aligning up
  // complains about an alignment that is no power of two.
  expect_no_message();
}

// Zero acts as "do nothing": multiplying by 0 does not give 0, division does not fail, and
// alignment 0 does not trigger the power-of-two warning. The high word is kept in 32bit mode as
// well.
TEST_F(GadrTest, ZeroFactorOrAlignmentChangesNothingInEveryMode) {
  const GAdr samples[] = {adr(0x12345678, 7), adr(0xFFFFFFFF), adr(0xFFFFFFFF, 0xFFFFFFFF), adr(0)};
  for (GAdrMode mode : kAllModes) {
    gadr_set_mode(mode);
    for (const GAdr& sample : samples) {
      SCOPED_TRACE(::testing::Message() << sample << ", mode " << mode);
      GAdr a = sample;
      EXPECT_EQ(*gadr_align_down(&a, 0), sample);
      EXPECT_EQ(*gadr_align_up(&a, 0), sample);
      EXPECT_EQ(*gadr_div_pow2(&a, 0), sample);
      EXPECT_EQ(*gadr_mul_pow2(&a, 0), sample);
    }
  }
  expect_no_message();
}

TEST_F(GadrTest, AlignUpWarnsAboutAnAlignmentThatIsNoPowerOfTwo) {
  gadr_set_mode(GADR_MODE_32BIT);
  GAdr a = adr(0x1001);
  // The result is not rounded to a multiple of 3. It matches adding the alignment minus one and
  // masking: 0x1001 + 2 = 0x1003, and clearing bit 1 gives 0x1001 again.
  EXPECT_EQ(*gadr_align_up(&a, 3), adr(0x1001));
  expect_one_message(GEN_MSG_WARNING, "gadr_align_up: expected alignment to be power of 2");
  gadr_set_mode(GADR_MODE_64BIT);
  GAdr b = adr(0xFFFFFFFF);
  // The same arithmetic with a carry: 0xFFFFFFFF + 5 = 0x1_00000004, and masking out the bits of 5
  // leaves 0x1_00000000.
  EXPECT_EQ(*gadr_align_up(&b, 6), adr(0, 1));
  expect_one_message(GEN_MSG_WARNING, "gadr_align_up: expected alignment to be power of 2");
}

// ---- Ranges ----

struct RangeRow {
  GAdr x;
  GAdr lo;
  GAdr hi;
  int expect[4];
  bool warns[4];
};

TEST_F(GadrTest, RangePositionByMode) {
  const GAdr top = adr(0xFFFFFFF0);
  const GAdr top64 = adr(0xFFFFFFF0, 0xFFFFFFFF);
  // A range may wrap past the top of the address space: [0xFFFFFFF0, 0x10) holds 0xFFFFFFF5 and 5
  // in 32bit. In 64bit those bounds are merely reversed, but the warning depends on x too: 5 and
  // 0xFFFFFFF5 trigger it, 0x20 does not. An empty range never answers 0 and does not warn; its
  // own start counts as above.
  const RangeRow rows[] = {
      {adr(5), adr(10), adr(20), {-1, -1, -1, -1}, {}},
      {adr(15), adr(10), adr(20), {0, 0, 0, 0}, {}},
      {adr(20), adr(10), adr(20), {1, 1, 1, 1}, {}},
      {adr(0xFFFFFFF5), top, adr(0x10), {0, 0, 0, 1}, {false, false, false, true}},
      {adr(0x5), top, adr(0x10), {0, 0, 0, -1}, {false, false, false, true}},
      {adr(0x20), top, adr(0x10), {-1, -1, -1, -1}, {}},
      {adr(0xFFFFFFF5, 0xFFFFFFFF), top64, adr(0x10), {0, 0, 0, 0}, {}},
      {adr(0x5), top64, adr(0x10), {0, 0, 0, 0}, {}},
      {adr(0x20), top64, adr(0x10), {-1, -1, -1, -1}, {}},
      {adr(0x20), adr(0x10), adr(0x8), {1, 1, 1, 1}, {true, true, true, true}},
      {adr(0x5), adr(0x10), adr(0x8), {-1, -1, -1, -1}, {true, true, true, true}},
      {adr(0x10), adr(0x10), adr(0x10), {1, 1, 1, 1}, {}},
      {adr(0x5), adr(0x10), adr(0x10), {-1, -1, -1, -1}, {}},
      {adr(0x00010015), adr(0x10), adr(0x20), {0, 1, 1, 1}, {}},
      {adr(0x15, 1), adr(0x10, 1), adr(0x20, 1), {0, 0, 0, 0}, {}},
      {adr(0x15, 2), adr(0x10, 1), adr(0x20, 1), {0, 0, 0, 1}, {}},
  };
  for (const RangeRow& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.x << " in [" << row.lo << ", " << row.hi << "), mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(gadr_range_position(&row.x, &row.lo, &row.hi), row.expect[mode]);
      // Messages are checked right after the first call, before the predicates below get a chance
      // to report the same range again.
      if (row.warns[mode]) expect_one_message(GEN_MSG_WARNING, "gadr: invalid range");
      else expect_no_message();
      EXPECT_EQ(gadr_in_range(&row.x, &row.lo, &row.hi), row.expect[mode] == 0);
      EXPECT_EQ(gadr_below_range(&row.x, &row.lo, &row.hi), row.expect[mode] < 0);
      EXPECT_EQ(gadr_above_range(&row.x, &row.lo, &row.hi), row.expect[mode] > 0);
      // Discards what the three predicates reported, so that it cannot be mistaken for output of
      // the next combination.
      take_messages();
    }
  }
}

using RangeFn = int (*)(const GAdr* x, const GAdr* lo, const GAdr* hi);

// The meaning of arg depends on fn: it is the end address for pos_u32 and a length for the other
// wrappers.
struct RangeOpRow {
  const char* name;
  RangeFn fn;
  GAdr x;
  GAdr lo;
  GAdr arg;
  int expect[4];
};

int pos_u32(const GAdr* x, const GAdr* lo, const GAdr* hi) { return gadr_range_position_u32(x, lo->low, hi->low); }
int pos_len(const GAdr* x, const GAdr* lo, const GAdr* len) { return gadr_range_position_len(x, lo, len->low); }
int pos_len64(const GAdr* x, const GAdr* lo, const GAdr* len) {
  return gadr_range_position_len64(x, lo, gadr_to_u64(len));
}
// Both start and length lose their high word here, so a 64bit range can begin only in the lowest 4
// GiB, though it may end beyond.
int pos_u32_len(const GAdr* x, const GAdr* lo, const GAdr* len) {
  return gadr_range_position_u32_len(x, lo->low, len->low);
}

TEST_F(GadrTest, RangePositionFormsAt16And32And64Bits) {
  const GAdr two_gib = adr(0x80000000);
  // Lengths are reduced to the mode's width. In 16bit a length of 0x80000000 has offset part 0, so
  // the range is empty and 0x2000 lies above it; 32bit treats a 64-bit length of 0x1_00000000 the
  // same way. In 64bit the end may pass 4 GiB without wrapping: 0xFFFFF000 + 0x2000 ends at
  // 0x1_00001000, so 0x1_00000500 is inside.
  const RangeOpRow rows[] = {
      {"u32 high word", pos_u32, adr(0x15, 1), adr(0x10), adr(0x20), {0, 0, 0, 1}},
      {"u32 segment", pos_u32, adr(0x12340015), adr(0x10), adr(0x20), {0, 1, 1, 1}},
      {"u32 bounds above 16 bits", pos_u32, adr(0x15), adr(0x00050010), adr(0x00060020), {0, -1, -1, -1}},
      {"len inside", pos_len, adr(0x1010), adr(0x1000), adr(0x20), {0, 0, 0, 0}},
      {"len at end", pos_len, adr(0x1020), adr(0x1000), adr(0x20), {1, 1, 1, 1}},
      {"len wraps past the top", pos_len, adr(5), adr(0xFFFFFFF0), adr(0x20), {0, 0, 0, -1}},
      {"len 2 GiB", pos_len, adr(0x2000, 1), adr(0x1000, 1), two_gib, {1, 0, 0, 0}},
      {"len 2 GiB end", pos_len, adr(0x80001000, 1), adr(0x1000, 1), two_gib, {1, 1, 1, 1}},
      {"len 2 GiB last", pos_len, adr(0x80000FFF, 1), adr(0x1000, 1), two_gib, {-1, 0, 0, 0}},
      {"len64 above 32 bits", pos_len64, adr(0x2000), adr(0x1000), adr(0, 1), {1, 1, 1, 0}},
      {"len64 wraps past the top", pos_len64, adr(0x50), adr(0xFFFFFF00, 0xFFFFFFFF), adr(0x200), {0, 0, 0, 0}},
      {"len64 2 GiB", pos_len64, adr(0x2000, 1), adr(0x1000, 1), two_gib, {1, 0, 0, 0}},
      {"u32_len inside", pos_u32_len, adr(0x500), adr(0x400), adr(0x200), {0, 0, 0, 0}},
      {"u32_len below", pos_u32_len, adr(0x500), adr(0x1000), two_gib, {-1, -1, -1, -1}},
      {"u32_len 2 GiB, high word", pos_u32_len, adr(0x80000500, 1), adr(0x1000), two_gib, {-1, 0, 0, 1}},
      {"u32_len 64-bit end past 4 GiB", pos_u32_len, adr(0x500, 1), adr(0xFFFFF000), adr(0x2000), {0, 0, 0, 0}},
  };
  for (const RangeOpRow& row : rows) {
    for (GAdrMode mode : kAllModes) {
      SCOPED_TRACE(::testing::Message() << row.name << ", mode " << mode);
      gadr_set_mode(mode);
      EXPECT_EQ(row.fn(&row.x, &row.lo, &row.arg), row.expect[mode]);
      expect_no_message();
    }
  }
}

TEST_F(GadrTest, LongRangesIn64BitModeNeverEndBelowTheirStart) {
  gadr_set_mode(GADR_MODE_64BIT);
  const GAdr lo = adr(0x1000, 1);
  // These lengths have bit 31 set and would turn negative if handled as int32_t, placing the end
  // below lo. The expected end points come from gadr_plus_u64, which takes an unsigned 64-bit
  // amount.
  for (uint32_t length : {0x80000000u, 0x80000001u, 0xC0000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    GAdr last = gadr_plus_u64(lo, length - 1);
    GAdr end = gadr_plus_u64(lo, length);
    EXPECT_EQ(gadr_range_position_len(&lo, &lo, length), 0);
    EXPECT_EQ(gadr_range_position_len(&last, &lo, length), 0);
    EXPECT_EQ(gadr_range_position_len(&end, &lo, length), 1);
    EXPECT_EQ(gadr_range_position_len64(&last, &lo, length), 0);
    GAdr x = adr(0x1000, 1);
    // Even the longest length puts the end at 0x1000 + 0xFFFFFFFF = 0x1_00000FFF, one below x, so
    // the answer is 1 for each length.
    EXPECT_EQ(gadr_range_position_u32_len(&x, 0x1000, length), 1);
  }
  expect_no_message();
}

TEST_F(GadrTest, MessageFunctions) {
  // Calls the two reporting functions directly. Their texts and severities are the same ones the
  // minimum, maximum and range tests expect, so a change of wording has to be made there as well.
  gadr_unimplemented_16bit();
  expect_one_message(GEN_MSG_ERROR, "gadr: unimplemented 16bit case");
  gadr_warn_invalid_range();
  expect_one_message(GEN_MSG_WARNING, "gadr: invalid range");
}

}  // namespace
