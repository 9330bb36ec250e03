#pragma once
// Growable marshalling buffer. Its byte layout is a wire format shared with
// peer processes: little-endian values aligned on their offset from the
// storage start, length-prefixed strings and typed arrays.
//
// Storage that nothing has written yet reads as zero wherever the buffer
// shows it: alignment gaps, bytes that a forward seek of the data end or a
// write beyond it passes over. The buffer clears such bytes when it shows
// them, not when it grows, so that storage about to be written is never
// cleared first: below the offset m_clean every byte is written or cleared,
// above it nothing is, and the data end never lies above it.
#include <bit>
#include <cstdint>
#include <cstring>

class ByteBuffer {
 public:
  ByteBuffer();
  // Cleared storage of the capacity.
  explicit ByteBuffer(int capacity);
  ByteBuffer(const void* bytes, int size);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Storage and positions. Offsets count bytes from the storage start.
  uint8_t* data() const { return m_start; }
  int readOffset() const { return offsetOf(m_cursor); }
  int dataSize() const { return offsetOf(m_end); }
  int capacity() const { return offsetOf(m_capEnd); }
  int remaining() const { return dataSize() - readOffset(); }
  bool wordOrder() const { return m_wordOrder != 0; }
  void setWordOrder(bool lowWordFirst) { m_wordOrder = lowWordFirst ? 1 : 0; }
  bool crPending() const { return m_crPending != 0; }

  int grow(int n);
  // Storage for at least n bytes (exactly n when it grows), positions kept;
  // the new storage is not cleared until it is shown.
  void reserve(int n);
  // Takes over a block of capacity bytes from the allocation cells whose
  // first size bytes are the data (size at most capacity), freeing the
  // storage held so far; the read position goes to the start.
  void adopt(uint8_t* block, int capacity, int size);
  // Room for n more bytes at the data end, which moves behind them: the
  // caller writes all n of them (they are not cleared). Null for n < 0.
  uint8_t* appendRoom(int n);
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
    if (std::endian::native == std::endian::little && ((m_cursor - m_start) & 3) == 0 && m_end - m_cursor >= 4) {
      uint32_t value;
      memcpy(&value, m_cursor, 4);
      m_cursor += 4;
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
    m_cursor = m_start + offset;
    return value;
  }
  int offsetOf(const uint8_t* p) const { return static_cast<int>(p - m_start); }
  // Clears the storage not yet written below p, which is then shown.
  void clearUpTo(uint8_t* p) {
    if (offsetOf(p) > m_clean) clearFrom(offsetOf(p));
  }
  void clearFrom(int end);
  // Bytes below p have been written.
  void wrote(uint8_t* p) {
    if (offsetOf(p) > m_clean) m_clean = offsetOf(p);
  }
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

  uint8_t* m_start = nullptr;
  uint8_t* m_cursor = nullptr;
  uint8_t* m_end = nullptr;
  uint8_t* m_capEnd = nullptr;
  uint8_t m_wordOrder = 0;
  uint8_t m_crPending = 0;
  int m_clean = 0;
};
