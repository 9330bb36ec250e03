#pragma once
// The descriptors this process has open, counted in /proc/self/fd (the
// directory's own descriptor included), for tests that nothing leaks.
#include <filesystem>
#include <iterator>

inline int openDescriptors() {
  std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<int>(std::distance(begin(fds), end(fds)));
}
