/*
 * Plays the host's side towards a hosted service through plain buffer fields and callbacks. open
 * passes out pointers to this half's fields and collects the service's; from then on write fills
 * the one buffer and take empties the other. The callbacks carry just a number, which a table of
 * live objects turns back into a RawHost.
 */
#include "raw_host.h"

#include <cstring>
#include <map>

namespace {

std::map<int32_t, RawHost*>& hosts() {
  static std::map<int32_t, RawHost*> live;
  return live;
}

// Null once the RawHost is destroyed, so a late callback is dropped.
RawHost* findHost(int32_t id) {
  const auto found = hosts().find(id);
  return found == hosts().end() ? nullptr : found->second;
}

constexpr int32_t kCapacity = 65536;

}  // namespace

// m_storage points into m_block, which therefore must not be resized later.
RawHost::RawHost() : m_block(kCapacity, 0), m_capacity(kCapacity), m_storage(m_block.data()) {
  static int32_t lastId = 0;
  m_id = ++lastId;
  hosts()[m_id] = this;
}

RawHost::~RawHost() { hosts().erase(m_id); }

int32_t RawHost::open(SharedObjectInitializeFn initialize, const char* service, const char* file) {
  return initialize(service, &m_start, &m_pending, &m_capacity, &m_storage, &onReady, m_id, &m_service.start,
                    &m_service.pending, &m_service.capacity, &m_service.storage, &m_serviceReady,
                    &m_serviceArgument, &onWake, m_id, file);
}

// With start 0 and 10 bytes pending, the packet lands at offset 10. pending grows before the
// signal, so the service finds the bytes counted.
void RawHost::write(const wirepeer::Packet& packet, bool signal) {
  const wirepeer::Bytes bytes = wirepeer::encode(packet);
  std::memcpy(m_storage + m_start + m_pending, bytes.data(), bytes.size());
  m_pending += static_cast<int32_t>(bytes.size());
  if (signal) m_serviceReady(m_serviceArgument);
}

void RawHost::take() {
  // The service's pointers are null until open has run.
  if (!m_service.pending || *m_service.pending == 0) return;
  m_framer.feed(reinterpret_cast<const uint8_t*>(*m_service.storage + *m_service.start),
                static_cast<size_t>(*m_service.pending));
  *m_service.pending = 0;
  *m_service.start = 0;
  for (wirepeer::Packet p; m_framer.next(p);) received.push_back(p);
}

void RawHost::onReady(int32_t id) {
  RawHost* host = findHost(id);
  if (!host) return;
  ++host->readyCalls;
  if (host->takeOnReady) host->take();
}

void RawHost::onWake(int32_t id) {
  RawHost* host = findHost(id);
  if (!host) return;
  ++host->wakes;
  host->take();
}

wirepeer::Packet rawRequest(const std::string& text, int32_t seq) {
  wirepeer::Packet p;
  p.header.headerLength = 44;
  p.header.senderRN = 1;
  p.header.receiverRN = 2;
  p.header.seq = seq;
  p.header.type = 14;
  p.header.id = -1;
  p.header.flags = 0x41;
  p.body.assign(text.begin(), text.end());
  return p;
}
