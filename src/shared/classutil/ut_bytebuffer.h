#pragma once
// Growable marshalling buffer. Its byte layout is a wire format shared with
// peer processes: little-endian values aligned on their offset from the
// storage start, length-prefixed strings and typed arrays.
#include <bit>
#include <cstdint>
#include <cstring>

class ByteBuffer {
 public:
  ByteBuffer();
  explicit ByteBuffer(int capacity);
  ByteBuffer(const void* bytes, int size);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Storage and positions. Offsets count bytes from the storage start.
  uint8_t* data() const { return start_; }
  int readOffset() const { return offsetOf(cursor_); }
  int dataSize() const { return offsetOf(end_); }
  int capacity() const { return offsetOf(capEnd_); }
  int remaining() const { return dataSize() - readOffset(); }
  bool wordOrder() const { return wordOrder_ != 0; }
  void setWordOrder(bool lowWordFirst) { wordOrder_ = lowWordFirst ? 1 : 0; }
  bool crPending() const { return crPending_ != 0; }

  int grow(int n);
  int seekRead(int offset);
  int seekWrite(int offset);
  int skip(int n);
  ByteBuffer& seekReadFromEnd(int n);
  ByteBuffer& limitFromCursor(int n);
  void compact();
  static uint32_t toHostOrder(uint32_t word) { return word; }

  void putInt8(uint8_t value);
  void putInt16(uint16_t value);
  void putInt32(uint32_t value);
  void putInt64(uint64_t value);
  void putFloat(float value);
  void putDouble(double value);
  void putText(const char* text);
  void putString(const char* text);
  void putArray(const void* elements, int count, int size);
  void putCountedArray(const void* elements, int count, int size);

  // Writes at an offset that the caller holds and advances it; the data end
  // stays where it is.
  int putInt32At(int& offset, uint32_t value);
  void putInt64At(int& offset, uint64_t value);
  void putArrayAt(int& offset, const void* elements, int count, int size);

  // Gets read at the cursor; values are zero-extended. A read that runs out
  // of data yields 0 or the partial value of the bytes left (one byte for
  // 16 bits, one or two for 32), a null string or zeroed array elements, and
  // leaves the cursor at the data end. Strings must hold their terminating
  // zero within their length. getCountedArray allocates no more elements
  // than the remaining bytes hold and sets count to the elements returned.
  uint8_t getInt8();
  uint16_t getInt16();
  // An aligned word wholly within the data is read here; every other case
  // goes through getInt32At.
  uint32_t getInt32() {
    if (std::endian::native == std::endian::little && ((cursor_ - start_) & 3) == 0 && end_ - cursor_ >= 4) {
      uint32_t value;
      memcpy(&value, cursor_, 4);
      cursor_ += 4;
      return value;
    }
    return readAtCursor(&ByteBuffer::getInt32At);
  }
  uint64_t getInt64();
  float getFloat();
  double getDouble();
  char* getString();
  const char* getStringRef();
  void getArray(void* elements, int count, int size);
  void* getCountedArray(int& count, int size);
  char* getLine(bool final);

  // The same reads at an offset that the caller holds; the cursor stays.
  uint8_t getInt8At(int& offset) const;
  uint16_t getInt16At(int& offset) const;
  uint32_t getInt32At(int& offset) const;
  uint64_t getInt64At(int& offset) const;
  float getFloatAt(int& offset) const;
  double getDoubleAt(int& offset) const;
  char* getStringAt(int& offset) const;
  const char* getStringRefAt(int& offset) const;
  void getArrayAt(int& offset, void* elements, int count, int size) const;
  void* getCountedArrayAt(int& offset, int& count, int size) const;

  // Line-end conversion from the offset to the data end; a CR at the end of
  // the data is carried into the next call. Each returns the new data end.
  int crlfToLf(int offset);
  int lfToCrlf(int offset);
  int appendOutput(const void* bytes, int n);

 private:
  // A read at the cursor through its offset form; the cursor moves past it.
  template <typename T>
  T readAtCursor(T (ByteBuffer::*read_at)(int&) const) {
    int offset = readOffset();
    T value = (this->*read_at)(offset);
    cursor_ = start_ + offset;
    return value;
  }
  int offsetOf(const uint8_t* p) const { return static_cast<int>(p - start_); }
  void growBy(int64_t n);
  void ensureFree(int64_t n);
  void putWordAt(int offset, uint32_t value);
  void putElements(const uint8_t* elements, int count, int size);
  void convertElements(int64_t at, int wire, uint8_t* out, int size, int64_t n) const;
  // putArray of elements that lay at offset own of the storage (-1: outside
  // it) when the caller began: a put before this one may have moved them.
  void putArrayFrom(int64_t own, const void* elements, int count, int size);
  int stringField(int& offset, int& length) const;
  void* countedArray(int& offset, int& count, int size) const;
  int readOffsetClamped(int offset) const;

  uint8_t* start_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* capEnd_ = nullptr;
  uint8_t wordOrder_ = 0;
  uint8_t crPending_ = 0;
};
