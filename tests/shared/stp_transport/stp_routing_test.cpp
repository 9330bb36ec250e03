#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_trace_host.h"
#include "message_capture.h"
#include "plat_socket.h"
#include "stp_test_support.h"
#include "stp_transport.h"
#include "trace_decoder.h"

namespace {

using stp_test::Bytes;
using stp_test::CallStateTest;
using stp_test::concat;
using stp_test::HostHalf;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::TransportRef;

class Routing : public CallStateTest {
 protected:
  Routing() { host.attach(*t); }
  TransportRef t;
  HostHalf host;
};

TEST_F(Routing, ListenersGetTheMessagesOfTheirKeyOnly) {
  RecordingListener ascii;
  RecordingListener binary;
  t->addListener(1, 2, &ascii, STP_MSG_ASCII);
  t->addListener(1, 2, &binary, STP_MSG_BINARY);
  t->addListener(1, 2, nullptr, STP_MSG_COMMAND);  // ignored
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII), packet(1, 2, 3, 0, STP_MSG_BINARY),
                     packet(1, 3, 4, 0, STP_MSG_ASCII), packet(3, 2, 5, 0, STP_MSG_ASCII),
                     packet(1, 2, 6, 0, STP_MSG_COMMAND)}));
  ASSERT_EQ(ascii.seen.size(), 1u);
  EXPECT_EQ(ascii.seen[0].header.seq, 2);
  ASSERT_EQ(binary.seen.size(), 1u);
  EXPECT_EQ(binary.seen[0].header.seq, 3);
  for (auto [sender, receiver, type] : {std::tuple{1, 3, 14}, std::tuple{3, 2, 14}, std::tuple{1, 2, 13}}) {
    EXPECT_TRUE(t->dispatchUnclaimed(sender, receiver, type)) << sender << receiver << type;
  }
}

// Several listeners of one key are called in the order of registration,
// from a snapshot: one removed meanwhile is skipped, one added meanwhile is
// not called.
TEST_F(Routing, SeveralListenersOfOneKeyRunFromASnapshot) {
  std::vector<std::string> calls;
  RecordingListener first, second, third, late;
  first.onMessage = [&](STPIncomingMessage*) {
    calls.push_back("first");
    t->removeListener(&second);
    t->addListener(1, 2, &late, STP_MSG_ASCII);
    return true;
  };
  second.onMessage = [&](STPIncomingMessage*) {
    calls.push_back("second");
    return true;
  };
  third.onMessage = [&](STPIncomingMessage*) {
    calls.push_back("third");
    return true;
  };
  t->addListener(1, 2, &first, STP_MSG_ASCII);
  t->addListener(1, 2, &second, STP_MSG_ASCII);
  t->addListener(1, 2, &third, STP_MSG_ASCII);
  host.write(packet(1, 2, 2, 0, STP_MSG_ASCII));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  EXPECT_TRUE(late.seen.empty());
  EXPECT_FALSE(t->dispatchUnclaimed(1, 2, STP_MSG_ASCII));
}

TEST_F(Routing, RemoveListenerRemovesEveryRegistration) {
  RecordingListener l;
  for (int32_t type : {12, 13, 14, 15}) t->addListener(1, 2, &l, type);
  t->removeListener(&l);
  host.write(concat({packet(1, 2, 2, 0, 12), packet(1, 2, 3, 0, 15)}));
  EXPECT_TRUE(l.seen.empty());
  EXPECT_TRUE(t->dispatchUnclaimed(1, 2, 12));
  EXPECT_TRUE(t->dispatchUnclaimed(1, 2, 15));
}

// A control message that arrives before its endpoint listens waits
// unclaimed until the endpoint asks for it.
TEST_F(Routing, AnEarlyControlMessageIsDeliveredOnceItsListenerAsks) {
  host.write(packet(1, 2, 2, 0, STP_MSG_CONTROL, "name:host "));
  RecordingListener endpoint;
  t->addListener(1, 2, &endpoint, STP_MSG_CONTROL);
  EXPECT_TRUE(endpoint.seen.empty());
  EXPECT_TRUE(t->dispatchUnclaimed(1, 2, STP_MSG_CONTROL));
  ASSERT_EQ(endpoint.seen.size(), 1u);
  EXPECT_EQ(endpoint.seen[0].header.seq, 2);
  EXPECT_FALSE(t->dispatchUnclaimed(1, 2, STP_MSG_CONTROL));
}

TEST_F(Routing, AReplyNobodyAwaitsIsKeptForTakeResponse) {
  host.write(concat({packet(1, 2, 5, 40, STP_MSG_REPLY, "late "), packet(1, 2, 6, 41, STP_MSG_REPLY)}));
  EXPECT_EQ(t->takeResponse(42), nullptr);
  STPIncomingMessage* reply = t->takeResponse(40);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->header.seq, 5);
  EXPECT_EQ(std::string(reply->asciiNext), "late ");
  delete reply;
  EXPECT_EQ(t->takeResponse(40), nullptr);
}

// A refused message is kept and offered again, unchanged, at the next
// parse once the delivery rule allows it.
TEST_F(Routing, ARefusedMessageIsOfferedAgainWhenTheRuleAllows) {
  RecordingListener l;
  l.answer = false;
  t->addListener(1, 2, &l, STP_MSG_ASCII);
  host.write(packet(1, 2, 2, 0, STP_MSG_ASCII, "later ", STP_FLAG_IN_CHAIN, 0x00000007, 1));
  ASSERT_EQ(l.seen.size(), 1u);
  EXPECT_TRUE(t->hasKeptMessages());

  stpIncrementMessageDepth();  // inside another call: the rule refuses
  EXPECT_FALSE(t->hasPendingWork());
  t->parsePackets();
  EXPECT_EQ(l.seen.size(), 1u);
  stpDecrementMessageDepth();

  EXPECT_TRUE(t->hasPendingWork());
  l.answer = true;
  t->parsePackets();
  ASSERT_EQ(l.seen.size(), 2u);
  EXPECT_EQ(l.seen[1], l.seen[0]);
  EXPECT_FALSE(t->hasKeptMessages());
}

// A listener that refuses what the rule allows is asked once per parse,
// not for ever.
TEST_F(Routing, AListenerThatAlwaysRefusesIsAskedOncePerParse) {
  RecordingListener l;
  l.answer = false;
  t->addListener(1, 2, &l, STP_MSG_ASCII);
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_ASCII), packet(1, 2, 3, 0, STP_MSG_ASCII)}));
  EXPECT_EQ(l.seen.size(), 2u);
  t->parsePackets();
  EXPECT_EQ(l.seen.size(), 4u);
  EXPECT_EQ(l.seen[2].header.seq, 2);
  EXPECT_EQ(l.seen[3].header.seq, 3);
}

TEST_F(Routing, TransportLevelTypesAreDroppedNotedOrWarnedAbout) {
  RecordingListener l;
  for (int32_t type : {4, 5, 6}) t->addListener(1, 2, &l, type);
  MessageCapture messages;
  host.write(concat({packet(1, 2, 2, 0, STP_MSG_TRANSPORT), packet(1, 2, 3, 0, STP_MSG_SYNC),
                     packet(1, 2, 4, 0, STP_MSG_CHANNEL)}));
  EXPECT_TRUE(l.seen.empty());
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"4:Channels are not supported."}));
  for (int32_t type : {4, 5, 6}) EXPECT_FALSE(t->dispatchUnclaimed(1, 2, type));
  EXPECT_FALSE(t->takeSyncPair(2, 1));
  EXPECT_TRUE(t->takeSyncPair(1, 2));
  EXPECT_FALSE(t->takeSyncPair(1, 2));
  EXPECT_FALSE(t->isDown());
}

// ---- What nobody takes is bounded ------------------------------------------------------

class Bounds : public Routing {
 protected:
  Bounds() { fake_trace::install(); }
  ~Bounds() override { fake_trace::reset(); }
  static std::vector<std::string> traceLines() {
    trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return trace_decoder::texts(decoded.events, "STPTransport");
  }
};

TEST_F(Bounds, UnclaimedMessagesBeyondTheBoundDropTheOldest) {
  Bytes stream;
  for (int32_t i = 0; i <= STP_MAX_UNCLAIMED; ++i) {
    const Bytes p = packet(1, 2, 2 + i, 0, STP_MSG_CONTROL);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  host.write(stream);
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Dropping the oldest unclaimed message (1,2,12) seq 2 in reply to 0: more than 1024 are kept");
  RecordingListener l;
  t->addListener(1, 2, &l, STP_MSG_CONTROL);
  int kept = 0;
  while (t->dispatchUnclaimed(1, 2, STP_MSG_CONTROL)) ++kept;
  EXPECT_EQ(kept, STP_MAX_UNCLAIMED);
  ASSERT_FALSE(l.seen.empty());
  EXPECT_EQ(l.seen.front().header.seq, 3);
}

// Untaken replies are bounded; the reply to a request that is still being
// waited for never counts and is never dropped, however many others come.
TEST_F(Bounds, UntakenRepliesBeyondTheBoundDropTheOldestButNotAnAwaitedOne) {
  STPMessage* request = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
  const int32_t seq = t->sendMessage(request, nullptr);
  delete request;
  ASSERT_NE(seq, 0);
  Bytes stream = packet(1, 2, 2, seq, STP_MSG_REPLY, "mine ");
  const int32_t flood = STP_MAX_UNTAKEN_REPLIES + 76;
  for (int32_t i = 0; i < flood; ++i) {
    const Bytes p = packet(1, 2, 3 + i, 1000 + i, STP_MSG_REPLY);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  host.write(stream);
  EXPECT_EQ(traceLines().size(), 76u);
  STPIncomingMessage* mine = t->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(std::string(mine->asciiNext), "mine ");
  delete mine;
  EXPECT_EQ(t->takeResponse(1000 + 75), nullptr);
  STPIncomingMessage* oldestKept = t->takeResponse(1000 + 76);
  EXPECT_NE(oldestKept, nullptr);
  delete oldestKept;
}

// The bytes bound: messages of 1 MiB of content take 1048624 bytes each
// with their headers and final words, so 63 of them stay within 64 MiB.
constexpr int32_t kMiBMessages = 70;
constexpr int32_t kMiBKept = 63;

std::string mebibyte() { return std::string(1 << 20, 'u'); }

// Of 70 one-way messages of 1 MiB to an endpoint nobody listens on, the
// newest 63 are kept, however few they are by count.
TEST_F(Bounds, UnclaimedMessagesBeyondTheBytesBoundDropTheOldest) {
  const std::string content = mebibyte();
  for (int32_t i = 0; i < kMiBMessages; ++i) host.write(packet(1, 9, 2 + i, 0, STP_MSG_ASCII, content, STP_FLAG_ONE_WAY));
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), size_t(kMiBMessages - kMiBKept));
  EXPECT_EQ(lines[0],
            "Dropping the oldest unclaimed message (1,9,14) seq 2 in reply to 0: more than 67108864 bytes are kept");
  RecordingListener l;
  t->addListener(1, 9, &l, STP_MSG_ASCII);
  while (t->dispatchUnclaimed(1, 9, STP_MSG_ASCII)) {
  }
  ASSERT_EQ(l.seen.size(), size_t(kMiBKept));
  EXPECT_EQ(l.seen.front().header.seq, 2 + kMiBMessages - kMiBKept);
  EXPECT_EQ(l.seen.front().body.size(), content.size() + 4);
}

// Untaken replies are bounded by their bytes in the same way; the reply of
// a request in flight neither counts nor is dropped.
TEST_F(Bounds, UntakenRepliesBeyondTheBytesBoundDropTheOldestButNotAnAwaitedOne) {
  STPMessage* request = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
  const int32_t seq = t->sendMessage(request, nullptr);
  delete request;
  ASSERT_NE(seq, 0);
  const std::string content = mebibyte();
  host.write(packet(1, 2, 2, seq, STP_MSG_REPLY, content));
  for (int32_t i = 0; i < kMiBMessages; ++i) host.write(packet(1, 2, 3 + i, 1000 + i, STP_MSG_REPLY, content));
  STPIncomingMessage* mine = t->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->header.bodyLength, int32_t(content.size()) + 4);
  delete mine;
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), size_t(kMiBMessages - kMiBKept));
  EXPECT_EQ(lines[0], "Dropping the oldest untaken reply (1,2,-1) seq 3 in reply to 1000: more than 67108864 bytes are kept");
  const int32_t firstKept = 1000 + kMiBMessages - kMiBKept;
  EXPECT_EQ(t->takeResponse(firstKept - 1), nullptr);
  for (int32_t r = firstKept; r < 1000 + kMiBMessages; ++r) {
    STPIncomingMessage* kept = t->takeResponse(r);
    ASSERT_NE(kept, nullptr) << r;
    delete kept;
  }
}

TEST_F(Bounds, SyncPairsBeyondTheBoundDropTheOldest) {
  Bytes stream;
  for (int32_t i = 0; i <= STP_MAX_SYNC_PAIRS; ++i) {
    const Bytes p = packet(i == 0 ? 7 : 1, 2, 2 + i, 0, STP_MSG_SYNC);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  host.write(stream);
  EXPECT_FALSE(t->takeSyncPair(7, 2));
  EXPECT_TRUE(t->takeSyncPair(1, 2));
  EXPECT_EQ(traceLines().size(), 1u);
}

// ---- The delivery rule on the transport's replies ------------------------------------------

// A reply that waits untaken holds back later messages of its sender at
// its depth, even with STP_FLAG_ANY_TIME; other depths pass.
TEST_F(Routing, AnUntakenReplyHoldsBackItsSendersMessagesAtItsDepth) {
  host.onReadyCall = [&] { host.write(packet(1, 2, 2, 2, STP_MSG_REPLY, "", 0, 0x00000009, 2), false); };
  STPMessage* request = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
  const int32_t seq = t->sendMessage(request, nullptr);
  delete request;
  ASSERT_EQ(seq, 2);
  t->handleRead();  // the reply is queued, not yet taken

  STPMessage sameDepth(1, 2, STP_MSG_ASCII, 0, 0, STP_FLAG_ANY_TIME, 0x00000009, 2 + 0x10000);
  STPMessage deeper(1, 2, STP_MSG_ASCII, 0, 0, STP_FLAG_ANY_TIME, 0x00000009, 3);
  STPMessage otherSender(3, 2, STP_MSG_ASCII, 0, 0, STP_FLAG_ANY_TIME, 0x00000009, 2);
  EXPECT_FALSE(t->canDeliverNow(&sameDepth));
  EXPECT_TRUE(t->canDeliverNow(&deeper));
  EXPECT_TRUE(t->canDeliverNow(&otherSender));

  STPIncomingMessage* reply = t->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  delete reply;
  EXPECT_TRUE(t->canDeliverNow(&sameDepth));
}

// ---- Forwarding ---------------------------------------------------------------------------------

class Forwarding : public CallStateTest {
 protected:
  struct Resolver : STPForwardingResolver {
    STPTransport* transportFor(int32_t receiverRN) override { return receiverRN == 7 ? target : nullptr; }
    STPTransport* target = nullptr;
  };
  Forwarding() {
    sourceHost.attach(*source);
    targetHost.attach(*target);
    resolver.target = target.get();
    source->setForwardingResolver(&resolver);
    source->addListener(1, 2, &local, STP_MSG_ASCII);
  }
  TransportRef source;
  TransportRef target;
  HostHalf sourceHost;
  HostHalf targetHost;
  Resolver resolver;
  RecordingListener local;
};

// A forwarded packet goes unchanged, sequence number and all, into the
// target's write buffer, with the filler after an odd body; the target is
// not called: its own loop writes it.
TEST_F(Forwarding, PacketsForTheTargetGoRawIntoItsWriteBuffer) {
  Bytes odd = wirepeer::encodeRaw(stp_test::header(44, 5, 1, 7, 77, 0, STP_MSG_ASCII, 3, 0x41, 5, 1),
                                  Bytes{'a', 'b', 'c', 'd', 'e'});
  odd[49] = odd[50] = odd[51] = 0xEE;  // filler as a careless sender writes it
  sourceHost.write(Bytes(odd.begin(), odd.begin() + 50));
  EXPECT_FALSE(targetHost.pending() > 0 || target->hasQueuedOutput());
  sourceHost.write(concat({Bytes(odd.begin() + 50, odd.end()), packet(1, 2, 78, 0, STP_MSG_ASCII)}));
  ASSERT_EQ(local.seen.size(), 1u);
  EXPECT_EQ(local.seen[0].header.seq, 78);
  EXPECT_EQ(targetHost.readyCalls(), 0);
  Bytes expected(odd.begin(), odd.begin() + 49);
  expected.resize(52, 0);
  EXPECT_EQ(targetHost.take(), expected);
  EXPECT_EQ(source->getReadBuffer().pending, 0);
}

// A target with more than 10485760 bytes pending stops its source's reading
// until a write step brings it below that, or until it closes.
// A source in socket mode, fed packets for the target through a socket
// pair until the target holds it back.
class HeldBack : public Forwarding {
 protected:
  HeldBack() {
    EXPECT_TRUE(plat_socket_pair(ends));
    EXPECT_TRUE(plat_socket_set_blocking(ends[0], false));
    EXPECT_TRUE(plat_socket_set_blocking(ends[1], false));
    EXPECT_TRUE(socketSource->bindFD(ends[0]));
    socketSource->setForwardingResolver(&resolver);
  }
  ~HeldBack() override { plat_socket_close(ends[1]); }
  void fillUntilHeldBack() {
    while (socketSource->wantsRead()) {
      if (sent == queued.size()) queued.insert(queued.end(), one.begin(), one.end());
      const int64_t n = plat_socket_send(ends[1], queued.data() + sent, queued.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      socketSource->handleRead();
      ASSERT_FALSE(socketSource->isDown()) << socketSource->getStatus()->text;
    }
  }
  TransportRef socketSource;
  PlatSocket ends[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
  const Bytes one = packet(1, 7, 2, 0, STP_MSG_BINARY, std::string(65536, 'f'));
  Bytes queued;
  size_t sent = 0;
};

TEST_F(HeldBack, AFullTargetHoldsBackItsSourceUntilItDrains) {
  fillUntilHeldBack();
  int32_t* pending = nullptr;
  target->getWriteBuffer(nullptr, &pending, nullptr, nullptr);
  EXPECT_GT(*pending, STP_FORWARD_BLOCK_LIMIT);

  target->handleWrite();  // still full: nothing changes
  EXPECT_FALSE(socketSource->wantsRead());
  targetHost.take();
  target->handleWrite();
  EXPECT_TRUE(socketSource->wantsRead());

  fillUntilHeldBack();
  target->close();
  EXPECT_TRUE(socketSource->wantsRead());
}

// A target that was already down when it filled up leaves no relation
// behind when it is destroyed.
TEST_F(HeldBack, ADestroyedTargetReleasesItsSources) {
  target->close();
  fillUntilHeldBack();
  resolver.target = nullptr;
  target.forget()->release();
  EXPECT_TRUE(socketSource->wantsRead());
  socketSource->handleRead();
}

}  // namespace
