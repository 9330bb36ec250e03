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

char* newText(const uint8_t* bytes, int64_t n) {
  char* text = static_cast<char*>(gen_hook_zalloc(uint64_t(n) + 1, 1));
  if (n > 0) memcpy(text, bytes, size_t(n));
  return text;
}

}  // namespace

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(int capacity) {
  if (capacity > 0) start_ = static_cast<uint8_t*>(gen_hook_zalloc(uint64_t(capacity), 1));
  cursor_ = end_ = start_;
  capEnd_ = start_ + std::max(capacity, 0);
}

ByteBuffer::ByteBuffer(const void* bytes, int size) {
  size = std::max(size, 0);
  if (size > 0) {
    start_ = static_cast<uint8_t*>(gen_hook_zalloc(uint64_t(size), 1));
    memcpy(start_, bytes, size_t(size));
  }
  cursor_ = start_;
  end_ = capEnd_ = start_ + size;
}

ByteBuffer::~ByteBuffer() {
  if (start_) gen_hook_free(start_);
}

// Growth at least doubles the storage, so appending is amortised constant
// time; positions keep their offsets and new storage is zero-filled.
void ByteBuffer::growBy(int64_t n) {
  n = std::max<int64_t>(n, 0);
  int64_t oldCapacity = capacity();
  int64_t newCapacity = oldCapacity == 0 ? n + 14 : 2 * oldCapacity + n;
  if (newCapacity > INT_MAX) gen_out_of_memory(uint64_t(newCapacity));
  int cursor = readOffset();
  int end = dataSize();
  start_ = static_cast<uint8_t*>(gen_hook_realloc(start_, newCapacity));
  memset(start_ + oldCapacity, 0, size_t(newCapacity - oldCapacity));
  cursor_ = start_ + cursor;
  end_ = start_ + end;
  capEnd_ = start_ + newCapacity;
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
  cursor_ = offset > capacity() ? end_ : start_ + std::max(offset, 0);
  return old;
}

int ByteBuffer::seekWrite(int offset) {
  int old = dataSize();
  offset = std::max(offset, 0);
  if (offset > capacity()) growBy(int64_t(offset) - capacity());
  end_ = start_ + offset;
  return old;
}

int ByteBuffer::skip(int n) {
  int old = readOffset();
  int64_t target = std::clamp<int64_t>(int64_t(old) + n, 0, dataSize());
  cursor_ = start_ + target;
  return old;
}

ByteBuffer& ByteBuffer::seekReadFromEnd(int n) {
  cursor_ = start_ + std::clamp<int64_t>(int64_t(dataSize()) - n, 0, dataSize());
  return *this;
}

ByteBuffer& ByteBuffer::limitFromCursor(int n) {
  end_ = start_ + std::clamp<int64_t>(int64_t(readOffset()) + n, 0, capacity());
  return *this;
}

// The data end never moves before the storage start, even when the cursor
// stood past it; the vacated tail is cleared so alignment gaps stay zero.
void ByteBuffer::compact() {
  int consumed = readOffset();
  if (consumed <= 0) return;
  int kept = capacity() - consumed;
  memmove(start_, cursor_, size_t(kept));
  memset(start_ + kept, 0, size_t(consumed));
  cursor_ = start_;
  end_ = start_ + std::max(dataSize() - consumed, 0);
}

void ByteBuffer::putInt8(uint8_t value) {
  ensureFree(1);
  *end_++ = value;
}

void ByteBuffer::putInt16(uint16_t value) {
  ensureFree(3);
  end_ = start_ + alignUp(dataSize(), 2);
  storeLe(end_, value, 2);
  end_ += 2;
}

void ByteBuffer::putInt32(uint32_t value) {
  ensureFree(7);
  end_ = start_ + alignUp(dataSize(), 4);
  storeLe(end_, value, 4);
  end_ += 4;
}

void ByteBuffer::putInt64(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  uint32_t high = static_cast<uint32_t>(value >> 32);
  putInt32(wordOrder_ ? low : high);
  putInt32(wordOrder_ ? high : low);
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
  memmove(end_, rebased(*this, own, text), n);
  end_ += n;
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
  memmove(end_, rebased(*this, own, text), n);
  end_ += n;
}

// Writes count elements of the given size at the data end, which the caller
// has aligned and made room for.
void ByteBuffer::putElements(const uint8_t* elements, int count, int size) {
  int64_t bytes = int64_t(count) * size;
  if (bytes == 0) return;
  if (size == 1 || (kWireIsMemory && (size == 2 || size == 4 || (size == 8 && wordOrder_)))) {
    memmove(end_, elements, size_t(bytes));
  } else if (size == 8) {
    for (int i = 0; i < count; ++i) {
      uint64_t value = loadLe(elements + 8 * i, 8);
      uint64_t first = wordOrder_ ? value : value >> 32;
      uint64_t second = wordOrder_ ? value >> 32 : value;
      storeLe(end_ + 8 * i, first, 4);
      storeLe(end_ + 8 * i + 4, second, 4);
    }
  } else if (size == 2 || size == 4) {
    for (int i = 0; i < count; ++i) storeLe(end_ + size * i, loadLe(elements + size * i, size), size);
  } else {
    memset(end_, 0, size_t(bytes));
  }
  end_ += bytes;
}

void ByteBuffer::putArray(const void* elements, int count, int size) {
  putArrayFrom(storageOffset(*this, elements), elements, count, size);
}

void ByteBuffer::putArrayFrom(int64_t own, const void* elements, int count, int size) {
  if (wordOrder_) putInt8(static_cast<uint8_t>(size));
  if (count <= 0 || size <= 0) {
    count = 0;
    size = std::max(size, 1);
  }
  ensureFree(int64_t(count) * size + size - 1);
  end_ = start_ + alignUp(dataSize(), arrayAlignment(size));
  putElements(rebased(*this, own, elements), count, size);
}

void ByteBuffer::putCountedArray(const void* elements, int count, int size) {
  // Elements of this buffer's own storage are found by their offset, taken
  // before the count is put: putting it can move the storage.
  int64_t own = storageOffset(*this, elements);
  putInt32(static_cast<uint32_t>(count));
  putArrayFrom(own, elements, count, size);
}

void ByteBuffer::putWordAt(int offset, uint32_t value) { storeLe(start_ + offset, value, 4); }

int ByteBuffer::putInt32At(int& offset, uint32_t value) {
  int64_t at = alignUp(std::max(offset, 0), 4);
  if (at + 4 > capacity()) growBy(at + 4 - capacity());
  putWordAt(static_cast<int>(at), value);
  offset = static_cast<int>(at + 4);
  return offset;
}

void ByteBuffer::putInt64At(int& offset, uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  uint32_t high = static_cast<uint32_t>(value >> 32);
  putInt32At(offset, wordOrder_ ? low : high);
  putInt32At(offset, wordOrder_ ? high : low);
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
    return start_[at];
  }
  offset = dataSize();
  return 0;
}

uint16_t ByteBuffer::getInt16At(int& offset) const {
  int64_t at = alignUp(readOffsetClamped(offset), 2);
  int64_t left = dataSize() - at;
  if (left >= 2) {
    offset = static_cast<int>(at + 2);
    return static_cast<uint16_t>(loadLe(start_ + at, 2));
  }
  offset = dataSize();
  return left == 1 ? start_[at] : 0;
}

// A short read yields the partial value of exactly one or two bytes left;
// three bytes left, or none, yield 0.
uint32_t ByteBuffer::getInt32At(int& offset) const {
  int64_t at = alignUp(readOffsetClamped(offset), 4);
  int64_t left = dataSize() - at;
  if (left >= 4) {
    offset = static_cast<int>(at + 4);
    return static_cast<uint32_t>(loadLe(start_ + at, 4));
  }
  offset = dataSize();
  return left == 1 || left == 2 ? static_cast<uint32_t>(loadLe(start_ + at, int(left))) : 0;
}

uint64_t ByteBuffer::getInt64At(int& offset) const {
  uint32_t first = getInt32At(offset);
  uint32_t second = getInt32At(offset);
  return joinWords(first, second, wordOrder_);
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
  if (!memchr(start_ + at, 0, n)) return -1;
  length = int(n);
  return at;
}

char* ByteBuffer::getStringAt(int& offset) const {
  int length = 0;
  int at = stringField(offset, length);
  return at < 0 ? nullptr : newText(start_ + at, length);
}

const char* ByteBuffer::getStringRefAt(int& offset) const {
  int length = 0;
  int at = stringField(offset, length);
  return at < 0 ? nullptr : reinterpret_cast<const char*>(start_ + at);
}

void ByteBuffer::getArrayAt(int& offset, void* elements, int count, int size) const {
  int wire = wordOrder_ ? getInt8At(offset) : std::max(size, 0);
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
  if (kWireIsMemory && wire == size && plainSize(size) && (size != 8 || wordOrder_)) {
    if (whole > 0) memmove(out, start_ + at, size_t(whole * size));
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
    const uint8_t* in = start_ + at + i * wire;
    uint64_t value = wire == 8 ? joinWords(uint32_t(loadLe(in, 4)), uint32_t(loadLe(in + 4, 4)), wordOrder_)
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
  int wire = wordOrder_ ? getInt8At(probe) : std::max(size, 0);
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
  cursor_ = start_ + offset;
  return text;
}

const char* ByteBuffer::getStringRef() {
  int offset = readOffset();
  const char* text = getStringRefAt(offset);
  cursor_ = start_ + offset;
  return text;
}

void ByteBuffer::getArray(void* elements, int count, int size) {
  int offset = readOffset();
  getArrayAt(offset, elements, count, size);
  cursor_ = start_ + offset;
}

void* ByteBuffer::getCountedArray(int& count, int size) {
  int offset = readOffset();
  void* elements = countedArray(offset, count, size);
  cursor_ = start_ + offset;
  return elements;
}

char* ByteBuffer::getLine(bool final) {
  if (cursor_ >= end_) return nullptr;
  for (uint8_t* p = cursor_; p < end_; ++p) {
    if (*p == '\n' || *p == 0) {
      char* line = newText(cursor_, p - cursor_);
      cursor_ = p + 1;
      return line;
    }
  }
  if (!final) return nullptr;
  char* line = newText(cursor_, end_ - cursor_);
  cursor_ = end_;
  return line;
}

// A CR that ended the previous call's data is carried: it stands just before
// the offset and is rewritten together with what follows it. It is carried
// only when it is really there, so the writer never backs up before the
// storage start or over other data.
int ByteBuffer::crlfToLf(int offset) {
  uint8_t* r = start_ + std::clamp(offset, 0, dataSize());
  bool pending = crPending_ && r > start_ && r[-1] == '\r';
  uint8_t* w = pending ? r - 1 : r;
  for (; r < end_; ++r) {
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
  crPending_ = pending ? 1 : 0;
  end_ = w;
  return dataSize();
}

int ByteBuffer::lfToCrlf(int offset) {
  uint8_t* from = start_ + std::clamp(offset, 0, dataSize());
  int lineFeeds = static_cast<int>(std::count(from, end_, uint8_t('\n')));
  if (lineFeeds == 0) return dataSize();
  int fromOffset = offsetOf(from);
  ensureFree(lineFeeds);
  from = start_ + fromOffset;
  uint8_t* r = end_;
  uint8_t* w = end_ + lineFeeds;
  end_ = w;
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
