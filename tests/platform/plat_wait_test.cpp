/*
 * Checks the wait call and what can end it: signalled handles, posted window messages, queued
 * calls and socket events, along with the polling functions for sockets and descriptors. A wait
 * returns the index of the signalled handle, or the handle count when input arrived; with no
 * handles, input therefore gives 0. Socket events reach the caller in two steps: a wait polls the
 * selected sockets and posts a message to the window, which plat_peek_message then takes. Window
 * tests empty the message queue when they end, so that nothing is left for the next test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "plat_apc.h"
#include "plat_error.h"
#include "plat_file.h"
#include "plat_handle.h"
#include "plat_msgqueue.h"
#include "plat_pipe.h"
#include "plat_proc.h"
#include "plat_sockpoll.h"
#include "plat_wait.h"
#include "socket_pair.h"
#include "watchdog.h"

namespace {

// Sums the message numbers instead of counting calls, so the total tells both that the procedure
// ran and for which message.
int64_t recorded_proc_messages = 0;
int64_t recording_proc(PlatWindow, uint32_t message, uint64_t, int64_t) {
  recorded_proc_messages += message;
  return 7;
}

// A window of a class of its own, destroyed with the fixture.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatWindowClass cls{recording_proc, plat_main_module_instance(), "PlatWaitTestClass"};
    plat_register_class(&cls);
    window = plat_create_window("PlatWaitTestClass", "t", 0, 0, 1, 2, 3, 4, 0, 0, plat_main_module_instance());
    ASSERT_NE(window, 0u);
    // Reset last, so that anything the procedure received while the window was created is not
    // counted.
    recorded_proc_messages = 0;
  }
  void TearDown() override {
    // The window goes before its class, because a class that still has a window cannot be
    // unregistered. One test destroys the window itself, so this call may come for a window
    // already gone.
    plat_destroy_window(window);
    EXPECT_TRUE(plat_unregister_class("PlatWaitTestClass", plat_main_module_instance()));
    while (plat_peek_message(nullptr, 0, 0, 0, true)) continue;
  }
  PlatWindow window = 0;
};

TEST_F(WindowTest, WindowAndClassAreRecordsThatCanBeQueried) {
  PlatWindowInfo info;
  ASSERT_TRUE(plat_window_info(window, &info));
  EXPECT_STREQ(info.class_name, "PlatWaitTestClass");
  EXPECT_STREQ(info.title, "t");
  EXPECT_EQ(info.x, 1);
  EXPECT_EQ(info.y, 2);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 4);
  EXPECT_TRUE(plat_window_is_own(window));
  // Class names match without regard to case.
  EXPECT_TRUE(plat_class_registered("platwaittestclass", plat_main_module_instance()));
  // A class with a window cannot go; a second registration is refused.
  EXPECT_FALSE(plat_unregister_class("PlatWaitTestClass", plat_main_module_instance()));
  PlatWindowClass again{nullptr, plat_main_module_instance(), "PlatWaitTestClass"};
  EXPECT_FALSE(plat_register_class(&again));
  EXPECT_EQ(plat_create_window("NoSuchClass", "", 0, 0, 0, 0, 1, 1, 0, 0, plat_main_module_instance()), 0u);
}

TEST_F(WindowTest, PeekFiltersByWindowAndRangeAndDispatchCallsTheProcedure) {
  // The range filter looks past the front of the queue: 0x3E0 is taken although 0x400 was posted
  // first, and 0x400 stays as the one message still queued.
  ASSERT_TRUE(plat_post_message(window, 0x400, 1, 2));
  ASSERT_TRUE(plat_post_message(window, 0x3E0, 3, 4));
  PlatMsg msg;
  EXPECT_FALSE(plat_peek_message(&msg, window, 0x113, 0x113, true));
  ASSERT_TRUE(plat_peek_message(&msg, window, 0x3E0, 0x3E0, true));
  EXPECT_EQ(msg.wparam, 3u);
  EXPECT_EQ(plat_dispatch_message(&msg), 7);
  EXPECT_EQ(recorded_proc_messages, 0x3E0);
  EXPECT_EQ(plat_queued_message_count(), 1);
  plat_destroy_window(window);
  EXPECT_EQ(plat_queued_message_count(), 0) << "a destroyed window's messages are dropped";
  EXPECT_FALSE(plat_post_message(window, 0x400, 0, 0));
}

TEST(PlatWait, NothingToWaitForTimesOut) {
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, PLAT_MWMO_ALERTABLE), PLAT_WAIT_TIMEOUT);
}

TEST(PlatWait, TheLowestSignalledHandleWinsAndAutoResetEventsAreReset) {
  PlatHandle manual = plat_create_event(true, false);
  PlatHandle automatic = plat_create_event(false, true);
  PlatHandle handles[2] = {manual, automatic};
  EXPECT_EQ(plat_wait(2, handles, 0, 0, 0), 1u);
  EXPECT_EQ(plat_wait(2, handles, 0, 0, 0), PLAT_WAIT_TIMEOUT) << "the auto-reset event was reset";
  ASSERT_TRUE(plat_set_event(manual));
  ASSERT_TRUE(plat_set_event(automatic));
  // Both are signalled, and the lower index wins. The auto-reset event is not consumed by a wait
  // that returned another handle, which is why it still gives index 1 after the manual event is
  // reset.
  EXPECT_EQ(plat_wait(2, handles, 0, 0, 0), 0u);
  EXPECT_EQ(plat_wait(2, handles, 0, 0, 0), 0u) << "a manual-reset event stays signalled";
  ASSERT_TRUE(plat_reset_event(manual));
  EXPECT_EQ(plat_wait(2, handles, 0, 0, 0), 1u);
  plat_close_handle(manual);
  plat_close_handle(automatic);
}

TEST(PlatWait, AnUnknownHandleFailsWithInvalidHandle) {
  PlatHandle bogus = 0x12345678;
  plat_set_last_error(0);
  EXPECT_EQ(plat_wait(1, &bogus, 0, 0, 0), PLAT_WAIT_FAILED);
  EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_INVALID_HANDLE);
  EXPECT_STREQ(plat_error_message(PLAT_ERROR_INVALID_HANDLE), "The handle is invalid.");
  // Created signalled, so a wait that still reached the event would return 0; the closed handle
  // has to fail instead.
  PlatHandle closed = plat_create_event(true, true);
  plat_close_handle(closed);
  EXPECT_EQ(plat_wait(1, &closed, 0, 0, 0), PLAT_WAIT_FAILED);
}

TEST(PlatWait, ARunningProcessIsNotSignalled) {
  PlatHandle self = plat_open_process(plat_getpid());
  ASSERT_NE(self, 0u);
  EXPECT_EQ(plat_wait(1, &self, 0, 0, 0), PLAT_WAIT_TIMEOUT);
  plat_close_handle(self);
}

TEST(PlatWait, AnAdoptedReadEndIsSignalledWhileItHasData) {
  int64_t ends[2];
  ASSERT_TRUE(plat_socket_pair(ends));
  // From here the handle stands for ends[0]: the test closes that end through plat_close_handle
  // and closes only ends[1] itself.
  PlatHandle reader = plat_adopt_pipe_end(static_cast<int>(ends[0]));
  ASSERT_NE(reader, 0u);
  EXPECT_EQ(plat_wait(1, &reader, 0, 0, 0), PLAT_WAIT_TIMEOUT);
  char byte = 'x';
  ASSERT_EQ(plat_write(static_cast<int>(ends[1]), &byte, 1), 1);
  EXPECT_EQ(plat_wait(1, &reader, 0, 0, 0), 0u);
  EXPECT_EQ(plat_wait(1, &reader, 0, 0, 0), 0u) << "reading, not waiting, consumes the data";
  EXPECT_TRUE(plat_close_handle(reader));
  EXPECT_FALSE(plat_close_handle(reader));
  EXPECT_EQ(plat_adopt_pipe_end(-1), 0u);
  plat_socket_close(ends[1]);
}

TEST_F(WindowTest, PostedInputEndsTheWaitOnceWithIndexN) {
  PlatHandle event = plat_create_event(true, false);
  plat_post_message(window, 0x400, 0, 0);
  EXPECT_EQ(plat_wait(1, &event, 0, 0, 0), PLAT_WAIT_TIMEOUT) << "without a wake mask input does not count";
  // A fresh message, so the next wait has new input to find whether or not the one above took note
  // of 0x400. The answer 1 is the handle count, one past the last index.
  plat_post_message(window, 0x401, 0, 0);
  EXPECT_EQ(plat_wait(1, &event, 0, PLAT_QS_ALLINPUT, 0), 1u);
  EXPECT_EQ(plat_wait(1, &event, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT)
      << "messages already seen do not wake the wait again";
  plat_close_handle(event);
}

// Changed by add_to_sum. The test sets it to 0 first, and 5 + 6 = 11 shows that one alertable wait
// ran both queued calls.
uint64_t apc_sum = 0;
void add_to_sum(uint64_t value) { apc_sum += value; }

TEST(PlatWait, QueuedCallsRunOnlyInAlertableWaits) {
  apc_sum = 0;
  ASSERT_TRUE(plat_queue_apc(plat_current_thread(), add_to_sum, 5));
  ASSERT_TRUE(plat_queue_apc(plat_current_thread(), add_to_sum, 6));
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(apc_sum, 0u);
  {
    // The wait has no timeout, so only the queued calls can end it; the watchdog is there in case
    // they do not.
    Watchdog dog(std::chrono::seconds(30), "an endless alertable wait with calls queued");
    EXPECT_EQ(plat_wait(0, nullptr, PLAT_INFINITE, 0, PLAT_MWMO_ALERTABLE), PLAT_WAIT_IO_COMPLETION);
  }
  EXPECT_EQ(apc_sum, 11u);
  EXPECT_FALSE(plat_queue_apc(0, add_to_sum, 1));
  EXPECT_FALSE(plat_queue_apc(plat_current_thread(), nullptr, 1));
}

TEST_F(WindowTest, SelectedSocketEventsArePostedOnceUntilSelectedAgain) {
  SocketPair pair;
  ASSERT_TRUE(plat_async_select(pair.end[0], window, 0x400, PLAT_FD_READ | PLAT_FD_CLOSE));
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 0);
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT);
  pair.send();
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), 0u);
  PlatMsg msg;
  ASSERT_TRUE(plat_peek_message(&msg, window, 0x400, 0x400, true));
  EXPECT_EQ(msg.wparam, static_cast<uint64_t>(pair.end[0]));
  EXPECT_EQ(msg.lparam, PLAT_FD_READ);
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT) << "FD_READ is not armed again";
  // The byte was never read, so the socket is still readable and the new selection makes the next
  // wait post FD_READ again.
  ASSERT_TRUE(plat_async_select(pair.end[0], window, 0x400, PLAT_FD_READ));
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), 0u);
  // An event mask of 0 cancels the selection.
  ASSERT_TRUE(plat_async_select(pair.end[0], window, 0, 0));
  PlatWindow w;
  uint32_t m, e;
  EXPECT_FALSE(plat_async_selection(pair.end[0], &w, &m, &e));
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 0) << "cancelling leaves the socket non-blocking";
  ASSERT_TRUE(plat_socket_set_blocking(pair.end[0], true));
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 1);
}

// Renewing a selection unchanged leaves it as it is; renewing one whose event
// was posted arms that event again. A socket made blocking behind the
// selection's back is made non-blocking again by the next renewal.
TEST_F(WindowTest, RenewingASelectionReArmsItAndRestoresNonBlockingMode) {
  SocketPair pair;
  const PlatAsyncRequest requests[] = {{pair.end[0], PLAT_FD_READ | PLAT_FD_CLOSE}};
  EXPECT_EQ(plat_async_select_all(requests, 1, window, 0x400), 0);
  EXPECT_EQ(plat_async_select_all(requests, 1, window, 0x400), 0);
  pair.send();
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), 0u);
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT) << "FD_READ was posted";
  EXPECT_EQ(plat_async_select_all(requests, 1, window, 0x400), 0);
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), 0u) << "the renewal armed FD_READ again";
  ASSERT_TRUE(plat_socket_set_blocking(pair.end[0], true));
  EXPECT_EQ(plat_async_select_all(requests, 1, window, 0x400), 0);
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 0);
  while (plat_peek_message(nullptr, 0, 0, 0, true)) continue;
}

// A batch takes effect request by request; requests for a window that does
// not exist fail with WSAEINVAL and change nothing, cancels still go through.
TEST_F(WindowTest, ABatchOfSelectionsTakesEffectInOrder) {
  SocketPair first, second;
  // The first pair's socket appears twice: its later mask replaces the earlier one, and the
  // request for the second pair in between stands.
  const PlatAsyncRequest batch[] = {{first.end[0], PLAT_FD_READ}, {second.end[0], PLAT_FD_WRITE},
                                    {first.end[0], PLAT_FD_READ | PLAT_FD_CLOSE}};
  EXPECT_EQ(plat_async_select_all(batch, 3, window, 0x401), 0);
  PlatWindow w;
  uint32_t m, e;
  ASSERT_TRUE(plat_async_selection(first.end[0], &w, &m, &e));
  EXPECT_EQ(e, PLAT_FD_READ | PLAT_FD_CLOSE) << "the later request for a socket wins";
  EXPECT_EQ(m, 0x401u);
  ASSERT_TRUE(plat_async_selection(second.end[0], &w, &m, &e));
  EXPECT_EQ(e, PLAT_FD_WRITE);
  const PlatAsyncRequest elsewhere[] = {{first.end[0], PLAT_FD_WRITE}, {second.end[0], 0}};
  plat_set_last_error(0);
  // The result is the number of failed requests: the one for first names window 0xDEAD, while the
  // one for second has mask 0 and cancels.
  EXPECT_EQ(plat_async_select_all(elsewhere, 2, 0xDEAD, 0x402), 1);
  EXPECT_EQ(plat_get_last_error(), static_cast<uint32_t>(PLAT_WSAEINVAL));
  ASSERT_TRUE(plat_async_selection(first.end[0], &w, &m, &e));
  EXPECT_EQ(e, PLAT_FD_READ | PLAT_FD_CLOSE);
  EXPECT_FALSE(plat_async_selection(second.end[0], &w, &m, &e));
  // The batch above already cancelled the selection on second, so only first has one left to
  // cancel.
  plat_async_cancel(first.end[0]);
}

// Each wait records what its poll saw of the selected sockets; readiness is
// answered for that wait only, and only for events it polled.
TEST_F(WindowTest, AWaitRecordsTheReadinessItPolled) {
  SocketPair pair;
  ASSERT_TRUE(plat_async_select(pair.end[0], window, 0x400, PLAT_FD_READ | PLAT_FD_CLOSE));
  pair.send();
  uint64_t before = plat_async_wait_number();
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), 0u);
  uint64_t wait = plat_async_wait_number();
  // Each wait takes the next number, which names the record that plat_async_polled is asked about.
  EXPECT_EQ(wait, before + 1);
  uint32_t ready = 0;
  ASSERT_TRUE(plat_async_polled(wait, pair.end[0], PLAT_POLL_READ, &ready));
  EXPECT_EQ(ready, PLAT_POLL_READ);
  EXPECT_FALSE(plat_async_polled(wait, pair.end[0], PLAT_POLL_READ | PLAT_POLL_WRITE, &ready))
      << "the wait did not poll for writing";
  EXPECT_FALSE(plat_async_polled(wait, pair.end[1], PLAT_POLL_READ, &ready)) << "not selected, not polled";
  EXPECT_FALSE(plat_async_polled(before, pair.end[0], PLAT_POLL_READ, &ready)) << "an earlier wait";
  EXPECT_FALSE(plat_async_polled(0, pair.end[0], PLAT_POLL_READ, &ready));
  // The byte is still unread, but its message has been seen and FD_READ is not armed again, so
  // this wait finds no new input. It replaces the earlier record all the same.
  EXPECT_EQ(plat_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT);
  EXPECT_FALSE(plat_async_polled(wait, pair.end[0], PLAT_POLL_READ, &ready)) << "a later wait replaced it";
  plat_async_cancel(pair.end[0]);
  while (plat_peek_message(nullptr, 0, 0, 0, true)) continue;
}

TEST(PlatPollSockets, EverySocketOfALargeSetIsPolled) {
  std::vector<SocketPair> pairs(70);
  std::vector<PlatPollSocket> polled;
  for (SocketPair& pair : pairs) polled.push_back(PlatPollSocket{pair.end[0], PLAT_POLL_READ, 0});
  pairs[66].send();
  pairs[69].send();
  // Both readable sockets sit near the end of the 70, so a poll that stopped early would return
  // less than 2.
  EXPECT_EQ(plat_poll_sockets(polled.data(), 70, 0), 2);
  EXPECT_EQ(polled[66].ready, PLAT_POLL_READ);
  EXPECT_EQ(polled[69].ready, PLAT_POLL_READ);
  EXPECT_EQ(polled[0].ready, 0u);
  // Nothing was sent to pair 0, so of the two events asked for only writing is reported.
  PlatPollSocket writable{pairs[0].end[0], PLAT_POLL_WRITE | PLAT_POLL_READ, 0};
  EXPECT_EQ(plat_poll_sockets(&writable, 1, 0), 1);
  EXPECT_EQ(writable.ready, PLAT_POLL_WRITE);
}

TEST(PlatWaitReadable, WatchesEveryDescriptorOfALargeSet) {
  std::vector<SocketPair> pairs(70);
  std::vector<int> fds;
  for (SocketPair& pair : pairs) fds.push_back(static_cast<int>(pair.end[0]));
  EXPECT_EQ(plat_wait_readable(fds.data(), 70, 0), 0);
  pairs[66].send();
  pairs[69].send();
  EXPECT_EQ(plat_wait_readable(fds.data(), 70, 0), 2);
  // 67 descriptors reach up to index 66 and include one ready; 66 stop at index 65 and include
  // none.
  EXPECT_EQ(plat_wait_readable(fds.data(), 67, 0), 1);
  EXPECT_EQ(plat_wait_readable(fds.data(), 66, 0), 0);
}

}  // namespace

// ---- Interrupted polls ----------------------------------------------------------------

// A poll that a signal interrupts twice, then reports what it is told to.
struct InterruptedPoll {
  // The members are static because plat_poll_retrying gets a plain function, with no object to
  // carry state. calls is also the index into timeouts, so each run has to set it to 0: three runs
  // of three calls would need nine slots and there are eight.
  static inline int calls = 0;
  static inline int timeouts[8] = {};
  static inline int answer = 0;
  static int poll(void*, unsigned long, int timeout_ms) {
    // Stored before calls is raised, so timeouts[0] belongs to the first call and timeouts[2] to
    // the first one not interrupted.
    timeouts[calls] = timeout_ms;
    if (++calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return answer;
  }
};

TEST(PlatPollRetrying, AnInterruptedPollIsRepeatedWithTheTimeLeftAndNeverCountsAsReady) {
  for (int answer : {0, 1}) {
    InterruptedPoll::calls = 0;
    InterruptedPoll::answer = answer;
    // The poll returns -1 twice, then answer; the caller must see only answer. timeouts[2] may
    // equal 60000, because less than a millisecond can pass between the calls.
    EXPECT_EQ(plat_poll_retrying(InterruptedPoll::poll, nullptr, 0, 60000), answer);
    ASSERT_EQ(InterruptedPoll::calls, 3);
    EXPECT_EQ(InterruptedPoll::timeouts[0], 60000);
    EXPECT_LE(InterruptedPoll::timeouts[2], 60000);
    EXPECT_GT(InterruptedPoll::timeouts[2], 0) << "the time left, not none";
  }
  InterruptedPoll::calls = 0;
  InterruptedPoll::answer = 0;
  EXPECT_EQ(plat_poll_retrying(InterruptedPoll::poll, nullptr, 0, -1), 0);
  EXPECT_EQ(InterruptedPoll::timeouts[2], -1) << "a wait without limit stays without limit";
}

TEST(PlatFdReadable, TellsWaitingBytesAndAGoneWriterFromNothing) {
  SocketPair pair;
  const int fd = static_cast<int>(pair.end[0]);
  EXPECT_FALSE(plat_fd_readable(fd));
  pair.send();
  EXPECT_TRUE(plat_fd_readable(fd));
  char byte;
  // Reading takes the only byte, so the end is quiet again while the writer is still open.
  ASSERT_EQ(plat_read(fd, &byte, 1), 1);
  EXPECT_FALSE(plat_fd_readable(fd));
  plat_socket_close(pair.end[1]);
  // Marks the end as gone, so that the number just closed is not used again through pair.
  pair.end[1] = PLAT_INVALID_SOCKET;
  EXPECT_TRUE(plat_fd_readable(fd)) << "end of file reads at once";
}
