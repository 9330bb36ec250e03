#include "plat_error.h"

namespace {
thread_local uint32_t last_error = 0;
}

uint32_t plat_get_last_error() { return last_error; }

void plat_set_last_error(uint32_t value) { last_error = value; }
