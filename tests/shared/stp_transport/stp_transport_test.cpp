#include "stp_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stp_test_support.h"
#include "wirepeer_inprocess.h"
#include "wirepeer_peer.h"

namespace {

using stp_test::Bytes;
using stp_test::bytesOf;
using stp_test::CallStateTest;
using stp_test::concat;
using stp_test::HostedTransport;
using stp_test::HostHalf;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::Seen;
using stp_test::TransportRef;

using stp_test::LinkedPeer;

// ---- Life cycle and sequence numbers ------------------------------------------------

class TransportLife : public CallStateTest {};

TEST_F(TransportLife, SequenceNumbersStartAt2AndAgainAfterAClose) {
  TransportRef t;
  HostHalf host;
  host.attach(*t);
  STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, 0);
  EXPECT_EQ(t->enqueueMessage(m), 2);
  EXPECT_EQ(t->enqueueMessage(m), 3);
  t->close();
  EXPECT_TRUE(t->isDown());
  EXPECT_EQ(t->enqueueMessage(m), 2);
  delete m;
}

TEST(SequenceNumbers, CountOnSkipping0) {
  EXPECT_EQ(stpNextSequence(1), 2);
  EXPECT_EQ(stpNextSequence(-2), -1);
  EXPECT_EQ(stpNextSequence(-1), 1);  // after the largest unsigned value
  EXPECT_EQ(stpNextSequence(0), 1);
  EXPECT_EQ(stpNextSequence(INT32_MAX), INT32_MIN);
}

TEST_F(TransportLife, IdsCountUpAndNameOnlyLiveTransports) {
  int32_t firstId = 0;
  {
    TransportRef a;
    TransportRef b;
    firstId = a->getId();
    EXPECT_EQ(b->getId(), firstId + 1);
    EXPECT_EQ(stpFindTransportById(firstId), a.get());
    EXPECT_EQ(stpFindTransportById(firstId), a.get());  // from the cache
    EXPECT_EQ(stpFindTransportById(firstId + 1), b.get());
    STPDataReadyCallback ready = nullptr;
    int32_t argument = 0;
    EXPECT_TRUE(a->getDataReadyCallback(&ready, &argument));
    EXPECT_EQ(ready, &stpInProcessDataReady);
    EXPECT_EQ(argument, firstId);
    EXPECT_TRUE(STPTransport::anyExists());
  }
  EXPECT_FALSE(STPTransport::anyExists());
  EXPECT_EQ(stpFindTransportById(firstId), nullptr);
  EXPECT_EQ(stpFindTransportById(firstId + 1), nullptr);
  TransportRef c;
  EXPECT_EQ(c->getId(), firstId + 2);  // never reused
  for (int32_t unknown : {0, -1, firstId, INT32_MAX}) stpInProcessDataReady(unknown);
}

TEST_F(TransportLife, ReferenceCountingDestroysOnTheLastRelease) {
  STPTransport* t = new STPTransport();
  const int32_t id = t->getId();
  t->addRef();
  EXPECT_EQ(t->getRefCount(), 2);
  t->release();
  EXPECT_EQ(stpFindTransportById(id), t);
  t->release();
  EXPECT_EQ(stpFindTransportById(id), nullptr);
}

// A close empties buffers and replies; listeners, unclaimed and kept
// messages survive it.
TEST_F(TransportLife, CloseKeepsListenersUnclaimedAndKeptMessages) {
  TransportRef t;
  RecordingListener refusing;
  refusing.answer = false;
  t->addListener(1, 2, &refusing, STP_MSG_ASCII);
  {
    HostHalf host;
    host.attach(*t);
    host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII, "kept "), packet(1, 2, 3, 0, STP_MSG_CONTROL, "early "),
                       packet(1, 2, 4, 9, STP_MSG_REPLY, "reply ")}));
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, 0);
    t->enqueueMessage(m);
    delete m;
    EXPECT_TRUE(t->hasQueuedOutput());
    t->close();
  }
  EXPECT_FALSE(t->hasQueuedOutput());
  EXPECT_EQ(t->takeResponse(9), nullptr);
  EXPECT_TRUE(t->hasKeptMessages());
  RecordingListener control;
  t->addListener(1, 2, &control, STP_MSG_CONTROL);
  EXPECT_TRUE(t->dispatchUnclaimed(1, 2, STP_MSG_CONTROL));
  ASSERT_EQ(control.seen.size(), 1u);
  EXPECT_EQ(control.seen[0].header.seq, 3);
  refusing.answer = true;
  t->parsePackets();
  EXPECT_EQ(refusing.seen.size(), 2u);
  EXPECT_FALSE(t->hasKeptMessages());
}

// ---- Queuing ------------------------------------------------------------------------------

class Queuing : public CallStateTest {};

TEST_F(Queuing, TypeZeroIsRefusedAndLeavesTheBufferAlone) {
  TransportRef t;
  STPMessage* m = t->newMessage(2, 1, STP_MSG_INVALID, 0, 0);
  STPStatus status;
  EXPECT_EQ(t->sendMessage(m, nullptr, &status), 0);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.text, "[enqueueMessage]: invalid message header");
  EXPECT_EQ(t->enqueueMessage(m), 0);
  EXPECT_FALSE(t->getLastEnqueued(nullptr, nullptr));
  int32_t* pending = nullptr;
  t->getWriteBuffer(nullptr, &pending, nullptr, nullptr);
  EXPECT_EQ(*pending, 0);
  delete m;
}

TEST_F(Queuing, QueuedBytesAreThePacketAndTheLastTypeAndIdAreKept) {
  TransportRef t;
  STPMessage* m = t->newMessage(2, 1, STP_MSG_BINARY, 7, 0x41);
  m->buffer.putText("abcde");
  const int32_t seq = t->enqueueMessage(m);
  int32_t* start = nullptr;
  int32_t* pending = nullptr;
  char** storage = nullptr;
  t->getWriteBuffer(&start, &pending, nullptr, &storage);
  EXPECT_EQ(Bytes(*storage + *start, *storage + *start + *pending), bytesOf(*m));
  const std::vector<wirepeer::Packet> got = stp_test::framed(bytesOf(*m));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header.seq, seq);
  int32_t type = 0;
  int32_t id = 0;
  EXPECT_TRUE(t->getLastEnqueued(&type, &id));
  EXPECT_EQ(type, STP_MSG_BINARY);
  EXPECT_EQ(id, 7);
  delete m;
}

// 2000 bytes pending at offset 30000 of 32768, and a packet of 4000: the
// pending bytes move to the front of new storage of 6000 bytes.
TEST_F(Queuing, ANewPacketThatDoesNotFitCompactsIntoNewStorage) {
  TransportRef t;
  int32_t* start = nullptr;
  int32_t* pending = nullptr;
  int32_t* capacity = nullptr;
  char** storage = nullptr;
  t->getWriteBuffer(&start, &pending, &capacity, &storage);
  ASSERT_EQ(*capacity, 32768);
  std::memset(*storage + 30000, 0xAB, 2000);
  *start = 30000;
  *pending = 2000;
  const char* old = *storage;
  STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, 0);
  m->buffer.putText(std::string(3952, 'p').c_str());
  t->enqueueMessage(m);
  ASSERT_EQ(m->header.bodyLength, 3956);
  EXPECT_NE(*storage, old);
  EXPECT_EQ(*capacity, 6000);
  EXPECT_EQ(*start, 0);
  EXPECT_EQ(*pending, 6000);
  EXPECT_EQ(Bytes(*storage, *storage + 2000), Bytes(2000, 0xAB));
  EXPECT_EQ(Bytes(*storage + 2000, *storage + 6000), bytesOf(*m));
  delete m;
}

// ---- Framing -------------------------------------------------------------------------------

class Framing : public HostedTransport {};

TEST_F(Framing, TooFewBytesWaitForMore) {
  const Bytes p = packet(1, 2, 2, 0, STP_MSG_ASCII, "hello ");
  host.write(Bytes(p.begin(), p.begin() + 7));
  EXPECT_TRUE(listener.seen.empty());
  host.write(Bytes(p.begin() + 7, p.begin() + 44));  // a whole header, the body still missing
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(t->getReadBuffer().pending, 44);
  host.write(Bytes(p.begin() + 44, p.end()));
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].header.seq, 2);
  EXPECT_EQ(t->getReadBuffer().pending, 0);
}

TEST_F(Framing, TwoPacketsInOneReadAreDispatchedInOrder) {
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII, "one "), packet(1, 2, 3, 0, STP_MSG_ASCII, "two ")}));
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].header.seq, 2);
  EXPECT_EQ(listener.seen[1].header.seq, 3);
}

// A body whose length is not a multiple of 4 is followed by filler; a read
// that ends between body and filler waits for the filler, and the stream
// stays framed.
TEST_F(Framing, FillerAfterAnOddBodyIsWaitedForAndConsumed) {
  const Bytes odd = wirepeer::encodeRaw(stp_test::header(44, 5, 1, 2, 2, 0, STP_MSG_ASCII), Bytes{'a', 'b', 'c', 'd', 'e'});
  ASSERT_EQ(odd.size(), 52u);
  host.write(Bytes(odd.begin(), odd.begin() + 49));
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(t->getReadBuffer().pending, 49);
  host.write(concat({Bytes(odd.begin() + 49, odd.end()), packet(1, 2, 3, 0, STP_MSG_ASCII, "next ")}));
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].body, (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(listener.seen[1].header.seq, 3);
  EXPECT_EQ(t->getReadBuffer().pending, 0);
}

// A large packet that completes in the read buffer is handed to its message
// with the storage; what follows it in the same read stays in the read
// buffer, whole packets are routed and a packet not yet whole waits. Each
// received copy ends in a zero word behind its body. An odd body whose
// filler came with it is handed over likewise.
TEST_F(Framing, ALargePacketIsHandedOverAndWhatFollowsItStays) {
  std::string content(100000, 'L');
  content[0] = '[';
  content.back() = ']';
  const Bytes large = packet(1, 2, 2, 0, STP_MSG_ASCII, content);
  const Bytes odd = wirepeer::encodeRaw(stp_test::header(44, 70001, 1, 2, 3, 0, STP_MSG_ASCII), Bytes(70001, 'o'));
  const Bytes small = packet(1, 2, 4, 0, STP_MSG_ASCII, "after ");
  const Bytes last = packet(1, 2, 5, 0, STP_MSG_ASCII, "last ");
  std::vector<std::string> texts;
  listener.onMessage = [&](STPIncomingMessage* m) {
    texts.emplace_back(m->asciiNext);
    return true;
  };
  host.write(Bytes(large.begin(), large.begin() + 100));
  host.write(concat({Bytes(large.begin() + 100, large.end()), small, Bytes(last.begin(), last.begin() + 10)}));
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(texts[0], content);
  EXPECT_EQ(listener.seen[0].body.size(), content.size() + 4);
  EXPECT_EQ(texts[1], "after ");
  EXPECT_EQ(t->getReadBuffer().pending, 10);
  host.write(concat({Bytes(last.begin() + 10, last.end()), Bytes(odd.begin(), odd.begin() + 60)}));
  host.write(Bytes(odd.begin() + 60, odd.end()));
  ASSERT_EQ(listener.seen.size(), 4u);
  EXPECT_EQ(texts[2], "last ");
  EXPECT_EQ(texts[3], std::string(70001, 'o'));
  EXPECT_EQ(listener.seen[3].header.bodyLength, 70001);
  EXPECT_EQ(t->getReadBuffer().pending, 0);
}

TEST_F(Framing, AHeaderOf48PutsTheBodyAt48AndTheNextPacketAt64) {
  const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes first = wirepeer::encodeRaw(stp_test::header(48, 16, 1, 2, 2, 0, STP_MSG_ASCII), body);
  ASSERT_EQ(first.size(), 64u);
  host.write(concat({first, packet(1, 2, 3, 0, STP_MSG_ASCII)}));
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].header.headerLength, 48);
  EXPECT_EQ(listener.seen[0].body, body);
  EXPECT_EQ(listener.seen[1].header.seq, 3);
}

struct InvalidCase {
  const char* name;
  int32_t headerLength;
  int32_t bodyLength;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

const InvalidCase kInvalidCases[] = {
    {"header_of_30", 30, 4},
    {"header_of_34", 34, 4},
    {"header_of_132", 132, 4},
    {"header_of_28", 28, 4},
    {"header_of_0", 0, 0},
    {"negative_body", 44, -1},
    {"body_over_64_mib", 44, STP_MAX_BODY_LENGTH + 1},
    {"lengths_that_overflow_32_bits", 128, INT32_MAX - 3},
};

class InvalidHeader : public Framing, public ::testing::WithParamInterface<InvalidCase> {};

// Refused at once, without waiting for the bytes announced: the connection
// closes with code 1.
TEST_P(InvalidHeader, ClosesTheConnection) {
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII, "fine "),
                     wirepeer::wordBytes({static_cast<uint32_t>(GetParam().headerLength),
                                          static_cast<uint32_t>(GetParam().bodyLength), 1, 2, 3, 0, 14, 0}),
                     packet(1, 2, 4, 0, STP_MSG_ASCII, "after ")}));
  EXPECT_EQ(listener.seen.size(), 1u);
  EXPECT_TRUE(t->isDown());
  EXPECT_EQ(t->getStatus()->code, 1);
  EXPECT_STREQ(t->getStatus()->text, "[handleRead]: remote host sent invalid packet");
  EXPECT_EQ(t->getReadBuffer().pending, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, InvalidHeader, ::testing::ValuesIn(kInvalidCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One stream of packets with header lengths 32, 44, 48 and 128 and body
// lengths 0, 4, 5 and 16, written by the wire peer, split at every byte
// offset: every split dispatches the same messages in the same order.
class SplitStream : public CallStateTest {
 protected:
  static Bytes stream(std::vector<Seen>* expected) {
    Bytes out;
    int32_t seq = 2;
    for (int32_t hl : {32, 44, 48, 128}) {
      for (int32_t bl : {0, 4, 5, 16}) {
        wirepeer::Header h = stp_test::header(hl, bl, 1, 2, seq, 0, STP_MSG_ASCII, seq * 3, 0x41, 0x00010000 | seq, 1);
        Bytes body;
        for (int32_t i = 0; i < bl; ++i) body.push_back(static_cast<uint8_t>(seq * 16 + i));
        const Bytes bytes = wirepeer::encodeRaw(h, body);
        out.insert(out.end(), bytes.begin(), bytes.end());
        STPHeader want{hl, bl, 1, 2, seq, 0, STP_MSG_ASCII, seq * 3, 0x41, 0x00010000 | seq, 1};
        if (hl < 44) {  // the short header lacks the last three words
          want.flags = 0;
          want.chainId = 0;
          want.depth = 0;
        }
        expected->push_back(Seen{want, body});
        ++seq;
      }
    }
    return out;
  }
};

TEST_F(SplitStream, EverySplitDispatchesTheSameMessagesInOrder) {
  std::vector<Seen> expected;
  const Bytes all = stream(&expected);
  for (size_t split = 0; split <= all.size(); ++split) {
    TransportRef t;
    RecordingListener listener;
    t->addListener(1, 2, &listener, STP_MSG_ASCII);
    {
      LinkedPeer host(*t);
      const auto at = all.begin() + static_cast<std::ptrdiff_t>(split);
      for (const Bytes& part : {Bytes(all.begin(), at), Bytes(at, all.end())}) {
        if (!part.empty()) {
          ASSERT_TRUE(host.peer.sendBytes(part));
        }
      }
    }
    ASSERT_EQ(listener.seen, expected) << "split at " << split;
    ASSERT_EQ(t->getReadBuffer().pending, 0) << "split at " << split;
    ASSERT_FALSE(t->isDown());
  }
}

// ---- The in-process protocol -----------------------------------------------------------------

class InProcess : public HostedTransport {};

TEST_F(InProcess, TheReaderClearsThePeersPendingCountAndStartOffset) {
  const Bytes p = packet(1, 2, 2, 0, STP_MSG_ASCII, "x ");
  host.write(concat({Bytes(100, 0xEE), p}), false);
  host.setFields(100, static_cast<int>(p.size()));
  EXPECT_TRUE(t->wantsRead());
  t->handleRead();
  EXPECT_EQ(host.pending(), 0);
  EXPECT_EQ(host.start(), 0);
  EXPECT_FALSE(t->wantsRead());
  ASSERT_EQ(listener.seen.size(), 1u);
  STPStatus status;
  t->handleRead(&status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(t->getReadBuffer().pending, 0);
}

// Only the full sends call the peer; bare queuing leaves it to the peer to
// come and take the bytes.
TEST_F(InProcess, OnlyFullSendsCallThePeer) {
  STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  t->enqueueMessage(m);
  EXPECT_EQ(host.readyCalls(), 0);
  EXPECT_TRUE(t->hasQueuedOutput());
  EXPECT_FALSE(t->needsWrite());
  EXPECT_EQ(stp_test::framed(host.take()).size(), 1u);
  EXPECT_FALSE(t->hasQueuedOutput());
  EXPECT_NE(t->sendAndFlush(m, 2), 0);
  EXPECT_EQ(host.readyCalls(), 1);
  EXPECT_NE(t->sendMessage(m, nullptr), 0);
  EXPECT_EQ(host.readyCalls(), 2);
  const std::vector<wirepeer::Packet> got = stp_test::framed(host.take());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].header.seq, got[0].header.seq + 1);
  delete m;
}

TEST_F(InProcess, PeerFieldsThatDescribeNoBytesOfItsStorageCloseTheConnection) {
  host.write(packet(1, 2, 2, 0, STP_MSG_ASCII), false);
  host.setFields(-4, 8);
  t->handleRead();
  EXPECT_TRUE(t->isDown());
  EXPECT_STREQ(t->getStatus()->text, "[handleRead]: remote host sent invalid packet");
  EXPECT_TRUE(listener.seen.empty());
}

TEST_F(InProcess, ServiceOnceIsOneReadStepThatReturnsAtOnce) {
  t->serviceOnce(10000);
  EXPECT_EQ(t->getStatus()->code, 0);
  host.write(packet(1, 2, 2, 0, STP_MSG_ASCII), false);
  t->serviceOnce(10000);
  EXPECT_EQ(listener.seen.size(), 1u);
}

TEST_F(InProcess, MissingPeerFieldsAreRefused) {
  TransportRef other;
  int32_t field = 0;
  char* storage = nullptr;
  EXPECT_FALSE(other->useSharedBuffers(nullptr, &field, &field, &storage, nullptr, 0));
  EXPECT_FALSE(other->useSharedBuffers(&field, &field, &field, nullptr, nullptr, 0));
  EXPECT_FALSE(other->isConnected());
  EXPECT_FALSE(STPTransport::createInProcessPair(nullptr, nullptr));
  EXPECT_FALSE(STPTransport::linkInProcessPair(other.get(), nullptr));
}

// A read buffer that grew beyond 4194432 bytes is given back down to that
// once empty; one that grew less keeps its storage. The read buffer holds
// what arrives in pieces: a whole packet is cut out of the peer's buffer
// where it lies and leaves the read buffer as it was.
TEST_F(InProcess, AnEmptiedReadBufferShrinksTo4194432) {
  auto inTwoPieces = [&](const Bytes& p) {
    host.write(Bytes(p.begin(), p.begin() + 100));
    host.write(Bytes(p.begin() + 100, p.end()));
  };
  inTwoPieces(packet(1, 2, 2, 0, STP_MSG_ASCII, std::string(3000000, 'r')));
  const int32_t grown = t->getReadBuffer().capacity;
  EXPECT_GT(grown, 3000000);
  EXPECT_LE(grown, STP_SHRINK_SIZE);
  host.write(packet(1, 2, 3, 0, STP_MSG_ASCII, "small "));
  EXPECT_EQ(t->getReadBuffer().capacity, grown);
  inTwoPieces(packet(1, 2, 4, 0, STP_MSG_ASCII, std::string(5000000, 'R')));
  EXPECT_EQ(t->getReadBuffer().capacity, STP_SHRINK_SIZE);
  EXPECT_EQ(t->getReadBuffer().pending, 0);
  EXPECT_EQ(listener.seen.size(), 3u);
  EXPECT_EQ(listener.seen[2].body.size(), 5000004u);
  host.write(packet(1, 2, 5, 0, STP_MSG_ASCII, std::string(5000000, 'W')));
  EXPECT_EQ(t->getReadBuffer().capacity, STP_SHRINK_SIZE);
  ASSERT_EQ(listener.seen.size(), 4u);
  EXPECT_EQ(listener.seen[3].body.size(), 5000004u);
  EXPECT_EQ(host.pending(), 0);
}

// Two transports of one process joined as a pair, without callbacks: each
// side takes the other's bytes when it reads.
TEST_F(InProcess, APairReadsEachOthersBuffers) {
  STPTransport* first = nullptr;
  STPTransport* second = nullptr;
  ASSERT_TRUE(STPTransport::createInProcessPair(&first, &second));
  TransportRef a(first);
  TransportRef b(second);
  RecordingListener got;
  b->addListener(2, 1, &got, STP_MSG_ASCII);
  STPMessage* m = a->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  EXPECT_NE(a->sendMessage(m, nullptr), 0);
  EXPECT_TRUE(b->wantsRead());
  EXPECT_TRUE(got.seen.empty());
  b->serviceOnce(0);
  EXPECT_EQ(got.seen.size(), 1u);
  EXPECT_FALSE(a->hasQueuedOutput());
  delete m;
}

// A side that has been closed no longer looks at its peer's buffer, which
// may be gone: with bytes waiting there it does not want to read, and it
// still answers once the peer has been destroyed.
TEST_F(InProcess, AClosedSideNoLongerLooksAtItsPeer) {
  STPTransport* first = nullptr;
  STPTransport* second = nullptr;
  ASSERT_TRUE(STPTransport::createInProcessPair(&first, &second));
  TransportRef b(second);
  STPMessage* m = first->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  EXPECT_NE(first->sendMessage(m, nullptr), 0);
  delete m;
  EXPECT_TRUE(b->wantsRead());
  b->close();
  EXPECT_FALSE(b->wantsRead());
  first->release();
  EXPECT_FALSE(b->wantsRead());
  b->serviceOnce(0);
  EXPECT_TRUE(b->isDown());
}

// ---- Re-entrancy ----------------------------------------------------------------------------------

// Serves one request as an endpoint does: inside the message's call
// context, with the reply sent by sendAndFlush.
void serveRequest(STPTransport& t, STPIncomingMessage* m, const char* answer) {
  stpIncrementMessageDepth();
  stpPushCallContext(m->header.chainId, m->header.depth, m->header.flags);
  STPMessage* reply = t.newReply(m->header.receiverRN, m->header.senderRN, m->header.seq, 0);
  reply->buffer.putText(answer);
  t.sendAndFlush(reply, 2);
  delete reply;
  stpPopCallContext();
  stpDecrementMessageDepth();
}

class Reentry : public CallStateTest {};

// The peer answers a request with a nested request of the same call chain
// before it replies; both arrive inside the send, and the reply waits in
// the response list for awaitResponse.
TEST_F(Reentry, NestedRequestAndReplyArriveInsideTheSend) {
  TransportRef t;
  RecordingListener server;
  bool deliverable = false;
  server.onMessage = [&](STPIncomingMessage* m) {
    m->header.flags |= STP_FLAG_IN_CHAIN;  // what the receiving row adds
    deliverable = t->canDeliverNow(m);
    serveRequest(*t, m, "answer ");
    return true;
  };
  t->addListener(1, 2, &server, STP_MSG_ASCII);
  LinkedPeer host(*t);
  std::optional<wirepeer::Packet> nestedReply;
  host.peer.handle("ping", [&](const wirepeer::Packet&, wirepeer::Packet* reply) {
    wirepeer::Packet ask = host.peer.ascii("ask", wirepeer::AsciiWriter());
    nestedReply = host.peer.request(ask, std::chrono::seconds(30));
    reply->body = wirepeer::AsciiWriter().putWord("said", "pong").bytes();
  });

  STPMessage* ping = t->newMessage(2, 1, STP_MSG_ASCII, -1, STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT);
  ping->buffer.putText("ping ");
  const int32_t chain = ping->header.chainId;
  const int32_t seq = t->sendMessage(ping, nullptr);
  delete ping;
  ASSERT_NE(seq, 0);
  EXPECT_EQ(stpGetMessageDepth(), 1);

  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0].header.chainId, chain);
  EXPECT_EQ(server.seen[0].header.depth, 2);
  EXPECT_TRUE(deliverable);
  ASSERT_TRUE(nestedReply);
  EXPECT_EQ(nestedReply->text(), "answer ");
  EXPECT_EQ(nestedReply->header.depth, 2);

  STPIncomingMessage* reply = t->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply->asciiNext), "said:pong ");
  EXPECT_EQ(reply->header.inReplyTo, seq);
  delete reply;
  EXPECT_TRUE(host.peer.faults().empty());
}

// The parse holds its own reference: a handler that releases the last
// other one does not destroy the transport before the parse is over.
TEST_F(Reentry, AHandlerMayReleaseTheLastOutsideReference) {
  TransportRef owner;
  const int32_t id = owner->getId();
  RecordingListener listener;
  listener.onMessage = [&](STPIncomingMessage* m) {
    if (m->header.seq == 2) owner.forget()->release();
    EXPECT_NE(stpFindTransportById(id), nullptr);
    return true;
  };
  owner->addListener(1, 2, &listener, STP_MSG_ASCII);
  HostHalf host;
  host.attach(*owner);
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII), packet(1, 2, 3, 0, STP_MSG_ASCII)}));
  EXPECT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(stpFindTransportById(id), nullptr);
}

}  // namespace
