// The socket branches of the transport's steps, over a local socket pair,
// with failures staged through the socket seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_clock.h"
#include "plat_socket.h"
#include "prog_name_scope.h"
#include "socket_faults.h"
#include "stp_retry.h"
#include "stp_test_support.h"
#include "stp_transport.h"

namespace {

using stp_test::Bytes;
using stp_test::bytesOf;
using stp_test::CallStateTest;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::TransportRef;

// Runs a transport on one end of a non-blocking socket pair while the test plays the peer on the
// other end. The fixture binds ends[0] to the transport, and the tests then drive single read,
// write or service steps and compare bytes, status codes and texts. Traffic towards the transport
// goes from 1 to 2, where the listener is registered, and its own messages go from 2 to 1. Later
// tests derive from the fixture to stage failing calls, or to let a send time out on a fake clock
// that only moves when the handler waits. The last tests close bare sockets without a transport.
class SocketMode : public CallStateTest {
 protected:
  SocketMode() {
    EXPECT_TRUE(plat_socket_pair(ends));
    EXPECT_TRUE(plat_socket_set_blocking(ends[0], false));
    EXPECT_TRUE(plat_socket_set_blocking(ends[1], false));
    EXPECT_TRUE(t->bindFD(ends[0]));
    t->addListener(1, 2, &listener, STP_MSG_ASCII);
  }
  // The bound end is released through the transport, so no test closes ends[0] itself; ends[1]
  // belongs to the fixture unless closePeer() has already closed it.
  ~SocketMode() override {
    t->close();
    if (!peerClosed) plat_socket_close(ends[1]);
  }
  // What the transport has written so far.
  Bytes drain() {
    Bytes out;
    uint8_t chunk[65536];
    // The loop ends on any result that is not positive, so an empty socket and a closed connection
    // look the same here. It relies on ends[1] being non-blocking; otherwise the last receive
    // would hang.
    int64_t n;
    while ((n = plat_socket_recv(ends[1], chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    return out;
  }
  // One send has to take everything, which suits the small packets used here. A failed ASSERT
  // leaves only this helper, not the calling test.
  void peerWrite(const Bytes& bytes) { ASSERT_EQ(plat_socket_send(ends[1], bytes.data(), bytes.size()), int64_t(bytes.size())); }
  void closePeer() {
    plat_socket_close(ends[1]);
    peerClosed = true;
  }
  // getWriteBuffer hands out a pointer to the transport's own counter; the value is read at the
  // moment of the call.
  int32_t pending() {
    int32_t* p = nullptr;
    t->getWriteBuffer(nullptr, &p, nullptr, nullptr);
    return *p;
  }
  // The caller owns the message and deletes it. Without content it takes 48 bytes on the wire, a
  // size several tests count on.
  STPMessage* message(uint32_t flags = STP_FLAG_ONE_WAY, const std::string& content = "") {
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, flags);
    if (!content.empty()) m->buffer.putText(content.c_str());
    return m;
  }

  TransportRef t;
  PlatSocket ends[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
  bool peerClosed = false;
  RecordingListener listener;
};

// A refused bind must leave the first socket in place, and ends[1] stays with the fixture, which
// still closes it.
TEST_F(SocketMode, ASecondBindIsRefused) {
  STPStatus status;
  EXPECT_FALSE(t->bindFD(ends[1], &status));
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.text, "[bindFD]: Already bound");
  EXPECT_EQ(t->getSocket(), ends[0]);
}

TEST_F(SocketMode, AWriteStepSendsTheQueuedBytes) {
  STPMessage* m = message();
  t->enqueueMessage(m);
  EXPECT_TRUE(t->needsWrite());
  STPStatus status;
  t->handleWrite(&status);
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(t->needsWrite());
  // The message is kept until here because the expected bytes are built from it after it was
  // queued.
  EXPECT_EQ(drain(), bytesOf(*m));
  delete m;
}

TEST_F(SocketMode, ReadAndServiceStepsDispatchWhatArrives) {
  peerWrite(packet(1, 2, 2, 0, STP_MSG_ASCII, "one "));
  t->handleRead();
  ASSERT_EQ(listener.seen.size(), 1u);
  peerWrite(packet(1, 2, 3, 0, STP_MSG_ASCII, "two "));
  STPMessage* m = message();
  t->enqueueMessage(m);
  t->serviceOnce(0);
  // One pass may leave either the write or the read undone, so a second is made before both are
  // checked.
  if (t->needsWrite() || listener.seen.size() < 2) t->serviceOnce(0);
  EXPECT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(drain(), bytesOf(*m));
  delete m;
}

// More than 65536 bytes pending make queuing write at once.
TEST_F(SocketMode, QueuingWritesAtOnceBeyond64KiB) {
  STPMessage* small = message();
  t->enqueueMessage(small);
  EXPECT_TRUE(t->needsWrite());
  STPMessage* large = message(STP_FLAG_ONE_WAY, std::string(70000, 'w'));
  t->enqueueMessage(large);
  // The 48 bytes of the small message plus the whole large one would be pending if nothing had
  // been written. Only "less than" is checked because the socket may accept just a part.
  EXPECT_LT(pending(), 48 + large->header.headerLength + large->header.bodyLength);
  EXPECT_FALSE(drain().empty());
  delete small;
  delete large;
}

struct ErrorCase {
  // Becomes the suffix of the test name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  int error;  // errno of the failing call
  int32_t code;
  const char* text;
};

// Google Test picks this up when it prints a parameter; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Two different errors share the reset text, and an error without a text of its own still closes
// with code 1 and the general wording.
const ErrorCase kWriteErrors[] = {
    {"reset", ECONNRESET, 1, "[handleWrite]: Virtual circuit reset"},
    {"broken_pipe", EPIPE, 1, "[handleWrite]: Virtual circuit reset"},
    {"not_connected", ENOTCONN, 1, "[handleWrite]: Not connected"},
    {"outside_the_table", EPROTO, 1, "[handleWrite]: write failed"},
};

// Reads put the reason behind "caused by", and an unlisted error yields "Unknown error type" there
// instead of the general wording that writes use.
const ErrorCase kReadErrors[] = {
    {"reset", ECONNRESET, 1, "[handleRead] read failed, closing connection, caused by: Virtual circuit reset"},
    {"not_connected", ENOTCONN, 1, "[handleRead] read failed, closing connection, caused by: Not connected"},
    {"outside_the_table", EIO, 1, "[handleRead] read failed, closing connection, caused by: Unknown error type"},
};

// Separate suites let each table run against its own step only.
class WriteError : public SocketMode, public ::testing::WithParamInterface<ErrorCase> {};
class ReadError : public SocketMode, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(WriteError, ClosesWithTheReasonOfItsNumber) {
  STPMessage* m = message();
  t->enqueueMessage(m);
  delete m;
  SocketFaults faults;
  faults.fail(SocketFaults::kSend, GetParam().error);
  STPStatus status;
  t->handleWrite(&status);
  EXPECT_EQ(status.code, GetParam().code);
  EXPECT_STREQ(status.text, GetParam().text);
  EXPECT_TRUE(t->isDown());
}

TEST_P(ReadError, ClosesWithTheReasonOfItsNumber) {
  // A complete packet is waiting, so the empty listener at the end shows that a failed read
  // dispatches nothing.
  peerWrite(packet(1, 2, 2, 0, STP_MSG_ASCII));
  SocketFaults faults;
  faults.fail(SocketFaults::kRecv, GetParam().error);
  STPStatus status;
  t->handleRead(&status);
  EXPECT_EQ(status.code, GetParam().code);
  EXPECT_STREQ(status.text, GetParam().text);
  EXPECT_TRUE(t->isDown());
  EXPECT_TRUE(listener.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteError, ::testing::ValuesIn(kWriteErrors),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Rows, ReadError, ::testing::ValuesIn(kReadErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A step that would block is a pass in which nothing happened.
TEST_F(SocketMode, WouldBlockLeavesEverythingAsItWas) {
  STPMessage* m = message();
  t->enqueueMessage(m);
  delete m;
  // Code 7 serves as a marker: if the blocked write step cleared or replaced the transport's
  // status, the check after it would no longer find 7.
  t->getStatus()->set(STP_STATUS_TIMEOUT, STP_TEXT_SEND_TIMEOUT);
  SocketFaults faults;
  faults.fail(SocketFaults::kSend, EAGAIN);
  t->handleWrite();
  EXPECT_EQ(t->getStatus()->code, 7);
  EXPECT_TRUE(t->needsWrite());
  faults.fail(SocketFaults::kRecv, EAGAIN);
  STPStatus status;
  t->handleRead(&status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(t->isConnected());
}

TEST_F(SocketMode, APeerCloseEndsTheConnectionWithCode5) {
  closePeer();
  STPStatus status;
  t->handleRead(&status);
  EXPECT_EQ(status.code, 5);
  EXPECT_STREQ(status.text, "[handleRead]: peer has closed connection");
  EXPECT_TRUE(t->isDown());
  // Closing also gives up the socket, so a later step cannot reach a number the system may have
  // handed out again.
  EXPECT_EQ(t->getSocket(), PLAT_INVALID_SOCKET);
}

TEST_F(SocketMode, ServiceStepsOnADownTransportAndAFailingPollFail) {
  SocketFaults faults;
  faults.fail(SocketFaults::kPoll, EBADF);
  STPStatus status;
  t->serviceOnce(0, &status);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[serviceOnce]: select error, closing connection");
  EXPECT_TRUE(t->isDown());
  // The transport is down by now, so the same call fails for another reason: the code is 1 again,
  // and only the text tells the two apart.
  t->serviceOnce(0, &status);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[serviceOnce]: not bound and not listening.");
}

// Storage that grew beyond 4194432 bytes is given back down to that once
// the write step has emptied it; storage of exactly that size stays.
TEST_F(SocketMode, AnEmptiedWriteBufferShrinksTo4194432) {
  char** storage = nullptr;
  int32_t* capacity = nullptr;
  // Both pointers lead to the transport's live fields, so growth and shrinking show through them
  // without asking again.
  t->getWriteBuffer(nullptr, nullptr, &capacity, &storage);
  auto writeAll = [&] {
    while (t->needsWrite()) {
      t->handleWrite();
      // Emptying the peer's side after each step is what lets the loop end; a full socket would
      // keep needsWrite() true for ever.
      drain();
    }
  };
  STPMessage* grown = message(STP_FLAG_ONE_WAY, std::string(5000000, 'g'));
  t->enqueueMessage(grown);
  EXPECT_GT(*capacity, STP_SHRINK_SIZE);
  writeAll();
  EXPECT_EQ(*capacity, STP_SHRINK_SIZE);

  t->close();
  TransportRef other;
  PlatSocket pair[2];
  ASSERT_TRUE(plat_socket_pair(pair));
  ASSERT_TRUE(plat_socket_set_blocking(pair[0], false));
  ASSERT_TRUE(plat_socket_set_blocking(pair[1], false));
  other->bindFD(pair[0]);
  other->getWriteBuffer(nullptr, nullptr, &capacity, &storage);
  STPMessage* exact = other->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  // The 48 bytes cover the header and the final word: 4194384 characters plus 48 make exactly
  // 4194432, the largest size that is not shrunk.
  exact->buffer.putText(std::string(STP_SHRINK_SIZE - 48, 'e').c_str());
  other->enqueueMessage(exact);
  ASSERT_EQ(*capacity, STP_SHRINK_SIZE);
  // The address is compared because the capacity alone would not reveal a reallocation to the same
  // size.
  const char* kept = *storage;
  uint8_t sink[65536];
  while (other->needsWrite()) {
    other->handleWrite();
    while (plat_socket_recv(pair[1], sink, sizeof sink) > 0) {
    }
  }
  EXPECT_EQ(*storage, kept);
  other->close();
  plat_socket_close(pair[1]);
  delete grown;
  delete exact;
}

// ---- A send that runs out of time ------------------------------------------------------

// A handler of 2000 ms whose wait step moves the fake clock 500 ms on.
class SteppingHandler : public TimeoutSTPRetryHandler {
 public:
  SteppingHandler(STPTransport* t, FakeClock& clock) : TimeoutSTPRetryHandler(t, 2000), m_clock(clock) {}
  void wait() override {
    ++waits;
    // Runs before the base class waits, so a fault or message staged here already affects this
    // wait's step. The count passed starts at 1.
    if (onWait) onWait(waits);
    TimeoutSTPRetryHandler::wait();
    m_clock.advance(500);
  }
  int waits = 0;
  std::function<void(int)> onWait;

 private:
  FakeClock& m_clock;
};

class SendTimeout : public SocketMode {
 protected:
  FakeClock clock;
  // Must stay below the clock: members are built in the order of declaration, and the handler
  // keeps a reference to it.
  SteppingHandler handler{t.get(), clock};
};

// Nothing of it has gone out: the packet is taken back, and what is sent
// next goes out alone.
TEST_F(SendTimeout, APacketThatHasNotStartedIsTakenBack) {
  STPStatus status;
  {
    SocketFaults faults;
    // The count of -1 keeps every send failing until the block ends, after which the next message
    // can go out.
    faults.fail(SocketFaults::kSend, EAGAIN, -1);
    STPMessage* m = message(STP_FLAG_REQUEST);
    EXPECT_EQ(t->sendMessage(m, &handler, &status), 0);
    delete m;
  }
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "[sendMessage]: reached timeout while waiting to send message");
  // Four waits of 500 ms use up the 2000 ms of the handler.
  EXPECT_EQ(handler.waits, 4);
  EXPECT_EQ(pending(), 0);
  EXPECT_FALSE(t->isDown());
  STPMessage* next = message();
  const int32_t seq = t->sendMessage(next, nullptr, &status);
  delete next;
  EXPECT_EQ(status.code, 0);
  const std::vector<wirepeer::Packet> got = stp_test::framed(drain());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header.seq, seq);
}

// Part of it has gone out: the connection is closed, so the peer never
// sees the rest.
TEST_F(SendTimeout, APacketThatHasStartedClosesTheConnection) {
  SocketFaults faults;
  faults.short_sends(10);
  // The first send passes 10 of the 48 bytes; from the first wait on nothing more goes out, so the
  // time runs out in mid-packet.
  handler.onWait = [&](int) { faults.fail(SocketFaults::kSend, EAGAIN, -1); };
  STPStatus status;
  STPMessage* m = message(STP_FLAG_REQUEST);
  EXPECT_EQ(t->sendMessage(m, &handler, &status), 0);
  delete m;
  EXPECT_EQ(status.code, 7);
  EXPECT_TRUE(t->isDown());
  EXPECT_EQ(drain().size(), 10u);
  uint8_t byte;
  // A result of 0 means end of stream; on a connection still open, the non-blocking receive would
  // report an error instead.
  EXPECT_EQ(plat_socket_recv(ends[1], &byte, 1), 0);
}

// The packet itself went out and only later output waits: the send did
// not fail.
TEST_F(SendTimeout, APacketThatWentOutSucceedsWhateverIsStillPending) {
  SocketFaults faults;
  faults.short_sends(20);
  STPMessage* later = message();
  // At one send of 20 bytes per step, 20 go out before the first wait and 20 in each of the first
  // two, 60 in all: the 48 of m and 12 of the later message. From the third wait on sends block,
  // so 36 bytes are still pending when the time is up.
  handler.onWait = [&](int wait) {
    if (wait == 1) t->enqueueMessage(later);
    if (wait == 3) faults.fail(SocketFaults::kSend, EAGAIN, -1);
  };
  STPStatus status;
  STPMessage* m = message(STP_FLAG_ONE_WAY);
  const int32_t seq = t->sendMessage(m, &handler, &status);
  EXPECT_NE(seq, 0);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(t->needsWrite());
  const Bytes out = drain();
  ASSERT_GE(out.size(), 48u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), bytesOf(*m));
  delete m;
  delete later;
}

// An error while waiting for the output stays in the status; the sequence
// number stands.
TEST_F(SendTimeout, AnErrorDuringTheWaitStaysInTheStatus) {
  SocketFaults faults;
  // A single blocked send is enough to make sendMessage wait; the next write then meets the peer
  // that onWait has closed.
  faults.fail(SocketFaults::kSend, EAGAIN, 1);
  handler.onWait = [&](int) { closePeer(); };
  STPStatus status;
  STPMessage* m = message();
  // A number other than 0 therefore does not prove delivery; a caller has to look at the status
  // too.
  EXPECT_NE(t->sendMessage(m, &handler, &status), 0);
  delete m;
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.text, "[handleWrite]: Virtual circuit reset");
  EXPECT_TRUE(t->isDown());
}

// ---- Closing sockets -------------------------------------------------------------------

TEST(CloseSocket, ShutdownErrorsOfAGoneConnectionPassQuietly) {
  ProgNameScope name("prog");
  PlatSocket pair[2];
  ASSERT_TRUE(plat_socket_pair(pair));
  StderrCapture err;
  {
    SocketFaults faults;
    faults.fail(SocketFaults::kShutdown, ECONNRESET);
    stpCloseSocket(pair[0], false);
    EXPECT_EQ(faults.calls(SocketFaults::kShutdown), 1);
    // The socket is closed even though its shutdown failed.
    EXPECT_EQ(faults.calls(SocketFaults::kClose), 1);
  }
  {
    SocketFaults faults;
    faults.fail(SocketFaults::kShutdown, ENOTSOCK);
    stpCloseSocket(pair[1], false);
  }
  // The whole captured output is this one line, which also proves that the reset case above
  // printed nothing.
  EXPECT_EQ(err.take(), "prog: shutdown of socket " + std::to_string(pair[1]) + " failed with error: 10038\n");
}

TEST(CloseSocket, WithoutShutdownOnlyClosesAndAFailedCloseIsPrinted) {
  ProgNameScope name("prog");
  PlatSocket pair[2];
  ASSERT_TRUE(plat_socket_pair(pair));
  StderrCapture err;
  {
    SocketFaults faults;
    faults.fail(SocketFaults::kClose, EBADF);
    // With true the shutdown is skipped, as the count of 0 confirms.
    stpCloseSocket(pair[0], true);
    EXPECT_EQ(faults.calls(SocketFaults::kShutdown), 0);
  }
  EXPECT_EQ(err.take(), "prog: close of socket " + std::to_string(pair[0]) + " failed with error: 10038\n");
  plat_socket_close(pair[0]);
  plat_socket_close(pair[1]);
}

}  // namespace
