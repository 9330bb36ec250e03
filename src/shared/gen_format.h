#pragma once
// The library's own printf engine: walks a format and hands every character
// to an output function. The argument cursor is advanced in place.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

using GenOutputFn = int (*)(int ch, void* context);
// The library's own sinks also take runs of characters in one call.
using GenSpanFn = void (*)(const char* bytes, size_t n, void* context);

constexpr int32_t GEN_FMT_PRECISION_UNSET = -32000;

// Error codes of the error slot.
enum : int32_t {
  GEN_FMT_ERR_NONE = 0,
  GEN_FMT_ERR_PERCENT_N = 1,
  GEN_FMT_ERR_NULL_STRING = 2,
  GEN_FMT_ERR_OUTPUT = 3,
};

struct GenFormatSpec {
  int32_t width;
  int32_t precision;
  void* context;
  GenOutputFn output;
  int32_t zero_insert;
  uint8_t zero_flag;
  uint8_t left_flag;
  uint8_t sign_char;
  uint8_t alt_flag;
  uint8_t string_flag;
  uint8_t char_flag;
  uint8_t long_mark;
  uint8_t mark64;
  uint8_t long_double_mark;
  uint8_t short_mark;
  uint8_t byte_mark;
  uint8_t conversion;
  // When set (with output), runs of characters go to it in one call each.
  GenSpanFn span;
};

int gen_vformat_err(void* context, GenOutputFn output, const char* format, va_list* cursor, int32_t* error_slot);
// gen_vformat_err for a sink that also takes runs: the same characters, in
// the same order, partly through span.
int gen_vformat_spans(void* context, GenOutputFn output, GenSpanFn span, const char* format, va_list* cursor,
                      int32_t* error_slot);
int gen_vformat(void* context, GenOutputFn output, const char* format, va_list args);

using GenFormatErrorFn = int (*)(int32_t code);
int gen_vsnprintf_err(char* buffer, size_t size, const char* format, va_list* cursor, GenFormatErrorFn on_error);
int gen_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int gen_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

struct GenBufferSinkState {
  char* next;
  uint64_t room;
};
int gen_buffer_sink(int ch, void* state);
void gen_buffer_span(const char* bytes, size_t n, void* state);

int gen_fmt_field(GenFormatSpec* spec, const char* text);
void gen_fmt_repeat(GenFormatSpec* spec, int count, int ch);
// Emits n bytes through the format's sink.
void gen_fmt_emit_bytes(GenFormatSpec* spec, const char* bytes, size_t n);
void gen_fmt_pad(GenFormatSpec* spec, int count);

// Conversion steps of the engine. The field functions return the field
// width, or -1 when the field cannot be produced (a wide character that does
// not convert, or a field longer than the int count can hold).
int gen_fmt_signed(GenFormatSpec* spec, int64_t value);
int gen_fmt_unsigned(GenFormatSpec* spec, uint64_t value);
int gen_fmt_octhex(GenFormatSpec* spec, uint64_t value);

// Digits of value written backwards, ending just before end; returns the
// first digit. The value 0 gives no digits. bits is 3 (octal) or 4 (hex).
char* gen_fmt_utoa_dec(char* end, uint64_t value);
char* gen_fmt_utoa_base(char* end, uint64_t value, int bits, bool upper);

// Length of text, at most precision bytes when the precision is set.
int64_t gen_fmt_strnlen(const char* text, int32_t precision);

// Bytes of the whole multibyte characters of a 16-bit wide string that fit
// in limit bytes; -1 when a character within the limit does not convert.
int gen_fmt_wcs_bytes(const char16_t* text, int32_t limit);
