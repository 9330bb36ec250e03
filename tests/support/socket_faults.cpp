/*
 * Replaces the platform's table of socket calls with wrappers that first ask the staged failures
 * whether to fail, and otherwise forward to the saved table. The wrappers are plain functions, so
 * they reach the injector through one static pointer, set for its lifetime.
 */
#include "socket_faults.h"

SocketFaults* SocketFaults::m_active = nullptr;

// One wrapper is generated per call kind, with the signature its table entry needs. A staged
// failure returns -1 with errno already set by take().
template <SocketFaults::Call C, auto Member, class R, class... Args>
R SocketFaults::staged(Args... args) {
  SocketFaults* f = m_active;
  return f->m_staged.take(C) ? R(-1) : (f->m_saved.*Member)(args...);
}

namespace {

// With a limit of 4, 10 becomes 4 and 3 stays 3.
size_t limited(size_t n, size_t limit) { return limit != 0 && n > limit ? limit : n; }

}  // namespace

// The table is saved in the initialiser, before the body overwrites its entries.
SocketFaults::SocketFaults() : m_saved(plat_socket_ops) {
  m_active = this;
  plat_socket_ops.socket = staged<kSocket, &PlatSocketOps::socket, int, int, int, int>;
  plat_socket_ops.connect = staged<kConnect, &PlatSocketOps::connect, int, int, const void*, unsigned>;
  plat_socket_ops.bind = staged<kBind, &PlatSocketOps::bind, int, int, const void*, unsigned>;
  plat_socket_ops.listen = staged<kListen, &PlatSocketOps::listen, int, int, int>;
  plat_socket_ops.accept = staged<kAccept, &PlatSocketOps::accept, int, int, void*, unsigned*>;
  plat_socket_ops.send = send;
  plat_socket_ops.recv = recv;
  plat_socket_ops.shutdown = staged<kShutdown, &PlatSocketOps::shutdown, int, int, int>;
  plat_socket_ops.close = staged<kClose, &PlatSocketOps::close, int, int>;
  plat_socket_ops.poll = staged<kPoll, &PlatSocketOps::poll, int, void*, unsigned long, int>;
  plat_socket_ops.resolve = staged<kResolve, &PlatSocketOps::resolve, int, const char*, void*, unsigned>;
}

SocketFaults::~SocketFaults() {
  plat_socket_ops = m_saved;
  m_active = nullptr;
}

long SocketFaults::send(int fd, const void* data, size_t n, int flags) {
  SocketFaults* f = m_active;
  return f->m_staged.take(kSend) ? -1 : f->m_saved.send(fd, data, limited(n, f->m_sendLimit), flags);
}

long SocketFaults::recv(int fd, void* data, size_t n, int flags) {
  SocketFaults* f = m_active;
  return f->m_staged.take(kRecv) ? -1 : f->m_saved.recv(fd, data, limited(n, f->m_recvLimit), flags);
}
