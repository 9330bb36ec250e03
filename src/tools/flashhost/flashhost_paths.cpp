/*
 * Works out where the flash module and the chip database lie, starting from the directory of the
 * running program. Paths are made full before they are compared or returned, so different
 * spellings of one directory match.
 */
#include "flashhost_paths.h"

#include <vector>

#include "gen_progenv.h"
#include "indgen.h"
#include "plat_file.h"

namespace flashhost {

std::string full_path(const std::string& path) {
  std::vector<char> buf(path.size() + 256);
  size_t n = plat_full_path(path.c_str(), buf.data(), buf.size());
  // A result that does not fit is taken as the length needed, and the call is repeated once with
  // room for it and the terminator. If that fails too, the path is returned as given.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = plat_full_path(path.c_str(), buf.data(), buf.size());
  }
  return n < buf.size() ? std::string(buf.data(), n) : path;
}

BuildPlaces build_places() { return {FLASHHOST_BUILD_BIN_DIR, FLASHHOST_SOURCE_CONFIG_DIR}; }

std::string executable_dir() {
  char* exe = gen_executable_path();
  if (!exe) return "";
  std::string path = exe;
  gen_hook_free(exe);
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : full_path(path.substr(0, slash));
}

bool is_directory(const std::string& path) {
  // A negative value means the attributes could not be read, which counts as no directory.
  const int64_t attributes = plat_file_attributes(path.c_str());
  return attributes >= 0 && (attributes & PLAT_ATTR_DIRECTORY) != 0;
}

std::string default_module_path(const std::string& exe_dir) {
  return full_path(exe_dir + "/../lib/" + kModuleFile);
}

std::string default_chipdb_dir(const std::string& exe_dir, const BuildPlaces& build) {
  const std::string installed = full_path(exe_dir + "/../share/flashhost/config");
  if (is_directory(installed)) return installed;
  // The source tree's configuration is used only when the program runs from the build's own
  // directory; an installed one goes first.
  if (!build.bin_dir.empty() && full_path(build.bin_dir) == full_path(exe_dir)) return full_path(build.source_config_dir);
  return "";
}

// Fills the three places by repeating the last directory: A alone gives A, A, A, and A, B gives A,
// B, B. The fallback serves only when none was given.
ChipDirs chip_dirs(const std::vector<std::string>& given, const std::string& fallback) {
  std::vector<std::string> dirs = given.empty() ? std::vector<std::string>{fallback} : given;
  while (dirs.size() < 3) dirs.push_back(dirs.back());
  return {dirs[0], dirs[1], dirs[2]};
}

}  // namespace flashhost
