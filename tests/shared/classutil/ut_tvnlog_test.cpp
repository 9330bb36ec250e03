/*
 * Tests the throttle that switches a noisy log site off and on, the periodic report of its call
 * counts, and nested stack scopes. Each TVNLogStats record keeps its own counts, while the disable
 * number, the cached clock and the report listener are shared by the whole process. FakeClock
 * supplies the time, and tests that probe a switched-off site move it and then call
 * refreshCachedClock, so that the next single call sees the new time. Results come from the
 * decoded trace buffer or, where process state must be fresh, from a death-test child through its
 * stderr and exit code.
 */
#include "ut_tvnlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_trace_host.h"
#include "gen_switch.h"
#include "trace_decoder.h"
#include "ut_idle.h"
#include "varlo.h"

namespace {

using Texts = std::vector<std::string>;
using ::testing::ExitedWithCode;

// In milliseconds, the unit of the gaps the tests pass to the clock.
constexpr uint32_t kWindow = 25;
constexpr uint32_t kThreshold = 100;

// The number of calls, out of n, that were allowed to trace.
int allowed(TVNLogStats& stats, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += stats.shouldLog() ? 1 : 0;
  return count;
}

// A decoding error fails the test without ending it, so callers still get whatever events were
// decoded.
std::vector<trace_decoder::Event> traced() {
  trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
  EXPECT_TRUE(decoded.ok) << decoded.error;
  return decoded.events;
}

// A frozen clock, a fresh trace buffer, and a second record whose calls
// refresh the process-wide cached clock without touching the site's counts.
class LogSpam : public ::testing::Test {
 protected:
  // The cached clock is process-wide: bring it to this test's time.
  LogSpam() {
    // The members are already built when this body runs, so the refresh below reads the frozen
    // clock and can use m_pump.
    fake_trace::install();
    refreshCachedClock();
  }
  ~LogSpam() override { fake_trace::reset(); }

  // More than 100 calls over all records: the cached clock is read.
  void refreshCachedClock() { allowed(m_pump, 101); }

  // Two thresholds' worth of calls, the second `gap` ms after the first.
  void twoBursts(TVNLogStats& stats, int32_t gap, int* allowed_calls) {
    *allowed_calls = allowed(stats, kThreshold);
    // No refresh follows here: the second burst has enough calls of its own to bring the cached
    // clock up to date.
    m_clock.advance(gap);
    *allowed_calls += allowed(stats, kThreshold);
  }

  // Takes the number from the record, so it gives the traced text only when called after the
  // switch-off.
  static std::string disabled(const TVNLogStats& stats) {
    return std::to_string(stats.getDisableNumber()) + ": " + stats.getName() + ", logging disabled";
  }

  // Declared before the records, so it is built before them and destroyed after them.
  FakeClock m_clock;
  // The huge threshold keeps this record from reaching its own limit, so its refresh bursts of 101
  // calls add no switch-off text to the trace.
  TVNLogStats m_pump{"pump", "Stats__pump", kWindow, 1000000000};
  TVNLogStats m_site{"void Site::pass(bool)", "Stats__void Site::pass(bool)", kWindow, kThreshold};
};

TEST_F(LogSpam, SecondThresholdWithinTheWindowSwitchesTheSiteOff) {
  int allowed_calls = 0;
  twoBursts(m_site, 10, &allowed_calls);
  EXPECT_EQ(allowed_calls, 199);  // the 200th call is the first one refused
  EXPECT_FALSE(m_site.isEnabled());
  // The call that triggers the switch-off counts as blocked too: 1 of 200 here, and 6 after the
  // five refused calls below.
  EXPECT_EQ(m_site.getBlockedCalls(), 1u);
  EXPECT_EQ(m_site.getTotalCalls(), 200u);
  EXPECT_EQ(trace_decoder::texts(traced(), "LogSpam"), Texts{disabled(m_site)});
  EXPECT_EQ(allowed(m_site, 5), 0);
  EXPECT_EQ(m_site.getBlockedCalls(), 6u);
}

TEST_F(LogSpam, WindowBoundary) {
  struct Case {
    int32_t gap;
    bool stays_on;
  };
  // The window includes its end: a gap of 25 ms still switches the site off, 26 ms does not.
  for (Case c : {Case{0, false}, Case{25, false}, Case{26, true}, Case{1000, true}}) {
    // A new record for each gap, so no count or switch-off carries over from the case before.
    TVNLogStats stats("boundary", "Stats__boundary", kWindow, kThreshold);
    int allowed_calls = 0;
    twoBursts(stats, c.gap, &allowed_calls);
    EXPECT_EQ(stats.isEnabled(), c.stays_on) << "gap " << c.gap;
    EXPECT_EQ(allowed_calls, c.stays_on ? 200 : 199) << "gap " << c.gap;
  }
}

TEST_F(LogSpam, SwitchOffsAreNumberedAcrossRecords) {
  TVNLogStats other("other", "Stats__other", kWindow, kThreshold);
  int ignored = 0;
  twoBursts(m_site, 1, &ignored);
  twoBursts(other, 1, &ignored);
  // Compares the two numbers with each other, because their absolute values depend on the
  // switch-offs of earlier tests in the same process.
  EXPECT_EQ(other.getDisableNumber(), m_site.getDisableNumber() + 1);
  EXPECT_EQ(trace_decoder::texts(traced(), "LogSpam"), (Texts{disabled(m_site), disabled(other)}));
}

TEST_F(LogSpam, SlowCallsSwitchTheSiteOnAgain) {
  int ignored = 0;
  twoBursts(m_site, 10, &ignored);
  EXPECT_EQ(allowed(m_site, 5), 0);
  m_clock.advance(kWindow + 5);
  refreshCachedClock();
  EXPECT_TRUE(m_site.shouldLog());  // 6 calls since the switch-off, over 30 ms
  EXPECT_TRUE(m_site.isEnabled());
  // The refused 200th call and the five after it make 6; the call that switched the site on again
  // is not among them.
  EXPECT_EQ(m_site.getBlockedCalls(), 6u);
  std::string enabled = std::to_string(m_site.getDisableNumber()) + ": " + m_site.getName() +
                        ", logging enabled, 6 calls blocked";
  EXPECT_EQ(trace_decoder::texts(traced(), "LogSpam"), (Texts{disabled(m_site), enabled}));
}

TEST_F(LogSpam, FastCallsKeepItOffUntilTheReportRestartsTheCount) {
  int ignored = 0;
  twoBursts(m_site, 10, &ignored);
  // With the call that switched the site off, 101 calls are now blocked, more than a threshold's
  // worth.
  EXPECT_EQ(allowed(m_site, kThreshold), 0);
  // Each round makes one call after 30 ms, longer than the window, yet it is refused because the
  // fast calls still weigh in the count.
  for (int round = 0; round < 3; ++round) {
    m_clock.advance(kWindow + 5);
    refreshCachedClock();
    EXPECT_FALSE(m_site.shouldLog()) << "round " << round;
  }
  // The report sets the count back to zero, so the next slow call is judged without the old burst.
  initTVNLogStatsTimerListener()->timerExpired(m_clock.now());
  m_clock.advance(kWindow + 5);
  refreshCachedClock();
  EXPECT_TRUE(m_site.shouldLog());
  // 1 at the switch-off, 100 in the burst and 3 in the rounds; the report leaves this total alone.
  EXPECT_EQ(m_site.getBlockedCalls(), 104u);
}

TEST_F(LogSpam, SystemTimeSetBackDoesNotHoldTheSiteOff) {
  int ignored = 0;
  twoBursts(m_site, 10, &ignored);
  // One hour back. If the old window start were kept, the site would stay off until the clock had
  // caught up with it.
  m_clock.setMsecs(m_clock.msecs() - 3600 * 1000);
  refreshCachedClock();
  EXPECT_FALSE(m_site.shouldLog());  // re-check: the window starts again now
  m_clock.advance(kWindow + 5);
  refreshCachedClock();
  EXPECT_TRUE(m_site.shouldLog());
}

TEST_F(LogSpam, ThresholdZeroIsReadAsOne) {
  // With the threshold read as 1, each burst is a single call, so the second call already plays
  // the part of the 200th in the other tests.
  TVNLogStats stats("zero", "Stats__zero", kWindow, 0);
  EXPECT_TRUE(stats.shouldLog());   // starts the measurement
  EXPECT_FALSE(stats.shouldLog());  // a second call within the window
}

TEST(LogSpamFirstSwitchOff, CarriesDisableNumberOne) {
  // This style runs the test binary anew for the child, so the process-wide disable number has not
  // been raised by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fake_trace::HostOptions options;
        options.with_emit = true;
        fake_trace::install(options);
        FakeClock clock;
        TVNLogStats stats("first", "Stats__first", kWindow, kThreshold);
        allowed(stats, 2 * kThreshold);
        for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
          std::fprintf(stderr, "%s: %s\n", call.category.value_or("").c_str(), call.text.value_or("").c_str());
        }
        std::exit(static_cast<int>(stats.getDisableNumber()));
      },
      ExitedWithCode(1), testing::Eq("LogSpam: 1: first, logging disabled\n"));
}

// ---- Statistics report --------------------------------------------------------

TEST_F(LogSpam, ReportEmitsAndResetsEachRecordsCount) {
  // Never called, yet it must appear in each report with a value of 0.
  TVNLogStats quiet("quiet", "Stats__quiet", kWindow, kThreshold);
  allowed(m_site, 7);
  TVNLogStatsTimerListener* listener = initTVNLogStatsTimerListener();
  ASSERT_NE(listener, nullptr);
  listener->timerExpired(m_clock.now());
  // The second report must show 0 for the site, which proves that the first one reset its count.
  listener->timerExpired(m_clock.now());
  std::vector<uint64_t> site_values, quiet_values;
  for (const trace_decoder::Event& event : traced()) {
    if (event.type != 12) continue;
    if (event.category == m_site.getStatsName()) site_values.push_back(event.u64);
    if (event.category == std::string("Stats__quiet")) quiet_values.push_back(event.u64);
  }
  EXPECT_EQ(site_values, (std::vector<uint64_t>{7, 0}));
  EXPECT_EQ(quiet_values, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(m_site.getCountedCalls(), 0u);
  // The total is kept apart from the count that the report resets.
  EXPECT_EQ(m_site.getTotalCalls(), 7u);
}

TEST_F(LogSpam, DestroyedRecordLeavesTheReport) {
  TVNLogStatsTimerListener* listener = initTVNLogStatsTimerListener();
  int32_t before = listener->statsCount();
  {
    // Constructing a record enters it in the listener and destroying it takes it out.
    TVNLogStats stats("short-lived", "Stats__short-lived", kWindow, kThreshold);
    EXPECT_EQ(listener->statsCount(), before + 1);
  }
  EXPECT_EQ(listener->statsCount(), before);
  listener->timerExpired(m_clock.now());  // would read the freed record
  for (const trace_decoder::Event& event : traced()) EXPECT_NE(event.category, std::string("Stats__short-lived"));
}

// In a child process: with the switch as given, builds the global listener
// and a record of 7 calls, lets 1000 ms pass, runs the global notifier's
// timers and prints the record's reports. The exit code is the listener's
// timer interval on the global notifier (255 for none).
void report_through_the_notifier(bool report_switch) {
  fake_trace::HostOptions options;
  options.with_emit = true;
  fake_trace::install(options);
  FakeClock clock;
  GSwitch_RegisterSection();
  // Must come before the listener is built, since the listener decides then whether to register
  // with the notifier.
  GSwitch_Set(GSwitch_Lookup("ReportTVNLogStats"), report_switch);
  TVNLogStatsTimerListener* listener = initTVNLogStatsTimerListener();
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  // 254 marks a wrong registration and cannot be mixed up with the codes 10 and 255 that the tests
  // expect.
  if (listener->getNotifier() != (report_switch ? notifier : nullptr)) std::exit(254);
  TVNLogStats stats("site", "Stats__site", kWindow, kThreshold);
  allowed(stats, 7);
  // One millisecond short of the interval, so the report falls due only in the second notifyTimers
  // call.
  clock.advance(999);
  notifier->notifyTimers(true);
  clock.advance(1);
  notifier->notifyTimers(true);
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    if (call.type == 12 && call.category == std::string("Stats__site") && call.value.size() == 8) {
      // Prints the first of the eight value bytes, which on a little-endian machine is the lowest
      // and is enough for a count of 7.
      std::fprintf(stderr, "%s %d\n", call.category->c_str(), call.value[0]);
    }
  }
  int32_t interval = notifier->getTimerInterval(listener);
  // An exit code holds only one byte, so 1000 ms is passed on as 10.
  std::exit(interval < 0 ? 255 : interval / 100);
}

TEST(LogStatsTimer, ReportsOnceASecondOnTheGlobalNotifier) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_through_the_notifier(true), ExitedWithCode(10), testing::Eq("Stats__site 7\n"));
}

TEST(LogStatsTimer, SwitchOffRegistersNoTimer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_through_the_notifier(false), ExitedWithCode(255), testing::Eq(""));
}

TEST(LogStatsTimer, DestroyedListenerLeavesTheNotifier) {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  // Other listeners may already sit on the global notifier, so the test compares with the count
  // found here.
  int32_t timers_before = notifier->listenerCount();
  {
    TVNLogStatsTimerListener listener;
    EXPECT_EQ(listener.getNotifier(), notifier);
    EXPECT_EQ(notifier->getTimerInterval(&listener), TVNLogStatsTimerListener::kIntervalMsecs);
    EXPECT_TRUE(listener.firesInNestedLoops());
  }
  EXPECT_EQ(notifier->listenerCount(), timers_before);
}

// ---- LogScope -----------------------------------------------------------------

TEST(LogScope, OpensAndClosesNestedStackScopes) {
  fake_trace::install();
  {
    LogScope outer("outer");
    {
      LogScope inner("inner", true);
      // A false condition opens no scope: neither a begin nor an end line appears for it.
      LogScope skipped("skipped", false);
    }
    // The inner scope has closed by now, so this one gets depth 2 again. End lines carry the depth
    // but no name.
    LogScope second("second");
  }
  EXPECT_EQ(trace_decoder::scope_lines(traced(), "Stack"),
            (Texts{"begin 1 outer", "begin 2 inner", "end 2 ", "begin 2 second", "end 2 ", "end 1 "}));
  EXPECT_EQ(varlo_stack_scope.depth, 0u);
  fake_trace::reset();
}

}  // namespace
