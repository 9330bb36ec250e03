#pragma once
// A test peer for one STP connection: it numbers, stamps and sends packets,
// cuts the incoming stream into packets, answers requests through
// registered handlers, negotiates, and lets a test wait, always with a time
// limit, for a reply, an announcement or any other message.
//
// Threads: over TCP a thread of the peer's own reads the socket and runs
// the handlers; over an in-process buffer pair everything runs on the
// caller's thread, inside sends and waits, as the other side's code does.
// A handler may itself send a request and wait for its reply (a nested
// request): the wait then serves the link on the handler's own thread.
// Call-chain ids and depths follow the other side's rules: a message
// started outside a handler opens a new chain at depth 1; one sent from a
// handler continues the handled message's chain one level deeper; a reply
// carries its request's chain and depth. The peer applies no delivery rule
// of its own: every message is handled as it arrives, so that a test sees
// exactly what the other side sent and when.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wirepeer_ascii.h"
#include "wirepeer_binary.h"
#include "wirepeer_negotiation.h"
#include "wirepeer_packet.h"

namespace wirepeer {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class InProcessLink;

// What carries a peer's bytes. Links call Peer::onBytes with what arrives
// and Peer::onClosed when the connection ends.
class Link {
 public:
  virtual ~Link() = default;
  // Queues the bytes and pushes them out; wake false leaves an in-process
  // peer unsignalled. False when the link is down.
  virtual bool write(const Bytes& bytes, bool wake) = 0;
  // One step of serving the link on the calling thread, waiting until the
  // deadline at most; false when nothing more can arrive this way.
  virtual bool pump(Clock::time_point deadline) = 0;
  // Whether a wait on this thread must pump; else another thread delivers.
  virtual bool pumpsOn(std::thread::id thread) const = 0;
  virtual void close() = 0;
};

class Peer {
 public:
  // reply is null for a message that is not a request; otherwise it is the
  // reply (type -1, id -1, in reply to the request) whose body the handler
  // fills, sent once the handler returns.
  using Handler = std::function<void(const Packet& message, Packet* reply)>;

  Peer(Interface iface, int32_t localRN, int32_t remoteRN);
  // Closes the link and ends its thread. Never from inside a handler.
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Links: one per peer, chosen before any traffic.
  // TCP client to 127.0.0.1:port.
  bool connectTcp(uint16_t port, std::string* error = nullptr);
  // TCP server on 127.0.0.1: returns the port (0 on failure); the peer's
  // thread accepts one client. Sends before that are held back.
  uint16_t listenTcp(std::string* error = nullptr);
  // One half of an in-process buffer pair (see wirepeer_inprocess.h).
  InProcessLink& attachInProcess();
  void close();

  // Answer a well-formed announcement of the other side with this side's
  // own when it has not announced yet (on by default).
  void setAutoAnnounce(bool on);
  void setChainOrigin(uint16_t origin);
  // Handlers by message name: ascii and command messages by the row of
  // their id, or by their name token when the id is -1; binary messages by
  // the row of their id. Unhandled messages go to the inbox.
  void handle(std::string name, Handler handler);

  // Building. Headers carry this side's endpoint numbers and the chain and
  // depth of the calling thread's context; send() numbers them.
  Packet newMessage(int32_t type, int32_t id, uint32_t flags);
  Packet newReply(const Packet& request) const;
  // An ascii message (type 14): the name token, then the fields; id as the
  // other side announced it (-1 when it did not).
  Packet ascii(std::string_view name, const AsciiWriter& fields,
               uint32_t flags = kFlagRequest | kFlagBlockingWait);
  // A binary message (type 15); flag 0x200 follows the writer's word order.
  Packet binary(std::string_view name, const BinaryWriter& fields, uint32_t flags = kFlagRequest);

  // Sending: gives the packet the next sequence number (from 2, never 0)
  // and the standard form; returns the number, 0 when the link is down.
  int32_t send(Packet& packet);
  // The same without signalling an in-process peer.
  int32_t queue(Packet& packet);
  bool sendBytes(const Bytes& bytes);
  std::optional<Packet> request(Packet& packet, Millis limit);
  std::optional<Packet> awaitReply(int32_t seq, Millis limit);

  // Negotiation.
  int32_t sendNegotiate();
  // Until the other side's announcement has arrived; false at the limit,
  // when the link closes, or when the announcement was malformed.
  bool awaitNegotiate(Millis limit);
  bool negotiate(Millis limit);
  std::optional<Announcement> announcement() const;
  // The other side's id for one of this side's messages, or -1.
  int32_t sendId(std::string_view name) const;
  // The other side's number for a field name (to read its fields), or -1;
  // and this side's own number (to write them).
  int32_t peerTag(std::string_view field) const;
  int32_t localTag(std::string_view field) const;
  std::optional<std::vector<InterfaceEntry>> requestInterface(Millis limit);
  int32_t sendSync();
  int syncsReceived() const;

  // What arrived. waitFor takes the first unhandled message that matches.
  std::optional<Packet> waitFor(const std::function<bool(const Packet&)>& match, Millis limit);
  std::vector<Packet> received() const;
  // Faults seen in what the other side sent (an id that names another
  // message than the body, a malformed announcement, a broken stream).
  std::vector<std::string> faults() const;
  bool isClosed() const;

  const Interface& iface() const { return m_iface; }
  int32_t localRN() const { return m_localRN; }
  int32_t remoteRN() const { return m_remoteRN; }

  // For links.
  void onBytes(const uint8_t* data, size_t size);
  void onClosed(const std::string& why);

 private:
  struct Context {
    std::thread::id thread;
    int32_t chainId;
    int32_t depth;
  };

  int32_t write(Packet& packet, bool wake);
  bool waitUntil(const std::function<bool()>& ready, Clock::time_point deadline);
  void dispatch(Packet packet);
  bool control(const Packet& packet);
  Handler handlerFor(const Packet& packet);
  void runHandler(const Packet& packet, const Handler& handler);
  void fault(const std::string& what);
  void setLink(std::unique_ptr<Link> link);

  const Interface m_iface;
  const int32_t m_localRN;
  const int32_t m_remoteRN;
  std::unique_ptr<Link> m_link;
  Framer m_framer;  // touched only by the thread that reads the link
  std::recursive_mutex m_sendOrder;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_autoAnnounce = true;
  bool m_announced = false;
  uint16_t m_origin = 0;
  uint16_t m_serial = 0;
  int32_t m_seq = 1;
  std::vector<Context> m_contexts;
  std::map<std::string, Handler, std::less<>> m_handlers;
  std::optional<Announcement> m_announcement;
  bool m_badAnnouncement = false;
  int m_syncs = 0;
  std::vector<Packet> m_replies;
  std::vector<Packet> m_inbox;
  std::vector<Packet> m_received;
  std::vector<std::string> m_faults;
  bool m_closed = false;
};

}  // namespace wirepeer
