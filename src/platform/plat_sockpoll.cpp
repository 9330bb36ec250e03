#include "plat_sockpoll.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "plat_error.h"
#include "plat_wait.h"

namespace {

std::mutex& watch_lock() {
  static std::mutex lock;
  return lock;
}
std::map<int64_t, PlatAsyncWatch>& watches() {
  static std::map<int64_t, PlatAsyncWatch> table;
  return table;
}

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
  if (revents & POLLNVAL) return wanted;
  uint32_t ready = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= PLAT_POLL_READ;
  if (revents & (POLLOUT | POLLERR)) ready |= PLAT_POLL_WRITE;
  if (revents & POLLPRI) ready |= PLAT_POLL_EXCEPT;
  return ready & wanted;
}

bool is_listening(int64_t socket) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

}  // namespace

int plat_poll_sockets(PlatPollSocket* sockets, int count, int timeout_ms) {
  if (count < 0 || (count > 0 && !sockets)) {
    plat_set_last_error(PLAT_WSAEINVAL);
    return -1;
  }
  // Kept from one poll to the next: a steady set of sockets allocates
  // nothing per poll.
  thread_local std::vector<pollfd> fds;
  fds.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    fds[i] = pollfd{static_cast<int>(sockets[i].socket), poll_events_for(sockets[i].wanted), 0};
  const int result = plat_poll_retrying(plat_socket_ops.poll, fds.data(), static_cast<unsigned long>(count), timeout_ms);
  if (result < 0) {
    plat_set_last_error(plat_socket_error_from_errno(errno));
    return -1;
  }
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    sockets[i].ready = ready_bits(sockets[i].wanted, fds[i].revents);
    if (sockets[i].ready) ++ready;
  }
  return ready;
}

bool plat_async_select(int64_t socket, PlatWindow window, uint32_t message, uint32_t events) {
  if (events != 0 && !plat_window_exists(window)) {
    plat_set_last_error(PLAT_WSAEINVAL);
    return false;
  }
  if (!plat_socket_set_blocking(socket, false)) return false;
  std::lock_guard<std::mutex> guard(watch_lock());
  if (events == 0)
    watches().erase(socket);
  else
    watches()[socket] = PlatAsyncWatch{socket, window, message, events, events};
  return true;
}

bool plat_async_selection(int64_t socket, PlatWindow* window, uint32_t* message, uint32_t* events) {
  std::lock_guard<std::mutex> guard(watch_lock());
  auto found = watches().find(socket);
  if (found == watches().end()) return false;
  *window = found->second.window;
  *message = found->second.message;
  *events = found->second.events;
  return true;
}

void plat_async_cancel(int64_t socket) {
  std::lock_guard<std::mutex> guard(watch_lock());
  watches().erase(socket);
}

std::vector<PlatAsyncWatch> plat_async_own_watches() {
  std::lock_guard<std::mutex> guard(watch_lock());
  std::vector<PlatAsyncWatch> own;
  for (const auto& entry : watches())
    if (entry.second.armed && plat_window_is_own(entry.second.window)) own.push_back(entry.second);
  return own;
}

short plat_async_poll_events(const PlatAsyncWatch& watch) {
  short events = 0;
  if (watch.armed & (PLAT_FD_READ | PLAT_FD_ACCEPT)) events |= POLLIN;
  if (watch.armed & PLAT_FD_WRITE) events |= POLLOUT;
  if (watch.armed & PLAT_FD_OOB) events |= POLLPRI;
  if (watch.armed & PLAT_FD_CLOSE) events |= POLLRDHUP;
  return events;
}

bool plat_async_post(const PlatAsyncWatch& watch, short revents) {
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
    std::lock_guard<std::mutex> guard(watch_lock());
    auto found = watches().find(watch.socket);
    if (found != watches().end())
      for (int i = 0; i < n; ++i) found->second.armed &= ~posted[i];
  }
  for (int i = 0; i < n; ++i)
    plat_post_message(watch.window, watch.message, static_cast<uint64_t>(watch.socket), static_cast<int64_t>(posted[i]));
  return true;
}
