/*
 * Reads the clocks and sleeps through two replaceable seams: the plat_clock_ops table, and tsc_fn
 * for the time-stamp counter. Both start with the system versions, and resetting the table leaves
 * tsc_fn alone. No lock guards either, so replace them only while no other thread is using them.
 */
#include "plat_time.h"

#include <time.h>

#include <cerrno>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

uint64_t hardware_tsc() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}
PlatTscFn tsc_fn = hardware_tsc;

uint32_t system_tick_msecs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t msecs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(msecs);
}

int64_t system_time_seconds() { return static_cast<int64_t>(::time(nullptr)); }

uint64_t system_time_100ns() {
  // 100-ns units between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochOffset = 116444736000000000;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t units = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kEpochOffset;
  return units < 0 ? 0 : static_cast<uint64_t>(units);
}

void system_sleep_ms(int ms) {
  if (ms < 0) ms = 0;
  // nanosleep wants the nanoseconds below one second, hence the split: 1500 ms gives 1 s and
  // 500000000 ns.
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept rest back into ts, so the next round sleeps only
  // what is left.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

constexpr PlatClockOps default_ops = {system_tick_msecs, system_time_seconds, system_time_100ns, system_sleep_ms};

}  // namespace

PlatClockOps plat_clock_ops = default_ops;

void plat_clock_ops_reset() { plat_clock_ops = default_ops; }

uint64_t plat_read_tsc() { return tsc_fn(); }

PlatTscFn plat_set_tsc_function(PlatTscFn fn) {
  PlatTscFn old = tsc_fn;
  // Null puts the built-in reader back.
  tsc_fn = fn ? fn : hardware_tsc;
  return old;
}

int64_t plat_time_seconds() { return plat_clock_ops.time_seconds(); }

uint32_t plat_tick_msecs() { return plat_clock_ops.tick_msecs(); }

uint64_t plat_system_time_100ns() { return plat_clock_ops.system_time_100ns(); }

void plat_sleep_ms(int ms) { plat_clock_ops.sleep_ms(ms); }
