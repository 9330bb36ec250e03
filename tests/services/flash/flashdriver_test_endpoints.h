#pragma once
// The two ends of the FlashDriver interface as the tests drive them: the
// service's endpoint and the host's mirror, each with every handler slot
// recording (the request fields as the slot got them, the reply fields as
// it set them), and the wire peer joined to an endpoint over an in-process
// buffer pair.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "flashdriver_all_slots.h"
#include "flashdriver_test_support.h"
#include "flashdriver_values.h"
#include "mpc560xs_service.h"
#include "stp_test_support.h"
#include "watchdog.h"
#include "wirepeer_peer.h"

namespace flash_test {

// What a slot does besides recording: runs after the recording, with the
// slot's message name.
using SlotAction = std::function<void(const std::string& name)>;

// Every slot: fills its reply fields as `replies` says, records both
// sides into `record`, then runs `action`.
struct SlotRecorder {
  SlotReplies replies;
  Record record;
  std::vector<std::string> calls;  // message names, in call order
  SlotAction action;

  template <class... A>
  void operator()(const char* name, A... args) {
    calls.push_back(name);
    record = Record();
    (slotArg(replies, record, args), ...);
    if (action) action(name);
  }
};

using TestServer = AllSlotsServer<SlotRecorder>;
using TestClient = AllSlotsClient<SlotRecorder>;

// Collects the finished lines of an endpoint's logs.
class LineLog : public STPLog {
 public:
  std::vector<std::string> lines;

 protected:
  void output(const char* line) override { lines.push_back(line); }
};

// The rows of a table for the peer's interface description.
std::vector<wirepeer::MessageRow> peerRows(const STPMessageDef* defs, int32_t count);
// The peer as the host (receives the nested requests, sends the requests)
// or as the service.
wirepeer::Interface peerAsHost();
wirepeer::Interface peerAsService();

inline constexpr std::chrono::milliseconds kPeerLimit{20000};

// An endpoint of type E bound to a transport whose in-process peer is the
// wire peer, as a host joins the service; the whole test is bounded by a
// watchdog, since the endpoint's own waits have no time limit.
template <class E>
class PeerJoined {
 public:
  PeerJoined(wirepeer::Interface iface, int32_t peerLocalRN, int32_t peerRemoteRN)
      : linked(*transport, std::move(iface), peerLocalRN, peerRemoteRN), peer(linked.peer) {
    endpoint->setTransport(transport.get(), 0, 0, 0);
  }
  // An endpoint that binds itself to the transport as it is made.
  PeerJoined(wirepeer::Interface iface, int32_t peerLocalRN, int32_t peerRemoteRN, E* (*make)(STPTransport*))
      : linked(*transport, std::move(iface), peerLocalRN, peerRemoteRN),
        peer(linked.peer),
        endpoint(make(transport.get())) {}

  // Both announcements exchanged.
  void negotiate() {
    STPStatus status;
    endpoint->negotiate(nullptr, &status);
    EXPECT_TRUE(status.ok()) << status.text;
    EXPECT_TRUE(peer.awaitNegotiate(kPeerLimit));
    EXPECT_TRUE(endpoint->isNegotiated());
  }

  Watchdog watchdog{std::chrono::seconds(60), "a FlashDriver exchange with the wire peer"};
  stp_test::TransportRef transport;
  stp_test::LinkedPeer linked;
  wirepeer::Peer& peer;
  stp_test::Ref<E> endpoint{new E};
};

// The service's endpoint (RN 2, 1) with the peer as the host, and the
// mirror (RN 1, 2) with the peer as the service.
struct ServerWithPeer : PeerJoined<TestServer> {
  ServerWithPeer() : PeerJoined(peerAsHost(), 1, 2) {}
};
struct ClientWithPeer : PeerJoined<TestClient> {
  ClientWithPeer() : PeerJoined(peerAsService(), 2, 1) {}
};

// The MPC560xS server, made on its transport (RN 2, 1), with the peer as
// the host; by default a host that receives every nested request.
struct Mpc560xsWithPeer : PeerJoined<MPC560xS_SPIFlash_Server> {
  explicit Mpc560xsWithPeer(wirepeer::Interface host = peerAsHost())
      : PeerJoined(std::move(host), 1, 2, [](STPTransport* t) { return new MPC560xS_SPIFlash_Server(t, 2, 1); }) {}
};

// The peer sends the request "name fields" (under the id the other side
// announced) and answers the body of its reply, or "<no reply>".
std::string requestBody(wirepeer::Peer& peer, const std::string& name, const std::string& fields);

// The host without the nested requests of those names.
wirepeer::Interface peerAsHostWithout(const std::vector<std::string>& names);

}  // namespace flash_test
