/*
 * Writes message bodies in the blank-separated text form and parses such text back into a tree of
 * values. The writer appends to one string: a named put call writes the name and colon, then calls
 * the unnamed form for the value. The parser is a recursive descent over one shared offset:
 * items() loops over item(), item() splits off a name and calls value(), and value() returns to
 * items() for a record or array. The first failure is recorded and passed up as false. Words stay
 * text until an accessor converts them.
 */
#include "wirepeer_ascii.h"

#include <cstdio>

namespace wirepeer {

namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Only the low half is padded, so 5 becomes "0x000000005" (high half "0", then "00000005") and
// 0x100000002 becomes "0x100000002".
std::string hex64(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%x%08x", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
  return text;
}

// Escapes just what Parser::string() undoes; other control characters pass through unchanged. The
// blank after the closing quote is already included, so callers must not add another.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\" ";
}

// Parses a number word; max is the largest value of the result type.
std::optional<uint64_t> parseNumber(std::string_view word, uint64_t max) {
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  unsigned base = 10;
  if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, so value * base + digit can't pass max. With max 0xFFFFFFFF and
    // value 429496729, digit 5 gives a limit of 429496729 and passes, while digit 6 gives
    // 429496728 and fails.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  // The mask cuts the 64-bit negation to the result's width, which works only because max is all
  // one bits: "-1" gives 0xFFFFFFFF for 32 bits.
  return negative ? (max & (0 - value)) : value;
}

// Holds a view, so the text must outlive the parser; the parsed values own copies of their
// characters. Each parsing step leaves m_pos just behind what it consumed.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_source(text) {}

  AsciiBody body() {
    AsciiBody out;
    out.kind = AsciiValue::Kind::Record;
    items(out.items, '\0', true, 0);
    out.error = m_error;
    return out;
  }

 private:
  // Bounds the recursion between items() and value(). The body is depth 0, so 64 nested records or
  // arrays parse and the 65th fails.
  static constexpr int kMaxNesting = 64;

  bool atEnd() const { return m_pos >= m_source.size(); }
  void skipBlanks() {
    while (!atEnd() && m_source[m_pos] == ' ') ++m_pos;
  }
  // Returns false so that a caller can fail and return in one statement. The offset reported is
  // the current m_pos, so call it before moving on.
  bool fail(const std::string& what) {
    if (m_error.empty()) m_error = what + " at offset " + std::to_string(m_pos);
    return false;
  }

  // Items up to the closing character (none for the body: the end of the text).
  bool items(std::vector<AsciiItem>& out, char close, bool named, int depth) {
    if (depth > kMaxNesting) return fail("nesting too deep");
    for (;;) {
      skipBlanks();
      // Running out of text is a normal end only for the body; a record or array still waits for
      // its closing character.
      if (atEnd()) return close == '\0' || fail(std::string("missing '") + close + "'");
      if (m_source[m_pos] == close) {
        ++m_pos;
        return true;
      }
      // The wanted closer was handled above, so a bracket here is a stray or mismatched one, such
      // as '}' inside an array.
      if (m_source[m_pos] == ']' || m_source[m_pos] == '}') return fail(std::string("unexpected '") + m_source[m_pos] + "'");
      AsciiItem item;
      const bool good = this->item(item, named, depth);
      // Stored before the result is checked, so a half-read item and its nested items stay in the
      // tree after an error.
      out.push_back(std::move(item));
      if (!good) return false;
      // Even the last item needs its blank: "{ a:1 }" parses, "{ a:1}" fails at the brace.
      if (atEnd() || m_source[m_pos] != ' ') return fail("missing blank after an item");
    }
  }

  bool item(AsciiItem& out, bool named, int depth) {
    const char c = m_source[m_pos];
    // Array elements are parsed with named false, so "a:b" there stays one word. Text opening with
    // a quote or bracket is a value at once, which keeps a colon inside a string from being taken
    // for a name's end.
    if (named && c != '"' && c != '{' && c != '[' && c != '(') {
      size_t j = m_pos;
      while (j < m_source.size() && m_source[j] != ' ' && m_source[j] != ':' && m_source[j] != ']' && m_source[j] != '}') ++j;
      // Without a colon m_pos stays put and value() rereads the characters as a bare word. Only
      // the first colon splits: "a:b:c" is the name a with the word "b:c".
      if (j < m_source.size() && m_source[j] == ':') {
        out.named = true;
        out.name = std::string(m_source.substr(m_pos, j - m_pos));
        m_pos = j + 1;
      }
    }
    return value(out.value, depth);
  }

  bool value(AsciiValue& v, int depth) {
    // At the end of the text a blank stands in, which leads to the word branch and an empty word;
    // items() then reports the blank that is absent.
    const char c = atEnd() ? ' ' : m_source[m_pos];
    if (c == '"') return string(v);
    if (c == '{') {
      ++m_pos;
      v.kind = AsciiValue::Kind::Record;
      return items(v.items, '}', true, depth + 1);
    }
    // count() moves m_pos past the parentheses while c keeps the old '(', so the next test takes
    // both array forms and looks for '[' at the new position.
    if (c == '(' && !count(v)) return false;
    if (c == '(' || c == '[') {
      if (atEnd() || m_source[m_pos] != '[') return fail("missing '[' after an array count");
      ++m_pos;
      v.kind = AsciiValue::Kind::Array;
      return items(v.items, ']', false, depth + 1);
    }
    size_t j = m_pos;
    while (j < m_source.size() && m_source[j] != ' ' && m_source[j] != ']' && m_source[j] != '}') ++j;
    v.text = std::string(m_source.substr(m_pos, j - m_pos));
    m_pos = j;
    return true;
  }

  bool string(AsciiValue& v) {
    size_t j = m_pos + 1;
    while (j < m_source.size() && m_source[j] != '"') j += (m_source[j] == '\\' && j + 1 < m_source.size()) ? 2 : 1;
    if (j >= m_source.size()) return fail("unterminated string");
    v.kind = AsciiValue::Kind::String;
    // The raw copy serves strings written without escaping, where a backslash stands for itself
    // and undoing escapes would change the text.
    v.raw = std::string(m_source.substr(m_pos + 1, j - m_pos - 1));
    for (size_t i = 0; i < v.raw.size(); ++i) {
      if (v.raw[i] == '\\' && i + 1 < v.raw.size()) {
        ++i;
        v.text += v.raw[i] == 'n' ? '\n' : v.raw[i];
      } else {
        v.text += v.raw[i];
      }
    }
    m_pos = j + 1;
    return true;
  }

  // "(", the count, blanks, ")" and blanks; the count in C's base-0 forms.
  bool count(AsciiValue& v) {
    ++m_pos;
    size_t j = m_pos;
    while (j < m_source.size() && m_source[j] != ' ' && m_source[j] != ')') ++j;
    std::string_view digits = m_source.substr(m_pos, j - m_pos);
    std::optional<uint64_t> n;
    // A leading zero means octal here, unlike in parseNumber(): "010" is eight. A lone "0" goes
    // the other way and gives zero.
    if (digits.size() > 1 && digits[0] == '0' && digits[1] != 'x') {
      n = 0;
      for (char d : digits.substr(1)) {
        // Once n is at most 0x1FFFFFFF, n * 8 + 7 still fits in 32 bits.
        if (d < '0' || d > '7' || *n > (0xFFFFFFFFu >> 3)) return fail("bad array count");
        n = *n * 8 + static_cast<uint64_t>(d - '0');
      }
    } else {
      n = parseNumber(digits, 0xFFFFFFFFu);
    }
    // An empty count makes n nullopt, and testing that first keeps digits[0] from reading an empty
    // view. Signs are refused here because parseNumber() accepts them.
    if (!n || digits[0] == '-' || digits[0] == '+') return fail("bad array count");
    v.count = static_cast<uint32_t>(*n);
    m_pos = j;
    skipBlanks();
    if (atEnd() || m_source[m_pos] != ')') return fail("missing ')' after an array count");
    ++m_pos;
    skipBlanks();
    return true;
  }

  std::string_view m_source;
  size_t m_pos = 0;
  std::string m_error;
};

}  // namespace

// The value must follow the colon directly: the parser reads "a: 1 " as a field a with an empty
// word, then a separate bare word 1.
void AsciiWriter::name(std::string_view name) {
  m_text += name;
  m_text += ':';
}

// A count of zero is still written, as "(0x0 )[ "; only nullopt leaves out the parentheses.
void AsciiWriter::count(std::optional<uint32_t> count) {
  if (count) m_text += "(" + hex32(*count) + " )";
  m_text += "[ ";
}

// Nothing is escaped, so a word holding a blank or a closing bracket would not read back as one
// word.
AsciiWriter& AsciiWriter::token(std::string_view word) {
  m_text += word;
  m_text += ' ';
  return *this;
}

AsciiWriter& AsciiWriter::putInt(std::string_view n, uint32_t value) {
  name(n);
  return intElement(value);
}

AsciiWriter& AsciiWriter::intElement(uint32_t value) { return token(hex32(value)); }

AsciiWriter& AsciiWriter::putInt64(std::string_view n, uint64_t value) {
  name(n);
  return int64Element(value);
}

AsciiWriter& AsciiWriter::int64Element(uint64_t value) { return token(hex64(value)); }

AsciiWriter& AsciiWriter::putString(std::string_view n, std::optional<std::string_view> text) {
  name(n);
  return stringElement(text);
}

// The null string is a bare word and the text "null" is quoted, so the reader can tell them apart.
AsciiWriter& AsciiWriter::stringElement(std::optional<std::string_view> text) {
  m_text += text ? quoted(*text) : "null ";
  return *this;
}

AsciiWriter& AsciiWriter::putWord(std::string_view n, std::string_view word) {
  name(n);
  return token(word);
}

AsciiWriter& AsciiWriter::putRawString(std::string_view n, std::string_view text) {
  name(n);
  return rawStringElement(text);
}

// The text goes out unchanged, so a double quote in it ends the string early for the parser above.
AsciiWriter& AsciiWriter::rawStringElement(std::string_view text) {
  m_text += '"';
  m_text += text;
  m_text += "\" ";
  return *this;
}

AsciiWriter& AsciiWriter::beginArray(std::string_view n, std::optional<uint32_t> count) {
  name(n);
  return beginArrayElement(count);
}

AsciiWriter& AsciiWriter::beginArrayElement(std::optional<uint32_t> count) {
  this->count(count);
  return *this;
}

// After an element this leaves two blanks before the bracket, which skipBlanks() accepts. No
// nesting is tracked, so the caller must pair each begin with the matching end.
AsciiWriter& AsciiWriter::endArray() {
  m_text += " ] ";
  return *this;
}

AsciiWriter& AsciiWriter::beginStruct(std::string_view n) {
  name(n);
  return beginStructElement();
}

AsciiWriter& AsciiWriter::beginStructElement() {
  m_text += "{ ";
  return *this;
}

AsciiWriter& AsciiWriter::endStruct() {
  m_text += " } ";
  return *this;
}

// The width decides what a negative word means: "-1" is 0xFFFFFFFF here and 64 one bits from
// u64(). The word "null" is no number and gives nullopt.
std::optional<uint32_t> AsciiValue::u32() const {
  if (kind != Kind::Word) return std::nullopt;
  const std::optional<uint64_t> n = parseNumber(text, 0xFFFFFFFFu);
  return n ? std::optional<uint32_t>(static_cast<uint32_t>(*n)) : std::nullopt;
}

std::optional<uint64_t> AsciiValue::u64() const {
  if (kind != Kind::Word) return std::nullopt;
  return parseNumber(text, ~uint64_t{0});
}

// The pointer refers into items, so it dies with this value; don't keep one taken from a temporary
// body.
const AsciiValue* AsciiValue::field(std::string_view name) const {
  for (const AsciiItem& item : items) {
    if (item.named && item.name == name) return &item.value;
  }
  return nullptr;
}

std::optional<uint32_t> AsciiValue::u32(std::string_view name) const {
  const AsciiValue* v = field(name);
  return v ? v->u32() : std::nullopt;
}

std::optional<uint64_t> AsciiValue::u64(std::string_view name) const {
  const AsciiValue* v = field(name);
  return v ? v->u64() : std::nullopt;
}

std::optional<std::string> AsciiValue::string(std::string_view name) const {
  const AsciiValue* v = field(name);
  if (!v || v->kind != Kind::String) return std::nullopt;
  return v->text;
}

// A null string counts as a word, so this returns "null" for it where string() returns nullopt.
std::optional<std::string> AsciiValue::word(std::string_view name) const {
  const AsciiValue* v = field(name);
  if (!v || v->kind != Kind::Word) return std::nullopt;
  return v->text;
}

// Only the very first item counts: "MSG a:1 " gives "MSG", while a body opening with a field or a
// quoted string gives nullopt.
std::optional<std::string> AsciiBody::nameToken() const {
  if (items.empty() || items[0].named || items[0].value.kind != Kind::Word) return std::nullopt;
  return items[0].value.text;
}

AsciiBody parseAscii(std::string_view text) { return Parser(text).body(); }

}  // namespace wirepeer
