#pragma once
// Clocks and sleeping.
#include <cstdint>

// The processor's time-stamp counter, read through a replaceable function so
// that tests can give any value, the upper half included.
using PlatTscFn = uint64_t (*)();
uint64_t plat_read_tsc();
PlatTscFn plat_set_tsc_function(PlatTscFn fn);

// The seam of the clocks: every reading of the tick count, the calendar
// seconds and the system time, and every sleep, goes through this table, so
// that one fake clock drives every time limit, lock age and retry pause above
// this layer and a test of a 30-second rule neither waits nor depends on how
// busy the machine is. Tests replace the table (the FakeClock of the tests)
// and restore it (plat_clock_ops_reset) before another thread uses it. The
// waits of plat_wait and the socket polls keep the system's own clock: their
// time-outs are the kernel's.
struct PlatClockOps {
  uint32_t (*tick_msecs)();         // monotonic milliseconds since start-up, truncated to 32 bits
  int64_t (*time_seconds)();        // calendar seconds since 1970 (UTC)
  uint64_t (*system_time_100ns)();  // UTC in 100-nanosecond units since 1601-01-01
  void (*sleep_ms)(int ms);         // sleeps ms milliseconds, a negative ms as 0, through signals
};
extern PlatClockOps plat_clock_ops;
void plat_clock_ops_reset();

// Seconds since 1970.
int64_t plat_time_seconds();

// Milliseconds of the monotonic clock since the system started, truncated to
// 32 bits: it wraps after about 49.7 days.
uint32_t plat_tick_msecs();

// The system time (UTC) in 100-nanosecond units since 1601-01-01.
uint64_t plat_system_time_100ns();

// Sleeps ms milliseconds (a negative ms as 0).
void plat_sleep_ms(int ms);
