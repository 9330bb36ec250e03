#include "stp_ascii.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "gen_number.h"
#include "genout.h"
#include "indgen.h"

namespace {

// ---- Writing ----------------------------------------------------------------

// Room for n more bytes at the end of the message's data; the data end moves
// behind them.
char* appendRoom(STPMessage& m, size_t n) {
  if (n > static_cast<size_t>(INT_MAX - m.buffer.dataSize())) gen_out_of_memory(n);
  return reinterpret_cast<char*>(m.buffer.appendRoom(static_cast<int>(n)));
}

void put(STPMessage& m, const char* bytes, size_t n) {
  if (n > 0) memcpy(appendRoom(m, n), bytes, n);
}

void put(STPMessage& m, const char* text) {
  if (text) put(m, text, strlen(text));
}

void putName(STPMessage& m, const char* name) {
  put(m, name);
  put(m, ":", 1);
}

// The lower-case hexadecimal digits of value, at least minDigits of them,
// at out; returns their end.
char* hexDigits(char* out, uint64_t value, int minDigits) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "0x%x " and "0x%x%08x " (the high half, then the low half in eight digits).
void putHex32(STPMessage& m, uint32_t value) {
  char text[16] = {'0', 'x'};
  char* end = hexDigits(text + 2, value, 1);
  *end++ = ' ';
  put(m, text, static_cast<size_t>(end - text));
}

void putHex64(STPMessage& m, uint64_t value) {
  char text[24] = {'0', 'x'};
  char* end = hexDigits(text + 2, value >> 32, 1);
  end = hexDigits(end, value & 0xFFFFFFFF, 8);
  *end++ = ' ';
  put(m, text, static_cast<size_t>(end - text));
}

bool escaped(char c) { return c == '\n' || c == '"' || c == '\\'; }

// The quoted text with its escapes, or the word null.
void putEscaped(STPMessage& m, const char* text) {
  if (!text) {
    put(m, "null ", 5);
    return;
  }
  const size_t n = strlen(text);
  const size_t escapes = static_cast<size_t>(std::count_if(text, text + n, escaped));
  char* out = appendRoom(m, n + escapes + 3);
  *out++ = '"';
  for (const char* p = text; p < text + n; ++p) {
    if (escaped(*p)) {
      *out++ = '\\';
      *out++ = *p == '\n' ? 'n' : *p;
    } else {
      *out++ = *p;
    }
  }
  *out++ = '"';
  *out = ' ';
}

void putRaw(STPMessage& m, const char* text) {
  put(m, "\"", 1);
  put(m, text);
  put(m, "\" ", 2);
}

void putCount(STPMessage& m, int32_t count) {
  if (count < 0) return;
  put(m, "(", 1);
  putHex32(m, static_cast<uint32_t>(count));
  put(m, ")", 1);
}

// ---- Reading ----------------------------------------------------------------

// The text of a received body: it ends at the first zero byte or at the end
// of the data, whichever comes first.
struct Text {
  const char* start;  // the body's first byte
  const char* end;    // the data end
  char at(const char* p) const { return p < end ? *p : '\0'; }
  bool ended(const char* p) const { return at(p) == '\0'; }
};

Text textOf(const STPIncomingMessage& m) {
  const char* data = reinterpret_cast<const char*>(m.buffer.data());
  const int size = m.buffer.dataSize();
  return Text{data + std::clamp(m.header.headerLength, 0, size), data + size};
}

const char* readPos(const STPIncomingMessage& m) {
  return reinterpret_cast<const char*>(m.buffer.data()) + m.buffer.readOffset();
}

void setRead(STPIncomingMessage& m, const char* p) {
  m.buffer.seekRead(static_cast<int>(p - reinterpret_cast<const char*>(m.buffer.data())));
}

void setBoth(STPIncomingMessage& m, const char* p) {
  setRead(m, p);
  m.asciiNext = p;
}

// Parks the reader on the body's final zero word, or at the data end when
// the body does not end in one.
void park(STPIncomingMessage& m) {
  const Text t = textOf(m);
  const bool zeroWord = t.end - t.start >= 4 && std::all_of(t.end - 4, t.end, [](char c) { return c == '\0'; });
  setBoth(m, zeroWord ? t.end - 4 : t.end);
}

const char* skipBlanks(const Text& t, const char* p) {
  while (t.at(p) == ' ') ++p;
  return p;
}

// Past the next colon, or the end of the text; null when asked to.
const char* pastColon(const Text& t, const char* p, bool nullAtEnd) {
  while (!t.ended(p) && *p != ':') ++p;
  if (t.ended(p)) return nullAtEnd ? nullptr : p;
  return p + 1;
}

// Characters that end a run of plain string text.
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (unsigned char c : {'\0', '"', '\\'}) stop[c] = true;
  }
};
constexpr StringStops kStringStops;

// The first quote, backslash or zero byte from p on, or the end of the data.
const char* plainRun(const Text& t, const char* p) {
  while (p < t.end && !kStringStops.stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Behind the closing quote and its blanks, or the end of the text. A
// backslash passes the quote, backslash or n behind it.
const char* skipString(const Text& t, const char* p) {
  for (p = plainRun(t, p + 1); !t.ended(p); p = plainRun(t, p)) {
    if (*p == '"') return skipBlanks(t, p + 1);
    const char next = t.at(p + 1);  // behind a backslash
    p += next == '"' || next == '\\' || next == 'n' ? 2 : 1;
  }
  return p;
}

// A bare word or number: its first character, then up to a blank, "]", "}"
// or the end of the text; behind it and its blanks.
const char* skipWord(const Text& t, const char* p) {
  if (t.ended(p)) return p;
  for (++p; !t.ended(p) && *p != ' ' && *p != ']' && *p != '}';) ++p;
  return skipBlanks(t, p);
}

// Skips a record, an array or a counted array. They nest without
// recursion: levels holds the opening character of each one entered. Inside
// a record any character but a nested quote or bracket is passed one at a
// time; inside an array each element is a value.
const char* skipNested(const Text& t, const char* p) {
  std::string levels;
  bool atValue = true;
  for (;;) {
    if (atValue) {
      if (t.at(p) == '(') {
        while (!t.ended(p) && *p != ')') ++p;
        if (t.ended(p)) return p;
        p = skipBlanks(t, p + 1);
      }
      const char c = t.at(p);
      if (c == '{' || c == '[') {
        levels.push_back(c);
        p = skipBlanks(t, p + 1);
      } else {
        p = c == '"' ? skipString(t, p) : skipWord(t, p);
        if (levels.empty()) return p;
      }
      atValue = false;
      continue;
    }
    const char c = t.at(p);
    if (c == '\0') return p;
    if (c == (levels.back() == '{' ? '}' : ']')) {
      levels.pop_back();
      p = skipBlanks(t, p + 1);
      if (levels.empty()) return p;
    } else if (levels.back() == '[' || c == '"' || c == '[' || c == '{') {
      atValue = true;
    } else {
      ++p;
    }
  }
}

// Strings and words, the values of nearly every field, need no levels.
const char* skipValue(const Text& t, const char* p) {
  const char c = t.at(p);
  if (c == '"') return skipString(t, p);
  if (c == '{' || c == '[' || c == '(') return skipNested(t, p);
  return skipWord(t, p);
}

// Numbers: an optional sign, then "0x" and hexadecimal digits or decimal
// digits, wrapping on overflow. The read position stops behind the digits.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<int8_t>(d);
    for (int d = 0; d < 6; ++d) value['a' + d] = value['A' + d] = static_cast<int8_t>(10 + d);
  }
};
constexpr HexDigits kHexDigits;

int hexValue(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

template <typename T>
T parseNumber(STPIncomingMessage& m, const char* at) {
  const Text t = textOf(m);
  const char* p = skipBlanks(t, at);
  const bool negative = t.at(p) == '-';
  if (negative || t.at(p) == '+') ++p;
  T value = 0;
  if (t.at(p) == '0' && t.at(p + 1) == 'x') {
    for (p += 2; hexValue(t.at(p)) >= 0; ++p) value = static_cast<T>(value * 16 + static_cast<T>(hexValue(*p)));
  } else {
    for (; t.at(p) >= '0' && t.at(p) <= '9'; ++p) value = static_cast<T>(value * 10 + static_cast<T>(*p - '0'));
  }
  setRead(m, p);
  return negative ? static_cast<T>(0 - value) : value;
}

char* copyText(const char* p, size_t n) {
  char* text = static_cast<char*>(gen_hook_zalloc(n + 1, 1));
  memcpy(text, p, n);
  return text;
}

// The n characters at p with \n made a newline and every other backslash
// dropped before the character it hides, in a block with room for the NUL.
char* unescape(const char* p, size_t n) {
  char* text = static_cast<char*>(gen_hook_zalloc(n + 1, 1));
  char* out = text;
  for (const char* end = p + n; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) {
      ++p;
      *out++ = *p == 'n' ? '\n' : *p;
    } else {
      *out++ = *p;
    }
  }
  return text;
}

// The word at p: its length, and both positions behind it and its blanks
// (the read position only when moveRead is set).
const char* wordAt(STPIncomingMessage& m, const char* p, int32_t& length, bool moveRead) {
  const Text t = textOf(m);
  p = skipBlanks(t, p);
  const char* end = p;
  while (!t.ended(end) && *end != ' ') ++end;
  const char* behind = skipBlanks(t, end);
  m.asciiNext = behind;
  if (moveRead) setRead(m, behind);
  length = static_cast<int32_t>(end - p);
  return length > 0 ? p : "";
}

const char* quotedAt(STPIncomingMessage& m, const char* p, int32_t& length) {
  const Text t = textOf(m);
  p = skipBlanks(t, p);
  length = 0;
  if (t.at(p) != '"') return "";
  const char* end = p + 1;
  while (!t.ended(end) && *end != '"') ++end;
  setBoth(m, t.ended(end) ? end : skipBlanks(t, end + 1));
  length = static_cast<int32_t>(end - (p + 1));
  return length > 0 ? p + 1 : "";
}

// Elements take at least two characters but the last, which needs one, so
// this bounds every count that the text at p can hold.
uint32_t countBound(const Text& t, const char* p) {
  const int64_t left = std::max<int64_t>(t.end - p, 0);
  return static_cast<uint32_t>(std::min<int64_t>((left + 1) / 2, UINT32_MAX));
}

// The array whose value starts at p: "(count)" then "[", or "[" alone.
uint32_t enterArrayAt(STPIncomingMessage& m, const char* p) {
  const Text t = textOf(m);
  if (t.at(p) == '(') {
    // The body's copy is followed by zero bytes, so the number ends there.
    char* after = nullptr;
    const uint32_t written = gen_strtoul(p + 1, &after, 0);
    p = skipBlanks(t, std::min<const char*>(after, t.end));
    if (!t.ended(p)) ++p;  // the ")"
    p = skipBlanks(t, p);
    const uint32_t count = std::min(written, countBound(t, p));
    if (t.at(p) == '[') {
      setBoth(m, p + 1);
    } else {
      park(m);
    }
    return count;
  }
  if (t.at(p) == '[') {
    if (t.at(skipBlanks(t, p + 1)) != ']') gen_warning("unspecified stp ascii array size");
    setBoth(m, p + 1);
    return 0;
  }
  park(m);
  return 0;
}

// Skips what is left of a record or array up to its closing character;
// parks the reader when the text ends first.
void leave(STPIncomingMessage& m, const char* saved, char closing) {
  const Text t = textOf(m);
  const char* p = skipBlanks(t, readPos(m));
  while (t.at(p) != closing) {
    if (t.ended(p)) {
      park(m);
      m.asciiNext = saved;
      return;
    }
    p = skipBlanks(t, pastColon(t, p, false));
    p = skipBlanks(t, skipValue(t, p));
  }
  setRead(m, p + 1);
  m.asciiNext = saved;
}

// The colon behind the name when the text at p is the name and a colon;
// else null.
const char* nameAt(const Text& t, const char* p, const char* name) {
  while (*name != '\0' && t.at(p) == *name) {
    ++p;
    ++name;
  }
  return *name == '\0' && t.at(p) == ':' ? p : nullptr;
}

bool levelEnds(const Text& t, const char* p) {
  const char c = t.at(p);
  return c == '\0' || c == ']' || c == '}';
}

// The closing quote is the first one that no backslash hides. A string the
// text ends in runs to the end; when its last character is a backslash it
// is copied as written. plainEnd receives the end of a closed string
// without backslashes, which is where skipping it ends too; else null.
char* parseString(STPIncomingMessage& m, const char* at, const char** plainEnd) {
  *plainEnd = nullptr;
  const Text t = textOf(m);
  const char* p = skipBlanks(t, at);
  if (t.at(p) != '"') {
    const bool null = static_cast<size_t>(t.end - p) >= 5 && memcmp(p, "null ", 5) == 0;
    setRead(m, null ? p + 5 : at);
    return nullptr;
  }
  const char* open = p + 1;
  bool backslash = false;
  bool trailingBackslash = false;
  const char* q = plainRun(t, open);
  for (; !t.ended(q) && *q != '"'; q = plainRun(t, q)) {
    backslash = true;
    trailingBackslash = t.ended(q + 1);
    q += trailingBackslash ? 1 : 2;
  }
  setRead(m, t.ended(q) ? q : q + 1);
  if (!backslash && !t.ended(q)) *plainEnd = q + 1;
  const size_t n = static_cast<size_t>(q - open);
  return backslash && !trailingBackslash ? unescape(open, n) : copyText(open, n);
}

// A field found: its value, and whether it was the first field examined
// from the read position, in which case the next-field position moves
// behind it.
struct Found {
  const char* value = nullptr;
  bool inOrder = false;
};

// asciiFindField but for the moves of the read position to the value and of
// the next-field position behind it, which the caller makes.
Found locate(STPIncomingMessage& m, const char* name) {
  const Text t = textOf(m);
  if (!name) name = "";
  const char* next = skipBlanks(t, m.asciiNext);
  bool inOrder = next == skipBlanks(t, readPos(m));
  if (!inOrder) setRead(m, next);
  for (const char* scan = next; !levelEnds(t, scan);) {
    if (const char* colon = nameAt(t, scan, name)) return Found{skipBlanks(t, colon + 1), inOrder};
    inOrder = false;
    const char* colon = pastColon(t, scan, true);
    if (!colon) return Found{};
    scan = skipValue(t, colon);
  }
  return Found{};
}

// A field read as a number: the parse stopped at the read position; when it
// took characters up to what ends a word, that is where skipping ends too.
template <typename T>
T getNumber(STPIncomingMessage& m, const char* name) {
  const Found found = locate(m, name);
  if (!found.value) return 0;
  const T value = parseNumber<T>(m, found.value);
  if (found.inOrder) {
    const Text t = textOf(m);
    const char* end = readPos(m);
    const char c = t.at(end);
    const bool wordEnd = c == '\0' || c == ' ' || c == ']' || c == '}';
    m.asciiNext = end > found.value && wordEnd ? skipBlanks(t, end) : skipValue(t, found.value);
  }
  return value;
}

}  // namespace

// ---- Writers ----------------------------------------------------------------

void asciiPutToken(STPMessage& m, const char* text) {
  put(m, text);
  put(m, " ", 1);
}

void asciiPutInt(STPMessage& m, const char* name, uint32_t value) {
  putName(m, name);
  putHex32(m, value);
}

void asciiPutIntElement(STPMessage& m, uint32_t value) { putHex32(m, value); }

void asciiPutInt64(STPMessage& m, const char* name, uint64_t value) {
  putName(m, name);
  putHex64(m, value);
}

void asciiPutInt64Element(STPMessage& m, uint64_t value) { putHex64(m, value); }

void asciiPutString(STPMessage& m, const char* name, const char* text) {
  putName(m, name);
  putEscaped(m, text);
}

void asciiPutStringElement(STPMessage& m, const char* text) { putEscaped(m, text); }

void asciiPutWord(STPMessage& m, const char* name, const char* text) {
  putName(m, name);
  asciiPutToken(m, text);
}

void asciiPutRawString(STPMessage& m, const char* name, const char* text) {
  put(m, name);
  put(m, ":", 1);
  putRaw(m, text);
}

void asciiPutRawStringElement(STPMessage& m, const char* text) { putRaw(m, text); }

void asciiBeginArray(STPMessage& m, const char* name, int32_t count) {
  putName(m, name);
  asciiBeginArrayElement(m, count);
}

void asciiBeginArrayElement(STPMessage& m, int32_t count) {
  putCount(m, count);
  put(m, "[ ", 2);
}

void asciiEndArray(STPMessage& m) { put(m, " ] ", 3); }

void asciiBeginStruct(STPMessage& m, const char* name) {
  putName(m, name);
  asciiBeginStructElement(m);
}

void asciiBeginStructElement(STPMessage& m) { put(m, "{ ", 2); }

void asciiEndStruct(STPMessage& m) { put(m, " } ", 3); }

void asciiPutText(STPMessage& m, const char* text) { put(m, text); }

// Plain bytes: no element-size byte, whatever the message's word order.
void asciiPutBytes(STPMessage& m, const void* bytes, int32_t n) {
  const char* p = static_cast<const char*>(bytes);
  if (p && n > 0 && *p != '\0') put(m, p, static_cast<size_t>(n));
}

// ---- Readers ----------------------------------------------------------------

const char* asciiFindField(STPIncomingMessage& m, const char* name) {
  const Found found = locate(m, name);
  if (!found.value) return nullptr;
  setRead(m, found.value);
  if (found.inOrder) m.asciiNext = skipValue(textOf(m), found.value);
  return found.value;
}

const char* asciiSkipValue(const STPIncomingMessage& m, const char* p) { return p ? skipValue(textOf(m), p) : p; }

uint32_t asciiParseInt(STPIncomingMessage& m) { return parseNumber<uint32_t>(m, readPos(m)); }

uint64_t asciiParseInt64(STPIncomingMessage& m) { return parseNumber<uint64_t>(m, readPos(m)); }

uint32_t asciiGetInt(STPIncomingMessage& m, const char* name) { return getNumber<uint32_t>(m, name); }

uint64_t asciiGetInt64(STPIncomingMessage& m, const char* name) { return getNumber<uint64_t>(m, name); }

char* asciiParseString(STPIncomingMessage& m) {
  const char* plainEnd = nullptr;
  return parseString(m, readPos(m), &plainEnd);
}

char* asciiGetString(STPIncomingMessage& m, const char* name) {
  const Found found = locate(m, name);
  if (!found.value) return nullptr;
  const char* plainEnd = nullptr;
  char* text = parseString(m, found.value, &plainEnd);
  if (found.inOrder) {
    const Text t = textOf(m);
    m.asciiNext = plainEnd ? skipBlanks(t, plainEnd) : skipValue(t, found.value);
  }
  return text;
}

const char* asciiGetWord(STPIncomingMessage& m, const char* name, int32_t& length) {
  length = 0;
  const char* value = asciiFindField(m, name);
  return value ? wordAt(m, value, length, true) : "";
}

const char* asciiNextWord(STPIncomingMessage& m, int32_t& length) { return wordAt(m, readPos(m), length, true); }

const char* asciiPeekWord(STPIncomingMessage& m, int32_t& length) { return wordAt(m, readPos(m), length, false); }

const char* asciiGetQuoted(STPIncomingMessage& m, const char* name, int32_t& length) {
  length = 0;
  const char* value = asciiFindField(m, name);
  return value ? quotedAt(m, value, length) : "";
}

const char* asciiNextQuoted(STPIncomingMessage& m, int32_t& length) { return quotedAt(m, readPos(m), length); }

uint32_t asciiEnterArray(STPIncomingMessage& m, const char*& saved, const char* name) {
  const char* value = asciiFindField(m, name);
  saved = m.asciiNext;
  if (value) return enterArrayAt(m, value);
  park(m);
  return 0;
}

uint32_t asciiEnterArrayElement(STPIncomingMessage& m, const char*& saved) {
  saved = m.asciiNext;
  return enterArrayAt(m, skipBlanks(textOf(m), readPos(m)));
}

void asciiLeaveArray(STPIncomingMessage& m, const char* saved) { leave(m, saved, ']'); }

void asciiEnterStruct(STPIncomingMessage& m, const char*& saved, const char* name) {
  const char* value = asciiFindField(m, name);
  saved = m.asciiNext;
  if (value && textOf(m).at(value) == '{')
    setBoth(m, value + 1);
  else
    park(m);
}

void asciiEnterStructElement(STPIncomingMessage& m, const char*& saved) {
  saved = m.asciiNext;
  const Text t = textOf(m);
  const char* p = skipBlanks(t, readPos(m));
  if (t.at(p) == '{')
    setBoth(m, p + 1);
  else
    park(m);
}

void asciiLeaveStruct(STPIncomingMessage& m, const char* saved) { leave(m, saved, '}'); }

const char* asciiNextField(STPIncomingMessage& m, const char*& name, int32_t& nameLength) {
  const Text t = textOf(m);
  const char* p = skipBlanks(t, m.asciiNext);
  setRead(m, p);
  name = nullptr;
  nameLength = 0;
  if (levelEnds(t, p)) return nullptr;
  const char* value = skipBlanks(t, pastColon(t, p, false));
  name = p;
  nameLength = static_cast<int32_t>(std::find(p, value, ':') - p);
  setRead(m, value);
  m.asciiNext = skipValue(t, value);
  return value;
}

const char* asciiNextValue(STPIncomingMessage& m) {
  const Text t = textOf(m);
  const char* p = skipBlanks(t, m.asciiNext);
  setRead(m, p);
  if (levelEnds(t, p)) return nullptr;
  m.asciiNext = skipValue(t, p);
  return p;
}

const char* asciiSkipSpaces(const STPIncomingMessage& m, const char* p) { return skipBlanks(textOf(m), p); }

const char* asciiSkipPastColon(const STPIncomingMessage& m, const char* p) {
  const Text t = textOf(m);
  return skipBlanks(t, pastColon(t, p, false));
}

void asciiEnterBrace(STPIncomingMessage& m) {
  const Text t = textOf(m);
  const char* p = skipBlanks(t, readPos(m));
  if (t.at(p) == '{') setBoth(m, p + 1);
}

// ---- Bodies from text -------------------------------------------------------

const char* stpBodyStart(const STPMessage& m) { return m.bodyStart(); }

const char* stpReadPosition(const STPIncomingMessage& m) { return m.readPosition(); }

STPMessage* stpMessageFromText(const char* text) { return STPMessage::initFromText(text); }

STPIncomingMessage* stpIncomingFromText(const char* text) { return STPIncomingMessage::initFromText(text); }
