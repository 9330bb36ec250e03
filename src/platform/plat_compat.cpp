#include "plat_compat.h"

#include <cerrno>
#include <sys/resource.h>

namespace {

int startups = 0;
int cleanups = 0;
int binary_mode_sets = 0;
int function_lookups = 0;

}  // namespace

int plat_sockets_startup(int, int) {
  ++startups;
  return 0;
}

void plat_sockets_cleanup() { ++cleanups; }
int plat_sockets_startups() { return startups; }
int plat_sockets_cleanups() { return cleanups; }

void plat_set_default_binary_mode() { ++binary_mode_sets; }
int plat_default_binary_mode_sets() { return binary_mode_sets; }

void* plat_system_function(const char*, const char*) {
  ++function_lookups;
  return nullptr;
}

int plat_system_function_lookups() { return function_lookups; }

uint32_t plat_priority_class() {
  errno = 0;
  int nice_value = ::getpriority(PRIO_PROCESS, 0);
  if (nice_value == -1 && errno != 0) return 0x20;
  if (nice_value >= 10) return 0x40;
  if (nice_value > 0) return 0x4000;
  if (nice_value <= -10) return 0x80;
  if (nice_value < 0) return 0x8000;
  return 0x20;
}
