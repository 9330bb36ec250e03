#pragma once
// Conversions from text to integers: C-library style 32-bit parsing behind
// the library's NULL rules, and locale-independent 64-bit parsers.
#include <cstdint>

// Unsigned 32-bit parse with the C library's strtoul rules for a 32-bit
// unsigned long: values past 0xFFFFFFFF clamp to it with ERANGE. A NULL s
// gives 0 and a NULL end.
uint32_t gen_strtoul(const char* s, char** end_out, int base);

// gen_strtoul as an int; a value above INT32_MAX is reported and truncated.
int32_t gen_strtoul_int(const char* s, char** end_out, int base);

// Fixed-rule 64-bit parsers (blanks, sign, base prefix, digits 0-9a-zA-Z).
int64_t gen_parse_ll(const char* s, char** end_out, int base);
uint64_t gen_parse_ull(const char* s, char** end_out, int base);

// The parsers above behind a fatal error for a NULL s.
int64_t gen_strtoll(const char* s, char** end_out, int base);
uint64_t gen_strtoull(const char* s, char** end_out, int base);
