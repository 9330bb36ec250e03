#pragma once
// Signals that the system's own calls raise where the Windows calls report
// an error instead, and the requests to end (SIGTERM, SIGINT) that a daemon
// turns into an orderly stop.
#include "plat_handle.h"

// Holds SIGPIPE back on the calling thread for the life of the guard, so a
// write into a pipe whose reader has gone fails with an error instead of
// ending the process; a SIGPIPE raised meanwhile is discarded.
class PlatSigpipeGuard {
 public:
  PlatSigpipeGuard();
  ~PlatSigpipeGuard();
  PlatSigpipeGuard(const PlatSigpipeGuard&) = delete;
  PlatSigpipeGuard& operator=(const PlatSigpipeGuard&) = delete;

 private:
  bool m_was_pending;
  bool m_was_blocked;
};

// From the first call on, SIGTERM and SIGINT no longer end the process: each
// one is noted, and the handle returned (the same on every call) is
// signalled from then on, so that an event loop waiting on it ends its wait
// and stops in order. 0 when the handle cannot be made.
PlatHandle plat_watch_termination();
// The last of those signals that arrived (SIGTERM, SIGINT), or 0.
int plat_termination_signal();
