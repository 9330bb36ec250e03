#include "plat_file.h"

#include <cerrno>
#include <unistd.h>

namespace {
long raw_write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
PlatWriteFn write_fn = raw_write;
}  // namespace

PlatWriteFn plat_set_write_function(PlatWriteFn fn) {
  PlatWriteFn old = write_fn;
  write_fn = fn ? fn : raw_write;
  return old;
}

int64_t plat_write_fd(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    errno = 0;
    long r = write_fn(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t plat_write_stderr(const void* data, size_t n) { return plat_write_fd(2, data, n); }
