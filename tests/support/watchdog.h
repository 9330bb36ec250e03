#pragma once
// Bounds a test that waits on something outside it (a child process, a
// peer, a wait that must end by itself): when the scope has not ended
// within the limit, the test program aborts with a message naming the wait
// instead of hanging.
//
// Children that a test starts are handed to the watchdogs (watchdogAdopt)
// while they run: a watchdog that fires kills them before it aborts, so that
// no daemon the test started outlives it.
//
// The constructor returns once the watchdog's thread is parked in its wait,
// so that a test may fork (EXPECT_EXIT) right after: a thread caught in
// the middle of its start could hold a lock of the memory allocator, which
// the forked child would then wait for.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

// The children that the watchdogs kill when one of them fires.
struct WatchdogChildren {
  std::mutex lock;
  std::set<int> pids;
};
inline WatchdogChildren& watchdogChildren() {
  static WatchdogChildren children;
  return children;
}
inline void watchdogAdopt(int pid) {
  std::lock_guard<std::mutex> guard(watchdogChildren().lock);
  if (pid > 0) watchdogChildren().pids.insert(pid);
}
inline void watchdogRelease(int pid) {
  std::lock_guard<std::mutex> guard(watchdogChildren().lock);
  watchdogChildren().pids.erase(pid);
}
inline void watchdogKillChildren() {
  std::lock_guard<std::mutex> guard(watchdogChildren().lock);
  for (int pid : watchdogChildren().pids) ::kill(pid, SIGKILL);
}

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30),
                    const char* what = "a wait on a child process")
      : m_thread([this, limit, what] {
          std::unique_lock<std::mutex> lock(m_lock);
          m_armed = true;
          m_done.notify_all();
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "watchdog: %s did not end\n", what);
            watchdogKillChildren();
            std::abort();
          }
        }) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this] { return m_armed; });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_armed = false;
  std::thread m_thread;
};
