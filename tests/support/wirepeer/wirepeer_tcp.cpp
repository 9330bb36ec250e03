// The TCP link: one socket on 127.0.0.1, served by a thread of its own that
// polls the socket and a wake pipe, reads into the peer and writes what is
// queued. A wait on that thread (a handler's nested request) serves the
// socket itself through pump().
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "wirepeer_peer.h"

namespace wirepeer {

namespace {

// Reads errno, so it must run before any other call that can change it. connectTcp, for example,
// takes the text first and closes the descriptor afterwards.
std::string lastError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Returns false so that a caller can report and leave in one statement. A null error is accepted
// and drops the text.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The link owns its descriptors. Any thread may append to m_out under m_outLock, which also covers
// the switch from listener to client socket; bytes the socket does not take at once are left for
// the serving thread.
class TcpLink : public Link {
 public:
  // fd is a connected socket, or a listening one whose first client the
  // thread accepts.
  TcpLink(Peer& peer, int fd, bool listening) : m_peer(peer) {
    if (listening) {
      m_listenFd = fd;
    } else {
      m_fd = fd;
    }
    // Non-blocking at both ends: the drain loop in serve() ends when the pipe is empty, and a full
    // pipe never stalls a sender.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      m_peer.onClosed(lastError("pipe2"));
      m_finished = true;
    }
  }

  // Starts the serving thread; called once the peer holds the link, so that
  // a handler run for the first bytes can already send through it.
  void start() {
    if (m_finished) return;
    m_thread = std::thread([this] {
      while (!m_stop && !m_finished) serve(-1);
    });
  }

  ~TcpLink() override {
    // Comes first, so that the descriptors are closed only after the serving thread has been
    // joined and no longer polls them.
    close();
    for (int fd : {m_fd, m_listenFd, m_wake[0], m_wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool write(const Bytes& bytes, bool) override {
    std::lock_guard<std::mutex> guard(m_outLock);
    // Sends on the caller's thread as far as the socket takes it. With a remainder, the wake makes
    // the serving thread poll again, now for POLLOUT. Before a client is accepted nothing can be
    // sent, so true means only that the bytes are held.
    if (m_finished || m_stop) return false;
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    flushLocked();
    if (!m_out.empty()) wakeThread();
    return true;
  }

  bool pump(Clock::time_point deadline) override {
    // The cast drops fractions, so 0.7 ms left counts as 0 and ends the wait. With 2500 ms left
    // the poll lasts at most 1000 ms, after which the caller can check its condition again.
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0 || m_stop || m_finished) return false;
    serve(static_cast<int>(std::min<long long>(left, 1000)));
    return !m_stop && !m_finished;
  }

  // Only the serving thread reads the socket, so a wait there would block its own reply unless it
  // pumps.
  bool pumpsOn(std::thread::id thread) const override { return thread == m_thread.get_id(); }

  void close() override {
    // Set before the wake, so that the thread sees it when poll returns. The socket is shut down
    // but not closed here, because the thread may still be using the descriptor. A thread cannot
    // join itself, hence the id check.
    m_stop = true;
    {
      std::lock_guard<std::mutex> guard(m_outLock);
      if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
    }
    wakeThread();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

 private:
  void wakeThread() {
    const char byte = 0;
    // A failed write to a full pipe can be ignored: the unread bytes already in it wake the poll.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], &byte, 1);
  }

  // One poll of at most timeoutMs (-1: until something happens).
  void serve(int timeoutMs) {
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> guard(m_outLock);
      fds[1].fd = m_fd >= 0 ? m_fd : m_listenFd;
      // Asked for only while bytes are queued; an idle socket is nearly always writable and would
      // make the poll return at once, over and over.
      if (m_fd >= 0 && !m_out.empty()) fds[1].events |= POLLOUT;
    }
    if (poll(fds, 2, timeoutMs) <= 0) return;
    if (fds[0].revents) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof drain) > 0) {
      }
    }
    // After a wake alone there is nothing to do here: the next call builds the poll set anew and
    // picks up the queued bytes.
    if (fds[1].revents == 0 || m_stop) return;
    if (m_fd < 0) {
      accept();
      return;
    }
    if (fds[1].revents & POLLOUT) {
      std::lock_guard<std::mutex> guard(m_outLock);
      flushLocked();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read();
  }

  void accept() {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Closing the listener limits the link to one client. The flush then sends what was queued
    // before it connected.
    std::lock_guard<std::mutex> guard(m_outLock);
    ::close(m_listenFd);
    m_listenFd = -1;
    m_fd = fd;
    flushLocked();
  }

  void read() {
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        // Called without m_outLock, because a handler run from here may call write(), which takes
        // that non-recursive mutex. Such a handler may also pump and so enter read() again.
        m_peer.onBytes(buffer, static_cast<size_t>(n));
        if (m_peer.isClosed()) return finish("");
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      return finish(n == 0 ? "" : lastError("recv"));
    }
  }

  // The caller holds m_outLock. A partial send drops only what was taken: of 10 bytes with 6 sent,
  // 4 stay queued. Errors are not reported here but left for read() to meet; MSG_NOSIGNAL keeps a
  // closed connection from raising SIGPIPE.
  void flushLocked() {
    while (m_fd >= 0 && !m_out.empty()) {
      const ssize_t n = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        m_out.erase(m_out.begin(), m_out.begin() + n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  void finish(const std::string& why) {
    shutdown(m_fd, SHUT_RDWR);
    // Set before onClosed, so that writes already fail when the peer learns of the end.
    m_finished = true;
    m_peer.onClosed(why);
  }

  Peer& m_peer;
  std::mutex m_outLock;
  Bytes m_out;
  int m_fd = -1;
  int m_listenFd = -1;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

}  // namespace

bool Peer::connectTcp(uint16_t port, std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(error, lastError("socket"));
  const sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = lastError("connect");
    ::close(fd);
    return fail(error, why);
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Done after connect, which therefore blocks until it has a result instead of returning
  // EINPROGRESS.
  setNonBlocking(fd);
  auto link = std::make_unique<TcpLink>(*this, fd, false);
  TcpLink* started = link.get();
  setLink(std::move(link));
  started->start();
  return true;
}

uint16_t Peer::listenTcp(std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(error, lastError("socket"));
    return 0;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the system choose; getsockname then writes the chosen port into address in network
  // order.
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail(error, lastError("listen"));
    ::close(fd);
    return 0;
  }
  setNonBlocking(fd);
  auto link = std::make_unique<TcpLink>(*this, fd, true);
  TcpLink* started = link.get();
  setLink(std::move(link));
  started->start();
  return ntohs(address.sin_port);
}

}  // namespace wirepeer
