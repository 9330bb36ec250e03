/*
 * Counts initialisation calls and keeps the latest flags in process-wide variables, always
 * reporting success.
 */
#include "plat_com.h"

namespace {
int init_calls = 0;
uint32_t init_flags = 0;
}  // namespace

int32_t plat_com_initialize(uint32_t flags) {
  ++init_calls;
  init_flags = flags;
  return 0;
}

int plat_com_initialize_calls() { return init_calls; }

uint32_t plat_com_initialize_flags() { return init_flags; }
