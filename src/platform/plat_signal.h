#pragma once
// Signals that the system's own calls raise where the Windows calls report
// an error instead.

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
