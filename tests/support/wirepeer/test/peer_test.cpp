// Two wire peers with different tables talking to each other, over TCP and
// over an in-process buffer pair.
#include "wirepeer_peer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "watchdog.h"
#include "wirepeer_inprocess.h"

namespace wirepeer {
namespace {

constexpr Millis kLimit{20000};
constexpr Millis kForever{std::chrono::hours(1)};  // a wait that only the event under test ends

// Side a sends echo, event and numbers; side b receives them under other
// ids and knows other field names, so every id and number on the wire is
// the other side's.
Interface sideA() {
  Interface i;
  i.sideName = "client";
  // The position is the field number: count 0, data 1, name 2, value 3, while the other side has
  // name 0 and value 1. A number looked up in the wrong table hits another field or none.
  i.tags = {"count", "data", "name", "value"};
  i.receives = {{"ask", kFlagRequest | kFlagBlockingWait}, {"ping", kFlagOneWay}};
  i.sends = {{"echo", 0x41}, {"event", kFlagOneWay}, {"numbers", kFlagRequest}};
  return i;
}

Interface sideB() {
  Interface i;
  i.sideName = "server";
  i.vstamp = "2";
  i.tags = {"name", "value", "zzz"};
  // The last value gives the id outright, away from the positions 0 to 3, so a position sent in
  // place of an announced id would miss. zeta is not in side a's sends, yet a can send it, as the
  // id comes from this side's announcement.
  i.receives = {{"echo", 0x41, "name:%str% | name:%str%", 10},
                {"event", kFlagOneWay, "name:%str%", 11},
                {"numbers", kFlagRequest, "value:%u8% | value:%u8%", 12},
                {"zeta", kFlagRequest, "", 13}};
  i.sends = {{"ask", 0x41}, {"ping", kFlagOneWay}};
  return i;
}

enum class Carrier { Tcp, InProcess };

const char* carrier_text(Carrier carrier) { return carrier == Carrier::Tcp ? "Tcp" : "InProcess"; }

void PrintTo(Carrier carrier, std::ostream* os) { *os << carrier_text(carrier); }

std::string carrierName(const ::testing::TestParamInfo<Carrier>& info) { return carrier_text(info.param); }

bool isAscii(const Packet& p, int32_t id) { return p.header.type == kTypeAscii && p.header.id == id; }

// Connects and negotiates two peers before a test starts, so its body can use names at once. The
// parameter picks the carrier: each test of this fixture runs once over TCP and once in process.
class PeerPair : public ::testing::TestWithParam<Carrier> {
 protected:
  PeerPair() : a(sideA(), 1, 2), b(sideB(), 2, 1) {}

  void SetUp() override {
    if (GetParam() == Carrier::Tcp) {
      std::string why;
      const uint16_t port = b.listenTcp(&why);
      ASSERT_NE(port, 0) << why;
      ASSERT_TRUE(a.connectTcp(port, &why)) << why;
    } else {
      linkInProcess(a, b);
    }
    // Registered before the test body, since roundTrip depends on a reply to zeta. A handler that
    // leaves the reply untouched still answers, with an empty body.
    b.handle("zeta", [](const Packet&, Packet*) {});
    // b is not told to announce itself: it answers a's announcement with its own, which ends the
    // wait in negotiate. Waiting on b as well makes sure that both sides can map names.
    ASSERT_TRUE(a.negotiate(kLimit));
    ASSERT_TRUE(b.awaitNegotiate(kLimit));
  }

  // A request and its reply: everything a sent before has been handled by b.
  void roundTrip() {
    Packet p = a.ascii("zeta", AsciiWriter());
    ASSERT_TRUE(a.request(p, kLimit));
  }

  static std::vector<Packet> ofType(const std::vector<Packet>& packets, int32_t type) {
    std::vector<Packet> out;
    for (const Packet& p : packets) {
      if (p.header.type == type) out.push_back(p);
    }
    return out;
  }

  // Declared before the peers and so destroyed after them, which keeps it in place through their
  // teardown.
  Watchdog watchdog{std::chrono::seconds(60)};
  Peer a;
  Peer b;
};

TEST_P(PeerPair, NegotiationMapsIdsAndFieldNumbersByName) {
  EXPECT_EQ(a.sendId("echo"), 10);
  EXPECT_EQ(a.sendId("event"), 11);
  EXPECT_EQ(a.sendId("numbers"), 12);
  EXPECT_EQ(b.sendId("ask"), 0);
  EXPECT_EQ(b.sendId("ping"), 1);
  EXPECT_EQ(a.peerTag("value"), 1);
  EXPECT_EQ(a.peerTag("count"), -1);
  EXPECT_EQ(b.peerTag("value"), 3);
  EXPECT_EQ(b.peerTag("data"), 1);
  // announcement holds what the peer received, so b shows side a's vstamp, the default 1.
  EXPECT_EQ(b.announcement()->vstamp, "1");
  EXPECT_EQ(a.announcement()->vstamp, "2");
  EXPECT_TRUE(a.faults().empty());
  EXPECT_TRUE(b.faults().empty());
}

TEST_P(PeerPair, AnnouncementsAreOneWayControlMessagesNumberedFrom2) {
  for (Peer* receiver : {&a, &b}) {
    const std::vector<Packet> got = receiver->received();
    ASSERT_FALSE(got.empty());
    const Header& h = got[0].header;
    EXPECT_EQ(h.headerLength, 44);
    EXPECT_EQ(h.type, kTypeControl);
    EXPECT_EQ(h.id, kCtlNegotiate);
    EXPECT_EQ(h.flags, kFlagOneWay);
    EXPECT_EQ(h.seq, 2);
    EXPECT_EQ(h.inReplyTo, 0);
    EXPECT_EQ(h.depth, 1);
    EXPECT_EQ(h.senderRN, receiver == &b ? 1 : 2);
    EXPECT_EQ(h.receiverRN, receiver == &b ? 2 : 1);
  }
}

TEST_P(PeerPair, AnAsciiRequestGetsItsReply) {
  b.handle("echo", [](const Packet& in, Packet* reply) {
    ASSERT_NE(reply, nullptr);
    // The handler sets just the body; type, id, chain and depth of the reply are filled in for it.
    reply->body = AsciiWriter().putString("name", parseAscii(in.text()).string("name")).bytes();
  });
  Packet request = a.ascii("echo", AsciiWriter().putString("name", "hi \"there\"\n"));
  const std::optional<Packet> reply = a.request(request, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.type, kTypeReply);
  EXPECT_EQ(reply->header.id, -1);
  EXPECT_EQ(reply->header.inReplyTo, request.header.seq);
  EXPECT_EQ(reply->header.chainId, request.header.chainId);
  EXPECT_EQ(reply->header.depth, 1);
  EXPECT_EQ(reply->header.flags, 0u);
  EXPECT_EQ(parseAscii(reply->text()).string("name"), "hi \"there\"\n");

  const std::vector<Packet> seen = ofType(b.received(), kTypeAscii);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header.id, 10);
  EXPECT_EQ(seen[0].header.flags, 0x41u);
  // The body opens with the message name, and the quotes and the newline are escaped inside the
  // string.
  EXPECT_EQ(seen[0].text(), "echo name:\"hi \\\"there\\\"\\n\" ");
}

TEST_P(PeerPair, ABinaryRequestIsReadUnderTheWritersNumbersInEitherWordOrder) {
  b.handle("numbers", [this](const Packet& in, Packet* reply) {
    // Fields come in under a's numbers, hence peerTag, and go out under b's own, hence localTag:
    // value is read as 3 and written as 1.
    BinaryReader r(in.body, in.lowWordFirst());
    const std::optional<uint64_t> value = r.number(b.peerTag("value"));
    BinaryWriter w(in.lowWordFirst());
    w.putU64(b.localTag("value"), value.value_or(0) + 1).putString(b.localTag("name"), r.string(b.peerTag("name")));
    reply->body = w.bytes();
    // A reply's flags start at 0, so a handler that writes low word first has to say so, or the
    // reader would take the two halves the wrong way round.
    if (in.lowWordFirst()) reply->header.flags |= kFlagLowWordFirst;
  });
  for (bool lowWordFirst : {false, true}) {
    BinaryWriter w(lowWordFirst);
    w.putU64(a.localTag("value"), 0x0000000100000002ull).putString(a.localTag("name"), "n");
    Packet request = a.binary("numbers", w);
    EXPECT_EQ(request.header.flags, lowWordFirst ? 0x201u : 0x1u);
    const std::optional<Packet> reply = a.request(request, kLimit);
    ASSERT_TRUE(reply) << lowWordFirst;
    BinaryReader r(reply->body, reply->lowWordFirst());
    EXPECT_EQ(r.number(a.peerTag("value")), 0x0000000100000003ull) << lowWordFirst;
    EXPECT_EQ(r.string(a.peerTag("name")), "n");
    EXPECT_TRUE(r.ok()) << r.error();

    const Packet seen = ofType(b.received(), kTypeBinary).back();
    EXPECT_EQ(seen.header.id, 12);
    // The leading word is the same in both orders; the two halves of the 64-bit value change
    // places.
    const Bytes prefix(seen.body.begin(), seen.body.begin() + 12);
    EXPECT_EQ(prefix, wordBytes({0x328, lowWordFirst ? 2u : 1u, lowWordFirst ? 1u : 2u}));
  }
}

TEST_P(PeerPair, ANestedRequestContinuesTheChainOneLevelDeeper) {
  // While a waits for its echo reply it has to serve ask, so both peers are inside request at
  // once. b sends 20, a's handler makes 20 * 2 + 2 = 42 of it, and b passes 42 on in the outer
  // reply.
  b.handle("echo", [this](const Packet&, Packet* reply) {
    // A message built inside a handler takes over the chain of the one being handled and adds one
    // to its depth.
    Packet ask = b.ascii("ask", AsciiWriter().putInt("q", 20));
    const std::optional<Packet> answer = b.request(ask, kLimit);
    // This a is the number from the answer and hides the test's peer of that name; without an
    // answer the reply carries 0.
    const std::optional<uint32_t> a = answer ? parseAscii(answer->text()).u32("a") : std::nullopt;
    reply->body = AsciiWriter().putInt("a", a.value_or(0)).bytes();
  });
  a.handle("ask", [](const Packet& in, Packet* reply) {
    reply->body = AsciiWriter().putInt("a", parseAscii(in.text()).u32("q").value_or(0) * 2 + 2).bytes();
  });
  Packet request = a.ascii("echo", AsciiWriter().putString("name", "x"));
  const std::optional<Packet> reply = a.request(request, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("a"), 42u);

  const std::vector<Packet> nested = ofType(a.received(), kTypeAscii);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].header.id, 0);
  EXPECT_EQ(nested[0].header.chainId, request.header.chainId);
  EXPECT_EQ(nested[0].header.depth, 2);
  const std::vector<Packet> nestedReply = ofType(b.received(), kTypeReply);
  ASSERT_FALSE(nestedReply.empty());
  EXPECT_EQ(nestedReply.back().header.chainId, request.header.chainId);
  EXPECT_EQ(nestedReply.back().header.depth, 2);
  EXPECT_EQ(reply->header.depth, 1);
}

TEST_P(PeerPair, MessagesStartedOutsideAHandlerOpenNewChains) {
  a.setChainOrigin(0x1234);
  Packet first = a.ascii("zeta", AsciiWriter());
  Packet second = a.ascii("zeta", AsciiWriter());
  // Chain and depth are set when a message is built, so neither packet has to be sent. The upper
  // 16 bits hold the origin, and the lower 16 go up by one per chain.
  EXPECT_EQ(static_cast<uint32_t>(first.header.chainId) >> 16, 0x1234u);
  EXPECT_EQ((second.header.chainId & 0xFFFF) - (first.header.chainId & 0xFFFF), 1);
  EXPECT_EQ(second.header.depth, 1);
}

TEST_P(PeerPair, UnhandledOneWayMessagesWaitInTheInboxUnanswered) {
  Packet event = a.ascii("event", AsciiWriter().putString("name", "e"), kFlagOneWay);
  ASSERT_NE(a.send(event), 0);
  const std::optional<Packet> got = b.waitFor([](const Packet& p) { return isAscii(p, 11); }, kLimit);
  ASSERT_TRUE(got);
  EXPECT_EQ(parseAscii(got->text()).nameToken(), "event");
  // Once this returns b has dealt with event, so an answer to it would be in by now. Without the
  // round trip the loop could pass by running too early.
  roundTrip();
  for (const Packet& p : a.received()) EXPECT_NE(p.header.inReplyTo, event.header.seq);
}

TEST_P(PeerPair, AHandlerOfAOneWayMessageHasNoReplyToFill) {
  b.handle("event", [this](const Packet&, Packet* reply) {
    EXPECT_EQ(reply, nullptr);
    // There is no reply to fill, but the handler can still send: ping goes out in event's chain at
    // depth 2.
    Packet ping = b.ascii("ping", AsciiWriter(), kFlagOneWay);
    b.send(ping);
  });
  Packet event = a.ascii("event", AsciiWriter(), kFlagOneWay);
  a.send(event);
  const std::optional<Packet> ping = a.waitFor([](const Packet& p) { return isAscii(p, 1); }, kLimit);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->header.chainId, event.header.chainId);
  EXPECT_EQ(ping->header.depth, 2);
}

TEST_P(PeerPair, AnIdOfMinusOneIsResolvedByTheNameToken) {
  b.handle("echo", [](const Packet&, Packet* reply) { reply->body = AsciiWriter().putInt("ok", 1).bytes(); });
  // newMessage takes the id as given, without looking up a name, so b has just the leading word
  // echo to go by.
  Packet p = a.newMessage(kTypeAscii, -1, 0x41);
  p.body = AsciiWriter().token("echo").bytes();
  const std::optional<Packet> reply = a.request(p, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("ok"), 1u);
}

TEST_P(PeerPair, AnIdThatNamesAnotherMessageIsAFault) {
  bool ran = false;
  b.handle("echo", [&ran](const Packet&, Packet*) { ran = true; });
  Packet p = a.newMessage(kTypeAscii, 10, 0x41);
  p.body = AsciiWriter().token("numbers").bytes();
  a.send(p);
  // The packet reaches the inbox although no handler runs for it. It is waited for first, because
  // the checks below mean something once b has seen it.
  ASSERT_TRUE(b.waitFor([](const Packet& m) { return isAscii(m, 10); }, kLimit));
  EXPECT_FALSE(ran);
  EXPECT_EQ(b.faults(), std::vector<std::string>{"message id 10 names echo but the body names numbers"});
}

TEST_P(PeerPair, TheInterfaceRequestListsTheFormats) {
  const std::optional<std::vector<InterfaceEntry>> entries = a.requestInterface(kLimit);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, "echo");
  EXPECT_EQ((*entries)[0].format, "name:%str% | name:%str%");
  EXPECT_EQ((*entries)[3].format, "");
}

TEST_P(PeerPair, SyncMarkersAreCounted) {
  ASSERT_NE(a.sendSync(), 0);
  ASSERT_NE(a.sendSync(), 0);
  // Markers get no reply, so the count is read after a round trip that follows both.
  roundTrip();
  EXPECT_EQ(b.syncsReceived(), 2);
  const std::vector<Packet> seen = ofType(b.received(), kTypeControl);
  EXPECT_EQ(seen.back().header.id, kCtlSync);
  EXPECT_EQ(seen.back().header.flags, kFlagOneWay);
  EXPECT_TRUE(seen.back().text().empty());
}

TEST_P(PeerPair, AnUnansweredRequestEndsAtItsLimit) {
  Packet p = a.binary("numbers", BinaryWriter());
  // No handler for numbers is set here, so the request stays unanswered and can still be found in
  // b's inbox afterwards.
  EXPECT_FALSE(a.request(p, Millis(50)));
  EXPECT_TRUE(b.waitFor([](const Packet& m) { return m.header.type == kTypeBinary; }, kLimit));
}

TEST_P(PeerPair, AWaitEndsWhenTheOtherSideCloses) {
  // b closes from inside its own handler, so close has to work there. The wait in a has an hour to
  // run, so closing is what ends it.
  b.handle("numbers", [this](const Packet&, Packet*) { b.close(); });
  Packet p = a.binary("numbers", BinaryWriter());
  EXPECT_FALSE(a.request(p, kForever));
  if (GetParam() == Carrier::Tcp) {
    EXPECT_TRUE(a.isClosed());
    EXPECT_EQ(a.send(p), 0);
  }
}

TEST_P(PeerPair, ABrokenStreamClosesThePeerWithItsReason) {
  // sendBytes puts the words on the carrier as they are, so a header length of 30 can reach b.
  ASSERT_TRUE(a.sendBytes(wordBytes({30, 4, 1, 2, 3, 0, 14, 1})));
  if (GetParam() == Carrier::Tcp) {
    // The predicate matches nothing, so over TCP this returns when b drops the connection, which
    // is after it has met the bad header.
    EXPECT_FALSE(a.waitFor([](const Packet&) { return false; }, kForever));
  }
  EXPECT_TRUE(b.isClosed());
  EXPECT_EQ(b.faults(), std::vector<std::string>{"broken stream: invalid header length 30"});
}

INSTANTIATE_TEST_SUITE_P(Carriers, PeerPair, ::testing::Values(Carrier::Tcp, Carrier::InProcess), carrierName);

TEST(PeerTcp, SendsBeforeTheClientConnectsAreHeldBack) {
  Watchdog watchdog{std::chrono::seconds(60)};
  Peer server(sideB(), 2, 1);
  Peer client(sideA(), 1, 2);
  const uint16_t port = server.listenTcp();
  ASSERT_NE(port, 0);
  // With no client yet the announcement is accepted, as the non-zero result shows, and goes out
  // once the connection stands. The client is not told to announce itself; it answers the
  // server's, and the last wait relies on that.
  ASSERT_NE(server.sendNegotiate(), 0);
  ASSERT_TRUE(client.connectTcp(port));
  EXPECT_TRUE(client.awaitNegotiate(kLimit));
  EXPECT_TRUE(server.awaitNegotiate(kLimit));
}

TEST(PeerTcp, ConnectingToAClosedPortFails) {
  uint16_t port;
  {
    // The end of the block destroys the probe and frees its port, leaving a number on which
    // nothing listens.
    Peer probe(sideB(), 2, 1);
    port = probe.listenTcp();
  }
  Peer client(sideA(), 1, 2);
  std::string why;
  EXPECT_FALSE(client.connectTcp(port, &why));
  EXPECT_EQ(why.rfind("connect: ", 0), 0u) << why;
}

TEST(PeerInProcess, AnUnsignalledBufferGrowsAndKeepsEveryPacket) {
  Peer a(sideA(), 1, 2);
  Peer b(sideB(), 2, 1);
  InProcessLink& first = a.attachInProcess();
  InProcessLink& second = b.attachInProcess();
  // Both halves have to exist before either is attached, as each needs the other's fields and id.
  first.attach(second.ownFields(), InProcessLink::readyCallback(), second.id());
  second.attach(first.ownFields(), InProcessLink::readyCallback(), first.id());
  // With signalling off b is not told of new output, so packets pile up in first until second
  // pulls. Five of more than 20000 bytes outgrow the initial size, and growing must neither lose
  // nor reorder them.
  first.setSignalling(false);
  const std::string big(20000, 'x');
  for (uint32_t i = 0; i < 5; ++i) {
    // No announcements have been exchanged, so the id 11 is given directly instead of by name.
    Packet p = a.newMessage(kTypeAscii, 11, kFlagOneWay);
    p.body = AsciiWriter().token("event").putInt("i", i).putString("pad", big).bytes();
    ASSERT_NE(a.send(p), 0);
  }
  EXPECT_TRUE(first.hasQueuedOutput());
  EXPECT_GT(first.capacity(), InProcessLink::kInitialSize);
  EXPECT_TRUE(b.received().empty());
  EXPECT_TRUE(second.pull());
  EXPECT_FALSE(first.hasQueuedOutput());
  EXPECT_FALSE(second.pull());
  const std::vector<Packet> got = b.received();
  ASSERT_EQ(got.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(parseAscii(got[i].text()).u32("i"), i);
}

TEST(PeerInProcess, AMalformedAnnouncementEndsTheWaitAsAFault) {
  Peer a(sideA(), 1, 2);
  Peer b(sideB(), 2, 1);
  linkInProcess(a, b);
  Packet p = a.newMessage(kTypeControl, kCtlNegotiate, kFlagOneWay);
  // The body has a name but no vstamp or flags. The refusal has to end b's wait, which would
  // otherwise last an hour; the packet still counts as received.
  p.body = AsciiWriter().putWord("name", "x").bytes();
  ASSERT_NE(a.send(p), 0);
  EXPECT_FALSE(b.awaitNegotiate(kForever));
  EXPECT_EQ(b.faults(), std::vector<std::string>{"malformed announcement: name, vstamp or flags missing"});
  EXPECT_FALSE(b.announcement());
  EXPECT_EQ(b.received().size(), 1u);
}

TEST(PeerInProcess, DestroyingOneHalfLeavesTheOtherSafe) {
  Peer a(sideA(), 1, 2);
  {
    Peer b(sideB(), 2, 1);
    linkInProcess(a, b);
    ASSERT_TRUE(a.negotiate(kLimit));
  }
  Packet p = a.ascii("echo", AsciiWriter());
  // a's half has to know that b is gone: send gives 0, and the wait below returns without using up
  // its hour.
  EXPECT_EQ(a.send(p), 0);
  EXPECT_FALSE(a.awaitReply(p.header.seq, kForever));
}

}  // namespace
}  // namespace wirepeer
