/*
 * Keeps one process-wide state that the four replacement clock functions read, while the FakeClock
 * object itself holds only the saved platform table. The constructor fills the state and then
 * swaps the table; the destructor puts the table back before it clears the state. The table takes
 * plain functions that carry no object, so the state is global and a second clock aborts.
 */
#include "fake_clock.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpoch100ns = 116444736000000000ull;

struct State {
  bool active = false;
  uint32_t tick = 0;
  uint64_t time100ns = 0;
  int sleeps = 0;
  int last_sleep_ms = 0;
  std::function<void()> on_sleep;
};
State state;

uint32_t fake_tick() { return state.tick; }
uint64_t fake_time100ns() { return state.time100ns; }
// The default time of 130000000000000000 units gives 1355526400 seconds.
int64_t fake_seconds() { return static_cast<int64_t>((state.time100ns - kUnixEpoch100ns) / 10000000u); }

// A negative step works by unsigned wrap-around: move(-1) adds 0xFFFFFFFF to the tick, which takes
// one off it, and likewise takes 10000 units off the time.
void move(int64_t msecs) {
  state.tick += static_cast<uint32_t>(msecs);
  state.time100ns += static_cast<uint64_t>(msecs * 10000);
}

void fake_sleep(int ms) {
  if (ms < 0) ms = 0;
  ++state.sleeps;
  state.last_sleep_ms = ms;
  move(ms);
  if (state.on_sleep) state.on_sleep();
}

}  // namespace

FakeClock::FakeClock(int32_t tick, uint64_t msecs) : m_saved(plat_clock_ops) {
  if (state.active) {
    std::fputs("FakeClock: a second clock while one is in place\n", stderr);
    std::abort();
  }
  state = State{};
  state.active = true;
  setTick(tick);
  setMsecs(msecs);
  plat_clock_ops = PlatClockOps{fake_tick, fake_seconds, fake_time100ns, fake_sleep};
}

FakeClock::~FakeClock() {
  plat_clock_ops = m_saved;
  state = State{};
}

void FakeClock::advance(int32_t msecs) { move(msecs); }
void FakeClock::setTick(int32_t tick) { state.tick = static_cast<uint32_t>(tick); }
void FakeClock::setMsecs(uint64_t msecs) { state.time100ns = msecs * 10000u; }
void FakeClock::setTime100ns(uint64_t units) { state.time100ns = units; }
void FakeClock::setUnixSeconds(int64_t seconds) {
  state.time100ns = kUnixEpoch100ns + static_cast<uint64_t>(seconds) * 10000000u;
}

int32_t FakeClock::now() const { return static_cast<int32_t>(state.tick); }
uint64_t FakeClock::msecs() const { return state.time100ns / 10000u; }
int64_t FakeClock::unixSeconds() const { return fake_seconds(); }

int FakeClock::sleeps() const { return state.sleeps; }
int FakeClock::lastSleepMs() const { return state.last_sleep_ms; }
void FakeClock::onSleep(std::function<void()> fn) { state.on_sleep = std::move(fn); }
