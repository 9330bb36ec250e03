#pragma once
#include <cstdint>

// The processor's time-stamp counter, read through a replaceable function so
// that tests can give any value, the upper half included.
using PlatTscFn = uint64_t (*)();
uint64_t plat_read_tsc();
PlatTscFn plat_set_tsc_function(PlatTscFn fn);

// Seconds since 1970.
int64_t plat_time_seconds();
