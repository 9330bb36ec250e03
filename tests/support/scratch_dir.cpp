/*
 * Makes a uniquely named directory, resolves file names against it and removes the tree on
 * destruction. An empty root marks a directory that could not be made, and the destructor then
 * removes nothing.
 */
#include "scratch_dir.h"

#include <fstream>
#include <sstream>
#include <stdlib.h>

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "cannot make a scratch directory";
    return;
  }
  std::error_code ec;
  m_root = fs::canonical(tmpl, ec);
  if (ec) m_root = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  if (!m_root.empty()) fs::remove_all(m_root, ec);
}

std::string ScratchDir::path(const std::string& name) const { return (m_root / name).lexically_normal().string(); }

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = m_root / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return path(name);
}

std::string ScratchDir::mkdir(const std::string& name) const {
  fs::create_directories(m_root / name);
  return path(name);
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(m_root / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ScratchDir::exists(const std::string& name) const {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(m_root / name, ec));
}

unsigned ScratchDir::mode(const std::string& name) const {
  // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky.
  return static_cast<unsigned>(fs::status(m_root / name).permissions()) & 07777;
}

void ScratchDir::set_mode(const std::string& name, unsigned mode) const {
  fs::permissions(m_root / name, static_cast<fs::perms>(mode));
}
