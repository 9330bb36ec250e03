#pragma once
// The state letter of a process as the system lists it ('Z' for a zombie
// that nobody has reaped), or 0 when there is no such process.
#include <fstream>
#include <iterator>
#include <string>

inline char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}
