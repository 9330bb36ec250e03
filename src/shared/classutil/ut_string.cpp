/*
 * Builds, edits, compares and searches reference-counted text blocks. Constructors and assignments
 * share an existing block or fill a new plain one, while edits first pass through makeBuilder or
 * reserveAppend, so other holders of the same text don't see the change. A caller of reserveAppend
 * keeps the old m_text, writes the new characters and then releases the kept pointer, which
 * settles the count whether or not the text moved. Counts change by plain, non-atomic arithmetic,
 * so threads sharing a block need their own locking.
 */
#include "ut_string.h"

#include <climits>
#include <cstring>

#include "gen_string.h"
#include "indgen.h"

namespace {

// One holder. Both offsets are below 32, so the low five bits keep the offset while the count
// grows above them: a plain block with two holders reads 2 * 32 + 8 = 72.
constexpr int64_t kRef = 32;
constexpr int64_t kPlainOffset = 8;
constexpr int64_t kBuilderOffset = 24;
constexpr int64_t kPlainOnce = kRef + kPlainOffset;      // 40
constexpr int64_t kBuilderOnce = kRef + kBuilderOffset;  // 56

struct StaticBlock {
  int64_t header;
  char text[8];
};

// Held once from the start and never given back, so they are never freed.
constinit StaticBlock null_block = {kPlainOnce, {}};
// Kept apart from null_block although both read as "": isNull tells them apart by address.
constinit StaticBlock empty_block = {kPlainOnce, {}};

int64_t& header_of(char* text) { return *reinterpret_cast<int64_t*>(text - 8); }
// Valid for builders only, like capacity_end_of: a plain block starts 8 bytes before its text, so
// these slots would lie in front of it.
char*& end_of(char* text) { return *reinterpret_cast<char**>(text - 24); }
char*& capacity_end_of(char* text) { return *reinterpret_cast<char**>(text - 16); }
bool is_builder(char* text) { return (header_of(text) & 31) == kBuilderOffset; }

char* share(char* text) {
  header_of(text) += kRef;
  return text;
}

char* null_text() { return share(null_block.text); }
char* empty_text() { return share(empty_block.text); }

// A new plain block of n characters, zeroed, held once.
char* new_plain(int64_t n) {
  if (n < 0 || n > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(n));
  char* block = static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(n) + kPlainOffset + 1, 1));
  char* text = block + kPlainOffset;
  header_of(text) = kPlainOnce;
  return text;
}

char* plain_copy(const char* bytes, int64_t n) {
  char* text = new_plain(n);
  memcpy(text, bytes, static_cast<size_t>(n));
  return text;
}

int64_t safe_strlen(const char* text) { return text ? static_cast<int64_t>(strlen(text)) : 0; }

}  // namespace

void UTString::release(char* text) {
  // The whole word is read, so the count cannot wrap into a negative value
  // while the static blocks gather holders.
  int64_t left = header_of(text) - kRef;
  // One remaining holder leaves at least 32 + 8 = 40. With none, only the offset is left, which is
  // also the way back to the block's start: a builder at 56 leaves 24, and text - 24 is freed.
  if (left > kRef) {
    header_of(text) = left;
    return;
  }
  gen_hook_free(text - (left & 31));
}

// n includes the terminator. m_text is overwritten without a release, so the caller must have kept
// the old pointer and must release it.
char* UTString::allocBuilder(int64_t n) {
  if (n < 1 || n > static_cast<int64_t>(INT_MAX)) gen_out_of_memory(static_cast<uint64_t>(n));
  // For n = 6 the block has 43 bytes, with the end at text + 5 and the capacity end at text + 19.
  // The gap of 14 takes 13 more characters and their terminator.
  uint64_t bytes = 2 * static_cast<uint64_t>(n) + 31;
  char* block = static_cast<char*>(gen_hook_zalloc(bytes, 1));
  char* text = block + kBuilderOffset;
  end_of(text) = text + n - 1;
  capacity_end_of(text) = block + bytes;
  header_of(text) = kBuilderOnce;
  m_text = text;
  return text;
}

// Returns where the first of count new characters goes. The length already covers them, so the
// caller must write them all, then release the earlier m_text exactly once.
char* UTString::reserveAppend(int count) {
  int64_t k = count < 0 ? 0 : count;
  char* text = m_text;
  if (header_of(text) == kBuilderOnce && capacity_end_of(text) - end_of(text) > k) {
    char* old_end = end_of(text);
    old_end[k] = '\0';
    end_of(text) = old_end + k;
    // The extra holder pays for the caller's coming release: 56 becomes 88 and drops back to 56.
    // When the text moves instead, the old block's count is left alone and the same release gives
    // that block up.
    header_of(text) = kBuilderOnce + kRef;
    return old_end;
  }
  int64_t len = header_of(text) == kBuilderOnce ? end_of(text) - text : safe_strlen(text);
  char* fresh = allocBuilder(len + k + 1);
  memcpy(fresh, text, static_cast<size_t>(len));
  return fresh + len;
}

// Ensures an unshared builder. A plain or shared text is copied to a new block, so pointers taken
// from c_str() before may no longer be valid.
char* UTString::makeBuilder() {
  char* old = m_text;
  if (header_of(old) == kBuilderOnce) return old;
  int64_t len = safe_strlen(old);
  char* fresh = allocBuilder(len + 1);
  memcpy(fresh, old, static_cast<size_t>(len));
  release(old);
  return fresh;
}

char* UTString::allocPlain(int count) {
  char* old = m_text;
  m_text = new_plain(count);
  release(old);
  return m_text;
}

void UTString::swap(UTString& other) {
  char* mine = m_text;
  m_text = other.m_text;
  other.m_text = mine;
}

UTString::UTString() : m_text(null_text()) {}

UTString::UTString(const char* text) {
  if (!text) {
    m_text = null_text();
  } else if (!*text) {
    m_text = empty_text();
  } else {
    m_text = plain_copy(text, safe_strlen(text));
  }
}

// Copies count bytes even past a NUL, so that many must be readable; length() still stops at the
// first NUL.
UTString::UTString(const char* bytes, int count) {
  if (!bytes) {
    m_text = null_text();
  } else if (count <= 0 || !*bytes) {
    m_text = empty_text();
  } else {
    m_text = plain_copy(bytes, count);
  }
}

UTString::UTString(const UTString& other) : m_text(share(other.m_text)) {}

UTString::~UTString() { release(m_text); }

void UTString::clear() {
  char* old = m_text;
  m_text = null_text();
  release(old);
}

UTString& UTString::operator=(const UTString& other) {
  if (m_text == other.m_text) return *this;
  char* old = m_text;
  m_text = share(other.m_text);
  release(old);
  return *this;
}

UTString& UTString::operator=(const char* text) {
  if (text == m_text) return *this;
  // The copy exists before the old block is given up, so text may point into this string. The
  // destructor of fresh releases the old block.
  UTString fresh(text);
  swap(fresh);
  return *this;
}

UTString& UTString::assign(const char* bytes, int count) {
  UTString fresh(bytes, count);
  swap(fresh);
  return *this;
}

UTString& UTString::assignConcat(const char* a, const char* b) { return assignConcat(a, b, nullptr); }

// Null parts count as empty. Three nulls give the null value, while parts that are merely empty
// give the shared empty one. Any part may be this string's own text, since the swap comes last.
UTString& UTString::assignConcat(const char* a, const char* b, const char* c) {
  const char* parts[3] = {a, b, c};
  int64_t lengths[3] = {safe_strlen(a), safe_strlen(b), safe_strlen(c)};
  int64_t total = lengths[0] + lengths[1] + lengths[2];
  UTString fresh;
  if (total > 0) {
    if (total > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(total));
    char* out = fresh.allocPlain(static_cast<int>(total));
    for (int i = 0; i < 3; ++i) {
      if (lengths[i]) memcpy(out, parts[i], static_cast<size_t>(lengths[i]));
      out += lengths[i];
    }
  } else if (a || b || c) {
    fresh = "";
  }
  swap(fresh);
  return *this;
}

UTString operator+(const UTString& a, const UTString& b) { return UTString().assignConcat(a.c_str(), b.c_str()); }
UTString operator+(const char* a, const UTString& b) { return UTString().assignConcat(a, b.c_str()); }
UTString operator+(const UTString& a, const char* b) { return UTString().assignConcat(a.c_str(), b); }

UTString& UTString::append(const char* bytes, int count) {
  if (!bytes || count <= 0) return *this;
  // The old block stays held until the bytes are copied: they may be its own.
  char* saved = m_text;
  char* room = reserveAppend(count);
  memmove(room, bytes, static_cast<size_t>(count));
  release(saved);
  return *this;
}

UTString& UTString::append(const char* text) {
  if (!text) return *this;
  int64_t len = safe_strlen(text);
  return append(text, static_cast<int>(len > INT_MAX ? INT_MAX : len));
}

UTString& UTString::append(char ch) {
  if (!ch) return *this;
  return append(&ch, 1);
}

UTString& UTString::append(const UTString& other) { return append(other.m_text, other.length()); }

// The old block is released before returning, so the new characters must not be read through an
// earlier pointer into this string.
char* UTString::extend(int count) {
  char* saved = m_text;
  char* room = reserveAppend(count);
  release(saved);
  return room;
}

void UTString::setCharAt(int position, char ch) {
  char* text = makeBuilder();
  if (position < 0 || position >= length()) return;
  text[position] = ch;
  // A NUL cuts the string here, and length() reads a builder's end pointer, so that must move too.
  if (!ch) end_of(text) = text + position;
}

char UTString::exchangeCharAt(int position, char ch) {
  char* text = makeBuilder();
  if (position < 0 || position >= length()) return 0;
  char old = text[position];
  text[position] = ch;
  return old;
}

// A count of -1 erases to the end. erase(1, 2) on "abcdef" moves three characters from index 3 to
// 1 and ends the text at 4: "adef".
UTString& UTString::erase(int position, int count) {
  char* text = makeBuilder();
  int len = length();
  if (count == 0 || position < 0 || position >= len || count < -1) return *this;
  if (count == -1 || count > len - position) count = len - position;
  memmove(text + position, text + position + count, static_cast<size_t>(len - position - count));
  text[len - count] = '\0';
  end_of(text) = text + len - count;
  return *this;
}

UTString& UTString::replace(int position, int count, const char* text) {
  if (text && pointsInto(text)) {
    // Text taken from this string: work from a copy, the edit moves it. The
    // copy of an empty text could be this very block, so "" stands in.
    if (!*text) return replace(position, count, "");
    UTString copy(text);
    return replace(position, count, copy.m_text);
  }
  makeBuilder();
  int len = length();
  if (!text || position < 0 || position > len || count < 0) return *this;
  if (count > len - position) count = len - position;
  int64_t text_len = safe_strlen(text);
  if (text_len > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(text_len));
  int t = static_cast<int>(text_len);
  // The text fits in the replaced range: replace(1, 3, "ey") on "hello" first erases one
  // character, leaving "hllo", then overwrites two: "heyo".
  if (t <= count) {
    erase(position, count - t);
    memcpy(m_text + position, text, static_cast<size_t>(t));
    return *this;
  }
  char* saved = m_text;
  // Stepping back len from the append position finds the start of the text, moved or not. Putting
  // "xyz" for one character at index 1 of "hello" shifts "llo" from 2 to 4 first, giving
  // "hxyzllo".
  char* fresh = reserveAppend(t - count) - len;
  memmove(fresh + position + t, fresh + position + count, static_cast<size_t>(len - position - count));
  memcpy(fresh + position, text, static_cast<size_t>(t));
  release(saved);
  return *this;
}

bool UTString::pointsInto(const char* text) const {
  auto at = reinterpret_cast<uintptr_t>(text);
  auto first = reinterpret_cast<uintptr_t>(m_text);
  return at >= first && at <= first + static_cast<uintptr_t>(length());
}

int UTString::length() const {
  if (is_builder(m_text)) return static_cast<int>(end_of(m_text) - m_text);
  return static_cast<int>(strlen(m_text));
}

bool UTString::isNull() const { return m_text == null_block.text; }

// The first characters compare as signed, the rest as unsigned through strcmp. A leading 0xE9 is
// -23 and sorts before "a" (97); at a later position it is 233 and sorts after.
int UTString::compare(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  signed char first_a = static_cast<signed char>(*a);
  signed char first_b = static_cast<signed char>(*b);
  if (first_a != first_b) return first_a - first_b;
  if (!first_a) return 0;
  return strcmp(a + 1, b + 1);
}

int UTString::compareTo(const UTString& other) const { return compare(m_text, other.m_text); }
int UTString::compareTo(const char* text) const { return compare(m_text, text ? text : ""); }

bool operator<(const UTString& a, const UTString& b) { return UTString::compare(a.c_str(), b.c_str()) < 0; }
bool operator<(const UTString& a, const char* b) { return b && UTString::compare(a.c_str(), b) < 0; }

bool operator==(const UTString& a, const UTString& b) {
  return a.c_str() == b.c_str() || UTString::compare(a.c_str(), b.c_str()) == 0;
}
bool operator!=(const UTString& a, const UTString& b) { return !(a == b); }

bool operator==(const UTString& a, const char* b) {
  if (b == a.c_str()) return true;
  // A null pointer equals both the null and the empty value.
  if (!b) return a.length() == 0;
  return UTString::compare(a.c_str(), b) == 0;
}
bool operator!=(const UTString& a, const char* b) { return !(a == b); }
bool operator==(const char* a, const UTString& b) { return b == a; }
bool operator!=(const char* a, const UTString& b) { return !(b == a); }

UTString UTString::substr(int position, int count) const {
  int len = length();
  if (position >= len || position < 0 || count == 0 || count < -1) return UTString();
  if (position == 0 && count >= len) return *this;
  if (count == -1 || count >= len) return UTString(m_text + position, len - position);
  // A count below len can still run past the end: substr(3, 4) on "hello" passes the checks above,
  // and strnlen cuts it to 2 for "lo".
  int n = static_cast<int>(strnlen(m_text + position, static_cast<size_t>(count)));
  return UTString(m_text + position, n);
}

// Returns the bytes written, including the terminator if it fits. From position 1 of "abc", -1
// writes "bc" plus the NUL and returns 3, while a count of 2 leaves "bc" unterminated.
int UTString::copyTo(char* buffer, int count, int position) const {
  int len = length();
  if (!buffer || position < 0 || position > len || count < -1) return 0;
  int n = len - position + 1;
  if (count != -1 && count < n) n = count;
  memcpy(buffer, m_text + position, static_cast<size_t>(n));
  return n;
}

int UTString::find(char ch, int start) const {
  int len = length();
  if (start < 0) start = 0;
  if (start > len) return -1;
  if (!ch) return len;
  const void* hit = memchr(m_text + start, ch, static_cast<size_t>(len - start));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - m_text) : -1;
}

int UTString::find(const char* text, int start) const {
  int len = length();
  if (start < 0) start = 0;
  if (start > len) return -1;
  if (!text || !*text) return start;
  const char* hit = strstr(m_text + start, text);
  return hit ? static_cast<int>(hit - m_text) : -1;
}

// position is the latest place a match may end, with -1 for the end of the string. For a
// three-character text in "abcabc" and position 5, the first index tried is 2.
int UTString::rfind(const char* text, int position) const {
  int len = length();
  if (position == -1) position = len;
  int64_t text_len = safe_strlen(text);
  int64_t start = position - text_len;
  if (start < 0 || position > len) return -1;
  for (int64_t i = start; i >= 0; --i) {
    if (gen_strprefix(m_text + i, text)) return static_cast<int>(i);
  }
  return -1;
}
