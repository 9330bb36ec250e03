// Relaying between socket transports: large packets moved through kernel
// pipes, store and forward, and large whole packets written straight from
// the source's read buffer. Sources and the target each run over a local
// socket pair whose other end the test holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "open_descriptors.h"
#include "plat_kpipe.h"
#include "plat_socket.h"
#include "socket_pair.h"
#include "stp_retry.h"
#include "stp_splice.h"
#include "stp_test_support.h"
#include "stp_transport.h"
#include "watchdog.h"

namespace {

using stp_test::Bytes;
using stp_test::bytesOf;
using stp_test::CallStateTest;
using stp_test::concat;
using stp_test::HostHalf;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::TransportRef;

constexpr int32_t kTargetRN = 7;
constexpr int32_t kMiB = 1048576;

// A packet for the target with an odd body of n bytes in a pattern of its
// sequence number, and the given filler.
Bytes large(int32_t seq, int32_t n, uint8_t filler) {
  Bytes body(static_cast<size_t>(n));
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(seq));
  Bytes p = wirepeer::encodeRaw(stp_test::header(44, n, 1, kTargetRN, seq, 0, STP_MSG_BINARY), body);
  for (size_t i = 44 + static_cast<size_t>(n); i < p.size(); ++i) p[i] = filler;
  return p;
}
// As a careless sender writes it, and as the target passes it on.
Bytes sent(int32_t seq, int32_t n = kMiB + 1) { return large(seq, n, 0xEE); }
Bytes passedOn(int32_t seq, int32_t n = kMiB + 1) { return large(seq, n, 0); }

Bytes part(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A transport bound to one end of a socket pair; the test holds the other
// end and what it has queued there for the transport.
struct SocketEnd {
  SocketEnd() {
    PlatSocket ends[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
    EXPECT_TRUE(plat_socket_pair(ends));
    EXPECT_TRUE(plat_socket_set_blocking(ends[0], false));
    EXPECT_TRUE(plat_socket_set_blocking(ends[1], false));
    EXPECT_TRUE(t->bindFD(ends[0]));
    peer = ends[1];
  }
  ~SocketEnd() {
    t->close();
    closePeer();
  }
  void closePeer() {
    if (peer != PLAT_INVALID_SOCKET) plat_socket_close(peer);
    peer = PLAT_INVALID_SOCKET;
  }
  // Sends what the socket takes of the queued bytes.
  void sendSome() {
    if (sentBytes == queued.size()) return;
    const int64_t n = plat_socket_send(peer, queued.data() + sentBytes, queued.size() - sentBytes);
    if (n > 0) sentBytes += static_cast<size_t>(n);
  }
  TransportRef t;
  PlatSocket peer = PLAT_INVALID_SOCKET;
  Bytes queued;
  size_t sentBytes = 0;
};

// Hands out the target for the receiver RN 7 while it is connected, as the
// router does.
struct Resolver : STPForwardingResolver {
  STPTransport* transportFor(int32_t receiverRN) override {
    return receiverRN == kTargetRN && target && target->isConnected() ? target : nullptr;
  }
  STPTransport* target = nullptr;
};

class Relay : public CallStateTest {
 protected:
  Relay() {
    resolver.target = target.t.get();
    source.t->setForwardingResolver(&resolver);
    other.t->setForwardingResolver(&resolver);
    source.t->addListener(1, 2, &local, STP_MSG_ASCII);
  }
  ~Relay() override { plat_kpipe_ops_reset(); }

  // Queues the bytes at the end's peer and runs the end's read steps, and
  // the target's write steps when asked, until the end has taken them all.
  void feed(SocketEnd& end, const Bytes& bytes, bool moveTarget = false) {
    Watchdog watchdog(std::chrono::seconds(60), "a relaying transport's read of its peer's bytes");
    end.queued.insert(end.queued.end(), bytes.begin(), bytes.end());
    while (end.t->bytesReceived() < static_cast<int64_t>(end.queued.size())) {
      end.sendSome();
      if (end.t->wantsRead()) end.t->handleRead();
      ASSERT_FALSE(end.t->isDown()) << end.t->getStatus()->text;
      if (moveTarget) moveTargetOutput();
    }
  }
  // One write step of the target, and what its peer can read.
  void moveTargetOutput() {
    if (target.t->needsWrite()) target.t->handleWrite();
    uint8_t chunk[65536];
    int64_t n;
    while ((n = plat_socket_recv(target.peer, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
  }
  void flushTarget() {
    Watchdog watchdog(std::chrono::seconds(60), "the target's output reaching its peer");
    while (target.t->needsWrite()) {
      moveTargetOutput();
      ASSERT_FALSE(target.t->isDown()) << target.t->getStatus()->text;
    }
    moveTargetOutput();
  }
  int32_t writeBufferPending(STPTransport* t) {
    int32_t* pending = nullptr;
    t->getWriteBuffer(nullptr, &pending, nullptr, nullptr);
    return *pending;
  }
  // The target's output held in pipes.
  int64_t heldInPipes() { return target.t->pendingOutput() - writeBufferPending(target.t.get()); }
  // Queues one of the target's own packets; its bytes.
  Bytes enqueueOwn(const std::string& text) {
    STPMessage* m = target.t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(text.c_str());
    EXPECT_NE(target.t->enqueueMessage(m), 0);
    Bytes bytes = bytesOf(*m);
    delete m;
    return bytes;
  }

  SocketEnd source;
  SocketEnd other;
  SocketEnd target;
  Resolver resolver;
  RecordingListener local;
  Bytes got;
};

// Nothing of the large packet reaches the target before all of it has
// come; it joins the target's output at its end of queue then, behind what
// was queued meanwhile, and goes out byte for byte with zero filler, in
// order with the packets around it, the target's own among them.
TEST_F(Relay, ALargePacketGoesOutWholeInOrderWithThePacketsAroundIt) {
  const Bytes own1 = enqueueOwn("own before");
  const Bytes small1 = packet(1, kTargetRN, 11, 0, STP_MSG_ASCII, "from the other source");
  feed(other, small1);
  const Bytes big = sent(20);
  feed(source, part(big, 0, big.size() / 2));
  EXPECT_LE(source.t->getReadBuffer().pending, 65536);
  const int64_t queuedBefore = target.t->pendingOutput();
  const Bytes small2 = packet(1, kTargetRN, 12, 0, STP_MSG_ASCII, "while the large one comes");
  feed(other, small2);
  feed(source, part(big, big.size() / 2, big.size()));
  EXPECT_GT(heldInPipes(), kMiB / 2);
  EXPECT_EQ(target.t->pendingOutput(), queuedBefore + int64_t(small2.size()) + int64_t(big.size()));
  const Bytes own2 = enqueueOwn("own after");
  const Bytes small3 = packet(1, kTargetRN, 13, 0, STP_MSG_ASCII, "after it");
  feed(other, small3);
  feed(other, sent(21, 3 * kMiB + 2), true);
  const Bytes small4 = packet(1, 2, 14, 0, STP_MSG_ASCII, "for the source itself");
  feed(source, small4, true);
  flushTarget();
  EXPECT_EQ(got, concat({own1, small1, small2, passedOn(20), own2, small3, passedOn(21, 3 * kMiB + 2)}));
  ASSERT_EQ(local.seen.size(), 1u);
  EXPECT_EQ(local.seen[0].header.seq, 14);
}

// A source that goes away in the middle of a packet leaves nothing of it
// at the target, whose stream stays framed for the next packet; the pipes
// are closed.
TEST_F(Relay, APacketWhoseSourceGoesMidwayNeverReachesTheTarget) {
  const int before = openDescriptors();
  const Bytes big = sent(30);
  feed(source, part(big, 0, big.size() / 2), true);
  EXPECT_GT(openDescriptors(), before);
  source.closePeer();
  {
    Watchdog watchdog(std::chrono::seconds(60), "the source seeing its peer's close");
    while (!source.t->isDown()) source.t->handleRead();
  }
  EXPECT_EQ(openDescriptors(), before - 2);
  const Bytes small = packet(1, kTargetRN, 31, 0, STP_MSG_ASCII, "next");
  feed(other, small, true);
  flushTarget();
  EXPECT_EQ(got, small);
}

// A target that goes away while the packet comes: the packet is dropped
// once whole, and the source goes on with what follows.
TEST_F(Relay, APacketWhoseTargetGoesMidwayIsDropped) {
  const int before = openDescriptors();
  const Bytes big = sent(40);
  feed(source, part(big, 0, big.size() / 2));
  target.t->close();
  feed(source, concat({part(big, big.size() / 2, big.size()), packet(1, 2, 41, 0, STP_MSG_ASCII, "next")}));
  ASSERT_EQ(local.seen.size(), 1u);
  EXPECT_EQ(local.seen[0].header.seq, 41);
  EXPECT_FALSE(source.t->isDown());
  EXPECT_EQ(openDescriptors(), before - 1);
}

// Pipes held for a target whose peer does not read count as its pending
// output: above the bound they hold the source back, and a drained target
// lets it go on.
TEST_F(Relay, PipesHeldHoldTheSourceBackUntilTheTargetDrains) {
  Bytes stream;
  Bytes expected;
  for (int32_t seq = 100; seq < 112; ++seq) {
    stream = concat({stream, sent(seq)});
    expected = concat({expected, passedOn(seq)});
  }
  source.queued = stream;
  {
    Watchdog watchdog(std::chrono::seconds(60), "the source filling the target");
    while (source.t->wantsRead()) {
      source.sendSome();
      source.t->handleRead();
      ASSERT_FALSE(source.t->isDown()) << source.t->getStatus()->text;
    }
  }
  EXPECT_GT(target.t->pendingOutput(), STP_FORWARD_BLOCK_LIMIT);
  EXPECT_GT(heldInPipes(), STP_FORWARD_BLOCK_LIMIT - kMiB);
  EXPECT_LT(source.t->bytesReceived(), int64_t(stream.size()));
  {
    Watchdog watchdog(std::chrono::seconds(60), "the target draining below the bound");
    while (!source.t->wantsRead()) moveTargetOutput();
  }
  feed(source, Bytes(), true);
  flushTarget();
  EXPECT_EQ(got, expected);
}

// A handler of 2000 ms whose wait step only moves the fake clock 500 ms
// on: the target's peer does not read, so a pass would change nothing.
class SteppingHandler : public TimeoutSTPRetryHandler {
 public:
  SteppingHandler(STPTransport* t, FakeClock& clock) : TimeoutSTPRetryHandler(t, 2000), m_clock(clock) {}
  void wait() override { m_clock.advance(500); }

 private:
  FakeClock& m_clock;
};

// A send that times out behind a segment that is partly out takes back its
// own packet alone: the segment, the packet queued between and the packet
// queued after go out whole.
TEST_F(Relay, ASendThatTimesOutBehindASegmentTakesBackOnlyItsPacket) {
  feed(source, sent(50));
  target.t->handleWrite();
  const Bytes own = enqueueOwn("queued between");
  FakeClock clock;
  SteppingHandler handler(target.t.get(), clock);
  STPMessage* late = target.t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
  late->buffer.putText("too late");
  STPStatus status;
  EXPECT_EQ(target.t->sendMessage(late, &handler, &status), 0);
  delete late;
  EXPECT_EQ(status.code, STP_STATUS_TIMEOUT);
  ASSERT_FALSE(target.t->isDown());
  const Bytes after = packet(1, kTargetRN, 51, 0, STP_MSG_ASCII, "after");
  feed(other, after);
  flushTarget();
  EXPECT_EQ(got, concat({passedOn(50), own, after}));
}

// A packet for which no pipe can be had, from its start or midway, takes
// the ordinary path whole, and no pipe stays open.
struct PipeRefusal {
  const char* name;
  PlatKernelPipeOps ops;
};

PlatKernelPipeOps refusing(int (*pipe)(int[2]), int (*setSize)(int, int)) {
  PlatKernelPipeOps ops = plat_kpipe_ops;
  if (pipe) ops.pipe = pipe;
  if (setSize) ops.setSize = setSize;
  return ops;
}

int setSizeCalls = 0;

TEST_F(Relay, APacketForWhichNoPipeCanBeHadTakesTheOrdinaryPath) {
  const PlatKernelPipeOps real = plat_kpipe_ops;
  static PlatKernelPipeOps saved;
  saved = real;
  const PipeRefusal cases[] = {
      {"no descriptor for a pipe", refusing(
                                       [](int[2]) {
                                         errno = EMFILE;
                                         return -1;
                                       },
                                       nullptr)},
      {"the size refused", refusing(nullptr,
                                    [](int, int) {
                                      errno = EPERM;
                                      return -1;
                                    })},
      // The first pipe is given less than it is said to hold, so that a
      // second one is needed, and refused.
      {"a second pipe refused", refusing(nullptr,
                                         [](int fd, int size) {
                                           if (++setSizeCalls > 1) {
                                             errno = EPERM;
                                             return -1;
                                           }
                                           return saved.setSize(fd, 65536) < 0 ? -1 : size;
                                         })},
  };
  int32_t seq = 60;
  Bytes expected;
  for (const PipeRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    setSizeCalls = 0;
    const int before = openDescriptors();
    plat_kpipe_ops = c.ops;
    feed(source, sent(seq, 2 * kMiB + 3), true);
    plat_kpipe_ops = real;
    EXPECT_EQ(openDescriptors(), before);
    expected = concat({expected, passedOn(seq, 2 * kMiB + 3)});
    ++seq;
  }
  feed(source, sent(seq), true);
  flushTarget();
  EXPECT_EQ(got, concat({expected, passedOn(seq)}));
}

// ---- Whole packets written straight through -------------------------------------------------

// A source in process hands the target whole large packets: each is
// written straight from the source's read buffer when nothing is queued
// ahead of it at the target, and queued behind what is.
class WriteThrough : public Relay {
 protected:
  WriteThrough() {
    host.attach(*inProcess);
    inProcess->setForwardingResolver(&resolver);
  }
  TransportRef inProcess;
  HostHalf host;
};

TEST_F(WriteThrough, ALargePacketToAnIdleTargetGoesOutAtOnce) {
  host.write(sent(70, 100001));
  EXPECT_LT(writeBufferPending(target.t.get()), 100001);
  flushTarget();
  EXPECT_EQ(got, passedOn(70, 100001));
}

TEST_F(WriteThrough, ALargePacketQueuesBehindTheTargetsOutput) {
  const Bytes own = enqueueOwn("queued first");
  host.write(sent(71, 100001));
  const Bytes after = enqueueOwn("queued after");
  host.write(sent(72, 200003));
  flushTarget();
  EXPECT_EQ(got, concat({own, passedOn(71, 100001), after, passedOn(72, 200003)}));
}

// ---- Pipes held in the process --------------------------------------------------------------

// The system charges pipes to their user: chains stop getting pipes once
// the process holds 32 MiB of them, and get them again when those close.
TEST(PipeChains, ThePipesHeldInTheProcessAreBoundedByTheirCapacity) {
  if (plat_kpipe_max_size() < kMiB) {
    GTEST_SKIP() << "pipes of 1 MiB are not allowed here";
  }
  SocketPair pair;
  const std::string bytes(4096, 'p');
  std::vector<STPPipeChain> chains;
  bool noRoom = false;
  while (!noRoom && chains.size() < 64) {
    ASSERT_EQ(plat_socket_send(pair.end[1], bytes.data(), bytes.size()), int64_t{4096});
    chains.emplace_back();
    const PlatMoveResult r = chains.back().fill(pair.end[0], kMiB, 4 * int64_t{kMiB}, &noRoom);
    if (!noRoom) {
      ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
    }
  }
  EXPECT_TRUE(noRoom);
  EXPECT_EQ(chains.size(), 33u);
  chains.front().clear();
  STPPipeChain again;
  EXPECT_EQ(again.fill(pair.end[0], kMiB, 4 * int64_t{kMiB}, &noRoom).kind, PlatMoveKind::MOVED);
  EXPECT_FALSE(noRoom);
}

}  // namespace
