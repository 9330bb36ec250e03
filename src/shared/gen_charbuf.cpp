#include "gen_charbuf.h"

#include <cstring>
#include <functional>

#include "gen_string.h"
#include "indgen.h"

namespace {

constexpr int32_t kDefaultCapacity = 8;

char* zeroed(int64_t n) { return static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(n), 1)); }

int32_t clamp_length(size_t len) { return len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len); }

const char* first_member(const void* object) { return object ? *static_cast<const char* const*>(object) : nullptr; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// s lies in the buffer's storage, which growing may move.
bool within(const CharBuffer& b, const char* s) {
  std::less_equal<const char*> at_or_before;
  const char* base = b.storage();
  return base && at_or_before(base, s) && !at_or_before(base + b.capacity(), s);
}

// The characters to take from s: at most n, all of them for a negative n.
int32_t span_of(const char* s, int32_t n) {
  return n < 0 ? clamp_length(std::strlen(s)) : static_cast<int32_t>(strnlen(s, static_cast<size_t>(n)));
}

}  // namespace

CharBuffer::CharBuffer() : m_base(nullptr), m_limit(nullptr), m_read(nullptr), m_write(nullptr) {
  adopt(zeroed(kDefaultCapacity), 0, kDefaultCapacity);
}

CharBuffer::~CharBuffer() {
  if (m_base) gen_hook_free(m_base);
}

// Takes over `block` as the storage, with the text at its start. The new
// block is always taken before the old one is given back, so the new text
// may come from the old storage.
void CharBuffer::adopt(char* block, int32_t used, int32_t capacity) {
  if (m_base && m_base != block) gen_hook_free(m_base);
  m_base = block;
  m_read = block;
  m_write = block ? block + used : nullptr;
  m_limit = block ? block + capacity : nullptr;
}

void CharBuffer::initFromBytes(const char* bytes, int32_t n) {
  char* block = zeroed(static_cast<int64_t>(n) + 1);
  if (block) std::memcpy(block, bytes, static_cast<size_t>(n));
  adopt(block, n, n + 1);
}

void CharBuffer::initWithCapacity(int32_t n) {
  int32_t capacity = n < 1 ? 1 : n;
  adopt(zeroed(capacity), 0, capacity);
}

void CharBuffer::initFromString(const char* s) {
  s = s ? s : "";
  initFromBytes(s, clamp_length(std::strlen(s)));
}

void CharBuffer::initFromChars(const char* s, int32_t n) {
  if (!s || n < 0) {
    initFromBytes("", 0);
    return;
  }
  char* copy = gen_strndup(s, n);
  int32_t len = copy ? clamp_length(std::strlen(copy)) : 0;
  adopt(copy, len, len + 1);
}

void CharBuffer::initCopy(const CharBuffer& other) { initFromBytes(other.text(), other.length()); }

void CharBuffer::initFromStringObject(const void* object) { initFromString(first_member(object)); }

void CharBuffer::assign(const CharBuffer& other) {
  if (&other == this) return;
  int32_t len = other.length();
  char* block = static_cast<char*>(gen_hook_realloc(m_base, static_cast<int64_t>(len) + 1));
  if (!block) return;
  std::memcpy(block, other.text(), static_cast<size_t>(len));
  block[len] = 0;
  m_base = nullptr;
  adopt(block, len, len + 1);
}

void CharBuffer::assignString(const char* s) {
  s = s ? s : "";
  int32_t len = clamp_length(std::strlen(s));
  std::less_equal<const char*> at_or_before;
  bool inside = m_base && at_or_before(m_base, s) && !at_or_before(m_limit, s);
  // Text from this buffer's own storage is moved to the front before the
  // block shrinks under it.
  if (inside) std::memmove(m_base, s, static_cast<size_t>(len) + 1);
  char* block = static_cast<char*>(gen_hook_realloc(m_base, static_cast<int64_t>(len) + 1));
  if (!block) return;
  if (!inside) std::memcpy(block, s, static_cast<size_t>(len));
  block[len] = 0;
  m_base = nullptr;
  adopt(block, len, len + 1);
}

// Every byte from the write position on is 0 already: only the text and
// what was consumed before it need clearing.
void CharBuffer::clear() {
  if (!m_base) return;
  std::memset(m_base, 0, static_cast<size_t>(m_write - m_base));
  m_read = m_base;
  m_write = m_base;
}

char* CharBuffer::release(bool delete_self) {
  char* block = m_base;
  if (block && m_read != m_base) std::memmove(m_base, m_read, static_cast<size_t>(length()) + 1);
  m_base = m_limit = m_read = m_write = nullptr;
  if (delete_self) delete this;
  return block;
}

// Makes room for n more characters and the terminator after them. A buffer
// without storage needs two steps; a failed reallocation leaves no room.
bool CharBuffer::room(int32_t n) {
  while (m_limit - m_write <= n) {
    int32_t before = capacity();
    grow(n);
    if (capacity() == before) return false;
  }
  return true;
}

void CharBuffer::appendChar(char c) {
  if (c == 0 || !room(1)) return;
  *m_write++ = c;
}

void CharBuffer::appendNul() {
  if (room(1)) ++m_write;
}

void CharBuffer::appendChars(const char* s, int32_t n) {
  if (!s || n <= 0) return;
  int32_t count = span_of(s, n);
  if (count > 0 && within(*this, s)) {
    // The buffer's own text is appended from a copy: growing may move it.
    char* copy = gen_strndup(s, count);
    appendChars(copy, count);
    if (copy) gen_hook_free(copy);
    return;
  }
  if (count == 0 || !room(count)) return;
  std::memcpy(m_write, s, static_cast<size_t>(count));
  m_write += count;
}

void CharBuffer::appendString(const char* s) {
  if (s) appendChars(s, clamp_length(std::strlen(s)));
}

void CharBuffer::appendStringObject(const void* object) { appendString(first_member(object)); }

void CharBuffer::appendQuoted(const char* s) { appendQuotedChars(s, -1); }

void CharBuffer::appendQuotedChars(const char* s, int32_t n) {
  if (!s) return;
  int32_t count = span_of(s, n);
  if (count > 0 && within(*this, s)) {
    // The buffer's own text is quoted from a copy: the loop would otherwise
    // read the characters it appends, and growing may move the storage.
    char* copy = gen_strndup(s, count);
    appendQuotedChars(copy, count);
    if (copy) gen_hook_free(copy);
    return;
  }
  appendChar('"');
  for (int32_t i = 0; i < count; ++i) {
    if (s[i] == '\\' || s[i] == '"') appendChar('\\');
    appendChar(s[i]);
  }
  appendChar('"');
}

void CharBuffer::appendMaybeQuoted(const char* s) {
  if (!s) return;
  if (needsQuotes(s, -1))
    appendQuoted(s);
  else
    appendString(s);
}

// A negative n takes all of s, as needsQuotes and appendQuotedChars do, so
// the text is appended whether or not it needs quotes.
void CharBuffer::appendMaybeQuotedChars(const char* s, int32_t n) {
  if (!s) return;
  if (needsQuotes(s, n))
    appendQuotedChars(s, n);
  else
    appendChars(s, span_of(s, n));
}

int CharBuffer::needsQuotes(const char* s, int32_t n) {
  for (int32_t i = 0; s && (n < 0 || i < n) && s[i]; ++i)
    if (s[i] == ' ' || s[i] == '"' || s[i] == '\'') return 1;
  return 0;
}

char CharBuffer::peekChar() const { return m_read == m_write ? 0 : *m_read; }

unsigned char CharBuffer::lastChar() const { return m_read == m_write ? 0 : static_cast<unsigned char>(m_write[-1]); }

void CharBuffer::skipOne() {
  if (m_read != m_write) ++m_read;
}

void CharBuffer::skip(int32_t n) {
  if (n > 0) m_read += n < length() ? n : length();
}

void CharBuffer::skipBlanks() {
  while (m_read != m_write && is_blank(*m_read)) ++m_read;
}

void CharBuffer::dropLast() {
  if (m_read != m_write) *--m_write = 0;
}

void CharBuffer::trimTrailingBlanks() {
  while (m_read != m_write && is_blank(m_write[-1])) *--m_write = 0;
}

void CharBuffer::erase(int32_t pos, int32_t n) {
  int32_t len = length();
  if (pos < 0 || pos >= len || n == 0 || n < -1) return;
  if (n == -1 || n > len - pos) n = len - pos;
  std::memmove(m_read + pos, m_read + pos + n, static_cast<size_t>(len - pos - n));
  m_write -= n;
  std::memset(m_write, 0, static_cast<size_t>(n));
}

void CharBuffer::substring(CharBuffer& target, int32_t pos, int32_t n) const {
  int32_t len = length();
  if (pos < 0 || pos >= len || n == 0 || n < -1) {
    target.initWithCapacity(kDefaultCapacity);
    return;
  }
  int32_t count = (n == -1 || n > len - pos) ? len - pos : n;
  target.initFromBytes(m_read + pos, count);
}

int32_t CharBuffer::copyOut(char* dest, int32_t n, int32_t pos) const {
  int32_t len = length();
  if (pos < 0 || pos > len || n < -1) return 0;
  int32_t count = (n == -1 || n > len - pos) ? len - pos : n;
  if (count > 0) std::memcpy(dest, m_read + pos, static_cast<size_t>(count));
  return count;
}

int32_t CharBuffer::findChar(char c, int32_t pos) const {
  int32_t len = length();
  if (!m_base || pos < 0 || pos > len) return -1;
  const void* found = std::memchr(m_read + pos, c, static_cast<size_t>(len - pos) + 1);
  return found ? static_cast<int32_t>(static_cast<const char*>(found) - m_read) : -1;
}

int32_t CharBuffer::findString(const char* s) const {
  if (!m_base || !s) return -1;
  const char* found = std::strstr(m_read, s);
  return found ? static_cast<int32_t>(found - m_read) : -1;
}

void CharBuffer::grow(int32_t n) {
  int64_t old_capacity = capacity();
  int64_t wanted = 2 * old_capacity + (n > 0 ? n : 0);
  if (wanted > INT32_MAX) {
    // Stay below 2 GiB: take what is left when it still holds the request.
    if (old_capacity + n > INT32_MAX) gen_out_of_memory(static_cast<uint64_t>(wanted));
    wanted = INT32_MAX;
  }
  if (wanted <= old_capacity) return;
  int32_t read_offset = static_cast<int32_t>(m_read - m_base);
  int32_t write_offset = static_cast<int32_t>(m_write - m_base);
  char* block = static_cast<char*>(gen_hook_realloc(m_base, wanted));
  if (!block) return;
  std::memset(block + write_offset, 0, static_cast<size_t>(wanted - write_offset));
  m_base = block;
  m_limit = block + wanted;
  m_read = block + read_offset;
  m_write = block + write_offset;
}

void CharBuffer::reserve(int32_t n) {
  int64_t needed = static_cast<int64_t>(n) + 1;
  if (capacity() < needed) grow(static_cast<int32_t>(needed - capacity()));
}

const char* CharBuffer::text() const { return m_base ? m_read : ""; }

int32_t CharBuffer::length() const { return static_cast<int32_t>(m_write - m_read); }

int32_t CharBuffer::capacity() const { return static_cast<int32_t>(m_limit - m_base); }
