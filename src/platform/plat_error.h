#pragma once
#include <cstdint>

// The thread's last-error cell: the stand-in for the system's per-thread
// error value, kept apart from the C library's errno.
uint32_t plat_get_last_error();
void plat_set_last_error(uint32_t value);
