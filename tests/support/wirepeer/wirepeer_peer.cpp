#include "wirepeer_peer.h"

#include <algorithm>
#include <utility>

namespace wirepeer {

Peer::Peer(Interface iface, int32_t localRN, int32_t remoteRN)
    : iface_(std::move(iface)), localRN_(localRN), remoteRN_(remoteRN) {}

Peer::~Peer() {
  close();
  link_.reset();
}

void Peer::setLink(std::unique_ptr<Link> link) { link_ = std::move(link); }

void Peer::close() {
  if (link_) link_->close();
  onClosed("");
}

void Peer::setAutoAnnounce(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  autoAnnounce_ = on;
}

void Peer::setChainOrigin(uint16_t origin) {
  std::lock_guard<std::mutex> guard(mutex_);
  origin_ = origin;
}

void Peer::handle(std::string name, Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_[std::move(name)] = std::move(handler);
}

Packet Peer::newMessage(int32_t type, int32_t id, uint32_t flags) {
  Packet p;
  p.header.senderRN = localRN_;
  p.header.receiverRN = remoteRN_;
  p.header.type = type;
  p.header.id = id;
  p.header.flags = flags;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto top = std::find_if(contexts_.rbegin(), contexts_.rend(),
                                [](const Context& c) { return c.thread == std::this_thread::get_id(); });
  if (top != contexts_.rend()) {
    p.header.chainId = top->chainId;
    p.header.depth = (top->depth & 0xFFFF) + 1;
    return p;
  }
  if (++serial_ == 0) serial_ = 1;
  p.header.chainId = static_cast<int32_t>(static_cast<uint32_t>(origin_) << 16 | serial_);
  p.header.depth = 1;
  return p;
}

Packet Peer::newReply(const Packet& request) const {
  Packet p;
  p.header.senderRN = localRN_;
  p.header.receiverRN = remoteRN_;
  p.header.type = kTypeReply;
  p.header.id = -1;
  p.header.inReplyTo = request.header.seq;
  p.header.chainId = request.header.chainId;
  p.header.depth = request.header.depth;
  return p;
}

Packet Peer::ascii(std::string_view name, const AsciiWriter& fields, uint32_t flags) {
  Packet p = newMessage(kTypeAscii, sendId(name), flags);
  const std::string text = AsciiWriter().token(name).text() + fields.text();
  p.body.assign(text.begin(), text.end());
  return p;
}

Packet Peer::binary(std::string_view name, const BinaryWriter& fields, uint32_t flags) {
  flags = fields.lowWordFirst() ? flags | kFlagLowWordFirst : flags & ~kFlagLowWordFirst;
  Packet p = newMessage(kTypeBinary, sendId(name), flags);
  p.body = fields.bytes();
  return p;
}

int32_t Peer::write(Packet& packet, bool wake) {
  if (!link_) return 0;
  // Numbers go out in order even when two threads send; an in-process
  // send re-enters here from the other half's handlers.
  std::lock_guard<std::recursive_mutex> order(sendOrder_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return 0;
    if (++seq_ == 0) ++seq_;
    packet.header.seq = seq_;
  }
  const Bytes bytes = encode(packet);
  packet.header.headerLength = kHeaderLength;
  packet.header.bodyLength = static_cast<int32_t>(bytes.size()) - kHeaderLength;
  return link_->write(bytes, wake) ? packet.header.seq : 0;
}

int32_t Peer::send(Packet& packet) { return write(packet, true); }

int32_t Peer::queue(Packet& packet) { return write(packet, false); }

bool Peer::sendBytes(const Bytes& bytes) { return link_ && !isClosed() && link_->write(bytes, true); }

std::optional<Packet> Peer::request(Packet& packet, Millis limit) {
  const int32_t seq = send(packet);
  if (seq == 0) return std::nullopt;
  return awaitReply(seq, limit);
}

std::optional<Packet> Peer::awaitReply(int32_t seq, Millis limit) {
  const auto match = [this, seq] {
    return std::find_if(replies_.begin(), replies_.end(), [seq](const Packet& p) { return p.header.inReplyTo == seq; });
  };
  if (!waitUntil([&] { return match() != replies_.end(); }, Clock::now() + limit)) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = match();
  Packet reply = std::move(*found);
  replies_.erase(found);
  return reply;
}

bool Peer::waitUntil(const std::function<bool()>& ready, Clock::time_point deadline) {
  Link* link = link_.get();
  if (link && link->pumpsOn(std::this_thread::get_id())) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (ready()) return true;
        if (closed_) return false;
      }
      if (!link->pump(deadline)) {
        std::lock_guard<std::mutex> guard(mutex_);
        return ready();
      }
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return ready() || closed_ || !link; });
  return ready();
}

int32_t Peer::sendNegotiate() {
  Packet p = newMessage(kTypeControl, kCtlNegotiate, kFlagOneWay);
  const std::string text = negotiateBody(iface_);
  p.body.assign(text.begin(), text.end());
  {
    std::lock_guard<std::mutex> guard(mutex_);
    announced_ = true;
  }
  return send(p);
}

bool Peer::awaitNegotiate(Millis limit) {
  return waitUntil([this] { return announcement_.has_value() || badAnnouncement_; }, Clock::now() + limit) &&
         announcement().has_value();
}

bool Peer::negotiate(Millis limit) { return sendNegotiate() != 0 && awaitNegotiate(limit); }

std::optional<Announcement> Peer::announcement() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return announcement_;
}

int32_t Peer::sendId(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const AnnouncedMessage* m = announcement_ ? announcement_->message(name) : nullptr;
  return m ? m->id : -1;
}

int32_t Peer::peerTag(std::string_view field) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return announcement_ ? announcement_->fieldNumber(field) : -1;
}

int32_t Peer::localTag(std::string_view field) const {
  const auto at = std::find(iface_.tags.begin(), iface_.tags.end(), field);
  return at == iface_.tags.end() ? -1 : static_cast<int32_t>(at - iface_.tags.begin());
}

std::optional<std::vector<InterfaceEntry>> Peer::requestInterface(Millis limit) {
  Packet p = newMessage(kTypeControl, kCtlInterface, kFlagRequest);
  const std::optional<Packet> reply = request(p, limit);
  if (!reply) return std::nullopt;
  std::string why;
  std::optional<std::vector<InterfaceEntry>> entries = parseInterfaceReply(reply->text(), &why);
  if (!entries) fault("malformed interface reply: " + why);
  return entries;
}

int32_t Peer::sendSync() {
  Packet p = newMessage(kTypeControl, kCtlSync, kFlagOneWay);
  return send(p);
}

int Peer::syncsReceived() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return syncs_;
}

std::optional<Packet> Peer::waitFor(const std::function<bool(const Packet&)>& match, Millis limit) {
  const auto find = [&] { return std::find_if(inbox_.begin(), inbox_.end(), match); };
  if (!waitUntil([&] { return find() != inbox_.end(); }, Clock::now() + limit)) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = find();
  Packet p = std::move(*found);
  inbox_.erase(found);
  return p;
}

std::vector<Packet> Peer::received() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

std::vector<std::string> Peer::faults() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return faults_;
}

bool Peer::isClosed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return closed_;
}

void Peer::fault(const std::string& what) {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.push_back(what);
}

void Peer::onClosed(const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!why.empty()) faults_.push_back(why);
    closed_ = true;
  }
  changed_.notify_all();
}

void Peer::onBytes(const uint8_t* data, size_t size) {
  framer_.feed(data, size);
  Packet packet;
  while (framer_.next(packet)) dispatch(std::move(packet));
  if (framer_.failed()) onClosed("broken stream: " + framer_.error());
}

void Peer::dispatch(Packet packet) {
  const Header& h = packet.header;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(packet);
  }
  if (h.inReplyTo != 0) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      replies_.push_back(std::move(packet));
    }
    changed_.notify_all();
    return;
  }
  if (h.type == kTypeControl && control(packet)) return;
  if (h.type == kTypeCommand || h.type == kTypeAscii || h.type == kTypeBinary) {
    if (const Handler handler = handlerFor(packet)) {
      runHandler(packet, handler);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    inbox_.push_back(std::move(packet));
  }
  changed_.notify_all();
}

bool Peer::control(const Packet& packet) {
  const int32_t id = packet.header.id;
  if (id == kCtlNegotiate) {
    std::string why;
    std::optional<Announcement> theirs = parseNegotiate(packet.text(), &why);
    bool answer;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      answer = theirs && autoAnnounce_ && !announced_;
      if (theirs) announcement_ = std::move(theirs);
      badAnnouncement_ = !announcement_;
      if (!announcement_) faults_.push_back("malformed announcement: " + why);
    }
    changed_.notify_all();
    if (answer) sendNegotiate();
    return true;
  }
  if (id == kCtlInterface) {
    if (packet.header.flags & kFlagRequest) {
      Packet reply = newReply(packet);
      const std::string text = interfaceReplyBody(iface_);
      reply.body.assign(text.begin(), text.end());
      send(reply);
    }
    return true;
  }
  if (id == kCtlSync) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++syncs_;
    }
    changed_.notify_all();
    return true;
  }
  return false;
}

Peer::Handler Peer::handlerFor(const Packet& packet) {
  const Header& h = packet.header;
  std::optional<std::string> token;
  if (h.type != kTypeBinary) token = parseAscii(packet.text()).nameToken();
  std::string name;
  if (h.id == -1 && h.type != kTypeBinary) {
    name = token.value_or("");
  } else {
    for (size_t i = 0; i < iface_.receives.size() && name.empty(); ++i) {
      if (rowId(iface_.receives, i) == h.id) name = iface_.receives[i].name;
    }
    if (name.empty()) return nullptr;
    if (token && *token != name) {
      fault("message id " + std::to_string(h.id) + " names " + name + " but the body names " + *token);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : found->second;
}

void Peer::runHandler(const Packet& packet, const Handler& handler) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    contexts_.push_back(Context{self, packet.header.chainId, packet.header.depth});
  }
  std::optional<Packet> reply;
  if (packet.header.flags & kFlagRequest) reply = newReply(packet);
  handler(packet, reply ? &*reply : nullptr);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto top = std::find_if(contexts_.rbegin(), contexts_.rend(),
                                  [self](const Context& c) { return c.thread == self; });
    contexts_.erase(std::next(top).base());
  }
  if (reply) send(*reply);
}

}  // namespace wirepeer
