/*
 * Waits in a single poll call for handles, message-queue input, queued calls and socket events.
 * plat_wait goes through the replaceable wait_fn, normally plat_wait_system, which loops: it runs
 * queued calls, checks for input, builds a fresh WaitSet, polls, then tries the handles before
 * posting socket events. A ready descriptor is not yet a result, since plat_handle_acquire must
 * also succeed; otherwise the loop goes round with the time that is left. plat_wait_readable takes
 * the simpler path through plat_poll_retrying.
 */
#include "plat_wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "plat_apc.h"
#include "plat_error.h"
#include "plat_msgqueue.h"
#include "plat_sockpoll.h"

namespace {

PlatWaitFn wait_fn = plat_wait_system;

int64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Everything one wait polls: the handles first, in their order, then the
// queue, the queued calls and the selected sockets.
struct WaitSet {
  std::vector<pollfd> fds;
  std::vector<PlatAsyncWatch> watches;
  size_t queue_index = 0, apc_index = 0, watch_index = 0;
};

// `quiet` holds the sockets that showed only events nobody selected; they
// sit out the rest of the wait so that it does not spin on them.
bool build(WaitSet& set, uint32_t count, const PlatHandle* handles, uint32_t wake_mask, bool alertable,
           const std::vector<int64_t>& quiet) {
  // Each handle adds exactly one entry, so fds[i] belongs to handles[i]; the result loop of
  // plat_wait_system relies on this.
  for (uint32_t i = 0; i < count; ++i) {
    short events = 0;
    int fd = plat_handle_poll_fd(handles[i], &events);
    if (fd < 0) return false;
    set.fds.push_back(pollfd{fd, events, 0});
  }
  set.queue_index = set.fds.size();
  // poll ignores an entry with descriptor -1, so an unwanted source keeps its place and the
  // indexes after it stay valid.
  set.fds.push_back(pollfd{wake_mask ? plat_msgqueue_wake_fd() : -1, POLLIN, 0});
  set.apc_index = set.fds.size();
  set.fds.push_back(pollfd{alertable ? plat_apc_wake_fd() : -1, POLLIN, 0});
  set.watch_index = set.fds.size();
  if (wake_mask) set.watches = plat_async_own_watches();
  // This must come before the sockets are added, because watches[i] is matched with
  // fds[watch_index + i] afterwards.
  std::erase_if(set.watches, [&](const PlatAsyncWatch& watch) {
    return std::find(quiet.begin(), quiet.end(), watch.socket) != quiet.end();
  });
  for (const PlatAsyncWatch& watch : set.watches)
    set.fds.push_back(pollfd{static_cast<int>(watch.socket), plat_async_poll_events(watch), 0});
  return true;
}

int remaining(int32_t timeout_ms, int64_t deadline) {
  if (timeout_ms < 0) return -1;
  int64_t left = deadline - monotonic_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool post_socket_events(const WaitSet& set, std::vector<int64_t>& quiet) {
  bool posted = false;
  for (size_t i = 0; i < set.watches.size(); ++i) {
    short revents = set.fds[set.watch_index + i].revents;
    if (!revents) continue;
    if (plat_async_post(set.watches[i], revents))
      posted = true;
    else
      quiet.push_back(set.watches[i].socket);
  }
  return posted;
}

}  // namespace

uint32_t plat_wait(uint32_t count, const PlatHandle* handles, int32_t timeout_ms, uint32_t wake_mask, uint32_t flags) {
  return wait_fn(count, handles, timeout_ms, wake_mask, flags);
}

int plat_wait_readable(const int* fds, int count, uint32_t ms) {
  std::vector<pollfd> entries;
  for (int i = 0; i < count; ++i) entries.push_back(pollfd{fds[i], POLLIN, 0});
  // poll takes a signed int, where a value above 0x7fffffff would turn negative and mean no time
  // limit.
  int timeout = ms > 0x7fffffffu ? 0x7fffffff : static_cast<int>(ms);
  return plat_poll_retrying(nullptr, entries.data(), entries.size(), timeout);
}

int plat_poll_retrying(PlatPollFn poll_fn, void* fds, unsigned long count, int timeout_ms) {
  const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  // The first call gets the full time and later ones only the rest: 1000 ms interrupted after 300
  // goes on with 700.
  for (int timeout = timeout_ms < 0 ? -1 : timeout_ms;; timeout = remaining(timeout_ms, deadline)) {
    const int result = poll_fn ? poll_fn(fds, count, timeout) : ::poll(static_cast<pollfd*>(fds), count, timeout);
    if (result >= 0 || errno != EINTR) return result;
  }
}

PlatWaitFn plat_set_wait_function(PlatWaitFn fn) {
  PlatWaitFn old = wait_fn;
  wait_fn = fn ? fn : plat_wait_system;
  return old;
}

uint32_t plat_wait_system(uint32_t count, const PlatHandle* handles, int32_t timeout_ms, uint32_t wake_mask,
                          uint32_t flags) {
  if (count > 0 && !handles) {
    plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
    return PLAT_WAIT_FAILED;
  }
  bool alertable = (flags & PLAT_MWMO_ALERTABLE) != 0;
  plat_async_begin_wait();
  int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  std::vector<int64_t> quiet;
  for (;;) {
    if (alertable && plat_run_queued_apcs() > 0) return PLAT_WAIT_IO_COMPLETION;
    // The value count, one past the last handle index, reports input rather than a handle.
    if (wake_mask && plat_msgqueue_take_new_input()) return count;
    WaitSet set;
    if (!build(set, count, handles, wake_mask, alertable, quiet)) return PLAT_WAIT_FAILED;
    int result = poll(set.fds.data(), static_cast<nfds_t>(set.fds.size()), remaining(timeout_ms, deadline));
    // The set is rebuilt after a signal, and the fixed deadline keeps repeated signals from
    // stretching the wait.
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      plat_set_last_error(plat_error_from_errno(errno));
      return PLAT_WAIT_FAILED;
    }
    plat_async_record_poll(set.watches.data(), set.fds.data() + set.watch_index, set.watches.size());
    // Handles are tried in order, so the lowest index wins when several are ready.
    for (uint32_t i = 0; i < count; ++i) {
      if (set.fds[i].revents & POLLNVAL) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_WAIT_FAILED;
      }
      if (set.fds[i].revents && plat_handle_acquire(handles[i])) return PLAT_WAIT_OBJECT_0 + i;
    }
    if (post_socket_events(set, quiet)) {
      plat_msgqueue_take_new_input();
      return count;
    }
    // With a time-out of 0 the sources are still polled once before this is reached.
    if (result == 0 && remaining(timeout_ms, deadline) == 0) return PLAT_WAIT_TIMEOUT;
  }
}
