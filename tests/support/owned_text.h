#pragma once
// Texts the library allocates, released through the allocation hooks.
#include <string>

#include "indgen.h"

// Holds a library-allocated text and releases it at the end of the scope.
struct Owned {
  explicit Owned(char* p) : text(p) {}
  ~Owned() {
    if (text) gen_hook_free(text);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  bool null() const { return text == nullptr; }
  // The text, or "(null)" when there is none.
  std::string str() const { return text ? text : "(null)"; }
  char* text;
};

// Releases a library-allocated text and gives a copy of it, or the text
// given for none.
inline std::string take(char* text, const char* none = "<null>") {
  std::string copy = text != nullptr ? text : none;
  if (text) gen_hook_free(text);
  return copy;
}
