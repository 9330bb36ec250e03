#pragma once
// Replaces the tick count and the system time of the utility classes for
// the life of the object. Both clocks stand still until a test moves them,
// so time limits are tested without waiting.
#include <cstdint>

#include "ut_retryhandler.h"

class FakeClock {
 public:
  // The starting tick, and the starting system time in milliseconds since
  // 1601-01-01.
  explicit FakeClock(int32_t tick = 1000, uint64_t msecs = 13000000000000ull) {
    tick_ = tick;
    msecs_ = msecs;
    old_tick_ = ut_set_tick_source(&FakeClock::tick);
    old_time_ = ut_set_system_time_source(&FakeClock::time100ns);
  }
  ~FakeClock() {
    ut_set_tick_source(old_tick_);
    ut_set_system_time_source(old_time_);
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // Moves both clocks on; the tick wraps like the system's.
  void advance(int32_t msecs) {
    tick_ = static_cast<int32_t>(static_cast<uint32_t>(tick_) + static_cast<uint32_t>(msecs));
    msecs_ += static_cast<uint64_t>(static_cast<int64_t>(msecs));
  }
  void setTick(int32_t tick) { tick_ = tick; }
  void setMsecs(uint64_t msecs) { msecs_ = msecs; }
  int32_t now() const { return tick_; }
  uint64_t msecs() const { return msecs_; }

 private:
  static int32_t tick() { return tick_; }
  static uint64_t time100ns() { return msecs_ * 10000u; }

  static inline int32_t tick_ = 0;
  static inline uint64_t msecs_ = 0;
  UtTickSourceFn old_tick_;
  UtSystemTimeSourceFn old_time_;
};
