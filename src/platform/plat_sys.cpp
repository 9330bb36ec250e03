/*
 * Reports facts about the machine and adjusts the process through direct system calls. The
 * functions share no state and can be called in any order. Paths pass through plat_os_name before
 * the kernel sees them, and failure shows only in the return value.
 */
#include "plat_sys.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_osname.h"

namespace {

// The names of the file systems the test may meet; others by number.
const char* file_system_name(long magic) {
  switch (static_cast<unsigned long>(magic)) {
    case 0xEF53UL:
      return "ext4";
    case 0x01021994UL:
      return "tmpfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x58465342UL:
      return "xfs";
    case 0x794C7630UL:
      return "overlayfs";
    case 0x6969UL:
      return "nfs";
    case 0xFF534D42UL:
      return "cifs";
    default:
      return nullptr;
  }
}

}  // namespace

bool plat_set_idle_priority(bool idle) { return setpriority(PRIO_PROCESS, 0, idle ? 19 : 0) == 0; }

bool plat_set_cpu_time_limit(uint64_t seconds) {
  rlimit limit;
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(seconds);
  // setrlimit rejects a soft limit above the hard one, so the request is cut down to it: asking
  // for 100 seconds under a hard limit of 60 sets 60.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_CPU, &limit) == 0;
}

uint32_t plat_priority_class() {
  // getpriority may return -1 as a real nice value, so only errno tells it from a failure; without
  // the reset, a stale errno would turn nice -1 into 0x20 instead of 0x8000.
  errno = 0;
  int nice_value = ::getpriority(PRIO_PROCESS, 0);
  if (nice_value == -1 && errno != 0) return 0x20;
  if (nice_value >= 10) return 0x40;
  if (nice_value > 0) return 0x4000;
  if (nice_value <= -10) return 0x80;
  if (nice_value < 0) return 0x8000;
  return 0x20;
}

bool plat_disk_free_bytes(const char* path, uint64_t* bytes) {
  struct statvfs st;
  if (!path || statvfs(plat_os_name(path).c_str(), &st) != 0) return false;
  *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

uint64_t plat_physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

int plat_processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool plat_file_system_name(const char* path, char* buffer, int size) {
  struct statfs st;
  // At least one byte is needed for the terminator; a longer name is cut to fit and still returns
  // true.
  if (!path || size < 1 || statfs(plat_os_name(path).c_str(), &st) != 0) return false;
  const char* name = file_system_name(static_cast<long>(st.f_type));
  if (name)
    snprintf(buffer, static_cast<size_t>(size), "%s", name);
  else
    snprintf(buffer, static_cast<size_t>(size), "0x%lx", static_cast<unsigned long>(st.f_type));
  return true;
}
