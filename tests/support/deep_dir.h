#pragma once
// A chain of directories whose full name is longer than the system's path
// limit (4096 bytes), entered one level at a time, as no single name that
// long can be handed to the system. For child processes: the caller ends in
// the deepest directory and removes the chain with leave() before it exits,
// since a tree that deep cannot be removed by its full names.
#include <unistd.h>
#include <sys/stat.h>

#include <string>

class DeepDir {
 public:
  // Enters a chain below base until its full name is longer than length.
  DeepDir(const std::string& base, size_t length) : m_full(base) {
    if (::chdir(base.c_str()) != 0) return;
    const std::string level(200, 'd');
    while (m_full.size() <= length) {
      if (::mkdir(level.c_str(), 0700) != 0 || ::chdir(level.c_str()) != 0) return;
      m_full += "/" + level;
      ++m_levels;
    }
    m_ok = true;
  }
  bool ok() const { return m_ok; }
  // The full name of the deepest directory.
  const std::string& full() const { return m_full; }
  // Climbs back to base, removing each level.
  void leave() {
    const std::string level(200, 'd');
    for (; m_levels > 0; --m_levels)
      if (::chdir("..") != 0 || ::rmdir(level.c_str()) != 0) return;
  }

 private:
  std::string m_full;
  int m_levels = 0;
  bool m_ok = false;
};
