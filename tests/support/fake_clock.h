#pragma once
// The one fake clock of the tests: replaces the platform's clocks
// (plat_clock_ops) for the life of the object, so that the tick count and
// the system time of the utility classes, the seconds of gen_time and the
// sleeps of the lock waits all read it. It stands still until a test moves
// it; a sleep moves it by the time slept and is counted. The tick and the
// system time move together; the tick wraps like the system's. One clock at
// a time; children forked meanwhile keep it.
#include <cstdint>
#include <functional>

#include "plat_time.h"

class FakeClock {
 public:
  // A system time in 2012, in milliseconds since 1601-01-01.
  static constexpr uint64_t kDefaultMsecs = 13000000000000ull;

  explicit FakeClock(int32_t tick = 1000, uint64_t msecs = kDefaultMsecs);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // Moves both clocks on by msecs (which may be negative).
  void advance(int32_t msecs);
  void setTick(int32_t tick);
  // The system time in milliseconds or 100-ns units since 1601-01-01, or in
  // seconds since 1970.
  void setMsecs(uint64_t msecs);
  void setTime100ns(uint64_t units);
  void setUnixSeconds(int64_t seconds);

  int32_t now() const;
  uint64_t msecs() const;
  int64_t unixSeconds() const;

  // The sleeps so far, the length of the last, and a function run after
  // each sleep has moved the clock.
  int sleeps() const;
  int lastSleepMs() const;
  void onSleep(std::function<void()> fn);

 private:
  PlatClockOps m_saved;
};
