#include "plat_env.h"

#include <cstdlib>

const char* plat_getenv(const char* name) { return std::getenv(name); }

bool plat_putenv(char* assignment) { return ::putenv(assignment) == 0; }

bool plat_os_version(uint32_t* platform_id, uint32_t* major, uint32_t* minor) {
  *platform_id = 2;
  *major = 10;
  *minor = 0;
  return true;
}
