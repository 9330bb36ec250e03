/*
 * Answers whether a waiting caller may try once more. A limit code becomes milliseconds, start()
 * or reset() notes the tick, and retryOp() asks the installed conditions before it compares
 * elapsed ticks with the process-wide time to die and the handler's limit. Conditions sit in two
 * lists: the installed list says which are asked, the owned list which are deleted with the
 * handler. The time to die lives in file-level variables shared by all handlers.
 */
#include "ut_retryhandler.h"

#include "genout.h"
#include "plat_time.h"
#include "varlo.h"

// ---- Clocks -------------------------------------------------------------

int32_t ut_get_tickcount() { return static_cast<int32_t>(plat_tick_msecs()); }

uint64_t ut_time_msecs() { return plat_system_time_100ns() / 10000u; }

uint64_t ut_time_usecs() { return plat_system_time_100ns() / 10u; }

// ---- Limit codes --------------------------------------------------------

int32_t ut_retry_limit_from_code(int32_t code) {
  // The base itself still counts as units: 1000001 gives 1 ms, whereas 1000000 falls through to
  // the multiplication and is clamped.
  if (code > UT_RETRY_MSECS_BASE) return code - UT_RETRY_MSECS_BASE;
  if (code < 0) return UT_RETRY_UNIT_MSECS;
  // Codes above 143165 would overflow 32 bits: the product is clamped.
  int64_t msecs = int64_t{code} * UT_RETRY_UNIT_MSECS;
  return msecs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(msecs);
}

// ---- Time to die --------------------------------------------------------

namespace {

const char kRetryCategory[] = "retryOp";

int32_t time_to_die_secs = -1;
int32_t time_to_die_origin = 0;

// Whether more than the time to die has passed at the tick now. The span in
// milliseconds is taken in 64 bits, so large spans cannot wrap.
bool time_to_die_passed(int32_t now) {
  if (time_to_die_secs < 0) return false;
  return ut_tick_diff(now, time_to_die_origin) > int64_t{time_to_die_secs} * 1000;
}

}  // namespace

bool RetryHandler::isTimeToDie() {
  if (!time_to_die_passed(ut_get_tickcount())) return false;
  varlo_log_text(kRetryCategory, "static bool RetryHandler::isTimeToDie(): Time limit expired");
  return true;
}

void RetryHandler::setTimeToDie(int32_t seconds) {
  // Every negative span is stored as -1, the one value getTimeToDie() reports for a cleared limit.
  time_to_die_secs = seconds < 0 ? -1 : seconds;
  time_to_die_origin = ut_get_tickcount();
}

int32_t RetryHandler::getTimeToDie() { return time_to_die_secs; }

// ---- Conditions and handler ----------------------------------------------

RetryCondition::~RetryCondition() = default;

RetryHandler::RetryHandler()
    : m_limit(UT_RETRY_UNLIMITED),
      m_startTick(-1),
      m_installed(new UTList<RetryCondition*>()),
      m_owned(new UTList<RetryCondition*>()) {}

RetryHandler::RetryHandler(int32_t code) : RetryHandler() { m_limit = ut_retry_limit_from_code(code); }

RetryHandler::~RetryHandler() {
  // Each owned condition leaves the installed list before it is deleted, so that list keeps no
  // dangling pointer to it and the warning below counts only what the caller left behind.
  for (auto* node = m_owned->first(); node; node = node->nextNode()) {
    uninstallRetryCondition(node->value);
    delete node->value;
  }
  m_owned->clear();
  delete m_owned;
  if (!m_installed->isEmpty()) {
    gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                m_installed->count());
  }
  m_installed->clear();
  delete m_installed;
}

void RetryHandler::armStartTick() {
  // An unlimited handler keeps its old tick. Once setTimeLimit() has given it a limit, start() or
  // reset() must run again, or the span is measured from that old tick.
  if (m_limit != UT_RETRY_UNLIMITED) m_startTick = ut_get_tickcount();
}

void RetryHandler::start() { armStartTick(); }

void RetryHandler::finish() {}

void RetryHandler::reset() { armStartTick(); }

bool RetryHandler::reservedCheck() { return false; }

// The conditions are asked from a copy of the installed list, so that one
// may install or uninstall conditions (itself included) while it is asked;
// a condition uninstalled meanwhile is not asked any more.
bool RetryHandler::conditionsAllow() {
  UTList<RetryCondition*> asked(*m_installed);
  bool allow = true;
  for (auto* node = asked.first(); node && allow; node = node->nextNode()) {
    if (m_installed->findItem(node->value)) allow = node->value->allowRetry(0);
  }
  asked.clear();
  return allow;
}

bool RetryHandler::retryOp() {
  if (!conditionsAllow()) {
    varlo_log_text(kRetryCategory, "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
    return false;
  }
  // Unlimited handlers return here, after the conditions but before the clock checks, so the time
  // to die does not stop them.
  if (m_limit == UT_RETRY_UNLIMITED) return true;
  int32_t now = ut_get_tickcount();
  if (time_to_die_passed(now)) {
    varlo_log_text(kRetryCategory, "bool RetryHandler::retryOp(): Time to die limit exceeded");
    return false;
  }
  // With a limit of 15000 and a start at tick 1000, tick 15999 still allows a retry and tick 16000
  // does not.
  if (ut_tick_diff(now, m_startTick) < m_limit) return true;
  varlo_log_text(kRetryCategory, "bool RetryHandler::retryOp(): Time limit exceeded");
  return false;
}

bool RetryHandler::installRetryCondition(RetryCondition* condition) {
  if (m_installed->findItem(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed.\n");
    return false;
  }
  m_installed->prepend(condition);
  return true;
}

bool RetryHandler::installOwnedRetryCondition(RetryCondition* condition) {
  if (!installRetryCondition(condition)) return false;
  if (m_owned->findItem(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed into the owned list.\n");
    return false;
  }
  // The destructor deletes each entry of this list, so a condition may stand in it only once.
  m_owned->append(condition);
  return true;
}

bool RetryHandler::uninstallRetryCondition(RetryCondition* condition) {
  if (!m_installed->findItem(condition)) return false;
  m_installed->removeItem(condition);
  return true;
}
