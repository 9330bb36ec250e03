/*
 * Checks the tick, system time and sleep calls with a FakeClock standing in for the system's
 * clocks. The readings move together when the fake is advanced or plat_sleep_ms is called, and
 * destroying the fake puts the real functions back.
 */
#include "plat_time.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_clock.h"

namespace {

TEST(ClockSeam, TheFakeClockDrivesEveryClockTogether) {
  FakeClock clock(-10, 13000000000000ull);
  EXPECT_EQ(plat_tick_msecs(), static_cast<uint32_t>(-10));
  EXPECT_EQ(plat_system_time_100ns(), 130000000000000000ull);
  EXPECT_EQ(plat_time_seconds(), 1355526400) << "13e12 ms after 1601 is 1355526400 s after 1970";
  // From 4294967286, 20 ms pass the 32-bit limit and give 10; the system time grows by 200000
  // units of 100 ns.
  clock.advance(20);
  EXPECT_EQ(plat_tick_msecs(), 10u) << "the tick wraps";
  EXPECT_EQ(plat_system_time_100ns(), 130000000000200000ull);
  plat_sleep_ms(2500);
  EXPECT_EQ(plat_tick_msecs(), 2510u);
  // 20 + 2500 ms have passed; the fraction of 2.52 s is dropped.
  EXPECT_EQ(plat_time_seconds(), 1355526402);
  plat_sleep_ms(-7);
  EXPECT_EQ(clock.sleeps(), 2);
  EXPECT_EQ(clock.lastSleepMs(), 0) << "a negative sleep is none";
  clock.setUnixSeconds(86400);
  EXPECT_EQ(plat_time_seconds(), 86400);
  EXPECT_EQ(plat_system_time_100ns(), 116444736000000000ull + 86400ull * 10000000u);
}

TEST(ClockSeam, SleepsRunTheHookAfterMovingTheClock) {
  FakeClock clock;
  uint32_t seen = 0;
  clock.onSleep([&] { seen = plat_tick_msecs(); });
  plat_sleep_ms(40);
  // The fake's tick starts at 1000 by default, so 1040 shows that the hook ran after the move.
  EXPECT_EQ(seen, 1040u);
}

// Once the fake clock is gone the system's clocks are back: the system time
// lies between two readings of the standard library's clock around it.
TEST(ClockSeam, TheSystemsClocksAreBackAfterTheFake) {
  PlatClockOps before = plat_clock_ops;
  { FakeClock gone; }
  EXPECT_EQ(plat_clock_ops.tick_msecs, before.tick_msecs);
  EXPECT_EQ(plat_clock_ops.sleep_ms, before.sleep_ms);
  auto unix_100ns = [] {
    return static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count()) *
           10u;
  };
  uint64_t low = unix_100ns() / 10u * 10u;
  uint64_t now = plat_system_time_100ns() - 116444736000000000ull;
  // One microsecond is added because the cast to microseconds drops the rest, which a 100 ns
  // reading may still hold.
  uint64_t high = unix_100ns() + 10u;
  EXPECT_LE(low, now);
  EXPECT_LE(now, high);
}

}  // namespace
