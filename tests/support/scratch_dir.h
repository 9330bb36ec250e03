#pragma once
// A fresh directory of its own (made with mkdtemp under the system's
// temporary directory), removed with everything in it at the end, with
// helpers to lay out files. The directory's name starts with the prefix
// given. ScratchTest is a fixture that owns one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory itself, with symbolic links resolved.
  const std::filesystem::path& root() const { return m_root; }
  // The absolute path of a relative name below the directory.
  std::string path(const std::string& name) const;
  // Writes a file (its parent directories made first); gives its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // Makes a directory and its parents; gives its path.
  std::string mkdir(const std::string& name) const;
  // The bytes of a file; "" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  unsigned mode(const std::string& name) const;
  void set_mode(const std::string& name, unsigned mode) const;

 private:
  std::filesystem::path m_root;
};

class ScratchTest : public ::testing::Test, protected ScratchDir {};
