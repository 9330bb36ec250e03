#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "counting_hooks.h"
#include "fake_clock.h"
#include "gen_envtime.h"

namespace {

TEST(Environment, EmptyOrUnsetGivesTheDefault) {
  ::unsetenv("GEN_ENVTIME_T1");
  EXPECT_STREQ(gen_getenv("GEN_ENVTIME_T1", "dflt"), "dflt");
  EXPECT_EQ(gen_getenv_opt("GEN_ENVTIME_T1"), nullptr);
  EXPECT_EQ(gen_setenv("GEN_ENVTIME_T1", ""), 1);
  EXPECT_STREQ(gen_getenv("GEN_ENVTIME_T1", "dflt"), "dflt");
  EXPECT_EQ(gen_setenv("GEN_ENVTIME_T1", "v=1"), 1);
  EXPECT_STREQ(gen_getenv("GEN_ENVTIME_T1", "dflt"), "v=1");
  EXPECT_STREQ(gen_getenv_opt("GEN_ENVTIME_T1"), "v=1");
  EXPECT_EQ(gen_setenv("GEN_ENVTIME_T1", nullptr), 1);
  ASSERT_NE(std::getenv("GEN_ENVTIME_T1"), nullptr);
  EXPECT_STREQ(std::getenv("GEN_ENVTIME_T1"), "");
  EXPECT_EQ(gen_setenv("", "x"), 0);
  EXPECT_EQ(gen_setenv(nullptr, "x"), 0);
  EXPECT_EQ(gen_getenv_opt(""), nullptr);
  EXPECT_EQ(gen_getenv_opt(nullptr), nullptr);
}

// Setting a name again, as every repeated switch argument does, keeps no
// block of the library's behind; a value read before stays readable.
TEST(Environment, SettingANameAgainKeepsNothingBehind) {
  EXPECT_EQ(gen_setenv("GEN_ENVTIME_T2", "first"), 1);
  const char* before = gen_getenv("GEN_ENVTIME_T2", nullptr);
  {
    CountingHooks hooks;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(gen_setenv("GEN_ENVTIME_T2", i % 2 ? "1" : "0"), 1);
    EXPECT_EQ(hooks.allocations() - hooks.frees, 0);
  }
  EXPECT_STREQ(gen_getenv("GEN_ENVTIME_T2", nullptr), "1");
  EXPECT_STREQ(before, "first");
  ::unsetenv("GEN_ENVTIME_T2");
}

TEST(ProcessAlive, SelfChildZombieAndReaped) {
  EXPECT_EQ(gen_process_alive(gen_getpid()), 1);
  EXPECT_EQ(gen_process_alive(0), 0);
  EXPECT_EQ(gen_process_alive(-1), 0);
  EXPECT_EQ(gen_process_alive(1), 1);  // init: alive even where we may not signal it

  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    ssize_t r = ::read(to_child[0], &c, 1);
    ::_exit(r == 1 ? 0 : 1);
  }
  EXPECT_EQ(gen_process_alive(child), 1);
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  // Wait until the child has ended but leave it unreaped: a zombie.
  siginfo_t info;
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(gen_process_alive(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(gen_process_alive(child), 0);
  ::close(to_child[0]);
  ::close(to_child[1]);
}

TEST(SystemVersion, StandsInForACurrentNtSystem) {
  EXPECT_EQ(gen_os_is_win98_or_me(), 0);
  EXPECT_EQ(gen_os_is_xp_or_later(), 1);
  EXPECT_EQ(gen_os_is_vista_or_later(), 1);
  EXPECT_EQ(gen_os_is_win8_or_later(), 1);
}

// Sleeps and the time of day are the platform's clock: the fake one shows
// each sleep without waiting.
TEST(Sleep, SecondsAreSleptInMillisecondChunksThatFitAnInt) {
  FakeClock clock;
  EXPECT_EQ(gen_sleep(3), 0);
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(clock.lastSleepMs(), 3000);
  gen_sleep_ms(250);
  EXPECT_EQ(clock.lastSleepMs(), 250);
  uint64_t before = clock.msecs();
  EXPECT_EQ(gen_sleep(INT_MAX / 1000 + 5), 0);
  EXPECT_EQ(clock.sleeps(), 4) << "one whole chunk and the rest";
  EXPECT_EQ(clock.lastSleepMs(), 5000);
  EXPECT_EQ(clock.msecs() - before, (uint64_t{INT_MAX / 1000} + 5) * 1000);
}

// A count whose milliseconds do not fit an int is not multiplied out.
TEST(Sleep, NegativeCountsSleepNotAtAll) {
  FakeClock clock;
  uint64_t before = clock.msecs();
  EXPECT_EQ(gen_sleep(-1), 0);
  EXPECT_EQ(gen_sleep(-2147484), 0);
  EXPECT_EQ(gen_sleep(INT_MIN), 0);
  EXPECT_EQ(clock.msecs(), before);
  EXPECT_EQ(gen_yield(), 0);
}

TEST(TimeOfDay, IsThePlatformsClock) {
  FakeClock clock;
  clock.setUnixSeconds(1234567890);
  int64_t stored = 0;
  EXPECT_EQ(gen_time(&stored), 1234567890);
  EXPECT_EQ(stored, 1234567890);
  clock.advance(1500);
  EXPECT_EQ(gen_time(nullptr), 1234567891);
}

TEST(TimeOfDay, StoresThroughThePointer) {
  int64_t stored = 0;
  int64_t t = gen_time(&stored);
  EXPECT_EQ(t, stored);
  EXPECT_GT(t, 1700000000);
  EXPECT_GE(gen_time_default(nullptr), t);
}

}  // namespace
