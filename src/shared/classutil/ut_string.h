#pragma once
// Reference-counted copy-on-write string. A UTString is one pointer: the
// address of its first character. A 64-bit header word stands right before
// the characters: reference count times 32 plus the distance from the start
// of the block to the first character (8 for the plain form, 24 for the
// builder form, which also keeps an end and a capacity-end pointer). A block
// is written in place only while its header is exactly 56: held once, in
// builder form. Two static plain blocks stand for the null value and the
// shared empty value.
#include <cstdarg>
#include <cstdint>

class UTString {
 public:
  UTString();
  UTString(const char* text);  // implicit: C strings convert to UTString
  UTString(const char* bytes, int count);
  UTString(const UTString& other);
  ~UTString();

  void clear();

  UTString& operator=(const UTString& other);
  UTString& operator=(const char* text);
  UTString& assign(const char* bytes, int count);
  UTString& assignConcat(const char* a, const char* b);
  UTString& assignConcat(const char* a, const char* b, const char* c);

  UTString& append(const char* bytes, int count);
  UTString& append(const char* text);
  UTString& append(char ch);
  UTString& append(const UTString& other);
  char* extend(int count);

  void setCharAt(int position, char ch);
  char exchangeCharAt(int position, char ch);
  UTString& erase(int position, int count);
  UTString& replace(int position, int count, const char* text);

  int length() const;
  bool isNull() const;
  const char* c_str() const { return m_text; }
  operator const char*() const { return m_text; }  // implicit: usable as a C string

  static int compare(const char* a, const char* b);
  int compareTo(const UTString& other) const;
  int compareTo(const char* text) const;

  UTString substr(int position, int count) const;
  int copyTo(char* buffer, int count, int position) const;
  int find(char ch, int start) const;
  int find(const char* text, int start) const;
  int rfind(const char* text, int position) const;

  // Quoting, word wrap, hash and formatted text.
  UTString& assignQuoted(const char* text, int count);
  UTString& assignQuoted(const char* text);
  UTString& appendQuoted(const char* text, int count);
  UTString& appendQuoted(const char* text);
  UTString& appendMaybeQuoted(const char* text, int count);
  UTString& appendMaybeQuoted(const char* text);
  UTString wrap(int width, const char* first_prefix, const char* next_prefix, int* breaks) const;
  UTString& wrapInPlace(int width, const char* first_prefix, const char* next_prefix, int* breaks);
  static uint32_t hash(const char* text, uint32_t bound);
  UTString& vappendf(const char* format, va_list args);
  UTString& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  UTString& vformat(const char* format, va_list args);
  UTString& format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Internal block operations, shared with the string list and text code.
  static void release(char* text);
  char* allocBuilder(int64_t n);
  char* reserveAppend(int count);
  char* makeBuilder();
  char* allocPlain(int count);

 private:
  void swap(UTString& other);
  bool pointsInto(const char* text) const;

  char* m_text;
};

static_assert(sizeof(UTString) == sizeof(char*), "a UTString is exactly one pointer");

UTString operator+(const UTString& a, const UTString& b);
UTString operator+(const char* a, const UTString& b);
UTString operator+(const UTString& a, const char* b);

bool operator<(const UTString& a, const UTString& b);
bool operator<(const UTString& a, const char* b);
bool operator==(const UTString& a, const UTString& b);
bool operator!=(const UTString& a, const UTString& b);
bool operator==(const UTString& a, const char* b);
bool operator!=(const UTString& a, const char* b);
bool operator==(const char* a, const UTString& b);
bool operator!=(const char* a, const UTString& b);
