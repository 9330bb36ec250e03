#pragma once
// Text in the C library's current multibyte encoding: character lengths,
// cut points within a byte budget, and 16-bit wide characters.
#include <cstdint>

// Wide characters of the library are 16-bit units ended by a 0 unit.
using GenWChar = char16_t;

// The cached maximum character length: 8 at start, set by gen_setlocale.
uint8_t gen_mb_cur_max();
char* gen_setlocale(int category, const char* locale);

int gen_is_mb_lead(int c);
// Byte length of the character at p: -1 for NULL, 0 at the terminator, 1 for
// a byte the encoding refuses.
int gen_mblen(const char* p);

// Modes of gen_mb_boundary.
enum : int {
  GEN_MB_CUT = 0,       // where to cut for a budget of n bytes with the terminator
  GEN_MB_CROSSING = 1,  // the character that contains byte offset n
  GEN_MB_AFTER = 2,     // the first character that starts after byte offset n
};

// The position the mode selects, as a pointer into s (NULL for a NULL s).
// The outputs are optional: byte offset, characters before the position, and
// the length of the character there.
const char* gen_mb_boundary(const char* s, int n, int mode, int stop_on_bad, int* offset_out, int* count_out,
                            int* length_out);

// Wrappers of gen_mb_boundary; the numeric ones give GEN_MB_NULL_TEXT for NULL.
constexpr int GEN_MB_NULL_TEXT = -0x10000000;
const char* gen_mb_fit_ptr(const char* s, int n);
int gen_mb_fit_offset(const char* s, int n);
int gen_mb_fit_count(const char* s, int n);
int gen_mb_fit_charlen(const char* s, int n);
const char* gen_mb_cross_ptr(const char* s, int n);
int gen_mb_cross_offset(const char* s, int n);
int gen_mb_cross_count(const char* s, int n);
int gen_mb_cross_charlen(const char* s, int n);
const char* gen_mb_after_ptr(const char* s, int n);
int gen_mb_after_offset(const char* s, int n);
int gen_mb_after_count(const char* s, int n);
int gen_mb_after_charlen(const char* s, int n);

int gen_wstrlen16(const GenWChar* w);
GenWChar* gen_wchar_put(GenWChar* slot, GenWChar c);
// Converts the character at *cursor into buffer (room for gen_mb_cur_max()
// bytes) and moves the cursor past it; 0 at the 0 unit, -1 when the
// character does not convert. A surrogate pair converts as one character.
int gen_wctomb_next(char* buffer, const GenWChar** cursor);

// New text with the characters of s in reverse order; NULL for NULL or empty
// s and when the text does not convert.
char* gen_mb_reverse(const char* s);

// The extra initialisation step of the library: nothing to do.
void gen_init_extra_noop();
