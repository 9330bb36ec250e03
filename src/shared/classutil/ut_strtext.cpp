/*
 * Adds quoting, word wrap, hashing and printf-style formatting to UTString. The quoting and
 * formatting code measures its output first, reserves exactly that much and then writes, so the
 * measuring and writing passes must agree. Assigning forms build a separate string and swap it in,
 * while appending forms keep the old block held until the new text is written; either way the
 * input may be the string's own text.
 */
#include "ut_strtext.h"

#include <climits>
#include <cstring>

#include "gen_format.h"
#include "gen_string.h"

namespace {

int clamp_length(const char* text) {
  size_t len = strlen(text);
  return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

}  // namespace

bool ut_needs_quoting(const char* text, int n) {
  for (int i = 0; i < n && text[i]; ++i) {
    if (text[i] == ' ' || text[i] == '"' || text[i] == '\'') return true;
  }
  return false;
}

// Must match ut_write_quoted byte for byte, since buffers are sized by it. The three characters
// a"b need 3 + 2 quotes + 1 backslash = 6.
int ut_quoted_length(const char* text, int n) {
  int len = n + 2;
  for (int i = 0; i < n; ++i) {
    if (text[i] == '\\' || text[i] == '"') ++len;
  }
  return len;
}

// Writes no terminator and returns the place just after the closing quote.
char* ut_write_quoted(char* out, const char* text, int n) {
  *out++ = '"';
  for (int i = 0; i < n; ++i) {
    if (text[i] == '\\' || text[i] == '"') *out++ = '\\';
    *out++ = text[i];
  }
  *out++ = '"';
  return out;
}

// Null text or a count below 1 gives the null value here, whereas the overload without a count
// leaves the string unchanged for null text.
UTString& UTString::assignQuoted(const char* text, int count) {
  UTString fresh;
  if (text && count > 0) {
    if (!*text) {
      fresh = "";
    } else {
      ut_write_quoted(fresh.allocPlain(ut_quoted_length(text, count)), text, count);
    }
  }
  swap(fresh);
  return *this;
}

UTString& UTString::assignQuoted(const char* text) {
  if (!text) return *this;
  return assignQuoted(text, clamp_length(text));
}

UTString& UTString::appendQuoted(const char* text, int count) {
  if (!text || count <= 0) return *this;
  char* saved = m_text;
  ut_write_quoted(reserveAppend(ut_quoted_length(text, count)), text, count);
  release(saved);
  return *this;
}

UTString& UTString::appendQuoted(const char* text) {
  if (!text) return *this;
  return appendQuoted(text, clamp_length(text));
}

UTString& UTString::appendMaybeQuoted(const char* text, int count) {
  if (!text) return *this;
  if (ut_needs_quoting(text, count)) return appendQuoted(text, count);
  return append(text, count);
}

UTString& UTString::appendMaybeQuoted(const char* text) {
  if (!text) return *this;
  return appendMaybeQuoted(text, clamp_length(text));
}

UTString UTString::wrap(int width, const char* first_prefix, const char* next_prefix, int* breaks) const {
  if (!first_prefix) first_prefix = "";
  if (!next_prefix) next_prefix = "";
  UTString result(first_prefix);
  // Lines hold one character less than width, prefix included.
  int line_width = width ? width - 1 : 0;
  int room = line_width - clamp_length(first_prefix);
  int count = 0;
  const char* rest = m_text;
  int rest_len = length();
  while (rest_len > 0) {
    int last = rest_len - 1;
    int limit = last < room ? last : room;
    int at = -1;
    bool line_feed = false;
    // Remembers the last blank before limit. If there is none, the scan goes on to the first blank
    // beyond it, so a long word is not split. At width 10 without prefixes, "hello big world" has
    // room for 9: the scan stops at index 9 with the space at 5 remembered, and "big world" then
    // fits whole.
    for (int n = 0; n < last && !(n >= limit && at >= 0); ++n) {
      if (rest[n] == '\n') {
        at = n;
        line_feed = true;
        break;
      }
      if (gen_blank_class(rest[n])) at = n;
    }
    if (at < 0 || (!line_feed && rest_len <= room)) {
      result.append(rest, rest_len);
      break;
    }
    result.append(rest, at).append('\n').append(next_prefix);
    // The blank or line feed at the break is dropped, as the '\n' appended above takes its place.
    rest += at + 1;
    rest_len -= at + 1;
    room = line_width - clamp_length(next_prefix);
    ++count;
  }
  if (breaks) *breaks = count;
  return result;
}

UTString& UTString::wrapInPlace(int width, const char* first_prefix, const char* next_prefix, int* breaks) {
  UTString wrapped = wrap(width, first_prefix, next_prefix, breaks);
  swap(wrapped);
  return *this;
}

// The top four bits are folded back in and cleared, so h stays below 2^28 between steps. "ab"
// gives 97 * 16 + 98 = 1650, which a bound of 100 reduces to 50. A bound of 0 returns 0.
uint32_t UTString::hash(const char* text, uint32_t bound) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t top = h & 0xF0000000u;
    if (top) h = (h ^ (top >> 24)) & ~top;
  }
  return bound ? h % bound : 0;
}

int ut_string_sink(int ch, void* cursor) {
  auto* at = static_cast<UTStringCursor*>(cursor);
  if (at->next == at->end) return ch;
  // The first character waits in held, because its place still has the terminator that an argument
  // may need.
  if (at->next == at->first) {
    at->held = static_cast<char>(ch);
  } else {
    *at->next = static_cast<char>(ch);
  }
  ++at->next;
  return ch;
}

void ut_string_span(const char* bytes, size_t n, void* cursor) {
  auto* at = static_cast<UTStringCursor*>(cursor);
  size_t room = static_cast<size_t>(at->end - at->next);
  if (n > room) n = room;
  if (n == 0) return;
  if (at->next == at->first) {
    at->held = *bytes++;
    ++at->next;
    --n;
  }
  memcpy(at->next, bytes, n);
  at->next += n;
}

UTString& UTString::vappendf(const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  // This pass only counts. It uses up its own copy of args, so the writing pass can start again
  // from the first argument.
  int count = gen_vformat(nullptr, nullptr, format, counting);
  va_end(counting);
  // The old block stays held while the arguments are read a second time,
  // and the first new character replaces the old terminator only at the
  // end: an argument may be this string's own text.
  char* saved = m_text;
  char* room = reserveAppend(count < 0 ? 0 : count);
  // Appending "%s!" with the string's own "ab" counts 3, writes "b!" after the old terminator and
  // puts the held "a" over it last, giving "abab!".
  if (count > 0) {
    UTStringCursor cursor = {room, room + count, room, '\0'};
    va_list writing;
    va_copy(writing, args);
    gen_vformat_spans(&cursor, ut_string_sink, ut_string_span, format, &writing, nullptr);
    va_end(writing);
    *room = cursor.held;
  }
  release(saved);
  return *this;
}

UTString& UTString::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
  return *this;
}

UTString& UTString::vformat(const char* format, va_list args) {
  UTString fresh;
  fresh.vappendf(format, args);
  swap(fresh);
  return *this;
}

UTString& UTString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
  return *this;
}
