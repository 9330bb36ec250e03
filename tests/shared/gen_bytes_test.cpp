/*
 * Checks the byte and text helpers: escaping and quoting, CRC registers, hexadecimal text, word
 * packing, byte-order reversal and stream copying. Tables pin the edge cases, then random data
 * runs against second implementations kept here, reference_escape and bitwise_crc32_register, so
 * expected values do not come from the library itself. The escape tests on random strings run once
 * per locale, because the length of a multibyte character depends on it. Texts returned by the
 * library are owned by the caller and go through take.
 */
#include "gen_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "gen_mbyte.h"
#include "genout.h"
#include "indgen.h"
#include "message_capture.h"
#include "owned_text.h"

namespace {

TEST(GenUnescapeChar, DecodesEachEscapeAndMovesPastIt) {
  struct Case {
    const char* text;
    int value;
    int consumed;
  };
  // Octal escapes take up to three digits and hexadecimal ones up to two, so \1234 stops before
  // the 4 and \x4a1 before the 1. \18 is just 1, since 8 is not octal, and \777 is 511, cut to
  // 0xFF. An unknown escape yields its letter. Empty text, a lone backslash and \0 all give 0, so
  // only the cursor tells them apart. Byte 0xE9 must come back as 233, not as a negative value.
  const Case cases[] = {
      {"q", 'q', 1},       {"", 0, 0},           {"\\", 0, 1},        {"\\\"", '"', 2},     {"\\'", '\'', 2},
      {"\\?", '?', 2},     {"\\\\", '\\', 2},    {"\\a", 7, 2},       {"\\b", 8, 2},        {"\\f", 12, 2},
      {"\\n", 10, 2},      {"\\r", 13, 2},       {"\\t", 9, 2},       {"\\v", 11, 2},       {"\\q", 'q', 2},
      {"\\0", 0, 2},       {"\\101", 'A', 4},    {"\\1234", 0123, 4}, {"\\777", 0xFF, 4},   {"\\18", 1, 2},
      {"\\x41", 'A', 4},   {"\\x4a1", 0x4A, 4},  {"\\xF", 15, 3},     {"\\x", 0, 2},        {"\\xg", 0, 2},
      {"\xE9", 0xE9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    EXPECT_EQ(gen_unescape_char(&cursor), c.value);
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
}

TEST(GenEscape, WritesTheExpectedBytes) {
  struct Case {
    std::string input;
    // 0 adds no surrounding quotes. Either kind of quote inside the text gets a backslash
    // whichever one is chosen here.
    char quote;
    // When set, bytes 7 to 13 become letter escapes and 1 to 3 octal ones. Others such as 0x04 and
    // 0x7f pass through unchanged.
    int control;
    std::string expected;
  };
  const Case cases[] = {
      {"a\"b", '"', 0, "\"a\\\"b\""},
      {"a'b\\c\n", '"', 0, "\"a\\'b\\\\c\n\""},
      {"a'b\\c\n", '"', 1, "\"a\\'b\\\\c\\n\""},
      {"it's", '\'', 0, "'it\\'s'"},
      {"\t\x02", 0, 1, "\\t\\2"},
      {"\a\b\t\n\v\f\r", 0, 1, "\\a\\b\\t\\n\\v\\f\\r"},
      {"\x01\x02\x03\x04\x1f\x7f", 0, 1, "\\1\\2\\3\x04\x1f\x7f"},
      {"\t\x02", 0, 0, "\t\x02"},
      {"", '"', 0, "\"\""},
      {"", 0, 1, ""},
      // A digit that would join the escape gets the three-digit form.
      {"\x01" "7", 0, 1, "\\0017"},
      {"\x03" "0x", 0, 1, "\\0030x"},
      {"\x02" "8", 0, 1, "\\28"},
      {"\x02\x02", 0, 1, "\\2\\2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(take(gen_escape_string(c.input.c_str(), c.quote, c.control)), c.expected);
  }
  EXPECT_EQ(take(gen_quote_dq("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(take(gen_quote_sq("a b")), "'a b'");
  EXPECT_EQ(take(gen_escape_controls("\t\x02")), "\\t\\2");
  EXPECT_EQ(gen_escape_string(nullptr, '"', 1), nullptr);
}

TEST(GenUnescape, StripsAndDecodes) {
  EXPECT_EQ(take(gen_unquote(take(gen_quote_dq("a\"b")).c_str())), "a\"b");
  EXPECT_EQ(take(gen_unescape("\\t\\2")), "\t\x02");
  EXPECT_EQ(take(gen_unescape("\\x41\\101\\q")), "AAq");
  // A backslash at the very end has nothing to escape and is dropped.
  EXPECT_EQ(take(gen_unescape("ab\\")), "ab");
  // An opening quote selects the quote to strip, and bare ones inside the text go too. Without an
  // opening quote, as in the fourth call, the trailing quote stays but escapes are still decoded.
  EXPECT_EQ(take(gen_unquote_dq("\"a\"b\"")), "ab");
  EXPECT_EQ(take(gen_unquote_dq("'a\\'b'")), "a'b");
  EXPECT_EQ(take(gen_unquote_dq("")), "");
  EXPECT_EQ(take(gen_unquote_dq("a\\tb\"")), "a\tb\"");
  EXPECT_EQ(take(gen_unescape_dq("x\"y\\\"z")), "xy\"z");
  EXPECT_EQ(take(gen_unescape_sq("x'y\\'z")), "xy'z");
  // With decoding off, quotes are removed even behind a backslash, and the backslash itself stays.
  EXPECT_EQ(take(gen_strip_unescape("a\"b\\\"", '"', 0)), "ab\\");
  EXPECT_EQ(take(gen_strip_unescape("a\\tb", 0, 0)), "a\\tb");
  EXPECT_EQ(take(gen_unquote("'abc'")), "abc");
  EXPECT_EQ(take(gen_unquote("'")), "");
  // gen_unquote treats single quotes as literal: it removes the outer ones but leaves \t as two
  // characters. Text in double quotes is decoded.
  EXPECT_EQ(take(gen_unquote("'a\\tb")), "a\\tb");
  EXPECT_EQ(take(gen_unquote("plain\\t")), "plain\\t");
  for (char* (*f)(const char*) : {gen_unescape, gen_unescape_dq, gen_unescape_sq, gen_unquote_dq, gen_unquote}) {
    EXPECT_EQ(f(nullptr), nullptr);
  }
}

TEST(GenQuoting, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(gen_needs_quotes(nullptr), 0);
  // A tab alone does not call for quotes; a space or a double quote does.
  EXPECT_EQ(gen_needs_quotes("a\tb"), 0);
  EXPECT_EQ(gen_needs_quotes("a b"), 1);
  EXPECT_EQ(gen_needs_quotes("a\"b"), 1);
  EXPECT_EQ(take(gen_quote_if_needed("ab", 1)), "ab");
  EXPECT_EQ(take(gen_quote_if_needed("a b", 1)), "\"a b\"");
  EXPECT_EQ(take(gen_quote_if_needed("a b", 0)), "'a b'");
  // The single-quoted form escapes nothing, while the double-quoted one puts a backslash before
  // both the quote and the backslash.
  EXPECT_EQ(take(gen_quote_if_needed("a\"b\\", 0)), "'a\"b\\'");
  EXPECT_EQ(take(gen_quote_if_needed("a\"b\\", 1)), "\"a\\\"b\\\\\"");
  EXPECT_EQ(gen_quote_if_needed(nullptr, 1), nullptr);
  // Inner single quotes survive because gen_unquote strips only the outer pair, which matches the
  // form written without escapes.
  EXPECT_EQ(take(gen_unquote(take(gen_quote_if_needed("x 'y'", 0)).c_str())), "x 'y'");
}

// Random byte strings, weighted towards the bytes the escaper treats
// specially, must come back unchanged from every escape mode.
class GenEscapeRoundTrip : public ::testing::TestWithParam<const char*> {
 protected:
  // A failed assertion in SetUp makes the framework skip the test body, so a machine without the
  // locale reports an error instead of running in the wrong one.
  void SetUp() override { ASSERT_NE(gen_setlocale(LC_ALL, GetParam()), nullptr); }
  void TearDown() override { gen_setlocale(LC_ALL, "C"); }
};

std::string random_bytes(std::mt19937& rng) {
  // Digits sit next to the control bytes so that escapes followed by an octal digit turn up often.
  // The last three entries are UTF-8 characters of two, three and four bytes.
  static const char* const pieces[] = {"\x01", "\x02", "\x03", "0", "1", "7", "8", "x", "\\", "\"", "'",
                                       "\t",   "\n",   "\r",   "?", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  // Starts at 1 because a zero byte would end the C string early. About a third of the picks are
  // such raw bytes, so broken multibyte sequences occur as well.
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s;
  for (int i = length(rng); i > 0; --i) {
    if (kind(rng) == 0) {
      s += static_cast<char>(byte(rng));
    } else {
      s += pieces[piece(rng)];
    }
  }
  return s;
}

TEST_P(GenEscapeRoundTrip, EveryModeGivesTheBytesBack) {
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 rng(20261227);
  for (int round = 0; round < 2000; ++round) {
    const std::string s = random_bytes(rng);
    SCOPED_TRACE(take(gen_hex_encode(s.data(), s.size())));
    for (int control = 0; control <= 1; ++control) {
      const std::string bare = take(gen_escape_string(s.c_str(), 0, control));
      EXPECT_EQ(take(gen_unescape(bare.c_str())), s);
      const std::string dq = take(gen_escape_string(s.c_str(), '"', control));
      EXPECT_EQ(take(gen_unquote_dq(dq.c_str())), s);
      EXPECT_EQ(take(gen_unescape_dq(dq.c_str())), s);
      EXPECT_EQ(take(gen_unquote(dq.c_str())), s);
      // gen_unquote is not tried on this form: it leaves backslashes in single-quoted text alone,
      // so the escaped bytes would not be restored.
      const std::string sq = take(gen_escape_string(s.c_str(), '\'', control));
      EXPECT_EQ(take(gen_unquote_dq(sq.c_str())), s);
      EXPECT_EQ(take(gen_unescape_sq(sq.c_str())), s);
    }
  }
}

// The escapes written out character by character from the rules.
std::string reference_escape(const std::string& s, char quote, int control) {
  std::string out;
  if (quote) out += quote;
  for (size_t i = 0; i < s.size();) {
    // An invalid sequence or a length of 0 is raised to 1, so the loop moves on and such a byte is
    // treated on its own.
    const size_t len = static_cast<size_t>(std::max(gen_mblen(s.c_str() + i), 1));
    const auto c = static_cast<unsigned char>(s[i]);
    // At the last character this reads the terminator, which is not an octal digit and so selects
    // the short escape.
    const char next = s.c_str()[i + 1];
    // Must come before the other tests, so that bytes inside a multibyte character are not taken
    // for special ones.
    if (len > 1) {
      out += s.substr(i, len);
    } else if (c == '"' || c == '\'' || c == '\\') {
      out += std::string("\\") + static_cast<char>(c);
    } else if (control && c >= 7 && c <= 13) {
      // The letters stand in byte order from 7 to 13: a newline is 10, and index 3 is n.
      out += std::string("\\") + "abtnvfr"[c - 7];
    } else if (control && c >= 1 && c <= 3) {
      // Byte 1 before a 7 is written \001 and then 7. The short form would give \17, which reads
      // back as the single byte 15.
      out += std::string(next >= '0' && next <= '7' ? "\\00" : "\\") + static_cast<char>('0' + c);
    } else {
      out += static_cast<char>(c);
    }
    i += len;
  }
  if (quote) out += quote;
  return out;
}

// The text matches the reference, in a block of exactly its length and the
// terminator, sized before writing.
TEST_P(GenEscapeRoundTrip, MatchesTheRulesInABlockOfExactlyItsSize) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string s = random_bytes(rng);
    SCOPED_TRACE(take(gen_hex_encode(s.data(), s.size())));
    for (char quote : {'\0', '"', '\''}) {
      for (int control = 0; control <= 1; ++control) {
        const std::string expected = reference_escape(s, quote, control);
        // A new counter for each call, made after the expected text, so that one allocation means
        // the size was known before the block was requested.
        CountingHooks hooks;
        char* escaped = gen_escape_string(s.c_str(), quote, control);
        EXPECT_EQ(hooks.zallocs, 1);
        EXPECT_EQ(hooks.last_count * hooks.last_size, expected.size() + 1);
        EXPECT_EQ(take(escaped), expected);
      }
    }
  }
}

// In "C" each byte is a character, while "C.UTF-8" also exercises the multibyte branch. The suffix
// is spelled out because test names may not contain the dot and dash of the locale name.
INSTANTIATE_TEST_SUITE_P(Locales, GenEscapeRoundTrip, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& info) { return std::string(info.index == 0 ? "C" : "CUtf8"); });

TEST(GenCrc, StandardCheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(gen_crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(gen_crc32(check, 0), 0u);
  // The update functions return the raw register; gen_crc32 also inverts it at the end. Chaining
  // needs the raw form, which is why callers apply ~ themselves.
  EXPECT_EQ(gen_crc32_update(check, 9, GEN_CRC32_START), ~0xCBF43926u);
  // CRC-32C (Castagnoli), reflected.
  EXPECT_EQ(~gen_crc_lsb_update(check, 9, 0xFFFFFFFFu, 0x82F63B78u), 0xE3069283u);
  // CRC-32/MPEG-2 and CRC-32/BZIP2, not reflected.
  uint32_t crc = 0xFFFFFFFFu;
  gen_crc_msb_update(check, 9, &crc, 0x04C11DB7u);
  EXPECT_EQ(crc, 0x0376E6E7u);
  EXPECT_EQ(~crc, 0xFC891918u);
  // One byte 0x01 reaches the top bit on the eighth shift: one XOR.
  crc = 0;
  // The byte enters at the top as 0x01000000. Seven shifts bring its bit to the highest place and
  // the eighth pushes it out, so the result is the default polynomial itself.
  gen_crc_msb_update_default("\x01", 1, &crc);
  EXPECT_EQ(crc, 0x10211021u);
}

TEST(GenCrc, ChainedUpdatesEqualOneShot) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = gen_crc32(data.data(), data.size());
  // Splits 0 and 3000 make one of the two parts empty, which must leave the register unchanged.
  for (size_t split : {size_t{0}, size_t{1}, size_t{511}, size_t{1024}, size_t{2999}, size_t{3000}}) {
    SCOPED_TRACE(split);
    const uint32_t head = gen_crc32_update(data.data(), split, GEN_CRC32_START);
    // The head is passed on without inversion; inverting between the parts would give a different
    // checksum.
    EXPECT_EQ(~gen_crc32_update(data.data() + split, data.size() - split, head), whole);
    uint32_t msb_chained = 0xFFFFFFFFu;
    uint32_t msb_whole = 0xFFFFFFFFu;
    gen_crc_msb_update_default(data.data(), split, &msb_chained);
    gen_crc_msb_update_default(data.data() + split, data.size() - split, &msb_chained);
    gen_crc_msb_update_default(data.data(), data.size(), &msb_whole);
    EXPECT_EQ(msb_chained, msb_whole);
  }
}

// The reflected register update written out bit by bit, independently of
// the library's tables.
uint32_t bitwise_crc32_register(const uint8_t* p, size_t n, uint32_t crc) {
  for (size_t i = 0; i < n; ++i) {
    // Each byte enters at the low end and leaves by right shifts. With register 0 and byte 0x80,
    // seven shifts leave 1, and the eighth drops that bit and XORs in the polynomial, giving
    // 0xEDB88320.
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1u ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(GenCrc, PublishedCrc32Vectors) {
  const std::pair<std::string, uint32_t> vectors[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"message digest", 0x20159D7Fu},
      {"abcdefghijklmnopqrstuvwxyz", 0x4C2750BDu},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  // The size is passed explicitly, so the vector of 32 zero bytes counts in full instead of ending
  // at its first byte.
  for (const auto& [text, crc] : vectors) EXPECT_EQ(gen_crc32(text.data(), text.size()), crc) << text.size();
}

// Every length up to a few words and every start alignment, chained at a
// random split, against the bitwise reference; the general reflected update
// with the CRC-32 polynomial gives the same register.
TEST(GenCrc, RandomDataMatchesTheBitwiseRegister) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(70000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t start = 0; start < 8; ++start) {
    for (size_t n = 0; n <= 40; ++n) {
      const uint8_t* p = data.data() + start;
      // A random start register shows that the match does not depend on the usual all-ones start.
      uint32_t seed = static_cast<uint32_t>(rng());
      ASSERT_EQ(gen_crc32_update(p, n, seed), bitwise_crc32_register(p, n, seed)) << start << " " << n;
      ASSERT_EQ(gen_crc_lsb_update(p, n, seed, 0xEDB88320u), bitwise_crc32_register(p, n, seed));
    }
  }
  const uint32_t whole = ~bitwise_crc32_register(data.data(), data.size(), 0xFFFFFFFFu);
  EXPECT_EQ(gen_crc32(data.data(), data.size()), whole);
  // An odd split makes the second part begin at an offset that is not a multiple of a word.
  const size_t split = 12345;
  EXPECT_EQ(~gen_crc32_update(data.data() + split, data.size() - split,
                              gen_crc32_update(data.data(), split, GEN_CRC32_START)),
            whole);
}

TEST(GenHex, LowNibbleFirst) {
  const uint8_t bytes[] = {0x1F, 0xA0};
  // Each byte is written with its lower four bits first, so 0x1F becomes "f1" and not "1f".
  EXPECT_EQ(take(gen_hex_encode(bytes, 2)), "f10a");
  EXPECT_EQ(take(gen_hex_encode(bytes, 0)), "");
  size_t count = 99;
  uint8_t* decoded = gen_hex_decode("f10a", &count);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(decoded[0], 0x1F);
  EXPECT_EQ(decoded[1], 0xA0);
  gen_hook_free(decoded);
  // Either letter case is accepted. The odd last digit has no partner and is dropped, leaving one
  // byte.
  decoded = gen_hex_decode("F1A", &count);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(decoded[0], 0x1F);
  gen_hook_free(decoded);
  // One bad digit discards the whole result and sets the count to 0. Empty text also gives null,
  // so null alone does not mean malformed input.
  EXPECT_EQ(gen_hex_decode("f1z0", &count), nullptr);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(gen_hex_decode("", &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(gen_hex_decode(nullptr, nullptr), nullptr);
  EXPECT_EQ(gen_hex_value('0'), 0);
  EXPECT_EQ(gen_hex_value('f'), 15);
  EXPECT_EQ(gen_hex_value('F'), 15);
  EXPECT_EQ(gen_hex_value('g'), -1);
  // The whole int is compared. Cut to a char, this argument would be '1' and wrongly yield 1.
  EXPECT_EQ(gen_hex_value(0x100 + '1'), -1);
}

TEST(GenPacking, FixedOrderAndHostOrder) {
  uint8_t out[4] = {};
  // Flag 1 stores the most significant byte first; with 0 the expected order is the reverse, 44 33
  // 22 11. A null pointer on either side returns 0.
  ASSERT_EQ(gen_u32_to_bytes(0x11223344u, out, 1), 1);
  EXPECT_EQ(std::memcmp(out, "\x11\x22\x33\x44", 4), 0);
  ASSERT_EQ(gen_u32_to_bytes(0x11223344u, out, 0), 1);
  EXPECT_EQ(std::memcmp(out, "\x44\x33\x22\x11", 4), 0);
  EXPECT_EQ(gen_u32_to_bytes(1, nullptr, 1), 0);
  uint32_t value = 0;
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(gen_bytes_to_u32(bytes, &value, 1), 1);
  EXPECT_EQ(value, 0x11223344u);
  ASSERT_EQ(gen_bytes_to_u32(bytes, &value, 0), 1);
  EXPECT_EQ(value, 0x44332211u);
  EXPECT_EQ(gen_bytes_to_u32(nullptr, &value, 0), 0);
  EXPECT_EQ(gen_bytes_to_u32(bytes, nullptr, 0), 0);
  EXPECT_EQ(gen_bswap16(0x1234), 0x3412);
  EXPECT_EQ(gen_bswap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(gen_bswap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(gen_llabs(-5), 5);
  EXPECT_EQ(gen_llabs(5), 5);
  // The lowest value has no positive counterpart in 64 bits, so it comes back unchanged and still
  // negative.
  EXPECT_EQ(gen_llabs(INT64_MIN), INT64_MIN);
}

TEST(GenSwitchEndian, ReversesUnitsOrReports) {
  uint8_t buffer[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(gen_switch_endian(buffer, 6, 2), 1);
  EXPECT_EQ(std::memcmp(buffer, "\x02\x01\x04\x03\x06\x05", 6), 0);
  // Works on what the previous call left: 2 1 4 3 6 5 in units of three becomes 4 1 2 5 6 3.
  ASSERT_EQ(gen_switch_endian(buffer, 6, 3), 1);
  EXPECT_EQ(std::memcmp(buffer, "\x04\x01\x02\x05\x06\x03", 6), 0);
  std::vector<std::string> messages;
  {
    MessageCapture capture;
    // 4 does not divide 6, a unit of 0 cannot divide anything, and the third call has no buffer.
    // All three give the same message, and the check after this block shows that the bytes were
    // not touched.
    EXPECT_EQ(gen_switch_endian(buffer, 6, 4), 0);
    EXPECT_EQ(gen_switch_endian(buffer, 6, 0), 0);
    EXPECT_EQ(gen_switch_endian(nullptr, 6, 2), 0);
    messages = capture.lines;
  }
  EXPECT_EQ(std::memcmp(buffer, "\x04\x01\x02\x05\x06\x03", 6), 0);
  const std::string expected = "3:[gen_switch_endian] null buf or unit_size does not divide buf_size evenly";
  EXPECT_EQ(messages, std::vector<std::string>(3, expected));
}

class GenCopyStream : public ::testing::Test {
 protected:
  void SetUp() override {
    m_from = std::tmpfile();
    m_to = std::tmpfile();
    ASSERT_NE(m_from, nullptr);
    ASSERT_NE(m_to, nullptr);
  }
  void TearDown() override {
    std::fclose(m_from);
    std::fclose(m_to);
  }
  void fill(const std::string& data) {
    std::fwrite(data.data(), 1, data.size(), m_from);
    // Puts the stream back at its start so that the copy reads what was just written.
    std::rewind(m_from);
  }
  std::string copied() {
    // C requires repositioning between writing to a stream and reading from it; this also moves
    // back to the first copied byte.
    std::rewind(m_to);
    std::string data;
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(m_to)) != EOF;) data += static_cast<char>(c);
    return data;
  }
  FILE* m_from = nullptr;
  FILE* m_to = nullptr;
};

TEST_F(GenCopyStream, OddCountSkipsOneMoreSourceByte) {
  fill("abcdefgh");
  // Three bytes are written but four are taken from the source, so data following an odd-sized
  // piece starts at an even offset.
  EXPECT_EQ(gen_copy_stream_bytes(m_from, m_to, 3), 0);
  EXPECT_EQ(std::ftell(m_from), 4);
  EXPECT_EQ(copied(), "abc");
}

TEST_F(GenCopyStream, NegativeCountCopiesEverything) {
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  fill(data);
  EXPECT_EQ(gen_copy_stream_bytes(m_from, m_to, -1), 0);
  EXPECT_EQ(copied(), data);
}

TEST_F(GenCopyStream, ExactCountAcrossPieces) {
  std::string data(2600, 'q');
  // Marks the last byte that should be copied, so a copy that is shifted or one byte short shows
  // up. The even count leaves the source at exactly 2048.
  data[2047] = 'z';
  fill(data);
  EXPECT_EQ(gen_copy_stream_bytes(m_from, m_to, 2048), 0);
  EXPECT_EQ(copied(), data.substr(0, 2048));
  EXPECT_EQ(std::ftell(m_from), 2048);
}

TEST_F(GenCopyStream, ShortSourceAndShortWrite) {
  fill("abcdefgh");
  // Eight bytes are available for a request of 20. The result is -1, yet those eight are still
  // written to the target.
  EXPECT_EQ(gen_copy_stream_bytes(m_from, m_to, 20), -1);
  EXPECT_EQ(copied(), "abcdefgh");
  std::rewind(m_from);
  // Writing to a stream opened for reading fails, which gives -2, distinct from the -1 of a short
  // source.
  FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(gen_copy_stream_bytes(m_from, read_only, 4), -2);
  std::fclose(read_only);
}

}  // namespace
