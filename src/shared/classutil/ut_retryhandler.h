#pragma once
// The retry policy of blocking waits, and the millisecond clocks of the
// utility classes.
//
// A waiting caller installs its conditions, calls start(), then repeats
// wait() and its own checks while retryOp() answers true, then calls
// finish() and uninstalls its conditions. retryOp() combines the vetoes of
// the installed conditions, the handler's own time limit and the
// process-wide time to die.
#include <cstdint>

#include "ut_list.h"

// ---- Clocks -------------------------------------------------------------

// The system's millisecond tick count since start-up as a signed 32-bit
// number that wraps around. Spans are differences of two ticks taken in
// signed 32-bit arithmetic (ut_tick_diff), right across the wrap as long as
// they stay below 2^31 ms. Both clocks are the platform's (plat_time.h), so
// that tests replace them there.
int32_t ut_get_tickcount();

// Milliseconds and microseconds since 1601-01-01 UTC.
uint64_t ut_time_msecs();
uint64_t ut_time_usecs();

// later - earlier in signed 32-bit arithmetic, wrapping like the tick.
inline int32_t ut_tick_diff(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// ---- Limit codes --------------------------------------------------------

constexpr int32_t UT_RETRY_UNLIMITED = -1;       // a time limit of none
constexpr int32_t UT_RETRY_DEFAULT_CODE = -1;    // code for one unit
constexpr int32_t UT_RETRY_UNIT_MSECS = 15000;   // one unit of the codes 1 to 1000000
constexpr int32_t UT_RETRY_MSECS_BASE = 1000000; // codes above it are this plus milliseconds

// The time limit in milliseconds that a limit code stands for: -1 one unit,
// 1 to 1000000 that many units (clamped to the largest 32-bit limit),
// above 1000000 the code less 1000000. A code of 0 gives a limit of 0 ms
// (no further attempt); other negative codes are read like -1.
int32_t ut_retry_limit_from_code(int32_t code);

// ---- Conditions and handler ----------------------------------------------

// A veto on further attempts. Implemented by other subsystems: keep the
// order of the virtual operations.
class RetryCondition {
 public:
  virtual ~RetryCondition();
  // False stops further attempts. The argument is reserved; the handler
  // passes 0.
  virtual bool allowRetry(int reserved) = 0;
};

class RetryHandler {
 public:
  RetryHandler();
  explicit RetryHandler(int32_t code);
  RetryHandler(const RetryHandler&) = delete;
  RetryHandler& operator=(const RetryHandler&) = delete;

  // Virtual operations in their fixed order.
  virtual ~RetryHandler();
  virtual void start();
  virtual bool retryOp();
  virtual void finish();
  virtual void reset();
  virtual void wait() = 0;
  virtual bool reservedCheck();

  int32_t getTimeLimit() const { return m_limit; }
  void setTimeLimit(int32_t msecs) { m_limit = msecs; }
  int32_t getStartTick() const { return m_startTick; }

  // Installs at the head of the installed list; refuses (with a warning) a
  // condition that is already installed.
  bool installRetryCondition(RetryCondition* condition);
  // Installs, and deletes the condition when the handler is destroyed.
  bool installOwnedRetryCondition(RetryCondition* condition);
  // Removes every occurrence from the installed list; true when one was
  // there. The owned list is left as it is.
  bool uninstallRetryCondition(RetryCondition* condition);
  int32_t installedCount() const { return m_installed->count(); }

  // The process-wide time to die: a span in seconds from the moment it is
  // set; a negative span (-1) clears it.
  static bool isTimeToDie();
  static void setTimeToDie(int32_t seconds);
  static int32_t getTimeToDie();

 private:
  void armStartTick();
  bool conditionsAllow();

  int32_t m_limit;
  int32_t m_startTick;
  UTList<RetryCondition*>* m_installed;
  UTList<RetryCondition*>* m_owned;
};
