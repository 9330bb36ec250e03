// Target addresses: construction, tests, order, arithmetic and ranges, each
// read by the process-wide address mode at the moment it runs.
#include "gadr.h"

#include "genout.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kOffsetMask = 0xFFFFu;

// The mode is not stored in an address, so changing it changes how existing GAdr values are read.
GAdrMode g_mode = GADR_MODE_32BIT;

struct ModeInfo {
  const char* name;
  uint8_t encoding;
  int byte_size;
  int segment_size;
};

// Indexed by the GAdrMode value, so the rows must stay in the order of the enumerators; the
// reverse lookups return the row index as the mode.
constexpr ModeInfo kModes[] = {
    {"16bit", 2, 2, 0},
    {"16bit-16seg", 0x42, 2, 2},
    {"32bit", 4, 4, 0},
    {"64bit", 8, 8, 0},
};

// Guards the table index, and relies on the enumerators being consecutive.
bool known_mode(GAdrMode mode) { return mode >= GADR_MODE_16BIT && mode <= GADR_MODE_64BIT; }

// The 16-bit modes work on offsets, mode 3 on 64-bit values; everything else
// (mode 2) on the low word.
bool offset_mode() { return g_mode == GADR_MODE_16BIT || g_mode == GADR_MODE_16BIT_16SEG; }
bool wide_mode() { return g_mode == GADR_MODE_64BIT; }

uint32_t offset_of(const GAdr* a) { return a->low & kOffsetMask; }
uint32_t segment_of(const GAdr* a) { return a->low >> 16; }
// Masking the offset drops a carry instead of letting it reach the segment: low 0x0001FFFF with
// offset 0x10000 gives 0x00010000.
uint32_t with_offset(uint32_t low, uint32_t offset) { return (low & ~kOffsetMask) | (offset & kOffsetMask); }
uint32_t seg_off(uint32_t segment, uint32_t offset) { return (segment << 16) | (offset & kOffsetMask); }

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t wide_of(const GAdr* a) { return (static_cast<uint64_t>(a->high) << 32) | a->low; }

GAdr* set_wide(GAdr* a, uint64_t value) {
  a->low = static_cast<uint32_t>(value);
  a->high = static_cast<uint32_t>(value >> 32);
  return a;
}

// Compares instead of subtracting, since an unsigned difference has no sign and would not fit an
// int.
int order(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The value a comparison looks at: offset, low word, or the 64-bit address.
uint64_t mode_value(const GAdr* a) {
  // Only mode 0 drops the upper half. The segmented mode falls through to the whole low word, so
  // there the segment takes part in the order and 0x00010000 sorts above 0x0000FFFF.
  if (g_mode == GADR_MODE_16BIT) return offset_of(a);
  if (wide_mode()) return wide_of(a);
  return a->low;
}

// The argument must not be 0, for which __builtin_clz is undefined; the scaling functions return
// early on 0. For 12 the result is 3.
int highest_bit(uint32_t n) { return 31 - __builtin_clz(n); }

// Clearing the lowest set bit leaves 0 only for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
bool is_pow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Destination of a three-operand offset operation: offset from the sum or
// difference, segment kept only in the segmented mode, high word 0.
GAdr* set_offset_result(GAdr* dest, uint32_t segment, uint32_t offset) {
  dest->low = seg_off(g_mode == GADR_MODE_16BIT_16SEG ? segment : 0, offset);
  dest->high = 0;
  return dest;
}

// One range rule at every width; `less` orders two values of the width and
// `valid_wrap` tells whether a range with hi < lo is a proper wrap.
template <typename V, typename Less, typename ValidWrap>
int range_rule(const V& x, const V& lo, const V& hi, Less less, ValidWrap valid_wrap) {
  // Two comparisons place x in a half-open range. When they differ the answer is certain. When
  // they agree, x is outside an ordinary range but inside a wrapped one, so only then is hi tested
  // against lo. With lo equal to hi the range is empty, and x equal to lo counts as above it.
  bool below_lo = less(x, lo);
  bool below_hi = less(x, hi);
  // In a wrapped range this is the gap between hi and lo, which is reported as below.
  if (below_lo && !below_hi) return -1;
  if (!below_lo && below_hi) return 0;
  int outside = below_lo ? -1 : 1;
  if (!less(hi, lo)) return outside;
  if (valid_wrap(lo, hi)) return 0;
  gadr_warn_invalid_range();
  return outside;
}

// The wrap is proper when the distance from lo to hi, taken in 16 bits, is under 0x8000. For lo
// 0xFFF0 and hi 0x0010 it is 0x20, so x = 5 is inside and x = 0x100 is below. For lo 0x5000 and hi
// 0x4000 it is 0xF000, which is negative, so the range draws a warning.
int range16(uint32_t x, uint32_t lo, uint32_t hi) {
  return range_rule(
      x & kOffsetMask, lo & kOffsetMask, hi & kOffsetMask, [](uint32_t a, uint32_t b) { return a < b; },
      [](uint32_t l, uint32_t h) { return static_cast<int16_t>(h - l) >= 0; });
}

// The same rule in 32 bits: a range may run over the top of the address space as long as it is
// shorter than 2 GiB.
int range32(uint32_t x, uint32_t lo, uint32_t hi) {
  return range_rule(
      x, lo, hi, [](uint32_t a, uint32_t b) { return a < b; },
      [](uint32_t l, uint32_t h) { return static_cast<int32_t>(h - l) >= 0; });
}

// A wrap is accepted only from the topmost 4 GiB into the lowest 4 GiB, judged by the high words
// alone.
int range64(const GAdr* x, const GAdr* lo, const GAdr* hi) {
  return range_rule(
      *x, *lo, *hi, [](const GAdr& a, const GAdr& b) { return wide_of(&a) < wide_of(&b); },
      [](const GAdr& l, const GAdr& h) { return l.high == kAllOnes && h.high == 0; });
}

// Range of x against [lo, lo + length) by the mode; in mode 3 the end is a
// full 64-bit sum, so a length of 2 GiB or more never ends below the start.
int range_len(const GAdr* x, const GAdr* lo, uint64_t length) {
  if (g_mode == GADR_MODE_16BIT)
    return range16(x->low, lo->low, offset_of(lo) + static_cast<uint32_t>(length));
  if (wide_mode()) {
    GAdr end;
    gadr_add3_u64(&end, lo, length);
    return range64(x, lo, &end);
  }
  return range32(x->low, lo->low, lo->low + static_cast<uint32_t>(length));
}

// Shifts in steps of at most 30 bits, so each step's factor fits the word.
template <GAdr* (*Step)(GAdr*, uint32_t)>
GAdr* shift_by_steps(GAdr* a, int bits) {
  if (bits <= 0) return a;
  // A shift by 40 becomes one step of 2^30 and a last one of 2^10. The loop stops at 30 or fewer,
  // so the final step has between 1 and 30 bits left.
  for (; bits > 30; bits -= 30) Step(a, 1u << 30);
  return Step(a, 1u << bits);
}

}  // namespace

// ---- Mode ----

GAdrMode gadr_set_mode(GAdrMode mode) {
  // Returning the previous mode lets a caller restore it. The new value is stored unchecked; one
  // outside the table makes the arithmetic work as in mode 2, while the name and encoding lookups
  // report an error.
  GAdrMode previous = g_mode;
  g_mode = mode;
  return previous;
}

GAdrMode gadr_get_mode() { return g_mode; }
bool gadr_is_16bit_mode() { return g_mode == GADR_MODE_16BIT; }
bool gadr_is_16bit_16seg_mode() { return g_mode == GADR_MODE_16BIT_16SEG; }
bool gadr_is_32bit_mode() { return g_mode == GADR_MODE_32BIT; }
bool gadr_is_64bit_mode() { return g_mode == GADR_MODE_64BIT; }

const char* adr_name_from_mode(GAdrMode mode) {
  if (known_mode(mode)) return kModes[mode].name;
  gen_error("[adr_name_from_mode]: unknown mode!");
  return "unknown";
}

uint8_t gadr_encoding_from_mode(GAdrMode mode) {
  if (known_mode(mode)) return kModes[mode].encoding;
  gen_error("[gadr_encoding_from_mode]: unknown mode!");
  // The fallback is the encoding of the 32-bit mode, in line with the fallback of the reverse
  // lookups.
  return 4;
}

GAdrMode gadr_mode_from_encoding(uint8_t encoding) {
  for (int m = GADR_MODE_16BIT; m <= GADR_MODE_64BIT; ++m)
    if (kModes[m].encoding == encoding) return static_cast<GAdrMode>(m);
  gen_error("[gadr_mode_from_encoding]: unknown mode!");
  return GADR_MODE_32BIT;
}

// Both sizes must match, because the two 16-bit modes share a byte size of 2: (2, 0) gives mode 0
// and (2, 2) gives mode 1. A pair such as (4, 2) is an error and falls back to 32 bits.
GAdrMode gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size) {
  for (int m = GADR_MODE_16BIT; m <= GADR_MODE_64BIT; ++m)
    if (kModes[m].byte_size == byte_size && kModes[m].segment_size == segment_size) return static_cast<GAdrMode>(m);
  gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  return GADR_MODE_32BIT;
}

// ---- Construction and conversion ----

GAdr* gadr_set_zero(GAdr* a) { return set_wide(a, 0); }
// Ones in both words read as invalid in every mode, so the marker survives a mode change.
GAdr* gadr_set_invalid(GAdr* a) { return set_wide(a, ~uint64_t{0}); }

// The value is not sign-extended. 0xFFFFFFFF becomes an invalid address in mode 2 but an ordinary
// one, just below 4 GiB, in mode 3.
GAdr* gadr_from_u32(GAdr* a, uint32_t value) {
  a->low = value;
  a->high = 0;
  return a;
}

GAdr* gadr_from_u64(GAdr* a, uint64_t value) { return set_wide(a, value); }

GAdr* gadr_copy(GAdr* dest, const GAdr* source) {
  *dest = *source;
  return dest;
}

// Returns both words whatever the mode, so a segment or a stray high word shows up in the result.
uint64_t gadr_to_u64(const GAdr* a) { return wide_of(a); }

// ---- Tests ----

bool gadr_is_zero(const GAdr* a) {
  // The segment is ignored here: 0x00020000 is segment 2 with offset 0 and counts as zero.
  if (g_mode == GADR_MODE_16BIT_16SEG) return offset_of(a) == 0 && a->high == 0;
  return a->low == 0 && a->high == 0;
}

bool gadr_is_nonzero(const GAdr* a) { return !gadr_is_zero(a); }

bool gadr_is_invalid(const GAdr* a) {
  // Offset 0xFFFF is invalid in whichever segment it lies, so 0x0001FFFF is invalid too.
  if (offset_mode()) return offset_of(a) == kOffsetMask;
  if (wide_mode()) return a->low == kAllOnes && a->high == kAllOnes;
  return a->low == kAllOnes;
}

bool gadr_is_valid(const GAdr* a) { return !gadr_is_invalid(a); }

bool gadr_is_zero_or_invalid(const GAdr* a) {
  if (offset_mode()) return a->low == 0 || offset_of(a) == kOffsetMask;
  if (wide_mode()) return wide_of(a) == 0 || wide_of(a) == ~uint64_t{0};
  return a->low == 0 || a->low == kAllOnes;
}

bool gadr_is_nonzero_valid(const GAdr* a) {
  if (offset_mode()) return offset_of(a) != 0 && offset_of(a) != kOffsetMask;
  if (wide_mode()) return wide_of(a) != 0 && wide_of(a) != ~uint64_t{0};
  return a->low != 0 && a->low != kAllOnes;
}

// Warns, when asked, about an address the mode cannot hold, and drops its
// high word; low (and so a mode-0 segment) stays as it is.
bool gadr_validate(GAdr* a, bool warn) {
  // The full invalid marker is accepted in every mode; without this test the narrower modes would
  // clear its high word.
  if (a->low == kAllOnes && a->high == kAllOnes) return true;
  switch (g_mode) {
    case GADR_MODE_16BIT:
      // All ones in the low word also passes, although its upper half looks like a segment.
      if (a->high == 0 && (segment_of(a) == 0 || a->low == kAllOnes)) return true;
      if (warn) gen_warning("gadr: invalid 16bit address format");
      break;
    case GADR_MODE_16BIT_16SEG:
      if (a->high == 0) return true;
      if (warn) gen_warning("gadr: invalid 16bit_16seg address format");
      break;
    case GADR_MODE_64BIT:
      return true;
    default:
      if (a->high == 0) return true;
      if (warn) gen_warning("gadr: invalid 32bit address format");
      break;
  }
  a->high = 0;
  return false;
}

// ---- Comparisons ----

int gadr_compare(const GAdr* a, const GAdr* b) { return order(mode_value(a), mode_value(b)); }
bool gadr_equal(const GAdr* a, const GAdr* b) { return gadr_compare(a, b) == 0; }
bool gadr_not_equal(const GAdr* a, const GAdr* b) { return gadr_compare(a, b) != 0; }
bool gadr_less(const GAdr* a, const GAdr* b) { return gadr_compare(a, b) < 0; }
bool gadr_less_equal(const GAdr* a, const GAdr* b) { return gadr_compare(a, b) <= 0; }

int gadr_compare_u32(const GAdr* a, uint32_t n) {
  // n is not cut to 16 bits, so in mode 0 every address is below an n of 0x10000.
  if (g_mode == GADR_MODE_16BIT) return order(offset_of(a), n);
  // A nonzero high word puts the address above whatever 32 bits can hold, so the low word need not
  // be looked at.
  if (wide_mode() && a->high != 0) return 1;
  return order(a->low, n);
}

int gadr_compare_u64(const GAdr* a, uint64_t n) { return order(mode_value(a), n); }
bool gadr_less_u32(const GAdr* a, uint32_t n) { return gadr_compare_u32(a, n) < 0; }
bool gadr_less_equal_u32(const GAdr* a, uint32_t n) { return gadr_compare_u32(a, n) <= 0; }

// Returns one of the two pointers, not a copy, so the result lives only as long as that argument.
// On a tie it is b.
const GAdr* gadr_min_ref(const GAdr* a, const GAdr* b) {
  if (wide_mode()) return gadr_less(a, b) ? a : b;
  if (g_mode == GADR_MODE_16BIT) gadr_unimplemented_16bit();
  return a->low < b->low ? a : b;
}

const GAdr* gadr_max_ref(const GAdr* a, const GAdr* b) {
  if (wide_mode()) return gadr_less(a, b) ? b : a;
  if (g_mode == GADR_MODE_16BIT) gadr_unimplemented_16bit();
  return a->low > b->low ? a : b;
}

// In modes 0 to 2 the result keeps only the low word of the chosen address.
GAdr* gadr_min(GAdr* result, const GAdr* a, const GAdr* b) {
  if (wide_mode()) return gadr_copy(result, gadr_min_ref(a, b));
  if (g_mode == GADR_MODE_16BIT) gadr_unimplemented_16bit();
  return gadr_from_u32(result, a->low < b->low ? a->low : b->low);
}

GAdr* gadr_max(GAdr* result, const GAdr* a, const GAdr* b) {
  if (wide_mode()) return gadr_copy(result, gadr_max_ref(a, b));
  if (g_mode == GADR_MODE_16BIT) gadr_unimplemented_16bit();
  return gadr_from_u32(result, a->low > b->low ? a->low : b->low);
}

// Tells whether b lies at or after a, allowing for a wrap: in mode 0, a = 0xFFF0 and b = 0x0010
// differ by 0x20, so the answer is true. This is not an ordering: for 0 and 0x9000 it holds in
// both directions, once by plain comparison and once by the wrap, so it must not be used for
// sorting.
bool gadr_wrapped_le(const GAdr* a, const GAdr* b) {
  if (g_mode == GADR_MODE_16BIT)
    return offset_of(b) >= offset_of(a) || static_cast<int16_t>(offset_of(b) - offset_of(a)) >= 0;
  if (!wide_mode()) return b->low >= a->low || static_cast<int32_t>(b->low - a->low) >= 0;
  if (b->high > a->high) return true;
  if (b->high == a->high) return b->low >= a->low;
  // The 64-bit wrap follows the same high-word rule as range64.
  return a->high == kAllOnes && b->high == 0;
}

bool gadr_not_after(const GAdr* a, const GAdr* b) { return gadr_wrapped_le(a, b); }
bool gadr_after(const GAdr* a, const GAdr* b) { return !gadr_wrapped_le(a, b); }

// ---- Arithmetic ----

GAdr* gadr_add(GAdr* a, const GAdr* b) {
  if (offset_mode()) a->low = with_offset(a->low, offset_of(a) + offset_of(b));
  else if (wide_mode()) set_wide(a, wide_of(a) + wide_of(b));
  else a->low += b->low;
  return a;
}

// Sign extension to 64 bits makes one unsigned addition serve negative steps at each width: -4 has
// the low word 0xFFFFFFFC, and 0x1000 plus that wraps to 0xFFC.
GAdr* gadr_add_int(GAdr* a, int32_t n) { return gadr_add_u64(a, static_cast<uint64_t>(static_cast<int64_t>(n))); }

GAdr* gadr_add_u64(GAdr* a, uint64_t n) {
  if (offset_mode()) a->low = with_offset(a->low, offset_of(a) + static_cast<uint32_t>(n));
  else if (wide_mode()) set_wide(a, wide_of(a) + n);
  else a->low += static_cast<uint32_t>(n);
  return a;
}

// Unlike gadr_add, subtraction clears what lies above the mode's value.
GAdr* gadr_sub(GAdr* a, const GAdr* b) { return gadr_sub3(a, a, b); }

GAdr* gadr_sub_int(GAdr* a, int32_t n) { return gadr_sub_u64(a, static_cast<uint64_t>(static_cast<int64_t>(n))); }

// Unlike gadr_sub, this leaves the segment and, in mode 2, the high word as they are.
GAdr* gadr_sub_u64(GAdr* a, uint64_t n) {
  if (offset_mode()) a->low = with_offset(a->low, offset_of(a) - static_cast<uint32_t>(n));
  else if (wide_mode()) set_wide(a, wide_of(a) - n);
  else a->low -= static_cast<uint32_t>(n);
  return a;
}

// The sums are computed before dest is written, so dest may be the same object as a or b. gadr_sub
// relies on the same property of gadr_sub3.
GAdr* gadr_add3(GAdr* dest, const GAdr* a, const GAdr* b) {
  if (offset_mode()) return set_offset_result(dest, segment_of(a) + segment_of(b), offset_of(a) + offset_of(b));
  if (wide_mode()) return set_wide(dest, wide_of(a) + wide_of(b));
  return gadr_from_u32(dest, a->low + b->low);
}

GAdr* gadr_add3_int(GAdr* dest, const GAdr* a, int32_t n) {
  return gadr_add3_u64(dest, a, static_cast<uint64_t>(static_cast<int64_t>(n)));
}

GAdr* gadr_add3_u64(GAdr* dest, const GAdr* a, uint64_t n) {
  if (offset_mode()) return set_offset_result(dest, segment_of(a), offset_of(a) + static_cast<uint32_t>(n));
  if (wide_mode()) return set_wide(dest, wide_of(a) + n);
  return gadr_from_u32(dest, a->low + static_cast<uint32_t>(n));
}

GAdr* gadr_sub3(GAdr* dest, const GAdr* a, const GAdr* b) {
  // In the segmented mode the segments are subtracted apart from the offsets, without a borrow
  // between them: 0x00030010 less 0x00030004 is 0x0000000C.
  if (offset_mode()) return set_offset_result(dest, segment_of(a) - segment_of(b), offset_of(a) - offset_of(b));
  if (wide_mode()) return set_wide(dest, wide_of(a) - wide_of(b));
  return gadr_from_u32(dest, a->low - b->low);
}

GAdr* gadr_sub3_int(GAdr* dest, const GAdr* a, int32_t n) {
  return gadr_sub3_u64(dest, a, static_cast<uint64_t>(static_cast<int64_t>(n)));
}

GAdr* gadr_sub3_u64(GAdr* dest, const GAdr* a, uint64_t n) {
  if (offset_mode()) return set_offset_result(dest, segment_of(a), offset_of(a) - static_cast<uint32_t>(n));
  if (wide_mode()) return set_wide(dest, wide_of(a) - n);
  return gadr_from_u32(dest, a->low - static_cast<uint32_t>(n));
}

// Keeps the invalid marker from turning into an ordinary address. Only a is tested, not b.
GAdr* gadr_add_if_valid(GAdr* a, const GAdr* b) { return gadr_is_valid(a) ? gadr_add(a, b) : a; }
GAdr* gadr_add_int_if_valid(GAdr* a, int32_t n) { return gadr_is_valid(a) ? gadr_add_int(a, n) : a; }

// The difference is read as signed at the mode's width: in the 16-bit modes 0x0010 less 0xFFF0 is
// 32. In mode 3 only the low 32 bits are returned, so the result is exact only within the range of
// int32_t.
int32_t gadr_distance(const GAdr* a, const GAdr* b) {
  GAdr d;
  gadr_sub3(&d, a, b);
  if (offset_mode()) return static_cast<int16_t>(offset_of(&d));
  return static_cast<int32_t>(d.low);
}

int64_t gadr_distance64(const GAdr* a, const GAdr* b) {
  GAdr d;
  gadr_sub3(&d, a, b);
  if (offset_mode()) return static_cast<int16_t>(offset_of(&d));
  if (wide_mode()) return static_cast<int64_t>(wide_of(&d));
  return d.low;
}

// In mode 3, 0x80001000 becomes 0xFFFFFFFF80001000. A nonzero high word is left alone, so a second
// call changes nothing.
GAdr* gadr_sign_extend(GAdr* a) {
  if (wide_mode() && a->high == 0 && (a->low & 0x80000000u) != 0) a->high = kAllOnes;
  return a;
}

// ---- Value-returning forms ----

GAdr gadr_plus(GAdr a, GAdr b) { return *gadr_add(&a, &b); }
GAdr gadr_minus(GAdr a, GAdr b) { return *gadr_sub(&a, &b); }
GAdr gadr_plus_int(GAdr a, int32_t n) { return *gadr_add_u64(&a, static_cast<uint64_t>(static_cast<int64_t>(n))); }
// Widened without a sign, unlike gadr_plus_int: in mode 3, 0xFFFFFFFF moves the address up by
// nearly 4 GiB, whereas an int of -1 moves it down by one.
GAdr gadr_plus_uint(GAdr a, uint32_t n) { return *gadr_add_u64(&a, n); }
GAdr gadr_minus_int(GAdr a, int32_t n) { return *gadr_sub_u64(&a, static_cast<uint64_t>(static_cast<int64_t>(n))); }
GAdr gadr_minus_uint(GAdr a, uint32_t n) { return *gadr_sub_u64(&a, n); }
// This and the next three forms compute on all 64 bits whatever the mode. In mode 2, 0xFFFFFFFF
// plus 1 therefore gives low 0 and high 1, where gadr_plus_int gives low 0 and leaves the high
// word alone.
GAdr gadr_plus_s64(GAdr a, int64_t n) { return *set_wide(&a, wide_of(&a) + static_cast<uint64_t>(n)); }
GAdr gadr_plus_u64(GAdr a, uint64_t n) { return *set_wide(&a, wide_of(&a) + n); }
GAdr gadr_minus_s64(GAdr a, int64_t n) { return *set_wide(&a, wide_of(&a) - static_cast<uint64_t>(n)); }
GAdr gadr_minus_u64(GAdr a, uint64_t n) { return *set_wide(&a, wide_of(&a) - n); }

// The step follows the mode, so in the 16-bit modes it stays inside the segment: 0x0001FFFF
// becomes 0x00010000.
GAdr gadr_post_inc(GAdr* a) {
  GAdr old = *a;
  gadr_add_u64(a, 1);
  return old;
}

GAdr gadr_post_dec(GAdr* a) {
  GAdr old = *a;
  gadr_sub_u64(a, 1);
  return old;
}

GAdr gadr_masked_int(GAdr a, int32_t n) { return *gadr_and_int(&a, static_cast<uint32_t>(n)); }
GAdr gadr_masked_uint(GAdr a, uint32_t n) { return *gadr_and_int(&a, n); }
GAdr gadr_shifted_left(GAdr a, int bits) { return *gadr_shift_left(&a, bits); }
GAdr gadr_shifted_right(GAdr a, int bits) { return *gadr_shift_right(&a, bits); }

// ---- Bit operations ----

GAdr* gadr_and(GAdr* a, const GAdr* b) { return set_wide(a, wide_of(a) & wide_of(b)); }
GAdr* gadr_or(GAdr* a, const GAdr* b) { return set_wide(a, wide_of(a) | wide_of(b)); }

// The high word is not masked, so a mask such as 0xFFF does not reduce a 64-bit address to its low
// 12 bits.
GAdr* gadr_and_int(GAdr* a, uint32_t n) {
  a->low &= n;
  return a;
}

GAdr* gadr_or_int(GAdr* a, uint32_t n) {
  a->low |= n;
  return a;
}

// ---- Scaling and alignment ----

GAdr* gadr_mul_pow2(GAdr* a, uint32_t n) {
  if (n == 0) return a;
  if (offset_mode()) {
    if (n != 1 && gadr_is_valid(a)) a->low = with_offset(a->low, offset_of(a) * n);
    return a;
  }
  if (wide_mode()) return set_wide(a, wide_of(a) << highest_bit(n));
  // All ones stays as it is, so an invalid address remains invalid after scaling.
  if (a->low != kAllOnes) a->low *= n;
  a->high = 0;
  return a;
}

GAdr* gadr_div_pow2(GAdr* a, uint32_t n) {
  if (n == 0) return a;
  if (offset_mode()) {
    if (n != 1 && gadr_is_valid(a)) a->low = with_offset(a->low, offset_of(a) / n);
    return a;
  }
  // The shift is unsigned, so zeros come in at the top even for an address with its highest bit
  // set.
  if (wide_mode()) return set_wide(a, wide_of(a) >> highest_bit(n));
  if (a->low != kAllOnes) a->low /= n;
  a->high = 0;
  return a;
}

GAdr* gadr_shift_left(GAdr* a, int bits) { return shift_by_steps<gadr_mul_pow2>(a, bits); }
GAdr* gadr_shift_right(GAdr* a, int bits) { return shift_by_steps<gadr_div_pow2>(a, bits); }

// Subtracts the remainder, so n need not be a power of two in the narrower modes: 100 with n = 12
// gives 96. In mode 3 the remainder comes from the low word alone, which is exact for powers of
// two because they divide 2^32.
GAdr* gadr_align_down(GAdr* a, uint32_t n) {
  if (n == 0) return a;
  if (offset_mode()) {
    if (gadr_is_valid(a)) a->low = with_offset(a->low, offset_of(a) - offset_of(a) % n);
    return a;
  }
  a->low -= a->low % n;
  return a;
}

GAdr* gadr_align_up(GAdr* a, uint32_t n) {
  if (n == 0) return a;
  // The warning does not stop the work: the mask below is still applied, and it is a proper one
  // only for a power of two.
  if (!is_pow2(n)) gen_warning("gadr_align_up: expected alignment to be power of 2");
  uint32_t mask = ~(n - 1);
  if (offset_mode()) {
    if (gadr_is_valid(a)) a->low = with_offset(a->low, (offset_of(a) + n - 1) & mask);
    return a;
  }
  if (wide_mode()) {
    // The addition runs over 64 bits before the low word is masked, so a carry reaches the high
    // word: 0xFFFFFFF8 aligned to 16 becomes 0x100000000.
    gadr_add_u64(a, n - 1);
    a->low &= mask;
    return a;
  }
  // There is no high word to carry into here, so 0xFFFFFFF8 aligned to 16 wraps to 0.
  a->low = (a->low + n - 1) & mask;
  return a;
}

// ---- Ranges ----

int gadr_range_position(const GAdr* x, const GAdr* lo, const GAdr* hi) {
  if (g_mode == GADR_MODE_16BIT) return range16(x->low, lo->low, hi->low);
  if (wide_mode()) return range64(x, lo, hi);
  return range32(x->low, lo->low, hi->low);
}

int gadr_range_position_u32(const GAdr* x, uint32_t lo, uint32_t hi) {
  if (g_mode == GADR_MODE_16BIT) return range16(x->low, lo, hi);
  // Such an address lies above the range even when lo and hi describe a wrapped one.
  if (wide_mode() && x->high != 0) return 1;
  return range32(x->low, lo, hi);
}

int gadr_range_position_len(const GAdr* x, const GAdr* lo, uint32_t length) { return range_len(x, lo, length); }

int gadr_range_position_len64(const GAdr* x, const GAdr* lo, uint64_t length) { return range_len(x, lo, length); }

int gadr_range_position_u32_len(const GAdr* x, uint32_t lo, uint32_t length) {
  if (g_mode == GADR_MODE_16BIT) return range16(x->low, lo, lo + length);
  if (!wide_mode() || x->high == 0) return range32(x->low, lo, lo + length);
  // With a nonzero high word the end must be a 64-bit sum: lo 0xFFFFF000 and length 0x2000 end at
  // 0x100001000, so x = 0x100000800 is inside, which a 32-bit end would miss.
  const GAdr start{lo, 0};
  return range_len(x, &start, length);
}

// For given arguments and mode exactly one of these three tests is true. Each evaluates the range
// anew, so an improper range can warn once per test.
bool gadr_in_range(const GAdr* x, const GAdr* lo, const GAdr* hi) { return gadr_range_position(x, lo, hi) == 0; }
bool gadr_below_range(const GAdr* x, const GAdr* lo, const GAdr* hi) { return gadr_range_position(x, lo, hi) < 0; }
bool gadr_above_range(const GAdr* x, const GAdr* lo, const GAdr* hi) { return gadr_range_position(x, lo, hi) > 0; }

// ---- Messages ----

void gadr_unimplemented_16bit() { gen_error("gadr: unimplemented 16bit case"); }
void gadr_warn_invalid_range() { gen_warning("gadr: invalid range"); }
