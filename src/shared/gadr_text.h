#pragma once
// Text forms of target addresses and readers of address text. Texts in
// scratch-ring buffers stay valid until the ring has been used eight more
// times by any caller.
#include <cstdint>

#include "gadr.h"

// Fixed-width and shortest text by the address mode (scratch ring).
const char* gadr_to_text(const GAdr* a);
const char* gadr_to_short_text(const GAdr* a);

// Text sized for an address of `byte_length` bytes, with `separator` between
// the words when it is not 0. `buffer` must hold at least 20 bytes.
char* gadr_format_len(const GAdr* a, char* buffer, int byte_length, char separator);
// The same without separator, in a new 56-byte block the caller frees.
char* gadr_format_len_new(const GAdr* a, int byte_length);
// The same in a 56-byte buffer of the scratch ring.
const char* gadr_format_len_tmp(const GAdr* a, int byte_length, char separator);
// "0x0" for length 0 and a zero address; otherwise gadr_format_len_tmp.
const char* gadr_to_text_len(const GAdr* a, int byte_length, char separator);

// Sets the address from user text ("0x" + high digits, separators, eight
// low digits; or a plain C number) and returns where reading stopped; a
// null text sets the invalid address and returns null.
const char* gadr_parse(GAdr* a, const char* text, char separator);
// Reads blanks, an optional "0x", then up to 16 hex digits (one '_' allowed
// after the first eight); returns the position after the last one consumed.
const char* gadr_scan_hex(const char* text, uint32_t* low, uint32_t* high);
// gadr_scan_hex, then the value divided by `scale` in modes 0 to 2. Mode 3
// takes no scale but 1, and a scale of 0 is refused in every mode: both are
// reported and the value is stored undivided.
const char* gadr_scan(const char* text, uint32_t scale, GAdr* a);
// gadr_scan at *cursor; moves the cursor and tells whether anything
// (blanks included) was consumed.
bool gadr_scan_advance(const char** cursor, uint32_t scale, GAdr* a);
