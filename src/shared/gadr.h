#pragma once
// Target addresses: a 64-bit address held as two 32-bit words and read by a
// process-wide address mode (16-bit, segmented 16-bit, 32-bit or 64-bit).
// In the 16-bit modes the low 16 bits of `low` are the offset and its upper
// 16 bits the segment; both words all ones is the invalid address.
//
// In-place operations take the address to change first and return it;
// the value-returning forms (gadr_plus, gadr_minus, ...) take and return
// addresses by value.
#include <cstdint>

struct GAdr {
  uint32_t low;
  uint32_t high;
};

enum GAdrMode : int {
  GADR_MODE_16BIT = 0,
  GADR_MODE_16BIT_16SEG = 1,
  GADR_MODE_32BIT = 2,
  GADR_MODE_64BIT = 3,
};

// Mode.
GAdrMode gadr_set_mode(GAdrMode mode);
GAdrMode gadr_get_mode();
bool gadr_is_16bit_mode();
bool gadr_is_16bit_16seg_mode();
bool gadr_is_32bit_mode();
bool gadr_is_64bit_mode();
const char* adr_name_from_mode(GAdrMode mode);
uint8_t gadr_encoding_from_mode(GAdrMode mode);
GAdrMode gadr_mode_from_encoding(uint8_t encoding);
GAdrMode gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size);

// Construction and conversion.
GAdr* gadr_set_zero(GAdr* a);
GAdr* gadr_set_invalid(GAdr* a);
GAdr* gadr_from_u32(GAdr* a, uint32_t value);
GAdr* gadr_from_u64(GAdr* a, uint64_t value);
GAdr* gadr_copy(GAdr* dest, const GAdr* source);
uint64_t gadr_to_u64(const GAdr* a);

// Tests by mode.
bool gadr_is_zero(const GAdr* a);
bool gadr_is_nonzero(const GAdr* a);
bool gadr_is_invalid(const GAdr* a);
bool gadr_is_valid(const GAdr* a);
bool gadr_is_zero_or_invalid(const GAdr* a);
bool gadr_is_nonzero_valid(const GAdr* a);
// Checks the address against the mode; a bad one gets its high word cleared
// (and the warning when `warn` is set) and the result is false.
bool gadr_validate(GAdr* a, bool warn);

// Comparisons, unsigned, by mode.
int gadr_compare(const GAdr* a, const GAdr* b);
bool gadr_equal(const GAdr* a, const GAdr* b);
bool gadr_not_equal(const GAdr* a, const GAdr* b);
bool gadr_less(const GAdr* a, const GAdr* b);
bool gadr_less_equal(const GAdr* a, const GAdr* b);
int gadr_compare_u32(const GAdr* a, uint32_t n);
int gadr_compare_u64(const GAdr* a, uint64_t n);
bool gadr_less_u32(const GAdr* a, uint32_t n);
bool gadr_less_equal_u32(const GAdr* a, uint32_t n);
GAdr* gadr_min(GAdr* result, const GAdr* a, const GAdr* b);
GAdr* gadr_max(GAdr* result, const GAdr* a, const GAdr* b);
const GAdr* gadr_min_ref(const GAdr* a, const GAdr* b);
const GAdr* gadr_max_ref(const GAdr* a, const GAdr* b);
// Wrap-aware order: a at or before b, where b may have wrapped past the top.
bool gadr_wrapped_le(const GAdr* a, const GAdr* b);
bool gadr_not_after(const GAdr* a, const GAdr* b);
bool gadr_after(const GAdr* a, const GAdr* b);

// Arithmetic by mode, in place or into a destination.
GAdr* gadr_add(GAdr* a, const GAdr* b);
GAdr* gadr_add_int(GAdr* a, int32_t n);
GAdr* gadr_add_u64(GAdr* a, uint64_t n);
GAdr* gadr_sub(GAdr* a, const GAdr* b);
GAdr* gadr_sub_int(GAdr* a, int32_t n);
GAdr* gadr_sub_u64(GAdr* a, uint64_t n);
GAdr* gadr_add3(GAdr* dest, const GAdr* a, const GAdr* b);
GAdr* gadr_add3_int(GAdr* dest, const GAdr* a, int32_t n);
GAdr* gadr_add3_u64(GAdr* dest, const GAdr* a, uint64_t n);
GAdr* gadr_sub3(GAdr* dest, const GAdr* a, const GAdr* b);
GAdr* gadr_sub3_int(GAdr* dest, const GAdr* a, int32_t n);
GAdr* gadr_sub3_u64(GAdr* dest, const GAdr* a, uint64_t n);
GAdr* gadr_add_if_valid(GAdr* a, const GAdr* b);
GAdr* gadr_add_int_if_valid(GAdr* a, int32_t n);
int32_t gadr_distance(const GAdr* a, const GAdr* b);
int64_t gadr_distance64(const GAdr* a, const GAdr* b);
GAdr* gadr_sign_extend(GAdr* a);

// Value-returning forms.
GAdr gadr_plus(GAdr a, GAdr b);
GAdr gadr_minus(GAdr a, GAdr b);
GAdr gadr_plus_int(GAdr a, int32_t n);
GAdr gadr_plus_uint(GAdr a, uint32_t n);
GAdr gadr_minus_int(GAdr a, int32_t n);
GAdr gadr_minus_uint(GAdr a, uint32_t n);
// Plain 64-bit sums and differences, whatever the mode.
GAdr gadr_plus_s64(GAdr a, int64_t n);
GAdr gadr_plus_u64(GAdr a, uint64_t n);
GAdr gadr_minus_s64(GAdr a, int64_t n);
GAdr gadr_minus_u64(GAdr a, uint64_t n);
GAdr gadr_post_inc(GAdr* a);
GAdr gadr_post_dec(GAdr* a);
GAdr gadr_masked_int(GAdr a, int32_t n);
GAdr gadr_masked_uint(GAdr a, uint32_t n);
GAdr gadr_shifted_left(GAdr a, int bits);
GAdr gadr_shifted_right(GAdr a, int bits);

// Bit operations.
GAdr* gadr_and(GAdr* a, const GAdr* b);
GAdr* gadr_or(GAdr* a, const GAdr* b);
GAdr* gadr_and_int(GAdr* a, uint32_t n);
GAdr* gadr_or_int(GAdr* a, uint32_t n);

// Scaling and alignment. A factor or alignment of 0 changes nothing.
GAdr* gadr_mul_pow2(GAdr* a, uint32_t n);
GAdr* gadr_div_pow2(GAdr* a, uint32_t n);
GAdr* gadr_shift_left(GAdr* a, int bits);
GAdr* gadr_shift_right(GAdr* a, int bits);
GAdr* gadr_align_down(GAdr* a, uint32_t n);
GAdr* gadr_align_up(GAdr* a, uint32_t n);

// Ranges [lo, hi): -1 below, 0 inside, 1 at or above the end. A range whose
// end is below its start wraps past the top of the address space. Lengths
// are unsigned: in mode 3 a 32-bit length of 2 GiB or more still ends above
// its start.
int gadr_range_position(const GAdr* x, const GAdr* lo, const GAdr* hi);
int gadr_range_position_u32(const GAdr* x, uint32_t lo, uint32_t hi);
int gadr_range_position_len(const GAdr* x, const GAdr* lo, uint32_t length);
int gadr_range_position_len64(const GAdr* x, const GAdr* lo, uint64_t length);
int gadr_range_position_u32_len(const GAdr* x, uint32_t lo, uint32_t length);
bool gadr_in_range(const GAdr* x, const GAdr* lo, const GAdr* hi);
bool gadr_below_range(const GAdr* x, const GAdr* lo, const GAdr* hi);
bool gadr_above_range(const GAdr* x, const GAdr* lo, const GAdr* hi);

// Messages.
void gadr_unimplemented_16bit();
void gadr_warn_invalid_range();
