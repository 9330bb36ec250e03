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
  DeepDir(const std::string& base, size_t length) : full_(base) {
    if (::chdir(base.c_str()) != 0) return;
    const std::string level(200, 'd');
    while (full_.size() <= length) {
      if (::mkdir(level.c_str(), 0700) != 0 || ::chdir(level.c_str()) != 0) return;
      full_ += "/" + level;
      ++levels_;
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }
  // The full name of the deepest directory.
  const std::string& full() const { return full_; }
  // Climbs back to base, removing each level.
  void leave() {
    const std::string level(200, 'd');
    for (; levels_ > 0; --levels_)
      if (::chdir("..") != 0 || ::rmdir(level.c_str()) != 0) return;
  }

 private:
  std::string full_;
  int levels_ = 0;
  bool ok_ = false;
};
