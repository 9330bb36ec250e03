#pragma once
// A growable text buffer with a read position and a write position: text is
// appended at the back and consumed from the front. Every byte from the
// write position to the end of the storage is 0, so the text is always a C
// string from the read position. A buffer stays below 2 GiB.
#include <cstdint>

class CharBuffer {
 public:
  CharBuffer();
  ~CharBuffer();
  CharBuffer(const CharBuffer&) = delete;
  CharBuffer& operator=(const CharBuffer&) = delete;

  // Each replaces the storage with new storage holding the given text.
  void initWithCapacity(int32_t n);
  void initFromString(const char* s);
  void initFromChars(const char* s, int32_t n);
  void initCopy(const CharBuffer& other);
  // `object` is a string object whose first member is its character pointer.
  void initFromStringObject(const void* object);

  void assign(const CharBuffer& other);
  void assignString(const char* s);
  void clear();
  // Hands the storage, text first, to the caller, who frees it through the
  // free hook. The buffer is left without storage (it takes new storage when
  // appended to) or, with delete_self, is deleted.
  char* release(bool delete_self);

  void appendChar(char c);
  void appendNul();
  void appendChars(const char* s, int32_t n);
  void appendString(const char* s);
  void appendStringObject(const void* object);
  void appendQuoted(const char* s);
  void appendQuotedChars(const char* s, int32_t n);
  void appendMaybeQuoted(const char* s);
  void appendMaybeQuotedChars(const char* s, int32_t n);
  // 1 when the first n characters of s (all when n is negative) hold a
  // space, a double quote or a single quote.
  static int needsQuotes(const char* s, int32_t n);

  char peekChar() const;
  unsigned char lastChar() const;
  void skipOne();
  void skip(int32_t n);
  void skipBlanks();
  void dropLast();
  void trimTrailingBlanks();
  void erase(int32_t pos, int32_t n);
  void substring(CharBuffer& target, int32_t pos, int32_t n) const;
  int32_t copyOut(char* dest, int32_t n, int32_t pos) const;
  int32_t findChar(char c, int32_t pos) const;
  int32_t findString(const char* s) const;

  void grow(int32_t n);
  void reserve(int32_t n);

  // The text from the read position ("" for a buffer without storage).
  const char* text() const;
  int32_t length() const;
  int32_t capacity() const;
  // Start of the storage block (null without storage).
  const char* storage() const { return m_base; }

 private:
  void adopt(char* block, int32_t used, int32_t capacity);
  void initFromBytes(const char* bytes, int32_t n);
  bool room(int32_t n);

  char* m_base;
  char* m_limit;
  char* m_read;
  char* m_write;
};
