/*
 * Acts as one endpoint of a connection: it numbers and sends packets, and sorts incoming ones into
 * replies, control messages, handler calls and an inbox. Incoming bytes pass from onBytes through
 * the framer to dispatch, and waiting callers look for their packet in the stored lists. m_mutex
 * guards the shared state and is released before the link or a handler is called, because an
 * in-process send can come back into this object on the same thread. Ids for sending come from the
 * other side's announcement, so negotiation comes before messages sent by id.
 */
#include "wirepeer_peer.h"

#include <algorithm>
#include <utility>

namespace wirepeer {

Peer::Peer(Interface iface, int32_t localRN, int32_t remoteRN)
    : m_iface(std::move(iface)), m_localRN(localRN), m_remoteRN(remoteRN) {}

// Closing first releases the waiters. The link is then destroyed in the body, while the members
// its callbacks use still exist.
Peer::~Peer() {
  close();
  m_link.reset();
}

void Peer::setLink(std::unique_ptr<Link> link) { m_link = std::move(link); }

void Peer::close() {
  if (m_link) m_link->close();
  onClosed("");
}

void Peer::setAutoAnnounce(bool on) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_autoAnnounce = on;
}

void Peer::setChainOrigin(uint16_t origin) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_origin = origin;
}

void Peer::handle(std::string name, Handler handler) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_handlers[std::move(name)] = std::move(handler);
}

Packet Peer::newMessage(int32_t type, int32_t id, uint32_t flags) {
  Packet p;
  p.header.senderRN = m_localRN;
  p.header.receiverRN = m_remoteRN;
  p.header.type = type;
  p.header.id = id;
  p.header.flags = flags;
  std::lock_guard<std::mutex> guard(m_mutex);
  // Searched from the back to find the innermost handler running on this thread. A message sent
  // inside it continues its chain: while a packet of depth 2 is handled, the new one keeps the
  // chain id and gets depth 3.
  const auto top = std::find_if(m_contexts.rbegin(), m_contexts.rend(),
                                [](const Context& c) { return c.thread == std::this_thread::get_id(); });
  if (top != m_contexts.rend()) {
    p.header.chainId = top->chainId;
    p.header.depth = (top->depth & 0xFFFF) + 1;
    return p;
  }
  // Outside a handler a new chain starts. Serial 0 is skipped on wraparound; origin 2 with serial
  // 5 gives chain id 131077, which is 2 * 65536 + 5.
  if (++m_serial == 0) m_serial = 1;
  p.header.chainId = static_cast<int32_t>(static_cast<uint32_t>(m_origin) << 16 | m_serial);
  p.header.depth = 1;
  return p;
}

// A reply is matched by inReplyTo alone, so it carries id -1. It repeats the request's chain id
// and depth, without adding 1.
Packet Peer::newReply(const Packet& request) const {
  Packet p;
  p.header.senderRN = m_localRN;
  p.header.receiverRN = m_remoteRN;
  p.header.type = kTypeReply;
  p.header.id = -1;
  p.header.inReplyTo = request.header.seq;
  p.header.chainId = request.header.chainId;
  p.header.depth = request.header.depth;
  return p;
}

Packet Peer::ascii(std::string_view name, const AsciiWriter& fields, uint32_t flags) {
  Packet p = newMessage(kTypeAscii, sendId(name), flags);
  // The name leads the body, so the receiver can identify the message even when sendId gave -1.
  const std::string text = AsciiWriter().token(name).text() + fields.text();
  p.body.assign(text.begin(), text.end());
  return p;
}

Packet Peer::binary(std::string_view name, const BinaryWriter& fields, uint32_t flags) {
  // The flag follows the writer's actual word order, whatever the caller passed, because the
  // receiver decodes by it.
  flags = fields.lowWordFirst() ? flags | kFlagLowWordFirst : flags & ~kFlagLowWordFirst;
  Packet p = newMessage(kTypeBinary, sendId(name), flags);
  p.body = fields.bytes();
  return p;
}

int32_t Peer::write(Packet& packet, bool wake) {
  if (!m_link) return 0;
  // Numbers go out in order even when two threads send; an in-process
  // send re-enters here from the other half's handlers.
  std::lock_guard<std::recursive_mutex> order(m_sendOrder);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed) return 0;
    // Number 0 is skipped: write returns 0 for failure, and an inReplyTo of 0 marks a packet that
    // is no reply.
    if (++m_seq == 0) ++m_seq;
    packet.header.seq = m_seq;
  }
  // m_mutex is free again here. An in-process write can deliver an answer to onBytes before it
  // returns, and that path locks the same non-recursive mutex.
  const Bytes bytes = encode(packet);
  packet.header.headerLength = kHeaderLength;
  packet.header.bodyLength = static_cast<int32_t>(bytes.size()) - kHeaderLength;
  return m_link->write(bytes, wake) ? packet.header.seq : 0;
}

int32_t Peer::send(Packet& packet) { return write(packet, true); }

int32_t Peer::queue(Packet& packet) { return write(packet, false); }

// The bytes go out as given: they get no sequence number and m_seq does not advance.
bool Peer::sendBytes(const Bytes& bytes) { return m_link && !isClosed() && m_link->write(bytes, true); }

std::optional<Packet> Peer::request(Packet& packet, Millis limit) {
  // The reply may arrive before send returns; it then waits in m_replies, where awaitReply finds
  // it at once.
  const int32_t seq = send(packet);
  if (seq == 0) return std::nullopt;
  return awaitReply(seq, limit);
}

std::optional<Packet> Peer::awaitReply(int32_t seq, Millis limit) {
  const auto match = [this, seq] {
    return std::find_if(m_replies.begin(), m_replies.end(), [seq](const Packet& p) { return p.header.inReplyTo == seq; });
  };
  if (!waitUntil([&] { return match() != m_replies.end(); }, Clock::now() + limit)) return std::nullopt;
  std::lock_guard<std::mutex> guard(m_mutex);
  // Searched again under the lock, because waitUntil released it and other packets may have
  // changed the list since.
  const auto found = match();
  Packet reply = std::move(*found);
  m_replies.erase(found);
  return reply;
}

// On a thread the link pumps on, the caller itself fetches bytes between checks; on other threads
// it sleeps until m_changed is notified. The predicate runs with m_mutex held, so it must not call
// methods that lock it, such as isClosed or announcement.
bool Peer::waitUntil(const std::function<bool()>& ready, Clock::time_point deadline) {
  Link* link = m_link.get();
  if (link && link->pumpsOn(std::this_thread::get_id())) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Checked before m_closed, so a packet that arrived before the close is still handed out.
        if (ready()) return true;
        if (m_closed) return false;
      }
      if (!link->pump(deadline)) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A pump that reports no progress ends the wait, after one last look at what has arrived.
        return ready();
      }
    }
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_until(lock, deadline, [&] { return ready() || m_closed || !link; });
  return ready();
}

int32_t Peer::sendNegotiate() {
  Packet p = newMessage(kTypeControl, kCtlNegotiate, kFlagOneWay);
  const std::string text = negotiateBody(m_iface);
  p.body.assign(text.begin(), text.end());
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Set before sending: in process, the other side's announcement can arrive inside send, and
    // control would otherwise answer it with a second one.
    m_announced = true;
  }
  return send(p);
}

bool Peer::awaitNegotiate(Millis limit) {
  // A malformed announcement also ends the wait, instead of letting it run to the limit; the
  // second condition then turns that into false.
  return waitUntil([this] { return m_announcement.has_value() || m_badAnnouncement; }, Clock::now() + limit) &&
         announcement().has_value();
}

bool Peer::negotiate(Millis limit) { return sendNegotiate() != 0 && awaitNegotiate(limit); }

std::optional<Announcement> Peer::announcement() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_announcement;
}

int32_t Peer::sendId(std::string_view name) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const AnnouncedMessage* m = m_announcement ? m_announcement->message(name) : nullptr;
  return m ? m->id : -1;
}

int32_t Peer::peerTag(std::string_view field) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_announcement ? m_announcement->fieldNumber(field) : -1;
}

int32_t Peer::localTag(std::string_view field) const {
  const auto at = std::find(m_iface.tags.begin(), m_iface.tags.end(), field);
  return at == m_iface.tags.end() ? -1 : static_cast<int32_t>(at - m_iface.tags.begin());
}

std::optional<std::vector<InterfaceEntry>> Peer::requestInterface(Millis limit) {
  Packet p = newMessage(kTypeControl, kCtlInterface, kFlagRequest);
  const std::optional<Packet> reply = request(p, limit);
  if (!reply) return std::nullopt;
  std::string why;
  std::optional<std::vector<InterfaceEntry>> entries = parseInterfaceReply(reply->text(), &why);
  // A missing reply only returns empty, while a reply that cannot be parsed is also recorded as a
  // fault.
  if (!entries) fault("malformed interface reply: " + why);
  return entries;
}

int32_t Peer::sendSync() {
  Packet p = newMessage(kTypeControl, kCtlSync, kFlagOneWay);
  return send(p);
}

int Peer::syncsReceived() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_syncs;
}

std::optional<Packet> Peer::waitFor(const std::function<bool(const Packet&)>& match, Millis limit) {
  // Packets are taken in arrival order among those that match; the others stay in the inbox for
  // later calls.
  const auto find = [&] { return std::find_if(m_inbox.begin(), m_inbox.end(), match); };
  if (!waitUntil([&] { return find() != m_inbox.end(); }, Clock::now() + limit)) return std::nullopt;
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto found = find();
  Packet p = std::move(*found);
  m_inbox.erase(found);
  return p;
}

std::vector<Packet> Peer::received() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_received;
}

std::vector<std::string> Peer::faults() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_faults;
}

bool Peer::isClosed() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_closed;
}

void Peer::fault(const std::string& what) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_faults.push_back(what);
}

void Peer::onClosed(const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!why.empty()) m_faults.push_back(why);
    m_closed = true;
  }
  m_changed.notify_all();
}

void Peer::onBytes(const uint8_t* data, size_t size) {
  // This can nest when a handler's send brings an answer back on the same thread. Each packet is a
  // copy, so growth of the framer's buffer does not disturb the one being handled.
  m_framer.feed(data, size);
  Packet packet;
  while (m_framer.next(packet)) dispatch(std::move(packet));
  if (m_framer.failed()) onClosed("broken stream: " + m_framer.error());
}

void Peer::dispatch(Packet packet) {
  const Header& h = packet.header;
  {
    // Each packet is logged, before sorting, so received() also shows replies, control messages
    // and handled packets.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_received.push_back(packet);
  }
  // Replies are sorted out before the endpoints are compared, so a reply between other endpoints
  // also lands here.
  if (h.inReplyTo != 0) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_replies.push_back(std::move(packet));
    }
    m_changed.notify_all();
    return;
  }
  // Packets between other endpoints that share the connection (a service
  // connection relayed over a router connection) are not this peer's to
  // handle: they wait in the inbox.
  const bool ours = h.receiverRN == m_localRN && h.senderRN == m_remoteRN;
  if (ours && h.type == kTypeControl && control(packet)) return;
  if (ours && (h.type == kTypeCommand || h.type == kTypeAscii || h.type == kTypeBinary)) {
    // Without a matching handler the packet drops through to the inbox, where waitFor can take it.
    if (const Handler handler = handlerFor(packet)) {
      runHandler(packet, handler);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_inbox.push_back(std::move(packet));
  }
  m_changed.notify_all();
}

bool Peer::control(const Packet& packet) {
  const int32_t id = packet.header.id;
  if (id == kCtlNegotiate) {
    std::string why;
    std::optional<Announcement> theirs = parseNegotiate(packet.text(), &why);
    bool answer;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      answer = theirs && m_autoAnnounce && !m_announced;
      if (theirs) m_announcement = std::move(theirs);
      // An earlier good announcement stays in force when a later one cannot be parsed, so the wait
      // fails only while none is held.
      m_badAnnouncement = !m_announcement;
      if (!m_announcement) m_faults.push_back("malformed announcement: " + why);
    }
    m_changed.notify_all();
    // Sent after the lock is released, since building and sending the announcement lock m_mutex
    // again.
    if (answer) sendNegotiate();
    return true;
  }
  if (id == kCtlInterface) {
    // Without the request flag the message is consumed and gets no answer.
    if (packet.header.flags & kFlagRequest) {
      Packet reply = newReply(packet);
      const std::string text = interfaceReplyBody(m_iface);
      reply.body.assign(text.begin(), text.end());
      send(reply);
    }
    return true;
  }
  if (id == kCtlSync) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_syncs;
    }
    m_changed.notify_all();
    return true;
  }
  // Other control ids are left to dispatch, which puts them in the inbox.
  return false;
}

// A binary body is looked up by id alone. A command or ascii body with id -1 is looked up by its
// leading name; with another id, the row found for that id decides, and a name in the body must
// agree with it. A disagreement is recorded as a fault, and the packet goes to the inbox.
Peer::Handler Peer::handlerFor(const Packet& packet) {
  const Header& h = packet.header;
  std::optional<std::string> token;
  if (h.type != kTypeBinary) token = parseAscii(packet.text()).nameToken();
  std::string name;
  if (h.id == -1 && h.type != kTypeBinary) {
    name = token.value_or("");
  } else {
    for (size_t i = 0; i < m_iface.receives.size() && name.empty(); ++i) {
      if (rowId(m_iface.receives, i) == h.id) name = m_iface.receives[i].name;
    }
    if (name.empty()) return nullptr;
    if (token && *token != name) {
      fault("message id " + std::to_string(h.id) + " names " + name + " but the body names " + *token);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto found = m_handlers.find(name);
  // The handler is returned by value, so it can run without the lock and handle() may replace the
  // entry meanwhile.
  return found == m_handlers.end() ? nullptr : found->second;
}

void Peer::runHandler(const Packet& packet, const Handler& handler) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // While this entry exists, newMessage on this thread continues the packet's chain.
    m_contexts.push_back(Context{self, packet.header.chainId, packet.header.depth});
  }
  std::optional<Packet> reply;
  if (packet.header.flags & kFlagRequest) reply = newReply(packet);
  handler(packet, reply ? &*reply : nullptr);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Another thread may have added its own entry since, so the last element need not belong to
    // this one.
    const auto top = std::find_if(m_contexts.rbegin(), m_contexts.rend(),
                                  [self](const Context& c) { return c.thread == self; });
    // The base of a reverse iterator points one past its element, so stepping on once first gives
    // the forward iterator to the entry itself.
    m_contexts.erase(std::next(top).base());
  }
  // Sent after the handler returns, so messages the handler sent itself carry lower sequence
  // numbers than its reply, barring wraparound.
  if (reply) send(*reply);
}

}  // namespace wirepeer
