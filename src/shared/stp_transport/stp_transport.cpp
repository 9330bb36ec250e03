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

// ---- Buffers --------------------------------------------------------------------

char* newStorage(int64_t size) { return static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(size), 1)); }

STPBuffer newBuffer(int32_t size) { return STPBuffer{0, 0, size, size, newStorage(size)}; }

void renewBuffer(STPBuffer& b) {
  gen_hook_free(b.storage);
  b = newBuffer(b.initialSize);
}

// New zeroed storage of the capacity with the pending bytes at its front.
void moveToNewStorage(STPBuffer& b, int64_t capacity) {
  char* storage = newStorage(capacity);
  if (b.pending > 0) std::memcpy(storage, b.storage + b.start, static_cast<size_t>(b.pending));
  gen_hook_free(b.storage);
  b.storage = storage;
  b.capacity = static_cast<int32_t>(capacity);
  b.start = 0;
}

// An emptied buffer gives back storage that grew beyond STP_SHRINK_SIZE.
void shrinkEmpty(STPBuffer& b) {
  b.start = 0;
  if (b.capacity <= STP_SHRINK_SIZE) return;
  gen_hook_free(b.storage);
  b.storage = newStorage(STP_SHRINK_SIZE);
  b.capacity = STP_SHRINK_SIZE;
}

int64_t grownCapacity(int64_t wanted) { return std::min(wanted, kMaxStorage); }

int32_t loadWord(const char* at) {
  const auto* p = reinterpret_cast<const uint8_t*>(at);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void STPTransport::eraseSeq(UTIntSet& set, int32_t seq) {
  if (set.find(seq) != set.end()) set.eraseRoot();
}

int32_t stpNextSequence(int32_t counter) {
  uint32_t next = static_cast<uint32_t>(counter) + 1;
  if (next == 0) next = 1;
  return static_cast<int32_t>(next);
}

// ---- Life cycle -------------------------------------------------------------------

ResponseListener::~ResponseListener() = default;

STPTransport::STPTransport(int32_t initialSize) {
  initialSize = std::max(initialSize, STP_MIN_BUFFER_SIZE);
  m_write = newBuffer(initialSize);
  m_read = newBuffer(initialSize);
  m_id = registerTransport(this);
}

STPTransport::~STPTransport() {
  close(nullptr);
  // The transport holds the socket it listens on: nobody else closes it.
  if (m_listening) stpCloseSocket(m_listenSocket, true);
  dissolveForwarding();
  unregisterTransport(this, m_id);
  gen_hook_free(m_write.storage);
  gen_hook_free(m_read.storage);
  clearResponses();
  for (STPMessageList* list : {&m_unclaimed, &m_kept}) {
    for (auto* node = list->first(); node; node = node->nextNode()) delete node->value;
    list->clear();
  }
  for (auto& slot : m_listeners) {
    slot.listeners->clear();
    delete slot.listeners;
  }
  m_syncPairs.clear();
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
  if (!m_inProcess && m_socket != PLAT_INVALID_SOCKET) stpCloseSocket(m_socket, m_closeWithoutShutdown);
  resetConnection();
  m_peerAddress[0] = 0;
  m_peerHost[0] = 0;
  m_localAddress[0] = 0;
  dissolveForwarding();
}

void STPTransport::resetConnection() {
  renewBuffer(m_write);
  renewBuffer(m_read);
  clearResponses();
  m_requestsInFlight.clear();
  m_seq = 1;
  m_socket = PLAT_INVALID_SOCKET;
  m_connected = false;
  m_waitingForMore = false;
  m_queuedTotal = 0;
  m_writtenTotal = 0;
}

// ---- State -------------------------------------------------------------------------

bool STPTransport::needsWrite() const { return !m_inProcess && m_connected && m_write.pending > 0; }

bool STPTransport::hasQueuedOutput() const { return m_connected && m_write.pending > 0; }

bool STPTransport::wantsRead() const {
  if (m_inProcess) return m_peerPending && *m_peerPending != 0;
  return m_forwardingBlockedBy.empty() && !isDown();
}

bool STPTransport::hasPendingWork() const {
  if (isDown() || stpGetSendsInProgress() > 0) return false;
  if (m_read.pending >= kParseWorth && !m_waitingForMore) return true;
  for (auto* node = m_kept.first(); node; node = node->nextNode()) {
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

bool STPTransport::canDeliverNow(const STPMessage* message) const {
  return stpDeliveryRule(message->header, &STPTransport::replyWaiting, this);
}

// ---- Sending -------------------------------------------------------------------------

bool STPTransport::appendToWrite(const char* bytes, int32_t length, int32_t span) {
  STPBuffer& w = m_write;
  if (int64_t{w.start} + w.pending + span > w.capacity) {
    if (int64_t{w.pending} + span > kMaxStorage) return false;
    moveToNewStorage(w, grownCapacity(int64_t{std::max(w.pending, span)} + w.pending));
  }
  char* at = w.storage + w.start + w.pending;
  std::memcpy(at, bytes, static_cast<size_t>(length));
  std::memset(at + length, 0, static_cast<size_t>(span - length));
  w.pending += span;
  m_queuedTotal += span;
  return true;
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
  if (!m_inProcess && m_connected && m_write.pending > STP_WRITE_AT_ONCE) handleWrite(nullptr);
  return seq;
}

int32_t STPTransport::enqueueMessage(STPMessage* message) {
  int64_t streamStart = 0;
  return enqueue(message, &streamStart);
}

void STPTransport::callPeer() { m_peerReady(m_peerArgument); }

void STPTransport::awaitOutput(RetryHandler* handler) {
  stpRunWait(*this, handler, [this] { return m_status.ok() && needsWrite(); });
}

// A send that ran out of time: its packet must not go out later.
int32_t STPTransport::failSend(int64_t packetStart, int64_t packetEnd) {
  const int64_t offset = packetStart - m_writtenTotal;
  const int64_t length = packetEnd - packetStart;
  if (offset >= 0 && offset + length <= m_write.pending) {
    char* at = m_write.storage + m_write.start + offset;
    std::memmove(at, at + length, static_cast<size_t>(m_write.pending - offset - length));
    m_write.pending -= static_cast<int32_t>(length);
    m_queuedTotal -= length;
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
  if (!oneWay) m_requestsInFlight.insert(seq);
  int32_t result = seq;
  if (m_inProcess && m_peerReady) {
    callPeer();
  } else {
    stpIncrementSendsInProgress();
    handleWrite(nullptr);
    if (!m_status.ok()) {
      result = 0;
    } else {
      awaitOutput(handler);
      if (m_status.ok() && needsWrite() && m_writtenTotal < packetEnd) result = failSend(packetStart, packetEnd);
    }
    stpDecrementSendsInProgress();
  }
  if (result == 0 || oneWay) {
    stpDecrementMessageDepth();
    stpPopCallContext();
    eraseSeq(m_requestsInFlight, seq);
  }
  m_status.copyTo(status);
  return result;
}

int32_t STPTransport::sendAndFlush(STPMessage* message, int32_t attempts, STPStatus* status) {
  m_status.setOk();
  const int32_t seq = enqueueMessage(message);
  if (m_inProcess && m_peerReady) {
    callPeer();
  } else {
    stpIncrementSendsInProgress();
    for (int32_t i = 0; i < attempts && m_status.ok() && needsWrite(); ++i) handleWrite(nullptr);
    stpDecrementSendsInProgress();
  }
  m_status.copyTo(status);
  return seq;
}

void STPTransport::handleWrite(STPStatus* status) {
  if (m_connected && m_write.pending > 0 && !m_inProcess) {
    const int64_t sent = plat_socket_send(m_socket, m_write.storage + m_write.start,
                                          static_cast<size_t>(std::min(m_write.pending, STP_MAX_WRITE)));
    if (sent < 0) {
      const uint32_t error = plat_get_last_error();
      if (error != PLAT_WSAEWOULDBLOCK) {
        close(nullptr);
        m_status.set(STP_STATUS_FAILED, stpWriteErrorText(error));
      }
    } else if (sent == 0) {
      close(nullptr);
      m_status.set(STP_STATUS_CLOSED, STP_TEXT_WRITE_PEER_CLOSED);
    } else {
      m_writtenTotal += sent;
      m_write.pending -= static_cast<int32_t>(sent);
      m_write.start += static_cast<int32_t>(sent);
      if (m_write.pending == 0) shrinkEmpty(m_write);
      m_status.setOk();
    }
  }
  unblockSources();
  m_status.copyTo(status);
}

// ---- Receiving ---------------------------------------------------------------------

void STPTransport::handleRead(STPStatus* status) {
  m_status.setOk();
  if (m_listening) m_acceptPending = true;
  if (!m_connected) {
    m_status.copyTo(status);
    return;
  }
  STPBuffer& r = m_read;
  if (int64_t{r.start} + r.pending + kReadRoom >= r.capacity) {
    moveToNewStorage(r, grownCapacity(2 * int64_t{r.pending} + r.initialSize));
  }
  if (!(m_inProcess ? readSharedBuffer() : socketRead())) {
    m_status.copyTo(status);
    return;
  }
  parsePackets(nullptr);
  m_status.copyTo(status);
}

bool STPTransport::socketRead() {
  STPBuffer& r = m_read;
  const int64_t received =
      plat_socket_recv(m_socket, r.storage + r.start + r.pending, static_cast<size_t>(r.capacity - r.start - r.pending));
  if (received < 0) {
    const uint32_t error = plat_get_last_error();
    if (error == PLAT_WSAEWOULDBLOCK) return true;
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, stpReadErrorText(error));
    return false;
  }
  if (received == 0) {
    close(nullptr);
    m_status.set(STP_STATUS_CLOSED, STP_TEXT_READ_PEER_CLOSED);
    return false;
  }
  m_waitingForMore = false;
  r.pending += static_cast<int32_t>(received);
  m_receivedTotal += received;
  return true;
}

bool STPTransport::readSharedBuffer() {
  if (!m_inProcess || !m_peerPending || *m_peerPending == 0) return true;
  const int64_t available = *m_peerPending;
  const int64_t from = *m_peerStart;
  if (available < 0 || from < 0 || !*m_peerStorage || (m_peerCapacity && from + available > *m_peerCapacity)) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
    return false;
  }
  STPBuffer& r = m_read;
  // All of it, unless the read buffer would outgrow its largest size; the
  // rest stays with the peer for the next read.
  const int64_t room = kMaxStorage - r.initialSize - 2 * int64_t{r.pending};
  const int64_t take = std::min(available, std::max<int64_t>(room, 0));
  if (take == 0) return true;
  if (r.capacity < int64_t{r.start} + r.pending + take) {
    moveToNewStorage(r, grownCapacity(take + 2 * int64_t{r.pending} + r.initialSize));
  }
  std::memcpy(r.storage + r.start + r.pending, *m_peerStorage + from, static_cast<size_t>(take));
  r.pending += static_cast<int32_t>(take);
  m_receivedTotal += take;
  if (take == available) {
    *m_peerPending = 0;
    *m_peerStart = 0;
  } else {
    *m_peerPending -= static_cast<int32_t>(take);
    *m_peerStart += static_cast<int32_t>(take);
  }
  m_waitingForMore = false;
  return true;
}

// Kept messages first, in list order; one that may now be delivered is
// dispatched again and the walk starts over. One that its listener refuses
// again is not offered twice in one call.
void STPTransport::offerKept() {
  STPMessageList refusedAgain;
  for (auto* node = m_kept.first(); node;) {
    STPIncomingMessage* message = node->value;
    if (refusedAgain.findItem(message) || !canDeliverNow(message)) {
      node = node->nextNode();
      continue;
    }
    m_kept.eraseNode(node);
    dispatchPacket(message);
    if (m_kept.last() && m_kept.last()->value == message) refusedAgain.append(message);
    node = m_kept.first();
  }
  refusedAgain.clear();
}

// Cuts the next packet out of the read buffer and routes it; false when
// parsing must stop (too few bytes, or an invalid header).
bool STPTransport::parseOne() {
  STPBuffer& r = m_read;
  if (r.pending < 8) {
    m_waitingForMore = true;
    return false;
  }
  const char* at = r.storage + r.start;
  const int32_t headerLength = loadWord(at);
  const int32_t bodyLength = loadWord(at + 4);
  if (!stpPacketLengthsValid(headerLength, bodyLength)) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
    return false;
  }
  // The filler after a body whose length is not a multiple of 4 belongs to
  // the packet: it is waited for and consumed with it.
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  if (span > r.pending) {
    m_waitingForMore = true;
    return false;
  }
  if (m_resolver && headerLength >= 16) {
    if (STPTransport* target = m_resolver->transportFor(loadWord(at + 12))) {
      forwardPacket(target, headerLength, bodyLength);
      return true;
    }
  }
  auto* message = new STPIncomingMessage(at, headerLength, bodyLength);
  r.start += span;
  r.pending -= span;
  dispatchPacket(message);
  return true;
}

void STPTransport::parsePackets(STPStatus* status) {
  const bool hold = GSWITCH_IS_ON(RefTransportForDeliver);
  if (hold) addRef();
  offerKept();
  while (m_read.pending > 0 && !m_waitingForMore && parseOne()) {
  }
  if (m_read.pending == 0) {
    shrinkEmpty(m_read);
    m_waitingForMore = false;
  }
  m_status.copyTo(status);
  if (hold) release();
}

void STPTransport::serviceOnce(int32_t ms, STPStatus* status) {
  m_status.setOk();
  if (isDown()) {
    m_status.set(STP_STATUS_FAILED, STP_TEXT_SERVICE_ONCE_UNBOUND);
    m_status.copyTo(status);
    return;
  }
  if (m_inProcess) {
    handleRead(status);
    return;
  }
  int32_t timeout = ms;
  if (stpGetSendsInProgress() == 0 && hasPendingWork()) {
    parsePackets(nullptr);
    timeout = 0;
  }
  PlatPollSocket watch{getSocket(), PLAT_POLL_READ | (hasQueuedOutput() ? PLAT_POLL_WRITE : 0u), 0};
  const int ready = plat_poll_sockets(&watch, 1, timeout);
  if (ready > 0) {
    if (watch.ready & PLAT_POLL_WRITE) handleWrite(nullptr);
    // A write step that closed the connection keeps its error: the read
    // step would only replace it by ok.
    if ((watch.ready & PLAT_POLL_READ) && !isDown()) handleRead(nullptr);
  } else if (ready < 0) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_SERVICE_ONCE_SELECT);
  }
  m_status.copyTo(status);
}

// ---- In process --------------------------------------------------------------------

bool STPTransport::useSharedBuffers(int32_t* peerStart, int32_t* peerPending, int32_t* peerCapacity, char** peerStorage,
                                    STPDataReadyCallback callback, int32_t argument) {
  if (!peerStart || !peerPending || !peerStorage) return false;
  m_inProcess = true;
  m_peerStart = peerStart;
  m_peerPending = peerPending;
  m_peerCapacity = peerCapacity;
  m_peerStorage = peerStorage;
  m_peerReady = callback;
  m_peerArgument = argument;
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
