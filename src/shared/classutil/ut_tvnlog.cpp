/*
 * Limits how often busy call sites emit trace output. shouldLog counts a site's calls; check
 * switches the site off when a threshold of calls comes too fast, and recheck switches it on
 * again. The records share a cached clock, so shouldLog need not read the real clock on each call.
 * Each record also joins one global listener, whose timer logs and zeroes the same count that the
 * threshold test uses. The shared variables are plain globals without locking.
 */
#include "ut_tvnlog.h"

#include "gen_asprintf.h"
#include "gen_string.h"
#include "gen_switch.h"
#include "indgen.h"
#include "ut_idle.h"
#include "ut_retryhandler.h"
#include "varlo.h"

namespace {

const char kSpamCategory[] = "LogSpam";

// Calls over all records after which the cached clock is refreshed.
constexpr uint64_t kCallsPerClockRead = 100;

// Process-wide: calls since the cached clock was last read, the cached
// clock, and the number of switch-offs so far.
uint64_t calls_since_clock_read = 0;
uint64_t cached_msecs = 0;
uint64_t switch_off_count = 0;

void refresh_cached_clock() {
  cached_msecs = ut_time_msecs();
  calls_since_clock_read = 0;
}

// A "LogSpam" text event formatted by the library's engine.
void log_spam_event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_spam_event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The formatted text belongs to this function and is freed as soon as the event has been logged.
  char* text = gen_vasprintf(format, args);
  va_end(args);
  varlo_log_text(kSpamCategory, text);
  gen_free(text);
}

}  // namespace

// ---- TVNLogStats ------------------------------------------------------------

TVNLogStats::TVNLogStats(const char* name, const char* statsName, uint32_t windowMsecs, uint32_t threshold)
    : m_window(windowMsecs),
      m_threshold(threshold == 0 ? 1 : threshold),
      m_name(gen_strdup(name)),
      m_statsName(gen_strdup(statsName)) {
  // Registration comes last, when both texts are set, because the listener keeps the bare pointer
  // and reads the record through it.
  if (TVNLogStatsTimerListener* listener = initTVNLogStatsTimerListener()) listener->addStats(this);
}

TVNLogStats::~TVNLogStats() {
  // The record leaves the list before its texts are freed, since timerExpired reads the statistics
  // name through the listed pointer. At process exit the listener may already be gone, and then
  // there is no list to leave.
  if (TVNLogStatsTimerListener* listener = initTVNLogStatsTimerListener()) listener->removeStats(this);
  gen_free(m_name);
  gen_free(m_statsName);
}

bool TVNLogStats::shouldLog() {
  ++calls_since_clock_read;
  ++m_totalCalls;
  ++m_countedCalls;
  // The test is strict, so the 101st call since the last read refreshes the clock.
  if (calls_since_clock_read > kCallsPerClockRead) refresh_cached_clock();
  if (m_enabled && m_countedCalls % m_threshold == 0) {
    check();
  } else if (!m_enabled && recheckDue()) {
    recheck();
  }
  // The flag is read after the checks: the call that switches the site off is itself blocked, and
  // the one that switches it on goes through.
  if (!m_enabled) ++m_blockedCalls;
  return m_enabled;
}

void TVNLogStats::check() {
  uint64_t now = ut_time_msecs();
  // A start of 0 means no check so far, so the first full threshold only opens the window. With a
  // window of 1000, checks at 5000 and 5600 are 600 apart and switch the site off. If the clock
  // was set back, the unsigned difference becomes huge and the site stays on.
  if (m_windowStart != 0 && now - m_windowStart <= m_window) {
    m_enabled = false;
    m_disableNumber = ++switch_off_count;
    log_spam_event("%llu: %s, logging disabled", static_cast<unsigned long long>(m_disableNumber), m_name);
  }
  m_windowStart = now;
  m_countedCalls = 0;
}

// The cached clock says the window has passed, or that the system time was
// set back before the window start: worth reading the clock.
bool TVNLogStats::recheckDue() const {
  return cached_msecs > m_windowStart + m_window || cached_msecs < m_windowStart;
}

void TVNLogStats::recheck() {
  refresh_cached_clock();
  if (m_windowStart + m_window < cached_msecs && m_countedCalls < m_threshold) {
    m_enabled = true;
    // The number is that of the matching switch-off, which pairs the two messages in the log.
    log_spam_event("%llu: %s, logging enabled, %llu calls blocked", static_cast<unsigned long long>(m_disableNumber),
                   m_name, static_cast<unsigned long long>(m_blockedCalls));
  } else {
    m_windowStart = cached_msecs;
  }
}

uint64_t TVNLogStats::takeCountedCalls() {
  uint64_t counted = m_countedCalls;
  m_countedCalls = 0;
  return counted;
}

// ---- TVNLogStatsTimerListener -------------------------------------------------

GSWITCH_DEFINE(ReportTVNLogStats, 1);

namespace {

TVNLogStatsTimerListener* global_listener = nullptr;
bool global_listener_destroyed = false;

}  // namespace

TVNLogStatsTimerListener::TVNLogStatsTimerListener() : m_stats(new UTList<TVNLogStats*>()) {
  // The switch is read once, at construction; when it is off, records are still listed but no
  // timer reports them.
  if (!GSWITCH_IS_ON(ReportTVNLogStats)) return;
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addTimer(this, kIntervalMsecs);
}

TVNLogStatsTimerListener::~TVNLogStatsTimerListener() {
  // Only a registered timer is removed, so that no notifier is made here.
  if (getNotifier()) {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeTimer(this);
  }
  if (this == global_listener) {
    global_listener = nullptr;
    global_listener_destroyed = true;
  }
  m_stats->clear();
  delete m_stats;
}

void TVNLogStatsTimerListener::timerExpired(int32_t) {
  for (auto* node = m_stats->first(); node; node = node->nextNode()) {
    TVNLogStats* stats = node->value;
    varlo_log_u64(stats->getStatsName(), stats->takeCountedCalls());
  }
}

bool TVNLogStatsTimerListener::firesInNestedLoops() { return true; }

void TVNLogStatsTimerListener::addStats(TVNLogStats* stats) { m_stats->append(stats); }

void TVNLogStatsTimerListener::removeStats(TVNLogStats* stats) { m_stats->removeItem(stats); }

TVNLogStatsTimerListener* initTVNLogStatsTimerListener() {
  // Tested before the static is touched, because a function-local static is not built again once
  // its destructor has run.
  if (global_listener_destroyed) return nullptr;
  static TVNLogStatsTimerListener listener;
  global_listener = &listener;
  return global_listener;
}

// ---- LogScope -------------------------------------------------------------------

LogScope::LogScope(const char* text) : LogScope(text, true) {}

LogScope::LogScope(const char* text, bool enabled) : m_enabled(enabled) {
  if (m_enabled) varlo_scope_begin(&varlo_stack_scope, text);
}

LogScope::~LogScope() {
  // The stored flag keeps begin and end paired: a scope that was not begun is not ended.
  if (m_enabled) varlo_scope_end(&varlo_stack_scope);
}
