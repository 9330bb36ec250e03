/*
 * Carries each socket operation out as a Linux system call and turns a failure's errno into a
 * socket error number in the thread's last-error cell. The transfer, connection, address and name
 * calls go through one process-wide table of function pointers, which starts out with thin
 * wrappers, while descriptor flags, the local socket pair and the /proc lookups call the system
 * directly. A new descriptor passes a step that moves it off number 0 before a caller sees it.
 * Addresses stay in host byte order outside and are converted on the way in and out. Closing a
 * socket and making it blocking also update the selection table of plat_sockpoll.
 */
#include "plat_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
// The hints restrict the lookup to IPv4 stream addresses, and their other fields must be zero for
// getaddrinfo. Only the first address of the list is used.
int raw_resolve(const char* name, void* address, unsigned length) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(name, nullptr, &hints, &list);
  // A record longer than the caller's buffer counts as no result, so the copy below cannot run
  // past its end.
  if (r != 0 || !list || list->ai_addrlen > length) {
    if (list) ::freeaddrinfo(list);
    // getaddrinfo has its own error codes and leaves a meaningful errno only with EAI_SYSTEM;
    // other failures become ENOENT, so that this entry reports through errno like the rest of the
    // table.
    errno = r == EAI_SYSTEM ? errno : ENOENT;
    return -1;
  }
  std::memcpy(address, list->ai_addr, list->ai_addrlen);
  ::freeaddrinfo(list);
  return 0;
}

constexpr PlatSocketOps default_ops = {raw_socket,      raw_connect,     raw_bind,     raw_listen, raw_accept,
                                       raw_send,        raw_recv,        raw_shutdown, raw_close,  raw_setsockopt,
                                       raw_getsockname, raw_getpeername, raw_poll,     raw_resolve};

int fd_of(PlatSocket socket) { return static_cast<int>(socket); }

// Leaves the socket error number for errno in the last-error cell.
bool fail() {
  // Must run before another system call can change errno. The constant false lets callers write
  // "call == 0 || fail()".
  plat_set_last_error(plat_socket_error_from_errno(errno));
  return false;
}

// A call repeated while it is interrupted; failures set the last error.
template <class Call>
auto call_retry(Call call) {
  // The return type follows the call, so a long byte count from send or recv is not cut to int.
  // The error is stored once, after the last attempt.
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  if (r < 0) fail();
  return r;
}

// The zeroed record also clears the padding bytes of sockaddr_in.
sockaddr_in to_os(PlatSocketAddress address) {
  sockaddr_in os;
  std::memset(&os, 0, sizeof os);
  os.sin_family = AF_INET;
  os.sin_addr.s_addr = htonl(address.ipv4);
  os.sin_port = htons(address.port);
  return os;
}

PlatSocketAddress from_os(const sockaddr_in& os) {
  return PlatSocketAddress{ntohl(os.sin_addr.s_addr), ntohs(os.sin_port)};
}

using NameCall = int (*)(int fd, void* address, unsigned* length);

// A socket of another family, such as one made by plat_socket_pair, is refused with
// PLAT_WSAEAFNOSUPPORT, because its record holds no IPv4 address or port. *out is written only on
// success.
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
  // When the flag already stands as asked, wanted equals flags and the second system call is
  // saved.
  return wanted == flags || ::fcntl(fd_of(socket), set, wanted) == 0 || fail();
}

// A new socket that the system numbered 0 moves to the lowest free number
// above it, so that no caller takes it for a failure.
int off_zero(int fd) {
  // A negative number passes through unchanged, with its error already stored by the caller.
  if (fd != 0) return fd;
  // The copy needs close-on-exec asked for again, since a duplicated descriptor does not take that
  // flag over. The minimum of 1 rules out 0.
  const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
  if (moved < 0) {
    // The error is stored before the close, which could overwrite errno.
    fail();
    plat_socket_ops.close(0);
    return -1;
  }
  plat_socket_ops.close(0);
  return moved;
}

}  // namespace

// Initialised from a constant expression, so the table is filled before constructors of static
// objects run.
PlatSocketOps plat_socket_ops = default_ops;

void plat_socket_ops_reset() { plat_socket_ops = default_ops; }

PlatSocket plat_socket_open_tcp() {
  int fd = plat_socket_ops.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail();
  fd = off_zero(fd);
  return fd < 0 ? PLAT_INVALID_SOCKET : fd;
}

// Not repeated on EINTR: an interrupted connect goes on in the background, and a second call would
// report EALREADY instead of its outcome.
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

// *from is written only when a connection was accepted.
PlatSocket plat_socket_accept(PlatSocket socket, PlatSocketAddress* from) {
  sockaddr_in os;
  std::memset(&os, 0, sizeof os);
  unsigned length = sizeof os;
  int fd = off_zero(call_retry([&] { return plat_socket_ops.accept(fd_of(socket), &os, &length); }));
  if (fd < 0) return PLAT_INVALID_SOCKET;
  if (from) *from = from_os(os);
  return fd;
}

// Makes the listening socket non-blocking for one accept and then puts its old flags back.
// O_NONBLOCK belongs to the open file description, so others that share the socket see the change
// meanwhile. The accepted socket still blocks, because accept4 on Linux does not pass the flag on.
PlatSocket plat_socket_accept_now(PlatSocket socket, PlatSocketAddress* from) {
  const int flags = ::fcntl(fd_of(socket), F_GETFL);
  if (flags < 0) {
    fail();
    return PLAT_INVALID_SOCKET;
  }
  // True only if this call set the flag, so a socket that was non-blocking before is not touched
  // afterwards.
  const bool toggled = (flags & O_NONBLOCK) == 0 && ::fcntl(fd_of(socket), F_SETFL, flags | O_NONBLOCK) == 0;
  if ((flags & O_NONBLOCK) == 0 && !toggled) {
    fail();
    return PLAT_INVALID_SOCKET;
  }
  const PlatSocket accepted = plat_socket_accept(socket, from);
  if (toggled) {
    // The caller must find the accept's error, such as PLAT_WSAEWOULDBLOCK, and not what restoring
    // the flags might leave.
    const uint32_t error = plat_get_last_error();
    ::fcntl(fd_of(socket), F_SETFL, flags);
    plat_set_last_error(error);
  }
  return accepted;
}

int64_t plat_socket_send(PlatSocket socket, const void* data, size_t n) {
  // MSG_NOSIGNAL turns a send to a closed peer into EPIPE. A short count is returned as it is;
  // sending the rest is up to the caller.
  return call_retry([&] { return plat_socket_ops.send(fd_of(socket), data, n, MSG_NOSIGNAL); });
}

int64_t plat_socket_recv(PlatSocket socket, void* data, size_t n) {
  return call_retry([&] { return plat_socket_ops.recv(fd_of(socket), data, n, 0); });
}

bool plat_socket_shutdown(PlatSocket socket, int how) {
  // Values other than PLAT_SD_RECEIVE and PLAT_SD_SEND shut down both directions.
  int os_how = how == PLAT_SD_RECEIVE ? SHUT_RD : how == PLAT_SD_SEND ? SHUT_WR : SHUT_RDWR;
  return plat_socket_ops.shutdown(fd_of(socket), os_how) == 0 || fail();
}

bool plat_socket_close(PlatSocket socket) {
  // The selection goes first: once the number is free, another thread may open and select a new
  // socket under it, and a later cancel would drop that selection. The close is not repeated on
  // EINTR, because Linux has released the number by then.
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

namespace {

// The inode of the IPv4 TCP socket whose local end is `local` and remote end
// `remote`, from /proc/net/tcp ("sl local rem st ... inode"), or 0.
unsigned long tcp_socket_inode(const PlatSocketAddress& local, const PlatSocketAddress& remote) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return 0;
  char line[512];
  unsigned long inode = 0;
  // A matching row with inode 0, as for a connection in TIME_WAIT that no process holds, does not
  // end the search.
  while (!inode && std::fgets(line, sizeof line, table)) {
    unsigned localIp = 0, localPort = 0, remoteIp = 0, remotePort = 0, state = 0;
    unsigned long found = 0;
    if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %*s %*s %*s %*s %*s %lu", &localIp, &localPort, &remoteIp,
                    &remotePort, &state, &found) != 6) {
      continue;
    }
    // The table holds addresses in network byte order, read as host words.
    if (ntohl(localIp) == local.ipv4 && localPort == local.port && ntohl(remoteIp) == remote.ipv4 &&
        remotePort == remote.port) {
      inode = found;
    }
  }
  std::fclose(table);
  return inode;
}

bool process_holds_socket(const char* pid, const char* link) {
  const std::string dir = std::string("/proc/") + pid + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  // A process that has ended, or whose descriptors may not be read, counts as not holding the
  // socket.
  if (!fds) return false;
  bool holds = false;
  while (dirent* fd = ::readdir(fds)) {
    char target[64];
    const std::string path = dir + "/" + fd->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length is compared before the bytes. The entries
    // "." and ".." are no links and fail with n below 0.
    if (n > 0 && static_cast<size_t>(n) == std::strlen(link) && std::memcmp(target, link, static_cast<size_t>(n)) == 0) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

}  // namespace

int plat_socket_peer_process(PlatSocket socket) {
  PlatSocketAddress local{};
  PlatSocketAddress remote{};
  if (!plat_socket_local_address(socket, &local) || !plat_socket_peer_address(socket, &remote)) return -1;
  const unsigned long inode = tcp_socket_inode(remote, local);
  if (!inode) return -1;
  const std::string link = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = ::opendir("/proc");
  if (!processes) return -1;
  int pid = -1;
  while (dirent* entry = ::readdir(processes)) {
    // Only process directories begin with a digit here. If several processes share the socket, as
    // after a fork, the first one listed is the answer.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (process_holds_socket(entry->d_name, link.c_str())) {
      pid = std::atoi(entry->d_name);
      break;
    }
  }
  ::closedir(processes);
  return pid;
}

bool plat_socket_host_address(const char* host, uint32_t* ipv4) {
  in_addr dotted;
  // inet_aton also takes short forms: "127.1" gives 127.0.0.1. A null host skips both this and the
  // lookup and ends as not found.
  if (host && ::inet_aton(host, &dotted) != 0) {
    *ipv4 = ntohl(dotted.s_addr);
    return true;
  }
  sockaddr_in os;
  std::memset(&os, 0, sizeof os);
  if (!host || plat_socket_ops.resolve(host, &os, sizeof os) != 0 || os.sin_family != AF_INET) {
    plat_set_last_error(PLAT_WSAHOST_NOT_FOUND);
    return false;
  }
  *ipv4 = ntohl(os.sin_addr.s_addr);
  return true;
}

void plat_socket_dotted(uint32_t ipv4, char* text, size_t size) {
  in_addr os;
  os.s_addr = htonl(ipv4);
  char dotted[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &os, dotted, sizeof dotted);
  if (size == 0) return;
  std::strncpy(text, dotted, size - 1);
  text[size - 1] = 0;
}

bool plat_socket_pair(PlatSocket sockets[2]) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail();
  // When the move fails, off_zero has already closed the first descriptor and stored the error, so
  // only the second is left to close.
  fds[0] = off_zero(fds[0]);
  if (fds[0] < 0) {
    ::close(fds[1]);
    return false;
  }
  sockets[0] = fds[0];
  sockets[1] = fds[1];
  return true;
}

bool plat_socket_set_blocking(PlatSocket socket, bool blocking) {
  // Without this, selecting the socket again in the same way would be taken for no change and
  // leave it blocking.
  if (blocking) plat_async_forget_mode(socket);
  return set_fd_flag(socket, F_GETFL, F_SETFL, O_NONBLOCK, !blocking);
}

int plat_socket_is_blocking(PlatSocket socket) {
  int flags = ::fcntl(fd_of(socket), F_GETFL);
  return flags < 0 ? -1 : (flags & O_NONBLOCK) == 0;
}

bool plat_socket_set_inheritable(PlatSocket socket, bool inheritable) {
  // The flag means the opposite of the parameter: inheritable clears FD_CLOEXEC.
  return set_fd_flag(socket, F_GETFD, F_SETFD, FD_CLOEXEC, !inheritable);
}
