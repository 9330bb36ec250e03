#pragma once
// Floating-point conversions (a, e, f, g and their capitals) of the format
// engine, with the engine's own decimal digit generator.
#include <cstdarg>

#include "gen_format.h"

// Text buffer of one conversion: sign, digits or hexadecimal text, NUL.
constexpr int GEN_FMT_FLOAT_BUFFER = 64;
// Digit text of gen_dtoa: 17 significant digits, the rounding digit, NUL.
constexpr int GEN_DTOA_BUFFER = 19;

// Reads a double from the cursor and converts it; returns the field width.
int gen_fmt_float(GenFormatSpec* spec, va_list* cursor);
int gen_fmt_float_value(GenFormatSpec* spec, double x);

// Puts the sign into buffer; returns 1 (with "inf"/"nan" after the sign)
// for an infinity or NaN, else 0.
int gen_fmt_inf_nan(char* buffer, GenFormatSpec* spec, double x);

// Fields of the a/A and of the e/E, f/F and g/G conversions. buffer holds the
// sign from gen_fmt_inf_nan. exponent_form chooses e-style or f-style text;
// the g rules apply when the conversion is g or G.
int gen_fmt_hexfloat(char* buffer, GenFormatSpec* spec, double x);
int gen_fmt_decimal_float(char* buffer, GenFormatSpec* spec, double x, bool exponent_form);

// Emits exactly n characters: those of text up to its NUL, then '0'.
void gen_fmt_emit_digits(const char* text, int n, void* context, GenOutputFn output);

// Decimal digits of |x| rounded to n digits (n digits after the point in
// fixed mode), at most 17 significant; returns the decimal-point position p
// (the value is 0.d1d2... times 10 to the p).
int gen_dtoa(char* digits, double x, int n, int fixed, int long_double);
