#pragma once
// A fresh temporary directory for one test, removed afterwards, with helpers
// to lay out fixture trees of files and directories below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "flash_tree_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = std::filesystem::canonical(tmpl);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The absolute path of a name below the root.
  std::string path(const std::string& name) const { return (root_ / name).lexically_normal().string(); }
  std::string dir(const std::string& name) const {
    std::filesystem::create_directories(root_ / name);
    return path(name);
  }
  std::string file(const std::string& name, const std::string& text = "") const {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
    return path(name);
  }
  std::filesystem::path root_;
};
