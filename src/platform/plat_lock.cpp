#include "plat_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "plat_file.h"
#include "plat_osname.h"

namespace {

int open_retry(const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = plat_file_ops.open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int flock_retry(int fd, int operation) {
  int r;
  do {
    r = plat_file_ops.flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Whether the name names the file that fd has open.
bool names_same_file(int fd, const std::string& name) {
  PlatStat by_fd{}, by_name{};
  if (plat_file_ops.fstat(fd, &by_fd) != 0 || plat_file_ops.stat(name.c_str(), &by_name) != 0) return false;
  return by_fd.device == by_name.device && by_fd.inode == by_name.inode;
}

void close_keep_errno(int fd) {
  int saved = errno;
  plat_file_ops.close(fd);
  errno = saved;
}

}  // namespace

int plat_lock_create(const char* name) {
  std::string os = plat_os_name(name);
  int fd = open_retry(os, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  if (flock_retry(fd, LOCK_EX) != 0) {
    int saved = errno;
    if (names_same_file(fd, os)) plat_file_ops.unlink(os.c_str());
    plat_file_ops.close(fd);
    errno = saved;
    return -1;
  }
  // An examiner may have taken the file for stale and removed it before the
  // flock was ours; then it is not our lock.
  if (!names_same_file(fd, os)) {
    plat_file_ops.close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

int plat_lock_open_unheld(const char* name) {
  // Without waiting: a FIFO in the name's place would block the open until a
  // writer came. Reads of a regular file are not affected.
  int fd = open_retry(plat_os_name(name), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (flock_retry(fd, LOCK_EX | LOCK_NB) != 0) {
    close_keep_errno(fd);
    return -1;
  }
  return fd;
}

int plat_lock_unlink_same(int fd, const char* name) {
  std::string os = plat_os_name(name);
  if (!names_same_file(fd, os)) {
    errno = ENOENT;
    return -1;
  }
  return plat_file_ops.unlink(os.c_str());
}

int plat_lock_release(int fd, const char* name) {
  plat_lock_unlink_same(fd, name);
  return plat_file_ops.close(fd);
}

int plat_lock_file(int fd, bool wait) { return flock_retry(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB); }

bool plat_volume_serial(const char* name, uint64_t* serial) {
  PlatStat st{};
  if (plat_file_ops.stat(plat_os_name(name).c_str(), &st) != 0) return false;
  *serial = st.device;
  return true;
}
