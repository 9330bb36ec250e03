#pragma once
// Runs the library's format engine into a std::string. The variadic helpers
// carry no printf attribute, so tests may pass the engine's own directives
// (%I64d, %y, %lc with 16-bit units) without format warnings.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gen_format.h"

struct Formatted {
  std::string format;
  std::string text;
  int count;           // result of the storing run
  int counting_count;  // result of a run without an output function
};

inline int append_to_string(int ch, void* context) {
  static_cast<std::string*>(context)->push_back(static_cast<char>(ch));
  return ch;
}

inline Formatted vformat_capture(const char* format, va_list args) {
  Formatted out{format != nullptr ? format : "(null format)", "", 0, 0};
  va_list again;
  va_copy(again, args);
  out.count = gen_vformat(&out.text, append_to_string, format, args);
  out.counting_count = gen_vformat(nullptr, nullptr, format, again);
  va_end(again);
  return out;
}

inline Formatted format_capture(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Formatted out = vformat_capture(format, args);
  va_end(args);
  return out;
}

// gen_vsnprintf_err over variadic arguments, without a printf attribute.
inline int bounded_format(char* buffer, size_t size, GenFormatErrorFn on_error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = gen_vsnprintf_err(buffer, size, format, &args, on_error);
  va_end(args);
  return result;
}

// One row of a format table: what the engine gave and the text expected. The
// count of the storing run and of the counting run must both be its length.
struct Case {
  Formatted got;
  std::string expected;
};

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.text, c.expected) << "format \"" << c.got.format << "\"";
    EXPECT_EQ(c.got.count, static_cast<int>(c.expected.size())) << "format \"" << c.got.format << "\"";
    EXPECT_EQ(c.got.counting_count, c.got.count) << "format \"" << c.got.format << "\"";
  }
}
