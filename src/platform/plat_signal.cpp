/*
 * Holds back SIGPIPE while a guard lives, and turns SIGTERM and SIGINT into a readable pipe
 * handle. The guard blocks the signal for its thread, and its destructor takes back one that
 * arrived meanwhile before it restores the mask.
 */
#include "plat_signal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

sigset_t sigpipe_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Written by the handler: the signal number, and one byte into the pipe
// whose read end is the watched handle.
volatile sig_atomic_t termination_signal = 0;
int termination_pipe_write = -1;
PlatHandle termination_handle = 0;

void note_termination(int signal_number) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  termination_signal = signal_number;
  const char byte = 1;
  (void)!::write(termination_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

// Noting an already pending SIGPIPE first lets the destructor leave that one in place.
PlatSigpipeGuard::PlatSigpipeGuard() : m_was_pending(sigpipe_pending()), m_was_blocked(false) {
  sigset_t set = sigpipe_set();
  sigset_t old;
  sigemptyset(&old);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  m_was_blocked = sigismember(&old, SIGPIPE) == 1;
}

PlatSigpipeGuard::~PlatSigpipeGuard() {
  int saved = errno;
  if (!m_was_pending && sigpipe_pending()) {
    sigset_t set = sigpipe_set();
    timespec none{0, 0};
    // The signal must be consumed before it is unblocked, or it would be delivered then. The zero
    // timeout keeps this from waiting.
    while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  if (!m_was_blocked) {
    sigset_t set = sigpipe_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  errno = saved;
}

PlatHandle plat_watch_termination() {
  if (termination_handle != 0) return termination_handle;
  int ends[2];
  // Nonblocking, so a full pipe cannot stall the handler.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  termination_handle = plat_adopt_pipe_end(ends[0]);
  if (termination_handle == 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
  }
  // Set before the handlers are installed, because they write to it.
  termination_pipe_write = ends[1];
  struct sigaction action = {};
  action.sa_handler = note_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return termination_handle;
}

int plat_termination_signal() { return termination_signal; }
