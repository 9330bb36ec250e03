#pragma once
// Byte-level helpers: C-style escaping and quoting and their reverse, CRC
// routines, hexadecimal text, fixed-order packing, byte-order reversal and
// stream copying. Returned strings are new zeroed blocks owned by the caller.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Decodes the byte at *cursor (a C escape when it is a backslash) and moves
// the cursor past what it read; at the terminator it returns 0 and stays.
int gen_unescape_char(const char** cursor);

// s with C escapes between two quote characters (none for quote 0). Control
// mode also writes the control bytes 1-3 and 7-13 as escapes.
char* gen_escape_string(const char* s, char quote, int control_mode);
char* gen_quote_dq(const char* s);
char* gen_quote_sq(const char* s);
char* gen_escape_controls(const char* s);

// s without the unescaped drop characters (drop 0 drops nothing), with
// escapes decoded when decode is set.
char* gen_strip_unescape(const char* s, char drop, int decode);
char* gen_unquote_dq(const char* s);
char* gen_unescape_sq(const char* s);
char* gen_unescape_dq(const char* s);
char* gen_unescape(const char* s);

int gen_needs_quotes(const char* s);
char* gen_quote_if_needed(const char* s, int c_style);
char* gen_unquote(const char* s);

// CRC register updates without initial or final XOR of their own.
void gen_crc_msb_update(const void* data, size_t n, uint32_t* crc, uint32_t polynomial);
void gen_crc_msb_update_default(const void* data, size_t n, uint32_t* crc);
uint32_t gen_crc_lsb_update(const void* data, size_t n, uint32_t crc, uint32_t polynomial);

// Standard CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, complemented).
// Chained: ~gen_crc32_update(b, nb, gen_crc32_update(a, na, 0xFFFFFFFF)).
constexpr uint32_t GEN_CRC32_START = 0xFFFFFFFFu;
uint32_t gen_crc32(const void* data, size_t n);
uint32_t gen_crc32_update(const void* data, size_t n, uint32_t crc);

// Hexadecimal text: two lower-case digits per byte, low nibble first.
int gen_hex_value(int c);
char* gen_hex_encode(const void* data, size_t n);
uint8_t* gen_hex_decode(const char* text, size_t* count_out);

int gen_u32_to_bytes(uint32_t value, uint8_t* out, int big_endian);
int gen_bytes_to_u32(const uint8_t* bytes, uint32_t* value_out, int big_endian);
int gen_switch_endian(void* buffer, size_t size, size_t unit);
uint16_t gen_bswap16(uint16_t v);
uint32_t gen_bswap32(uint32_t v);
uint64_t gen_bswap64(uint64_t v);
// |v|; INT64_MIN, which has no positive counterpart, comes back unchanged.
int64_t gen_llabs(int64_t v);

// Copies n bytes (all, for a negative n) between C streams: 0 on success, -1
// when the source ends early, -2 on a short write. An odd positive n is
// followed by one discarded source byte.
int gen_copy_stream_bytes(FILE* from, FILE* to, int64_t n);
