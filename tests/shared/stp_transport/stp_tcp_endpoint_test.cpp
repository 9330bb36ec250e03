// Service endpoints over TCP on the loopback interface against the
// independent peer, which serves its end of the connection on a thread of
// its own: negotiation, ascii and binary messages both ways, and nested
// requests served while a call waits for its reply. Once as the client of
// a listening peer, once listening for a peer that connects.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "indgen.h"
#include "stp_endpoint_support.h"
#include "stp_transport.h"
#include "wirepeer_binary.h"

namespace {

using stp_endpoint_test::EndpointRef;
using stp_endpoint_test::kLimit;
using stp_test::TransportRef;
using wirepeer::AsciiWriter;
using wirepeer::Packet;

// Service steps until the condition holds or the transport goes down.
void serviceUntil(STPTransport& t, const std::function<bool()>& done) {
  while (!done() && !t.isDown()) t.serviceOnce(STP_SERVICE_WAIT_MS, nullptr);
}

class OverTcp : public stp_test::CallStateTest {
 protected:
  Watchdog watchdog{std::chrono::seconds(60), "an endpoint's wait on its peer over TCP"};
  TransportRef t;
};

TEST_F(OverTcp, AnAsciiEndpointNegotiatesAndExchangesWithNestedRequests) {
  wirepeer::Peer peer(stp_endpoint_test::probePeer(), 1, 2);
  std::string error;
  const uint16_t port = peer.listenTcp(&error);
  ASSERT_NE(port, 0) << error;
  STPStatus status;
  ASSERT_TRUE(t->connect("127.0.0.1", port, &status)) << status.text;
  EndpointRef<probe::AsciiEndpoint> ep;
  ep->setTransport(t.get(), 0, 0, 7);
  ep->negotiate(nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  ASSERT_TRUE(ep->isNegotiated());
  ASSERT_TRUE(peer.awaitNegotiate(kLimit));
  EXPECT_EQ(peer.announcement()->name, "probe");

  peer.handle("ask", [](const Packet& m, Packet* reply) {
    const std::string text = wirepeer::parseAscii(m.text()).string("text").value_or("?");
    reply->body = AsciiWriter().putString("answer", "peer:" + text).bytes();
  });
  char* answer = nullptr;
  ep->send_ask("over tcp", &answer, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  EXPECT_STREQ(answer, "peer:over tcp");
  gen_hook_free(answer);

  // Each side answers nested by asking nested of the other first: the
  // requests of one chain go back and forth while the first call waits.
  stp_endpoint_test::answerNestedByAskingBack(peer);
  int32_t sum = 0;
  ep->send_nested(5, &sum, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  EXPECT_EQ(sum, 5 + 4 + 3 + 2 + 1);
  EXPECT_EQ(ep->handledIds, (std::vector<int32_t>{probe::kNested, probe::kNested, probe::kNested}));

  // A request of the peer, answered by the endpoint's handler.
  Packet ask = peer.ascii("ask", AsciiWriter().putString("text", "from the peer"));
  const int32_t seq = peer.send(ask);
  ASSERT_NE(seq, 0);
  serviceUntil(*t, [&] { return ep->handledIds.size() == 4; });
  EXPECT_EQ(ep->handledIds.back(), probe::kAsk);
  const std::optional<Packet> reply = peer.awaitReply(seq, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(wirepeer::parseAscii(reply->text()).string("answer"), "re:from the peer");
  EXPECT_TRUE(peer.faults().empty());
  t->close();
}

// The other side's field names, numbered otherwise than this side's: a 0,
// aa 1, ab 2, b 3, label 4, total 5.
wirepeer::Interface binaryPeer() {
  wirepeer::Interface i;
  i.sideName = "router";
  i.tags = {"a", "aa", "ab", "b", "label", "total"};
  i.receives = {{"add", 0x01, "", 5}, {"label", 0x02, "", 6}};
  i.sends = {{"add", 0x01}, {"label", 0x02}};
  return i;
}

TEST_F(OverTcp, ABinaryEndpointOnAnAcceptedConnectionNegotiatesAndExchanges) {
  int32_t port = 0;
  STPStatus status;
  const PlatSocket listening = STPTransport::getListenSocket(&port, &status);
  ASSERT_NE(listening, 0) << status.text;
  ASSERT_TRUE(t->startListenOnFD(listening, &status));
  wirepeer::Peer peer(binaryPeer(), 2, 1);
  std::string error;
  ASSERT_TRUE(peer.connectTcp(static_cast<uint16_t>(port), &error)) << error;
  while (!t->tryAccept(true, &status)) {
    ASSERT_EQ(status.code, 0) << status.text;
    t->serviceOnce(STP_SERVICE_WAIT_MS, &status);
  }
  EndpointRef<probe::BinaryEndpoint> ep;
  ep->setTransport(t.get(), 0, 0, 0);
  ep->negotiate(nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;

  stp_endpoint_test::answerAddWithCarry(peer);
  uint64_t total = 0;
  ep->send_add(20, 22, &total, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  EXPECT_EQ(total, 0x10000002Aull);

  // The peer's request, then a one-way label: once the label is in, the
  // request before it has been answered.
  for (bool low : {false, true}) {
    Packet add =
        peer.binary("add", wirepeer::BinaryWriter(low).putU32(peer.localTag("a"), 40).putU32(peer.localTag("b"), 2));
    const int32_t seq = peer.send(add);
    Packet label = peer.binary("label", wirepeer::BinaryWriter(low).putString(peer.localTag("label"), "tcp"),
                               wirepeer::kFlagOneWay);
    ASSERT_NE(peer.send(label), 0);
    const size_t labels = ep->labels.size();
    serviceUntil(*t, [&] { return ep->labels.size() > labels; });
    EXPECT_EQ(ep->labels.back(), "tcp");
    const std::optional<Packet> reply = peer.awaitReply(seq, kLimit);
    ASSERT_TRUE(reply);
    wirepeer::BinaryReader r(reply->body, reply->lowWordFirst());
    EXPECT_EQ(r.number(peer.peerTag("total")), 42u);
  }
  EXPECT_TRUE(peer.faults().empty());
  t->close();
}

}  // namespace
