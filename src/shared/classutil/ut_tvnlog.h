#pragma once
// Log-spam limiting for trace scopes on hot call sites, the once-a-second
// report of each site's call count, and the scope guard of the shared
// "Stack" trace scope.
#include <cstdint>

#include "ut_list.h"
#include "ut_listener.h"

// One limiter record per call site, living for the process. A site is
// switched off when a threshold's worth of calls arrives within the window
// after the previous check, and on again when a re-check finds fewer than a
// threshold's worth of calls once the window has passed.
class TVNLogStats {
 public:
  // Copies both texts and registers the record with the global statistics
  // listener. A threshold of 0 is read as 1.
  TVNLogStats(const char* name, const char* statsName, uint32_t windowMsecs, uint32_t threshold);
  // Frees the texts and leaves the global statistics listener.
  ~TVNLogStats();
  TVNLogStats(const TVNLogStats&) = delete;
  TVNLogStats& operator=(const TVNLogStats&) = delete;

  // Counts one call; whether the site may trace now.
  bool shouldLog();

  const char* getName() const { return m_name; }
  const char* getStatsName() const { return m_statsName; }
  bool isEnabled() const { return m_enabled; }
  uint64_t getCountedCalls() const { return m_countedCalls; }
  uint64_t getBlockedCalls() const { return m_blockedCalls; }
  uint64_t getTotalCalls() const { return m_totalCalls; }
  uint64_t getDisableNumber() const { return m_disableNumber; }

  // Hands the counted calls to the statistics report and starts counting
  // again.
  uint64_t takeCountedCalls();

 private:
  void check();
  bool recheckDue() const;
  void recheck();

  uint32_t m_window;
  uint32_t m_threshold;
  uint64_t m_countedCalls = 0;
  char* m_name;
  char* m_statsName;
  uint64_t m_windowStart = 0;
  uint64_t m_blockedCalls = 0;
  bool m_enabled = true;
  uint64_t m_totalCalls = 0;
  uint64_t m_disableNumber = 0;
};

// Reports the counted calls of every registered record as 64-bit value
// events, each under the record's statistics name, once a second while the
// global notifier runs its timers.
class TVNLogStatsTimerListener : public TimerListener {
 public:
  static constexpr int32_t kIntervalMsecs = 1000;

  // Registers the timer with the global notifier when the switch
  // "ReportTVNLogStats" is on.
  TVNLogStatsTimerListener();
  TVNLogStatsTimerListener(const TVNLogStatsTimerListener&) = delete;
  TVNLogStatsTimerListener& operator=(const TVNLogStatsTimerListener&) = delete;

  // Virtual operations in their fixed order.
  ~TVNLogStatsTimerListener() override;
  void timerExpired(int32_t now) override;
  bool firesInNestedLoops() override;

  void addStats(TVNLogStats* stats);
  void removeStats(TVNLogStats* stats);
  int32_t statsCount() const { return m_stats->count(); }

 private:
  UTList<TVNLogStats*>* m_stats;
};

// The global statistics listener: made on the first call (the module's
// static initialisation calls it) and destroyed at process exit; null once
// it has been destroyed.
TVNLogStatsTimerListener* initTVNLogStatsTimerListener();

// Opens a scope of the shared "Stack" trace scope for its lifetime.
class LogScope {
 public:
  explicit LogScope(const char* text);
  // Opens nothing when enabled is false.
  LogScope(const char* text, bool enabled);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  bool m_enabled;
};
