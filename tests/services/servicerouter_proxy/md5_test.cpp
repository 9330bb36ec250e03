// The MD5 digest against the published RFC 1321 test suite, fed whole and
// in pieces of every size (0 included), and at the lengths around the
// padding boundary (digests of those computed by another implementation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "md5.h"

namespace {

// Each snprintf call writes two digits and a terminator, and the next call overwrites that
// terminator. Byte 15 starts at offset 30 and puts its terminator at index 32, which is why the
// buffer holds 33.
std::string hex(const uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Fed in pieces of the given sizes in turn (repeated until the input ends).
std::string digestOf(const std::string& input, const std::vector<uint32_t>& pieces) {
  MD5Context context;
  md5Init(&context);
  size_t at = 0;
  // The index i moves on even when a piece is 0 while at stays put, so the list needs at least one
  // nonzero size or a non-empty input would never be used up. An empty input skips the loop and is
  // finished without a single md5Update.
  for (size_t i = 0; at < input.size(); ++i) {
    // The last piece is cut to what is left. With sizes {0, 3, 0, 0, 61, 1} an input of 80 bytes
    // goes in as 3, 61, 1, 3 and 12, with empty calls between them.
    const uint32_t n = std::min<uint32_t>(pieces[i % pieces.size()], static_cast<uint32_t>(input.size() - at));
    md5Update(&context, input.data() + at, n);
    at += n;
  }
  uint8_t digest[16];
  md5Final(digest, &context);
  return hex(digest);
}

struct Vector {
  std::string input;
  const char* digest;
};

const std::vector<Vector>& rfcSuite() {
  static const std::vector<Vector> suite = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  return suite;
}

TEST(MD5, TheRfcSuiteWholeAndInPiecesOfEverySize) {
  for (const Vector& v : rfcSuite()) {
    EXPECT_EQ(digestOf(v.input, {1u << 20}), v.digest) << '"' << v.input << '"';
    // Going up to 65 covers pieces just below, equal to and just above the 64-byte block.
    for (uint32_t piece = 1; piece <= 65; ++piece) {
      EXPECT_EQ(digestOf(v.input, {piece}), v.digest) << '"' << v.input << "\" in pieces of " << piece;
    }
    EXPECT_EQ(digestOf(v.input, {0, 3, 0, 0, 61, 1}), v.digest) << '"' << v.input << "\" with empty pieces";
  }
}

std::string pattern(size_t n) {
  std::string s;
  // The values run 3, 10, 17 and so on. Since 7 and 256 share no factor, the sequence repeats only
  // after 256 bytes, and it includes zero and values above 127.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + 3) % 256);
  return s;
}

TEST(MD5, LengthsAroundThePaddingBoundary) {
  // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 is exactly 64, while 56 bytes
  // already need a second block.
  const std::vector<std::pair<size_t, const char*>> cases = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"}, {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"}, {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"}, {1000, "10046f077f2082ac19676b8079f1cb1a"}};
  for (const auto& [n, digest] : cases) {
    EXPECT_EQ(digestOf(pattern(n), {1u << 20}), digest) << n << " bytes";
    // 7 and 57 add up to 64, so each round of pieces ends on a block edge.
    EXPECT_EQ(digestOf(pattern(n), {7, 0, 57}), digest) << n << " bytes in pieces";
  }
}

TEST(MD5, FinishingClearsTheWholeContext) {
  MD5Context context;
  md5Init(&context);
  md5Update(&context, "abc", 3);
  uint8_t digest[16];
  md5Final(digest, &context);
  const MD5Context zero{};
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

}  // namespace
