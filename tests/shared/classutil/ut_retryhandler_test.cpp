/*
 * Checks the clocks behind retry loops and the handler that decides whether another attempt is
 * allowed. Time comes from a fake clock that tests move by hand, so limits and the wrap of the
 * 32-bit tick count are reached without real waiting. A decision first asks the installed
 * conditions, newest first, and then weighs the handler's own limit and a time to die that is
 * shared by the whole process. That shared value and the fake trace host are reset after each
 * fixture test. Later tests cover who owns a condition and what happens when the list changes
 * while it is being walked.
 */
#include "ut_retryhandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_clock.h"
#include "fake_trace_host.h"
#include "prog_name_scope.h"
#include "trace_decoder.h"

namespace {

using Texts = std::vector<std::string>;

// A handler whose wait step moves the fake clock on.
class StepHandler : public RetryHandler {
 public:
  StepHandler() = default;
  // The code is a limit code, not a number of milliseconds; the default constructor leaves the
  // handler unlimited.
  explicit StepHandler(int32_t code) : RetryHandler(code) {}
  void wait() override {
    // Counted even when no clock is attached, so the count shows how often the loop body ran.
    ++waits;
    if (clock) clock->advance(step);
  }
  // Borrowed and null by default, in which case waiting moves no time at all.
  FakeClock* clock = nullptr;
  int32_t step = 0;
  int waits = 0;
};

// A condition that answers as told and records each question in a log.
class ScriptedCondition : public RetryCondition {
 public:
  // Both pointers are borrowed and may be null. The log is shared between several conditions, so
  // its letters show the order in which they were asked.
  ScriptedCondition(char name, bool answer, std::string* log, bool* deleted = nullptr)
      : m_name(name), m_answer(answer), m_log(log), m_deleted(deleted) {}
  // The flag lives outside the object, so a test can still read it once the condition is gone.
  ~ScriptedCondition() override {
    if (m_deleted) *m_deleted = true;
  }
  bool allowRetry(int reserved) override {
    EXPECT_EQ(reserved, 0);
    if (m_log) m_log->push_back(m_name);
    return m_answer;
  }

 private:
  char m_name;
  bool m_answer;
  std::string* m_log;
  bool* m_deleted;
};

// Clears the process-wide time to die and collects the "retryOp" events.
class RetryTest : public ::testing::Test {
 protected:
  RetryTest() { fake_trace::install(); }
  ~RetryTest() override {
    // The time to die is static, so a value left behind would make handlers in later tests give up
    // early.
    RetryHandler::setTimeToDie(-1);
    fake_trace::reset();
  }
  // Gives the texts of the retry events found in the trace buffer. A buffer that cannot be decoded
  // fails the test here rather than passing for one without events.
  static std::vector<std::string> retryEvents() {
    trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return trace_decoder::texts(decoded.events, "retryOp");
  }
  // Warnings start with the program name, so the expected texts need it fixed to "prog".
  ProgNameScope m_prog{"prog"};
};

// ---- Clocks ----------------------------------------------------------------

TEST(RetryClocks, SystemTimeCountsFrom1601) {
  FakeClock clock;
  // The clock is set in units of 100 ns since 1601, and the large constant is the start of 1970.
  // The extra 12345678 units are 1.2345678 seconds, which the readers cut to 1234 ms and 1234567
  // us.
  clock.setTime100ns(116444736000000000ull + 12345678);
  EXPECT_EQ(ut_time_msecs(), 11644473600000ull + 1234);
  EXPECT_EQ(ut_time_usecs(), 11644473600000000ull + 1234567);
  clock.setTick(-5);
  EXPECT_EQ(ut_get_tickcount(), -5);
}

// Without a fake clock the clocks are the system's: the system time lies
// between two readings of the standard library's clock taken around it.
TEST(RetryClocks, WithoutAFakeClockTheClocksAreTheSystems) {
  { FakeClock gone; }
  auto unix_msecs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  // Shifts the Unix time to the 1601 origin. Readings before and after bracket the tested one, so
  // no tolerance has to be guessed.
  uint64_t before = unix_msecs() + 11644473600000ull;
  uint64_t msecs = ut_time_msecs();
  uint64_t after = unix_msecs() + 11644473600000ull;
  EXPECT_LE(before, msecs);
  EXPECT_LE(msecs, after);
  int32_t first = ut_get_tickcount();
  // Compared through the difference function, since a plain comparison of two ticks gives the
  // wrong order when the count wraps between them.
  EXPECT_GE(ut_tick_diff(ut_get_tickcount(), first), 0);
}

TEST(RetryClocks, TickDifferenceWraps) {
  // From INT32_MAX - 4 it is 4 ticks to the maximum, 1 more to INT32_MIN and 5 beyond it, 10 in
  // all.
  EXPECT_EQ(ut_tick_diff(INT32_MIN + 5, INT32_MAX - 4), 10);
  EXPECT_EQ(ut_tick_diff(INT32_MAX - 4, INT32_MIN + 5), -10);
  EXPECT_EQ(ut_tick_diff(-3, 2), -5);
}

// ---- Limit codes ----------------------------------------------------------

struct CodeCase {
  int32_t code;
  int32_t limit;
};

TEST(RetryLimitCode, MapsCodesToMilliseconds) {
  // Codes from 1 to 1000000 are multiples of 15 seconds, larger ones are milliseconds above
  // 1000000, 0 stays 0 and negative codes count as 1. The product for 143165 is 2147475000, which
  // just fits into 32 bits; one step more would not.
  const CodeCase cases[] = {
      {-1, 15000},
      {1, 15000},
      {2, 30000},
      {143165, 143165 * 15000},
      {143166, INT32_MAX},  // the product no longer fits: clamped, not wrapped
      {1000000, INT32_MAX},
      {1000001, 1},
      {1000000 + 10000, 10000},
      {INT32_MAX, INT32_MAX - 1000000},
      {0, 0},
      {-7, 15000},
      {INT32_MIN, 15000},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(ut_retry_limit_from_code(c.code), c.limit) << "code " << c.code;
    StepHandler handler(c.code);
    EXPECT_EQ(handler.getTimeLimit(), c.limit) << "code " << c.code;
    // The start tick stays at -1 until the handler is started.
    EXPECT_EQ(handler.getStartTick(), -1);
  }
}

TEST(RetryLimitCode, DefaultHandlerIsUnlimitedAndSetTimeLimitTakesMilliseconds) {
  StepHandler handler;
  EXPECT_EQ(handler.getTimeLimit(), UT_RETRY_UNLIMITED);
  // The setter takes plain milliseconds, so 2 means 2 ms here and not the 30000 it means as a
  // code.
  handler.setTimeLimit(2);
  EXPECT_EQ(handler.getTimeLimit(), 2);
  EXPECT_EQ(handler.getStartTick(), -1);
}

// ---- The retry decision ------------------------------------------------------

struct DecisionCase {
  // Also becomes the name of the generated test, so it may hold only letters and digits and must
  // be unique.
  const char* name;
  int32_t start_tick;
  int32_t limit;          // milliseconds, -1 unlimited
  int32_t die_secs;       // -1: no time to die
  int32_t die_set_before; // ms before start() at which the time to die was set
  bool veto;
  int32_t elapsed;        // ms between start() and retryOp()
  bool expected;
  const char* event;      // the "retryOp" event, or null for none
};

const char kVetoed[] = "bool RetryHandler::retryOp(): Retry condition blocked further attempts";
const char kDie[] = "bool RetryHandler::retryOp(): Time to die limit exceeded";
const char kLimit[] = "bool RetryHandler::retryOp(): Time limit exceeded";

// The two bounds differ at their edge: an elapsed time equal to the handler's own limit is
// refused, while one equal to the time to die is still allowed. A veto counts even for an
// unlimited handler, which otherwise ignores the time to die. In the huge case 3000000 seconds are
// 3000000000 ms, more than a signed 32-bit tick can hold.
const DecisionCase kDecisions[] = {
    {"UnlimitedRunsForever", 5000, -1, -1, 0, false, INT32_MAX, true, nullptr},
    {"UnlimitedIgnoresTimeToDie", 5000, -1, 1, 0, false, 10000, true, nullptr},
    {"UnlimitedStillVetoed", 5000, -1, -1, 0, true, 0, false, kVetoed},
    {"VetoBeforeLimit", 5000, 100, -1, 0, true, 0, false, kVetoed},
    {"WithinLimit", 5000, 100, -1, 0, false, 99, true, nullptr},
    {"LimitReached", 5000, 100, -1, 0, false, 100, false, kLimit},
    {"ZeroLimitRefusesAtOnce", 5000, 0, -1, 0, false, 0, false, kLimit},
    {"TimeToDieExactlyReached", 5000, 10000, 2, 0, false, 2000, true, nullptr},
    {"TimeToDiePassedBeforeOwnLimit", 5000, 10000, 2, 0, false, 2001, false, kDie},
    {"TimeToDieSetEarlier", 5000, 10000, 2, 1500, false, 501, false, kDie},
    {"HugeTimeToDieDoesNotWrap", 5000, 10000, 3000000, 0, false, 1, true, nullptr},
    {"WrapWithinLimit", INT32_MAX - 10, 100, -1, 0, false, 99, true, nullptr},
    {"WrapLimitReached", INT32_MAX - 10, 100, -1, 0, false, 100, false, kLimit},
    {"WrapTimeToDie", INT32_MAX - 500, 100000, 1, 0, false, 1001, false, kDie},
    {"LargeClampedLimit", 5000, INT32_MAX, -1, 0, false, INT32_MAX - 1, true, nullptr},
};

// Found by GoogleTest through the type's namespace, so failures show the case name instead of raw
// bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class RetryDecision : public RetryTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(RetryDecision, Answers) {
  const DecisionCase& c = GetParam();
  // Starts early enough that the advance below lands on the start tick. For "TimeToDieSetEarlier"
  // the clock starts at 3500, which puts the end at 5500; the handler starts at 5000, and 501 ms
  // later the clock stands at 5501, just past it.
  FakeClock clock(c.start_tick - c.die_set_before);
  RetryHandler::setTimeToDie(c.die_secs);
  clock.advance(c.die_set_before);
  std::string log;
  ScriptedCondition condition('c', !c.veto, &log);
  StepHandler handler;
  handler.setTimeLimit(c.limit);
  ASSERT_TRUE(handler.installRetryCondition(&condition));
  handler.start();
  // Starting an unlimited handler records no tick.
  EXPECT_EQ(handler.getStartTick(), c.limit == -1 ? -1 : c.start_tick);
  clock.advance(c.elapsed);
  EXPECT_EQ(handler.retryOp(), c.expected);
  // The condition is asked exactly once whatever the outcome, so its check comes before any look
  // at the clock.
  EXPECT_EQ(log, "c");
  if (c.event) {
    EXPECT_EQ(retryEvents(), Texts{c.event});
  } else {
    EXPECT_EQ(retryEvents(), Texts{});
  }
  // The handler is destroyed first and would otherwise warn about a condition still installed.
  handler.uninstallRetryCondition(&condition);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RetryTest, ResetRearmsAndTheLoopStopsAtTheLimit) {
  FakeClock clock(-20);  // the loop crosses tick 0
  // A code above 1000000, which gives a limit of 25 ms.
  StepHandler handler(1000025);
  handler.clock = &clock;
  handler.step = 10;
  handler.start();
  do {
    handler.wait();
  } while (handler.retryOp());
  handler.finish();
  EXPECT_EQ(handler.waits, 3);  // 10 and 20 ms go on, 30 ms is past 25
  handler.reset();
  // Resetting restarts the measurement at the current tick, so the limit that has just run out is
  // available in full again.
  EXPECT_EQ(handler.getStartTick(), clock.now());
  EXPECT_TRUE(handler.retryOp());
  EXPECT_FALSE(handler.reservedCheck());
}

// ---- Time to die ------------------------------------------------------------

TEST_F(RetryTest, TimeToDie) {
  // Placed 1000 ms before the largest tick, so the span of two seconds ends after the wrap.
  FakeClock clock(INT32_MAX - 1000);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  RetryHandler::setTimeToDie(2);
  EXPECT_EQ(RetryHandler::getTimeToDie(), 2);
  clock.advance(2000);
  // Exactly at the end the time is not yet over, and no event is written; one more millisecond
  // changes both.
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_EQ(retryEvents(), Texts{});
  clock.advance(1);
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  EXPECT_EQ(retryEvents(), Texts{"static bool RetryHandler::isTimeToDie(): Time limit expired"});
  RetryHandler::setTimeToDie(2);  // setting it again moves the origin
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  RetryHandler::setTimeToDie(-1);
  clock.advance(1000000);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  RetryHandler::setTimeToDie(-5);  // any negative span clears it
  EXPECT_EQ(RetryHandler::getTimeToDie(), -1);
}

// ---- Conditions ---------------------------------------------------------------

TEST_F(RetryTest, ConditionsAreAskedNewestFirstUntilTheFirstVeto) {
  FakeClock clock;
  std::string log;
  // The handler asks c, then b, whose veto ends the round before a is reached. With b removed, c
  // and a are both asked.
  ScriptedCondition oldest('a', true, &log), middle('b', false, &log), newest('c', true, &log);
  StepHandler handler;
  ASSERT_TRUE(handler.installRetryCondition(&oldest));
  ASSERT_TRUE(handler.installRetryCondition(&middle));
  ASSERT_TRUE(handler.installRetryCondition(&newest));
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(log, "cb");
  EXPECT_TRUE(handler.uninstallRetryCondition(&middle));
  log.clear();
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(log, "ca");
  // The remaining conditions are taken out by hand because the handler does not own them and would
  // warn at its destruction.
  EXPECT_TRUE(handler.uninstallRetryCondition(&oldest));
  EXPECT_TRUE(handler.uninstallRetryCondition(&newest));
}

// A condition that, when asked, uninstalls the given conditions from its
// handler (itself among them, perhaps) and allows the retry.
class UninstallingCondition : public RetryCondition {
 public:
  UninstallingCondition(RetryHandler* handler, std::string* log) : m_handler(handler), m_log(log) {}
  bool allowRetry(int) override {
    m_log->push_back('u');
    // The loop runs over this object's own list, which uninstalling does not touch, while the
    // handler is still in the middle of walking its list.
    for (RetryCondition* condition : victims) m_handler->uninstallRetryCondition(condition);
    return true;
  }
  std::vector<RetryCondition*> victims;

 private:
  RetryHandler* m_handler;
  std::string* m_log;
};

TEST_F(RetryTest, AConditionMayUninstallConditionsWhileItIsAsked) {
  std::string log;
  // Declared before the conditions, so it is destroyed after them. Each one must therefore be
  // uninstalled by the end of the test, or the handler would be left holding pointers to dead
  // objects.
  StepHandler handler;
  ScriptedCondition oldest('a', true, &log), older('b', false, &log);
  UninstallingCondition remover(&handler, &log);
  ASSERT_TRUE(handler.installRetryCondition(&oldest));
  ASSERT_TRUE(handler.installRetryCondition(&older));
  ASSERT_TRUE(handler.installRetryCondition(&remover));
  // As the newest, the remover is asked first and takes out itself and the vetoing condition next
  // in line. That one must not be asked any more, while the oldest still is, which gives "ua".
  remover.victims = {&remover, &older};
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(log, "ua");
  EXPECT_EQ(handler.installedCount(), 1);
  log.clear();
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(log, "a");
  EXPECT_TRUE(handler.uninstallRetryCondition(&oldest));
}

TEST_F(RetryTest, InstallingTwiceWarnsAndKeepsOne) {
  ScriptedCondition condition('a', true, nullptr);
  StepHandler handler;
  ASSERT_TRUE(handler.installRetryCondition(&condition));
  StderrCapture capture;
  EXPECT_FALSE(handler.installRetryCondition(&condition));
  // A refused install must not pass on ownership: this condition is on the stack, and the handler
  // must not delete it.
  EXPECT_FALSE(handler.installOwnedRetryCondition(&condition));
  EXPECT_EQ(capture.take(),
            "prog: warning: Attempting to install a RetryCondition that is already installed.\n"
            "prog: warning: Attempting to install a RetryCondition that is already installed.\n");
  EXPECT_EQ(handler.installedCount(), 1);
  EXPECT_TRUE(handler.uninstallRetryCondition(&condition));
  EXPECT_EQ(handler.installedCount(), 0);
}

TEST_F(RetryTest, UninstallingAnUnknownConditionAnswersFalseQuietly) {
  ScriptedCondition condition('a', true, nullptr);
  StepHandler handler;
  StderrCapture capture;
  EXPECT_FALSE(handler.uninstallRetryCondition(&condition));
  EXPECT_EQ(capture.take(), "");
}

TEST_F(RetryTest, DestructorDeletesOwnedAndCountsForeignConditions) {
  bool owned_deleted = false;
  bool foreign_deleted = false;
  ScriptedCondition foreign('f', true, nullptr, &foreign_deleted);
  // Capturing spans the inner block, since the warning is written by the handler's destructor at
  // its end.
  StderrCapture capture;
  {
    StepHandler handler;
    ASSERT_TRUE(handler.installOwnedRetryCondition(new ScriptedCondition('o', true, nullptr, &owned_deleted)));
    ASSERT_TRUE(handler.installRetryCondition(&foreign));
  }
  // The count is 1 and not 2, because conditions the handler owns are deleted without being
  // counted.
  EXPECT_EQ(capture.take(), "prog: warning: Deleting RetryHandler, but it still has 1 RetryConditions installed on it.\n");
  EXPECT_TRUE(owned_deleted);
  EXPECT_FALSE(foreign_deleted);
}

TEST_F(RetryTest, OwnedConditionReinstalledIsDeletedOnce) {
  bool deleted = false;
  auto* condition = new ScriptedCondition('o', true, nullptr, &deleted);
  StderrCapture capture;
  {
    StepHandler handler;
    ASSERT_TRUE(handler.installOwnedRetryCondition(condition));
    // Uninstalling takes the condition out of the round of questions, but the handler goes on
    // owning it.
    ASSERT_TRUE(handler.uninstallRetryCondition(condition));
    // False with a warning means here that the condition is already in the owned list; it is
    // installed again all the same, as the count of 1 shows.
    EXPECT_FALSE(handler.installOwnedRetryCondition(condition));
    EXPECT_EQ(handler.installedCount(), 1);
  }
  EXPECT_EQ(capture.take(),
            "prog: warning: Attempting to install a RetryCondition that is already installed into the owned "
            "list.\n");
  EXPECT_TRUE(deleted);
}

}  // namespace
