/*
 * Runs the text-to-integer parsers over tables of input, base, value, stop offset and errno.
 * run_table makes one call per row through a callable, and results are widened to unsigned 64 bits
 * so that signed, unsigned and 32-bit parsers share one row type. For gen_strtoul_int a fixture
 * swaps the global gen_message_hook for a recorder, which shows when a narrowing is reported. Null
 * text ends the process in the two 64-bit parsers, so that is checked in death tests.
 */
#include "gen_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>
#include <vector>

#include "genout.h"

namespace {

struct ParseCase {
  const char* text;
  int base;
  uint64_t value;  // the result's bits, as unsigned 64-bit
  int end;         // offset of end_out in text
  int error;       // errno afterwards (0: untouched)
};

template <typename Parse>
void run_table(const std::vector<ParseCase>& cases, Parse parse) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" base " + std::to_string(c.base));
    // The parsers leave errno alone when nothing goes wrong, so an ERANGE from one row would
    // otherwise show up in the next.
    errno = 0;
    char* end = nullptr;
    const uint64_t value = parse(c.text, &end, c.base);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.error);
  }
}

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kInt64Max = uint64_t{INT64_MAX};
constexpr uint64_t kInt64Min = uint64_t{1} << 63;

// Parsing stops at the first character that is no digit of the base: "129" in base 8 gives 1 * 8 +
// 2 = 10 and stops at offset 2. A "0x" without a hex digit behind it counts as no number at all,
// with the end back at 0, and '\b' is skipped like white space.
TEST(GenStrtoll, LimitsBasesAndSyntax) {
  // The table keeps only the pointer from c_str(), so this string must live as long as the table.
  const std::string ones64(64, '1');
  const std::vector<ParseCase> cases = {
      {"  -42x", 10, static_cast<uint64_t>(-42), 5, 0},
      {"0x1F", 0, 31, 4, 0},
      {"0X1f", 16, 31, 4, 0},
      {"1f", 16, 31, 2, 0},
      {"017", 0, 15, 3, 0},
      {"08", 0, 0, 1, 0},
      {"129", 8, 10, 2, 0},
      {"0x", 16, 0, 0, 0},
      {"0x", 0, 0, 0, 0},
      {"0xg", 0, 0, 0, 0},
      {"\b12", 10, 12, 3, 0},
      {"\t\n\v\f\r 7", 10, 7, 7, 0},
      {"+7", 10, 7, 2, 0},
      {"-", 10, 0, 0, 0},
      {"  x", 10, 0, 0, 0},
      {"", 10, 0, 0, 0},
      {"z", 36, 35, 1, 0},
      {"Z", 36, 35, 1, 0},
      {"z", 35, 0, 0, 0},
      {"9223372036854775807", 10, kInt64Max, 19, 0},
      {"9223372036854775808", 10, kInt64Max, 19, ERANGE},
      {"-9223372036854775808", 10, kInt64Min, 20, 0},
      {"-9223372036854775809", 10, kInt64Min, 20, ERANGE},
      {"99999999999999999999999x", 10, kInt64Max, 23, ERANGE},
      {"-99999999999999999999999", 10, kInt64Min, 24, ERANGE},
      {"7fffffffffffffff", 16, kInt64Max, 16, 0},
      {"8000000000000000", 16, kInt64Max, 16, ERANGE},
      {"1y2p0ij32e8e7", 36, kInt64Max, 13, 0},
      {"1y2p0ij32e8e8", 36, kInt64Max, 13, ERANGE},
      {ones64.c_str(), 2, kInt64Max, 64, ERANGE},
      {"12", 37, 0, 0, EINVAL},
      {"12", 1, 0, 0, EINVAL},
      {"12", -2, 0, 0, EINVAL},
  };
  run_table(cases, [](const char* s, char** end, int base) { return static_cast<uint64_t>(gen_strtoll(s, end, base)); });
}

// A minus sign negates modulo 2^64, so "-2" is all ones less 1, without an error. Once the digits
// alone overflow, the sign no longer matters: the result is all ones with ERANGE.
TEST(GenStrtoull, LimitsBasesAndSyntax) {
  const std::vector<ParseCase> cases = {
      {"18446744073709551615", 10, kAllOnes, 20, 0},
      {"18446744073709551616", 10, kAllOnes, 20, ERANGE},
      {"-1", 10, kAllOnes, 2, 0},
      {"-2", 10, kAllOnes - 1, 2, 0},
      {"-18446744073709551616", 10, kAllOnes, 21, ERANGE},
      {"ffffffffffffffff", 16, kAllOnes, 16, 0},
      {"0x10000000000000000", 0, kAllOnes, 19, ERANGE},
      {"3w5e11264sgsf", 36, kAllOnes, 13, 0},
      {"3w5e11264sgsg", 36, kAllOnes, 13, ERANGE},
      {"0777", 0, 0777, 4, 0},
      {"0x", 16, 0, 0, 0},
      {"\b 5", 0, 5, 3, 0},
      {"5", 37, 0, 0, EINVAL},
  };
  run_table(cases, gen_strtoull);
}

// gen_strtoul behaves as the C library's strtoul with a 32-bit unsigned long.
TEST(GenStrtoul, ThirtyTwoBitLimits) {
  // Here "0x" without a digit yields the zero and stops at offset 1, and '\b' is not white space,
  // both unlike the 64-bit parsers. Negation is modulo 2^32: "-4294967295" gives 1.
  const std::vector<ParseCase> cases = {
      {"4294967295", 10, 0xFFFFFFFFu, 10, 0},
      {"4294967296", 10, 0xFFFFFFFFu, 10, ERANGE},
      {"99999999999999999999999", 10, 0xFFFFFFFFu, 23, ERANGE},
      {"-1", 10, 0xFFFFFFFFu, 2, 0},
      {"-4294967295", 10, 1, 11, 0},
      {"-4294967296", 10, 0xFFFFFFFFu, 11, ERANGE},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFu, 10, 0},
      {"0x100000000", 16, 0xFFFFFFFFu, 11, ERANGE},
      {" \t42z", 10, 42, 4, 0},
      {"010", 0, 8, 3, 0},
      {"0x", 16, 0, 1, 0},
      {"0xg", 0, 0, 1, 0},
      {"\b12", 10, 0, 0, 0},
      {"-", 10, 0, 0, 0},
      {"Zz", 36, 35 * 36 + 35, 2, 0},
      {"12", 1, 0, 0, EINVAL},
      {"12", 37, 0, 0, EINVAL},
  };
  run_table(cases, [](const char* s, char** end, int base) { return uint64_t{gen_strtoul(s, end, base)}; });
}

TEST(GenStrtoul, NullTextGivesZeroAndNullEnd) {
  char marker = 0;
  // Starting from a non-null pointer proves that the call itself stored the null.
  char* end = &marker;
  EXPECT_EQ(gen_strtoul(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
  end = &marker;
  EXPECT_EQ(gen_strtoul_int(nullptr, &end, 10), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(gen_strtoul(nullptr, nullptr, 10), 0u);
}

TEST(GenNumberParse, EndOutIsOptionalAndErrnoIsNotCleared) {
  errno = 77;
  EXPECT_EQ(gen_strtoll("-9", nullptr, 10), -9);
  EXPECT_EQ(gen_strtoull("9", nullptr, 10), 9u);
  EXPECT_EQ(gen_strtoul("9", nullptr, 10), 9u);
  EXPECT_EQ(errno, 77);
}

struct CapturedMessage {
  GenMessageCode code;
  std::string format;
};
// Global because the hook is a plain function pointer and carries no context; SetUp empties it
// before each test.
std::vector<CapturedMessage> captured_messages;

void capture_message(GenMessageCode code, const char* format, va_list) { captured_messages.push_back({code, format}); }

class GenStrtoulInt : public ::testing::Test {
 protected:
  void SetUp() override {
    captured_messages.clear();
    m_savedHook = gen_message_hook;
    gen_message_hook = capture_message;
  }
  void TearDown() override { gen_message_hook = m_savedHook; }

 private:
  GenMessageHook m_savedHook = nullptr;
};

TEST_F(GenStrtoulInt, ValuesThatFitAreNotReported) {
  EXPECT_EQ(gen_strtoul_int("2147483647", nullptr, 10), INT32_MAX);
  EXPECT_EQ(gen_strtoul_int("0", nullptr, 10), 0);
  EXPECT_TRUE(captured_messages.empty());
}

TEST_F(GenStrtoulInt, ValuesAboveIntMaxAreReportedAndTruncated) {
  char* end = nullptr;
  const char* text = "4294967295 rest";
  // 4294967295 has all 32 bits set and so comes back as -1; the report does not stop the value
  // from being returned.
  EXPECT_EQ(gen_strtoul_int(text, &end, 10), -1);
  EXPECT_EQ(end, text + 10);
  EXPECT_EQ(gen_strtoul_int("2147483648", nullptr, 10), INT32_MIN);
  // A negative text reads as its unsigned 32-bit value, which is reported.
  EXPECT_EQ(gen_strtoul_int("-5", nullptr, 10), -5);
  ASSERT_EQ(captured_messages.size(), 3u);
  for (const CapturedMessage& m : captured_messages) {
    EXPECT_EQ(m.code, GEN_MSG_ERROR);
    EXPECT_EQ(m.format, "result of strtoul() call truncated");
  }
}

TEST(GenNumberParseDeathTest, NullTextIsFatal) {
  // The expected text is a regular expression matched against the child's stderr, hence the
  // escaped parentheses.
  EXPECT_EXIT(gen_strtoll(nullptr, nullptr, 10), ::testing::ExitedWithCode(1), "gen_strtoll\\(\\): str is NULL");
  EXPECT_EXIT(gen_strtoull(nullptr, nullptr, 10), ::testing::ExitedWithCode(1), "gen_strtoull\\(\\): str is NULL");
}

}  // namespace
