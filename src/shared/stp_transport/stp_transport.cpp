#include "stp_transport.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "gen_switch.h"
#include "indgen.h"
#include "plat_error.h"
#include "plat_sockpoll.h"
#include "stp_retry.h"

GSWITCH_DEFINE(RefTransportForDeliver, 1);

namespace {

// Sizes and offsets of buffers are signed 32-bit numbers.
constexpr int64_t kMaxStorage = INT32_MAX;
// Read room: below this much free space after the pending bytes the read
// buffer grows before a read.
constexpr int32_t kReadRoom = 1024;
// Unparsed bytes that make parsing worth a pass of the event loop.
constexpr int32_t kParseWorth = 40;
// A packet of this many bytes or more at the start of the read buffer's
// storage is handed to its message with the storage.
constexpr int32_t kHandOffSpan = 65536;
// In process, packets are cut out of the peer's buffer where they lie when
// it holds this many bytes or more; fewer cost less to copy once into the
// read buffer than to walk there.
constexpr int64_t kInPlaceBytes = 1024;
// A forwarded packet of this many bytes or more is written straight from
// the source's read buffer while nothing is queued ahead of it.
constexpr int32_t kWriteThroughBytes = 65536;
// A relaying socket transport reads at most this much into an empty read
// buffer, so that a large packet's bytes beyond its start are left in the
// socket to be moved into pipes.
constexpr int64_t kRelayReadBytes = 65536;

// ---- Process-wide registry --------------------------------------------------

struct IdEntry {
  int32_t id;
  STPTransport* transport;
};

struct IdEntryKey {
  using Key = int32_t;
  static constexpr bool multi = false;
  static const Key& key(const IdEntry& entry) { return entry.id; }
  static bool less(int32_t a, int32_t b) { return a < b; }
};

using IdMap = UTSplayTree<IdEntry, IdEntryKey>;

IdMap* id_map = nullptr;
int32_t id_counter = 0;
int32_t cached_id = -1;
STPTransport* cached_transport = nullptr;
UTList<STPTransport*>* transport_list = nullptr;

int32_t registerTransport(STPTransport* transport) {
  if (!id_map) id_map = new IdMap();
  const int32_t id = ++id_counter;
  id_map->insert(IdEntry{id, transport});
  if (!transport_list) transport_list = new UTList<STPTransport*>();
  transport_list->append(transport);
  return id;
}

void unregisterTransport(STPTransport* transport, int32_t id) {
  if (cached_id == id) {
    cached_id = -1;
    cached_transport = nullptr;
  }
  if (id_map && id_map->find(id) != id_map->end()) id_map->eraseRoot();
  if (id_map && id_map->empty()) {
    delete id_map;
    id_map = nullptr;
    stpFreeCallContexts();
  }
  if (transport_list) {
    transport_list->removeItem(transport);
    if (transport_list->isEmpty()) {
      delete transport_list;
      transport_list = nullptr;
    }
  }
}

}  // namespace

int32_t stpNextSequence(int32_t counter) {
  uint32_t next = static_cast<uint32_t>(counter) + 1;
  if (next == 0) next = 1;
  return static_cast<int32_t>(next);
}

// ---- Life cycle -------------------------------------------------------------------

STPTransport::STPTransport(int32_t initialSize) {
  initialSize = std::max(initialSize, STP_MIN_BUFFER_SIZE);
  m_write = STPBuffer::make(initialSize);
  m_read = STPBuffer::make(initialSize);
  m_id = registerTransport(this);
}

STPTransport::~STPTransport() {
  close(nullptr);
  // The transport holds the socket it listens on: nobody else closes it.
  if (m_listening) stpCloseSocket(m_listenSocket, true);
  dissolveForwarding();
  unregisterTransport(this, m_id);
  m_write.releaseStorage();
  m_read.releaseStorage();
}

void STPTransport::addRef() {
  if (!m_destroying) ++m_refCount;
}

void STPTransport::release() {
  if (m_destroying) return;
  if (--m_refCount > 0) return;
  m_destroying = true;
  delete this;
}

bool STPTransport::anyExists() { return transport_list != nullptr; }

void STPTransport::close(STPStatus* status) {
  m_status.setOk();
  m_status.copyTo(status);
  if (!m_connected) return;
  m_link->close();
  resetConnection();
  dissolveForwarding();
}

void STPTransport::resetConnection() {
  m_write.renew();
  m_read.renew();
  m_registry.clearResponses();
  m_registry.clearRequests();
  m_seq = 1;
  m_connected = false;
  m_waitingForMore = false;
  m_queuedTotal = 0;
  m_writtenTotal = 0;
  m_spliceIn.reset();
  m_segments.clear();
  m_segmentBytes = 0;
}

// ---- State -------------------------------------------------------------------------

bool STPTransport::needsWrite() const { return m_link->writesOut() && m_connected && pendingOutput() > 0; }

bool STPTransport::hasQueuedOutput() const { return m_connected && pendingOutput() > 0; }

// A closed in-process side does not look at its peer's fields: the peer
// may be gone. Over a socket, output above the bound stops reading as a
// full forwarding target does: a peer that sends requests and never reads
// their replies then stalls in its own kernel buffers instead of filling
// this one.
bool STPTransport::wantsRead() const {
  const bool heldBack = !m_forwardingBlockedBy.empty() || pendingOutput() > STP_FORWARD_BLOCK_LIMIT;
  return !isDown() && m_link->wantsRead(!heldBack);
}

bool STPTransport::hasPendingWork() const {
  if (isDown() || stpGetSendsInProgress() > 0) return false;
  if (m_read.pending >= kParseWorth && !m_waitingForMore) return true;
  for (auto* node = m_registry.kept().first(); node; node = node->nextNode()) {
    if (canDeliverNow(node->value)) return true;
  }
  return false;
}

bool STPTransport::getLastEnqueued(int32_t* type, int32_t* id) const {
  if (type) *type = m_lastType;
  if (id) *id = m_lastId;
  return m_anyEnqueued;
}

// ---- Messages --------------------------------------------------------------------

STPMessage* STPTransport::newMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id, uint32_t flags) {
  const STPCallContext* c = stpNewRequestContext();
  return new STPMessage(senderRN, receiverRN, type, id, 0, flags, stpChainId(c), c->depth + 1);
}

STPMessage* STPTransport::newBinaryMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id,
                                           uint32_t flags) {
  return newMessage(senderRN, receiverRN, type, id, flags);
}

STPMessage* STPTransport::newReply(int32_t senderRN, int32_t receiverRN, int32_t inReplyTo, uint32_t flags) {
  const STPCallContext* c = stpCurrentCallContext();
  return new STPMessage(senderRN, receiverRN, STP_MSG_REPLY, -1, inReplyTo, flags, stpChainId(c), c->depth);
}

STPMessage* STPTransport::newBinaryReply(int32_t senderRN, int32_t receiverRN, int32_t inReplyTo, uint32_t flags) {
  return newReply(senderRN, receiverRN, inReplyTo, flags);
}

bool STPTransport::canDeliverNow(const STPMessage* message) const {
  return stpDeliveryRule(message->header, &STPListenerRegistry::replyWaitingOf, &m_registry);
}

// ---- Sending -------------------------------------------------------------------------

bool STPTransport::appendToWrite(const char* bytes, int32_t length, int32_t span) {
  STPBuffer& w = m_write;
  if (w.room() < span) {
    if (int64_t{w.pending} + span > kMaxStorage) return false;
    w.moveToNewStorage(int64_t{std::max(w.pending, span)} + w.pending);
  }
  char* at = w.tail();
  std::memcpy(at, bytes, static_cast<size_t>(length));
  std::memset(at + length, 0, static_cast<size_t>(span - length));
  w.pending += span;
  m_queuedTotal += span;
  return true;
}

int32_t STPTransport::writeThrough(const char* bytes, int32_t length) {
  if (length < kWriteThroughBytes || pendingOutput() > 0 || !m_link->writesOut() || !m_connected) return 0;
  int32_t moved = 0;
  while (moved < length) {
    const STPLinkResult r = m_link->write(bytes + moved, std::min(length - moved, STP_MAX_WRITE));
    if (r.kind != STPLinkResult::MOVED || r.bytes == 0) break;
    moved += static_cast<int32_t>(r.bytes);
  }
  m_queuedTotal += moved;
  m_writtenTotal += moved;
  return moved;
}

int32_t STPTransport::enqueue(STPMessage* message, int64_t* streamStart) {
  if (message->header.type == STP_MSG_INVALID) {
    m_status.set(STP_STATUS_INVALID, STP_TEXT_INVALID_HEADER);
    return 0;
  }
  const int32_t seq = m_seq = stpNextSequence(m_seq);
  message->finalize(seq);
  int32_t headerLength = 0;
  int32_t bodyLength = 0;
  const char* bytes = reinterpret_cast<const char*>(message->getBytes(&headerLength, &bodyLength));
  *streamStart = m_queuedTotal;
  if (!appendToWrite(bytes, headerLength + bodyLength, stpPacketSpan(headerLength, bodyLength))) {
    m_status.set(STP_STATUS_FAILED, STP_TEXT_WRITE_BUFFER_FULL);
    return 0;
  }
  m_anyEnqueued = true;
  m_lastType = message->header.type;
  m_lastId = message->header.id;
  if (needsWrite() && m_write.pending > STP_WRITE_AT_ONCE) handleWrite(nullptr);
  return seq;
}

int32_t STPTransport::enqueueMessage(STPMessage* message) {
  int64_t streamStart = 0;
  return enqueue(message, &streamStart);
}

void STPTransport::awaitOutput(RetryHandler* handler) {
  stpRunWait(*this, handler, [this] { return m_status.ok() && needsWrite(); });
}

int64_t STPTransport::segmentBytesBefore(int64_t position) const {
  int64_t bytes = 0;
  for (const STPSegment& segment : m_segments) {
    if (segment.at < position) bytes += segment.pipes.held();
  }
  return bytes;
}

// A send that ran out of time: its packet must not go out later. Its
// offset in the write buffer leaves out the segments queued before it, and
// the segments queued behind it move up by its length.
int32_t STPTransport::failSend(int64_t packetStart, int64_t packetEnd) {
  const int64_t offset = packetStart - m_writtenTotal - segmentBytesBefore(packetStart);
  const int64_t length = packetEnd - packetStart;
  if (packetStart >= m_writtenTotal && offset >= 0 && offset + length <= m_write.pending) {
    char* at = m_write.storage + m_write.start + offset;
    std::memmove(at, at + length, static_cast<size_t>(m_write.pending - offset - length));
    m_write.pending -= static_cast<int32_t>(length);
    m_queuedTotal -= length;
    for (STPSegment& segment : m_segments) {
      if (segment.at >= packetEnd) segment.at -= length;
    }
  } else {
    close(nullptr);
  }
  m_status.set(STP_STATUS_TIMEOUT, STP_TEXT_SEND_TIMEOUT);
  return 0;
}

int32_t STPTransport::sendMessage(STPMessage* message, RetryHandler* handler, STPStatus* status) {
  m_status.setOk();
  int64_t packetStart = 0;
  const int32_t seq = enqueue(message, &packetStart);
  if (seq == 0) {
    m_status.copyTo(status);
    return 0;
  }
  const int64_t packetEnd = m_queuedTotal;
  const STPHeader& h = message->header;
  const bool oneWay = (h.flags & STP_FLAG_ONE_WAY) != 0;
  stpIncrementMessageDepth();
  stpPushCallContext(h.chainId, h.depth, h.flags);
  // Before the peer can answer: its reply may arrive inside this call.
  if (!oneWay) m_registry.requestSent(seq);
  const int32_t result = m_link->notifyPeer() ? seq : pushOutput(seq, handler, packetStart, packetEnd);
  if (result == 0 || oneWay) {
    stpDecrementMessageDepth();
    stpPopCallContext();
    m_registry.requestEnded(seq);
  }
  m_status.copyTo(status);
  return result;
}

// Writes the output out by write steps and waits until the packet at
// [packetStart, packetEnd) of the stream has gone: the sequence number, or
// 0 when the write failed or the packet did not go in time.
int32_t STPTransport::pushOutput(int32_t seq, RetryHandler* handler, int64_t packetStart, int64_t packetEnd) {
  int32_t result = seq;
  stpIncrementSendsInProgress();
  handleWrite(nullptr);
  if (!m_status.ok()) {
    result = 0;
  } else {
    awaitOutput(handler);
    if (m_status.ok() && needsWrite() && m_writtenTotal < packetEnd) result = failSend(packetStart, packetEnd);
  }
  stpDecrementSendsInProgress();
  return result;
}

int32_t STPTransport::sendAndFlush(STPMessage* message, int32_t attempts, STPStatus* status) {
  m_status.setOk();
  const int32_t seq = enqueueMessage(message);
  if (!m_link->notifyPeer()) {
    stpIncrementSendsInProgress();
    for (int32_t i = 0; i < attempts && m_status.ok() && needsWrite(); ++i) handleWrite(nullptr);
    stpDecrementSendsInProgress();
  }
  m_status.copyTo(status);
  return seq;
}

int64_t STPTransport::bufferDue() const {
  return m_segments.empty() ? m_write.pending : m_segments.front().at - m_writtenTotal;
}

int64_t STPTransport::written(const STPLinkResult& result) {
  if (result.kind == STPLinkResult::FAILED) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, stpWriteErrorText(result.error));
  } else if (result.kind == STPLinkResult::CLOSED) {
    close(nullptr);
    m_status.set(STP_STATUS_CLOSED, STP_TEXT_WRITE_PEER_CLOSED);
  } else if (result.kind == STPLinkResult::MOVED) {
    m_writtenTotal += result.bytes;
    m_status.setOk();
    return result.bytes;
  }
  return 0;
}

void STPTransport::writeBuffer() {
  const int32_t due = static_cast<int32_t>(std::min<int64_t>(bufferDue(), STP_MAX_WRITE));
  const int64_t moved = written(m_link->write(m_write.storage + m_write.start, due));
  if (moved == 0) return;
  m_write.pending -= static_cast<int32_t>(moved);
  m_write.start += static_cast<int32_t>(moved);
  if (m_write.pending == 0) m_write.shrinkEmpty();
}

bool STPTransport::writeSegment() {
  STPSegment& segment = m_segments.front();
  const PlatMoveResult r = segment.pipes.drain(m_socketLink.socket());
  STPLinkResult result{STPLinkResult::NOTHING, 0, 0};
  if (r.kind == PlatMoveKind::MOVED) {
    result = STPLinkResult{STPLinkResult::MOVED, r.bytes, 0};
    segment.at += r.bytes;
    m_segmentBytes -= r.bytes;
  } else if (r.kind == PlatMoveKind::FAILED) {
    result = STPLinkResult{STPLinkResult::FAILED, 0, r.error};
  }
  const bool done = segment.pipes.held() == 0;
  if (done) m_segments.pop_front();
  written(result);
  return done && m_connected;
}

// Segments due at the front go out until the socket takes no more, then
// one write of the write buffer up to the next segment.
void STPTransport::handleWrite(STPStatus* status) {
  if (m_connected && pendingOutput() > 0) {
    while (m_connected && !m_segments.empty() && bufferDue() == 0 && writeSegment()) {
    }
    if (m_connected && bufferDue() > 0) writeBuffer();
  }
  unblockSources();
  m_status.copyTo(status);
}

// ---- Receiving ---------------------------------------------------------------------

void STPTransport::handleRead(STPStatus* status) {
  m_status.setOk();
  if (m_listening) m_acceptPending = true;
  if (m_connected) {
    if (m_read.pending == 0 && !m_resolver && inPlaceWorth()) {
      parseInPlace();
    } else if (readStep()) {
      parsePackets(nullptr);
    }
  }
  m_status.copyTo(status);
}

bool STPTransport::inPlaceWorth() const {
  const char* bytes = nullptr;
  const STPLinkResult shown = m_link->peek(&bytes);
  return shown.kind == STPLinkResult::MOVED && shown.bytes >= kInPlaceBytes;
}

bool STPTransport::readStep() {
  if (m_spliceIn) return spliceStep();
  STPBuffer& r = m_read;
  if (r.room() <= kReadRoom) r.compactOrGrow(2 * int64_t{r.pending} + r.initialSize);
  const bool relaying = m_resolver && m_link->writesOut() && r.pending == 0;
  return received(m_link->read(r, relaying ? kRelayReadBytes : INT64_MAX));
}

bool STPTransport::received(const STPLinkResult& result) {
  switch (result.kind) {
    case STPLinkResult::MOVED:
      m_waitingForMore = false;
      m_read.pending += static_cast<int32_t>(result.bytes);
      m_receivedTotal += result.bytes;
      return true;
    case STPLinkResult::NOTHING:
      return true;
    case STPLinkResult::FAILED:
      close(nullptr);
      m_status.set(STP_STATUS_FAILED, stpReadErrorText(result.error));
      return false;
    case STPLinkResult::CLOSED:
      close(nullptr);
      m_status.set(STP_STATUS_CLOSED, STP_TEXT_READ_PEER_CLOSED);
      return false;
    case STPLinkResult::INVALID:
      close(nullptr);
      m_status.set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
      return false;
  }
  return false;
}

bool STPTransport::readSharedBuffer() {
  return !m_link->isInProcess() || received(m_link->read(m_read, INT64_MAX));
}

// Kept messages first, in list order; one that may now be delivered is
// dispatched again and the walk starts over. One that its listener refuses
// again is not offered twice in one call.
void STPTransport::offerKept() {
  STPMessageList& kept = m_registry.kept();
  STPMessageList refusedAgain;
  for (auto* node = kept.first(); node;) {
    STPIncomingMessage* message = node->value;
    if (refusedAgain.findItem(message) || !canDeliverNow(message)) {
      node = node->nextNode();
      continue;
    }
    kept.eraseNode(node);
    dispatchPacket(message);
    if (kept.last() && kept.last()->value == message) refusedAgain.append(message);
    node = kept.first();
  }
  refusedAgain.clear();
}

// Cuts the next packet out of the read buffer and routes it; false when
// parsing must stop (too few bytes, or an invalid header).
bool STPTransport::parseOne() {
  STPBuffer& r = m_read;
  if (r.pending < 8 || m_spliceIn) {
    m_waitingForMore = true;
    return false;
  }
  const char* at = r.storage + r.start;
  const int32_t headerLength = stpLoadWord(at);
  const int32_t bodyLength = stpLoadWord(at + 4);
  if (!stpPacketLengthsValid(headerLength, bodyLength)) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
    return false;
  }
  // The filler after a body whose length is not a multiple of 4 belongs to
  // the packet: it is waited for and consumed with it.
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  if (span > r.pending) {
    beginSplice(headerLength, bodyLength);
    m_waitingForMore = true;
    return false;
  }
  if (m_resolver && headerLength >= 16) {
    if (STPTransport* target = m_resolver->transportFor(stpLoadWord(at + 12))) {
      forwardPacket(target, headerLength, bodyLength);
      return true;
    }
  }
  STPIncomingMessage* message = nullptr;
  if (span >= kHandOffSpan && r.start == 0) {
    // A large packet at the start of the storage: the message takes the
    // storage over instead of a copy of the packet.
    int32_t capacity = 0;
    char* storage = r.handOff(span, headerLength + bodyLength + 4, &capacity);
    message = STPIncomingMessage::adopting(storage, capacity, headerLength, bodyLength);
  } else {
    message = new STPIncomingMessage(at, headerLength, bodyLength);
    r.start += span;
    r.pending -= span;
  }
  dispatchPacket(message);
  return true;
}

void STPTransport::parsePackets(STPStatus* status) {
  const bool hold = GSWITCH_IS_ON(RefTransportForDeliver);
  if (hold) addRef();
  offerKept();
  cutPackets();
  m_status.copyTo(status);
  if (hold) release();
}

void STPTransport::cutPackets() {
  while (m_read.pending > 0 && !m_waitingForMore && parseOne()) {
  }
  if (m_read.pending == 0) {
    m_read.shrinkEmpty();
    m_waitingForMore = false;
  }
}

// The in-process pair: while nothing is in the read buffer and the peer
// holds kInPlaceBytes or more, whole packets are cut straight out of the
// peer's write buffer, each taken from there before it is dispatched, so
// that the message's own copy is the only one.
// What is left, a packet not yet whole, is read into the read buffer as
// every read step takes all of the peer's bytes.
void STPTransport::parseInPlace() {
  const bool hold = GSWITCH_IS_ON(RefTransportForDeliver);
  if (hold) addRef();
  offerKept();
  while (m_connected && m_read.pending == 0 && !m_resolver && parseOneInPlace()) {
  }
  if (m_connected && readStep()) cutPackets();
  if (hold) release();
}

bool STPTransport::parseOneInPlace() {
  const char* at = nullptr;
  const STPLinkResult shown = m_link->peek(&at);
  if (shown.kind != STPLinkResult::MOVED || shown.bytes < 8) return false;
  const int32_t headerLength = stpLoadWord(at);
  const int32_t bodyLength = stpLoadWord(at + 4);
  if (!stpPacketLengthsValid(headerLength, bodyLength)) {
    m_link->consume(shown.bytes);
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
    return false;
  }
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  if (span > shown.bytes) return false;
  auto* message = new STPIncomingMessage(at, headerLength, bodyLength);
  m_link->consume(span);
  m_receivedTotal += span;
  m_waitingForMore = false;
  dispatchPacket(message);
  return true;
}

void STPTransport::serviceOnce(int32_t ms, STPStatus* status) {
  m_status.setOk();
  if (isDown()) {
    m_status.set(STP_STATUS_FAILED, STP_TEXT_SERVICE_ONCE_UNBOUND);
  } else {
    m_link->service(*this, ms);
  }
  m_status.copyTo(status);
}

// ---- Waits ---------------------------------------------------------------------------

STPIncomingMessage* STPTransport::awaitResponse(int32_t seq, RetryHandler* handler, RetryCondition* condition,
                                                STPStatus* status) {
  m_status.setOk();
  STPIncomingMessage* reply = takeResponse(seq);
  if (!reply) {
    const bool blocking = (stpCurrentCallContext()->flags & STP_FLAG_BLOCKING_WAIT) != 0;
    if (blocking) stpIncrementBlockingWaits();
    m_registry.beginAwait(seq);
    const bool installed = handler && condition && handler->installRetryCondition(condition);
    stpRunWait(*this, handler, [&] {
      if (!reply && m_status.ok()) reply = takeResponse(seq);
      // A listening transport is not down, but no reply can come over it.
      return !reply && m_status.ok() && isConnected();
    });
    m_registry.endAwait(seq);
    if (installed) handler->uninstallRetryCondition(condition);
    if (blocking) stpDecrementBlockingWaits();
  }
  if (!reply && m_status.ok()) {
    if (!isConnected()) {
      m_status.set(STP_STATUS_CLOSED, STP_TEXT_AWAIT_RESPONSE_CLOSED);
    } else {
      m_status.set(STP_STATUS_TIMEOUT, STP_TEXT_AWAIT_RESPONSE_TIMEOUT);
    }
  }
  m_registry.requestEnded(seq);
  stpDecrementMessageDepth();
  stpPopCallContext();
  m_status.copyTo(status);
  return reply;
}

void STPTransport::awaitSync(int32_t senderRN, int32_t receiverRN, RetryHandler* handler, STPStatus* status) {
  m_status.setOk();
  sendSyncPacket(senderRN, receiverRN);
  if (handler) handler->start();
  STPWaitPacer pacer;
  bool seen = false;
  while (m_status.ok() && (needsWrite() || !seen)) {
    if (handler) {
      if (!handler->retryOp()) {
        m_status.set(STP_STATUS_TIMEOUT, STP_TEXT_AWAIT_SYNC_TIMEOUT);
        break;
      }
      handler->wait();
    } else {
      stpServicePass(*this, pacer);
    }
    if (takeSyncPair(receiverRN, senderRN)) seen = true;
  }
  if (handler) handler->finish();
  m_status.copyTo(status);
}

// ---- In process --------------------------------------------------------------------

bool STPTransport::useSharedBuffers(int32_t* peerStart, int32_t* peerPending, int32_t* peerCapacity, char** peerStorage,
                                    STPDataReadyCallback callback, int32_t argument) {
  if (!peerStart || !peerPending || !peerStorage) return false;
  m_inProcessLink.attach(peerStart, peerPending, peerCapacity, peerStorage, callback, argument);
  m_link = &m_inProcessLink;
  m_connected = true;
  return true;
}

void STPTransport::getWriteBuffer(int32_t** start, int32_t** pending, int32_t** capacity, char*** storage) {
  if (start) *start = &m_write.start;
  if (pending) *pending = &m_write.pending;
  if (capacity) *capacity = &m_write.capacity;
  if (storage) *storage = &m_write.storage;
}

bool STPTransport::getDataReadyCallback(STPDataReadyCallback* callback, int32_t* argument) const {
  const bool registered = id_map && id_map->find(m_id) != id_map->end();
  if (callback) *callback = registered ? &stpInProcessDataReady : nullptr;
  if (argument) *argument = registered ? m_id : 0;
  return registered;
}

bool STPTransport::linkInProcessPair(STPTransport* first, STPTransport* second) {
  if (!first || !second) return false;
  first->useSharedBuffers(&second->m_write.start, &second->m_write.pending, &second->m_write.capacity,
                          &second->m_write.storage, nullptr, 0);
  second->useSharedBuffers(&first->m_write.start, &first->m_write.pending, &first->m_write.capacity,
                           &first->m_write.storage, nullptr, 0);
  return true;
}

bool STPTransport::createInProcessPair(STPTransport** first, STPTransport** second) {
  if (!first || !second) return false;
  *first = new STPTransport(STP_TRANSPORT_INITIAL_SIZE);
  *second = new STPTransport(STP_TRANSPORT_INITIAL_SIZE);
  return linkInProcessPair(*first, *second);
}

STPTransport* stpFindTransportById(int32_t id) {
  if (cached_id != -1 && id == cached_id) return cached_transport;
  if (!id_map) return nullptr;
  IdMap::Node* node = id_map->find(id);
  if (node == id_map->end()) return nullptr;
  cached_id = id;
  cached_transport = node->entry.transport;
  return cached_transport;
}

void stpInProcessDataReady(int32_t id) {
  if (STPTransport* transport = stpFindTransportById(id)) transport->handleRead(nullptr);
}
