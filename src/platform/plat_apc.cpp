/*
 * Gives each thread one record, made when the thread first uses this code and entered in a
 * process-wide table under a fresh number. Queuing finds the record by that number, appends the
 * call and signals its eventfd; the owning thread later takes calls in arrival order and runs
 * them. One lock guards the table and the queues.
 */
#include "plat_apc.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

struct Call {
  PlatApcFn fn;
  uint64_t argument;
};

struct ThreadCalls {
  PlatThread id;
  int fd;
  std::deque<Call> calls;
  ThreadCalls();
  ~ThreadCalls();
};

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
std::map<PlatThread, ThreadCalls*>& registry() {
  static std::map<PlatThread, ThreadCalls*> table;
  return table;
}
PlatThread next_id = 1;

ThreadCalls::ThreadCalls() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  std::lock_guard<std::mutex> guard(registry_lock());
  id = next_id++;
  registry()[id] = this;
}

// Erasing before closing, both under the lock, keeps a queuing thread from writing to a closed
// descriptor.
ThreadCalls::~ThreadCalls() {
  std::lock_guard<std::mutex> guard(registry_lock());
  registry().erase(id);
  if (fd >= 0) close(fd);
}

ThreadCalls& own_calls() {
  thread_local ThreadCalls calls;
  return calls;
}

bool take_call(ThreadCalls& own, Call* out) {
  std::lock_guard<std::mutex> guard(registry_lock());
  // One read resets the eventfd count; the next fails because the descriptor is non-blocking,
  // which ends the loop.
  uint64_t count;
  while (read(own.fd, &count, sizeof count) > 0) continue;
  if (own.calls.empty()) return false;
  *out = own.calls.front();
  own.calls.pop_front();
  return true;
}

}  // namespace

PlatThread plat_current_thread() { return own_calls().id; }

bool plat_queue_apc(PlatThread thread, PlatApcFn fn, uint64_t argument) {
  if (!fn) return false;
  std::lock_guard<std::mutex> guard(registry_lock());
  auto found = registry().find(thread);
  if (found == registry().end()) return false;
  found->second->calls.push_back(Call{fn, argument});
  uint64_t one = 1;
  ssize_t written = write(found->second->fd, &one, sizeof one);
  (void)written;  // the queued call is seen at the next alertable wait anyway
  return true;
}

int plat_apc_wake_fd() { return own_calls().fd; }

int plat_run_queued_apcs() {
  ThreadCalls& own = own_calls();
  int run = 0;
  Call call;
  // The lock is free while a call runs, so the call may queue more.
  while (take_call(own, &call)) {
    call.fn(call.argument);
    ++run;
  }
  return run;
}
