#include "ut_bytebuffer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>

#include "indgen.h"

namespace {

int64_t alignUp(int64_t offset, int alignment) { return (offset + alignment - 1) & ~int64_t(alignment - 1); }

// Arrays align their first element by the element size: 2 to even offsets,
// 4 and 8 to multiples of 4, every other size not at all.
int arrayAlignment(int size) {
  if (size == 2) return 2;
  return size == 4 || size == 8 ? 4 : 1;
}

bool plainSize(int size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// On a little-endian host the wire form of a 16-, 32- or 64-bit value (and
// of an 8-byte array element stored low word first) is its memory form.
constexpr bool kWireIsMemory = std::endian::native == std::endian::little;

template <typename T>
uint64_t loadWord(const uint8_t* p) {
  T value;
  memcpy(&value, p, sizeof value);
  return value;
}

uint64_t loadLe(const uint8_t* p, int n) {
  if (kWireIsMemory && n == 2) return loadWord<uint16_t>(p);
  if (kWireIsMemory && n == 4) return loadWord<uint32_t>(p);
  if (kWireIsMemory && n == 8) return loadWord<uint64_t>(p);
  uint64_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

void storeLe(uint8_t* p, uint64_t value, int n) {
  if (kWireIsMemory && (n == 2 || n == 4 || n == 8)) {
    memcpy(p, &value, size_t(n));
    return;
  }
  for (int i = 0; i < n; ++i) p[i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
}

uint64_t joinWords(uint32_t first, uint32_t second, bool lowWordFirst) {
  return lowWordFirst ? uint64_t(second) << 32 | first : uint64_t(first) << 32 | second;
}

// Offset of p in the buffer's storage, or -1 when it lies elsewhere. A put of
// the buffer's own bytes finds them through it after growth moved them.
int64_t storageOffset(const ByteBuffer& b, const void* p) {
  std::less<const void*> before;
  const uint8_t* start = b.data();
  if (!start || before(p, start) || !before(p, start + b.capacity())) return -1;
  return static_cast<const uint8_t*>(p) - start;
}

const uint8_t* rebased(const ByteBuffer& b, int64_t offset, const void* p) {
  return offset < 0 ? static_cast<const uint8_t*>(p) : b.data() + offset;
}

// A block of n bytes that are not cleared: the allocation cells clear what
// they hand out, but a block that realloc grows keeps its new part as it is.
// Small blocks are taken cleared: clearing them costs less than a second
// allocation.
constexpr int64_t kClearedBelow = 4096;

uint8_t* unclearedBlock(int64_t n) {
  if (n < kClearedBelow) return static_cast<uint8_t*>(gen_hook_zalloc(uint64_t(n), 1));
  return static_cast<uint8_t*>(gen_hook_realloc(gen_hook_zalloc(1, 1), n));
}

char* newText(const uint8_t* bytes, int64_t n) {
  char* text = static_cast<char*>(gen_hook_zalloc(uint64_t(n) + 1, 1));
  if (n > 0) memcpy(text, bytes, size_t(n));
  return text;
}

}  // namespace

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(int capacity) {
  if (capacity > 0) m_start = static_cast<uint8_t*>(gen_hook_zalloc(uint64_t(capacity), 1));
  m_cursor = m_end = m_start;
  m_capEnd = m_start + std::max(capacity, 0);
  m_clean = std::max(capacity, 0);
}

ByteBuffer::ByteBuffer(const void* bytes, int size) {
  size = std::max(size, 0);
  if (size > 0) {
    m_start = unclearedBlock(size);
    memcpy(m_start, bytes, size_t(size));
  }
  m_cursor = m_start;
  m_end = m_capEnd = m_start + size;
  m_clean = size;
}

ByteBuffer::~ByteBuffer() {
  if (m_start) gen_hook_free(m_start);
}

// Growth at least doubles the storage, so appending is amortised constant
// time; positions keep their offsets. The new storage is cleared only when
// it is shown (clearUpTo).
void ByteBuffer::growBy(int64_t n) {
  n = std::max<int64_t>(n, 0);
  int64_t oldCapacity = capacity();
  int64_t newCapacity = oldCapacity == 0 ? n + 14 : 2 * oldCapacity + n;
  if (newCapacity > INT_MAX) gen_out_of_memory(uint64_t(newCapacity));
  reserve(static_cast<int>(newCapacity));
}

void ByteBuffer::reserve(int n) {
  if (n <= capacity()) return;
  int cursor = readOffset();
  int end = dataSize();
  m_start = m_start ? static_cast<uint8_t*>(gen_hook_realloc(m_start, n)) : unclearedBlock(n);
  m_cursor = m_start + cursor;
  m_end = m_start + end;
  m_capEnd = m_start + n;
}

void ByteBuffer::adopt(uint8_t* block, int capacity, int size) {
  if (m_start) gen_hook_free(m_start);
  m_start = m_cursor = block;
  m_end = block + size;
  m_clean = size;
  m_capEnd = block + capacity;
}

void ByteBuffer::clearFrom(int end) {
  memset(m_start + m_clean, 0, size_t(end - m_clean));
  m_clean = end;
}

uint8_t* ByteBuffer::appendRoom(int n) {
  if (n < 0) return nullptr;
  ensureFree(n);
  uint8_t* at = m_end;
  m_end += n;
  wrote(m_end);
  return at;
}

int ByteBuffer::grow(int n) {
  growBy(n);
  return dataSize();
}

void ByteBuffer::ensureFree(int64_t n) {
  if (dataSize() + n > capacity()) growBy(n);
}

int ByteBuffer::seekRead(int offset) {
  int old = readOffset();
  m_cursor = offset > capacity() ? m_end : m_start + std::max(offset, 0);
  return old;
}

int ByteBuffer::seekWrite(int offset) {
  int old = dataSize();
  offset = std::max(offset, 0);
  if (offset > capacity()) growBy(int64_t(offset) - capacity());
  m_end = m_start + offset;
  clearUpTo(m_end);
  return old;
}

int ByteBuffer::skip(int n) {
  int old = readOffset();
  int64_t target = std::clamp<int64_t>(int64_t(old) + n, 0, dataSize());
  m_cursor = m_start + target;
  return old;
}

ByteBuffer& ByteBuffer::seekReadFromEnd(int n) {
  m_cursor = m_start + std::clamp<int64_t>(int64_t(dataSize()) - n, 0, dataSize());
  return *this;
}

ByteBuffer& ByteBuffer::limitFromCursor(int n) {
  m_end = m_start + std::clamp<int64_t>(int64_t(readOffset()) + n, 0, capacity());
  clearUpTo(m_end);
  return *this;
}

// The data end never moves before the storage start, even when the cursor
// stood past it; the vacated tail is cleared so alignment gaps stay zero.
void ByteBuffer::compact() {
  int consumed = readOffset();
  if (consumed <= 0) return;
  clearUpTo(m_capEnd);
  int kept = capacity() - consumed;
  memmove(m_start, m_cursor, size_t(kept));
  memset(m_start + kept, 0, size_t(consumed));
  m_cursor = m_start;
  m_end = m_start + std::max(dataSize() - consumed, 0);
}

void ByteBuffer::putInt8(uint8_t value) {
  ensureFree(1);
  *m_end++ = value;
  wrote(m_end);
}

void ByteBuffer::putInt16(uint16_t value) {
  ensureFree(3);
  m_end = m_start + alignUp(dataSize(), 2);
  clearUpTo(m_end);
  storeLe(m_end, value, 2);
  m_end += 2;
  wrote(m_end);
}

void ByteBuffer::putInt32(uint32_t value) {
  ensureFree(7);
  m_end = m_start + alignUp(dataSize(), 4);
  clearUpTo(m_end);
  storeLe(m_end, value, 4);
  m_end += 4;
  wrote(m_end);
}

void ByteBuffer::putInt64(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  uint32_t high = static_cast<uint32_t>(value >> 32);
  putInt32(m_wordOrder ? low : high);
  putInt32(m_wordOrder ? high : low);
}

void ByteBuffer::putFloat(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  putInt32(bits);
}

void ByteBuffer::putDouble(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  putInt64(bits);
}

void ByteBuffer::putText(const char* text) {
  size_t n = strlen(text);
  if (n == 0) return;
  int64_t own = storageOffset(*this, text);
  ensureFree(int64_t(n));
  memmove(m_end, rebased(*this, own, text), n);
  m_end += n;
  wrote(m_end);
}

void ByteBuffer::putString(const char* text) {
  if (!text) {
    putInt32(0);
    return;
  }
  size_t n = strlen(text) + 1;
  int64_t own = storageOffset(*this, text);
  putInt32(static_cast<uint32_t>(n));
  ensureFree(int64_t(n));
  memmove(m_end, rebased(*this, own, text), n);
  m_end += n;
  wrote(m_end);
}

// Writes count elements of the given size at the data end, which the caller
// has aligned and made room for.
void ByteBuffer::putElements(const uint8_t* elements, int count, int size) {
  int64_t bytes = int64_t(count) * size;
  if (bytes == 0) return;
  if (size == 1 || (kWireIsMemory && (size == 2 || size == 4 || (size == 8 && m_wordOrder)))) {
    memmove(m_end, elements, size_t(bytes));
  } else if (size == 8) {
    for (int i = 0; i < count; ++i) {
      uint64_t value = loadLe(elements + 8 * i, 8);
      uint64_t first = m_wordOrder ? value : value >> 32;
      uint64_t second = m_wordOrder ? value >> 32 : value;
      storeLe(m_end + 8 * i, first, 4);
      storeLe(m_end + 8 * i + 4, second, 4);
    }
  } else if (size == 2 || size == 4) {
    for (int i = 0; i < count; ++i) storeLe(m_end + size * i, loadLe(elements + size * i, size), size);
  } else {
    memset(m_end, 0, size_t(bytes));
  }
  m_end += bytes;
  wrote(m_end);
}

void ByteBuffer::putArray(const void* elements, int count, int size) {
  putArrayFrom(storageOffset(*this, elements), elements, count, size);
}

void ByteBuffer::putArrayFrom(int64_t own, const void* elements, int count, int size) {
  if (m_wordOrder) putInt8(static_cast<uint8_t>(size));
  if (count <= 0 || size <= 0) {
    count = 0;
    size = std::max(size, 1);
  }
  ensureFree(int64_t(count) * size + size - 1);
  m_end = m_start + alignUp(dataSize(), arrayAlignment(size));
  clearUpTo(m_end);
  putElements(rebased(*this, own, elements), count, size);
}

void ByteBuffer::putCountedArray(const void* elements, int count, int size) {
  // Elements of this buffer's own storage are found by their offset, taken
  // before the count is put: putting it can move the storage.
  int64_t own = storageOffset(*this, elements);
  putInt32(static_cast<uint32_t>(count));
  putArrayFrom(own, elements, count, size);
}

void ByteBuffer::putWordAt(int offset, uint32_t value) { storeLe(m_start + offset, value, 4); }

int ByteBuffer::putInt32At(int& offset, uint32_t value) {
  int64_t at = alignUp(std::max(offset, 0), 4);
  if (at + 4 > capacity()) growBy(at + 4 - capacity());
  clearUpTo(m_start + at);
  putWordAt(static_cast<int>(at), value);
  wrote(m_start + at + 4);
  offset = static_cast<int>(at + 4);
  return offset;
}

void ByteBuffer::putInt64At(int& offset, uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  uint32_t high = static_cast<uint32_t>(value >> 32);
  putInt32At(offset, m_wordOrder ? low : high);
  putInt32At(offset, m_wordOrder ? high : low);
}

void ByteBuffer::putArrayAt(int& offset, const void* elements, int count, int size) {
  int oldEnd = seekWrite(offset);
  putArray(elements, count, size);
  offset = dataSize();
  seekWrite(oldEnd);
}

int ByteBuffer::readOffsetClamped(int offset) const { return std::max(offset, 0); }

uint8_t ByteBuffer::getInt8At(int& offset) const {
  int at = readOffsetClamped(offset);
  if (at < dataSize()) {
    offset = at + 1;
    return m_start[at];
  }
  offset = dataSize();
  return 0;
}

uint16_t ByteBuffer::getInt16At(int& offset) const {
  int64_t at = alignUp(readOffsetClamped(offset), 2);
  int64_t left = dataSize() - at;
  if (left >= 2) {
    offset = static_cast<int>(at + 2);
    return static_cast<uint16_t>(loadLe(m_start + at, 2));
  }
  offset = dataSize();
  return left == 1 ? m_start[at] : 0;
}

// A short read yields the partial value of exactly one or two bytes left;
// three bytes left, or none, yield 0.
uint32_t ByteBuffer::getInt32At(int& offset) const {
  int64_t at = alignUp(readOffsetClamped(offset), 4);
  int64_t left = dataSize() - at;
  if (left >= 4) {
    offset = static_cast<int>(at + 4);
    return static_cast<uint32_t>(loadLe(m_start + at, 4));
  }
  offset = dataSize();
  return left == 1 || left == 2 ? static_cast<uint32_t>(loadLe(m_start + at, int(left))) : 0;
}

uint64_t ByteBuffer::getInt64At(int& offset) const {
  uint32_t first = getInt32At(offset);
  uint32_t second = getInt32At(offset);
  return joinWords(first, second, m_wordOrder);
}

float ByteBuffer::getFloatAt(int& offset) const {
  uint32_t bits = getInt32At(offset);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

double ByteBuffer::getDoubleAt(int& offset) const {
  uint64_t bits = getInt64At(offset);
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// Reads a string's length prefix and returns the offset of its characters,
// or -1 for the null string. The characters must lie within the data and
// hold their terminating zero; a string that lacks it is skipped as null.
int ByteBuffer::stringField(int& offset, int& length) const {
  uint32_t n = getInt32At(offset);
  if (n == 0) return -1;
  if (n > uint32_t(dataSize() - offset)) {
    offset = dataSize();
    return -1;
  }
  int at = offset;
  offset += int(n);
  if (!memchr(m_start + at, 0, n)) return -1;
  length = int(n);
  return at;
}

char* ByteBuffer::getStringAt(int& offset) const {
  int length = 0;
  int at = stringField(offset, length);
  return at < 0 ? nullptr : newText(m_start + at, length);
}

const char* ByteBuffer::getStringRefAt(int& offset) const {
  int length = 0;
  int at = stringField(offset, length);
  return at < 0 ? nullptr : reinterpret_cast<const char*>(m_start + at);
}

void ByteBuffer::getArrayAt(int& offset, void* elements, int count, int size) const {
  int wire = m_wordOrder ? getInt8At(offset) : std::max(size, 0);
  count = std::max(count, 0);
  int64_t at = alignUp(readOffsetClamped(offset), arrayAlignment(wire));
  int64_t left = dataSize() - at;
  int64_t whole = count;
  if (left >= whole * wire) {
    offset = static_cast<int>(at + whole * wire);
  } else {
    whole = wire > 0 ? std::max<int64_t>(left, 0) / wire : 0;
    offset = dataSize();
  }
  uint8_t* out = static_cast<uint8_t*>(elements);
  if (kWireIsMemory && wire == size && plainSize(size) && (size != 8 || m_wordOrder)) {
    if (whole > 0) memmove(out, m_start + at, size_t(whole * size));
  } else {
    convertElements(at, wire, out, size, whole);
  }
  if (size > 0 && count > whole) memset(out + whole * size, 0, size_t((count - whole) * size));
}

// Converts n data elements of size wire, from offset at, into the caller's
// elements of size `size`, as getArray does element by element.
void ByteBuffer::convertElements(int64_t at, int wire, uint8_t* out, int size, int64_t n) const {
  bool convertible = plainSize(wire) && plainSize(size);
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* in = m_start + at + i * wire;
    uint64_t value = wire == 8 ? joinWords(uint32_t(loadLe(in, 4)), uint32_t(loadLe(in + 4, 4)), m_wordOrder)
                               : loadLe(in, std::min(wire, 4));
    storeLe(out + i * size, convertible ? value : 0, size);
  }
}

// The count comes from the data, so the array is never made larger than the
// elements that the remaining bytes hold; a count beyond them is cut to the
// elements present, the cut is reported through count, and the read ends at
// the data end like any short read.
void* ByteBuffer::countedArray(int& offset, int& count, int size) const {
  int32_t announced = static_cast<int32_t>(getInt32At(offset));
  int probe = offset;
  int wire = m_wordOrder ? getInt8At(probe) : std::max(size, 0);
  int64_t left = dataSize() - alignUp(readOffsetClamped(probe), arrayAlignment(wire));
  int64_t present = wire > 0 && size > 0 ? std::max<int64_t>(left, 0) / wire : 0;
  count = static_cast<int>(std::clamp<int64_t>(announced, 0, present));
  void* elements = count > 0 ? gen_hook_zalloc(uint64_t(count), uint64_t(size)) : nullptr;
  getArrayAt(offset, elements, count, size);
  if (announced > count) offset = dataSize();
  return elements;
}

void* ByteBuffer::getCountedArrayAt(int& offset, int& count, int size) const { return countedArray(offset, count, size); }

uint8_t ByteBuffer::getInt8() { return readAtCursor(&ByteBuffer::getInt8At); }

uint16_t ByteBuffer::getInt16() { return readAtCursor(&ByteBuffer::getInt16At); }

uint64_t ByteBuffer::getInt64() { return readAtCursor(&ByteBuffer::getInt64At); }

float ByteBuffer::getFloat() { return readAtCursor(&ByteBuffer::getFloatAt); }

double ByteBuffer::getDouble() { return readAtCursor(&ByteBuffer::getDoubleAt); }

char* ByteBuffer::getString() {
  int offset = readOffset();
  char* text = getStringAt(offset);
  m_cursor = m_start + offset;
  return text;
}

const char* ByteBuffer::getStringRef() {
  int offset = readOffset();
  const char* text = getStringRefAt(offset);
  m_cursor = m_start + offset;
  return text;
}

void ByteBuffer::getArray(void* elements, int count, int size) {
  int offset = readOffset();
  getArrayAt(offset, elements, count, size);
  m_cursor = m_start + offset;
}

void* ByteBuffer::getCountedArray(int& count, int size) {
  int offset = readOffset();
  void* elements = countedArray(offset, count, size);
  m_cursor = m_start + offset;
  return elements;
}

char* ByteBuffer::getLine(bool final) {
  if (m_cursor >= m_end) return nullptr;
  for (uint8_t* p = m_cursor; p < m_end; ++p) {
    if (*p == '\n' || *p == 0) {
      char* line = newText(m_cursor, p - m_cursor);
      m_cursor = p + 1;
      return line;
    }
  }
  if (!final) return nullptr;
  char* line = newText(m_cursor, m_end - m_cursor);
  m_cursor = m_end;
  return line;
}

// A CR that ended the previous call's data is carried: it stands just before
// the offset and is rewritten together with what follows it. It is carried
// only when it is really there, so the writer never backs up before the
// storage start or over other data.
int ByteBuffer::crlfToLf(int offset) {
  uint8_t* r = m_start + std::clamp(offset, 0, dataSize());
  bool pending = m_crPending && r > m_start && r[-1] == '\r';
  uint8_t* w = pending ? r - 1 : r;
  for (; r < m_end; ++r) {
    uint8_t c = *r;
    if (pending && c == '\n') {
      *w++ = '\n';
      pending = false;
    } else if (pending) {
      *w++ = '\r';
      if (c != '\r') *w++ = c;
      pending = c == '\r';
    } else if (c == '\r') {
      pending = true;
    } else {
      *w++ = c;
    }
  }
  if (pending) *w++ = '\r';
  m_crPending = pending ? 1 : 0;
  m_end = w;
  return dataSize();
}

int ByteBuffer::lfToCrlf(int offset) {
  uint8_t* from = m_start + std::clamp(offset, 0, dataSize());
  int lineFeeds = static_cast<int>(std::count(from, m_end, uint8_t('\n')));
  if (lineFeeds == 0) return dataSize();
  int fromOffset = offsetOf(from);
  ensureFree(lineFeeds);
  from = m_start + fromOffset;
  uint8_t* r = m_end;
  uint8_t* w = m_end + lineFeeds;
  m_end = w;
  wrote(m_end);
  while (r > from) {
    uint8_t c = *--r;
    *--w = c;
    if (c == '\n') *--w = '\r';
  }
  return dataSize();
}

int ByteBuffer::appendOutput(const void* bytes, int n) {
  int oldEnd = dataSize();
  putArray(bytes, n, 1);
  return crlfToLf(oldEnd);
}
