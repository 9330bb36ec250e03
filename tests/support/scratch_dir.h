#pragma once
// A fresh directory under the system's temporary directory for one test,
// removed with everything in it at the end, with helpers to lay out files.
#include <filesystem>
#include <string>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The scratch directory joined with a relative name.
  std::string path(const std::string& name) const;
  // Writes a file (its parent directories made first).
  void write(const std::string& name, const std::string& bytes) const;
  void mkdir(const std::string& name) const;
  // The bytes of a file; "" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  unsigned mode(const std::string& name) const;
  void set_mode(const std::string& name, unsigned mode) const;

 private:
  std::filesystem::path root_;
};
