/*
 * Turns the backslashes in a name into forward slashes.
 */
#include "plat_osname.h"

std::string plat_os_name(const char* name) {
  std::string os = name ? name : "";
  for (char& c : os) {
    if (c == '\\') c = '/';
  }
  return os;
}
