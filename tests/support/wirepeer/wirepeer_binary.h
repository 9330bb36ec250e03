#pragma once
// Binary STP bodies (type 15): tagged fields.
//
// Each field starts with a tag word at a 4-byte boundary: the field number
// shifted left by 8, or-ed with a kind code whose high nibble is the kind
// (1 string, 2 unsigned, 3 float, 4 record, 5 array) and whose low nibble is
// the value size; a size of 0 means that a 32-bit length word follows. A
// string's length counts its terminating zero (0 for the null string);
// a record's counts its content; an array's counts the bytes after the
// length word. 16-bit values are aligned to 2, 32- and 64-bit values to 4; a
// 64-bit value is two 32-bit words, high word first unless the packet has
// flag 0x200. An array holds an optional 32-bit count, then, with flag 0x200
// only, one byte giving the element size, then the elements aligned to their
// size (at most 4). A zero tag word ends the body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wirepeer_packet.h"

namespace wirepeer {

// Kind codes of the tag word's low byte.
constexpr uint32_t kKindString = 0x10;
constexpr uint32_t kKindU8 = 0x21;
constexpr uint32_t kKindU16 = 0x22;
constexpr uint32_t kKindU32 = 0x24;
constexpr uint32_t kKindU64 = 0x28;
constexpr uint32_t kKindFloat = 0x34;
constexpr uint32_t kKindDouble = 0x38;
constexpr uint32_t kKindRecord = 0x40;
constexpr uint32_t kKindArray = 0x50;

// Field numbers that the contents of list records use on both sides.
constexpr int32_t kTagCount = 22;
constexpr int32_t kTagElements = 23;

constexpr uint32_t tagWord(int32_t number, uint32_t kind) { return static_cast<uint32_t>(number) << 8 | kind; }

class BinaryWriter {
 public:
  // lowWordFirst: the packet will carry flag 0x200.
  explicit BinaryWriter(bool lowWordFirst = false) : m_lowWordFirst(lowWordFirst) {}

  // std::nullopt writes the null string.
  BinaryWriter& putString(int32_t number, std::optional<std::string_view> text);
  BinaryWriter& putU8(int32_t number, uint8_t value);
  BinaryWriter& putU16(int32_t number, uint16_t value);
  BinaryWriter& putU32(int32_t number, uint32_t value);
  BinaryWriter& putU64(int32_t number, uint64_t value);
  BinaryWriter& putFloat(int32_t number, float value);
  BinaryWriter& putDouble(int32_t number, double value);
  // A record: fields written between begin and end are its content.
  size_t beginStruct(int32_t number);
  BinaryWriter& endStruct(size_t mark);
  // Number arrays of elements of 1, 2, 4 or 8 bytes.
  BinaryWriter& putArray(int32_t number, const std::vector<uint64_t>& values, unsigned elementSize);
  BinaryWriter& putCountedArray(int32_t number, const std::vector<uint64_t>& values, unsigned elementSize);

  bool lowWordFirst() const { return m_lowWordFirst; }
  const Bytes& bytes() const { return m_bytes; }

 private:
  void align(size_t to);
  void word(uint32_t value);
  void word64(uint64_t value);
  void elements(const std::vector<uint64_t>& values, unsigned elementSize);
  size_t beginLength(uint32_t tag);
  void patchLength(size_t mark);

  bool m_lowWordFirst;
  Bytes m_bytes;
};

// One field as found on the wire. Offsets are from the start of the body.
struct BinaryField {
  uint32_t tag = 0;
  size_t offset = 0;  // first byte of the value (behind the length word when there is one)
  size_t length = 0;  // value bytes; for strings the length word, terminating zero included

  int32_t number() const { return static_cast<int32_t>(tag) >> 8; }
  uint32_t kind() const { return tag & 0xFF; }
};

struct NumberArray {
  unsigned elementSize = 0;  // as found on the wire (the size byte with flag 0x200)
  std::vector<uint64_t> values;
};

// Reads one scope (the body, or a record's content) strictly: every field's
// length must stay inside the scope, kinds must be the five known ones, and
// nothing is allocated beyond the bytes present. A lookup takes the first
// field of that number not taken yet, so repeated numbers are read one
// after another.
class BinaryReader {
 public:
  BinaryReader() = default;
  BinaryReader(const Bytes& body, bool lowWordFirst);

  bool present() const { return m_present; }  // false for a record that was missing
  const std::string& error() const { return m_error; }
  bool ok() const { return m_error.empty(); }
  const std::vector<BinaryField>& fields() const { return m_fields; }

  // The field, marked as taken; null when no untaken field has that number.
  const BinaryField* take(int32_t number);
  // Unsigned fields of any size; nullopt when missing or of another kind.
  std::optional<uint64_t> number(int32_t number);
  std::optional<uint32_t> u32(int32_t number);
  std::optional<double> real(int32_t number);
  // nullopt when missing or the null string (the field tells them apart).
  std::optional<std::string> string(int32_t number);
  BinaryReader record(int32_t number);
  // Counted arrays carry their count; plain arrays take as many elements as
  // the length holds. elementSize is used when the packet has no size byte.
  std::optional<NumberArray> countedArray(int32_t number, unsigned elementSize);
  std::optional<NumberArray> array(int32_t number, unsigned elementSize);

 private:
  BinaryReader(const Bytes* body, size_t begin, size_t end, bool lowWordFirst);
  void scan(size_t begin, size_t end);
  std::nullopt_t fail(const std::string& what, size_t at);
  uint32_t word(size_t at) const;
  uint64_t word64(size_t at) const;
  std::optional<NumberArray> numbers(const BinaryField& field, bool counted, unsigned elementSize);

  const Bytes* m_body = nullptr;
  bool m_lowWordFirst = false;
  bool m_present = false;
  std::vector<BinaryField> m_fields;
  std::vector<bool> m_taken;
  std::string m_error;
};

}  // namespace wirepeer
