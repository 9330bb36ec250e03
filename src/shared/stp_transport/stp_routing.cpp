// Routing of received messages: listeners, the response, unclaimed and kept
// lists (held by the listener registry), sync pairs, and raw forwarding with
// back-pressure.
#include <vector>

#include "genout.h"
#include "stp_transport.h"
#include "varlo.h"

namespace {

const char kTraceCategory[] = "STPTransport";

void eraseTransport(STPTransportSet& set, STPTransport* transport) {
  if (set.find(transport) != set.end()) set.eraseRoot();
}

}  // namespace

// ---- Listeners -------------------------------------------------------------------

void STPTransport::addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener, int32_t type) {
  if (listener) m_registry.add(STPListenerKey{senderRN, receiverRN, type}, listener);
}

void STPTransport::removeListener(ResponseListener* listener) { m_registry.remove(listener); }

void STPTransport::deliverToListeners(int32_t count, const STPListenerKey& key, STPIncomingMessage* message) {
  std::vector<ResponseListener*> snapshot;
  if (STPListenerRegistry::Listeners* listeners = m_registry.listenersOf(key)) {
    for (auto* node = listeners->first(); node && static_cast<int32_t>(snapshot.size()) < count; node = node->nextNode()) {
      snapshot.push_back(node->value);
    }
  }
  for (ResponseListener* listener : snapshot) {
    if (!m_registry.isListening(key, listener)) continue;
    STPIncomingMessage* copy = message->copy();
    if (listener->handleMessage(copy)) {
      delete copy;
    } else {
      copy->keptFor = listener;
      m_registry.keep(copy);
    }
  }
}

// A message kept for one listener of several goes to that listener alone.
void STPTransport::offerAgainTo(STPIncomingMessage* message) {
  const STPHeader& h = message->header;
  if (m_registry.isListening(STPListenerKey{h.senderRN, h.receiverRN, h.type}, message->keptFor)) {
    if (!message->keptFor->handleMessage(message)) {
      m_registry.keep(message);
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
  const bool awaited = h.inReplyTo != 0 && m_registry.isAwaited(h.inReplyTo);
  STPListenerRegistry::Listeners* listeners = m_registry.listenersOf(key);
  const int32_t count = listeners ? listeners->count() : 0;
  if (count == 1) {
    if (!listeners->first()->value->handleMessage(message)) {
      m_registry.keep(message);
      return;
    }
  } else if (count > 1) {
    deliverToListeners(count, key, message);
  }
  if (count > 0 && !awaited) {
    delete message;
  } else if (h.inReplyTo != 0) {
    m_registry.queueResponse(message);
  } else {
    m_registry.queueUnclaimed(message);
  }
}

STPIncomingMessage* STPTransport::takeResponse(int32_t seq) { return m_registry.takeResponse(seq); }

bool STPTransport::dispatchUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type) {
  STPIncomingMessage* message = m_registry.takeUnclaimed(senderRN, receiverRN, type);
  if (!message) return false;
  dispatchPacket(message);
  return true;
}

void STPTransport::clearResponses() { m_registry.clearResponses(); }

// ---- Sync pairs --------------------------------------------------------------------

void STPTransport::sendSyncPacket(int32_t senderRN, int32_t receiverRN) {
  STPMessage* message = newMessage(senderRN, receiverRN, STP_MSG_SYNC, 0, 0);
  enqueueMessage(message);
  delete message;
}

void STPTransport::noteSyncPair(const STPIncomingMessage* message) {
  m_registry.noteSyncPair(message->header.senderRN, message->header.receiverRN);
}

bool STPTransport::takeSyncPair(int32_t senderRN, int32_t receiverRN) {
  return m_registry.takeSyncPair(senderRN, receiverRN);
}

// ---- Forwarding ----------------------------------------------------------------------

void STPTransport::forwardPacket(STPTransport* target, int32_t headerLength, int32_t bodyLength) {
  if (!stpPacketLengthsValid(headerLength, bodyLength)) return;
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  if (span > m_read.pending) return;
  const char* at = m_read.storage + m_read.start;
  const int32_t length = headerLength + bodyLength;
  const int32_t through = target->writeThrough(at, length);
  if (!target->appendToWrite(at + through, length - through, span - through)) {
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
