/*
 * Escapes and decodes text, computes CRCs, converts between bytes, hex digits and words, and
 * copies stream data. Escaping runs walk_escaped twice, first to measure and then to write, so
 * both passes must produce the same pieces. Decoding goes through gen_strip_unescape, which takes
 * characters one by one from gen_unescape_char. The CRC-32 calls pass down through
 * gen_crc_lsb_update to a table-driven loop, while other polynomials are worked bit by bit. The
 * shared data are constant tables, and new strings come from gen_hook_zalloc.
 */
#include "gen_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gen_mbyte.h"
#include "genout.h"
#include "indgen.h"

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

// Callers write no terminator of their own: they rely on the extra byte being zero when the block
// arrives.
char* new_text(size_t length) { return static_cast<char*>(gen_hook_zalloc(length + 1, 1)); }

char* copy_text(const char* s, size_t length) {
  char* copy = new_text(length);
  if (copy != nullptr) std::memcpy(copy, s, length);
  return copy;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The letter that stands for a control byte 7-13 in an escape, or 0.
char control_letter(unsigned char c) {
  static const char letters[] = "abtnvfr";
  return c >= 7 && c <= 13 ? letters[c - 7] : '\0';
}

// What a single byte needs in an escaped text.
enum ByteEscape : uint8_t {
  kCopied = 0,    // copied unchanged
  kAlways = 1,    // '"', the single quote and the backslash: backslash, then the byte
  kControl = 2,   // 1-3 and 7-13: escaped in control mode only
  kMultibyte = 3  // may begin a character of several bytes
};

constexpr std::array<uint8_t, 256> make_byte_escapes() {
  // Bytes not set below stay kCopied. That includes NUL, so loops over the table have to test for
  // the end of the text themselves.
  std::array<uint8_t, 256> table{};
  for (int c = 0x80; c < 256; ++c) table[c] = kMultibyte;
  for (int c = 1; c <= 3; ++c) table[c] = kControl;
  for (int c = 7; c <= 13; ++c) table[c] = kControl;
  table['"'] = table['\''] = table['\\'] = kAlways;
  return table;
}

constexpr std::array<uint8_t, 256> kByteEscapes = make_byte_escapes();

// The escape written for the single-byte character at p into room, and its
// length; 0 when the byte is copied unchanged. The bytes 1-3 are written as
// one octal digit, or as three when an octal digit follows and would
// otherwise be read as part of the escape.
size_t escape_of(const char* p, int control_mode, char* room) {
  const auto c = static_cast<unsigned char>(*p);
  const uint8_t kind = kByteEscapes[c];
  // A byte of 0x80 or more that turns out to be a character by itself is also copied as it stands.
  if (kind == kCopied || kind == kMultibyte || (kind == kControl && control_mode == 0)) return 0;
  room[0] = '\\';
  if (kind == kAlways) {
    room[1] = static_cast<char>(c);
    return 2;
  }
  if (control_letter(c) != '\0') {
    room[1] = control_letter(c);
    return 2;
  }
  // Reading p[1] stays inside the text, since p is not at the NUL. Byte 1 before 'A' becomes \1,
  // but before '7' it becomes \001, because \17 would decode as a single byte.
  if (!is_octal_digit(p[1])) {
    room[1] = static_cast<char>('0' + c);
    return 2;
  }
  std::memcpy(room + 1, "00", 2);
  room[3] = static_cast<char>('0' + c);
  return 4;
}

// Length of the character at p, at least 1.
size_t char_length(const char* p) { return static_cast<size_t>(std::max(gen_mblen(p), 1)); }

// Walks the escaped form of s, handing each piece to put: a run of bytes
// copied unchanged, or one escape. Characters of several bytes are passed
// whole without looking at their bytes.
template <class Put>
void walk_escaped(const char* s, int control_mode, Put put) {
  // Four bytes hold the longest escape, a backslash and three octal digits. The room is reused for
  // the next escape, so put must finish with a piece before it returns.
  char room[4];
  for (const char* p = s; *p != '\0';) {
    const char* run = p;
    while (*p != '\0' && kByteEscapes[static_cast<unsigned char>(*p)] == kCopied) ++p;
    if (p != run) put(run, static_cast<size_t>(p - run));
    if (*p == '\0') break;
    const size_t len = char_length(p);
    const size_t escape = len == 1 ? escape_of(p, control_mode, room) : 0;
    if (escape != 0) {
      put(room, escape);
    } else {
      put(p, len);
    }
    // The length is at least 1, so the walk advances even where gen_mblen reports zero or less.
    p += len;
  }
}

size_t escaped_length(const char* s, int control_mode) {
  size_t length = 0;
  walk_escaped(s, control_mode, [&](const char*, size_t n) { length += n; });
  return length;
}

int hex_digit_after(const char** cursor) {
  const int value = gen_hex_value(static_cast<unsigned char>(**cursor));
  // A character that is no hex digit stays unread, the closing NUL among them.
  if (value >= 0) ++*cursor;
  return value;
}

int decode_hex_escape(const char** cursor) {
  int value = 0;
  // At most two digits are taken: \x4g gives 4 and leaves the g, and \x with no digit after it
  // gives 0.
  for (int i = 0, d; i < 2 && (d = hex_digit_after(cursor)) >= 0; ++i) value = value * 16 + d;
  return value;
}

int decode_octal_escape(const char** cursor) {
  int value = 0;
  for (int i = 0; i < 3 && is_octal_digit(**cursor); ++i) value = value * 8 + (*(*cursor)++ - '0');
  // Three octal digits can exceed a byte: \777 is 511 and is cut to 255.
  return value & 0xFF;
}

int decode_simple_escape(char c) {
  switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    // Unlisted letters stand for themselves, which is how escaped quotes and backslashes are
    // restored.
    default: return static_cast<unsigned char>(c);
  }
}

// The inside is copied without escapes, matching gen_unquote, which decodes nothing in
// single-quoted text.
char* single_quoted(const char* s) {
  const size_t length = std::strlen(s);
  char* quoted = new_text(length + 2);
  if (quoted == nullptr) return nullptr;
  quoted[0] = '\'';
  std::memcpy(quoted + 1, s, length);
  quoted[length + 1] = '\'';
  return quoted;
}

void crc_msb_byte(uint32_t* crc, uint8_t byte, uint32_t polynomial) {
  *crc ^= static_cast<uint32_t>(byte) << 24;
  // The bit leaving at the top decides whether the polynomial is mixed in, so the polynomial is
  // given with its highest power first.
  for (int bit = 0; bit < 8; ++bit) *crc = (*crc & 0x80000000u) != 0 ? (*crc << 1) ^ polynomial : *crc << 1;
}

uint32_t crc_lsb_byte(uint32_t crc, uint8_t byte, uint32_t polynomial) {
  crc ^= byte;
  // Mirror image of the update above: bits leave at the bottom, so the polynomial must be given
  // bit-reversed.
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
  return crc;
}

// Tables of the standard CRC-32 for sixteen bytes at a time: row 0 is the
// register step of one byte, row k that of a byte followed by k zero bytes.
constexpr int kCrc32Slice = 16;

struct Crc32Tables {
  uint32_t row[kCrc32Slice][256];
};

constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
    t.row[0][n] = crc;
  }
  // Appending a zero byte to a row is one more register step: shift out the low byte and mix in
  // its entry of row 0. Rows must therefore be built in ascending order.
  for (int k = 1; k < kCrc32Slice; ++k)
    for (uint32_t n = 0; n < 256; ++n) t.row[k][n] = (t.row[k - 1][n] >> 8) ^ t.row[0][t.row[k - 1][n] & 0xFFu];
  return t;
}

constexpr Crc32Tables kCrc32Tables = make_crc32_tables();

// Assembling the word from bytes gives the same value on hosts of either byte order and needs no
// alignment.
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The four bytes of a word, the first of them `ahead` bytes before the end
// of the slice, looked up at once.
uint32_t crc32_word(uint32_t word, int ahead) {
  const auto& t = kCrc32Tables.row;
  // The earliest byte has the most bytes behind it, so it uses the highest row. With ahead 15, the
  // four bytes use rows 15, 14, 13 and 12.
  return t[ahead][word & 0xFFu] ^ t[ahead - 1][(word >> 8) & 0xFFu] ^ t[ahead - 2][(word >> 16) & 0xFFu] ^
         t[ahead - 3][word >> 24];
}

// The register update of the reflected CRC-32, sixteen bytes per step; the
// same register as the bitwise update.
uint32_t crc32_sliced(const uint8_t* p, size_t n, uint32_t crc) {
  for (; n >= kCrc32Slice; p += kCrc32Slice, n -= kCrc32Slice) {
    // The old register is four bytes wide, so it is mixed into the first word alone.
    crc = crc32_word(load_le32(p) ^ crc, 15) ^ crc32_word(load_le32(p + 4), 11) ^ crc32_word(load_le32(p + 8), 7) ^
          crc32_word(load_le32(p + 12), 3);
  }
  // Finishes the bytes that do not fill a slice; for 40 bytes, two slices leave 8 for this loop.
  for (; n > 0; ++p, --n) crc = (crc >> 8) ^ kCrc32Tables.row[0][(crc ^ *p) & 0xFFu];
  return crc;
}

// want must not exceed the 1024 bytes of the local piece. A short read is not a failure here: it
// is reported through got, and false means the write fell short.
bool copy_piece(FILE* from, FILE* to, size_t want, size_t* got) {
  char piece[1024];
  *got = std::fread(piece, 1, want, from);
  return std::fwrite(piece, 1, *got, to) == *got;
}

}  // namespace

int gen_unescape_char(const char** cursor) {
  const char* p = *cursor;
  // At the end of the text the cursor stays put, so repeated calls cannot run past the NUL.
  if (*p == '\0') return 0;
  *cursor = ++p;
  if (p[-1] != '\\') return static_cast<unsigned char>(p[-1]);
  // A lone backslash at the end is consumed and yields 0.
  if (*p == '\0') return 0;
  // The first digit is still under the cursor, because the octal decoder counts it among its
  // three.
  if (is_octal_digit(*p)) return decode_octal_escape(cursor);
  ++*cursor;
  // p still points at the letter after the backslash, while the cursor has already moved past it
  // for the hex decoder.
  return *p == 'x' ? decode_hex_escape(cursor) : decode_simple_escape(*p);
}

char* gen_escape_string(const char* s, char quote, int control_mode) {
  if (s == nullptr) return nullptr;
  const size_t quotes = quote != '\0' ? 2 : 0;
  // For a"b in double quotes, the escaped text takes 4 bytes and the quotes 2, giving 6 before the
  // terminator.
  char* out = new_text(escaped_length(s, control_mode) + quotes);
  if (out == nullptr) return nullptr;
  char* o = out;
  if (quote != '\0') *o++ = quote;
  walk_escaped(s, control_mode, [&](const char* piece, size_t n) {
    std::memcpy(o, piece, n);
    o += n;
  });
  if (quote != '\0') *o = quote;
  return out;
}

// Control mode 0 leaves control bytes raw, and both kinds of quote are escaped whichever one
// surrounds the text.
char* gen_quote_dq(const char* s) { return gen_escape_string(s, '"', 0); }
char* gen_quote_sq(const char* s) { return gen_escape_string(s, '\'', 0); }
char* gen_escape_controls(const char* s) { return gen_escape_string(s, '\0', 1); }

char* gen_strip_unescape(const char* s, char drop, int decode) {
  if (s == nullptr) return nullptr;
  // Each step writes no more bytes than it reads, so the source length is enough room.
  char* out = new_text(std::strlen(s));
  if (out == nullptr) return nullptr;
  char* o = out;
  for (const char* p = s; *p != '\0';) {
    const size_t len = char_length(p);
    if (len > 1) {
      // A multibyte character is copied whole, as the escaper wrote it.
      std::memcpy(o, p, len);
      o += len;
      p += len;
    } else if (drop != '\0' && *p == drop) {
      // An unescaped drop character is removed wherever it stands, not just at the ends. When
      // decoding, an escaped one survives, because its backslash is met first and the pair is
      // consumed together.
      ++p;
    } else if (decode != 0) {
      *o++ = static_cast<char>(gen_unescape_char(&p));
    } else {
      *o++ = *p++;
    }
  }
  return out;
}

char* gen_unquote_dq(const char* s) {
  if (s == nullptr) return nullptr;
  // An empty text has NUL as its first character, so it counts as unquoted and nothing is dropped.
  const bool quoted = s[0] == '"' || s[0] == '\'';
  return gen_strip_unescape(s, quoted ? s[0] : '\0', 1);
}

char* gen_unescape_sq(const char* s) { return gen_strip_unescape(s, '\'', 1); }
char* gen_unescape_dq(const char* s) { return gen_strip_unescape(s, '"', 1); }
char* gen_unescape(const char* s) { return gen_strip_unescape(s, '\0', 1); }

int gen_needs_quotes(const char* s) { return s != nullptr && std::strpbrk(s, " \"") != nullptr ? 1 : 0; }

char* gen_quote_if_needed(const char* s, int c_style) {
  if (s == nullptr) return nullptr;
  // The result is a new string even when no quotes are needed, so the caller can free it in either
  // case.
  if (gen_needs_quotes(s) == 0) return copy_text(s, std::strlen(s));
  return c_style != 0 ? gen_quote_dq(s) : single_quoted(s);
}

char* gen_unquote(const char* s) {
  if (s == nullptr) return nullptr;
  if (s[0] == '"') return gen_unquote_dq(s);
  if (s[0] != '\'') return copy_text(s, std::strlen(s));
  size_t length = std::strlen(s + 1);
  // Since length was measured from the second character, s[length] is the last one. For 'ab' it
  // goes from 3 to 2, giving ab. The test for length > 0 keeps a lone quote from being taken as
  // its own closing one.
  if (length > 0 && s[length] == '\'') --length;
  return copy_text(s + 1, length);
}

void gen_crc_msb_update(const void* data, size_t n, uint32_t* crc, uint32_t polynomial) {
  if (data == nullptr || crc == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) crc_msb_byte(crc, bytes[i], polynomial);
}

void gen_crc_msb_update_default(const void* data, size_t n, uint32_t* crc) {
  gen_crc_msb_update(data, n, crc, 0x10211021u);
}

// The register goes in and comes out without inversion, so data may be fed in pieces by passing
// each result to the next call.
uint32_t gen_crc_lsb_update(const void* data, size_t n, uint32_t crc, uint32_t polynomial) {
  if (data == nullptr) return crc;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (polynomial == kCrc32Polynomial) return crc32_sliced(bytes, n, crc);
  for (size_t i = 0; i < n; ++i) crc = crc_lsb_byte(crc, bytes[i], polynomial);
  return crc;
}

// The final inversion belongs to this one-shot form; callers of gen_crc32_update must apply it
// themselves after the last piece.
uint32_t gen_crc32(const void* data, size_t n) { return ~gen_crc32_update(data, n, GEN_CRC32_START); }

uint32_t gen_crc32_update(const void* data, size_t n, uint32_t crc) {
  return gen_crc_lsb_update(data, n, crc, kCrc32Polynomial);
}

int gen_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* gen_hex_encode(const void* data, size_t n) {
  if (data == nullptr) return nullptr;
  static const char digits[] = "0123456789abcdef";
  char* text = new_text(2 * n);
  if (text == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    // The low half of the byte comes first, so 0x1F is written as "f1". gen_hex_decode reads the
    // same order, and the two must change together.
    text[2 * i] = digits[bytes[i] & 0xF];
    text[2 * i + 1] = digits[bytes[i] >> 4];
  }
  return text;
}

uint8_t* gen_hex_decode(const char* text, size_t* count_out) {
  // Cleared before anything can fail, so a null result comes with a count of 0.
  if (count_out != nullptr) *count_out = 0;
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto* bytes = static_cast<uint8_t*>(gen_hook_zalloc(length, 1));
  if (bytes == nullptr) return nullptr;
  // A last character without a partner is ignored: "f12" decodes to the single byte 0x1F.
  for (size_t i = 0; i < length / 2; ++i) {
    const int low = gen_hex_value(static_cast<unsigned char>(text[2 * i]));
    const int high = gen_hex_value(static_cast<unsigned char>(text[2 * i + 1]));
    if (low < 0 || high < 0) {
      gen_hook_free(bytes);
      return nullptr;
    }
    bytes[i] = static_cast<uint8_t>(low | high << 4);
  }
  if (count_out != nullptr) *count_out = length / 2;
  return bytes;
}

int gen_u32_to_bytes(uint32_t value, uint8_t* out, int big_endian) {
  if (out == nullptr) return 0;
  for (int i = 0; i < 4; ++i) {
    // For 0x11223344, big-endian order starts at shift 24 and writes 11 first; otherwise 44 comes
    // first.
    const int shift = big_endian != 0 ? 24 - 8 * i : 8 * i;
    out[i] = static_cast<uint8_t>(value >> shift);
  }
  return 1;
}

int gen_bytes_to_u32(const uint8_t* bytes, uint32_t* value_out, int big_endian) {
  if (bytes == nullptr || value_out == nullptr) return 0;
  if (big_endian == 0) {
    std::memcpy(value_out, bytes, 4);
    return 1;
  }
  *value_out = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return 1;
}

int gen_switch_endian(void* buffer, size_t size, size_t unit) {
  // The unit is tested for zero before it is used as a divisor. An empty buffer passes and
  // succeeds without changes.
  if (buffer == nullptr || unit == 0 || size % unit != 0) {
    gen_error("[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t at = 0; at < size; at += unit) std::reverse(bytes + at, bytes + at + unit);
  return 1;
}

uint16_t gen_bswap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t gen_bswap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t gen_bswap64(uint64_t v) { return __builtin_bswap64(v); }

int64_t gen_llabs(int64_t v) {
  const auto magnitude = static_cast<uint64_t>(v);
  // Negating as unsigned avoids signed overflow. The smallest value has no positive counterpart
  // and comes back unchanged.
  return static_cast<int64_t>(v < 0 ? 0 - magnitude : magnitude);
}

// Returns 0 on success, -1 when the source is null or runs short, and -2 when the destination is
// null or a write fails. A negative n copies until a read yields nothing, and a read error ends
// that loop in the same way.
int gen_copy_stream_bytes(FILE* from, FILE* to, int64_t n) {
  if (from == nullptr) return -1;
  if (to == nullptr) return -2;
  size_t got = 0;
  if (n < 0) {
    do {
      if (!copy_piece(from, to, 1024, &got)) return -2;
    } while (got != 0);
    return 0;
  }
  for (auto left = static_cast<uint64_t>(n); left > 0; left -= got) {
    const size_t want = left < 1024 ? static_cast<size_t>(left) : 1024;
    if (!copy_piece(from, to, want, &got)) return -2;
    // The bytes that were read have already been written by the time the shortage is reported.
    if (got < want) return -1;
  }
  // After an odd count one more source byte is skipped and not written: n = 5 moves the source by
  // 6. Its result is ignored, so a source ending right there still counts as success.
  if (n % 2 != 0) std::fgetc(from);
  return 0;
}
