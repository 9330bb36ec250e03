// The transport over TCP on the loopback interface: the state rules and
// their texts, connecting, listening and accepting, the ends of a
// connection, large messages both ways against the independent peer, a
// peer that stops reading, the service step over several transports, the
// address queries and the socket listener of the event notifier.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_check.h"
#include "fake_clock.h"
#include "gen_progenv.h"
#include "gen_switch.h"
#include "gen_switchsrc.h"
#include "plat_socket.h"
#include "socket_faults.h"
#include "stp_retry.h"
#include "stp_socketlistener.h"
#include "stp_test_support.h"
#include "stp_transport.h"
#include "ut_idle.h"
#include "watchdog.h"
#include "wirepeer_peer.h"

namespace {

using stp_test::Bytes;
using stp_test::CallStateTest;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::TransportRef;
using namespace std::chrono_literals;

// Real time, for the watchdogs. Waits that depend on a time limit run on the fake clock instead.
constexpr std::chrono::seconds kLimit(60);

// A failed query is recorded as a test failure, and the zeroed address is returned so that the
// caller can go on.
PlatSocketAddress localAddress(PlatSocket socket) {
  PlatSocketAddress address{};
  EXPECT_TRUE(plat_socket_local_address(socket, &address));
  return address;
}

// The query gives -1 for a number that is no open socket. The system hands out closed numbers
// again, so ask before another socket is opened.
bool isOpen(PlatSocket socket) { return plat_socket_is_blocking(socket) != -1; }

// A raw client of a port on 127.0.0.1.
PlatSocket rawClient(int32_t port) {
  // The connect completes as soon as the system has queued the connection, before anyone accepts
  // it. A single thread can therefore play both sides. The caller closes the socket.
  PlatSocket client = plat_socket_open_tcp();
  EXPECT_TRUE(plat_socket_connect(client, PlatSocketAddress{PLAT_INADDR_LOOPBACK, static_cast<uint16_t>(port)}));
  return client;
}

// Service steps until the condition holds or the transport goes down.
void serviceUntil(STPTransport& t, const std::function<bool()>& done, STPStatus* status = nullptr) {
  while (!done() && !t.isDown()) t.serviceOnce(STP_SERVICE_WAIT_MS, status);
}

// A transport connected as a client to a raw peer socket accepted here.
class Connected : public CallStateTest {
 protected:
  // The connect returns while the connection still waits in the listening socket's queue, so
  // accepting it afterwards on the same thread doesn't block. Closing the listening socket then
  // leaves the accepted connection alone.
  Connected() : dog(kLimit, "a loopback connection") {
    int32_t port = 0;
    const PlatSocket listening = STPTransport::getListenSocket(&port);
    EXPECT_NE(listening, 0);
    EXPECT_TRUE(t->connect("127.0.0.1", port));
    peer = plat_socket_accept(listening, nullptr);
    plat_socket_close(listening);
    t->addListener(1, 2, &listener, STP_MSG_ASCII);
  }
  ~Connected() override {
    t->close();
    // A peer that a test has already closed is marked invalid. Closing its number again could hit
    // an unrelated socket that has since been given the same one.
    if (peer != PLAT_INVALID_SOCKET) plat_socket_close(peer);
  }
  void closePeer() {
    plat_socket_close(peer);
    peer = PLAT_INVALID_SOCKET;
  }
  void setBuffer(PlatSocket socket, int name, int bytes) {
    ASSERT_EQ(::setsockopt(static_cast<int>(socket), SOL_SOCKET, name, &bytes, sizeof bytes), 0);
  }

  // Declared first and so destroyed last, which keeps the watchdog running while the transport
  // goes away.
  Watchdog dog;
  TransportRef t;
  PlatSocket peer = PLAT_INVALID_SOCKET;
  RecordingListener listener;
};

// ---- State rules -------------------------------------------------------------------------

enum class State { kDown, kConnected, kListening };

struct MisuseCase {
  const char* name;
  State state;
  // Gives the call's own result, which has to be false in every row; the status carries the
  // reason.
  std::function<bool(STPTransport&, STPStatus*)> call;
  const char* text;
};

// Found by the test library through the argument's type, so a failing case prints its name and not
// the bytes of the struct.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

// Each row calls one method in a state that forbids it. The number 12345 is no socket opened here:
// the state check has to refuse the call before the number is adopted, which the unchanged
// getSocket() confirms.
const MisuseCase kMisuse[] = {
    {"connect_connected", State::kConnected, [](STPTransport& t, STPStatus* s) { return t.connect("127.0.0.1", 1, s); },
     "[connect]: Already connected"},
    {"connect_listening", State::kListening, [](STPTransport& t, STPStatus* s) { return t.connect("127.0.0.1", 1, s); },
     "[connect]: Already listening as server"},
    {"listen_connected", State::kConnected, [](STPTransport& t, STPStatus* s) { return t.listen(0, nullptr, s); },
     "[listen]: Already connected"},
    {"listen_listening", State::kListening, [](STPTransport& t, STPStatus* s) { return t.listen(0, nullptr, s); },
     "[listen]: Already listening as server"},
    {"startListenOnFD_connected", State::kConnected,
     [](STPTransport& t, STPStatus* s) { return t.startListenOnFD(12345, s); }, "[startListenOnFD]: Already connected"},
    {"startListenOnFD_listening", State::kListening,
     [](STPTransport& t, STPStatus* s) { return t.startListenOnFD(12345, s); },
     "[startListenOnFD]: Already listening as server"},
    {"tryAccept_connected", State::kConnected, [](STPTransport& t, STPStatus* s) { return t.tryAccept(true, s); },
     "[tryAccept]: Already connected"},
    {"tryAccept_down", State::kDown, [](STPTransport& t, STPStatus* s) { return t.tryAccept(true, s); },
     "[tryAccept]: Not listening as server"},
    {"bindFD_connected", State::kConnected, [](STPTransport& t, STPStatus* s) { return t.bindFD(12345, s); },
     "[bindFD]: Already bound"},
    {"bindFD_listening", State::kListening, [](STPTransport& t, STPStatus* s) { return t.bindFD(12345, s); },
     "[bindFD]: Already listening"},
};

class Misuse : public CallStateTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, FailsWithCode3AndItsTextAndChangesNothing) {
  const MisuseCase& c = GetParam();
  TransportRef t;
  PlatSocket pair[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
  // The third state, down, needs no setup, since a new transport is neither connected nor
  // listening.
  if (c.state == State::kConnected) {
    ASSERT_TRUE(plat_socket_pair(pair));
    ASSERT_TRUE(t->bindFD(pair[0]));
  } else if (c.state == State::kListening) {
    ASSERT_TRUE(t->startListenOnFD(STPTransport::getListenSocket(0)));
  }
  const PlatSocket socket = t->getSocket();
  STPStatus status;
  EXPECT_FALSE(c.call(*t, &status));
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.text, c.text);
  EXPECT_EQ(t->isConnected(), c.state == State::kConnected);
  EXPECT_EQ(t->isListening(), c.state == State::kListening);
  EXPECT_EQ(t->getSocket(), socket);
  // The other end, pair[0], was handed to the transport by bindFD and is not the test's to close.
  if (c.state == State::kConnected) plat_socket_close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Rows, Misuse, ::testing::ValuesIn(kMisuse),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Listening and accepting ---------------------------------------------------------------

TEST(Listening, OnAPortTheSystemChoosesAReadStepMarksAnAcceptAndTryAcceptAdoptsTheClient) {
  Watchdog dog(kLimit, "an accept");
  // The pointer form lets the system choose the port and writes the choice back.
  int32_t port = 0;
  STPStatus status;
  const PlatSocket listening = STPTransport::getListenSocket(&port, &status);
  ASSERT_NE(listening, 0);
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(port, 0);
  EXPECT_EQ(localAddress(listening).port, port);
  EXPECT_EQ(plat_socket_is_blocking(listening), 1) << "the listening socket stays blocking";

  TransportRef server;
  ASSERT_TRUE(server->startListenOnFD(listening, &status));
  EXPECT_TRUE(server->isListening());
  EXPECT_FALSE(server->isDown());
  EXPECT_FALSE(server->isConnected());
  EXPECT_EQ(server->getSocket(), listening);
  // A false result with an untouched status means that no client is there yet. Loops around
  // tryAccept tell waiting from failing by this, so the status must not be written here.
  status.set(7, "untouched");
  EXPECT_FALSE(server->tryAccept(true, &status)) << "no accept is pending yet";
  EXPECT_STREQ(status.text, "untouched");
  EXPECT_TRUE(server->isListening());

  TransportRef client;
  ASSERT_TRUE(client->connect("127.0.0.1", port, &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(plat_socket_is_blocking(client->getSocket()), 0);
  // This step finds the listening socket readable and just notes that a client is waiting. The
  // accept itself is left to tryAccept.
  server->serviceOnce(STP_SERVICE_WAIT_MS, &status);
  EXPECT_EQ(status.code, 0);
  // True asks for the listening socket to be closed after the accept. The transport then changes
  // from listening to connected and goes on with the client's socket, which is made non-blocking.
  ASSERT_TRUE(server->tryAccept(true, &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(server->isConnected());
  EXPECT_FALSE(server->isListening());
  EXPECT_FALSE(isOpen(listening)) << "closed after the accept, as asked";
  EXPECT_EQ(plat_socket_is_blocking(server->getSocket()), 0);

  RecordingListener listener;
  // Registered for 2 and 1, the same pair that the client's message is created with.
  server->addListener(2, 1, &listener, STP_MSG_ASCII);
  STPMessage* m = client->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  m->buffer.putText("hello ");
  EXPECT_NE(client->sendMessage(m, nullptr, &status), 0);
  // The sender keeps ownership of its message, also after a successful send.
  delete m;
  serviceUntil(*server, [&] { return !listener.seen.empty(); });
  ASSERT_EQ(listener.seen.size(), 1u);
  // Compares the 6 characters of "hello " and leaves out whatever follows them in the body.
  EXPECT_EQ(std::string(listener.seen[0].body.begin(), listener.seen[0].body.begin() + 6), "hello ");
  EXPECT_STREQ(server->getPeerAddress(false), "127.0.0.1");
  EXPECT_STREQ(server->getLocalAddress(false), "127.0.0.1");
  server->close();
  client->close();
}

// Nothing in this system needs connections from other machines by default.
TEST(Listening, BindsToTheLoopbackInterfaceUnlessAllInterfacesAreAskedFor) {
  int32_t port = 0;
  const PlatSocket loopback = STPTransport::getListenSocket(&port);
  EXPECT_EQ(localAddress(loopback).ipv4, PLAT_INADDR_LOOPBACK);
  const PlatSocket fixed = STPTransport::getListenSocket(0, nullptr);
  EXPECT_EQ(localAddress(fixed).ipv4, PLAT_INADDR_LOOPBACK);
  // The third argument, false, lifts the limit to loopback; the two calls above leave it at its
  // default.
  const PlatSocket everywhere = STPTransport::getListenSocket(&port, nullptr, false);
  EXPECT_EQ(localAddress(everywhere).ipv4, PLAT_INADDR_ANY);
  for (PlatSocket s : {loopback, fixed, everywhere}) STPTransport::closeListenSocket(s);
}

// The router client's direct-connection listener asks this. The switch is
// set on the command line of a child: switches are set up once per process.
TEST(Listening, DirectConnectionsListenOnTheLoopbackInterfaceUnlessTheSwitchSaysOtherwise) {
  // Asked in the parent, where the switch was not given, to show the default that the child then
  // overrides.
  EXPECT_TRUE(stpDirectConnectLoopbackOnly()) << "compiled in as off";
  RUN_IN_CHILD({
    char program[] = "prog";
    char on[] = "-TVNXDirectConnectAllInterfaces";
    char* args[] = {program, on, nullptr};
    int count = 2;
    char** argv = args;
    GSwitch_Init(&count, &argv);
    CHILD_CHECK(!stpDirectConnectLoopbackOnly());
  });
}

// A handler on the fake clock: each wait step runs what the test wants
// done, one service step of pollMs and moves the clock 500 ms on.
class StepHandler : public STPRetryHandler {
 public:
  StepHandler(STPTransport* t, FakeClock& clock, int32_t code) : STPRetryHandler(t, code), m_clock(clock) {}
  StepHandler(STPTransport* t, FakeClock& clock) : STPRetryHandler(t), m_clock(clock) {}
  // The order matters: onWait acts first, so that the service step of the same wait can already
  // see its effect, such as a client that has just connected. The clock moves last.
  void wait() override {
    ++waits;
    if (onWait) onWait(waits);
    getTransport()->serviceOnce(pollMs, nullptr);
    m_clock.advance(500);
  }
  int waits = 0;
  // With 0 the service step doesn't block and time passes on the fake clock alone. A test that
  // needs an event from the system sets a real wait instead.
  int32_t pollMs = 0;
  std::function<void(int)> onWait;

 private:
  FakeClock& m_clock;
};

// A limit of 2000 ms in the handler's coding, an offset of 1000000 plus the milliseconds. At 500
// ms a wait it allows 2000 / 500 = 4 waits.
constexpr int32_t k2000Ms = 1000000 + 2000;

TEST(Listening, ListenWaitsForAClientOnTheLoopbackInterfaceAndAdoptsIt) {
  Watchdog dog(kLimit, "a listen");
  FakeClock clock;
  TransportRef t;
  StepHandler handler(t.get(), clock, k2000Ms);
  PlatSocketAddress listenedAt{};
  PlatSocket client = PLAT_INVALID_SOCKET;
  handler.pollMs = STP_SERVICE_WAIT_MS;
  // listen() doesn't return before it has a client or gives up, so the client has to be made from
  // inside the wait. The port is known there too, as the transport is already listening.
  handler.onWait = [&](int wait) {
    if (wait != 1) return;
    listenedAt = localAddress(t->getSocket());
    client = rawClient(listenedAt.port);
  };
  STPStatus status;
  EXPECT_TRUE(t->listen(0, &handler, &status));
  EXPECT_EQ(status.code, 0);
  // The client connects in the first wait and the service step of that same wait marks the accept,
  // so a second one isn't needed.
  EXPECT_EQ(handler.waits, 1);
  EXPECT_EQ(listenedAt.ipv4, PLAT_INADDR_LOOPBACK);
  EXPECT_TRUE(t->isConnected());
  EXPECT_FALSE(t->isListening());
  t->close();
  plat_socket_close(client);
}

TEST(Listening, ListenOnFDTimesOutWithCode7AndKeepsListening) {
  FakeClock clock;
  TransportRef t;
  StepHandler handler(t.get(), clock, k2000Ms);
  const PlatSocket listening = STPTransport::getListenSocket(0);
  STPStatus status;
  // True would close the socket after an accept. No accept happens here, so after the time limit
  // the socket is still open and the transport still listens.
  EXPECT_FALSE(t->listenOnFD(listening, true, &handler, &status));
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "[listenOnFD]: timed out waiting for client");
  // Four waits of 500 ms use up the limit of 2000 ms.
  EXPECT_EQ(handler.waits, 4);
  EXPECT_TRUE(t->isListening());
  EXPECT_TRUE(isOpen(listening));
}

// An accept that finds no client (it went away after the listening socket
// became readable) fails at once instead of waiting on the blocking socket.
TEST(Listening, AnAcceptWithoutAClientFailsAtOnce) {
  Watchdog dog(kLimit, "an accept without a client");
  const PlatSocket listening = STPTransport::getListenSocket(0);
  STPStatus status;
  // A failed accept gives -1, unlike the calls that make sockets, which give 0. The listening
  // socket is left open, as the caller passed false.
  EXPECT_EQ(STPTransport::acceptClient(listening, false, &status), -1);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[acceptClient]: Could not accept");
  EXPECT_TRUE(isOpen(listening));

  TransportRef t;
  ASSERT_TRUE(t->startListenOnFD(listening));
  // Called directly to mark an accept as pending although no client exists, which is the state
  // left behind by a client that went away.
  t->handleRead();
  EXPECT_FALSE(t->tryAccept(true, &status));
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[acceptClient]: Could not accept");
  EXPECT_TRUE(t->isDown()) << "listening ends whatever the outcome";
  EXPECT_FALSE(isOpen(listening)) << "no one else holds it";
}

TEST(Listening, ATransportDestroyedWhileListeningClosesItsSocket) {
  const PlatSocket listening = STPTransport::getListenSocket(0);
  {
    TransportRef t;
    ASSERT_TRUE(t->startListenOnFD(listening));
    // Shows that close() leaves a listening transport alone. It is the end of the block, which
    // drops the last reference, that closes the socket.
    t->close();
    EXPECT_TRUE(t->isListening()) << "a close ends only a connection";
    EXPECT_TRUE(isOpen(listening));
  }
  EXPECT_FALSE(isOpen(listening));
}

TEST(Listening, AReplyWaitOnATransportThatOnlyListensEndsAtOnce) {
  Watchdog dog(kLimit, "a reply wait on a listening transport");
  TransportRef t;
  ASSERT_TRUE(t->startListenOnFD(STPTransport::getListenSocket(0)));
  STPRetryHandler unlimited(t.get());
  // Neither no handler nor an unlimited one would end the wait by time, so the state of the
  // transport has to. The casts give both entries the same type, as the list in the loop requires.
  for (RetryHandler* handler : {static_cast<RetryHandler*>(nullptr), static_cast<RetryHandler*>(&unlimited)}) {
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
    const int32_t seq = t->sendMessage(m, handler);
    delete m;
    // Sending is accepted while the transport only listens and gives a sequence number; it is the
    // wait for the reply that reports the missing connection.
    ASSERT_NE(seq, 0);
    STPStatus status;
    EXPECT_EQ(t->awaitResponse(seq, handler, nullptr, &status), nullptr);
    EXPECT_EQ(status.code, 5);
    EXPECT_STREQ(status.text, "[awaitResponse]: connection closed while waiting to receive response");
  }
  // Both waits failed, and each must still have undone its entry in the message depth and on the
  // call stack.
  EXPECT_EQ(stpGetMessageDepth(), 0);
  EXPECT_TRUE(stpCallStackEmpty());
}

// ---- Failures of connecting and of making a listening socket ------------------------------------

struct SocketFailure {
  const char* name;
  SocketFaults::Call call;  // kCallCount: nothing staged
  int error;
  const char* text;
  int closes;  // sockets made and closed again
};

void PrintTo(const SocketFailure& c, std::ostream* os) { *os << c.name; }

// The texts differ in the case of their first letter and are compared exactly. The first row
// stages nothing: its connect really is refused, by a port that is held without listening. Where
// no socket was made, none may be closed.
const SocketFailure kConnectFailures[] = {
    {"refused", SocketFaults::kCallCount, 0, "[ConnectToServer]: connection refused", 1},
    {"unresolvable", SocketFaults::kResolve, ENOENT, "[connectToServer]: Unable to resolve host", 0},
    {"address_in_use", SocketFaults::kConnect, EADDRINUSE, "[ConnectToServer]: address in use", 1},
    {"timed_out", SocketFaults::kConnect, ETIMEDOUT, "[ConnectToServer]: connection failed", 1},
    {"no_socket", SocketFaults::kSocket, EMFILE, "[ConnectToServer]: connection failed", 0},
};

const SocketFailure kListenFailures[] = {
    {"create", SocketFaults::kSocket, EMFILE, "[STPTransport::getListenSocket]: Could not create listen socket", 0},
    {"bind", SocketFaults::kBind, EADDRINUSE, "[STPTransport::getListenSocket]: Could not bind to port.", 1},
    {"listen", SocketFaults::kListen, EOPNOTSUPP, "[STPTransport::getListenSocket]: Could not listen on socket", 1},
};

class ConnectFailure : public CallStateTest, public ::testing::WithParamInterface<SocketFailure> {};
class ListenSocketFailure : public CallStateTest, public ::testing::WithParamInterface<SocketFailure> {};

TEST_P(ConnectFailure, GivesCode1ItsTextAndLeavesTheTransportDown) {
  const SocketFailure& c = GetParam();
  // A bound socket that does not listen holds a port where nothing listens.
  const PlatSocket holder = plat_socket_open_tcp();
  ASSERT_TRUE(plat_socket_bind(holder, PlatSocketAddress{PLAT_INADDR_LOOPBACK, 0}));
  const int32_t port = localAddress(holder).port;
  TransportRef t;
  STPStatus status;
  {
    // Lives in a block of its own, so the checks after it and the closing of the holder run on the
    // real calls.
    SocketFaults faults;
    if (c.call != SocketFaults::kCallCount) faults.fail(c.call, c.error);
    const char* host = c.call == SocketFaults::kResolve ? "nowhere.example" : "127.0.0.1";
    // The static call gives 0 for a failure and has nothing to do with t, which is tried
    // separately below.
    EXPECT_EQ(STPTransport::connectToServer(host, port, &status), 0);
    EXPECT_EQ(status.code, 1);
    EXPECT_STREQ(status.text, c.text);
    // Read before the second attempt, so the count covers the sockets of the first alone.
    EXPECT_EQ(faults.calls(SocketFaults::kClose), c.closes);
    // Staged once more for the transport's own attempt, which must end with the same code and
    // text.
    if (c.call != SocketFaults::kCallCount) faults.fail(c.call, c.error);
    EXPECT_FALSE(t->connect(host, port, &status));
  }
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, c.text);
  EXPECT_TRUE(t->isDown());
  EXPECT_EQ(t->getSocket(), PLAT_INVALID_SOCKET);
  plat_socket_close(holder);
}

TEST_P(ListenSocketFailure, GivesCode1ItsTextAndSocket0) {
  const SocketFailure& c = GetParam();
  SocketFaults faults;
  faults.fail(c.call, c.error);
  STPStatus status;
  // A value no port can have, to show that a failure leaves the caller's variable unwritten.
  int32_t port = -5;
  EXPECT_EQ(STPTransport::getListenSocket(&port, &status), 0);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, c.text);
  EXPECT_EQ(port, -5);
  EXPECT_EQ(faults.calls(SocketFaults::kClose), c.closes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectFailure, ::testing::ValuesIn(kConnectFailures),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Rows, ListenSocketFailure, ::testing::ValuesIn(kListenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The seam's calls for names of sockets and peers, replaced for a test.
class NameCalls {
 public:
  // Copies the whole table of calls, so a test can replace any entry and the destructor puts them
  // all back. Copying the object is ruled out, since a second destructor would restore the table
  // again at some other time.
  NameCalls() : m_saved(plat_socket_ops) {}
  ~NameCalls() { plat_socket_ops = m_saved; }
  NameCalls(const NameCalls&) = delete;
  NameCalls& operator=(const NameCalls&) = delete;

 private:
  PlatSocketOps m_saved;
};

int failingName(int, void*, unsigned*) {
  errno = ENOTSOCK;
  return -1;
}

TEST(ListenSocket, APortThatCannotBeReadBackIsReportedAndTheSocketStillReturned) {
  PlatSocket listening = 0;
  int32_t port = -5;
  STPStatus status;
  {
    NameCalls calls;
    plat_socket_ops.getsockname = failingName;
    listening = STPTransport::getListenSocket(&port, &status);
  }
  // The one case where an error code comes with a usable socket: binding and listening worked and
  // just the port is unknown. A caller that looked at the code alone would lose the socket, which
  // is still its to close.
  EXPECT_NE(listening, 0);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[STPTransport::getListenSocket] Failed to getsockname.");
  EXPECT_EQ(port, -5);
  STPTransport::closeListenSocket(listening, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(isOpen(listening));
}

// With standard input closed the system would number a new socket 0, which
// these calls give for a failure.
TEST(SocketNumbers, ConnectingAndListeningNeverGiveSocket0) {
  // Closing standard input changes the whole process, so it is done in a child. It is closed again
  // before the second call, which frees number 0 should the first have left it in use.
  RUN_IN_CHILD({
    ::close(0);
    int32_t port = 0;
    const PlatSocket listening = STPTransport::getListenSocket(&port);
    CHILD_CHECK(listening > 0);
    ::close(0);
    const PlatSocket client = STPTransport::connectToServer("127.0.0.1", port);
    CHILD_CHECK(client > 0);
  });
}

// ---- Ends of a connection -------------------------------------------------------------------

struct EndCase {
  const char* name;
  std::function<void(PlatSocket peer)> end;
  // Tells the test that end has closed the socket, so that the fixture doesn't close it a second
  // time.
  bool closesPeer;
  int32_t code;
  const char* text;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEnds[] = {
    {"peer_close", [](PlatSocket peer) { plat_socket_close(peer); }, true, 5, "[handleRead]: peer has closed connection"},
    {"peer_reset",
     [](PlatSocket peer) {
       // Closing with a zero linger time resets the connection.
       const linger abort{1, 0};
       ASSERT_EQ(::setsockopt(static_cast<int>(peer), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
       plat_socket_close(peer);
     },
     true, 1, "[handleRead] read failed, closing connection, caused by: Virtual circuit reset"},
    {"invalid_header",
     [](PlatSocket peer) {
       // Header length 12, body length 0: below the shortest header.
       const uint8_t words[8] = {12, 0, 0, 0, 0, 0, 0, 0};
       // Eight bytes are enough for the transport to read both lengths and reject the packet,
       // without waiting for a body.
       ASSERT_EQ(plat_socket_send(peer, words, sizeof words), 8);
     },
     false, 1, "[handleRead]: remote host sent invalid packet"},
};

class ConnectionEnd : public Connected, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConnectionEnd, ClosesTheTransportWithItsExactStatus) {
  const EndCase& c = GetParam();
  c.end(peer);
  if (c.closesPeer) peer = PLAT_INVALID_SOCKET;
  STPStatus status;
  // The condition is never true, so the loop ends when the transport goes down, and status holds
  // what the closing step reported.
  serviceUntil(*t, [] { return false; }, &status);
  EXPECT_EQ(status.code, c.code);
  EXPECT_STREQ(status.text, c.text);
  EXPECT_TRUE(t->isDown());
  EXPECT_EQ(t->getSocket(), PLAT_INVALID_SOCKET);
  // True permits a cached text, yet none may be given once the connection is gone.
  EXPECT_EQ(t->getPeerAddress(true), nullptr);
  EXPECT_TRUE(listener.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectionEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A peer that stops reading -----------------------------------------------------------------

class StoppedReader : public Connected {
 protected:
  StoppedReader() {
    // Small buffers, so that a few hundred KiB fill the way to the peer.
    setBuffer(peer, SO_RCVBUF, 4096);
    setBuffer(t->getSocket(), SO_SNDBUF, 4096);
  }
  // A request of 8 MiB, far more than the buffers on the way can take, so it stays partly unsent
  // for as long as the peer doesn't read. The caller deletes it.
  STPMessage* request() {
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
    m->buffer.putText(std::string(8 << 20, 'r').c_str());
    return m;
  }
  FakeClock clock;
};

TEST_F(StoppedReader, ARequestThatCannotGoOutTimesOutAndClosesTheConnection) {
  StepHandler handler(t.get(), clock, k2000Ms);
  STPMessage* m = request();
  STPStatus status;
  // A timeout gives 0 in place of the sequence number. An error during the wait, as in the next
  // test, leaves the number.
  EXPECT_EQ(t->sendMessage(m, &handler, &status), 0);
  delete m;
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "[sendMessage]: reached timeout while waiting to send message");
  // The limit of 2000 ms passes in four waits of 500 ms on the fake clock.
  EXPECT_EQ(handler.waits, 4);
  EXPECT_TRUE(t->isDown()) << "part of the packet had gone: the rest must never follow";
}

// The wait for the output has no time limit, yet it ends when the peer goes
// away, and so does the wait for the reply.
TEST_F(StoppedReader, ThePeersCloseEndsTheSendAndTheReplyWait) {
  StepHandler handler(t.get(), clock);
  handler.onWait = [&](int wait) {
    // The first wait leaves the send stuck. In the second the peer goes away, and from then on the
    // service step may block, because the news of the close has to come through the system.
    if (wait != 2) return;
    closePeer();
    handler.pollMs = STP_SERVICE_WAIT_MS;
  };
  STPMessage* m = request();
  STPStatus status;
  const int32_t seq = t->sendMessage(m, &handler, &status);
  delete m;
  EXPECT_NE(seq, 0) << "an error during the wait leaves the sequence number";
  EXPECT_EQ(status.code, 1);
  // A reset and not an orderly close: the peer's socket is closed with unread data in its buffer,
  // which makes TCP reset the connection.
  EXPECT_STREQ(status.text, "[handleWrite]: Virtual circuit reset");
  EXPECT_TRUE(t->isDown());
  // The sequence number is still valid to wait for, but the connection is down, so the wait ends
  // at once although the handler has no limit.
  EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, 5);
  EXPECT_STREQ(status.text, "[awaitResponse]: connection closed while waiting to receive response");
}

// ---- Large messages both ways against the independent peer ----------------------------------------

// The largest send the transport asked for, seen through the socket seam.
class SendSizes {
 public:
  // The table holds plain function pointers, which can't carry an object, so the counters and the
  // saved call are static. They start at 0 with each instance, and just one may exist at a time.
  SendSizes() : m_saved(plat_socket_ops) {
    largest = 0;
    calls = 0;
    m_next = m_saved.send;
    plat_socket_ops.send = send;
  }
  ~SendSizes() { plat_socket_ops = m_saved; }
  SendSizes(const SendSizes&) = delete;
  SendSizes& operator=(const SendSizes&) = delete;
  static inline size_t largest = 0;
  static inline int calls = 0;

 private:
  static long send(int fd, const void* data, size_t n, int flags) {
    largest = std::max(largest, n);
    ++calls;
    // Passes the call on to the real send, so measuring doesn't change what goes over the wire.
    return m_next(fd, data, n, flags);
  }
  static inline long (*m_next)(int, const void*, size_t, int) = nullptr;
  PlatSocketOps m_saved;
};

TEST(LargeMessages, TwoMebibytesGoEachWayBetweenTheTransportAndTheIndependentPeer) {
  Watchdog dog(kLimit, "2 MiB each way");
  wirepeer::Interface bulk;
  bulk.sideName = "bulk";
  wirepeer::Peer peer(bulk, 1, 2);
  std::string error;
  const uint16_t port = peer.listenTcp(&error);
  ASSERT_NE(port, 0) << error;
  TransportRef t;
  ASSERT_TRUE(t->connect("127.0.0.1", port));
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_MSG_ASCII);

  const std::string content(2 << 20, 'o');
  // Made after the connect and right before the message, so the counts belong to this message.
  SendSizes sizes;
  STPMessage* out = t->newMessage(2, 1, STP_MSG_ASCII, 7, STP_FLAG_ONE_WAY);
  out->buffer.putText(content.c_str());
  ASSERT_NE(t->enqueueMessage(out), 0);
  EXPECT_GT(SendSizes::calls, 0) << "more than 64 KiB pending: queuing writes at once";
  // The message is a little over 2 MiB, so the first write is cut at the limit and the largest
  // size seen equals it exactly.
  EXPECT_EQ(SendSizes::largest, size_t{STP_MAX_WRITE}) << "one send moves 1 MiB at most";
  // Queuing wrote only as much as the socket would take; the steps here send the remainder.
  serviceUntil(*t, [&] { return !t->needsWrite(); });
  const std::optional<wirepeer::Packet> got = peer.waitFor([](const wirepeer::Packet& p) { return p.header.id == 7; }, 30s);
  ASSERT_TRUE(got.has_value());
  // The number was put into the message by the queuing, so out has to live until here.
  EXPECT_EQ(got->header.seq, out->header.seq);
  EXPECT_EQ(std::string(got->body.begin(), got->body.begin() + static_cast<long>(content.size())), content);
  delete out;

  wirepeer::Packet back = peer.newMessage(wirepeer::kTypeAscii, 8, wirepeer::kFlagOneWay);
  const std::string returned(2 << 20, 'i');
  back.body.assign(returned.begin(), returned.end());
  ASSERT_NE(peer.send(back), 0);
  serviceUntil(*t, [&] { return !listener.seen.empty(); });
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].header.id, 8);
  EXPECT_EQ(std::string(listener.seen[0].body.begin(), listener.seen[0].body.begin() + static_cast<long>(returned.size())),
            returned);
  EXPECT_TRUE(peer.faults().empty());
  t->close();
}

// ---- Servicing several transports ----------------------------------------------------------------

class SeveralTransports : public CallStateTest {
 protected:
  SeveralTransports() {
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(plat_socket_pair(pairs[i]));
      // Set by the test before the socket is bound. The other end, pairs[i][1], stays blocking and
      // belongs to the test.
      EXPECT_TRUE(plat_socket_set_blocking(pairs[i][0], false));
      EXPECT_TRUE(connected[i]->bindFD(pairs[i][0]));
      connected[i]->addListener(1, 2, &listeners[i], STP_MSG_ASCII);
      set.insert(connected[i].get());
    }
    listening = STPTransport::getListenSocket(&port);
    EXPECT_TRUE(server->startListenOnFD(listening));
    // The set mixes two connected transports with a listening one, so a single step has to handle
    // both kinds.
    set.insert(server.get());
  }
  ~SeveralTransports() override {
    for (int i = 0; i < 2; ++i) {
      // The server isn't closed here: a close would not end its listening, and its socket goes
      // when the transport is destroyed.
      connected[i]->close();
      plat_socket_close(pairs[i][1]);
    }
  }
  TransportRef connected[2];
  PlatSocket pairs[2][2];
  RecordingListener listeners[2];
  TransportRef server;
  PlatSocket listening = 0;
  int32_t port = 0;
  STPTransportSet set;
};

TEST_F(SeveralTransports, OneStepServesEveryReadySocket) {
  Watchdog dog(kLimit, "a step over several transports");
  const Bytes bytes = packet(1, 2, 2, 0, STP_MSG_ASCII, "one ");
  ASSERT_EQ(plat_socket_send(pairs[1][1], bytes.data(), bytes.size()), int64_t(bytes.size()));
  // Made before the step, so that a message on the second pair and a waiting client are both ready
  // when it polls. One call must then serve both.
  const PlatSocket client = rawClient(port);
  STPStatus status;
  STPTransport::serviceFirst(STP_SERVICE_WAIT_MS, set, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(listeners[0].seen.empty());
  EXPECT_EQ(listeners[1].seen.size(), 1u);
  EXPECT_TRUE(server->tryAccept(true, &status)) << "the listening socket's read step marked the accept";
  plat_socket_close(client);
  server->close();
}

TEST_F(SeveralTransports, ADownTransportEndsTheStepBeforeThePollAndAFailedPollClosesNothing) {
  TransportRef down;
  set.insert(down.get());
  STPStatus status;
  {
    SocketFaults faults;
    STPTransport::serviceFirst(0, set, &status);
    // A transport that is neither bound nor listening has no socket to wait on, and the step must
    // report that before it polls for the others.
    EXPECT_EQ(faults.calls(SocketFaults::kPoll), 0);
  }
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[serviceFirst]: not bound and not listening.");
  // The down transport has to leave the set, or the step would end before it reaches the staged
  // poll failure.
  set.clear();
  for (TransportRef& t : connected) set.insert(t.get());
  {
    SocketFaults faults;
    faults.fail(SocketFaults::kPoll, ENOMEM);
    STPTransport::serviceFirst(0, set, &status);
  }
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[serviceFirst]: select error");
  // A failed poll says nothing about a single connection, so none may be closed because of it.
  EXPECT_TRUE(connected[0]->isConnected());
  EXPECT_TRUE(connected[1]->isConnected());
  EXPECT_TRUE(server->isListening());
}

// ---- Address queries ------------------------------------------------------------------------------

int peer10123(int, void* address, unsigned* length) {
  sockaddr_in* os = static_cast<sockaddr_in*>(address);
  std::memset(os, 0, sizeof *os);
  os->sin_family = AF_INET;
  os->sin_addr.s_addr = htonl(0x0A010203);
  os->sin_port = htons(4000);
  *length = sizeof *os;
  return 0;
}

int resolve192027(const char*, void* address, unsigned) {
  sockaddr_in* os = static_cast<sockaddr_in*>(address);
  std::memset(os, 0, sizeof *os);
  os->sin_family = AF_INET;
  os->sin_addr.s_addr = htonl(0xC0000207);
  return 0;
}

TEST_F(Connected, AddressQueriesGiveDottedAddressesCachedUntilTheClose) {
  // Asks the system and fills the cache that the later call with true reads.
  EXPECT_STREQ(t->getPeerAddress(false), "127.0.0.1");
  EXPECT_STREQ(t->getLocalAddress(false), "127.0.0.1");
  {
    NameCalls calls;
    // From here on the peer seems to be on another machine. The cached text hides this until a
    // call with false asks again.
    plat_socket_ops.getpeername = peer10123;
    EXPECT_STREQ(t->getPeerAddress(true), "127.0.0.1") << "the cached text";
    EXPECT_STREQ(t->getPeerAddress(false), "10.1.2.3");
    EXPECT_STREQ(t->getPeerHostName(false), "10.1.2.3") << "a peer elsewhere keeps its address";
  }
  {
    NameCalls calls;
    plat_socket_ops.resolve = resolve192027;
    // This machine's name, looked up (here by the staged lookup); a name
    // that is itself a dotted address, as it stands; none, the address.
    const char* host = gen_gethostname(true);
    // Digits and dots from start to end mean that the name is itself an address, which is given as
    // it stands without the staged lookup.
    const bool dotted = host && std::strspn(host, "0123456789.") == std::strlen(host);
    const char* expected = !host ? "127.0.0.1" : dotted ? host : "192.0.2.7";
    EXPECT_STREQ(t->getPeerHostName(false), expected) << "a local peer is named by this machine's address";
  }
  t->close();
  // The close empties the cache, so even the calls that accept cached texts give null.
  EXPECT_EQ(t->getPeerAddress(true), nullptr);
  EXPECT_EQ(t->getLocalAddress(true), nullptr);
  EXPECT_EQ(t->getPeerHostName(true), nullptr);
}

// ---- The socket listener of the event notifier -----------------------------------------------------

bool registered(IdleNotifier* notifier, SocketListener* listener) {
  // Compares addresses in the notifier's table, which is how the test sees the listener enter and
  // leave it.
  const IdleNotifier::SocketTable& table = notifier->socketTable();
  for (int32_t i = 0; i < table.length; ++i)
    if (table.listeners[i] == listener) return true;
  return false;
}

TEST(SocketListener, TheNotifierAcceptsReadsAndFinishesATransport) {
  Watchdog dog(kLimit, "the event notifier over a transport");
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(notifier, nullptr);
  int32_t port = 0;
  TransportRef t;
  ASSERT_TRUE(t->startListenOnFD(STPTransport::getListenSocket(&port)));
  RecordingListener messages;
  t->addListener(1, 2, &messages, STP_MSG_ASCII);
  {
    // Creating the listener takes a reference to the transport and registers it with the global
    // notifier. Its destruction at the end of the block gives the reference back.
    STPSocketListener listener(t.get());
    EXPECT_EQ(t->getRefCount(), 2);
    EXPECT_EQ(listener.getTransport(), t.get());
    EXPECT_TRUE(registered(notifier, &listener));
    EXPECT_TRUE(listener.hasSocket());
    EXPECT_EQ(listener.getSocket(), t->getSocket());

    const PlatSocket client = rawClient(port);
    STPStatus status;
    // A false result with code 0 means not yet. The notifier then runs the read step that marks
    // the accept, in place of a direct service call.
    while (!t->tryAccept(true, &status)) {
      ASSERT_EQ(status.code, 0);
      notifier->notifySocketActivity(STP_SERVICE_WAIT_MS, true, false);
    }
    EXPECT_TRUE(t->isConnected());
    const Bytes bytes = packet(1, 2, 2, 0, STP_MSG_ASCII, "via the notifier ");
    ASSERT_EQ(plat_socket_send(client, bytes.data(), bytes.size()), int64_t(bytes.size()));
    while (messages.seen.empty()) notifier->notifySocketActivity(STP_SERVICE_WAIT_MS, true, false);

    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    t->enqueueMessage(m);
    // The output is still pending here, as the next check shows, so what was queued doesn't depend
    // on the message object.
    delete m;
    EXPECT_TRUE(listener.wantsWrite());
    while (t->needsWrite()) notifier->notifySocketActivity(STP_SERVICE_WAIT_MS, true, false);

    plat_socket_close(client);
    while (registered(notifier, &listener)) notifier->notifySocketActivity(STP_SERVICE_WAIT_MS, true, false);
    // The notifier has read the end of the connection and taken the listener out of its table by
    // itself, while the listener object still exists.
    EXPECT_TRUE(listener.isFinished());
    EXPECT_FALSE(listener.hasSocket());
  }
  EXPECT_EQ(t->getRefCount(), 1);
}

TEST(SocketListener, AnInProcessTransportHasNoSocket) {
  stp_test::TransportPair pair;
  STPSocketListener listener(pair.a.get());
  EXPECT_FALSE(listener.hasSocket());
  EXPECT_FALSE(listener.wantsRead());
  // Having no socket is not the same as being finished: this transport is still up, and just has
  // nothing for the notifier to poll.
  EXPECT_FALSE(listener.isFinished());
}

}  // namespace
