/*
 * Maps handle numbers to the descriptors of events, processes and pipe ends, so that one poll can
 * wait on them together. add enters a descriptor and gives out its number, find copies an entry
 * out, and plat_close_handle closes and removes it. A waiter polls what plat_handle_poll_fd
 * returns and then calls plat_handle_acquire, which consumes an auto-reset event. The lock covers
 * the table only, not later use of a copied descriptor, so a handle must stay open while another
 * thread uses it.
 */
#include "plat_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "plat_error.h"

namespace {

enum class Kind { event, process, pipe_read, pipe_write };

struct Entry {
  Kind kind;
  int fd;
  bool manual_reset;
};

// Built on first use, so handles can be made even while other static objects are being
// constructed.
std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}
std::map<PlatHandle, Entry>& table() {
  static std::map<PlatHandle, Entry> handles;
  return handles;
}
// Guarded by table_lock. Numbers are not given out again after a close, so an old handle is not
// mistaken for a newer one.
PlatHandle next_handle = 0x104;

PlatHandle add(Entry entry) {
  // Callers pass the result of the creating call unchecked; a negative one is turned into a
  // failure here.
  if (entry.fd < 0) {
    plat_set_last_error(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::lock_guard<std::mutex> guard(table_lock());
  PlatHandle handle = next_handle;
  next_handle += 4;  // multiples of 4: never 0xffffffff
  table()[handle] = entry;
  return handle;
}

// Looks up a handle under the lock; sets the last error when it is unknown.
bool find(PlatHandle handle, Entry* out) {
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = table().find(handle);
  if (found == table().end()) {
    plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
    return false;
  }
  *out = found->second;
  return true;
}

// One read takes the whole count and sets it to 0; at 0 the non-blocking read fails. So of two
// waiters only one gets true.
bool drain(int fd) {
  uint64_t count;
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace

PlatHandle plat_create_event(bool manual_reset, bool initially_set) {
  return add(Entry{Kind::event, eventfd(initially_set ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK), manual_reset});
}

bool plat_set_event(PlatHandle event) {
  Entry entry;
  if (!find(event, &entry) || entry.kind != Kind::event) return false;
  uint64_t one = 1;
  // Adds 1 to the count. Two sets before a wait still release one waiter of an auto-reset event.
  return write(entry.fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool plat_reset_event(PlatHandle event) {
  Entry entry;
  if (!find(event, &entry) || entry.kind != Kind::event) return false;
  // The result does not matter: an event that was not set is already reset.
  drain(entry.fd);
  return true;
}

PlatHandle plat_open_process(int pid) {
  return add(Entry{Kind::process, static_cast<int>(syscall(SYS_pidfd_open, pid, 0)), true});
}

PlatHandle plat_adopt_pipe_end(int fd) {
  // Checks that the descriptor is open and also tells which end it is. On failure it is not closed
  // and stays with the caller.
  int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (flags < 0) {
    plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
    return 0;
  }
  return add(Entry{(flags & O_ACCMODE) == O_WRONLY ? Kind::pipe_write : Kind::pipe_read, fd, true});
}

bool plat_close_handle(PlatHandle handle) {
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = table().find(handle);
  if (found == table().end()) {
    plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
    return false;
  }
  close(found->second.fd);
  table().erase(found);
  return true;
}

int plat_handle_poll_fd(PlatHandle handle, short* events) {
  Entry entry;
  if (!find(handle, &entry)) return -1;
  *events = entry.kind == Kind::pipe_write ? POLLOUT : POLLIN;
  return entry.fd;
}

bool plat_handle_acquire(PlatHandle handle) {
  Entry entry;
  if (!find(handle, &entry)) return false;
  // Only an auto-reset event reaches drain; the others stay signalled after a wait.
  return entry.kind != Kind::event || entry.manual_reset || drain(entry.fd);
}
