#pragma once
// Bounds a test that waits on a child process: when the scope has not
// ended within the limit, the test program aborts with a message instead
// of hanging.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30))
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> lock(m_lock);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fputs("watchdog: a wait on a child process did not end\n", stderr);
            std::abort();
          }
        }) {}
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
  std::thread m_thread;
};
