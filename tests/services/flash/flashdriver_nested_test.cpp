// The service's endpoint and the host's mirror on the two transports of an
// in-process pair, with a man in the middle that records every packet: a
// request of the host whose handler sends a nested request, answered by the
// mirror, whose handler sends one more back. Every packet of the exchange
// carries the chain of the host's request, with the depths that the call
// chain gives: 1 for the request and its reply, 2 for the nested request
// and its reply, 3 for the one below it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

using flash_test::Record;
using flash_test::SlotReplies;
using flash_test::TestClient;
using flash_test::TestServer;
using flash_test::Value;

// Takes one side's output into a buffer of its own, records the packets,
// and announces them to the other side, which reads them from here.
class Middle {
 public:
  Middle() : block_(32768, 0) {
    storage_ = block_.data();
    capacity_ = static_cast<int32_t>(block_.size());
    id_ = ++lastId();
    registry()[id_] = this;
  }
  ~Middle() { registry().erase(id_); }
  Middle(const Middle&) = delete;
  Middle& operator=(const Middle&) = delete;

  // Carries from's output to `to`: `to` reads this middle's buffer, and the
  // data-ready callback that `from` is given must be this middle's.
  void between(STPTransport& from, STPTransport& to, const Middle& back) {
    from.getWriteBuffer(&fromStart_, &fromPending_, &fromCapacity_, &fromStorage_);
    EXPECT_TRUE(to.getDataReadyCallback(&toReady_, &toArgument_));
    EXPECT_TRUE(to.useSharedBuffers(&start_, &pending_, &capacity_, &storage_, &Middle::onReady, back.id_));
  }

  const std::vector<wirepeer::Packet>& packets() const { return packets_; }
  int32_t id() const { return id_; }

 private:
  static void onReady(int32_t id) {
    auto found = registry().find(id);
    if (found != registry().end()) found->second->pass();
  }

  void pass() {
    const char* from = *fromStorage_ + *fromStart_;
    const wirepeer::Bytes bytes(from, from + *fromPending_);
    *fromPending_ = 0;
    *fromStart_ = 0;
    append(bytes);
    framer_.feed(bytes);
    wirepeer::Packet p;
    while (framer_.next(p)) packets_.push_back(p);
    toReady_(toArgument_);
  }

  void append(const wirepeer::Bytes& bytes) {
    const int32_t n = static_cast<int32_t>(bytes.size());
    if (start_ + pending_ + n > capacity_) {
      std::vector<char> grown(static_cast<size_t>(pending_ + n) * 2, 0);
      std::memcpy(grown.data(), storage_ + start_, static_cast<size_t>(pending_));
      block_.swap(grown);
      storage_ = block_.data();
      capacity_ = static_cast<int32_t>(block_.size());
      start_ = 0;
    }
    std::memcpy(storage_ + start_ + pending_, bytes.data(), bytes.size());
    pending_ += n;
  }

  static int32_t& lastId() {
    static int32_t id = 0;
    return id;
  }
  static std::map<int32_t, Middle*>& registry() {
    static std::map<int32_t, Middle*> middles;
    return middles;
  }

  std::vector<char> block_;
  int32_t start_ = 0;
  int32_t pending_ = 0;
  int32_t capacity_ = 0;
  char* storage_ = nullptr;
  int32_t id_ = 0;
  int32_t* fromStart_ = nullptr;
  int32_t* fromPending_ = nullptr;
  int32_t* fromCapacity_ = nullptr;
  char** fromStorage_ = nullptr;
  STPDataReadyCallback toReady_ = nullptr;
  int32_t toArgument_ = 0;
  wirepeer::Framer framer_;
  std::vector<wirepeer::Packet> packets_;
};

// The two ends negotiated with each other: the mirror announces first, so
// that the service's wait for the mirror's announcement finds it at once.
class Nested : public stp_test::CallStateTest {
 protected:
  Nested() {
    toMirror.between(*serviceSide, *hostSide, toService);
    toService.between(*hostSide, *serviceSide, toMirror);
    server->setTransport(serviceSide.get(), 0, 0, 0);
    mirror->setTransport(hostSide.get(), 0, 0, 0);
  }
  ~Nested() override {
    server->release();
    mirror->release();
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

  // The ascii messages and replies that went one way.
  static std::vector<wirepeer::Packet> traffic(const Middle& m) {
    std::vector<wirepeer::Packet> out;
    for (const wirepeer::Packet& p : m.packets())
      if (p.header.type == STP_MSG_ASCII || p.header.type == STP_MSG_REPLY) out.push_back(p);
    return out;
  }

  Watchdog watchdog{std::chrono::seconds(60), "a nested FlashDriver exchange"};
  stp_test::TransportRef serviceSide;
  stp_test::TransportRef hostSide;
  Middle toMirror;   // the service's output
  Middle toService;  // the host's output
  TestServer* server = new TestServer;
  TestClient* mirror = new TestClient;
};

GAdr address(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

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

  const std::vector<wirepeer::Packet> fromHost = traffic(toService);
  const std::vector<wirepeer::Packet> fromService = traffic(toMirror);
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
  const std::vector<wirepeer::Packet> fromHost = traffic(toService);
  ASSERT_EQ(fromHost.size(), 2u);
  EXPECT_NE(fromHost[0].header.chainId, fromHost[1].header.chainId);
  EXPECT_EQ(fromHost[1].header.depth, 1);
}

}  // namespace
