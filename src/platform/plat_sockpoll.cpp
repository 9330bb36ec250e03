/*
 * Reports socket readiness in two ways: by a direct poll, and by messages posted to a window for
 * sockets selected beforehand. The selections sit in one process-wide table, sorted by socket and
 * guarded by one mutex. A wait first takes a new number, then copies the armed watches of its
 * thread's windows, polls them, records what it saw and posts the messages, which disarms the
 * posted events until the socket is selected again. The record belongs to the thread and needs no
 * lock; it answers only for the thread's latest wait.
 */
#include "plat_sockpoll.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "plat_error.h"
#include "plat_wait.h"

namespace {

// A socket's selection, and whether the selection has put the socket into
// non-blocking mode (so that renewing it needs no system call).
struct Selection {
  PlatAsyncWatch watch;
  // Cleared when the socket is made blocking again, so that the next selection sets the mode anew.
  bool nonBlocking;
};

// The selections in ascending order of their sockets.
class SelectionTable {
 public:
  // Sockets looked up in ascending order are found beside the previous one
  // without a search.
  Selection* find(int64_t socket) {
    // With sockets 5, 7 and 9, finding 5 by search sets m_last to 0, and 7 and 9 are then met at
    // once. The socket is compared, so an m_last left stale by an insertion or removal costs a
    // search but gives no wrong entry. The pointer returned holds only until the next put or
    // erase.
    if (m_last + 1 < m_entries.size() && m_entries[m_last + 1].watch.socket == socket) return &m_entries[++m_last];
    auto at = position(socket);
    if (at == m_entries.end() || at->watch.socket != socket) return nullptr;
    m_last = static_cast<size_t>(at - m_entries.begin());
    return &*at;
  }
  void put(const Selection& selection) {
    // Replacing an equal socket in place keeps one entry per socket; otherwise the insertion point
    // keeps the order that the binary search relies on.
    auto at = position(selection.watch.socket);
    if (at != m_entries.end() && at->watch.socket == selection.watch.socket) {
      *at = selection;
    } else {
      m_entries.insert(at, selection);
    }
  }
  void erase(int64_t socket) {
    auto at = position(socket);
    if (at != m_entries.end() && at->watch.socket == socket) m_entries.erase(at);
  }
  const std::vector<Selection>& entries() const { return m_entries; }

 private:
  std::vector<Selection>::iterator position(int64_t socket) {
    return std::lower_bound(m_entries.begin(), m_entries.end(), socket,
                            [](const Selection& s, int64_t key) { return s.watch.socket < key; });
  }
  std::vector<Selection> m_entries;
  // Changed by lookups too, so even a find needs the lock.
  size_t m_last = 0;
};

// Not recursive: code that holds it must not call a function here that takes it again.
std::mutex& watch_lock() {
  static std::mutex lock;
  return lock;
}
SelectionTable& watches() {
  static SelectionTable table;
  return table;
}

bool same_selection(const PlatAsyncWatch& w, PlatWindow window, uint32_t message, uint32_t events) {
  // A posted event leaves armed smaller than events. With events 0x21 and READ posted, armed is
  // 0x20, so the same selection counts as new and arms READ again.
  return w.window == window && w.message == message && w.events == events && w.armed == events;
}

// The poll events that a wait of this thread saw on a socket, the events it
// polled the socket for, and the number of that wait. Sockets are small
// descriptor numbers, so the record is indexed by them; larger numbers are
// not recorded.
struct Polled {
  // 0 in slots that were only filled in by growing the array; real waits count from 1.
  uint64_t wait;
  short events;
  short revents;
};

// Bounds the array, which grows to the highest socket number recorded.
constexpr int64_t kRecordedSockets = 1 << 16;

struct WaitRecord {
  uint64_t number = 0;
  std::vector<Polled> polled;
};

WaitRecord& wait_record() {
  thread_local WaitRecord record;
  return record;
}

// Hang-ups and errors need no bit here, since poll reports them unasked.
short poll_events_for(uint32_t wanted) {
  short events = 0;
  if (wanted & PLAT_POLL_READ) events |= POLLIN;
  if (wanted & PLAT_POLL_WRITE) events |= POLLOUT;
  if (wanted & PLAT_POLL_EXCEPT) events |= POLLPRI;
  return events;
}

// The readiness that select() would report: end of file and errors make a
// socket readable, errors make it writable too.
uint32_t ready_bits(uint32_t wanted, short revents) {
  // An invalid descriptor is ready for everything wanted. Otherwise the result is cut to the
  // wanted bits: POLLERR gives 3 for a wanted mask of 3, but 2 when only PLAT_POLL_WRITE is
  // wanted.
  if (revents & POLLNVAL) return wanted;
  uint32_t ready = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= PLAT_POLL_READ;
  if (revents & (POLLOUT | POLLERR)) ready |= PLAT_POLL_WRITE;
  if (revents & POLLPRI) ready |= PLAT_POLL_EXCEPT;
  return ready & wanted;
}

// A failed query counts as not listening.
bool is_listening(int64_t socket) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

}  // namespace

int plat_poll_sockets(PlatPollSocket* sockets, int count, int timeout_ms) {
  // A count of 0 is allowed, even with a null array. On failure the ready fields keep their old
  // values.
  if (count < 0 || (count > 0 && !sockets)) {
    plat_set_last_error(PLAT_WSAEINVAL);
    return -1;
  }
  // Kept from one poll to the next: a steady set of sockets allocates
  // nothing per poll.
  thread_local std::vector<pollfd> fds;
  // poll skips negative descriptors, so an entry holding PLAT_INVALID_SOCKET comes back with no
  // ready bit.
  fds.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    fds[i] = pollfd{static_cast<int>(sockets[i].socket), poll_events_for(sockets[i].wanted), 0};
  const int result =
      plat_poll_retrying(plat_socket_ops.poll, fds.data(), static_cast<unsigned long>(count), timeout_ms);
  if (result < 0) {
    plat_set_last_error(plat_socket_error_from_errno(errno));
    return -1;
  }
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    sockets[i].ready = ready_bits(sockets[i].wanted, fds[i].revents);
    // Counts sockets, not bits: one that is both readable and writable adds 1.
    if (sockets[i].ready) ++ready;
  }
  return ready;
}

bool plat_async_select(int64_t socket, PlatWindow window, uint32_t message, uint32_t events) {
  const PlatAsyncRequest request{socket, events};
  return plat_async_select_all(&request, 1, window, message) == 0;
}

// One look at the window and one hold of the table for the whole batch; the
// requests take effect in their order.
int plat_async_select_all(const PlatAsyncRequest* requests, int count, PlatWindow window, uint32_t message) {
  // A batch that only cancels needs no window, so this stays true without asking. The question is
  // put before the table is locked.
  bool windowExists = true;
  for (int i = 0; i < count; ++i) {
    if (requests[i].events == 0) continue;
    windowExists = plat_window_exists(window);
    break;
  }
  int failed = 0;
  std::lock_guard<std::mutex> guard(watch_lock());
  for (int i = 0; i < count; ++i) {
    const auto [socket, events] = requests[i];
    // A failed request is counted and the batch goes on; earlier requests stay in effect.
    if (events != 0 && !windowExists) {
      plat_set_last_error(PLAT_WSAEINVAL);
      ++failed;
      continue;
    }
    const Selection* found = watches().find(socket);
    const bool nonBlocking = found && found->nonBlocking;
    if (events != 0 && nonBlocking && same_selection(found->watch, window, message, events)) continue;
    // Runs while the lock is held. This works only because setting non-blocking mode does not
    // reach plat_async_forget_mode, which takes the same lock and would hang. A cancel passes here
    // too, so a socket without a selection also ends up non-blocking, and if the mode cannot be
    // set an existing selection stays.
    if (!nonBlocking && !plat_socket_set_blocking(socket, false)) {
      ++failed;
      continue;
    }
    if (events == 0) {
      watches().erase(socket);
    } else {
      // Both masks start equal, which arms every selected event, including those posted before.
      watches().put(Selection{PlatAsyncWatch{socket, window, message, events, events}, true});
    }
  }
  return failed;
}

// Gives the mask as selected, not what is still armed. The outputs are untouched when there is no
// selection.
bool plat_async_selection(int64_t socket, PlatWindow* window, uint32_t* message, uint32_t* events) {
  std::lock_guard<std::mutex> guard(watch_lock());
  const Selection* found = watches().find(socket);
  if (!found) return false;
  *window = found->watch.window;
  *message = found->watch.message;
  *events = found->watch.events;
  return true;
}

void plat_async_cancel(int64_t socket) {
  std::lock_guard<std::mutex> guard(watch_lock());
  watches().erase(socket);
}

void plat_async_forget_mode(int64_t socket) {
  std::lock_guard<std::mutex> guard(watch_lock());
  if (Selection* found = watches().find(socket)) found->nonBlocking = false;
}

// Sockets are mostly selected for one window: its owner is asked once per
// run of watches of the same window.
std::vector<PlatAsyncWatch> plat_async_own_watches() {
  std::lock_guard<std::mutex> guard(watch_lock());
  // The result is a copy that may be out of date once the lock is released, which is why posting
  // looks the socket up again.
  std::vector<PlatAsyncWatch> own;
  own.reserve(watches().entries().size());
  bool asked = false;
  PlatWindow window = 0;
  bool windowIsOwn = false;
  for (const Selection& entry : watches().entries()) {
    const PlatAsyncWatch& watch = entry.watch;
    if (!watch.armed) continue;
    // The flag forces the first question; comparing with the initial window value 0 alone would
    // skip it for a watch of window 0.
    if (!asked || watch.window != window) {
      asked = true;
      window = watch.window;
      windowIsOwn = plat_window_is_own(window);
    }
    if (windowIsOwn) own.push_back(watch);
  }
  return own;
}

// Reading and accepting share POLLIN; plat_async_post tells them apart afterwards.
short plat_async_poll_events(const PlatAsyncWatch& watch) {
  short events = 0;
  if (watch.armed & (PLAT_FD_READ | PLAT_FD_ACCEPT)) events |= POLLIN;
  if (watch.armed & PLAT_FD_WRITE) events |= POLLOUT;
  if (watch.armed & PLAT_FD_OOB) events |= POLLPRI;
  if (watch.armed & PLAT_FD_CLOSE) events |= POLLRDHUP;
  return events;
}

bool plat_async_post(const PlatAsyncWatch& watch, short revents) {
  // Four places are enough, because accept and read exclude each other. With armed 0x21 and
  // revents POLLIN and POLLRDHUP, READ is posted first, then CLOSE, and armed becomes 0.
  uint32_t posted[4];
  int n = 0;
  uint32_t armed = watch.armed;
  if (revents & (POLLIN | POLLERR)) {
    if ((armed & PLAT_FD_ACCEPT) && is_listening(watch.socket))
      posted[n++] = PLAT_FD_ACCEPT;
    else if (armed & PLAT_FD_READ)
      posted[n++] = PLAT_FD_READ;
  }
  if ((revents & (POLLOUT | POLLERR)) && (armed & PLAT_FD_WRITE)) posted[n++] = PLAT_FD_WRITE;
  if ((revents & POLLPRI) && (armed & PLAT_FD_OOB)) posted[n++] = PLAT_FD_OOB;
  if ((revents & (POLLRDHUP | POLLHUP)) && (armed & PLAT_FD_CLOSE)) posted[n++] = PLAT_FD_CLOSE;
  if (n == 0) return false;
  {
    // Events are disarmed before their messages go out. In the reverse order, a receiver on
    // another thread could select the socket again at once and have its fresh arming wiped out
    // here. The lock is released before posting.
    std::lock_guard<std::mutex> guard(watch_lock());
    if (Selection* found = watches().find(watch.socket))
      for (int i = 0; i < n; ++i) found->watch.armed &= ~posted[i];
  }
  for (int i = 0; i < n; ++i)
    plat_post_message(watch.window, watch.message, static_cast<uint64_t>(watch.socket),
                      static_cast<int64_t>(posted[i]));
  return true;
}

uint64_t plat_async_wait_number() { return wait_record().number; }

// Must come before the polls of a wait are recorded, since they are stored under the current
// number.
void plat_async_begin_wait() { ++wait_record().number; }

void plat_async_record_poll(const PlatAsyncWatch* watches, const pollfd* polled, size_t n) {
  WaitRecord& record = wait_record();
  for (size_t i = 0; i < n; ++i) {
    int64_t socket = watches[i].socket;
    if (socket < 0 || socket >= kRecordedSockets) continue;
    // Grows to socket + 1 entries, so the socket number itself is the index.
    if (record.polled.size() <= static_cast<size_t>(socket)) record.polled.resize(static_cast<size_t>(socket) + 1);
    record.polled[static_cast<size_t>(socket)] = Polled{record.number, polled[i].events, polled[i].revents};
  }
}

bool plat_async_polled(uint64_t wait, int64_t socket, uint32_t wanted, uint32_t* ready) {
  const WaitRecord& record = wait_record();
  // An older wait's number is refused even if the slot was not overwritten since. 0 stands for no
  // wait, which also keeps out unused slots.
  if (wait == 0 || wait != record.number || socket < 0 || static_cast<uint64_t>(socket) >= record.polled.size())
    return false;
  const Polled& seen = record.polled[static_cast<size_t>(socket)];
  short needed = poll_events_for(wanted);
  // A bit that was not polled for says nothing about readiness: if the wait asked only for POLLIN,
  // a question for read and write gets false, and the caller has to poll. *ready is then left
  // alone.
  if (seen.wait != wait || (seen.events & needed) != needed) return false;
  *ready = ready_bits(wanted, seen.revents);
  return true;
}
