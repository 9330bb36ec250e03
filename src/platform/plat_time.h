#pragma once
#include <cstdint>

// The processor's time-stamp counter, read through a replaceable function so
// that tests can give any value, the upper half included.
using PlatTscFn = uint64_t (*)();
uint64_t plat_read_tsc();
PlatTscFn plat_set_tsc_function(PlatTscFn fn);

// Seconds since 1970.
int64_t plat_time_seconds();

// Milliseconds of the monotonic clock since the system started, truncated to
// 32 bits: it wraps after about 49.7 days.
uint32_t plat_tick_msecs();

// The system time (UTC) in 100-nanosecond units since 1601-01-01.
uint64_t plat_system_time_100ns();
