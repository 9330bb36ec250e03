#pragma once
// Failures injected into the raw socket calls of the platform layer
// (plat_socket_ops) for the lifetime of the object: sends and receives that
// move at most a few bytes a call, and any call failing with a chosen error
// a number of times (EAGAIN, ECONNRESET, ECONNREFUSED, EINTR, ...; ENOENT
// for a name that does not resolve). Every call is counted. One injector at
// a time.
#include <cstddef>

#include "plat_socket.h"
#include "staged_failures.h"

class SocketFaults {
 public:
  enum Call {
    kSocket,
    kConnect,
    kBind,
    kListen,
    kAccept,
    kSend,
    kRecv,
    kShutdown,
    kClose,
    kPoll,
    kResolve,
    kCallCount
  };

  SocketFaults();
  ~SocketFaults();
  SocketFaults(const SocketFaults&) = delete;
  SocketFaults& operator=(const SocketFaults&) = delete;

  // Each send or receive moves at most that many bytes (0: no limit).
  void short_sends(size_t bytes) { m_sendLimit = bytes; }
  void short_recvs(size_t bytes) { m_recvLimit = bytes; }
  // The next `times` calls of the kind fail with err (-1: all of them).
  void fail(Call call, int err, int times = 1) { m_staged.fail(call, err, times); }
  // How often the call was made while the injector was in place.
  int calls(Call call) const { return m_staged.calls(call); }

 private:
  template <Call C, auto Member, class R, class... Args>
  static R staged(Args... args);
  static long send(int fd, const void* data, size_t n, int flags);
  static long recv(int fd, void* data, size_t n, int flags);

  PlatSocketOps m_saved;
  size_t m_sendLimit = 0;
  size_t m_recvLimit = 0;
  StagedFailures<kCallCount> m_staged;
  static SocketFaults* m_active;
};
