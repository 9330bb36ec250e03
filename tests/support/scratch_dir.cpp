#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "scratch_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "cannot make a scratch directory";
  root_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string ScratchDir::path(const std::string& name) const { return (root_ / name).string(); }

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = root_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void ScratchDir::mkdir(const std::string& name) const { fs::create_directories(root_ / name); }

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(root_ / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ScratchDir::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(root_ / name, ec));
}

unsigned ScratchDir::mode(const std::string& name) const {
  return static_cast<unsigned>(fs::status(root_ / name).permissions()) & 07777;
}

void ScratchDir::set_mode(const std::string& name, unsigned mode) const {
  fs::permissions(root_ / name, static_cast<fs::perms>(mode));
}
