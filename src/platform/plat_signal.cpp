#include "plat_signal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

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

}  // namespace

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
    while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  if (!m_was_blocked) {
    sigset_t set = sigpipe_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  errno = saved;
}
