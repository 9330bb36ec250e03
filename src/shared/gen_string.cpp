/*
 * Works on C strings: classifying characters, comparing, searching, splitting, matching patterns,
 * copying, joining and hashing, plus growable arrays of owned strings. Many of the public
 * functions are thin wrappers over a few internal ones, such as order, prefix_match, join and
 * list_append, which hold the rules for null, limits and letter case. New text is allocated
 * through gen_hook_zalloc and belongs to the caller, while searches and URL spans return pointers
 * into their argument. The variants that take over an old block build the result first and free
 * the block afterwards, so the inputs may point into it. Splitting writes terminators into the
 * caller's text and keeps no state between calls: the caller passes the returned rest to the next
 * one.
 */
#include "gen_string.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "genout.h"
#include "indgen.h"

namespace {

// Folds ASCII letters alone, whatever the locale; bytes from 0x80 up come back unchanged, so
// accented letters stay distinct by case.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char* or_empty(const char* s) { return s ? s : ""; }

// Callers ask for one byte more than they copy and write no terminator: they rely on the block
// arriving zero-filled.
char* new_text(uint64_t count) { return static_cast<char*>(gen_hook_zalloc(count, 1)); }

void free_if(void* block) {
  if (block) gen_hook_free(block);
}

// Three-way comparison of at most `limit` characters as signed bytes. A
// byte from 0x80 up is negative, so it orders below the terminator too.
int order(const char* a, const char* b, uint64_t limit, bool fold_case) {
  // From here on null and "" are the same, so the two compare as 0. The equality functions sort
  // nulls out before they get here.
  a = or_empty(a);
  b = or_empty(b);
  for (uint64_t i = 0; i < limit; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (fold_case) {
      ca = fold(ca);
      cb = fold(cb);
    }
    // The signed casts decide the order: 0x80 becomes -128, so "\x80" comes before "" and before
    // "a".
    if (ca != cb) return static_cast<signed char>(ca) < static_cast<signed char>(cb) ? -1 : 1;
    // Both bytes are equal at this point, so a zero ends both strings; going on would read past
    // their terminators.
    if (ca == 0) return 0;
  }
  return 0;
}

int equal(const char* a, const char* b, uint64_t limit, bool fold_case) {
  // Null equals null alone: null against "" is unequal here, although order would call them equal.
  if (!a || !b) return a == b;
  return order(a, b, limit, fold_case) == 0;
}

int prefix_match(const char* s, const char* prefix, uint64_t limit, bool fold_case) {
  // The order of these two tests matters: a null prefix matches even a null text, while an empty
  // prefix does not match a null text.
  if (!prefix) return 1;
  if (!s) return 0;
  // The limit counts prefix characters. A text shorter than the prefix needs no length check: its
  // terminator differs from the nonzero prefix character and ends the loop there.
  for (uint64_t i = 0; i < limit && prefix[i]; ++i) {
    unsigned char cs = static_cast<unsigned char>(s[i]);
    unsigned char cp = static_cast<unsigned char>(prefix[i]);
    if (fold_case ? fold(cs) != fold(cp) : cs != cp) return 0;
  }
  return 1;
}

// The n bytes at a and b agree without case.
bool fold_equal(const char* a, const char* b, size_t n) {
  // Terminators are not looked at, so the caller must know that both blocks hold n bytes.
  for (size_t i = 0; i < n; ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A negative count means no limit. Callers for which it should mean "nothing" must test it before
// they call this.
uint64_t limit_of(int64_t n) { return n < 0 ? UINT64_MAX : static_cast<uint64_t>(n); }

// A delimiter set: one or two characters are compared directly, a longer
// set is scanned.
class Delims {
 public:
  // The set is not copied: the caller's string must outlive this object.
  explicit Delims(const char* set) : m_set(or_empty(set)) {
    // The size stops at 3, which stands for three or more. The tests run left to right, so no
    // character past the terminator is read.
    m_size = !m_set[0] ? 0 : !m_set[1] ? 1 : !m_set[2] ? 2 : 3;
  }
  int size() const { return m_size; }
  bool has(char c) const {
    // strchr also finds the terminator of the set, so without this test a zero byte would count as
    // a delimiter. An empty set reaches strchr as well and finds nothing.
    if (c == 0) return false;
    if (m_size == 1) return c == m_set[0];
    if (m_size == 2) return c == m_set[0] || c == m_set[1];
    return std::strchr(m_set, c) != nullptr;
  }
  // Ends the token at its first delimiter and stores where the rest begins.
  char* cut(char* token, char** rest_out) const {
    // Works in place: the delimiter is overwritten with a terminator. Cutting "a,b" at ',' leaves
    // "a" and the rest "b"; cutting "a," leaves the rest "", and cutting "a" leaves the rest null,
    // which tells a trailing delimiter from none.
    char* end = token;
    while (*end && !has(*end)) ++end;
    char* rest = nullptr;
    if (*end) {
      *end = 0;
      rest = end + 1;
    }
    if (rest_out) *rest_out = rest;
    return token;
  }

 private:
  const char* m_set;
  int m_size;
};

bool wild_char_matches(char pc, char tc, bool case_sensitive) {
  // The end of the text matches nothing, not even '?', so a match cannot step past the terminator.
  if (tc == 0) return false;
  if (pc == tc) return true;
  unsigned char up = static_cast<unsigned char>(pc);
  // Only letters are folded; any other pattern character has to be equal or be '?'.
  if (is_letter(up) && !case_sensitive && fold(up) == fold(static_cast<unsigned char>(tc))) return true;
  return pc == '?';
}

// The match of the pattern's rest from position i against the text from
// position j (count n - j), for every i and j, a row of positions per
// pattern position, from the pattern's end back to its start. A pattern
// character facing a text character it matches advances both (a '*' facing
// a '*' too, and then only so); a '*' facing any other character, or the
// end of the count, takes a run: the rest of the pattern at j, else the '*'
// again one character further while the text and the count go on. Each of
// the (pattern length + 1) x (reachable text + 1) positions is decided
// once, so the time is their product and no input backtracks without end.
int wildmatch(const char* p, const char* t, int64_t n, bool case_sensitive) {
  // A worked case: "a*" against "abc" with n = 3. The exhausted pattern gives the row 0 0 0 1, the
  // '*' turns it into 1 1 1 1, and 'a' gives 1 0 0 0, since it matches at position 0 and the row
  // before holds 1 at position 1. The answer is the entry at position 0.
  const size_t m = std::strlen(p);
  // The text positions a match can reach: up to the count, never past the
  // text's end.
  const size_t reach = n > 0 ? strnlen(t, static_cast<size_t>(n)) : 0;
  // next holds the row of pattern position i + 1 and row the one being filled, so two rows are
  // enough for a pattern of any length.
  std::vector<char> next(reach + 1), row(reach + 1);
  // With the pattern used up, only the position where the count is used up matches. A text shorter
  // than n has no such position and a negative n has none either, so both give 0 for every
  // pattern.
  for (size_t j = 0; j <= reach; ++j) next[j] = n - static_cast<int64_t>(j) == 0;
  for (size_t i = m; i-- > 0;) {
    // A run of the '*' at i from j on: the rest at j, or the run from j + 1.
    bool run = false;
    // Goes from the last position down because a run at j needs the value of the run at j + 1.
    for (size_t j = reach + 1; j-- > 0;) {
      const int64_t left = n - static_cast<int64_t>(j);
      // The run is kept up to date even where the text holds a '*' and row[j] does not use it: a
      // run begun further left may pass over that character.
      run = p[i] == '*' && (next[j] || (left > 0 && j < reach && run));
      if (p[i] != '*' && left <= 0) {
        row[j] = 0;
      } else if (left > 0 && wild_char_matches(p[i], t[j], case_sensitive)) {
        row[j] = j < reach && next[j + 1];
      } else {
        row[j] = run;
      }
    }
    // The finished row serves the pattern position before it. The old one needs no clearing, as
    // the loop writes each of its entries.
    row.swap(next);
  }
  return next[0];
}

// Measures all parts, then copies them into one block. A null part adds nothing, and with no text
// at all the result is an empty string, so null means that the allocation failed.
char* join(const char* const* parts, int count) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += std::strlen(or_empty(parts[i]));
  char* out = new_text(total + 1);
  if (!out) return nullptr;
  char* at = out;
  for (int i = 0; i < count; ++i) {
    size_t len = std::strlen(or_empty(parts[i]));
    std::memcpy(at, or_empty(parts[i]), len);
    at += len;
  }
  return out;
}

// The old block is freed only after the join because it is normally among the parts. It is freed
// on a failed allocation too, so the caller must not use it again in either case.
char* join_free(char* first, const char* const* parts, int count) {
  char* out = join(parts, count);
  free_if(first);
  return out;
}

// Shifts by delta the bytes in from..to and leaves the others: 'A' (65) with delta 32 becomes 'a'
// (97).
char* dup_mapped(const char* s, unsigned char from, unsigned char to, int delta) {
  char* out = gen_strdup(s);
  if (!out) return nullptr;
  for (char* p = out; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= from && c <= to) *p = static_cast<char>(c + delta);
  }
  return out;
}

constexpr uint32_t kHashTable[16] = {
    0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0, 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
    0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0, 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF,
};

class RunningHash {
 public:
  void feed(char ch) {
    // The character is sign-extended, so a byte from 0x80 up also flips the upper 24 bits. The
    // table entry depends on the sum so far, which makes the same character count differently by
    // position. For a first 'a', 0x96696996 ^ 0x61 gives 0x966969F7, and the next character uses
    // entry 7.
    uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch))) ^ kHashTable[m_sum & 15];
    m_total += a;
    m_sum += m_total;
  }
  // The top bit is dropped so that the result is never negative: 0x966969F7 becomes 0x166969F7.
  int32_t result() const { return static_cast<int32_t>(m_sum & 0x7FFFFFFF); }

 private:
  uint32_t m_sum = 0;
  uint32_t m_total = 0;
};

// Takes ownership of copy: it ends up in the array, or is freed when the array cannot grow, and
// then *array and *count stay as they were. A null copy is stored and counted like any other. The
// array grows by one slot per call, so earlier copies of the array pointer may go stale.
char* list_append(char*** array, int32_t* count, char* copy) {
  void* grown = gen_hook_realloc(*array, static_cast<int64_t>(*count + 1) * static_cast<int64_t>(sizeof(char*)));
  if (!grown) {
    free_if(copy);
    return nullptr;
  }
  *array = static_cast<char**>(grown);
  (*array)[(*count)++] = copy;
  return copy;
}

}  // namespace

// ---- Character classes ----

int gen_isspace(int c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
int gen_isalnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
int gen_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int gen_isblank(int c) { return c == ' ' || c == '\t'; }
// Everything outside 33..126 is a delimiter, and so is ';'. A negative value, such as a signed
// char from 0x80 up, falls under the first range.
int gen_isdelim(int c) { return c == ';' || c <= 32 || c >= 127; }
int gen_is_slash(int c) { return (c & 0xFF) == '/' || (c & 0xFF) == '\\'; }

int gen_is_word_char(int c) {
  // The mask turns a negative char into 0x80..0xFF, so bytes of multibyte characters count as word
  // characters. '_' does not, and callers that want it test for it themselves.
  c &= 0xFF;
  return gen_isalnum(c) || c == '$' || c >= 0x80;
}

int gen_operator_class(int c) {
  c &= 0xFF;
  // strchr would find the terminator of the list for a zero, hence the test before it.
  return (c != 0 && std::strchr("!&*+-/:<=>|", c)) ? 9 : 0;
}

int gen_blank_class(int c) {
  c &= 0xFF;
  return (c == '\t' || c == '\n' || c == ' ') ? 2 : 0;
}

// Gives -1 for the terminator, 0 for word characters and '_', 2 for tab, newline and space, and 3
// for the rest.
int gen_char_kind(int c) {
  c &= 0xFF;
  if (c == 0) return -1;
  if (gen_is_word_char(c) || c == '_') return 0;
  if (gen_blank_class(c)) return 2;
  return 3;
}

// ---- Text tests ----

int gen_is_blank_text(const char* s) {
  // Null is not blank, but an empty string is. Only spaces and tabs pass, so a newline makes the
  // text non-blank.
  if (!s) return 0;
  for (; *s; ++s)
    if (!gen_isblank(*s)) return 0;
  return 1;
}

int gen_utf8_bom_length(const char* s) { return (s && s[0] == '\xEF' && s[1] == '\xBB' && s[2] == '\xBF') ? 3 : 0; }

// Gives 0 for upper case only, 1 for lower case only, 2 for both and 3 for no ASCII letters, which
// includes null and "". So "A1" gives 0 and "Ab" gives 2.
int gen_letter_case(const char* s) {
  bool upper = false;
  bool lower = false;
  for (; s && *s; ++s) {
    upper = upper || (*s >= 'A' && *s <= 'Z');
    lower = lower || (*s >= 'a' && *s <= 'z');
  }
  if (upper) return lower ? 2 : 0;
  return lower ? 1 : 3;
}

int32_t gen_strlen(const char* s) {
  size_t len = std::strlen(or_empty(s));
  if (len > INT32_MAX) gen_error("result of strlen() call truncated");
  return static_cast<int32_t>(static_cast<uint32_t>(len));
}

// Returns the quote character to put around the text, or 0 when it can stand bare. Text already
// between backquotes stands bare whatever it holds, while an empty text needs quotes to be visible
// at all.
int gen_quote_char_needed(const char* s) {
  s = or_empty(s);
  size_t len = std::strlen(s);
  if (len >= 1 && s[0] == '`' && s[len - 1] == '`') return 0;
  bool special = len == 0;
  bool double_quote = false;
  bool single_quote = false;
  for (const char* p = s; *p; ++p) {
    // The cast is required: isspace is undefined for negative values other than EOF.
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == '(' || *p == ')' || *p == ';') special = true;
    if (*p == '"') double_quote = true;
    if (*p == '\'') single_quote = true;
  }
  if (special) return '"';
  // With just one kind of quote inside, the other kind encloses it: it's gets a double quote. With
  // both kinds or neither, the answer is 0.
  if (double_quote != single_quote) return double_quote ? '\'' : '"';
  return 0;
}

namespace {

// Classes of an opening bracket and of the empty pair it forms with its partner.
int bracket_class(int prev, int c, int next, int open, int close, int open_class) {
  // An opening bracket gives its class to the character after it as well, unless the two form an
  // empty pair: both halves of "()" are 12, while in "(+" both characters are 5. The result -1
  // means that this kind of bracket has no say.
  if (c == open) return next == close ? 12 : open_class;
  if (prev == open) return c == close ? 12 : open_class;
  return -1;
}

}  // namespace

// Classifies c by itself and its neighbours; the first test that applies wins, so their order is
// part of the result. A word character after '(' is 1, for instance, because words are tested
// before brackets.
int gen_break_class(int prev, int c, int next, int backslash_flag, int comment_flag) {
  prev &= 0xFF;
  c &= 0xFF;
  next &= 0xFF;
  if (c == 0) return 0;
  if (backslash_flag && (c == '\\' || prev == '\\')) return 8;
  if (gen_is_word_char(c)) return 1;
  if (gen_blank_class(c)) return 2;
  if (c == '-') return 9;
  if (c == '/') return (comment_flag && (prev == '*' || prev == '/' || next == '*' || next == '/')) ? 10 : 13;
  if (c == '*') return (comment_flag && (prev == '/' || next == '/')) ? 10 : 13;
  // An apostrophe between word characters belongs to the word, as in don't.
  if (c == '\'') return (gen_is_word_char(prev) && gen_is_word_char(next)) ? 1 : 13;
  if (c == '_') return 1;
  if (c == ';') return 3;
  if (c == ',') return 4;
  static constexpr int kBrackets[3][3] = {{'(', ')', 5}, {'{', '}', 6}, {'[', ']', 7}};
  // The first row that claims the character decides: '[' right after '(' is 5, not 7, because the
  // row for parentheses comes first.
  for (const auto& b : kBrackets) {
    int result = bracket_class(prev, c, next, b[0], b[1], b[2]);
    if (result >= 0) return result;
  }
  return 13;
}

// ---- Equality and ordering ----

int gen_streq(const char* a, const char* b) { return equal(a, b, UINT64_MAX, false); }
int gen_strequal(const char* a, const char* b) { return equal(a, b, UINT64_MAX, true); }
int gen_strneq(const char* a, const char* b, uint64_t n) { return equal(a, b, n, false); }
int gen_strnequal(const char* a, const char* b, uint64_t n) { return equal(a, b, n, true); }

// strcmp compares bytes as unsigned, so here "\x80" comes after "a", while the other comparisons,
// which go through order, put it before.
int gen_strcmp(const char* a, const char* b) { return std::strcmp(or_empty(a), or_empty(b)); }
int gen_strcasecmp(const char* a, const char* b) { return order(a, b, UINT64_MAX, true); }
// Counts of zero or less compare equal. The test must come first, since limit_of would turn a
// negative count into no limit.
int gen_strncmp(const char* a, const char* b, int32_t n) { return n <= 0 ? 0 : order(a, b, limit_of(n), false); }
int gen_strncasecmp(const char* a, const char* b, int64_t n) { return n <= 0 ? 0 : order(a, b, limit_of(n), true); }

// ---- Prefix and suffix ----

int gen_strprefix(const char* s, const char* prefix) { return prefix_match(s, prefix, UINT64_MAX, false); }
// Here a negative n does mean the whole prefix.
int gen_strnprefix(const char* s, const char* prefix, int32_t n) { return prefix_match(s, prefix, limit_of(n), false); }
int gen_strcaseprefix(const char* s, const char* prefix) { return prefix_match(s, prefix, UINT64_MAX, true); }
int gen_strncaseprefix(const char* s, const char* prefix, int32_t n) {
  return prefix_match(s, prefix, limit_of(n), true);
}

int gen_strsuffix(const char* s, const char* suffix) {
  if (!suffix) return 1;
  if (!s) return 0;
  size_t len = std::strlen(s);
  size_t suffix_len = std::strlen(suffix);
  // The length test guards the subtraction: with a longer suffix the start would lie before s.
  return suffix_len <= len && std::memcmp(s + len - suffix_len, suffix, suffix_len) == 0;
}

// ---- Search ----

char* gen_strstr(const char* hay, const char* needle) {
  // Unlike strstr, which returns the text for an empty needle, this finds nothing; the URL
  // functions also rely on it to accept null.
  if (!hay || !needle || !*needle) return nullptr;
  return const_cast<char*>(std::strstr(hay, needle));
}

char* gen_strcasestr(const char* hay, const char* needle) {
  if (!hay || !needle) return nullptr;
  size_t needle_len = std::strlen(needle);
  // An empty needle matches at the first character, but an empty text gives null because the loop
  // does not run.
  for (const char* p = hay; *p; ++p)
    if (prefix_match(p, needle, needle_len, true)) return const_cast<char*>(p);
  return nullptr;
}

namespace {

char* last_occurrence(const char* hay, const char* needle, bool fold_case) {
  if (!hay || !needle) return nullptr;
  size_t hay_len = std::strlen(hay);
  size_t needle_len = std::strlen(needle);
  // Keeps the unsigned subtraction below from wrapping around.
  if (needle_len > hay_len) return nullptr;
  // Starts at the last place the needle fits: for "abab" and "ab" the first position tried is 2,
  // which matches. An empty needle matches at the terminator.
  for (size_t pos = hay_len - needle_len + 1; pos-- > 0;) {
    bool same = fold_case ? fold_equal(hay + pos, needle, needle_len) : std::memcmp(hay + pos, needle, needle_len) == 0;
    if (same) return const_cast<char*>(hay + pos);
  }
  return nullptr;
}

}  // namespace

char* gen_strrstr(const char* hay, const char* needle) { return last_occurrence(hay, needle, false); }
char* gen_strrcasestr(const char* hay, const char* needle) { return last_occurrence(hay, needle, true); }

// ---- Splitting ----

char* gen_strtok_r(char* text, const char* delims, char** rest_out) {
  if (!text) return nullptr;
  // Leading delimiters are skipped, so no token is empty: ",,a,b" gives "a" and then "b". With an
  // empty set the whole text is one token.
  Delims set(delims);
  while (set.has(*text)) ++text;
  if (!*text) {
    // A null rest makes the next call return null at once, which ends the caller's loop.
    if (rest_out) *rest_out = nullptr;
    return nullptr;
  }
  return set.cut(text, rest_out);
}

char* gen_strsep(char* text, const char* delims, char** rest_out) {
  // Leading delimiters are kept, so ",a" gives "" and then "a". An empty text ends the split, so
  // "a," gives no empty last token. This return leaves *rest_out unwritten.
  if (!text || !*text) return nullptr;
  Delims set(delims);
  if (set.size() == 0) {
    if (rest_out) *rest_out = nullptr;
    return nullptr;
  }
  return set.cut(text, rest_out);
}

// ---- Patterns and words ----

int gen_wildmatch_n(const char* pattern, const char* text, int64_t n, int case_sensitive) {
  if (!pattern || !text) return 0;
  return wildmatch(pattern, text, n, case_sensitive != 0);
}

void gen_first_word(const char* line, char** word_out, const char** rest_out) {
  const char* rest = nullptr;
  char* word = nullptr;
  if (line) {
    bool quoted = false;
    const char* p = line;
    for (; *p; ++p) {
      // A backslash counts as an escape only before a quote or another backslash. Both characters
      // are stepped over, so an escaped quote does not toggle the quoting; the backslash stays in
      // the word.
      if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) {
        ++p;
      } else if (*p == '"') {
        quoted = !quoted;
      } else if (*p == ' ' && !quoted) {
        // Only one space is consumed; further ones stay at the front of the rest. Without an
        // unquoted space the rest is null.
        rest = p + 1;
        break;
      }
    }
    const char* start = line;
    size_t len = static_cast<size_t>(p - line);
    // Removes the enclosing quotes: for the line "a b" c, quotes included, the word is a b and the
    // rest is c.
    if (len >= 2 && start[0] == '"' && start[len - 1] == '"') {
      ++start;
      len -= 2;
    }
    word = gen_strndup(start, static_cast<int64_t>(len));
    size_t copied = word ? std::strlen(word) : 0;
    // A second enclosing pair is removed as well. When the word is a lone quote, both tests see
    // the same character, and the length check below yields an empty word instead of a negative
    // count.
    if (copied >= 1 && word[0] == '"' && word[copied - 1] == '"') {
      char* inner = gen_strndup(word + 1, copied >= 2 ? static_cast<int64_t>(copied - 2) : 0);
      gen_hook_free(word);
      word = inner;
    }
  }
  // The caller owns the word; without a place to store it, it is freed here.
  if (word_out)
    *word_out = word;
  else
    free_if(word);
  if (rest_out) *rest_out = rest;
}

// ---- URL parts ----

int gen_is_url(const char* s) {
  const char* mark = gen_strstr(s, "://");
  // The "://" must hold the first colon and the first slash of the text, so a mark further on,
  // after a path or another colon, does not count.
  return mark && std::strchr(s, ':') == mark && std::strchr(s, '/') == mark + 1;
}

const char* gen_url_host_span(const char* s, int32_t* len_out) {
  const char* mark = gen_strstr(s, "://");
  if (!mark) return nullptr;
  const char* host = mark + 3;
  const char* slash = std::strchr(host, '/');
  // The host reaches to the next slash or the end, so a port or user part stays in it. *len_out is
  // written only when a mark was found.
  if (len_out) *len_out = static_cast<int32_t>(slash ? slash - host : static_cast<ptrdiff_t>(std::strlen(host)));
  return host;
}

char* gen_url_host(const char* s) {
  int32_t len = 0;
  const char* host = gen_url_host_span(s, &len);
  return host ? gen_strndup(host, len) : nullptr;
}

const char* gen_url_path(const char* s) {
  int32_t len = 0;
  const char* host = gen_url_host_span(s, &len);
  // Points at the slash itself, or at the terminator when nothing follows the host.
  return host ? host + len : nullptr;
}

char* gen_url_scheme(const char* s) {
  const char* mark = gen_strstr(s, "://");
  return mark ? gen_strndup(s, mark - s) : nullptr;
}

// ---- Copies and assignment ----

char* gen_strdup(const char* s) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  char* out = new_text(len + 1);
  if (out) std::memcpy(out, s, len);
  return out;
}

char* gen_strndup(const char* s, int64_t n) {
  if (!s || n < 0) return nullptr;
  char* out = new_text(static_cast<uint64_t>(n) + 1);
  // strnlen stops at n, so s needs no terminator within its first n bytes. The block has room for
  // n characters even when s is shorter.
  if (out) std::memcpy(out, s, strnlen(s, static_cast<size_t>(n)));
  return out;
}

char* gen_strdup_lower(const char* s) { return dup_mapped(s, 'A', 'Z', 32); }
char* gen_strdup_upper(const char* s) { return dup_mapped(s, 'a', 'z', -32); }

// Frees old even when s is null or the allocation fails; the result is null then.
char* gen_strdup_free_old(char* old, const char* s) {
  char* out = gen_strdup(s);
  free_if(old);
  return out;
}

char* gen_strndup_free_old(char* old, const char* s, int64_t n) {
  char* out = gen_strndup(s, n);
  free_if(old);
  return out;
}

char* gen_strdup_printable(const char* s) {
  char* out = gen_strdup(s);
  if (!out) return nullptr;
  // Compacts in place: w never gets ahead of r, so no unread byte is overwritten. Control
  // characters except tab are dropped and bytes from 0x80 up are kept.
  char* w = out;
  for (const char* r = out; *r; ++r) {
    unsigned char c = static_cast<unsigned char>(*r);
    if ((c >= 0x20 && c != 0x7f) || c == '\t') *w++ = *r;
  }
  *w = 0;
  return out;
}

char* gen_strassign(char** slot, const char* s) {
  if (!slot) return nullptr;
  // Assigning a slot its own pointer keeps the block, so other pointers to it stay valid. A null s
  // otherwise empties the slot.
  if (*slot == s) return *slot;
  *slot = gen_strdup_free_old(*slot, s);
  return *slot;
}

char* gen_strnassign(char** slot, const char* s, int64_t n) {
  if (!slot) return nullptr;
  *slot = gen_strndup_free_old(*slot, s, n);
  return *slot;
}

// ---- Concatenation ----

char* gen_strcat_new(const char* a, const char* b) {
  // An empty a counts as missing, so the result is null when b is null too.
  if (!a || !*a) return gen_strdup(b);
  if (!b || !*b) return gen_strdup(a);
  const char* parts[] = {a, b};
  return join(parts, 2);
}

char* gen_strncat_new(const char* a, const char* b, int64_t n) {
  if (!a || !*a) return gen_strndup(b, n);
  if (!b || n <= 0) return gen_strdup(a);
  size_t len = std::strlen(a);
  // Sized by n, not by the length of b, so a large n costs memory even for a short b.
  char* out = new_text(len + static_cast<uint64_t>(n) + 1);
  if (!out) return nullptr;
  std::memcpy(out, a, len);
  std::memcpy(out + len, b, strnlen(b, static_cast<size_t>(n)));
  return out;
}

char* gen_strcat_free(char* a, const char* b) {
  char* out = gen_strcat_new(a, b);
  free_if(a);
  return out;
}

char* gen_strncat_free(char* a, const char* b, int32_t n) {
  char* out = gen_strncat_new(a, b, n);
  free_if(a);
  return out;
}

char* gen_strcat3_new(const char* a, const char* b, const char* c) {
  // Only null parts are passed on to the two-part form; three nulls therefore give null.
  if (!a) return gen_strcat_new(b, c);
  if (!b) return gen_strcat_new(a, c);
  if (!c) return gen_strcat_new(a, b);
  const char* parts[] = {a, b, c};
  return join(parts, 3);
}

char* gen_strcat3_free(char* a, const char* b, const char* c) {
  char* out = gen_strcat3_new(a, b, c);
  free_if(a);
  return out;
}

char* gen_strjoin_char(const char* a, char sep, const char* b) {
  // A zero separator would end the text early, so it means none.
  if (sep == 0) return gen_strcat_new(a, b);
  // The separator needs two non-null sides, but an empty one is enough: "" and "b" with ',' give
  // ",b".
  if (!a) return gen_strdup(b);
  if (!b) return gen_strdup(a);
  const char separator[2] = {sep, 0};
  const char* parts[] = {a, separator, b};
  return join(parts, 3);
}

char* gen_strjoin_char_free(char* a, char sep, const char* b) {
  char* out = gen_strjoin_char(a, sep, b);
  free_if(a);
  return out;
}

char* gen_strcat4_new(const char* a, const char* b, const char* c, const char* d) {
  // From four parts up nulls go straight to join, so all-null parts give an empty string rather
  // than null.
  const char* parts[] = {a, b, c, d};
  return join(parts, 4);
}

char* gen_strcat5_new(const char* a, const char* b, const char* c, const char* d, const char* e) {
  const char* parts[] = {a, b, c, d, e};
  return join(parts, 5);
}

char* gen_strcat6_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
  const char* parts[] = {a, b, c, d, e, f};
  return join(parts, 6);
}

char* gen_strcat7_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g) {
  const char* parts[] = {a, b, c, d, e, f, g};
  return join(parts, 7);
}

char* gen_strcat8_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g, const char* h) {
  const char* parts[] = {a, b, c, d, e, f, g, h};
  return join(parts, 8);
}

char* gen_strcat9_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g, const char* h, const char* i) {
  const char* parts[] = {a, b, c, d, e, f, g, h, i};
  return join(parts, 9);
}

char* gen_strcat4_free(char* a, const char* b, const char* c, const char* d) {
  const char* parts[] = {a, b, c, d};
  return join_free(a, parts, 4);
}

char* gen_strcat5_free(char* a, const char* b, const char* c, const char* d, const char* e) {
  const char* parts[] = {a, b, c, d, e};
  return join_free(a, parts, 5);
}

char* gen_strcat6_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
  const char* parts[] = {a, b, c, d, e, f};
  return join_free(a, parts, 6);
}

char* gen_strcat7_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g) {
  const char* parts[] = {a, b, c, d, e, f, g};
  return join_free(a, parts, 7);
}

char* gen_strcat8_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g, const char* h) {
  const char* parts[] = {a, b, c, d, e, f, g, h};
  return join_free(a, parts, 8);
}

char* gen_strcat9_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g, const char* h, const char* i) {
  const char* parts[] = {a, b, c, d, e, f, g, h, i};
  return join_free(a, parts, 9);
}

char* gen_strcat_int(const char* s, int32_t n) {
  // The longest value, -2147483648, takes 11 characters and the terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(n));
  return gen_strcat_new(s, digits);
}

char* gen_strjoin_char_int(const char* s, char sep, int32_t n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(n));
  return gen_strjoin_char(s, sep, digits);
}

char* gen_strcat_int_free(char* s, int32_t n) {
  char* out = gen_strcat_int(s, n);
  free_if(s);
  return out;
}

char* gen_strjoin_char_int_free(char* s, char sep, int32_t n) {
  char* out = gen_strjoin_char_int(s, sep, n);
  free_if(s);
  return out;
}

// ---- Hashes ----

int32_t gen_strhash_sampled(const char* s, int32_t n) {
  RunningHash hash;
  if (!s || n <= 0) return hash.result();
  if (n <= 9) {
    for (int32_t i = 0; i < n; ++i) hash.feed(s[i]);
    return hash.result();
  }
  // Longer texts are sampled at nine places: the start, the middle and the end. For n = 10, m is 5
  // and position 3 is skipped, so two texts that differ only there hash alike. From n = 10 up the
  // positions do not overlap.
  int32_t m = n / 2;
  const int32_t positions[] = {0, 1, 2, m - 1, m, m + 1, n - 3, n - 2, n - 1};
  for (int32_t pos : positions) hash.feed(s[pos]);
  return hash.result();
}

int32_t gen_strhash_padded(const char* s, int32_t n) {
  RunningHash hash;
  if (!s || n < 0) n = 0;
  for (int32_t i = 0; i < n; ++i) hash.feed(s[i]);
  // Short texts are filled up to nine characters with spaces, so "ab" and "ab " hash alike. Beyond
  // nine characters every one is hashed and nothing is added.
  for (int32_t i = n; i < 9; ++i) hash.feed(' ');
  return hash.result();
}

// ---- String arrays ----

char*** gen_strlist_init(char*** array, int32_t* count) {
  *array = nullptr;
  *count = 0;
  return array;
}

void gen_strlist_free(char*** array, int32_t* count) {
  if (!*array) return;
  // Entries may be null, since adding a null text stores one.
  for (int32_t i = 0; i < *count; ++i) free_if((*array)[i]);
  gen_hook_free(*array);
  *array = nullptr;
  *count = 0;
}

char* gen_strlist_add(char*** array, int32_t* count, const char* text) {
  return list_append(array, count, gen_strdup(text));
}

char* gen_strlist_addn(char*** array, int32_t* count, const char* text, int64_t n) {
  return list_append(array, count, gen_strndup(text, n));
}

char** gen_strlist_copy(char*** out, int32_t* count_out, char* const* source, int32_t count, int terminate) {
  int32_t entries = 0;
  char** copy = nullptr;
  if (source) {
    // A count of -1 asks for counting up to the null entry that must then end the source; any
    // other negative count means empty.
    entries = count < 0 ? 0 : count;
    if (count == -1)
      while (source[entries]) ++entries;
    // The extra slot is never written: it stays zero and serves as the closing null.
    copy = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(entries) + (terminate ? 1 : 0), sizeof(char*)));
    if (!copy) entries = 0;
    for (int32_t i = 0; copy && i < entries; ++i) {
      // A terminated copy ends at the first null entry, as its readers would stop there, and the
      // count is cut to match. Without termination, null entries are carried over as null.
      if (terminate && !source[i]) {
        entries = i;
        break;
      }
      copy[i] = gen_strdup(source[i]);
    }
  }
  *out = copy;
  if (count_out) *count_out = entries;
  return copy;
}

// Returns the first match, comparing with case when exact is nonzero and without it otherwise.
// Null entries do not match, as text is not null here.
int32_t gen_strlist_index(char* const* array, int32_t count, const char* text, int exact) {
  if (!array || !text) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (exact ? gen_streq(array[i], text) : gen_strequal(array[i], text)) return i;
  return -1;
}
