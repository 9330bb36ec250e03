// The service's endpoint and the host's mirror on the two transports of an
// in-process pair, with a man in the middle that records every packet: a
// request of the host whose handler sends a nested request, answered by the
// mirror, whose handler sends one more back. Every packet of the exchange
// carries the chain of the host's request, with the depths that the call
// chain gives: 1 for the request and its reply, 2 for the nested request
// and its reply, 3 for the one below it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

using flash_test::address;
using flash_test::Record;
using flash_test::SlotReplies;
using flash_test::TestClient;
using flash_test::TestServer;
using flash_test::Value;

// The man in the middle: a host half joined to each transport; what one
// transport queues for its half is taken, recorded, and written into the
// other half, whose transport is then called.
class Middle {
 public:
  Middle(STPTransport& service, STPTransport& host) {
    m_serviceHalf.attach(service);
    m_hostHalf.attach(host);
    m_serviceHalf.onReadyCall = [this] { carry(m_serviceHalf, m_hostHalf, m_fromService); };
    m_hostHalf.onReadyCall = [this] { carry(m_hostHalf, m_serviceHalf, m_fromHost); };
  }

  // The ascii messages and replies that went one way.
  std::vector<wirepeer::Packet> fromService() const { return traffic(m_fromService); }
  std::vector<wirepeer::Packet> fromHost() const { return traffic(m_fromHost); }

 private:
  static void carry(stp_test::HostHalf& from, stp_test::HostHalf& to, wirepeer::Framer& record) {
    const stp_test::Bytes bytes = from.take();
    record.feed(bytes);
    to.write(bytes);
  }
  static std::vector<wirepeer::Packet> traffic(wirepeer::Framer framer) {
    std::vector<wirepeer::Packet> out;
    wirepeer::Packet p;
    while (framer.next(p))
      if (p.header.type == STP_MSG_ASCII || p.header.type == STP_MSG_REPLY) out.push_back(p);
    return out;
  }

  stp_test::HostHalf m_serviceHalf;
  stp_test::HostHalf m_hostHalf;
  wirepeer::Framer m_fromService;
  wirepeer::Framer m_fromHost;
};

// The two ends negotiated with each other: the mirror announces first, so
// that the service's wait for the mirror's announcement finds it at once.
class Nested : public stp_test::CallStateTest {
 protected:
  Nested() {
    server->setTransport(serviceSide.get(), 0, 0, 0);
    mirror->setTransport(hostSide.get(), 0, 0, 0);
  }
  void SetUp() override {
    CallStateTest::SetUp();
    STPStatus status;
    mirror->sendNegotiate(true, nullptr, &status);
    EXPECT_TRUE(status.ok()) << status.text;
    server->negotiate(nullptr, &status);
    EXPECT_TRUE(status.ok()) << status.text;
    EXPECT_TRUE(mirror->isNegotiated());
  }

  Watchdog watchdog{std::chrono::seconds(60), "a nested FlashDriver exchange"};
  stp_test::TransportRef serviceSide;
  stp_test::TransportRef hostSide;
  Middle middle{*serviceSide, *hostSide};
  stp_test::Ref<TestServer> server{new TestServer};
  stp_test::Ref<TestClient> mirror{new TestClient};
};

TEST_F(Nested, ChainAndDepthsOfANestedExchange) {
  // detect on the service reads a register of the host; the host's handler
  // asks the service for its agent size before it answers.
  uint64_t value = 0;
  EInfo einfo{};
  server->slot.action = [&](const std::string& name) {
    if (name == "detect") server->send_target_read(0x11, address(0xc3f90004), 32, 1, &einfo, &value);
  };
  int32_t agentSize = 0;
  mirror->slot.action = [&](const std::string& name) {
    if (name == "target_read") mirror->send_get_agent_size(0x22, &agentSize);
  };
  mirror->slot.replies.mode = SlotReplies::Mode::Answer;
  mirror->slot.replies.answers = {Value::list(Value::Kind::Record, {Value::num(0), Value::str("")}),
                                  Value::num(0xdeadbeef)};
  server->slot.replies.mode = SlotReplies::Mode::Answer;
  server->slot.replies.answers = {Value::num(1), Value::num(0), Value::num(1), Value::num(512)};

  uint8_t detected = 0;
  uint8_t algorithms = 0;
  uint8_t geometry = 0;
  STPStatus status;
  mirror->send_detect(address(0x1000), 0x33, &detected, &algorithms, &geometry, "opt", nullptr, &status);

  EXPECT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(detected, 1);
  EXPECT_EQ(geometry, 1);
  EXPECT_EQ(value, 0xdeadbeefu);
  EXPECT_STREQ(einfo.str, "");
  einfo.destroy();
  EXPECT_EQ(agentSize, 512);
  EXPECT_EQ(server->slot.calls, (std::vector<std::string>{"detect", "get_agent_size"}));
  EXPECT_EQ(mirror->slot.calls, std::vector<std::string>{"target_read"});

  const std::vector<wirepeer::Packet> fromHost = middle.fromHost();
  const std::vector<wirepeer::Packet> fromService = middle.fromService();
  ASSERT_EQ(fromHost.size(), 3u);
  ASSERT_EQ(fromService.size(), 3u);
  const wirepeer::Packet& detect = fromHost[0];
  const wirepeer::Packet& targetRead = fromService[0];
  const wirepeer::Packet& agentSizeRequest = fromHost[1];
  const wirepeer::Packet& agentSizeReply = fromService[1];
  const wirepeer::Packet& targetReadReply = fromHost[2];
  const wirepeer::Packet& detectReply = fromService[2];

  const int32_t chain = detect.header.chainId;
  EXPECT_EQ(chain >> 16, 0);     // this process's origin
  EXPECT_NE(chain & 0xffff, 0);  // a serial of its own
  struct Expected {
    const wirepeer::Packet& packet;
    int32_t type;
    int32_t depth;
    const wirepeer::Packet* answers;
  };
  const Expected expected[] = {
      {detect, STP_MSG_ASCII, 1, nullptr},
      {targetRead, STP_MSG_ASCII, 2, nullptr},
      {agentSizeRequest, STP_MSG_ASCII, 3, nullptr},
      {agentSizeReply, STP_MSG_REPLY, 3, &agentSizeRequest},
      {targetReadReply, STP_MSG_REPLY, 2, &targetRead},
      {detectReply, STP_MSG_REPLY, 1, &detect},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.packet.text()));
    EXPECT_EQ(e.packet.header.type, e.type);
    EXPECT_EQ(e.packet.header.chainId, chain);
    EXPECT_EQ(e.packet.header.depth, e.depth);
    if (e.answers) {
      EXPECT_EQ(e.packet.header.inReplyTo, e.answers->header.seq);
    } else {
      EXPECT_EQ(e.packet.header.flags, STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT);
    }
  }
  EXPECT_EQ(std::string(targetRead.text()),
            "target_read ti:0x000000011 address:{ 0x0c3f90004  } bits:0x20 einfo_set:0x1 ");
  EXPECT_EQ(std::string(detectReply.text()), "detected:0x1 algorithms_selected:0x0 geometry_selected:0x1 ");
  EXPECT_EQ(server->getBusyDepth(), 0u);
  EXPECT_EQ(mirror->getBusyDepth(), 0u);
}

TEST_F(Nested, TwoRequestsOpenTwoChains) {
  int32_t rank = 0;
  mirror->send_get_detect_rank(&rank);
  mirror->send_get_detect_rank(&rank);
  const std::vector<wirepeer::Packet> fromHost = middle.fromHost();
  ASSERT_EQ(fromHost.size(), 2u);
  EXPECT_NE(fromHost[0].header.chainId, fromHost[1].header.chainId);
  EXPECT_EQ(fromHost[1].header.depth, 1);
}

}  // namespace
