/*
 * Recognises words, identifiers, numbers and double-quoted strings at the start of a text. A scan
 * function returns the position behind the token, or the text itself when there is none; the read
 * and parse functions follow the same rules and also give a new string or a value. Calls share
 * nothing but a constant character table. ut_quote_string() and ut_read_string() use matching
 * escapes, so a string can be written and read back.
 */
#include "ut_token.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "gen_mbyte.h"
#include "gen_number.h"
#include "gen_string.h"
#include "indgen.h"

namespace {

// ASCII letters and digits are the same in every locale and come from a
// table; the C library classifies the other bytes.
enum : uint8_t { kLetter = 1, kDigit = 2 };

constexpr std::array<uint8_t, 128> make_ascii_classes() {
  std::array<uint8_t, 128> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
  return table;
}

constexpr std::array<uint8_t, 128> kAsciiClasses = make_ascii_classes();

bool isLetter(int c) {
  const auto u = static_cast<unsigned char>(c);
  // A byte from 0x80 on may arrive as a negative char, which isalpha() must not be given; 0xE9
  // passed as -23 becomes 233 here.
  return u < 0x80 ? kAsciiClasses[u] == kLetter : std::isalpha(u) != 0;
}

bool isAlnum(int c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 ? kAsciiClasses[u] != 0 : std::isalnum(u) != 0;
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }

char* copySpan(const char* from, const char* to) { return gen_strndup(from, to - from); }

// Byte length of a character of more than one byte at p, else 0.
int multibyteLength(const char* p) {
  int n = gen_mblen(p);
  return n > 1 ? n : 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Decodes the escape whose letter is at p; returns the position behind it.
const char* decodeEscape(const char* p, char* out) {
  switch (*p) {
    case 'a': *out = 7; return p + 1;
    case 'b': *out = 8; return p + 1;
    case 'f': *out = 12; return p + 1;
    case 'n': *out = 10; return p + 1;
    case 'r': *out = 13; return p + 1;
    case 't': *out = 9; return p + 1;
    case 'v': *out = 11; return p + 1;
    default: break;
  }
  // A first digit up to 3 keeps three octal digits within a byte: 101 gives 1, 8, then 65, the
  // letter A, and 377 gives 255.
  if (*p >= '0' && *p <= '3') {
    int value = *p++ - '0';
    for (int i = 0; i < 2 && isOctal(*p); ++i) value = value * 8 + (*p++ - '0');
    *out = static_cast<char>(value);
    return p;
  }
  if (*p == 'x') {
    ++p;
    int value = 0;
    for (int i = 0; i < 2 && hexValue(*p) >= 0; ++i) value = value * 16 + hexValue(*p++);
    *out = static_cast<char>(value);
    return p;
  }
  *out = *p;
  // A character without a special meaning stands for itself. The caller must make sure that p is
  // not at the NUL, or this would step past it.
  return p + 1;
}

}  // namespace

bool ut_is_word_start(int c) { return isAlnum(c) || c == '_' || c == '"'; }
bool ut_is_ident_start(int c) { return isLetter(c) || c == '_'; }
bool ut_is_digit(int c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool ut_is_digit_char(int c) { return ut_is_digit(c); }
bool ut_is_dquote(int c) { return c == '"'; }

const char* ut_skip_blanks(const char* text) {
  while (isBlank(*text)) ++text;
  return text;
}

const char* ut_trim_end(const char* text) {
  const char* end = text + strlen(text);
  while (end > text && isBlank(end[-1])) --end;
  return end;
}

// Returns where the blanks before an unquoted # begin, or the terminating NUL. In a "#" # x the
// first # is inside quotes, so the result is the blank after the closing quote.
const char* ut_comment_start(const char* text) {
  if (text == nullptr) return nullptr;
  bool inDouble = false;
  bool inSingle = false;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    // A backslash escapes only inside quotes; elsewhere it is an ordinary character and a # after
    // it still starts the comment.
    if ((inDouble || inSingle) && *p == '\\') {
      if (p[1] == '\0') return p + 1;
      ++p;
    } else if (*p == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (*p == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (*p == '#' && !inDouble && !inSingle) {
      while (p > text && isBlank(p[-1])) --p;
      return p;
    }
  }
  return p;
}

// A quoted word ends at the closing quote, a newline or the NUL, and a backslash has no meaning in
// it. An unquoted src/a.c stops at the dot.
const char* ut_scan_word(const char* text) {
  if (*text == '"') {
    const char* p = text + 1;
    while (*p != '\0' && *p != '\n' && *p != '"') ++p;
    return *p == '"' ? p + 1 : p;
  }
  while (isAlnum(*text) || *text == '_' || *text == '/') ++text;
  return text;
}

char* ut_read_word(const char* text, const char** end) {
  const char* stop = ut_scan_word(text);
  if (end != nullptr) *end = stop;
  if (*text != '"') return copySpan(text, stop);
  // For a lone opening quote stop[-1] is that quote itself, so the length is tested first.
  bool closed = stop > text + 1 && stop[-1] == '"';
  return copySpan(text + 1, closed ? stop - 1 : stop);
}

const char* ut_scan_ident(const char* text) {
  if (!ut_is_ident_start(*text)) return text;
  ++text;
  while (isAlnum(*text) || *text == '_') ++text;
  return text;
}

char* ut_read_ident(const char* text, const char** end) {
  const char* stop = ut_scan_ident(text);
  if (end != nullptr) *end = stop;
  return copySpan(text, stop);
}

uint64_t ut_parse_number(const char* text, const char** end) {
  char* stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 0);
  if (end != nullptr) *end = stop;
  return value;
}

const char* ut_scan_number(const char* text) {
  const char* end = text;
  ut_parse_number(text, &end);
  return end;
}

uint64_t ut_parse_hex_number(const char* text, const char** end) {
  char* stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 16);
  if (end != nullptr) *end = stop;
  return value;
}

const char* ut_scan_hex_number(const char* text) {
  const char* end = text;
  ut_parse_hex_number(text, &end);
  return end;
}

uint64_t ut_parse_sized_number(const char* text, const char** end) {
  const char* stop = text;
  uint64_t value = ut_parse_number(text, &stop);
  // A suffix counts only behind a number, so a lone K is not taken. 4K is 4 << 10 = 4096.
  if (stop != text) {
    int shift = *stop == 'K' ? 10 : *stop == 'M' ? 20 : *stop == 'G' ? 30 : 0;
    if (shift != 0) {
      value <<= shift;
      ++stop;
    }
  }
  if (end != nullptr) *end = stop;
  return value;
}

const char* ut_scan_sized_number(const char* text) {
  const char* end = text;
  ut_parse_sized_number(text, &end);
  return end;
}

// Codes 1 to 3 are returned unchanged, like quotes and the backslash: they get a backslash in
// front and decodeEscape() gives them back as they are. 0 means that no escape is needed.
int ut_escape_letter(int c) {
  switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case '"':
    case '\'':
    case '\\':
    case 1:
    case 2:
    case 3:
      return c;
    default:
      return 0;
  }
}

const char* ut_scan_string(const char* text) {
  if (*text != '"') return text;
  const char* p = text + 1;
  while (*p != '\0' && *p != '"') {
    // Steps over the escaped character, so a quote behind a backslash does not end the string.
    if (*p == '\\' && p[1] != '\0') ++p;
    ++p;
  }
  return *p == '"' ? p + 1 : p;
}

// The destination may be text itself, as in ut_read_string(): writing starts one byte behind
// reading and an escape shrinks to one byte, so output stays behind input. The text must begin
// with the opening quote, which is skipped unchecked.
char* ut_unescape_string(char* destination, const char* text) {
  char* out = destination;
  const char* p = text + 1;
  while (*p != '\0' && *p != '"') {
    int n = multibyteLength(p);
    if (n > 0) {
      memmove(out, p, static_cast<size_t>(n));
      out += n;
      p += n;
    } else if (*p == '\\' && p[1] != '\0') {
      p = decodeEscape(p + 1, out++);
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  return destination;
}

char* ut_read_string(const char* text, const char** end) {
  // Without an opening quote *end is left as it was.
  if (*text != '"') return nullptr;
  const char* stop = ut_scan_string(text);
  if (end != nullptr) *end = stop;
  // Decoding works on a bounded copy of the literal, so it can never read
  // past the end that the scan found.
  char* buffer = copySpan(text, stop);
  return ut_unescape_string(buffer, buffer);
}

char* ut_quote_string(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  // Each byte may need a backslash, and two quotes and the NUL are added: for 3 bytes 9 are
  // allocated. The zeroed block supplies the NUL.
  char* result = static_cast<char*>(gen_hook_zalloc(1, 2 * length + 3));
  char* out = result;
  *out++ = '"';
  for (const char* p = text; *p != '\0';) {
    // Multibyte characters are copied whole, so a byte inside one is not mistaken for a quote or
    // backslash.
    int n = multibyteLength(p);
    if (n > 0) {
      memcpy(out, p, static_cast<size_t>(n));
      out += n;
      p += n;
      continue;
    }
    int letter = ut_escape_letter(static_cast<unsigned char>(*p));
    if (letter != 0) {
      *out++ = '\\';
      *out++ = static_cast<char>(letter);
    } else {
      *out++ = *p;
    }
    ++p;
  }
  *out = '"';
  return result;
}
