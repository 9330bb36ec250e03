/*
 * Computes an MD5 digest piece by piece in a caller-owned context. md5Init must come first;
 * md5Update then collects input in the buffer and runs md5Transform on each full 64-byte block,
 * and md5Final pads through md5Update itself before writing the state out. The bit count serves
 * both as the message length and as the fill position of the buffer, so the two cannot be changed
 * separately.
 */
#include "md5.h"

#include <cstring>

namespace {

constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per step: the shift, and the sine-derived constant floor(2^32 * |sin(i + 1)|).
// One round a line.
// clang-format off
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// clang-format on
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1..31, since a shift by 32 is undefined; the values in kShift run from 4 to 23.
uint32_t rotateLeft(uint32_t x, uint32_t n) { return x << n | x >> (32 - n); }

// Building the word from single bytes gives the same result on any host byte order and needs no
// alignment of p.
uint32_t loadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void storeLe(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The round function of step i and the message word it takes.
uint32_t mix(int i, uint32_t b, uint32_t c, uint32_t d, int& word) {
  // Each group of 16 steps visits all 16 words once, in its own order: step 17 is in the second
  // group and takes word (5 * 17 + 1) % 16 = 6.
  switch (i / 16) {
    case 0:
      word = i;
      return (b & c) | (~b & d);
    case 1:
      word = (5 * i + 1) % 16;
      return (d & b) | (~d & c);
    case 2:
      word = (3 * i + 5) % 16;
      return b ^ c ^ d;
    default:
      word = (7 * i) % 16;
      return c ^ (b | ~d);
  }
}

void md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLe(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int word = 0;
    const uint32_t f = mix(i, b, c, d, word);
    const uint32_t next = b + rotateLeft(a + f + kSine[i] + x[word], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the old state, not stored over it, which chains each block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5Init(MD5Context* context) {
  std::memcpy(context->state, kInitial, sizeof kInitial);
  context->bitCount[0] = context->bitCount[1] = 0;
}

void md5Update(MD5Context* context, const void* data, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer: after 70 bytes the count is 560 bits, and 70 mod 64 leaves 6.
  const uint32_t held = (context->bitCount[0] >> 3) & 0x3f;
  // The 64-bit count is kept in two words. A sum smaller than the old low word means a carry, and
  // length >> 29 supplies the three bits lost by the shift: a length of 0x20000000 adds 0 to the
  // low word and 1 to the high one.
  const uint32_t low = context->bitCount[0] + (length << 3);
  if (low < context->bitCount[0]) ++context->bitCount[1];
  context->bitCount[0] = low;
  context->bitCount[1] += length >> 29;
  const uint32_t room = 64 - held;
  // At least one byte stays free on this path, so the buffer is never left full between calls.
  if (length < room) {
    if (length) std::memcpy(context->buffer + held, in, length);
    return;
  }
  std::memcpy(context->buffer + held, in, room);
  md5Transform(context->state, context->buffer);
  uint32_t at = room;
  // at never exceeds length here, so the unsigned subtraction cannot wrap.
  for (; length - at >= 64; at += 64) {
    std::memcpy(context->buffer, in + at, 64);
    md5Transform(context->state, context->buffer);
  }
  if (length > at) std::memcpy(context->buffer, in + at, length - at);
}

void md5Final(uint8_t digest[16], MD5Context* context) {
  // The length is saved before padding, because md5Update also counts the padding bytes.
  uint8_t count[8];
  storeLe(count, context->bitCount[0]);
  storeLe(count + 4, context->bitCount[1]);
  const uint32_t held = (context->bitCount[0] >> 3) & 0x3f;
  static const uint8_t kPadding[64] = {0x80};
  // Padding stops 8 bytes short of a block end, leaving room for the count: 3 held bytes take 53
  // more, 60 held bytes take 60 and spill into a second block. The amount is 1 to 64, which fits
  // kPadding.
  md5Update(context, kPadding, held < 56 ? 56 - held : 120 - held);
  md5Update(context, count, 8);
  for (int i = 0; i < 4; ++i) storeLe(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}
