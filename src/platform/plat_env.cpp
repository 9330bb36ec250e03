/*
 * Answers questions about the process's surroundings: variables, host, account, folders and links.
 * Account, folder and official host texts are built as strings, then pass through one copy step
 * that refuses rather than truncates. The home directory lookup also serves the special folder,
 * and the link reader also finds the executable through /proc.
 */
#include "plat_env.h"

#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plat_osname.h"

const char* plat_getenv(const char* name) { return std::getenv(name); }

bool plat_setenv(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

bool plat_os_version(uint32_t* platform_id, uint32_t* major, uint32_t* minor) {
  *platform_id = 2;
  *major = 10;
  *minor = 0;
  return true;
}

char plat_path_list_separator() { return ':'; }

namespace {

// The terminator needs room too: "abc" fits a size of 4 but not 3. On failure, an empty text
// included, the buffer is left untouched.
bool copy_out(const std::string& text, char* buf, size_t size) {
  if (text.empty() || text.size() >= size) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

// The account entry of the process's user: its name and home directory.
bool account(std::string* name, std::string* home) {
  std::vector<char> scratch(16384);
  struct passwd record;
  struct passwd* found = nullptr;
  // A missing account gives 0 with a null result, so both are tested. The record's texts point
  // into scratch and must be copied before it goes.
  if (::getpwuid_r(::geteuid(), &record, scratch.data(), scratch.size(), &found) != 0 || !found) return false;
  *name = found->pw_name ? found->pw_name : "";
  *home = found->pw_dir ? found->pw_dir : "";
  return true;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::string name, account_home;
  return account(&name, &account_home) ? account_home : std::string();
}

}  // namespace

bool plat_gethostname(char* buf, size_t size) {
  if (size == 0 || ::gethostname(buf, size) != 0) return false;
  // A name cut to the buffer size may come back without a terminator; that counts as not fitting.
  if (std::memchr(buf, 0, size) == nullptr) {
    buf[0] = 0;
    return false;
  }
  return true;
}

bool plat_official_host_name(const char* name, char* buf, size_t size) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* list = nullptr;
  if (!name || ::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
  std::string official = list->ai_canonname ? list->ai_canonname : "";
  ::freeaddrinfo(list);
  return copy_out(official, buf, size);
}

bool plat_username(char* buf, size_t size) {
  std::string name, home;
  return account(&name, &home) && copy_out(name, buf, size);
}

bool plat_home_dir(char* buf, size_t size) { return copy_out(home_dir(), buf, size); }

bool plat_special_folder(int folder, bool create, char* buf, size_t size) {
  constexpr int kAppData = 26;
  if (folder != kAppData) return false;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  // A relative or empty value is passed over in favour of the home directory.
  if (config && config[0] == '/') {
    dir = config;
  } else {
    std::string home = home_dir();
    if (home.empty()) return false;
    dir = home + "/.config";
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // Makes the last path component only, so a missing parent is a failure.
    if (!create || ::mkdir(dir.c_str(), 0700) != 0) return false;
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }
  return copy_out(dir, buf, size);
}

size_t plat_read_link(const char* name, char* buf, size_t size) {
  std::vector<char> target(256);
  std::string os = plat_os_name(name);
  for (;;) {
    ssize_t n = ::readlink(os.c_str(), target.data(), target.size());
    if (n < 0) return 0;
    // readlink cuts long targets silently, so a completely filled buffer may hold only part. With
    // 256 bytes, a result of 255 is accepted, while 256 leads to another try with 512.
    if (static_cast<size_t>(n) < target.size()) {
      size_t length = static_cast<size_t>(n);
      if (length < size) {
        std::memcpy(buf, target.data(), length);
        buf[length] = 0;
      }
      return length;
    }
    target.resize(target.size() * 2);
  }
}

size_t plat_exe_path(char* buf, size_t size) { return plat_read_link("/proc/self/exe", buf, size); }
