#pragma once
// Makes a directory the process's current directory for one scope and puts
// the old one back. Only the system's directory changes: the library's
// cached current directory (gen_getcwd) is the caller's to reset.
#include <filesystem>

class CwdScope {
 public:
  explicit CwdScope(const std::filesystem::path& dir) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdScope() {
    std::error_code ignored;
    std::filesystem::current_path(m_old, ignored);
  }
  CwdScope(const CwdScope&) = delete;
  CwdScope& operator=(const CwdScope&) = delete;

 private:
  std::filesystem::path m_old;
};
