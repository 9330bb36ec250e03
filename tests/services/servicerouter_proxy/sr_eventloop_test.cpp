// The service event loop: the order of one iteration's work, when the loop
// thinks the process should end, its sleep time, its cleanup, and the
// disconnect requests it makes while the exit conditions hold: one per
// 30000 ms on the injected clock, also across the wrap of the tick count.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "child_check.h"
#include "fake_clock.h"
#include "sr_eventloop.h"
#include "sr_router_peer.h"
#include "ut_idle.h"
#include "ut_listener.h"

namespace {

using sr_test::Client;
using sr_test::TcpRouter;

// What the loop's plain functions record; they take no argument.
std::vector<std::string>* order = nullptr;

// The flag given to the base class makes an action run in loops it was never added to. The hook in
// then runs after the name is recorded, which lets a test change the loop in the middle of an
// iteration.
class RecordedAction : public LoopAction {
 public:
  RecordedAction(const char* name, bool global = false) : LoopAction(global), m_name(name) {}
  void action() override {
    order->push_back(m_name);
    if (then) then();
  }
  std::function<void()> then;

 private:
  const char* m_name;
};

class RecordedIdler : public Idler {
 public:
  void idle(IdleNotifier*) override { order->push_back("idler"); }
  bool runsInNestedLoops() override { return false; }
};

class RecordedTimer : public TimerListener {
 public:
  void timerExpired(int32_t) override { order->push_back("timer"); }
};

// A listener without a socket that wants to read: ready in every pass.
class RecordedReader : public SocketListener {
 public:
  bool hasSocket() override { return false; }
  int64_t getSocket() override { return 0; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  void onReadable(int) override { order->push_back("socket"); }
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}
};

// With a sleep time of 0 the wait at the end of an iteration returns at once, so the tests take no
// real time.
int32_t noSleep() { return 0; }

class SREventLoop : public ::testing::Test {
 protected:
  // The recorders use this pointer without checking it for null, so they may only run between
  // SetUp and TearDown.
  void SetUp() override { order = &m_order; }
  void TearDown() override { order = nullptr; }
  std::vector<std::string> m_order;
};

TEST_F(SREventLoop, AnIterationRunsItsActionsThenTheNotifiersIdlersTimersAndOneWait) {
  FakeClock clock;
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(notifier, nullptr);
  RecordedIdler idler;
  RecordedTimer timer;
  RecordedReader reader;
  notifier->addIdler(&idler);
  // With an interval of 0 the timer is due without the clock moving, and it is due again in the
  // second iteration.
  notifier->addTimer(&timer, 0);
  notifier->addSocketListener(&reader);
  {
    Svc_EventLoop loop;
    loop.setSleepTimeFunction(noSleep);
    // This action is made after the loop and never added to it, so the loop has to pick it up from
    // the process while iterating. It runs after the loop's own actions and functions.
    RecordedAction global("global action", true);
    RecordedAction first("first action");
    RecordedAction added("added action");
    // The loop's list of actions grows while it is being walked. The new action must neither upset
    // that walk nor run in it.
    first.then = [&loop, &added] { loop.addLoopAction(&added); };
    loop.addLoopAction(&first);
    loop.addLoopFunction([] { order->push_back("function"); });
    EXPECT_TRUE(loop.iterate());
    EXPECT_EQ(m_order, (std::vector<std::string>{"first action", "function", "global action", "idler", "timer", "socket"}))
        << "an action added meanwhile waits for the next iteration";
    first.then = nullptr;
    m_order.clear();
    // The first call finds the action and removes it; the second finds nothing and says so.
    EXPECT_TRUE(loop.removeLoopAction(&first));
    EXPECT_FALSE(loop.removeLoopAction(&first));
    // The added action came after the function was registered and still runs before it: a loop
    // runs its actions first and its functions second, whatever the order of registration.
    loop.iterate();
    EXPECT_EQ(m_order, (std::vector<std::string>{"added action", "function", "global action", "idler", "timer", "socket"}));
  }
  m_order.clear();
  // The global action was destroyed at the end of the block above, so a loop made now would call a
  // dead object if the destructor had not taken the action off the process's list.
  Svc_EventLoop after;
  after.setSleepTimeFunction(noSleep);
  after.iterate();
  EXPECT_EQ(std::count(m_order.begin(), m_order.end(), "global action"), 0) << "a destroyed action leaves every loop";
  // The notifier belongs to the process while the listeners are locals of this test, so they have
  // to be taken out before they go out of scope.
  notifier->removeSocketListener(&reader);
  notifier->removeTimer(&timer);
  notifier->removeIdler(&idler);
}

class Condition : public ExitCondition {
 public:
  Condition(bool satisfied, bool now) : m_satisfied(satisfied), m_now(now) {}
  bool isSatisfied() override { return m_satisfied; }
  bool mustExitNow() override { return m_now; }

 private:
  bool m_satisfied;
  bool m_now;
};

// Exit checks are plain functions without an argument, so they can only count their calls in a
// global.
int checksCalled = 0;
bool checkTrue() {
  ++checksCalled;
  return true;
}
bool checkFalse() {
  ++checksCalled;
  return false;
}

struct ExitRow {
  const char* name;
  std::vector<std::pair<bool, bool>> conditions;  // satisfied, must exit now
  std::vector<bool> checks;
  bool exits;
  int checksCalled;
};

TEST_F(SREventLoop, TheLoopShouldExitWhenEveryConditionAllowsAndEveryCheckAgrees) {
  // A condition that must exit now decides alone: it overrides the unsatisfied one before it, and
  // the false check is not even asked. In the last row the checks answer true, false, true; asking
  // stops at the first false, so 2 calls are counted and not 3.
  const std::vector<ExitRow> rows = {
      {"nothing to ask", {}, {}, true, 0},
      {"all satisfied", {{true, false}, {true, false}}, {true, true}, true, 2},
      {"one not satisfied: the checks are not asked", {{true, false}, {false, false}}, {true}, false, 0},
      {"must exit now after one not satisfied", {{false, false}, {false, true}}, {false}, true, 0},
      {"a false check", {{true, false}}, {true, false, true}, false, 2},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Condition> conditions;
    // The loop keeps pointers to the elements, so the vector must not move them as it grows. It is
    // also declared before the loop and therefore outlives it.
    conditions.reserve(row.conditions.size());
    Svc_EventLoop loop;
    for (auto [satisfied, now] : row.conditions) {
      conditions.emplace_back(satisfied, now);
      loop.addExitCondition(&conditions.back());
    }
    for (bool check : row.checks) loop.addExitCheck(check ? checkTrue : checkFalse);
    checksCalled = 0;
    EXPECT_EQ(loop.shouldExit(), row.exits);
    EXPECT_EQ(checksCalled, row.checksCalled);
  }
  // With a single obstacle at a time, removing it has to turn the answer around. Removing the same
  // condition twice fails the second time.
  Svc_EventLoop loop;
  Condition never(false, false);
  loop.addExitCondition(&never);
  EXPECT_FALSE(loop.shouldExit());
  EXPECT_TRUE(loop.removeExitCondition(&never));
  EXPECT_FALSE(loop.removeExitCondition(&never));
  loop.addExitCheck(checkFalse);
  EXPECT_TRUE(loop.removeExitCheck(checkFalse));
  EXPECT_TRUE(loop.shouldExit());
}

TEST_F(SREventLoop, ConditionsRegisteredForTheProcessReachOnlyLaterLoops) {
  // Global registration would reach the loops of later tests, so it happens in a child process,
  // and the conditions are static so that they outlive the loops. The first loop was made before
  // any registration and may exit; the second has only the blocking condition. The last loop has
  // both, and the urgent one outweighs the blocking one.
  RUN_IN_CHILD({
    Svc_EventLoop earlier;
    static Condition blocking(false, false);
    blocking.registerGlobal();
    Svc_EventLoop later;
    CHILD_CHECK(earlier.shouldExit());
    CHILD_CHECK(!later.shouldExit());
    static Condition urgent(false, true);
    urgent.registerGlobal();
    CHILD_CHECK(!later.shouldExit());
    Svc_EventLoop latest;
    CHILD_CHECK(latest.shouldExit());
  });
}

class FixedSleep : public SleepTime {
 public:
  FixedSleep(int32_t ms, bool current = false) : SleepTime(current), m_ms(ms) {}
  int32_t getMilliseconds() override { return m_ms; }

 private:
  int32_t m_ms;
};

int32_t twoHundred() { return 200; }

TEST_F(SREventLoop, TheSleepTimeComesFromTheLoopThenTheProcessThenADefault) {
  Svc_EventLoop loop;
  // Nothing is set in the loop or the process yet, so this is the default of 1000 ms.
  EXPECT_EQ(loop.getSleepTime(), 1000);
  {
    FixedSleep current(400, true);
    EXPECT_EQ(loop.getSleepTime(), 400);
    loop.setSleepTimeFunction(twoHundred);
    EXPECT_EQ(loop.getSleepTime(), 200);
    FixedSleep own(100);
    loop.setSleepTime(&own);
    EXPECT_EQ(loop.getSleepTime(), 100) << "the object wins over the function";
    // Clearing the object alone would bring back the function's 200 ms. Both are cleared to get
    // down to the process's current 400 ms.
    loop.setSleepTime(nullptr);
    loop.setSleepTimeFunction(nullptr);
    EXPECT_EQ(loop.getSleepTime(), 400);
  }
  EXPECT_EQ(loop.getSleepTime(), 1000) << "the current one was destroyed";
  // This one is on the heap so that it can be destroyed before the newer one; locals would go in
  // the opposite order.
  auto* replaced = new FixedSleep(500, true);
  FixedSleep newer(700, true);
  delete replaced;
  EXPECT_EQ(loop.getSleepTime(), 700) << "destroying a replaced one leaves the newer current";
  { FixedSleep latest(300, true); }
  // The 300 ms object took the place of the 700 ms one and is now gone. Although the 700 ms object
  // still exists, the loop falls back to the default.
  EXPECT_EQ(loop.getSleepTime(), 1000) << "an earlier one is not made current again";
}

class RecordedCleanup : public CleanupAction {
 public:
  explicit RecordedCleanup(const char* name) : m_name(name) {}
  void cleanup() override { order->push_back(m_name); }

 private:
  const char* m_name;
};

TEST_F(SREventLoop, DestroyingTheLoopRunsItsCleanupActionsThenItsFunctions) {
  RecordedCleanup first("first");
  RecordedCleanup second("second");
  {
    Svc_EventLoop loop;
    // The function is registered first on purpose: it still has to run last, after both actions in
    // the order they were added.
    loop.addCleanupFunction([] { order->push_back("function"); });
    loop.addCleanupAction(&first);
    loop.addCleanupAction(&second);
  }
  EXPECT_EQ(m_order, (std::vector<std::string>{"first", "second", "function"}));
}

// The client whose disconnect requests the loop makes, recording the tick
// of each.
class TickedClient : public ServiceRouter_Proxy {
 public:
  void send_RequestServiceRouterDisconnect(bool sendNow, RetryHandler* rt, STPStatus* status) override {
    // The tick is noted before the real request goes out, so the number of ticks can be compared
    // with the number of requests the router receives.
    ticks.push_back(clock->now());
    ServiceRouter_Proxy::send_RequestServiceRouterDisconnect(sendNow, rt, status);
  }
  FakeClock* clock = nullptr;
  std::vector<int32_t> ticks;
};

// One run of the loop: each iteration moves the clock by the step and
// answers the exit question from the script; after the script the client
// closes its router transport, which ends the loop.
struct Script {
  FakeClock* clock;
  int32_t step;
  std::vector<bool> exits;
  size_t iteration = 0;
  TickedClient* client;
};
// The loop takes plain functions, which cannot capture anything, so they reach the current run
// through this pointer.
Script* script = nullptr;

struct WindowRow {
  const char* name;
  int32_t start;
  int32_t step;
  std::vector<bool> exits;
  std::vector<int> disconnectAt;  // iterations, from 1
};

TEST_F(SREventLoop, WhileItShouldExitTheLoopAsksOnceEveryThirtySeconds) {
  // In the first row iteration 1 asks at tick 8000, so the next request has to come after 38000:
  // iteration 5 is at 36000 and waits, iteration 6 is at 43000 and asks. In the third row
  // iteration 4 lands exactly on 35000 and still waits. In the fourth, the false answer of
  // iteration 3 drops the deadline, so iteration 4 asks at 29000 already.
  const std::vector<WindowRow> rows = {
      {"always", 1000, 7000, std::vector<bool>(12, true), {1, 6, 11}},
      {"across the wrap of the tick count", INT32_MAX - 20000, 7000, std::vector<bool>(12, true), {1, 6, 11}},
      {"at the deadline itself it waits", -5000, 10000, std::vector<bool>(6, true), {1, 5}},
      {"a false answer disarms", 1000, 7000, {true, true, false, true, true, true, true, true, true, true}, {1, 4, 9}},
      {"never", 1000, 7000, std::vector<bool>(8, false), {}},
  };
  for (const WindowRow& row : rows) {
    SCOPED_TRACE(row.name);
    TcpRouter router;
    stp_test::Ref<TickedClient> client{new TickedClient};
    ASSERT_TRUE(client->connectTo(false, "127.0.0.1", router.port(), nullptr));
    // The loop works with the process's client, not with one handed to it, so the test puts its
    // own there and restores the old one after the run.
    ServiceRouter_Proxy* saved = globalServiceRouterProxy;
    globalServiceRouterProxy = client.get();
    FakeClock clock(row.start);
    client->clock = &clock;
    Script run{&clock, row.step, row.exits, 0, client.get()};
    script = &run;
    Svc_EventLoop loop;
    loop.setSleepTimeFunction(noSleep);
    loop.addLoopFunction([] {
      // The count is raised before the exit check is asked, so iteration 1 reads entry 0 of the
      // script. Asking the check before this function had run would index below the start.
      ++script->iteration;
      script->clock->advance(script->step);
      // One iteration past the script the transport is closed and the client stops being alive, so
      // a script of 12 answers gives 13 iterations.
      if (script->iteration > script->exits.size()) sr_test::routerTransport(*script->client)->close();
    });
    // The length is tested first to keep the index in range. The loop has no exit conditions here,
    // so this check alone decides the answer.
    loop.addExitCheck([] { return script->iteration > script->exits.size() || script->exits[script->iteration - 1]; });
    EXPECT_TRUE(loop.run());
    script = nullptr;
    globalServiceRouterProxy = saved;
    std::vector<int32_t> expected;
    for (int i : row.disconnectAt) {
      // The sum is formed unsigned because a signed overflow is undefined. In the second row
      // iteration 6 lies 42000 ms after INT32_MAX - 20000, which wraps to INT32_MIN + 21999.
      expected.push_back(static_cast<int32_t>(static_cast<uint32_t>(row.start) + static_cast<uint32_t>(row.step) * i));
    }
    EXPECT_EQ(client->ticks, expected);
    EXPECT_EQ(run.iteration, row.exits.size() + 1);
    // No message satisfies this predicate; the wait only gives requests that are still on their
    // way time to arrive before they are counted.
    router.peer().waitFor([](const sr_test::Packet&) { return false; }, sr_test::kLimit);
    EXPECT_EQ(router.messages("RequestServiceRouterDisconnect").size(), expected.size()) << "the router was asked as often";
  }
}

TEST_F(SREventLoop, TheLoopNeedsTheProcessesClient) {
  ServiceRouter_Proxy* saved = globalServiceRouterProxy;
  globalServiceRouterProxy = nullptr;
  Svc_EventLoop loop;
  loop.addLoopFunction([] { order->push_back("iterated"); });
  // Without a client the run returns true before its first iteration, so the recorded order stays
  // empty.
  EXPECT_TRUE(loop.run());
  EXPECT_TRUE(m_order.empty());
  globalServiceRouterProxy = saved;
}

}  // namespace
