/*
 * Encodes tagged binary fields into a byte vector and decodes them again. The writer pads and
 * appends in call order, and fills in the length of a record or array once its content is written.
 * The reader indexes its whole scope in the constructor, checking tags and lengths, and lookups
 * then take fields from that index and decode their bytes. A record is read by a second reader
 * over the same bytes with offsets still counted from the body's start, so alignment agrees at
 * each depth. Both sides must use the same word order flag, which also decides whether arrays
 * carry a size byte.
 */
#include "wirepeer_binary.h"

#include <algorithm>
#include <cstring>

namespace wirepeer {

namespace {

// The first length refused; anything below it fits a signed 32-bit integer.
constexpr uint32_t kLengthLimit = 0x80000000u;

// Rounds up to a multiple of to, which must not be zero: 5 becomes 8 for to = 4, and 8 stays 8.
size_t alignUp(size_t at, size_t to) { return (at + to - 1) / to * to; }

bool validSize(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

}  // namespace

// Alignment counts from the start of the buffer, not of the current record. The padding bytes are
// zero.
void BinaryWriter::align(size_t to) { m_bytes.resize(alignUp(m_bytes.size(), to), 0); }

// Aligning first is what lets a string or single byte end anywhere: the next tag adds the padding,
// outside the length of the field before it.
void BinaryWriter::word(uint32_t value) {
  align(4);
  appendWord(m_bytes, value);
}

// Each half goes through word(), so a 64-bit value is aligned to 4 bytes, not 8.
void BinaryWriter::word64(uint64_t value) {
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  const uint32_t low = static_cast<uint32_t>(value);
  word(m_lowWordFirst ? low : high);
  word(m_lowWordFirst ? high : low);
}

BinaryWriter& BinaryWriter::putString(int32_t number, std::optional<std::string_view> text) {
  word(tagWord(number, kKindString));
  // Null is a zero length with no bytes, while an empty string has length 1 and its zero byte.
  // "ab" has length 3.
  if (!text) {
    word(0);
    return *this;
  }
  word(static_cast<uint32_t>(text->size() + 1));
  m_bytes.insert(m_bytes.end(), text->begin(), text->end());
  m_bytes.push_back(0);
  return *this;
}

BinaryWriter& BinaryWriter::putU8(int32_t number, uint8_t value) {
  word(tagWord(number, kKindU8));
  m_bytes.push_back(value);
  return *this;
}

BinaryWriter& BinaryWriter::putU16(int32_t number, uint16_t value) {
  word(tagWord(number, kKindU16));
  align(2);
  m_bytes.push_back(static_cast<uint8_t>(value));
  m_bytes.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

BinaryWriter& BinaryWriter::putU32(int32_t number, uint32_t value) {
  word(tagWord(number, kKindU32));
  word(value);
  return *this;
}

BinaryWriter& BinaryWriter::putU64(int32_t number, uint64_t value) {
  word(tagWord(number, kKindU64));
  word64(value);
  return *this;
}

BinaryWriter& BinaryWriter::putFloat(int32_t number, float value) {
  uint32_t bits;
  // Copies the bit pattern; a cast would convert the number to an integer instead.
  std::memcpy(&bits, &value, sizeof bits);
  word(tagWord(number, kKindFloat));
  word(bits);
  return *this;
}

BinaryWriter& BinaryWriter::putDouble(int32_t number, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  word(tagWord(number, kKindDouble));
  word64(bits);
  return *this;
}

// Writes a placeholder length and returns the offset just behind it. An offset stays valid when
// the vector reallocates, as a pointer would not.
size_t BinaryWriter::beginLength(uint32_t tag) {
  word(tag);
  word(0);
  return m_bytes.size();
}

// Counts everything since the mark, inner padding included, and stores it low byte first in the
// four bytes before the mark. With mark 8 and 20 bytes written, the length is 12. Close a record
// before writing the field that follows it, or that field becomes part of its content.
void BinaryWriter::patchLength(size_t mark) {
  const uint32_t length = static_cast<uint32_t>(m_bytes.size() - mark);
  for (int i = 0; i < 4; ++i) m_bytes[mark - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

size_t BinaryWriter::beginStruct(int32_t number) { return beginLength(tagWord(number, kKindRecord)); }

BinaryWriter& BinaryWriter::endStruct(size_t mark) {
  patchLength(mark);
  return *this;
}

void BinaryWriter::elements(const std::vector<uint64_t>& values, unsigned elementSize) {
  // The size byte usually leaves the buffer unaligned, and the padding before the first element
  // then counts in the array's length. With the byte at offset 8, a 4-byte element starts at 12,
  // and one element makes a length of 8. An empty list gets no padding.
  if (m_lowWordFirst) m_bytes.push_back(static_cast<uint8_t>(elementSize));
  for (uint64_t v : values) {
    if (elementSize == 1) {
      m_bytes.push_back(static_cast<uint8_t>(v));
    } else if (elementSize == 2) {
      align(2);
      m_bytes.push_back(static_cast<uint8_t>(v));
      m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    } else if (elementSize == 4) {
      word(static_cast<uint32_t>(v));
    } else if (elementSize == 8) {
      word64(v);
    } else {
      // Other sizes put that many zero bytes for each value in place of the value.
      m_bytes.resize(m_bytes.size() + elementSize, 0);
    }
  }
}

BinaryWriter& BinaryWriter::putArray(int32_t number, const std::vector<uint64_t>& values, unsigned elementSize) {
  const size_t mark = beginLength(tagWord(number, kKindArray));
  elements(values, elementSize);
  patchLength(mark);
  return *this;
}

BinaryWriter& BinaryWriter::putCountedArray(int32_t number, const std::vector<uint64_t>& values,
                                            unsigned elementSize) {
  const size_t mark = beginLength(tagWord(number, kKindArray));
  // The count comes before the size byte that elements() may add; numbers() reads them in this
  // order.
  word(static_cast<uint32_t>(values.size()));
  elements(values, elementSize);
  patchLength(mark);
  return *this;
}

// Keeps a pointer to the body, which must outlive this reader and the record readers made from it.
BinaryReader::BinaryReader(const Bytes& body, bool lowWordFirst) : BinaryReader(&body, 0, body.size(), lowWordFirst) {}

BinaryReader::BinaryReader(const Bytes* body, size_t begin, size_t end, bool lowWordFirst)
    : m_body(body), m_lowWordFirst(lowWordFirst), m_present(true) {
  scan(begin, end);
  // Sized after the scan so that each indexed field has its own flag.
  m_taken.assign(m_fields.size(), false);
}

// Keeps the first error only. The nullopt result lets a lookup fail and return in one statement.
std::nullopt_t BinaryReader::fail(const std::string& what, size_t at) {
  if (m_error.empty()) m_error = what + " at offset " + std::to_string(at);
  return std::nullopt;
}

// Checks no bounds: callers pass offsets that scan() or numbers() has already held against the
// scope.
uint32_t BinaryReader::word(size_t at) const { return readWord(m_body->data() + at); }

uint64_t BinaryReader::word64(size_t at) const {
  const uint64_t first = word(at);
  const uint64_t second = word(at + 4);
  return m_lowWordFirst ? (second << 32 | first) : (first << 32 | second);
}

void BinaryReader::scan(size_t begin, size_t end) {
  size_t pos = begin;
  for (;;) {
    pos = alignUp(pos, 4);
    // Fewer than four bytes left is a normal end, like a zero tag, and sets no error.
    if (pos + 4 > end) return;
    const uint32_t tag = word(pos);
    if (tag == 0) return;
    const size_t at = pos;
    pos += 4;
    const unsigned kind = (tag >> 4) & 0xF;
    const unsigned size = tag & 0xF;
    const bool sized = kind == 1 || kind == 4 || kind == 5;
    if (kind < 1 || kind > 5) {
      fail("unknown field kind " + std::to_string(tag & 0xFF), at);
      return;
    }
    // Strings, records and arrays must have size 0 and the other kinds must not. So 0x14 and 0x20
    // fail as low bytes, 0x23 fails for its size of 3, and 0x31 fails because a float has 4 or 8
    // bytes.
    if (sized != (size == 0) || (size != 0 && !validSize(size)) || (kind == 3 && size != 4 && size != 8)) {
      fail("bad value size in tag word " + std::to_string(tag), at);
      return;
    }
    size_t length = size;
    if (size == 0) {
      if (pos + 4 > end) {
        fail("missing length word", at);
        return;
      }
      const uint32_t announced = word(pos);
      pos += 4;
      if (announced >= kLengthLimit) {
        fail("length word " + std::to_string(announced) + " out of range", at);
        return;
      }
      length = announced;
    }
    // Compares with the space left instead of adding to pos, so a huge length can't wrap. pos is
    // at most end here, since the checks above covered the words already read.
    if (length > end - pos) {
      fail("field runs past the end of its scope", at);
      return;
    }
    // Fields indexed before an error stay available to lookups, so callers need ok() to know
    // whether the whole scope was read.
    m_fields.push_back(BinaryField{tag, pos, length});
    pos += length;
  }
}

// The field is used up even if the caller then finds the wrong kind, so a second lookup of that
// number moves on to the next one. The pointer refers into m_fields and lives no longer than the
// reader.
const BinaryField* BinaryReader::take(int32_t number) {
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_taken[i] && m_fields[i].number() == number) {
      m_taken[i] = true;
      return &m_fields[i];
    }
  }
  return nullptr;
}

std::optional<uint64_t> BinaryReader::number(int32_t n) {
  const BinaryField* f = take(n);
  // Compares the high nibble only, which accepts all four unsigned sizes. scan() has limited the
  // length to 1, 2, 4 or 8, so the default case below is 8 bytes.
  if (!f || (f->kind() >> 4) != 2) return std::nullopt;
  const uint8_t* at = m_body->data() + f->offset;
  switch (f->length) {
    case 1:
      return at[0];
    case 2:
      // Low byte first: 0x34 0x12 gives 0x1234.
      return static_cast<uint64_t>(at[0] | at[1] << 8);
    case 4:
      return word(f->offset);
    default:
      return word64(f->offset);
  }
}

// A wider field is cut to its low 32 bits: 0x100000001 gives 1.
std::optional<uint32_t> BinaryReader::u32(int32_t n) {
  const std::optional<uint64_t> v = number(n);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

std::optional<double> BinaryReader::real(int32_t n) {
  const BinaryField* f = take(n);
  if (!f || (f->kind() >> 4) != 3) return std::nullopt;
  if (f->length == 4) {
    const uint32_t bits = word(f->offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const uint64_t bits = word64(f->offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::optional<std::string> BinaryReader::string(int32_t n) {
  const BinaryField* f = take(n);
  // The zero length check also protects the index of the last byte below.
  if (!f || f->kind() != kKindString || f->length == 0) return std::nullopt;
  const uint8_t* at = m_body->data() + f->offset;
  if (at[f->length - 1] != 0) return fail("string without its terminating zero", f->offset);
  // Built from the length, so zero bytes inside the text are kept.
  return std::string(reinterpret_cast<const char*>(at), f->length - 1);
}

// A missing record, or a field of another kind, gives a reader without fields, so lookups on it
// return nullopt. Errors inside the record stay in the returned reader and don't reach this one;
// check both.
BinaryReader BinaryReader::record(int32_t n) {
  const BinaryField* f = take(n);
  if (!f || f->kind() != kKindRecord) return BinaryReader();
  return BinaryReader(m_body, f->offset, f->offset + f->length, m_lowWordFirst);
}

// A missing field or another kind gives nullopt without an error; a malformed array sets one.
std::optional<NumberArray> BinaryReader::countedArray(int32_t n, unsigned elementSize) {
  const BinaryField* f = take(n);
  if (!f || f->kind() != kKindArray) return std::nullopt;
  return numbers(*f, true, elementSize);
}

std::optional<NumberArray> BinaryReader::array(int32_t n, unsigned elementSize) {
  const BinaryField* f = take(n);
  if (!f || f->kind() != kKindArray) return std::nullopt;
  return numbers(*f, false, elementSize);
}

std::optional<NumberArray> BinaryReader::numbers(const BinaryField& f, bool counted, unsigned elementSize) {
  const size_t end = f.offset + f.length;
  size_t pos = f.offset;
  size_t count = 0;
  if (counted) {
    if (end - pos < 4) return fail("array without its count", f.offset);
    count = word(pos);
    pos += 4;
  }
  NumberArray out;
  out.elementSize = elementSize;
  if (m_lowWordFirst) {
    if (pos >= end) return fail("array without its element size", f.offset);
    out.elementSize = (*m_body)[pos++];
  }
  const size_t size = out.elementSize;
  if (!validSize(out.elementSize)) return fail("bad array element size", f.offset);
  // Where the first element would start. With the count at offset 8 and the size byte at 12, that
  // is 13, 14 or 16 for elements of 1, 2 or 4 bytes.
  const size_t first = alignUp(pos, std::min<size_t>(size, 4));
  // With no bytes left the array is empty and count stays 0. Otherwise the bytes from the first
  // element on must divide evenly; first > end is tested before the subtraction, which would wrap.
  if (!counted && pos < end) {
    if (first > end || (end - first) % size != 0) return fail("array length is no whole number of elements", f.offset);
    count = (end - first) / size;
  }
  // The writer pads only ahead of an element, so an empty array ends right after its header and
  // must not be moved forward.
  if (count > 0) pos = first;
  // The division bounds count before count * size is formed, so the product can't overflow. The
  // elements must then end exactly at the field's end, with no bytes left over.
  if (pos > end || count > (end - pos) / size || pos + count * size != end) {
    return fail("array length disagrees with its elements", f.offset);
  }
  // Reserved only now, when count is known to match bytes that are present.
  out.values.reserve(count);
  for (size_t i = 0; i < count; ++i, pos += size) {
    const uint8_t* at = m_body->data() + pos;
    if (size == 1) {
      out.values.push_back(at[0]);
    } else if (size == 2) {
      out.values.push_back(static_cast<uint64_t>(at[0] | at[1] << 8));
    } else if (size == 4) {
      out.values.push_back(word(pos));
    } else {
      out.values.push_back(word64(pos));
    }
  }
  return out;
}

}  // namespace wirepeer
