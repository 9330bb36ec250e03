#include "plat_dir.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_osname.h"

struct PlatDirSearch {
  DIR* dir;
};

namespace {

// The directory as the system reads it: the empty name is the current
// directory.
std::string os_dir_name(const char* dir) { return dir && !*dir ? std::string(".") : plat_os_name(dir); }

// The type from the entry when the file system gives it, else from a status
// query that does not follow a link.
uint32_t entry_attributes(DIR* dir, const dirent* e) {
  unsigned char type = e->d_type;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return PLAT_DIR_ATTR_NORMAL;
    if (S_ISDIR(st.st_mode)) return PLAT_DIR_ATTR_DIRECTORY;
    return S_ISLNK(st.st_mode) ? PLAT_DIR_ATTR_LINK : PLAT_DIR_ATTR_NORMAL;
  }
  if (type == DT_DIR) return PLAT_DIR_ATTR_DIRECTORY;
  return type == DT_LNK ? PLAT_DIR_ATTR_LINK : PLAT_DIR_ATTR_NORMAL;
}

}  // namespace

PlatDirSearch* plat_dir_open(const char* dir) {
  DIR* d = ::opendir(os_dir_name(dir).c_str());
  if (!d) return nullptr;
  return new PlatDirSearch{d};
}

bool plat_dir_next(PlatDirSearch* search, PlatDirEntry* entry) {
  if (!search) return false;
  for (;;) {
    const dirent* e = ::readdir(search->dir);
    if (!e) return false;
    size_t n = std::strlen(e->d_name);
    if (n >= sizeof entry->name) continue;
    std::memcpy(entry->name, e->d_name, n + 1);
    entry->attributes = entry_attributes(search->dir, e);
    return true;
  }
}

void plat_dir_close(PlatDirSearch* search) {
  if (!search) return;
  ::closedir(search->dir);
  delete search;
}

int plat_rmdir(const char* dir) { return ::rmdir(plat_os_name(dir).c_str()); }
