// Routing of received messages: listeners, the response, unclaimed and kept
// lists, sync pairs, and raw forwarding with back-pressure.
#include <vector>

#include "genout.h"
#include "stp_transport.h"
#include "varlo.h"

namespace {

const char kTraceCategory[] = "STPTransport";

bool contains(UTIntSet& set, int32_t seq) { return set.find(seq) != set.end(); }

void eraseTransport(UTSplayTree<STPTransport*>& set, STPTransport* transport) {
  if (set.find(transport) != set.end()) set.eraseRoot();
}

bool sameDepth(int32_t a, int32_t b) { return static_cast<uint16_t>(a) == static_cast<uint16_t>(b); }

void traceDropped(const char* what, const STPIncomingMessage* m, int32_t limit) {
  varlo_log_textf(kTraceCategory, "Dropping the oldest %s (%d,%d,%d) seq %d in reply to %d: more than %d are kept", what,
                  m->header.senderRN, m->header.receiverRN, m->header.type, m->header.seq, m->header.inReplyTo, limit);
}

}  // namespace

bool stpListenerKeyLess(const STPListenerKey& a, const STPListenerKey& b) {
  if (a.senderRN != b.senderRN) return a.senderRN < b.senderRN;
  if (a.receiverRN != b.receiverRN) return a.receiverRN < b.receiverRN;
  return a.type < b.type;
}

// ---- Listeners -------------------------------------------------------------------

UTList<ResponseListener*>* STPTransport::listenersOf(const STPListenerKey& key) {
  ListenerRegistry::Node* node = m_listeners.find(key);
  return node == m_listeners.end() ? nullptr : node->entry.listeners;
}

void STPTransport::addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener, int32_t type) {
  if (!listener) return;
  const STPListenerKey key{senderRN, receiverRN, type};
  UTList<ResponseListener*>* listeners = listenersOf(key);
  if (!listeners) {
    listeners = new UTList<ResponseListener*>();
    m_listeners.insert(ListenerSlot{key, listeners});
  }
  listeners->append(listener);
}

void STPTransport::removeListener(ResponseListener* listener) {
  dropKeptFor(listener);
  std::vector<ListenerRegistry::Node*> emptied;
  for (ListenerRegistry::iterator it = m_listeners.begin(); it != m_listeners.end(); ++it) {
    it->listeners->removeItem(listener);
    if (it->listeners->isEmpty()) emptied.push_back(it.node());
  }
  for (ListenerRegistry::Node* node : emptied) {
    delete node->entry.listeners;
    m_listeners.erase(node);
  }
}

void STPTransport::deliverToListeners(int32_t count, const STPListenerKey& key, STPIncomingMessage* message) {
  std::vector<ResponseListener*> snapshot;
  if (UTList<ResponseListener*>* listeners = listenersOf(key)) {
    for (auto* node = listeners->first(); node && static_cast<int32_t>(snapshot.size()) < count; node = node->nextNode()) {
      snapshot.push_back(node->value);
    }
  }
  for (ResponseListener* listener : snapshot) {
    if (!isListening(key, listener)) continue;
    STPIncomingMessage* copy = message->copy();
    if (listener->handleMessage(copy)) {
      delete copy;
    } else {
      copy->keptFor = listener;
      m_kept.append(copy);
    }
  }
}

bool STPTransport::isListening(const STPListenerKey& key, ResponseListener* listener) {
  UTList<ResponseListener*>* listeners = listenersOf(key);
  return listeners && listeners->findItem(listener);
}

void STPTransport::dropKeptFor(ResponseListener* listener) {
  for (auto* node = m_kept.first(); node;) {
    if (node->value->keptFor != listener) {
      node = node->nextNode();
      continue;
    }
    delete node->value;
    node = static_cast<STPMessageList::Node*>(m_kept.eraseNode(node));
  }
}

// A message kept for one listener of several goes to that listener alone.
void STPTransport::offerAgainTo(STPIncomingMessage* message) {
  const STPHeader& h = message->header;
  if (isListening(STPListenerKey{h.senderRN, h.receiverRN, h.type}, message->keptFor)) {
    if (!message->keptFor->handleMessage(message)) {
      m_kept.append(message);
      return;
    }
  } else {
    varlo_log_textf(kTraceCategory, "Dropping a message kept for a listener that has gone (%d,%d,%d) seq %d",
                    h.senderRN, h.receiverRN, h.type, h.seq);
  }
  delete message;
}

// ---- Routing -------------------------------------------------------------------------

void STPTransport::dispatchPacket(STPIncomingMessage* message) {
  const STPHeader& h = message->header;
  switch (h.type) {
    case STP_MSG_TRANSPORT:
      delete message;
      return;
    case STP_MSG_SYNC:
      noteSyncPair(message);
      delete message;
      return;
    case STP_MSG_CHANNEL:
      gen_warning("Channels are not supported.");
      delete message;
      return;
    default:
      break;
  }
  if (message->keptFor) {
    offerAgainTo(message);
    return;
  }
  const STPListenerKey key{h.senderRN, h.receiverRN, h.type};
  const bool awaited = h.inReplyTo != 0 && contains(m_awaited, h.inReplyTo);
  UTList<ResponseListener*>* listeners = listenersOf(key);
  const int32_t count = listeners ? listeners->count() : 0;
  if (count == 1) {
    if (!listeners->first()->value->handleMessage(message)) {
      m_kept.append(message);
      return;
    }
  } else if (count > 1) {
    deliverToListeners(count, key, message);
  }
  if (count > 0 && !awaited) {
    delete message;
  } else if (h.inReplyTo != 0) {
    queueResponse(message);
  } else {
    queueUnclaimed(message);
  }
}

// A reply may still be taken while its request is being sent or awaited.
bool STPTransport::mayStillBeTaken(const STPIncomingMessage* reply) const {
  return contains(m_requestsInFlight, reply->header.inReplyTo) || contains(m_awaited, reply->header.inReplyTo);
}

bool STPTransport::replyWaiting(const void* owner, int32_t senderRN, int32_t depth) {
  const auto* self = static_cast<const STPTransport*>(owner);
  for (auto* node = self->m_responses.first(); node; node = node->nextNode()) {
    const STPIncomingMessage* reply = node->value;
    if (reply->header.senderRN == senderRN && sameDepth(reply->header.depth, depth) && self->mayStillBeTaken(reply)) {
      return true;
    }
  }
  return false;
}

void STPTransport::queueResponse(STPIncomingMessage* message) {
  m_responses.append(message);
  if (m_responses.count() <= STP_MAX_UNTAKEN_REPLIES) return;
  STPMessageList::Node* oldest = nullptr;
  int32_t untaken = 0;
  for (auto* node = m_responses.first(); node; node = node->nextNode()) {
    if (mayStillBeTaken(node->value)) continue;
    if (!oldest) oldest = node;
    ++untaken;
  }
  if (untaken <= STP_MAX_UNTAKEN_REPLIES) return;
  traceDropped("untaken reply", oldest->value, STP_MAX_UNTAKEN_REPLIES);
  delete oldest->value;
  m_responses.eraseNode(oldest);
}

void STPTransport::queueUnclaimed(STPIncomingMessage* message) {
  m_unclaimed.append(message);
  if (m_unclaimed.count() <= STP_MAX_UNCLAIMED) return;
  traceDropped("unclaimed message", m_unclaimed.first()->value, STP_MAX_UNCLAIMED);
  delete m_unclaimed.first()->value;
  m_unclaimed.popFront();
}

STPIncomingMessage* STPTransport::takeResponse(int32_t seq) {
  for (auto* node = m_responses.first(); node; node = node->nextNode()) {
    STPIncomingMessage* reply = node->value;
    if (reply->header.inReplyTo == seq) {
      m_responses.eraseNode(node);
      return reply;
    }
  }
  return nullptr;
}

bool STPTransport::dispatchUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type) {
  for (auto* node = m_unclaimed.first(); node; node = node->nextNode()) {
    STPIncomingMessage* message = node->value;
    const STPHeader& h = message->header;
    if (h.senderRN == senderRN && h.receiverRN == receiverRN && h.type == type) {
      m_unclaimed.eraseNode(node);
      dispatchPacket(message);
      return true;
    }
  }
  return false;
}

void STPTransport::clearResponses() {
  for (auto* node = m_responses.first(); node; node = node->nextNode()) delete node->value;
  m_responses.clear();
  m_awaited.clear();
}

// ---- Sync pairs --------------------------------------------------------------------

void STPTransport::sendSyncPacket(int32_t senderRN, int32_t receiverRN) {
  STPMessage* message = newMessage(senderRN, receiverRN, STP_MSG_SYNC, 0, 0);
  enqueueMessage(message);
  delete message;
}

void STPTransport::noteSyncPair(const STPIncomingMessage* message) {
  m_syncPairs.prepend(SyncPair{message->header.senderRN, message->header.receiverRN});
  if (m_syncPairs.count() <= STP_MAX_SYNC_PAIRS) return;
  varlo_log_textf(kTraceCategory, "Dropping the oldest sync pair: more than %d are kept", STP_MAX_SYNC_PAIRS);
  m_syncPairs.eraseNode(m_syncPairs.last());
}

bool STPTransport::takeSyncPair(int32_t senderRN, int32_t receiverRN) {
  for (auto* node = m_syncPairs.first(); node; node = node->nextNode()) {
    if (node->value.senderRN == senderRN && node->value.receiverRN == receiverRN) {
      m_syncPairs.eraseNode(node);
      return true;
    }
  }
  return false;
}

// ---- Forwarding ----------------------------------------------------------------------

void STPTransport::forwardPacket(STPTransport* target, int32_t headerLength, int32_t bodyLength) {
  if (!stpPacketLengthsValid(headerLength, bodyLength)) return;
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  if (span > m_read.pending) return;
  if (!target->appendToWrite(m_read.storage + m_read.start, headerLength + bodyLength, span)) {
    varlo_log_textf(kTraceCategory, "Closing a forwarding target whose write buffer is full (%d pending)",
                    target->m_write.pending);
    target->close(nullptr);
    target->m_status.set(STP_STATUS_FAILED, STP_TEXT_WRITE_BUFFER_FULL);
  } else if (target->m_write.pending > STP_FORWARD_BLOCK_LIMIT) {
    m_forwardingBlockedBy.insert(target);
    target->m_forwardingBlocking.insert(this);
  }
  m_read.start += span;
  m_read.pending -= span;
}

void STPTransport::unblockSources() {
  if (m_write.pending >= STP_FORWARD_BLOCK_LIMIT || m_forwardingBlocking.empty()) return;
  for (STPTransport* source : m_forwardingBlocking) eraseTransport(source->m_forwardingBlockedBy, this);
  m_forwardingBlocking.clear();
}

void STPTransport::dissolveForwarding() {
  for (STPTransport* source : m_forwardingBlocking) eraseTransport(source->m_forwardingBlockedBy, this);
  for (STPTransport* target : m_forwardingBlockedBy) eraseTransport(target->m_forwardingBlocking, this);
  m_forwardingBlocking.clear();
  m_forwardingBlockedBy.clear();
}
