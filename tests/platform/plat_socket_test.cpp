/*
 * Checks the socket calls in two ways: over real loopback connections and socket pairs, and with
 * SocketFaults staging errors or short transfers on chosen system calls. Failures are judged by
 * the return value together with the last-error cell, which several tests set to 0 first so that
 * an old number cannot pass for the expected one. A staged failure is used up after the number of
 * calls it was set for, one unless a count is given, and later calls go through again. Call counts
 * keep adding up for as long as the SocketFaults object lives.
 */
#include "plat_socket.h"

#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "child_check.h"
#include "plat_error.h"
#include "plat_sockpoll.h"
#include "socket_faults.h"
#include "socket_pair.h"
#include "watchdog.h"

namespace {

// A listening socket on the loopback address with a port the system chose.
struct Listener {
  PlatSocket socket = plat_socket_open_tcp();
  PlatSocketAddress address{};
  // The address is read back only after the bind, because port 0 asks the system to pick a port
  // and the real number is unknown until then. The checks are EXPECT rather than ASSERT, as
  // gtest's fatal assertions cannot be used in a constructor.
  Listener() {
    EXPECT_NE(socket, PLAT_INVALID_SOCKET);
    EXPECT_TRUE(plat_socket_set_option(socket, PLAT_SO_REUSEADDR, true));
    EXPECT_TRUE(plat_socket_bind(socket, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 0}));
    EXPECT_TRUE(plat_socket_listen(socket, 5));
    EXPECT_TRUE(plat_socket_local_address(socket, &address));
  }
  ~Listener() { plat_socket_close(socket); }
};

// Makes one receive of at most n bytes. An empty string means the end of the stream, while an
// error gives "(failed)", so a comparison with "" passes only for an orderly shutdown.
std::string received(PlatSocket socket, size_t n) {
  std::string text(n, '\0');
  int64_t r = plat_socket_recv(socket, text.data(), n);
  return r < 0 ? "(failed)" : text.substr(0, static_cast<size_t>(r));
}

TEST(Sockets, ALoopbackConnectionCarriesBytesBothWaysUntilShutDown) {
  Watchdog dog(std::chrono::seconds(30), "a loopback connection");
  Listener listener;
  EXPECT_EQ(listener.address.ipv4, PLAT_INADDR_LOOPBACK);
  EXPECT_NE(listener.address.port, 0) << "the system chose a port";

  PlatSocket client = plat_socket_open_tcp();
  ASSERT_TRUE(plat_socket_set_option(client, PLAT_TCP_NODELAY, true));
  // Works on one thread: the system completes the connection through the listen queue, so the
  // connect returns before accept is called.
  ASSERT_TRUE(plat_socket_connect(client, listener.address));
  PlatSocketAddress from{};
  PlatSocket server = plat_socket_accept(listener.socket, &from);
  ASSERT_NE(server, PLAT_INVALID_SOCKET);
  PlatSocketAddress client_local{}, client_peer{};
  ASSERT_TRUE(plat_socket_local_address(client, &client_local));
  ASSERT_TRUE(plat_socket_peer_address(client, &client_peer));
  EXPECT_EQ(from.ipv4, PLAT_INADDR_LOOPBACK);
  EXPECT_EQ(from.port, client_local.port);
  EXPECT_EQ(client_peer.port, listener.address.port);
  EXPECT_EQ(::fcntl(static_cast<int>(server), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "not inherited";

  EXPECT_EQ(plat_socket_send(client, "hello", 5), 5);
  EXPECT_EQ(received(server, 16), "hello");
  EXPECT_EQ(plat_socket_send(server, "back", 4), 4);
  EXPECT_EQ(received(client, 16), "back");
  ASSERT_TRUE(plat_socket_shutdown(client, PLAT_SD_SEND));
  EXPECT_EQ(received(server, 16), "") << "the peer's shutdown reads as the end";
  EXPECT_TRUE(plat_socket_close(client));
  EXPECT_TRUE(plat_socket_close(server));
}

TEST(Sockets, AConnectToAPortWhereNothingListensIsRefused) {
  // A bound socket that does not listen holds the port, so no one else can.
  PlatSocket holder = plat_socket_open_tcp();
  ASSERT_TRUE(plat_socket_bind(holder, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 0}));
  PlatSocketAddress address{};
  ASSERT_TRUE(plat_socket_local_address(holder, &address));
  PlatSocket client = plat_socket_open_tcp();
  plat_set_last_error(0);
  EXPECT_FALSE(plat_socket_connect(client, address));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAECONNREFUSED);
  plat_socket_close(client);
  plat_socket_close(holder);
}

TEST(Sockets, AReceiveThatWouldBlockSaysSo) {
  SocketPair pair;
  ASSERT_TRUE(plat_socket_set_blocking(pair.end[0], false));
  EXPECT_EQ(plat_socket_is_blocking(pair.end[0]), 0);
  char byte;
  EXPECT_EQ(plat_socket_recv(pair.end[0], &byte, 1), -1);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEWOULDBLOCK);
}

TEST(Sockets, CallsOnWhatIsNoSocketFailWithNotASocket) {
  plat_set_last_error(0);
  EXPECT_FALSE(plat_socket_close(987654));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAENOTSOCK);
  char byte;
  EXPECT_EQ(plat_socket_recv(987654, &byte, 1), -1);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAENOTSOCK);
  EXPECT_FALSE(plat_socket_set_blocking(987654, true));
  // Three answers are possible: 1 for blocking, 0 for non-blocking and -1 when the number is no
  // socket.
  EXPECT_EQ(plat_socket_is_blocking(987654), -1);
}

TEST(Sockets, InheritanceCanBeSwitchedOnAndOff) {
  SocketPair pair;
  // Close-on-exec is the inverse of inheritance, hence the comparison with 0; the flag is read
  // afresh at each call.
  auto inherited = [&] { return (::fcntl(static_cast<int>(pair.end[0]), F_GETFD) & FD_CLOEXEC) == 0; };
  EXPECT_FALSE(inherited());
  ASSERT_TRUE(plat_socket_set_inheritable(pair.end[0], true));
  EXPECT_TRUE(inherited());
  ASSERT_TRUE(plat_socket_set_inheritable(pair.end[0], false));
  EXPECT_FALSE(inherited());
}

// ---- Staged through the seam --------------------------------------------------------

TEST(SocketSeam, ShortSendsAndReceivesMoveOnlyWhatTheSystemTook) {
  SocketPair pair;
  SocketFaults faults;
  faults.short_sends(3);
  faults.short_recvs(2);
  // Of eight bytes three are taken, so "abc" is in the socket; receives capped at two then give
  // "ab" and "c". The counts of 1 and 2 show that the wrappers do not loop to finish a short
  // transfer.
  EXPECT_EQ(plat_socket_send(pair.end[1], "abcdefgh", 8), 3);
  EXPECT_EQ(received(pair.end[0], 16), "ab");
  EXPECT_EQ(received(pair.end[0], 16), "c");
  EXPECT_EQ(faults.calls(SocketFaults::kSend), 1);
  EXPECT_EQ(faults.calls(SocketFaults::kRecv), 2);
}

// One staged failure: err is the errno the system call fails with, error the number expected in
// the last-error cell, and name becomes the test's suffix through the suite's name generator.
struct StagedCase {
  const char* name;
  SocketFaults::Call call;
  int err;
  uint32_t error;
};

void PrintTo(const StagedCase& c, std::ostream* out) { *out << c.name; }

// Each error a peer or the system can give, on the call that gives it.
const StagedCase kStagedCases[] = {
    {"RecvWouldBlock", SocketFaults::kRecv, EAGAIN, PLAT_WSAEWOULDBLOCK},
    {"RecvReset", SocketFaults::kRecv, ECONNRESET, PLAT_WSAECONNRESET},
    {"SendReset", SocketFaults::kSend, ECONNRESET, PLAT_WSAECONNRESET},
    {"SendToAClosedPeer", SocketFaults::kSend, EPIPE, PLAT_WSAECONNRESET},
    {"SendWouldBlock", SocketFaults::kSend, EAGAIN, PLAT_WSAEWOULDBLOCK},
    {"ShutdownNotConnected", SocketFaults::kShutdown, ENOTCONN, PLAT_WSAENOTCONN},
    {"CloseFails", SocketFaults::kClose, EIO, PLAT_WSASYSCALLFAILURE},
};

class SocketErrors : public ::testing::TestWithParam<StagedCase> {};

// Stages the case's errno on one call, makes that call through its wrapper and checks both the
// result and the translated number. For example, SendToAClosedPeer stages EPIPE and expects
// PLAT_WSAECONNRESET, the same number as SendReset.
TEST_P(SocketErrors, LeaveTheSocketNumberInTheLastErrorCell) {
  const StagedCase& c = GetParam();
  SocketPair pair;
  SocketFaults faults;
  faults.fail(c.call, c.err);
  plat_set_last_error(0);
  char buffer[4] = {'x', 'y', 'z', 0};
  bool failed = false;
  switch (c.call) {
    case SocketFaults::kRecv: failed = plat_socket_recv(pair.end[0], buffer, 4) == -1; break;
    case SocketFaults::kSend: failed = plat_socket_send(pair.end[1], buffer, 4) == -1; break;
    case SocketFaults::kShutdown: failed = !plat_socket_shutdown(pair.end[0], PLAT_SD_BOTH); break;
    case SocketFaults::kClose: {
      // The failing close gets a pair of its own, so the sockets in pair stay open. The two closes
      // after it succeed and must leave the last-error cell alone, since c.error is checked after
      // the switch.
      PlatSocket extra[2];
      ASSERT_TRUE(plat_socket_pair(extra));
      failed = !plat_socket_close(extra[0]);
      plat_socket_close(extra[0]);  // the staged failure is spent: this one closes
      plat_socket_close(extra[1]);
      break;
    }
    default: FAIL() << "no call for this case";
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(plat_get_last_error(), c.error);
  EXPECT_GE(faults.calls(c.call), 1);
}

INSTANTIATE_TEST_SUITE_P(Staged, SocketErrors, ::testing::ValuesIn(kStagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketSeam, InterruptedCallsAreRepeatedButAnInterruptedConnectFails) {
  SocketPair pair;
  SocketFaults faults;
  // Two interruptions and the attempt that succeeds make three sends.
  faults.fail(SocketFaults::kSend, EINTR, 2);
  EXPECT_EQ(plat_socket_send(pair.end[1], "ok", 2), 2);
  EXPECT_EQ(faults.calls(SocketFaults::kSend), 3);
  faults.fail(SocketFaults::kRecv, EINTR, 1);
  EXPECT_EQ(received(pair.end[0], 8), "ok");
  EXPECT_EQ(faults.calls(SocketFaults::kRecv), 2);

  PlatSocket client = plat_socket_open_tcp();
  // A connect is not repeated after EINTR: two connects end with a count of two. Both are staged
  // to fail, so what listens on port 9 has no influence.
  faults.fail(SocketFaults::kConnect, EINTR);
  EXPECT_FALSE(plat_socket_connect(client, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 9}));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEINTR);
  faults.fail(SocketFaults::kConnect, ECONNREFUSED);
  EXPECT_FALSE(plat_socket_connect(client, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 9}));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAECONNREFUSED);
  EXPECT_EQ(faults.calls(SocketFaults::kConnect), 2);
  plat_socket_close(client);
}

TEST(SocketSeam, CreationAndListeningFailuresAreReported) {
  SocketFaults faults;
  faults.fail(SocketFaults::kSocket, EMFILE);
  EXPECT_EQ(plat_socket_open_tcp(), PLAT_INVALID_SOCKET);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEMFILE);
  // The staged EMFILE was spent on the call above, so this one yields a real socket for the bind,
  // listen and accept failures.
  PlatSocket socket = plat_socket_open_tcp();
  faults.fail(SocketFaults::kBind, EADDRINUSE);
  EXPECT_FALSE(plat_socket_bind(socket, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 0}));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEADDRINUSE);
  faults.fail(SocketFaults::kListen, EOPNOTSUPP);
  EXPECT_FALSE(plat_socket_listen(socket, 5));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEOPNOTSUPP);
  faults.fail(SocketFaults::kAccept, EINVAL);
  EXPECT_EQ(plat_socket_accept(socket, nullptr), PLAT_INVALID_SOCKET);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEINVAL);
  plat_socket_close(socket);
}

TEST(SocketSeam, ThePollOfSocketsGoesThroughTheSeam) {
  SocketPair pair;
  ASSERT_EQ(plat_socket_send(pair.end[1], "x", 1), 1);
  PlatPollSocket polled{pair.end[0], PLAT_POLL_READ, 0};
  SocketFaults faults;
  faults.fail(SocketFaults::kPoll, EINTR);
  EXPECT_EQ(plat_poll_sockets(&polled, 1, 0), 1) << "an interrupted poll is repeated";
  EXPECT_EQ(faults.calls(SocketFaults::kPoll), 2);
  faults.fail(SocketFaults::kPoll, ENOMEM);
  EXPECT_EQ(plat_poll_sockets(&polled, 1, 0), -1);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAENOBUFS);
  EXPECT_EQ(plat_poll_sockets(nullptr, 1, 0), -1);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEINVAL);
}

// ---- Socket numbers, accepting without waiting, host addresses -----------------------

// With standard input closed the system would number the next socket 0,
// which callers of these sockets take for a failure.
TEST(SocketNumbers, NoCallHandsOutDescriptorZero) {
  // Runs in a child process because descriptor 0 gets closed. The system gives out the lowest free
  // number, so each close(0) makes 0 the next candidate for the call after it; for
  // plat_socket_pair both ends are checked. The final send and receive show that the sockets still
  // work under their other numbers.
  RUN_IN_CHILD({
    ::close(0);
    Listener listener;
    CHILD_CHECK(listener.socket > 0);
    ::close(0);
    PlatSocket client = plat_socket_open_tcp();
    CHILD_CHECK(client > 0);
    CHILD_CHECK(plat_socket_connect(client, listener.address));
    ::close(0);
    PlatSocket accepted = plat_socket_accept(listener.socket, nullptr);
    CHILD_CHECK(accepted > 0);
    ::close(0);
    PlatSocket pair[2];
    CHILD_CHECK(plat_socket_pair(pair));
    CHILD_CHECK(pair[0] > 0 && pair[1] > 0);
    CHILD_CHECK(::fcntl(0, F_GETFD) == -1);  // descriptor 0 is left free
    CHILD_CHECK(plat_socket_send(client, "z", 1) == 1);
    CHILD_CHECK(received(accepted, 4) == "z");
  });
}

TEST(SocketAcceptNow, NeverWaitsOnABlockingListeningSocketAndLeavesItBlocking) {
  Watchdog dog(std::chrono::seconds(30), "an accept without a client");
  Listener listener;
  ASSERT_EQ(plat_socket_is_blocking(listener.socket), 1);
  plat_set_last_error(0);
  // No client has connected, so a plain accept would wait on this blocking socket; the watchdog is
  // there in case this call does too.
  EXPECT_EQ(plat_socket_accept_now(listener.socket, nullptr), PLAT_INVALID_SOCKET);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEWOULDBLOCK);
  EXPECT_EQ(plat_socket_is_blocking(listener.socket), 1);

  PlatSocket client = plat_socket_open_tcp();
  ASSERT_TRUE(plat_socket_connect(client, listener.address));
  PlatSocketAddress from{};
  PlatSocket accepted = plat_socket_accept_now(listener.socket, &from);
  ASSERT_NE(accepted, PLAT_INVALID_SOCKET);
  EXPECT_EQ(from.ipv4, PLAT_INADDR_LOOPBACK);
  EXPECT_EQ(plat_socket_is_blocking(accepted), 1) << "a new socket blocks, as accept gives it";
  EXPECT_EQ(plat_socket_is_blocking(listener.socket), 1);
  plat_socket_close(accepted);
  plat_socket_close(client);
}

TEST(SocketHostAddress, ADottedAddressNeedsNoLookupAndAFailedLookupSaysNoSuchHost) {
  SocketFaults faults;
  uint32_t address = 0;
  ASSERT_TRUE(plat_socket_host_address("10.1.2.3", &address));
  // The first part is the highest byte: 10 is 0x0A, then come 1, 2 and 3, giving 0x0A010203 as a
  // number.
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(faults.calls(SocketFaults::kResolve), 0);
  faults.fail(SocketFaults::kResolve, ENOENT);
  plat_set_last_error(0);
  EXPECT_FALSE(plat_socket_host_address("nowhere.example", &address));
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAHOST_NOT_FOUND);
  EXPECT_FALSE(plat_socket_host_address(nullptr, &address));
  ASSERT_TRUE(plat_socket_host_address("localhost", &address));
  EXPECT_EQ(address, PLAT_INADDR_LOOPBACK);
  // The staged failure and localhost make two lookups; the dotted address and the null name made
  // none.
  EXPECT_EQ(faults.calls(SocketFaults::kResolve), 2);

  char text[16];
  plat_socket_dotted(0xC0000207u, text, sizeof text);
  EXPECT_STREQ(text, "192.0.2.7");
  plat_socket_dotted(0xC0000207u, text, 5);
  EXPECT_STREQ(text, "192.");
}

}  // namespace
