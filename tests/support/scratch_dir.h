#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the scope ends.
#include <atomic>
#include <filesystem>
#include <random>
#include <string>

class ScratchDir {
 public:
  explicit ScratchDir(const char* tag) {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    std::string name = std::string("flash_") + tag + "_" + std::to_string(random()) + "_" + std::to_string(counter++);
    m_path = (base / name).string();
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
