/*
 * Answers start-up, mode and lookup requests without looking at their arguments, and bumps one
 * process-wide counter per kind of request, which a matching query reads back and nothing here
 * resets.
 */
#include "plat_compat.h"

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
