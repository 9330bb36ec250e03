#pragma once
// Sets the process-wide program name for the life of a test and puts the
// previous one back afterwards.
#include <optional>
#include <string>

#include "genout.h"

class ProgNameScope {
 public:
  explicit ProgNameScope(const char* name) {
    if (const char* old = gen_getprogname()) m_saved = old;
    gen_setprogname(name);
  }
  ~ProgNameScope() { gen_setprogname(m_saved ? m_saved->c_str() : nullptr); }
  ProgNameScope(const ProgNameScope&) = delete;
  ProgNameScope& operator=(const ProgNameScope&) = delete;

 private:
  std::optional<std::string> m_saved;
};
