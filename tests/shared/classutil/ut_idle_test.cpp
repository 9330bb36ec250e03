/*
 * Drives IdleNotifier through its public calls and checks, pass by pass, which listeners, timers,
 * idlers and handles get called and how long each wait was asked to last. Small recording
 * listeners stand in for real clients, while a fake clock and a replaced wait function keep the
 * notifier tests from depending on real time. The IdleTest fixture owns clock, wait recorder and
 * notifier, and the object and asynchronous fixtures build on it. A typical test registers
 * listeners, makes something ready, runs a pass and reads the counters, the notifier's tables or
 * the recorded time-outs. The alarm tests use the process-wide notifier instead, and those that
 * end the process run as death tests.
 */
#include "ut_idle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_clock.h"
#include "fake_trace_host.h"
#include "gen_switch.h"
#include "indgen.h"
#include "plat_apc.h"
#include "plat_file.h"
#include "plat_handle.h"
#include "plat_sockpoll.h"
#include "plat_wait.h"
#include "socket_pair.h"
#include "trace_decoder.h"
#include "ut_tvnlog.h"

namespace {

// ---- Helpers ------------------------------------------------------------------

// Replaces the notifier's wait for the life of the object: every wait is
// recorded, then done by the system without blocking (time-out 0), or
// answered with a forced result.
class WaitRecorder {
 public:
  // The recorded state is static because the wait function is a plain function pointer with no
  // object argument. It therefore outlives one recorder and has to be cleared here, or a test
  // would see the waits of the test before it. Only one recorder can usefully exist at a time.
  WaitRecorder() {
    timeouts.clear();
    counts.clear();
    forced = false;
    m_old = plat_set_wait_function(record);
  }
  ~WaitRecorder() { plat_set_wait_function(m_old); }
  WaitRecorder(const WaitRecorder&) = delete;
  WaitRecorder& operator=(const WaitRecorder&) = delete;

  // Stays in force for each later wait until forced is set back to false or a new recorder is
  // made. While it holds, the system wait is not called, so nothing is polled and no queued call
  // runs.
  void force(uint32_t result) {
    forced = true;
    forced_result = result;
  }

  static inline std::vector<int32_t> timeouts;
  static inline std::vector<uint32_t> counts;
  static inline uint32_t last_flags = 0;
  static inline bool forced = false;
  static inline uint32_t forced_result = 0;

 private:
  // Notes the time-out the notifier asked for before replacing it with 0, so a test can check for
  // a wait of 5000 ms or an endless one without sleeping. Handles, mask and flags go through
  // unchanged, which means that signalled handles and invalid ones still give their real results.
  static uint32_t record(uint32_t count, const PlatHandle* handles, int32_t timeout, uint32_t mask, uint32_t flags) {
    timeouts.push_back(timeout);
    counts.push_back(count);
    last_flags = flags;
    if (forced) return forced_result;
    return plat_wait_system(count, handles, 0, mask, flags);
  }
  PlatWaitFn m_old;
};

// A socket listener whose answers are plain fields, so that a test can change what it wants
// between passes. With socket left at -1 it reports that it has no socket, which the notifier
// treats differently from a socket that is not ready.
struct TestSocket : SocketListener {
  int64_t socket = -1;
  bool read = false, write = false, exception = false, buffered = false, finished = false, restore = false;
  int reads = 0, writes = 0, exceptions = 0, processed = 0, finishes = 0;
  std::vector<int> indexes;
  std::function<void(int)> on_read, on_write;

  bool hasSocket() override { return socket >= 0; }
  int64_t getSocket() override { return socket; }
  bool wantsRead() override { return read; }
  bool wantsWrite() override { return write; }
  bool wantsException() override { return exception; }
  bool hasBufferedWork() override { return buffered; }
  bool isFinished() override { return finished; }
  bool restoreBlocking() override { return restore; }
  // Takes a single byte per call, so several bytes sent at once leave the socket readable for the
  // passes that follow. The counters are updated before on_read runs, because that callback may
  // remove the listener or start a nested pass.
  void onReadable(int index) override {
    ++reads;
    indexes.push_back(index);
    char byte;
    if (socket >= 0) plat_read(static_cast<int>(socket), &byte, 1);
    if (on_read) on_read(index);
  }
  void onWritable(int index) override {
    ++writes;
    if (on_write) on_write(index);
  }
  void onException(int) override { ++exceptions; }
  // Clears its own request, as finish() does for finished. Without that the listener would report
  // work again on the next pass, and that pass would skip its wait once more.
  void processBufferedWork() override {
    ++processed;
    buffered = false;
  }
  void finish() override {
    ++finishes;
    finished = false;
  }
};

// Records itself in a list shared by several timers, which is how the tests compare firing order
// across timers. The entry is made before the action runs, so a nested or re-entrant effect of the
// action shows up after it.
struct TestTimer : TimerListener {
  explicit TestTimer(std::vector<TestTimer*>* order = nullptr, bool nested = true) : order(order), nested(nested) {}
  void timerExpired(int32_t now) override {
    ++fired;
    last_now = now;
    if (order) order->push_back(this);
    if (action) action();
  }
  bool firesInNestedLoops() override { return nested; }
  std::vector<TestTimer*>* order;
  bool nested;
  int fired = 0;
  int32_t last_now = 0;
  std::function<void()> action;
};

struct TestIdler : Idler {
  void idle(IdleNotifier*) override {
    ++runs;
    if (action) action();
  }
  bool runsInNestedLoops() override { return nested; }
  int runs = 0;
  bool nested = false;
  std::function<void()> action;
};

struct TestObject : ObjectListener {
  explicit TestObject(uint64_t handle) : ObjectListener(handle) {}
  bool isActive() override { return active; }
  uint64_t getHandle() override { return m_handle; }
  // Resets the event itself, so that the signal it has just answered does not satisfy the next
  // wait too.
  void onSignaled() override {
    ++signaled;
    plat_reset_event(m_handle);
  }
  bool active = true;
  int signaled = 0;
};

// The key selects which listeners a signal reaches, while the id is what findAsyncResult looks up.
// The tests give the two different values so that mixing them up would show. A signal alone does
// not lead to onReady(): isReady() has to agree.
struct TestAsync : AsyncListener {
  TestAsync(uint64_t key, uint64_t id) : key(key), id(id) {}
  uint64_t getKey() override { return key; }
  void onReady() override {
    ++readies;
    if (action) action();
  }
  void onSignal(uint64_t argument) override { signals.push_back(argument); }
  bool isReady() override { return ready; }
  uint64_t getId() override { return id; }
  uint64_t key, id;
  bool ready = true;
  int readies = 0;
  std::vector<uint64_t> signals;
  std::function<void()> action;
};

class IdleTest : public ::testing::Test {
 protected:
  // Empties the thread's message queue, since several tests check the exact number of queued
  // messages and a leftover from one test would upset the count in another.
  void TearDown() override {
    while (plat_peek_message(nullptr, 0, 0, 0, true)) continue;
  }
  // One dispatching pass, as the service loop runs it.
  void pass(int32_t msecs = 1000) { notifier.notifySocketActivity(msecs, true, false); }
  uint8_t flag(int which, int slot) const { return notifier.socketTable().flags[which][slot]; }

  // The order of these members matters. The notifier is built last and destroyed first, so the
  // fake clock and the wait recorder are in place for its whole life.
  FakeClock clock{1000};
  WaitRecorder waits;
  IdleNotifier notifier;
};

// ---- Listener tables ---------------------------------------------------------------

TEST_F(IdleTest, TheSeventeenthSocketListenerDoublesTheCapacityAndKeepsSlotsAndFlags) {
  // Sixteen listeners fill the first table. They have no socket but want to read, so one waiting
  // pass flags them all without any data being sent. Adding the seventeenth then has to carry
  // sixteen pointers and sixteen set flags over to the table of 32, with slot 16 starting out
  // clear.
  TestSocket listeners[17];
  for (int i = 0; i < 16; ++i) {
    listeners[i].read = true;
    notifier.addSocketListener(&listeners[i]);
  }
  // A pass that does not dispatch normally returns without waiting. This setting makes it wait and
  // set flags, which lets a test look at flags before a callback clears them.
  notifier.setAlwaysWait(true);
  notifier.notifySocketActivity(0, false, false);  // flags without dispatching
  EXPECT_EQ(notifier.socketTable().capacity, 16);
  notifier.addSocketListener(&listeners[16]);
  const auto& table = notifier.socketTable();
  EXPECT_EQ(table.capacity, 32);
  EXPECT_EQ(table.length, 17);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(table.listeners[i], &listeners[i]);
    EXPECT_EQ(flag(UT_SOCK_READ, i), 1) << i;
  }
  EXPECT_EQ(flag(UT_SOCK_READ, 16), 0);
  EXPECT_EQ(listeners[0].reads, 0);
}

TEST_F(IdleTest, AListenerRemovingItselfLeavesAHoleUntilTheOutermostPassEnds) {
  TestSocket a, b, c;
  for (TestSocket* s : {&a, &b, &c}) {
    s->read = s->write = true;
    notifier.addSocketListener(s);
  }
  a.on_read = [&](int) { notifier.removeSocketListener(&a); };
  int seen_length = -1;
  // Starts as a non-null value so that the later check for nullptr proves that b's callback ran
  // and saw the emptied slot.
  SocketListener* seen_slot0 = &a;
  b.on_read = [&](int) {
    seen_length = notifier.socketTable().length;
    seen_slot0 = notifier.socketTable().listeners[0];
  };
  pass();
  EXPECT_EQ(a.reads, 1);
  EXPECT_EQ(a.writes, 0) << "no further callback of the pass for a removed listener";
  EXPECT_EQ(b.writes, 1);
  EXPECT_EQ(seen_length, 3) << "removal inside a pass only empties the slot";
  EXPECT_EQ(seen_slot0, nullptr);
  const auto& table = notifier.socketTable();
  // Slots before the pass: a, b, c. Removing a leaves slot 0 empty, and once the pass is over c
  // moves from slot 2 to slot 0. The order is now c, b, so a slot index is not a lasting name for
  // a listener.
  ASSERT_EQ(table.length, 2);
  EXPECT_EQ(table.listeners[0], &c) << "the last listener moved into the hole";
  EXPECT_EQ(table.listeners[1], &b);
}

TEST_F(IdleTest, RemovalInANestedPassIsCompactedOnlyAfterTheOutermostPass) {
  TestSocket a, b, c;
  for (TestSocket* s : {&a, &b, &c}) {
    s->read = true;
    notifier.addSocketListener(s);
  }
  int length_after_nested = -1;
  a.on_read = [&](int) {
    notifier.removeSocketListener(&b);
    // The nested dispatch goes over the same flags, so a's read flag has to be cleared before its
    // callback is called; otherwise this call would reach a again without end. It serves c, and
    // the outer loop must then find nothing left to do for c, hence one read in all.
    notifier.dispatchSocketEvents();  // a nested pass over the same table
    length_after_nested = notifier.socketTable().length;
  };
  pass();
  // Compacting inside the nested pass would move c into slot 1 while the outer loop is still
  // walking the table. The length therefore stays 3 until the outer pass ends.
  EXPECT_EQ(length_after_nested, 3);
  EXPECT_EQ(b.reads, 0);
  EXPECT_EQ(c.reads, 1);
  EXPECT_EQ(notifier.socketTable().length, 2);
  EXPECT_EQ(notifier.socketTable().listeners[1], &c);
}

TEST_F(IdleTest, RegisteringAgainKeepsOneSlotAtTheOldIndexWithClearedFlags) {
  TestSocket a, b, c;
  for (TestSocket* s : {&a, &b, &c}) {
    s->read = true;
    notifier.addSocketListener(s);
  }
  notifier.setAlwaysWait(true);
  notifier.notifySocketActivity(0, false, false);
  // Adding b a second time must not create a second slot, or b would be called twice per pass.
  // Only b's flags are cleared, because what was flagged under the old registration may no longer
  // hold; its neighbours keep theirs.
  notifier.addSocketListener(&b);
  const auto& table = notifier.socketTable();
  ASSERT_EQ(table.length, 3);
  EXPECT_EQ(table.listeners[1], &b);
  EXPECT_EQ(flag(UT_SOCK_READ, 1), 0);
  EXPECT_EQ(flag(UT_SOCK_READ, 0), 1);
  EXPECT_EQ(flag(UT_SOCK_READ, 2), 1);
}

TEST_F(IdleTest, ObjectAndAsyncTablesTakeDuplicatesAndRemoveEveryCopy) {
  TestObject object(1);
  notifier.addObjectListener(&object);
  notifier.addObjectListener(&object);
  // Unlike the socket table, these tables do not look for an existing entry when adding. One
  // removal has to empty both slots, so a second removal finds nothing and answers false.
  EXPECT_EQ(notifier.objectTable().length, 2);
  EXPECT_TRUE(notifier.removeObjectListener(&object));
  EXPECT_FALSE(notifier.removeObjectListener(&object));
  EXPECT_EQ(notifier.objectTable().listeners[1], nullptr);
  TestAsync async(1, 1);
  notifier.addAsyncListener(&async);
  EXPECT_TRUE(notifier.removeAsyncListener(&async));
  EXPECT_FALSE(notifier.removeAsyncListener(&async));
}

TEST_F(IdleTest, ListenerCountAddsIdlersSocketSlotsAndTimerNodes) {
  TestIdler idler;
  TestSocket socket;
  TestTimer timer;
  notifier.addIdler(&idler);
  notifier.addIdler(&idler);
  notifier.addSocketListener(&socket);
  notifier.addTimer(&timer, 10);
  notifier.addTimer(&timer, 20);
  // The sum is 1 idler + 1 socket slot + 2 timer nodes = 4. An idler added twice counts once,
  // whereas a timer added twice has two nodes, and removeTimer takes both away. After the timer
  // and the idler are removed only the socket slot remains.
  EXPECT_EQ(notifier.listenerCount(), 4);
  EXPECT_TRUE(notifier.hasBufferedWork() == false);
  socket.buffered = true;
  EXPECT_TRUE(notifier.hasBufferedWork());
  EXPECT_TRUE(notifier.removeTimer(&timer));
  EXPECT_EQ(notifier.getTimerInterval(&timer), -1);
  EXPECT_FALSE(notifier.removeTimer(&timer));
  notifier.removeIdler(&idler);
  EXPECT_EQ(notifier.listenerCount(), 1);
}

// ---- Timers -----------------------------------------------------------------------

TEST_F(IdleTest, EqualDeadlinesFireInRegistrationOrderAndIntervalZeroAtOnce) {
  std::vector<TestTimer*> order;
  TestTimer first(&order), second(&order), immediate(&order);
  notifier.addTimer(&first, 100);
  notifier.addTimer(&second, 100);
  notifier.addTimer(&immediate, 0);
  EXPECT_EQ(first.getNotifier(), &notifier);
  notifier.notifyTimers(false);
  // The timer with interval 0 is due at once and is re-armed for the same tick, yet the pass calls
  // it only once. A pass that kept going until nothing was due would never return here.
  EXPECT_EQ(order, (std::vector<TestTimer*>{&immediate}));
  clock.advance(100);
  order.clear();
  notifier.notifyTimers(false);
  // At tick 1100 the re-armed immediate timer still has the deadline 1000 and so comes first. The
  // other two share the deadline 1100 and keep the order in which they were added.
  EXPECT_EQ(order, (std::vector<TestTimer*>{&immediate, &first, &second}));
  EXPECT_EQ(first.last_now, clock.now());
}

TEST_F(IdleTest, TimersStayOrderedAcrossTheTickWrap) {
  clock.setTick(2147483647 - 49);  // 2^31 - 50
  TestTimer late, early;
  // The later deadline is 2^31 - 50 + 100 = 2^31 + 50, which as a signed 32-bit number is
  // -2147483598. Compared directly it would sort before the early one at 2^31 - 30, so the list
  // has to order deadlines by their distance from the present tick.
  notifier.addTimer(&late, 100);
  notifier.addTimer(&early, 20);
  EXPECT_LT(notifier.timerList().header.next->next->deadline, 0) << "the later deadline wrapped";
  EXPECT_EQ(notifier.timerList().header.next->listener, &early);
  EXPECT_EQ(notifier.timerList().tail->listener, &late);
  clock.advance(20);
  notifier.notifyTimers(false);
  EXPECT_EQ(early.fired, 1);
  EXPECT_EQ(late.fired, 0);
  // Now 20 + 79 = 99 ms have passed since registration, one short of the interval. The remaining
  // time must come out as 1 although tick and deadline have been on opposite sides of the wrap.
  clock.advance(79);
  notifier.notifyTimers(false);
  EXPECT_EQ(late.fired, 0);
  EXPECT_EQ(notifier.timeUntilNextTimer(false), 1);
  clock.advance(1);
  notifier.notifyTimers(false);
  EXPECT_EQ(late.fired, 1);
}

// Timers registered at ticks on both sides of the wrap, with deadlines that
// repeat: the list holds them, and they fire, by deadline counted from the
// registration (on a line that does not wrap), equal deadlines in the
// order of registration.
TEST_F(IdleTest, ManyTimersAcrossTheTickWrapKeepDeadlineThenRegistrationOrder) {
  clock.setTick(2147483647 - 299);
  const int n = 300;
  std::vector<TestTimer*> fired;
  // The vector gets its full size at once. The notifier and the lambdas below hold addresses of
  // its elements, so it must not grow afterwards.
  std::vector<TestTimer> timers(n, TestTimer(&fired));
  struct Expected {
    int64_t due;
    int index;
  };
  std::vector<Expected> expected;
  int64_t line = 0;
  for (int i = 0; i < n; ++i) {
    // Gives multiples of 10 from 0 to 490 in a scattered order, for example 0, 370, 240 for i = 0,
    // 1, 2. With 300 timers and only 50 possible intervals many deadlines coincide, which is what
    // puts the order of equal deadlines to the test.
    int32_t interval = (i * 37) % 50 * 10;
    notifier.addTimer(&timers[i], interval);
    // Timers are periodic, so each one removes itself when it fires. Otherwise short intervals
    // would fire again and the fired list could not match the expected order.
    timers[i].action = [&, i] { notifier.removeTimer(&timers[i]); };
    expected.push_back({line + interval, i});
    clock.advance(i % 3);
    line += i % 3;
  }
  // The sort has to be stable: the expected entries stand in registration order, and that order
  // decides between equal due times. The due times are 64-bit and start at 0, so they do not wrap
  // as the ticks do.
  std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) { return a.due < b.due; });
  std::vector<TestTimer*> order;
  for (const Expected& e : expected) order.push_back(&timers[e.index]);
  std::vector<TestTimer*> listed;
  for (const UTTimerNode* node = notifier.timerList().header.next; node; node = node->next)
    listed.push_back(static_cast<TestTimer*>(node->listener));
  EXPECT_EQ(listed, order);
  EXPECT_EQ(notifier.timerList().tail->listener, order.back());
  // The loop starts 300 ms after the first registration and the last due time lies below 800, so
  // 40 steps of 25 ms reach every timer with room to spare.
  for (int step = 0; step < 40; ++step) {
    notifier.notifyTimers(false);
    clock.advance(25);
  }
  EXPECT_EQ(fired, order);
  EXPECT_EQ(notifier.listenerCount(), 0);
  // An emptied list has its tail back at the header node. A tail still pointing at a freed node
  // would make the next added timer link itself to released memory.
  EXPECT_EQ(notifier.timerList().tail, &notifier.timerList().header);
}

// A re-armed timer is put in again: it goes after a timer registered
// before it for the same deadline.
TEST_F(IdleTest, ARearmedTimerGoesBehindEarlierTimersOfItsNewDeadline) {
  std::vector<TestTimer*> order;
  TestTimer early(&order), waiting(&order);
  notifier.addTimer(&early, 100);
  notifier.addTimer(&waiting, 200);
  // At +100 early fires and is re-armed for +200, the deadline that waiting already has. At +200
  // both are due, and waiting goes first because its node was put in earlier.
  clock.advance(100);
  notifier.notifyTimers(false);
  clock.advance(100);
  order.clear();
  notifier.notifyTimers(false);
  EXPECT_EQ(order, (std::vector<TestTimer*>{&waiting, &early}));
}

// A pass of nested-capable timers passes over the others wherever they
// stand and stops at its first timer that is not due.
TEST_F(IdleTest, ANestedTimerPassFiresOnlyDueNestedCapableTimersInOrder) {
  std::vector<TestTimer*> order;
  std::vector<TestTimer> timers;
  timers.reserve(8);
  // Odd indexes may fire in nested loops and even ones may not, so the two kinds alternate in the
  // list with deadlines 0, 10, 20 and so on up to 70.
  for (int i = 0; i < 8; ++i) timers.emplace_back(&order, i % 2 == 1);
  for (int i = 0; i < 8; ++i) notifier.addTimer(&timers[i], 10 * i);
  clock.advance(45);
  // At +45 the nested pass skips 0, 2 and 4, fires 1 and 3, and stops at 5, which is due at 50.
  // Timers 1 and 3 are re-armed for 55 and 75, so the outer pass that follows finds only 0, 2 and
  // 4 due.
  notifier.notifyTimers(true);
  EXPECT_EQ(order, (std::vector<TestTimer*>{&timers[1], &timers[3]}));
  order.clear();
  notifier.notifyTimers(false);
  EXPECT_EQ(order, (std::vector<TestTimer*>{&timers[0], &timers[2], &timers[4]}));
  EXPECT_EQ(notifier.listenerCount(), 8);
}

TEST_F(IdleTest, APeriodicTimerRearmsFromThePassNotFromTheMissedDeadline) {
  TestTimer timer;
  notifier.addTimer(&timer, 100);
  clock.advance(250);
  notifier.notifyTimers(false);
  EXPECT_EQ(timer.fired, 1) << "a missed timer fires once";
  // The deadlines at 100 and 200 have gone by when the pass runs at 250. Re-arming from the pass
  // gives 350, which is 100 ms away; counting on from the missed deadlines would give 300 and an
  // answer of 50.
  EXPECT_EQ(notifier.timeUntilNextTimer(false), 100);
}

TEST_F(IdleTest, TimeUntilNextTimerHonoursNestedCapability) {
  // -1 means that no timer counts, either because there is none or because those present may not
  // fire in a nested loop. It has to stay distinct from 0, which means that a timer is already
  // due.
  EXPECT_EQ(notifier.timeUntilNextTimer(false), -1);
  TestTimer outer_only(nullptr, false);
  notifier.addTimer(&outer_only, 30);
  EXPECT_EQ(notifier.timeUntilNextTimer(true), -1);
  EXPECT_EQ(notifier.timeUntilNextTimer(false), 30);
  clock.advance(45);
  EXPECT_EQ(notifier.timeUntilNextTimer(false), 0) << "an overdue timer answers 0";
  notifier.notifyTimers(true);
  EXPECT_EQ(outer_only.fired, 0);
  notifier.notifyTimers(false);
  EXPECT_EQ(outer_only.fired, 1);
}

TEST_F(IdleTest, RescheduleReplacesAllNodesAndLeavesTheNotifierField) {
  TestTimer timer;
  // Rescheduling works only on a timer that is already registered; for an unknown one it answers
  // false and adds nothing.
  EXPECT_FALSE(notifier.rescheduleTimer(&timer, 5));
  notifier.addTimer(&timer, 10);
  notifier.addTimer(&timer, 20);
  // Set to null on purpose: addTimer would store the notifier here again, so a field still null
  // afterwards shows that rescheduling does not touch it. The two nodes with 10 and 20 ms are
  // replaced by a single one with 70.
  timer.setNotifier(nullptr);
  EXPECT_TRUE(notifier.rescheduleTimer(&timer, 70));
  EXPECT_EQ(timer.getNotifier(), nullptr);
  EXPECT_EQ(notifier.listenerCount(), 1);
  EXPECT_EQ(notifier.getTimerInterval(&timer), 70);
  EXPECT_EQ(notifier.timeUntilNextTimer(false), 70);
}

TEST_F(IdleTest, ATimerRemovedAndAddedAgainInsideItsCallbackFiresOnce) {
  TestTimer timer;
  // The callback replaces its own node while the pass is handling it. The pass must notice this
  // and not re-arm the timer on top, which would leave two nodes, one of 100 ms and one of 50.
  timer.action = [&] {
    notifier.removeTimer(&timer);
    notifier.addTimer(&timer, 50);
  };
  notifier.addTimer(&timer, 100);
  clock.advance(100);
  notifier.notifyTimers(false);
  EXPECT_EQ(timer.fired, 1);
  EXPECT_EQ(notifier.listenerCount(), 1);
  EXPECT_EQ(notifier.getTimerInterval(&timer), 50);
  clock.advance(49);
  notifier.notifyTimers(false);
  EXPECT_EQ(timer.fired, 1);
  clock.advance(1);
  notifier.notifyTimers(false);
  EXPECT_EQ(timer.fired, 2);
}

TEST_F(IdleTest, ACallbackRemovingALaterExpiredTimerPreventsItsCall) {
  std::vector<TestTimer*> order;
  TestTimer first(&order), second(&order);
  // Both timers are due in the same pass, so second has already expired when first removes it.
  // Removal has to count even then, since the owner of a removed timer may destroy it straight
  // away.
  first.action = [&] { notifier.removeTimer(&second); };
  notifier.addTimer(&first, 10);
  notifier.addTimer(&second, 20);
  clock.advance(20);
  notifier.notifyTimers(false);
  EXPECT_EQ(order, (std::vector<TestTimer*>{&first}));
}

// Hands the last freed timer-sized block to the next timer-sized request, so
// that a new timer node takes the address of one just freed.
class RecyclingHooks {
 public:
  // The active pointer is set before the hooks are installed, because the static hook functions
  // read it on their first call. The previous hooks are kept for passing other requests on and for
  // restoring them later.
  RecyclingHooks() : m_saved(gen_alloc_hooks) {
    m_active = this;
    gen_alloc_hooks.zalloc = zalloc;
    gen_alloc_hooks.release = release;
  }
  // The old hooks go back first, and then the pooled blocks are released through them, since that
  // is where the blocks came from. A block still in use at this point can be released later by the
  // restored hooks in the usual way.
  ~RecyclingHooks() {
    gen_alloc_hooks = m_saved;
    for (int i = 0; i < m_pooled; ++i) m_saved.release(m_pool[i]);
    m_active = nullptr;
  }
  RecyclingHooks(const RecyclingHooks&) = delete;
  RecyclingHooks& operator=(const RecyclingHooks&) = delete;

 private:
  static void* zalloc(uint64_t count, uint64_t size) {
    RecyclingHooks* self = m_active;
    // Requests of another size go straight to the saved hooks. Only timer-sized blocks are pooled.
    if (count * size != sizeof(UTTimerNode)) return self->m_saved.zalloc(count, size);
    if (self->m_pooled > 0) {
      void* block = self->m_pool[--self->m_pooled];
      // The caller of a zalloc function expects zeroed memory, and a pooled block still holds the
      // contents of the node that was freed.
      memset(block, 0, sizeof(UTTimerNode));
      return block;
    }
    void* block = self->m_saved.zalloc(count, size);
    if (self->m_ownedCount < kMax) self->m_owned[self->m_ownedCount++] = block;
    return block;
  }
  static void release(void* block) {
    RecyclingHooks* self = m_active;
    // Only blocks handed out by this object are pooled; others, such as nodes allocated before it
    // existed, go to the saved hooks. The pool is used as a stack, so the block freed last is the
    // one handed out next.
    for (int i = 0; i < self->m_ownedCount; ++i)
      if (self->m_owned[i] == block && self->m_pooled < kMax) {
        self->m_pool[self->m_pooled++] = block;
        return;
      }
    self->m_saved.release(block);
  }
  static constexpr int kMax = 32;
  GenAllocHooks m_saved;
  void* m_owned[kMax] = {};
  int m_ownedCount = 0;
  void* m_pool[kMax] = {};
  int m_pooled = 0;
  static inline RecyclingHooks* m_active = nullptr;
};

TEST_F(IdleTest, ANodeFreedAndReallocatedInACallbackIsNotTakenForTheRemovedTimer) {
  std::vector<TestTimer*> order;
  TestTimer first(&order), removed(&order), added(&order);
  RecyclingHooks hooks;
  notifier.addTimer(&first, 10);
  notifier.addTimer(&removed, 20);
  const UTTimerNode* removed_node = notifier.timerList().tail;
  const UTTimerNode* added_node = nullptr;
  first.action = [&] {
    notifier.removeTimer(&removed);
    // The new node takes over the block just freed by removeTimer. A pass that recognised its
    // expired timers by node address alone would now call added, which is due only 1000 ms later.
    notifier.addTimer(&added, 1000);
    added_node = notifier.timerList().tail;
  };
  clock.advance(20);
  notifier.notifyTimers(false);
  // The rest of the test means something only if the address really was reused, hence an assertion
  // that ends the test otherwise.
  ASSERT_EQ(added_node, removed_node) << "the new node reuses the freed block";
  EXPECT_EQ(order, (std::vector<TestTimer*>{&first}));
  EXPECT_EQ(added.fired, 0);
  // The notifier belongs to the fixture and outlives the local hooks. Removing both timers here
  // frees their nodes while the hooks are still installed.
  notifier.removeTimer(&first);
  notifier.removeTimer(&added);
}

// ---- Idlers -----------------------------------------------------------------------

TEST_F(IdleTest, AnIdlerRemovingALaterOnePreventsItsRunAndAddedIdlersWait) {
  TestIdler idlers[2];
  TestIdler* earlier = &idlers[0];
  TestIdler* later = &idlers[1];
  TestIdler added;
  earlier->action = [&] {
    notifier.removeIdler(later);
    notifier.addIdler(&added);
  };
  // The idler added last runs first, so the one named later is added first. The names refer to the
  // order of the calls, not to that of registration.
  notifier.addIdler(later);
  notifier.addIdler(earlier);
  notifier.notifyIdle(false);
  EXPECT_EQ(earlier->runs, 1);
  EXPECT_EQ(later->runs, 0);
  EXPECT_EQ(added.runs, 0) << "idlers added during the pass do not run in it";
  // The second pass runs added once. The action of earlier also adds it again during this pass,
  // but that must not give a second run.
  notifier.notifyIdle(false);
  EXPECT_EQ(added.runs, 1);
}

TEST_F(IdleTest, NestedIdlePassesRunOnlyNestedCapableIdlersAndManyIdlersAllRun) {
  TestIdler idlers[20];
  for (int i = 0; i < 20; ++i) {
    idlers[i].nested = i % 2 == 0;
    notifier.addIdler(&idlers[i]);
  }
  notifier.notifyIdle(true);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(idlers[i].runs, i % 2 == 0 ? 1 : 0) << i;
  notifier.notifyIdle(false);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(idlers[i].runs, i % 2 == 0 ? 2 : 1) << i;
}

// ---- The wait ----------------------------------------------------------------------

TEST_F(IdleTest, ANonDispatchingPassWithNothingToDoTouchesNothing) {
  notifier.notifySocketActivity(0, false, false);
  notifier.notifySocketActivity(-1, false, false);
  EXPECT_TRUE(WaitRecorder::timeouts.empty());
  EXPECT_EQ(notifier.getNotificationWindow(), UT_NO_WINDOW);
}

TEST_F(IdleTest, TimersShortenTheWaitOnlyWhenTheyCount) {
  TestTimer nested;
  TestTimer outer_only(nullptr, false);
  notifier.addTimer(&outer_only, 30);
  // The parameters in the five passes are the time limit and whether only nested-capable timers
  // count. The outer pass is cut from 5000 to 30; the nested one ignores that timer and keeps
  // 5000, until a nested-capable timer brings it to 40. A limit of -1 asks for an endless wait
  // that the timers do not shorten, and 0 stays 0.
  pass(5000);
  notifier.notifySocketActivity(5000, true, true);
  notifier.addTimer(&nested, 40);
  notifier.notifySocketActivity(5000, true, true);
  pass(-1);
  pass(0);
  EXPECT_EQ(WaitRecorder::timeouts, (std::vector<int32_t>{30, 5000, 40, PLAT_INFINITE, 0}));
  EXPECT_EQ(WaitRecorder::last_flags, PLAT_MWMO_ALERTABLE);
}

TEST_F(IdleTest, ASocketlessReaderIsCalledEveryPassWithoutSleeping) {
  TestSocket reader;
  reader.read = true;
  // Takes slot 0 so that the index given to the reader is 1, which could not be mistaken for a
  // default of 0.
  TestSocket idle_one;
  notifier.addSocketListener(&idle_one);
  notifier.addSocketListener(&reader);
  for (int i = 0; i < 3; ++i) pass(5000);
  EXPECT_EQ(reader.reads, 3);
  EXPECT_EQ(reader.indexes, (std::vector<int>{1, 1, 1}));
  // A listener without a socket cannot wake a wait by becoming readable. The wait is therefore
  // asked for 0 ms in place of 5000, or the reader would be held up for the whole limit.
  EXPECT_EQ(WaitRecorder::timeouts, (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(IdleTest, FlaggedWorkIsDispatchedWithoutWaiting) {
  TestSocket worker;
  worker.buffered = true;
  notifier.addSocketListener(&worker);
  pass();
  EXPECT_EQ(worker.processed, 1);
  EXPECT_TRUE(WaitRecorder::timeouts.empty());
  worker.finished = true;
  EXPECT_TRUE(notifier.hasPendingSocketWork());
  pass();
  EXPECT_EQ(worker.finishes, 1);
  EXPECT_TRUE(WaitRecorder::timeouts.empty());
  TestSocket reader;
  reader.read = true;
  notifier.addSocketListener(&reader);
  notifier.setAlwaysWait(true);
  // Leaves the reader flagged but not called, so that the next passes start with pending work.
  // This is the one wait that the size checks below count.
  notifier.notifySocketActivity(0, false, false);  // flags the reader
  notifier.setAlwaysWait(false);
  EXPECT_TRUE(notifier.hasPendingSocketWork());
  notifier.notifySocketActivity(0, false, false);
  EXPECT_EQ(WaitRecorder::timeouts.size(), 1u) << "pending work alone does not make a non-dispatching pass wait";
  pass();
  EXPECT_EQ(reader.reads, 1);
  EXPECT_EQ(WaitRecorder::timeouts.size(), 1u);
}

TEST_F(IdleTest, ReadySocketsAreDispatchedWithTheirSlotIndexes) {
  SocketPair pair;
  TestSocket quiet, reader;
  reader.socket = pair.end[0];
  reader.read = true;
  notifier.addSocketListener(&quiet);
  notifier.addSocketListener(&reader);
  pass();
  // The first pass finds no data but already selects the socket for the notification window; the
  // data sent afterwards is then announced by a message to that window.
  EXPECT_EQ(reader.reads, 0);
  pair.send();
  pass();
  EXPECT_EQ(reader.indexes, (std::vector<int>{1}));
  EXPECT_EQ(plat_queued_message_count(), 0) << "the wake-up handler drained the socket messages";
  PlatWindow window;
  uint32_t message, events;
  ASSERT_TRUE(plat_async_selection(pair.end[0], &window, &message, &events));
  EXPECT_EQ(window, notifier.getNotificationWindow());
  EXPECT_EQ(message, PLAT_WM_USER);
  // The listener wants only to read, so the selection has no write event. Selecting for events
  // also makes the socket non-blocking, as the last check confirms.
  EXPECT_EQ(events, PLAT_FD_READ | PLAT_FD_ACCEPT | PLAT_FD_CLOSE);
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 0);
}

TEST_F(IdleTest, EverySocketOfMoreThanSixtyFourIsServed) {
  constexpr int kCount = 70;
  std::vector<SocketPair> pairs(kCount);
  std::vector<TestSocket> listeners(kCount);
  for (int i = 0; i < kCount; ++i) {
    listeners[i].socket = pairs[i].end[0];
    listeners[i].read = true;
    notifier.addSocketListener(&listeners[i]);
  }
  // Slots 65 and 69 lie beyond the first sixty-four and slot 3 within them. A wait or poll limited
  // to 64 entries would miss the two high ones, and a wrong offset for a second group would show
  // up in the recorded indexes.
  pairs[3].send();
  pairs[65].send();
  pairs[69].send();
  pass();
  for (int i = 0; i < kCount; ++i) {
    bool sent = i == 3 || i == 65 || i == 69;
    EXPECT_EQ(listeners[i].reads, sent ? 1 : 0) << i;
    if (sent) {
      EXPECT_EQ(listeners[i].indexes, (std::vector<int>{i}));
    }
  }
}

TEST_F(IdleTest, WritableAndExceptionFlagsComeFromThePoll) {
  SocketPair pair;
  TestSocket writer;
  writer.socket = pair.end[0];
  writer.write = true;
  writer.exception = true;
  notifier.addSocketListener(&writer);
  pass();
  // A fresh socket pair has room to send, so the writer is called without any traffic. No
  // exceptional condition exists, and asking for it must not set the flag.
  EXPECT_EQ(writer.writes, 1);
  EXPECT_EQ(writer.exceptions, 0);
}

TEST_F(IdleTest, RestoreBlockingDetachesTheSocketAfterEveryWait) {
  SocketPair pair;
  TestSocket listener;
  listener.socket = pair.end[0];
  listener.read = true;
  listener.restore = true;
  notifier.addSocketListener(&listener);
  pair.send();
  pass();
  EXPECT_EQ(listener.reads, 1);
  // With restoreBlocking() the socket is given back as the listener's owner expects it: no
  // selection left and blocking again. In the test of ready sockets above, where it answers false,
  // the socket stays selected and non-blocking.
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 1);
  PlatWindow window;
  uint32_t message, events;
  EXPECT_FALSE(plat_async_selection(pair.end[0], &window, &message, &events));
}

TEST_F(IdleTest, AttachingSocketsToAWindowSelectsEachOnceForWmApp) {
  PlatWindowClass cls{nullptr, plat_main_module_instance(), "IdleTestAttachWindow"};
  plat_register_class(&cls);
  PlatWindow given = plat_create_window("IdleTestAttachWindow", "", 0, 0, 0, 0, 1, 1, 0, 0, cls.instance);
  SocketPair both, reader, neither;
  TestSocket a, b, c;
  a.socket = both.end[0];
  a.read = a.write = true;
  b.socket = reader.end[0];
  b.read = true;
  c.socket = neither.end[0];
  for (TestSocket* s : {&a, &b, &c}) notifier.addSocketListener(s);
  // The three sockets differ in what they want: both, read only and nothing. The masks 11 and 9
  // differ by 2, the part that wanting to write adds, and a listener that wants nothing gets no
  // selection at all, though its slot is still marked as attached.
  notifier.attachSocketsToWindow(given);
  EXPECT_EQ(notifier.getNotificationWindow(), given);
  PlatWindow window;
  uint32_t message, events;
  ASSERT_TRUE(plat_async_selection(both.end[0], &window, &message, &events));
  EXPECT_EQ(window, given);
  EXPECT_EQ(message, PLAT_WM_APP);
  EXPECT_EQ(events, 11u);
  ASSERT_TRUE(plat_async_selection(reader.end[0], &window, &message, &events));
  EXPECT_EQ(events, 9u);
  EXPECT_FALSE(plat_async_selection(neither.end[0], &window, &message, &events));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flag(UT_SOCK_ATTACHED, i), 1);
  // The attached mark keeps the first selection in place, so a later change of interest does not
  // reach the window's selection by attaching again.
  b.write = true;
  notifier.attachSocketsToWindow(given);
  ASSERT_TRUE(plat_async_selection(reader.end[0], &window, &message, &events));
  EXPECT_EQ(events, 9u) << "an attached socket is not selected again";
  pass(0);
  EXPECT_EQ(notifier.getCreatedWindow(), UT_NO_WINDOW) << "the given window serves the passes";
  plat_destroy_window(given);
  plat_unregister_class("IdleTestAttachWindow", cls.instance);
}

TEST_F(IdleTest, TheNotificationWindowIsCreatedByTheFirstWaitAndDestroyedWithTheNotifier) {
  // Made on the heap so that the test can delete it and then look at what became of the window and
  // its class. A socketless reader and a limit of 0 are enough to bring about the first wait.
  auto* own = new IdleNotifier();
  TestSocket reader;
  reader.read = true;
  own->addSocketListener(&reader);
  own->notifySocketActivity(0, true, false);
  PlatWindow window = own->getCreatedWindow();
  ASSERT_NE(window, UT_NO_WINDOW);
  EXPECT_EQ(own->getNotificationWindow(), window);
  PlatWindowInfo info;
  ASSERT_TRUE(plat_window_info(window, &info));
  EXPECT_STREQ(info.class_name, "TVN_Dummy_WSAAsyncSelect");
  EXPECT_STREQ(info.title, "MainWClass");
  EXPECT_EQ(info.style, 0u);
  EXPECT_EQ(info.width, 10);
  EXPECT_EQ(info.height, 10);
  EXPECT_EQ(info.instance, plat_main_module_instance());
  plat_post_message(window, 0x3E0, 0, 0);
  own->notifySocketActivity(0, true, false);
  EXPECT_EQ(plat_queued_message_count(), 0) << "message 0x3E0 is dispatched";
  delete own;
  EXPECT_FALSE(plat_window_exists(window));
  // The window class has to go as well as the window, because the name stays registered for the
  // module otherwise.
  EXPECT_FALSE(plat_class_registered("TVN_Dummy_WSAAsyncSelect", plat_main_module_instance()));
}

// Counts the socket polls that go through the platform's socket table (the
// readiness poll of a pass does; the wait's own poll does not).
class PollCounter {
 public:
  PollCounter() : m_saved(plat_socket_ops.poll) {
    count = 0;
    // The table entry is a plain function pointer, so the lambda cannot capture anything. The
    // counter and the real poll function are static for that reason, while the value to restore is
    // kept in the object.
    plat_socket_ops.poll = [](void* fds, unsigned long n, int timeout) {
      ++count;
      return real(fds, n, timeout);
    };
    real = m_saved;
  }
  ~PollCounter() { plat_socket_ops.poll = m_saved; }
  PollCounter(const PollCounter&) = delete;
  PollCounter& operator=(const PollCounter&) = delete;
  static inline int count = 0;

 private:
  static inline int (*real)(void*, unsigned long, int) = nullptr;
  int (*m_saved)(void*, unsigned long, int);
};

// A pass polls its sockets once: the readiness that the wait saw is taken
// for the flags, and every socket stays selected and non-blocking.
TEST_F(IdleTest, APassTakesTheReadinessOfItsSocketsFromTheWaitsPoll) {
  std::vector<SocketPair> pairs(5);
  std::vector<TestSocket> listeners(5);
  for (int i = 0; i < 5; ++i) {
    listeners[i].socket = pairs[i].end[0];
    listeners[i].read = true;
    notifier.addSocketListener(&listeners[i]);
  }
  // Run before the counter exists, so that selecting the sockets for the first time does not take
  // part in the count.
  pass(0);
  for (int bytes = 0; bytes < 4; ++bytes) pairs[2].send();
  PollCounter polls;
  pass(0);
  EXPECT_EQ(PollCounter::count, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listeners[i].reads, i == 2 ? 1 : 0) << i;
  for (int round = 0; round < 3; ++round) {
    pass(0);
    // Four bytes were sent and each pass takes one: the pass above made it 1, and the rounds bring
    // it to 2, 3 and 4. Readiness has to be found again each time from what is left, although no
    // new data arrives.
    EXPECT_EQ(listeners[2].reads, 2 + round) << "each pass reads one byte of the four, and finds the rest again";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(plat_socket_is_blocking(pairs[i].end[0]), 0) << i;
  }
  EXPECT_EQ(PollCounter::count, 0);
}

// Where the wait did not poll, or code ran after its poll that may have
// changed what is ready, the pass polls the sockets itself.
int64_t drain_socket(int64_t socket) {
  char bytes[16];
  return plat_read(static_cast<int>(socket), bytes, sizeof bytes);
}

// Held in a global because a window procedure is a plain function and receives no pointer to the
// test.
int64_t drained_socket = -1;
int64_t drain_on_notify(PlatWindow, uint32_t message, uint64_t, int64_t) {
  if (message == 0x3E0) drain_socket(drained_socket);
  return 0;
}

TEST_F(IdleTest, APassPollsItselfWhereTheWaitsPollMayBeOutOfDate) {
  SocketPair pair;
  TestSocket reader;
  reader.socket = pair.end[0];
  reader.read = true;
  notifier.addSocketListener(&reader);
  pass(0);
  {
    PollCounter polls;
    pair.send();
    // The forced result returns before the system wait is called, so there is no readiness to take
    // over. The pass has to poll by itself, or the byte already sent would go unnoticed.
    waits.force(PLAT_WAIT_TIMEOUT);
    pass(0);
    EXPECT_EQ(PollCounter::count, 1) << "a wait that did not poll";
    EXPECT_EQ(reader.reads, 1);
    // The forced answer would otherwise last for the rest of the test, and the window message
    // below would not be met under a real wait.
    WaitRecorder::forced = false;
  }
  drained_socket = pair.end[0];
  PlatWindowClass cls{drain_on_notify, plat_main_module_instance(), "IdleTestDrainWindow"};
  plat_register_class(&cls);
  PlatWindow given = plat_create_window("IdleTestDrainWindow", "", 0, 0, 0, 0, 1, 1, 0, 0, cls.instance);
  notifier.attachSocketsToWindow(given);
  pair.send();
  plat_post_message(given, 0x3E0, 0, 0);
  {
    PollCounter polls;
    pass(0);
    // The wait saw the byte as ready, but the window procedure read it before the flags were set.
    // Using the older readiness would call the reader for an empty socket, so a second poll is
    // needed and the read count stays at 1.
    EXPECT_EQ(PollCounter::count, 1) << "a window message was dispatched";
    EXPECT_EQ(reader.reads, 1) << "its procedure took the data: nothing is ready any more";
  }
  // Takes the place of the default handler, so it has to remove the socket messages from the queue
  // itself. It then drains the socket, which again makes the readiness seen by the wait out of
  // date.
  notifier.setWakeupHandler([](PlatWindow window) {
    while (plat_peek_message(nullptr, window, PLAT_WM_USER, PLAT_WM_USER, true)) continue;
    drain_socket(drained_socket);
  });
  pair.send();
  {
    PollCounter polls;
    pass(0);
    EXPECT_EQ(PollCounter::count, 1) << "a wake-up handler of the caller's ran";
    EXPECT_EQ(reader.reads, 1) << "the handler took the data";
  }
  notifier.removeSocketListener(&reader);
  plat_destroy_window(given);
  plat_unregister_class("IdleTestDrainWindow", cls.instance);
}

int timer_window_calls = 0;
int64_t count_timer_messages(PlatWindow, uint32_t message, uint64_t, int64_t) {
  if (message == PLAT_WM_TIMER) ++timer_window_calls;
  return 0;
}

TEST_F(IdleTest, TimerMessagesOfTimerWindowsAreDispatched) {
  PlatWindowClass cls{count_timer_messages, plat_main_module_instance(), "IdleTestTimerWindow"};
  plat_register_class(&cls);
  PlatWindow listed = plat_create_window("IdleTestTimerWindow", "", 0, 0, 0, 0, 1, 1, 0, 0, cls.instance);
  PlatWindow unlisted = plat_create_window("IdleTestTimerWindow", "", 0, 0, 0, 0, 1, 1, 0, 0, cls.instance);
  // Two windows of the same class share one procedure, and only this one is listed. That shows
  // that the choice goes by window and not by class or message.
  notifier.addTimerWindow(listed);
  timer_window_calls = 0;
  plat_post_message(listed, PLAT_WM_TIMER, 1, 0);
  plat_post_message(listed, PLAT_WM_TIMER, 2, 0);
  plat_post_message(unlisted, PLAT_WM_TIMER, 3, 0);
  pass(0);
  EXPECT_EQ(timer_window_calls, 2);
  // Both messages of the listed window are handled in one pass. The message left in the queue is
  // the one for the unlisted window, which a pass must leave to its owner.
  EXPECT_EQ(plat_queued_message_count(), 1);
  notifier.removeTimerWindow(listed);
  plat_post_message(listed, PLAT_WM_TIMER, 4, 0);
  pass(0);
  EXPECT_EQ(timer_window_calls, 2);
  plat_destroy_window(listed);
  plat_destroy_window(unlisted);
  plat_unregister_class("IdleTestTimerWindow", cls.instance);
}

PlatWindow woken_with = 0;
int wakeups = 0;
// Does not take messages out of the queue. That is enough here because the wait results are forced
// and no message is needed to bring them about.
void count_wakeup(PlatWindow window) {
  ++wakeups;
  woken_with = window;
}

TEST_F(IdleTest, WaitResultsReachTheWakeupHandlerOnlyForInput) {
  notifier.setWakeupHandler(count_wakeup);
  struct Case {
    uint32_t result;
    int wakeups;
  };
  // Without handles there is no handle index that 0 could stand for. A time-out or a completed
  // asynchronous call brings no window input, so neither of them calls the handler.
  const Case cases[] = {
      {0, 1},  // no handles: 0 is "input arrived"
      {PLAT_WAIT_TIMEOUT, 0},
      {PLAT_WAIT_IO_COMPLETION, 0},
      {0x80, 1},  // any other result
  };
  for (const Case& c : cases) {
    wakeups = 0;
    waits.force(c.result);
    pass(0);
    EXPECT_EQ(wakeups, c.wakeups) << c.result;
  }
  EXPECT_EQ(woken_with, notifier.getNotificationWindow());
}

TEST_F(IdleTest, AFailedWaitIsReportedAndThePassGoesOn) {
  // An invalid handle makes the real wait fail, as the recorder passes handles through. The reader
  // shows that a failed wait does not stop the other listeners from being served.
  TestObject broken(0x999999);
  TestSocket reader;
  reader.read = true;
  notifier.addObjectListener(&broken);
  notifier.addSocketListener(&reader);
  StderrCapture capture;
  pass(0);
  EXPECT_EQ(capture.take(), "Wait failed: The handle is invalid.\n");
  EXPECT_EQ(reader.reads, 1);
}

// ---- Object handles and the starvation switch -----------------------------------------

class ObjectTest : public IdleTest {
 protected:
  void SetUp() override {
    // The inactive listener sits in slot 0 and the active one in slot 1, while the wait receives
    // only one handle, at index 0. The result therefore has to be mapped back from handle index 0
    // to slot 1. The inactive one also carries an invalid handle, so waiting on it by mistake
    // would make the wait fail.
    event = plat_create_event(true, false);
    inactive.active = false;
    notifier.addObjectListener(&inactive);
    object = new TestObject(event);
    notifier.addObjectListener(object);
    notifier.addSocketListener(&reader);
  }
  void TearDown() override {
    delete object;
    plat_close_handle(event);
    IdleTest::TearDown();
  }
  // Signals the event and lets a pass that does not dispatch flag the
  // listener; from then on the socket listener wants to read.
  void flagObject() {
    plat_set_event(event);
    notifier.setAlwaysWait(true);
    notifier.notifySocketActivity(0, false, false);
    notifier.setAlwaysWait(false);
    ASSERT_EQ(object->signaled, 0);
    // Checks that the flag landed in the slot of the active listener. A failed assertion leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(notifier.objectTable().flags[0][1], 1);
    // Forgets the wait made for flagging, so that the tests see just the waits of their own pass.
    // The list of handle counts is kept, because one test still reads the last of them.
    WaitRecorder::timeouts.clear();
    // Turned on only now, so the reader has no flag yet. A later pass can call it only by looking
    // at the sockets itself, which is what the two starvation tests tell apart.
    reader.read = true;
  }
  PlatHandle event = 0;
  TestObject inactive{0x999999};
  TestObject* object = nullptr;
  TestSocket reader;
};

TEST_F(ObjectTest, ASignalledHandleFlagsItsListenerForTheNextPass) {
  flagObject();
  EXPECT_EQ(WaitRecorder::counts.back(), 1u) << "only the active listener's handle is waited on";
  pass();
  EXPECT_EQ(object->signaled, 1);
}

// Sets the starvation switch for the life of the object.
class StarvationSwitch {
 public:
  explicit StarvationSwitch(bool on) {
    // The section is registered before the lookup, so that the record can be found by name. The
    // captures keep anything printed while the switch is read or changed out of the test's output.
    GSwitch_RegisterSection();
    m_record = GSwitch_Lookup("FixSocketActivityStarvation");
    EXPECT_NE(m_record, nullptr);
    StderrCapture quiet;
    m_saved = GSwitch_IsOn(m_record);
    GSwitch_Set(m_record, on);
  }
  ~StarvationSwitch() {
    // The switch is process-wide, so the former value must come back or later tests would run with
    // a different setting.
    StderrCapture quiet;
    GSwitch_Set(m_record, m_saved);
  }
  StarvationSwitch(const StarvationSwitch&) = delete;
  StarvationSwitch& operator=(const StarvationSwitch&) = delete;

 private:
  GSwitch* m_record;
  bool m_saved;
};

TEST_F(ObjectTest, WithTheStarvationFixTheSamePassAlsoPollsTheSockets) {
  StarvationSwitch on(true);
  flagObject();
  pass(1000);
  EXPECT_EQ(object->signaled, 1);
  // Although the object callback has already run, the pass goes on to a wait with time-out 0 and
  // then serves the reader. The limit of 1000 ms is not used, as there is work at hand.
  EXPECT_EQ(WaitRecorder::timeouts, (std::vector<int32_t>{0}));
  EXPECT_EQ(reader.reads, 1);
}

TEST_F(ObjectTest, WithoutTheStarvationFixObjectCallbacksEndThePass) {
  StarvationSwitch off(false);
  flagObject();
  pass(1000);
  EXPECT_EQ(object->signaled, 1);
  // The pass returns after the object callback and never reaches the wait. A handle signalled
  // again and again could hold the sockets back in this way, which is the case that the switch is
  // about.
  EXPECT_TRUE(WaitRecorder::timeouts.empty());
  EXPECT_EQ(reader.reads, 0);
}

// ---- Asynchronous calls ----------------------------------------------------------------

IdleNotifier* apc_notifier = nullptr;
void signal_key(uint64_t key) { apc_notifier->signalAsyncListeners(key, 77); }

class AsyncTest : public IdleTest {
 protected:
  void SetUp() override {
    apc_notifier = &notifier;
    notifier.addAsyncListener(&first);
    notifier.addAsyncListener(&second);
  }
  // The call is queued to the test's own thread and runs when that thread enters an alertable
  // wait. The listeners are thus signalled from inside the notifier's wait, not at this point.
  void queue(uint64_t key) { ASSERT_TRUE(plat_queue_apc(plat_current_thread(), signal_key, key)); }
  uint8_t ready(int slot) const { return notifier.asyncTable().flags[0][slot]; }
  TestAsync first{1, 11};
  TestAsync second{2, 12};
};

TEST_F(AsyncTest, SignalledListenersAreServedWhenReady) {
  notifier.signalAsyncListeners(2, 9);
  EXPECT_TRUE(first.signals.empty());
  EXPECT_EQ(second.signals, (std::vector<uint64_t>{9}));
  second.ready = false;
  pass(0);
  EXPECT_EQ(second.readies, 0);
  // A listener that is signalled but not yet ready keeps its flag, so it is asked again in the
  // next pass without a new signal. The flag goes once it has been served.
  EXPECT_EQ(ready(1), 1);
  second.ready = true;
  pass(0);
  EXPECT_EQ(second.readies, 1);
  EXPECT_EQ(ready(1), 0);
}

TEST_F(AsyncTest, FindAsyncResultMatchesIds) {
  // Id 12 belongs to the listener with key 2, and the key is the answer. An id that nobody has
  // gives 0, which is why the tests use no key of 0.
  EXPECT_EQ(notifier.findAsyncResult(12), 2u);
  EXPECT_EQ(notifier.findAsyncResult(13), 0u);
  EXPECT_EQ(notifier.findAsyncResult(0), 0u);
}

TEST_F(AsyncTest, WaitingServesOthersButNotTheAwaitedListener) {
  // Serving second queues the signal for first, so the wait can end only if other listeners are
  // served while it lasts. The awaited listener itself is not called: the wait takes its flag away
  // and leaves the result to the caller.
  second.action = [&] { queue(1); };
  queue(2);
  notifier.waitForAsyncListener(&first);
  EXPECT_EQ(second.readies, 1);
  EXPECT_EQ(first.readies, 0);
  EXPECT_EQ(ready(0), 0);
  notifier.signalAsyncListeners(1, 0);
  notifier.waitForAsyncListener(&first);  // already ready: no wait
  EXPECT_EQ(ready(0), 0);
  // Neither a null listener nor one that was never added could be signalled, so both calls have to
  // return at once instead of waiting forever.
  notifier.waitForAsyncListener(nullptr);
  TestAsync stranger(3, 13);
  notifier.waitForAsyncListener(&stranger);
}

TEST_F(AsyncTest, TheWaitEndsWhenTheAwaitedListenerIsRemoved) {
  // After the removal nothing could signal first any more. The wait has to check that its listener
  // is still registered, or it would not end.
  second.action = [&] { notifier.removeAsyncListener(&first); };
  queue(2);
  notifier.waitForAsyncListener(&first);
  EXPECT_EQ(second.readies, 1);
  EXPECT_EQ(notifier.asyncTable().length, 1) << "compacted after the wait";
}

TEST_F(AsyncTest, WaitingOnlyForOneListenerLeavesOthersFlagged) {
  queue(2);
  queue(1);
  // This variant calls onReady() on the awaited listener itself and on no other. The signal for
  // second is not lost: it stays flagged for a later pass.
  notifier.waitForAsyncListenerOnly(&first);
  EXPECT_EQ(first.readies, 1);
  EXPECT_EQ(second.readies, 0);
  EXPECT_EQ(ready(1), 1);
}

// ---- Tracing of the passes -------------------------------------------------------------

TEST_F(IdleTest, EachPassIsALimitedTraceSiteWithItsOwnStatistics) {
  fake_trace::install();
  TestIdler idler;
  notifier.addIdler(&idler);
  notifier.notifyIdle(false);
  TVNLogStatsTimerListener* statistics = initTVNLogStatsTimerListener();
  // Only what happens between the two calls of timerExpired() should be counted: three idle passes
  // and one timer pass. The first call may write statistics of its own, which is why the last
  // event of each kind is the one checked.
  statistics->timerExpired(clock.now());  // starts the counts afresh
  for (int i = 0; i < 3; ++i) notifier.notifyIdle(false);
  notifier.notifyTimers(false);
  statistics->timerExpired(clock.now());
  trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  std::vector<uint64_t> idle_counts, timer_counts;
  bool scope_named = false;
  for (const trace_decoder::Event& event : decoded.events) {
    if (event.type == 12 && event.category == std::string("Stats__void IdleNotifier::notifyIdle(bool)"))
      idle_counts.push_back(event.u64);
    if (event.type == 12 && event.category == std::string("Stats__void IdleNotifier::notifyTimers(bool)"))
      timer_counts.push_back(event.u64);
    if (event.text == std::string("void IdleNotifier::notifyIdle(bool)")) scope_named = true;
  }
  EXPECT_EQ(idle_counts.back(), 3u);
  EXPECT_EQ(timer_counts.back(), 1u);
  EXPECT_TRUE(scope_named) << "the pass opens a scope named after itself";
  // Ends the fake tracing set up at the start, so that later tests do not go on writing into it.
  fake_trace::reset();
}

// ---- Retry handler -----------------------------------------------------------------------

TEST_F(IdleTest, TheRetryWaitRunsOneCycleWithNestedTimersOnly) {
  IdleNotifierRetryHandler handler(250, &notifier);
  EXPECT_EQ(handler.getTimeLimit(), -1);
  TestIdler idler;
  TestTimer nested;
  TestTimer outer_only(nullptr, false);
  notifier.addIdler(&idler);
  notifier.addTimer(&nested, 100);
  notifier.addTimer(&outer_only, 10);
  clock.advance(100);
  // One cycle at +100: the idler runs and the nested-capable timer fires and is re-armed for +200.
  // The wait is then the smaller of the interval 250 and the remaining 100. The other timer is
  // overdue, and had it counted the time-out would have been 0.
  handler.wait();
  EXPECT_EQ(idler.runs, 1);
  EXPECT_EQ(nested.fired, 1);
  EXPECT_EQ(outer_only.fired, 0);
  EXPECT_EQ(WaitRecorder::timeouts, (std::vector<int32_t>{100}));
  EXPECT_FALSE(handler.reservedCheck());
}

TEST_F(IdleTest, TheRetryWaitServesNoNotifierRemovedByACallback) {
  IdleNotifier other;
  // The handler serves the notifier with the lower address first, and where the two objects lie is
  // not known beforehand. Choosing the roles by address keeps the remover in the one served first.
  IdleNotifier* first = &notifier < &other ? &notifier : &other;
  IdleNotifier* second = first == &notifier ? &other : &notifier;
  IdleNotifierRetryHandler handler(0, first);
  handler.addNotifier(second);
  TestIdler remover, later;
  remover.action = [&] {
    // Both notifiers leave while the first is being served. The handler must then skip the first
    // one's timer, which is already due, as well as the second one's idler and the wait, since a
    // removed notifier may no longer exist.
    EXPECT_TRUE(handler.removeNotifier(first));
    EXPECT_TRUE(handler.removeNotifier(second));
  };
  TestTimer timer;
  first->addIdler(&remover);
  first->addTimer(&timer, 0);
  second->addIdler(&later);
  handler.wait();
  EXPECT_EQ(remover.runs, 1);
  EXPECT_EQ(timer.fired, 0);
  EXPECT_EQ(later.runs, 0);
  EXPECT_TRUE(WaitRecorder::timeouts.empty());
}

TEST(IdleNotifierRetryHandler, ConstructorsAndTheNotifierSet) {
  IdleNotifierRetryHandler limited(1000000 + 10, 5, nullptr);
  // The first argument is 1000010 and the limit comes back as 10, while the two-argument
  // constructor used above answers -1.
  EXPECT_EQ(limited.getTimeLimit(), 10);
  EXPECT_EQ(limited.getInterval(), 5);
  // With no notifier there is nothing to wait on and the handler just sleeps. An interval of 0
  // keeps that from costing time.
  limited.setInterval(0);
  limited.wait();  // no notifier: sleeps the interval
  IdleNotifier notifier;
  EXPECT_FALSE(limited.removeNotifier(&notifier));
  limited.addNotifier(&notifier);
  EXPECT_TRUE(limited.removeNotifier(&notifier));
}

// ---- The global notifier and alarms ----------------------------------------------------------

struct TestAlarm : AlarmHandler {
  // The counter lies outside the alarm because an alarm is gone once it has fired. The tests
  // create alarms with new, and where one fires they neither delete it nor touch it afterwards.
  TestAlarm(int32_t msecs, int* fired) : AlarmHandler(msecs), fired(fired) {}
  void alarm() override {
    ++*fired;
    if (restart_in_alarm) restart();
  }
  int* fired;
  bool restart_in_alarm = false;
};

class AlarmTest : public ::testing::Test {
 protected:
  FakeClock clock{5000};
  // The statistics listener keeps a timer of its own on the global notifier.
  TVNLogStatsTimerListener* statistics = initTVNLogStatsTimerListener();
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  // Taken after the statistics listener has been set up, which the order of the members ensures.
  // Its timer would otherwise appear later and be taken for an alarm left behind.
  int baseline = global->listenerCount();
  int fired = 0;
};

TEST_F(AlarmTest, AnAlarmFiresOnceInAnOuterPassAndIsGone) {
  auto* alarm = new TestAlarm(100, &fired);
  clock.advance(99);
  global->notifyTimers(false);
  clock.advance(1);
  global->notifyTimers(true);
  EXPECT_EQ(fired, 0) << "never in a pass of nested-capable timers";
  // The due alarm was passed over by the nested pass and is still registered, so that the next
  // outer pass can fire it.
  EXPECT_EQ(global->getTimerInterval(alarm), 100);
  global->notifyTimers(false);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(global->listenerCount(), baseline);
  clock.advance(100);
  global->notifyTimers(false);
  EXPECT_EQ(fired, 1);
}

TEST_F(AlarmTest, RestartMovesTheExpiryAndDoesNothingOnceFired) {
  auto* alarm = new TestAlarm(100, &fired);
  alarm->restart_in_alarm = true;
  clock.advance(60);
  // The restart at +60 moves the expiry from +100 to +160. At +159 nothing may fire, and at +160
  // the alarm does.
  alarm->restart();
  clock.advance(99);
  global->notifyTimers(false);
  EXPECT_EQ(fired, 0);
  clock.advance(1);
  global->notifyTimers(false);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(global->listenerCount(), baseline) << "a restart from alarm() re-registers nothing";
}

TEST_F(AlarmTest, DeletingAnAlarmBeforeItFiresRemovesIt) {
  // The destructor has to take the timer out of the global notifier; a node left behind would lead
  // the pass below to a destroyed object.
  delete new TestAlarm(100, &fired);
  EXPECT_EQ(global->listenerCount(), baseline);
  clock.advance(200);
  global->notifyTimers(false);
  EXPECT_EQ(fired, 0);
}

TEST(GlobalNotifier, IsOneInstanceAndASecondGlobalOneFailsAnAssertion) {
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(IdleNotifier::getGlobalNotifier(), global);
  // Runs in a child process, as the failed assertion ends it. The expected text includes the
  // position of the assertion in ut_idle.cpp, so it has to be adapted whenever that assertion
  // moves.
  EXPECT_EXIT(new IdleNotifier(true), ::testing::ExitedWithCode(1),
              "Assertion \\(!global \\|\\| globalNotifier == 0\\) failed in 'ut_idle.cpp' on line 832");
}

TEST(GlobalNotifier, IsNeverMadeAgainAfterItsDestruction) {
  // The deletion happens in the child, so the global notifier of the test process is untouched. If
  // the getter made a new notifier, the block would finish without exiting and the test would
  // fail.
  EXPECT_EXIT(
      {
        delete IdleNotifier::getGlobalNotifier();
        if (IdleNotifier::getGlobalNotifier() == nullptr) {
          int fired = 0;
          new TestAlarm(10, &fired);
        }
      },
      ::testing::ExitedWithCode(1), "Unable to get IdleNotifier in AlarmHandler.");
}

}  // namespace

namespace {

// The global notifier made in a fresh process, its window made by a first
// wait, and the process ended normally: the notifier goes with the static
// objects at exit and destroys its window then.
TEST(GlobalNotifier, WithItsWindowGoesCleanlyAtProcessExit) {
  // In this style the child starts the test program anew instead of continuing from a copy of the
  // present process, so no notifier from earlier tests exists in it. The exit status 2 tells a
  // missing window apart from a failure during exit, and std::exit is needed because std::_Exit
  // would skip the static destructors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        IdleNotifier* global = IdleNotifier::getGlobalNotifier();
        global->notifySocketActivity(0, true, false);
        if (global->getCreatedWindow() == UT_NO_WINDOW) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The style is a global setting, so it is put back for death tests that run later.
  GTEST_FLAG_SET(death_test_style, "fast");
}

}  // namespace
