#pragma once
// Fixtures of the endpoint tests: an endpoint reference, a log that keeps
// its lines, a retry handler that gives up after a number of passes, the
// independent peer's side of the probe interface with tables of another
// version and two of its answers, and an environment joining them over an
// in-process pair.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "probe_interface.h"
#include "stp_test_support.h"
#include "watchdog.h"
#include "wirepeer_binary.h"

namespace stp_endpoint_test {

constexpr wirepeer::Millis kLimit{20000};

template <class E>
using EndpointRef = stp_test::Ref<E>;

class RecordingLog : public STPLog {
 public:
  std::vector<std::string> lines;

 protected:
  void output(const char* line) override { lines.emplace_back(line); }
};

// Allows the given number of further passes, then refuses.
class PassesRetryHandler : public STPRetryHandler {
 public:
  PassesRetryHandler(STPTransport* t, int passes) : STPRetryHandler(t), m_passes(passes) {}
  bool retryOp() override { return m_passes-- > 0 && STPRetryHandler::retryOp(); }

 private:
  int m_passes;
};

// The host's side of the probe interface, of another version: it receives
// ask, nested and ping under ids of its own, and an extra message; it lacks
// note and quiet.
inline wirepeer::Interface probePeer(uint32_t flags = 0) {
  wirepeer::Interface i;
  i.sideName = "host";
  i.flags = flags;
  i.receives = {{"ask", 0x41, "text:%str% | answer:%str% ", 10},
                {"extra", 0x02, "x:%num% ", 11},
                {"nested", 0x41, "depth:%num% | sum:%num% ", 12},
                {"ping", 0x41, "| ", 13}};
  i.sends = {{"ask", 0x41}, {"nested", 0x41}, {"note", 0x02}, {"ping", 0x41}};
  return i;
}

// The peer answers nested by asking nested of the other side first, one
// level shallower and in the same chain one level deeper, and replies with
// the depths added up.
inline void answerNestedByAskingBack(wirepeer::Peer& peer) {
  peer.handle("nested", [&peer](const wirepeer::Packet& m, wirepeer::Packet* reply) {
    const uint32_t depth = wirepeer::parseAscii(m.text()).u32("depth").value_or(0);
    uint32_t inner = 0;
    if (depth > 0) {
      wirepeer::Packet back = peer.ascii("nested", wirepeer::AsciiWriter().putInt("depth", depth - 1));
      const std::optional<wirepeer::Packet> got = peer.request(back, kLimit);
      EXPECT_TRUE(got);
      if (got) inner = wirepeer::parseAscii(got->text()).u32("sum").value_or(0);
      EXPECT_EQ(back.header.chainId, m.header.chainId);
      EXPECT_EQ(back.header.depth, m.header.depth + 1);
    }
    reply->body = wirepeer::AsciiWriter().putInt("sum", inner + depth).bytes();
  });
}

// The peer answers the binary add with a + b + 2^32, read and written under
// the field numbers that negotiation gave it.
inline void answerAddWithCarry(wirepeer::Peer& peer) {
  peer.handle("add", [&peer](const wirepeer::Packet& m, wirepeer::Packet* reply) {
    wirepeer::BinaryReader r(m.body, m.lowWordFirst());
    const uint64_t sum = r.u32(peer.peerTag("a")).value_or(0) + r.u32(peer.peerTag("b")).value_or(0);
    reply->body = wirepeer::BinaryWriter().putU64(peer.localTag("total"), sum + 0x100000000ull).bytes();
  });
}

// A transport joined to the peer, and a probe endpoint bound to it (unless
// told otherwise) that logs to a recording log.
struct Env {
  explicit Env(uint32_t peerFlags = 0, bool bind = true) : link(*t, probePeer(peerFlags)) {
    ep->setLog(&log);
    if (bind) ep->setTransport(t.get(), 0, 0, 7);
  }
  void negotiate() {
    STPStatus status;
    ep->negotiate(nullptr, &status);
    ASSERT_EQ(status.code, 0) << status.text;
    ASSERT_TRUE(ep->isNegotiated());
    log.lines.clear();
  }
  wirepeer::Peer& peer() { return link.peer; }

  Watchdog watchdog{std::chrono::seconds(60), "an endpoint's wait on its peer"};
  stp_test::TransportRef t;
  stp_test::LinkedPeer link;
  RecordingLog log;
  EndpointRef<probe::AsciiEndpoint> ep;
};

}  // namespace stp_endpoint_test
