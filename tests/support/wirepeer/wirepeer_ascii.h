#pragma once
// Ascii STP bodies (control, command and ascii messages): a writer of the
// field forms and a strict reader that parses a whole body into items.
//
// Text forms: every item is followed by one blank; a field is name:value;
// 32-bit numbers "0x%x", 64-bit numbers "0x%x%08x" (high half, then the low
// half as eight digits); strings in double quotes with \n, \" and \\ as the
// only escapes, the bare word null for a null string; raw strings quoted and
// unescaped; records "{ " fields " } "; arrays with an optional count
// "(0x%x )" before "[ " elements " ] ".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wirepeer_packet.h"

namespace wirepeer {

class AsciiWriter {
 public:
  // A bare word, such as the message name that opens an ascii body.
  AsciiWriter& token(std::string_view word);
  AsciiWriter& putInt(std::string_view name, uint32_t value);
  AsciiWriter& intElement(uint32_t value);
  AsciiWriter& putInt64(std::string_view name, uint64_t value);
  AsciiWriter& int64Element(uint64_t value);
  // std::nullopt writes the null string.
  AsciiWriter& putString(std::string_view name, std::optional<std::string_view> text);
  AsciiWriter& stringElement(std::optional<std::string_view> text);
  AsciiWriter& putWord(std::string_view name, std::string_view word);
  AsciiWriter& putRawString(std::string_view name, std::string_view text);
  AsciiWriter& rawStringElement(std::string_view text);
  // Without a count the array has no "(0x%x )" piece.
  AsciiWriter& beginArray(std::string_view name, std::optional<uint32_t> count);
  AsciiWriter& beginArrayElement(std::optional<uint32_t> count);
  AsciiWriter& endArray();
  AsciiWriter& beginStruct(std::string_view name);
  AsciiWriter& beginStructElement();
  AsciiWriter& endStruct();

  const std::string& text() const { return m_text; }
  Bytes bytes() const { return Bytes(m_text.begin(), m_text.end()); }

 private:
  void name(std::string_view name);
  void count(std::optional<uint32_t> count);
  std::string m_text;
};

struct AsciiItem;

// One parsed value. Numbers, names and null are words; their meaning comes
// from the accessors.
struct AsciiValue {
  enum class Kind { Word, String, Record, Array };
  Kind kind = Kind::Word;
  std::string text;               // Word: the word; String: the text with escapes undone
  std::string raw;                // String: the characters between the quotes as written
  std::optional<uint32_t> count;  // Array: the count written before it, if any
  std::vector<AsciiItem> items;   // Record: its items; Array: its elements

  bool isNull() const { return kind == Kind::Word && text == "null"; }
  // A word in the number forms: "0x" and hex digits, or decimal digits,
  // optionally after "-" (two's complement); nullopt for anything else or a
  // value that does not fit.
  std::optional<uint32_t> u32() const;
  std::optional<uint64_t> u64() const;

  // Records and the body: the first field of that name, or null.
  const AsciiValue* field(std::string_view name) const;
  std::optional<uint32_t> u32(std::string_view name) const;
  std::optional<uint64_t> u64(std::string_view name) const;
  // The text of a string field; nullopt when missing, null or not a string.
  std::optional<std::string> string(std::string_view name) const;
  std::optional<std::string> word(std::string_view name) const;
};

struct AsciiItem {
  bool named = false;  // a name:value field, else a bare value
  std::string name;
  AsciiValue value;
};

// A whole body, parsed as a record without braces.
struct AsciiBody : AsciiValue {
  std::string error;  // empty when the text is well formed
  bool ok() const { return error.empty(); }
  // The leading bare word (the message name of ascii and command bodies).
  std::optional<std::string> nameToken() const;
};

// Parses text up to its end (give Packet::text(), which stops at the zero
// word). On malformed text the items read so far are kept and error says
// what and where.
AsciiBody parseAscii(std::string_view text);

}  // namespace wirepeer
