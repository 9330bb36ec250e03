/*
 * Turns text into 32-bit and 64-bit integers in two steps: one scan skips blanks, sign and base
 * prefix, then a second gathers digits into an unsigned 64-bit magnitude that saturates at a
 * limit. The public parsers differ in which blanks they skip, in that limit, and in how they apply
 * the sign afterwards. Failures show through errno and the end pointer; errno is not cleared on
 * success, so a caller that tests it must zero it first.
 */
#include "gen_number.h"

#include <cctype>
#include <cerrno>

#include "genout.h"
#include "indgen.h"

namespace {

// Where the digits of a number start, after blanks, sign and base prefix.
struct NumberStart {
  const char* digits;
  const char* prefix_zero;  // the '0' of a skipped "0x" prefix, or null
  bool negative;
  int base;
};

// Codes 8 to 13 take in backspace, which isspace in the C locale does not, and the set stays the
// same whatever the locale.
bool is_fixed_blank(unsigned char c) { return c == ' ' || (c >= 8 && c <= 13); }

bool is_clib_blank(unsigned char c) { return std::isspace(c) != 0; }

bool has_hex_prefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

bool valid_base(int base) { return base == 0 || (base >= 2 && base <= 36); }

NumberStart find_number_start(const char* s, int base, bool (*is_blank)(unsigned char)) {
  NumberStart start{s, nullptr, false, base};
  const char* p = s;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-' || *p == '+') start.negative = *p++ == '-';
  if ((base == 0 || base == 16) && has_hex_prefix(p)) {
    start.prefix_zero = p;
    start.base = 16;
    p += 2;
  } else if (base == 0) {
    // The leading '0' is not skipped here, so it counts as a digit: "0" alone still parses, and
    // "08" gives 0 with the end at the '8'.
    start.base = *p == '0' ? 8 : 10;
  }
  start.digits = p;
  return start;
}

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 36 is not below any valid base, so the terminator and every other non-digit stop take_digits.
  return 36;
}

// Takes every digit below the base. The value saturates at `limit`; going
// past it sets *overflow.
const char* take_digits(const char* p, int base, uint64_t limit, uint64_t* value, bool* overflow) {
  const uint64_t b = static_cast<uint64_t>(base);
  uint64_t v = 0;
  for (int d; (d = digit_value(static_cast<unsigned char>(*p))) < base; ++p) {
    const uint64_t digit = static_cast<uint64_t>(d);
    // Tests before multiplying, so v * b + digit cannot wrap. With limit 4294967295, base 10 and v
    // 429496729, digit 5 passes but digit 6 lowers the quotient to 429496728 and overflows. Later
    // digits are still consumed, which puts the end after the whole number.
    if (*overflow || v > (limit - digit) / b) {
      *overflow = true;
      v = limit;
    } else {
      v = v * b + digit;
    }
  }
  *value = v;
  return p;
}

void set_end(char** end_out, const char* end) {
  if (end_out != nullptr) *end_out = const_cast<char*>(end);
}

// Magnitude and sign of a number under the fixed rules; false when no digit
// was taken (end_out then holds s) or the base is bad.
bool parse_fixed(const char* s, char** end_out, int base, uint64_t* magnitude, bool* negative, bool* overflow) {
  set_end(end_out, s);
  if (s == nullptr) return false;
  if (!valid_base(base)) {
    errno = EINVAL;
    return false;
  }
  const NumberStart start = find_number_start(s, base, is_fixed_blank);
  const char* end = take_digits(start.digits, start.base, UINT64_MAX, magnitude, overflow);
  // A bare "0x" fails here with the end left at s, unlike in gen_strtoul.
  if (end == start.digits) return false;
  set_end(end_out, end);
  *negative = start.negative;
  return true;
}

}  // namespace

uint32_t gen_strtoul(const char* s, char** end_out, int base) {
  set_end(end_out, s);
  if (s == nullptr) return 0;
  if (!valid_base(base)) {
    errno = EINVAL;
    return 0;
  }
  const NumberStart start = find_number_start(s, base, is_clib_blank);
  uint64_t magnitude = 0;
  bool overflow = false;
  const char* end = take_digits(start.digits, start.base, UINT32_MAX, &magnitude, &overflow);
  if (end == start.digits) {
    // "0x" with no hexadecimal digit after it reads as the number 0.
    if (start.prefix_zero != nullptr) set_end(end_out, start.prefix_zero + 1);
    return 0;
  }
  set_end(end_out, end);
  if (overflow) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  const uint32_t value = static_cast<uint32_t>(magnitude);
  // Negation wraps modulo 2^32, so "-1" gives 4294967295 without an error.
  return start.negative ? 0u - value : value;
}

int32_t gen_strtoul_int(const char* s, char** end_out, int base) {
  const uint32_t value = gen_strtoul(s, end_out, base);
  if (value > static_cast<uint32_t>(INT32_MAX)) gen_error("result of strtoul() call truncated");
  return static_cast<int32_t>(value);
}

int64_t gen_parse_ll(const char* s, char** end_out, int base) {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  if (!parse_fixed(s, end_out, base, &magnitude, &negative, &overflow)) return 0;
  // The negative range is one larger: "-9223372036854775808" is accepted, the same digits without
  // the sign clamp.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  if (overflow || magnitude > limit) {
    errno = ERANGE;
    return negative ? INT64_MIN : INT64_MAX;
  }
  // Negating while unsigned avoids signed overflow for a magnitude of 2^63.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t gen_parse_ull(const char* s, char** end_out, int base) {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  if (!parse_fixed(s, end_out, base, &magnitude, &negative, &overflow)) return 0;
  if (overflow) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  return negative ? 0 - magnitude : magnitude;
}

int64_t gen_strtoll(const char* s, char** end_out, int base) {
  if (s == nullptr) gen_fatal(1, "gen_strtoll(): str is NULL");
  return gen_parse_ll(s, end_out, base);
}

uint64_t gen_strtoull(const char* s, char** end_out, int base) {
  if (s == nullptr) gen_fatal(1, "gen_strtoull(): str is NULL");
  return gen_parse_ull(s, end_out, base);
}
