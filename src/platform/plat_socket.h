#pragma once
// Sockets in the manner of the other system's socket interface: IPv4 stream
// sockets that are plain descriptors (PLAT_INVALID_SOCKET is none), created
// not inherited by child processes; a send never raises SIGPIPE. Each call
// is one attempt, repeated only while the system call is interrupted (a
// connect excepted: an interrupted connect fails with PLAT_WSAEINTR). Every
// failure leaves a socket error number (PLAT_WSA*, plat_error.h) in the
// thread's last-error cell, where that interface's callers look for it:
// PLAT_WSAEWOULDBLOCK when a non-blocking socket cannot go on at once.
//
// No call hands out descriptor 0 as a socket, so that callers that take a
// socket of 0 for failure (as that interface's callers do) never mistake
// one: a new socket that the system numbered 0 (standard input was closed)
// is moved to another number first.
#include <cstddef>
#include <cstdint>

using PlatSocket = int64_t;
constexpr PlatSocket PLAT_INVALID_SOCKET = -1;

// The seam of the socket calls: every system call of this module and of the
// socket poll (plat_sockpoll) goes through this table, so that a test can
// stage what a real peer gives only by chance or not at all: short reads and
// writes, EAGAIN, ECONNRESET, a refused or interrupted connect, a failing
// poll, a name that does not resolve. Tests replace entries and must
// restore the table (plat_socket_ops_reset, or the SocketFaults injector of
// the tests) before another thread uses it. Every entry is one plain system
// call with the system's constants and address records, -1 with errno set on
// failure, no retry.
struct PlatSocketOps {
  int (*socket)(int domain, int type, int protocol);                                 // socket(2)
  int (*connect)(int fd, const void* address, unsigned length);                      // connect(2)
  int (*bind)(int fd, const void* address, unsigned length);                         // bind(2)
  int (*listen)(int fd, int backlog);                                                // listen(2)
  int (*accept)(int fd, void* address, unsigned* length);                            // accept4(2), close-on-exec
  long (*send)(int fd, const void* data, size_t n, int flags);                       // send(2)
  long (*recv)(int fd, void* data, size_t n, int flags);                             // recv(2)
  int (*shutdown)(int fd, int how);                                                  // shutdown(2)
  int (*close)(int fd);                                                              // close(2)
  int (*setsockopt)(int fd, int level, int name, const void* value, unsigned size);  // setsockopt(2)
  int (*getsockname)(int fd, void* address, unsigned* length);                       // getsockname(2)
  int (*getpeername)(int fd, void* address, unsigned* length);                       // getpeername(2)
  int (*poll)(void* fds, unsigned long count, int timeout_ms);                       // poll(2) over struct pollfd
  // getaddrinfo(3) for IPv4 stream addresses: the first address of the name
  // into the struct sockaddr_in at address; ENOENT when there is none.
  int (*resolve)(const char* name, void* address, unsigned length);
};
extern PlatSocketOps plat_socket_ops;
void plat_socket_ops_reset();

// An IPv4 address and port, both in host byte order.
struct PlatSocketAddress {
  uint32_t ipv4;
  uint16_t port;
};
constexpr uint32_t PLAT_INADDR_ANY = 0;
constexpr uint32_t PLAT_INADDR_LOOPBACK = 0x7F000001;  // 127.0.0.1

// Directions of plat_socket_shutdown, and the options of
// plat_socket_set_option.
enum : int { PLAT_SD_RECEIVE = 0, PLAT_SD_SEND = 1, PLAT_SD_BOTH = 2 };
enum PlatSocketOption : int { PLAT_SO_REUSEADDR, PLAT_TCP_NODELAY };

// A new, blocking IPv4 stream socket, or PLAT_INVALID_SOCKET.
PlatSocket plat_socket_open_tcp();
// Connects, waiting for the connection while the socket blocks; false on
// failure (PLAT_WSAECONNREFUSED when nothing listens there).
bool plat_socket_connect(PlatSocket socket, PlatSocketAddress to);
bool plat_socket_bind(PlatSocket socket, PlatSocketAddress at);
bool plat_socket_listen(PlatSocket socket, int backlog);
// The next connection, a new blocking socket not inherited by child
// processes, with the peer's address in *from when from is given; or
// PLAT_INVALID_SOCKET.
PlatSocket plat_socket_accept(PlatSocket socket, PlatSocketAddress* from);
// The same for a connection that is already waiting, without ever waiting
// for one, whether the listening socket blocks or not (it is left as it
// was): PLAT_INVALID_SOCKET with PLAT_WSAEWOULDBLOCK when none is waiting,
// as when the client went away between a poll that saw it and this call.
PlatSocket plat_socket_accept_now(PlatSocket socket, PlatSocketAddress* from);
// One send or receive: the bytes moved (possibly fewer than n; a receive
// gives 0 once the peer has closed), or -1.
int64_t plat_socket_send(PlatSocket socket, const void* data, size_t n);
int64_t plat_socket_recv(PlatSocket socket, void* data, size_t n);
bool plat_socket_shutdown(PlatSocket socket, int how);
// Cancels the socket's asynchronous selection (plat_sockpoll) and closes it,
// so that a socket opened later under the same number starts without one.
bool plat_socket_close(PlatSocket socket);
bool plat_socket_set_option(PlatSocket socket, PlatSocketOption option, bool on);
// The socket's own address, and its peer's.
bool plat_socket_local_address(PlatSocket socket, PlatSocketAddress* out);
bool plat_socket_peer_address(PlatSocket socket, PlatSocketAddress* out);
// The id of a process on this machine that holds the other end of a
// connected IPv4 TCP socket (found through /proc: the peer's socket by its
// addresses, then a process that has it open), or -1 when none can be
// found (another user's processes cannot be seen).
int plat_socket_peer_process(PlatSocket socket);

// The host's IPv4 address: the text as a dotted address, else the first
// address that a name lookup gives; false (PLAT_WSAHOST_NOT_FOUND) when
// neither gives one.
bool plat_socket_host_address(const char* host, uint32_t* ipv4);
// The dotted form of an address ("127.0.0.1") into text of size bytes,
// cut to fit.
void plat_socket_dotted(uint32_t ipv4, char* text, size_t size);

// A connected pair of local stream sockets; false on failure.
bool plat_socket_pair(PlatSocket sockets[2]);

bool plat_socket_set_blocking(PlatSocket socket, bool blocking);
// 1 blocking, 0 non-blocking, -1 not an open descriptor.
int plat_socket_is_blocking(PlatSocket socket);
// Whether child processes started later get the socket.
bool plat_socket_set_inheritable(PlatSocket socket, bool inheritable);
