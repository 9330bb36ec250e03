#include "plat_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat_error.h"
#include "plat_sockpoll.h"

namespace {

int raw_socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int raw_connect(int fd, const void* address, unsigned length) {
  return ::connect(fd, static_cast<const sockaddr*>(address), length);
}
int raw_bind(int fd, const void* address, unsigned length) {
  return ::bind(fd, static_cast<const sockaddr*>(address), length);
}
int raw_listen(int fd, int backlog) { return ::listen(fd, backlog); }
int raw_accept(int fd, void* address, unsigned* length) {
  return ::accept4(fd, static_cast<sockaddr*>(address), length, SOCK_CLOEXEC);
}
long raw_send(int fd, const void* data, size_t n, int flags) { return ::send(fd, data, n, flags); }
long raw_recv(int fd, void* data, size_t n, int flags) { return ::recv(fd, data, n, flags); }
int raw_shutdown(int fd, int how) { return ::shutdown(fd, how); }
int raw_close(int fd) { return ::close(fd); }
int raw_setsockopt(int fd, int level, int name, const void* value, unsigned size) {
  return ::setsockopt(fd, level, name, value, size);
}
int raw_getsockname(int fd, void* address, unsigned* length) {
  return ::getsockname(fd, static_cast<sockaddr*>(address), length);
}
int raw_getpeername(int fd, void* address, unsigned* length) {
  return ::getpeername(fd, static_cast<sockaddr*>(address), length);
}
int raw_poll(void* fds, unsigned long count, int timeout_ms) {
  return ::poll(static_cast<pollfd*>(fds), count, timeout_ms);
}

constexpr PlatSocketOps default_ops = {raw_socket,   raw_connect, raw_bind,     raw_listen,     raw_accept,
                                       raw_send,     raw_recv,    raw_shutdown, raw_close,      raw_setsockopt,
                                       raw_getsockname, raw_getpeername, raw_poll};

int fd_of(PlatSocket socket) { return static_cast<int>(socket); }

// Leaves the socket error number for errno in the last-error cell.
bool fail() {
  plat_set_last_error(plat_socket_error_from_errno(errno));
  return false;
}

// A call repeated while it is interrupted; failures set the last error.
template <class Call>
auto call_retry(Call call) {
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  if (r < 0) fail();
  return r;
}

sockaddr_in to_os(PlatSocketAddress address) {
  sockaddr_in os;
  std::memset(&os, 0, sizeof os);
  os.sin_family = AF_INET;
  os.sin_addr.s_addr = htonl(address.ipv4);
  os.sin_port = htons(address.port);
  return os;
}

PlatSocketAddress from_os(const sockaddr_in& os) { return PlatSocketAddress{ntohl(os.sin_addr.s_addr), ntohs(os.sin_port)}; }

using NameCall = int (*)(int fd, void* address, unsigned* length);

bool address_of(PlatSocket socket, NameCall call, PlatSocketAddress* out) {
  sockaddr_in os;
  unsigned length = sizeof os;
  if (call(fd_of(socket), &os, &length) != 0) return fail();
  if (os.sin_family != AF_INET) {
    plat_set_last_error(PLAT_WSAEAFNOSUPPORT);
    return false;
  }
  *out = from_os(os);
  return true;
}

bool set_fd_flag(PlatSocket socket, int get, int set, int flag, bool on) {
  int flags = ::fcntl(fd_of(socket), get);
  if (flags < 0) return fail();
  int wanted = on ? flags | flag : flags & ~flag;
  return wanted == flags || ::fcntl(fd_of(socket), set, wanted) == 0 || fail();
}

}  // namespace

PlatSocketOps plat_socket_ops = default_ops;

void plat_socket_ops_reset() { plat_socket_ops = default_ops; }

PlatSocket plat_socket_open_tcp() {
  int fd = plat_socket_ops.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail();
  return fd < 0 ? PLAT_INVALID_SOCKET : fd;
}

bool plat_socket_connect(PlatSocket socket, PlatSocketAddress to) {
  sockaddr_in os = to_os(to);
  return plat_socket_ops.connect(fd_of(socket), &os, sizeof os) == 0 || fail();
}

bool plat_socket_bind(PlatSocket socket, PlatSocketAddress at) {
  sockaddr_in os = to_os(at);
  return plat_socket_ops.bind(fd_of(socket), &os, sizeof os) == 0 || fail();
}

bool plat_socket_listen(PlatSocket socket, int backlog) {
  return plat_socket_ops.listen(fd_of(socket), backlog) == 0 || fail();
}

PlatSocket plat_socket_accept(PlatSocket socket, PlatSocketAddress* from) {
  sockaddr_in os;
  std::memset(&os, 0, sizeof os);
  unsigned length = sizeof os;
  int fd = call_retry([&] { return plat_socket_ops.accept(fd_of(socket), &os, &length); });
  if (fd < 0) return PLAT_INVALID_SOCKET;
  if (from) *from = from_os(os);
  return fd;
}

int64_t plat_socket_send(PlatSocket socket, const void* data, size_t n) {
  return call_retry([&] { return plat_socket_ops.send(fd_of(socket), data, n, MSG_NOSIGNAL); });
}

int64_t plat_socket_recv(PlatSocket socket, void* data, size_t n) {
  return call_retry([&] { return plat_socket_ops.recv(fd_of(socket), data, n, 0); });
}

bool plat_socket_shutdown(PlatSocket socket, int how) {
  int os_how = how == PLAT_SD_RECEIVE ? SHUT_RD : how == PLAT_SD_SEND ? SHUT_WR : SHUT_RDWR;
  return plat_socket_ops.shutdown(fd_of(socket), os_how) == 0 || fail();
}

bool plat_socket_close(PlatSocket socket) {
  plat_async_cancel(socket);
  return plat_socket_ops.close(fd_of(socket)) == 0 || fail();
}

bool plat_socket_set_option(PlatSocket socket, PlatSocketOption option, bool on) {
  int value = on ? 1 : 0;
  int level = option == PLAT_TCP_NODELAY ? IPPROTO_TCP : SOL_SOCKET;
  int name = option == PLAT_TCP_NODELAY ? TCP_NODELAY : SO_REUSEADDR;
  return plat_socket_ops.setsockopt(fd_of(socket), level, name, &value, sizeof value) == 0 || fail();
}

bool plat_socket_local_address(PlatSocket socket, PlatSocketAddress* out) {
  return address_of(socket, plat_socket_ops.getsockname, out);
}

bool plat_socket_peer_address(PlatSocket socket, PlatSocketAddress* out) {
  return address_of(socket, plat_socket_ops.getpeername, out);
}

bool plat_socket_pair(PlatSocket sockets[2]) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail();
  sockets[0] = fds[0];
  sockets[1] = fds[1];
  return true;
}

bool plat_socket_set_blocking(PlatSocket socket, bool blocking) {
  if (blocking) plat_async_forget_mode(socket);
  return set_fd_flag(socket, F_GETFL, F_SETFL, O_NONBLOCK, !blocking);
}

int plat_socket_is_blocking(PlatSocket socket) {
  int flags = ::fcntl(fd_of(socket), F_GETFL);
  return flags < 0 ? -1 : (flags & O_NONBLOCK) == 0;
}

bool plat_socket_set_inheritable(PlatSocket socket, bool inheritable) {
  return set_fd_flag(socket, F_GETFD, F_SETFD, FD_CLOEXEC, !inheritable);
}
