/*
 * Holds received messages between their arrival and the moment someone takes them, and records who
 * listens for which key. The queue operations append a message and take ownership; the take
 * operations unlink the first match and hand it to the caller, so a message has one owner at a
 * time. Queuing is also where the limits are enforced, by dropping from the old end. For replies
 * this depends on the sets of requests in flight and awaited, so a request must be entered there
 * before its reply can count as wanted.
 */
#include "stp_registry.h"

#include <vector>

#include "varlo.h"

namespace {

const char kTraceCategory[] = "STPTransport";

// Only the low 16 bits count: 65537 equals 1, and -1 equals 65535.
bool sameDepth(int32_t a, int32_t b) { return static_cast<uint16_t>(a) == static_cast<uint16_t>(b); }

void traceDropped(const char* what, const STPIncomingMessage* m, int32_t limit) {
  varlo_log_textf(kTraceCategory, "Dropping the oldest %s (%d,%d,%d) seq %d in reply to %d: more than %d are kept", what,
                  m->header.senderRN, m->header.receiverRN, m->header.type, m->header.seq, m->header.inReplyTo, limit);
}

void deleteAll(STPMessageList& list) {
  // The list holds bare pointers, so the messages are deleted before clear drops the nodes. The
  // list is empty afterwards and can be used again, as clearResponses needs.
  for (auto* node = list.first(); node; node = node->nextNode()) delete node->value;
  list.clear();
}

}  // namespace

bool stpListenerKeyLess(const STPListenerKey& a, const STPListenerKey& b) {
  // Field by field with < rather than by subtraction, which could overflow for numbers of opposite
  // sign. Equal keys give false both ways, which the tree takes as the same key.
  if (a.senderRN != b.senderRN) return a.senderRN < b.senderRN;
  if (a.receiverRN != b.receiverRN) return a.receiverRN < b.receiverRN;
  return a.type < b.type;
}

ResponseListener::~ResponseListener() = default;

STPListenerRegistry::~STPListenerRegistry() {
  deleteAll(m_responses);
  deleteAll(m_unclaimed);
  deleteAll(m_kept);
  for (auto& slot : m_listeners) {
    slot.listeners->clear();
    // The slot is a plain struct, so the tree would not delete the list it points to. The
    // listeners in it are left alone.
    delete slot.listeners;
  }
  m_syncPairs.clear();
}

// ---- Listeners -------------------------------------------------------------------

STPListenerRegistry::Listeners* STPListenerRegistry::listenersOf(const STPListenerKey& key) {
  ListenerMap::Node* node = m_listeners.find(key);
  // Null is the only form of "no listeners": add fills a new list at once, and remove erases a key
  // whose list has become empty.
  return node == m_listeners.end() ? nullptr : node->entry.listeners;
}

void STPListenerRegistry::add(const STPListenerKey& key, ResponseListener* listener) {
  Listeners* listeners = listenersOf(key);
  if (!listeners) {
    listeners = new Listeners();
    m_listeners.insert(ListenerSlot{key, listeners});
  }
  // Nothing checks for an earlier registration, so a listener added twice under a key is listed
  // twice.
  listeners->append(listener);
}

void STPListenerRegistry::remove(ResponseListener* listener) {
  dropKeptFor(listener);
  // Emptied nodes are collected first and erased after the walk, because erasing one inside the
  // loop would take away the node the iterator stands on.
  std::vector<ListenerMap::Node*> emptied;
  for (ListenerMap::iterator it = m_listeners.begin(); it != m_listeners.end(); ++it) {
    it->listeners->removeItem(listener);
    if (it->listeners->isEmpty()) emptied.push_back(it.node());
  }
  for (ListenerMap::Node* node : emptied) {
    delete node->entry.listeners;
    m_listeners.erase(node);
  }
}

bool STPListenerRegistry::isListening(const STPListenerKey& key, ResponseListener* listener) {
  Listeners* listeners = listenersOf(key);
  return listeners && listeners->findItem(listener);
}

void STPListenerRegistry::dropKeptFor(ResponseListener* listener) {
  for (auto* node = m_kept.first(); node;) {
    if (node->value->keptFor != listener) {
      node = node->nextNode();
      continue;
    }
    delete node->value;
    // eraseNode returns the following node, so the walk goes on without touching the erased one.
    node = static_cast<STPMessageList::Node*>(m_kept.eraseNode(node));
  }
}

// ---- Replies ---------------------------------------------------------------------------

bool STPListenerRegistry::mayStillBeTaken(const STPIncomingMessage* reply) const {
  return contains(m_inFlight, reply->header.inReplyTo) || contains(m_awaited, reply->header.inReplyTo);
}

bool STPListenerRegistry::replyWaiting(int32_t senderRN, int32_t depth) const {
  for (auto* node = m_responses.first(); node; node = node->nextNode()) {
    const STPIncomingMessage* reply = node->value;
    if (reply->header.senderRN == senderRN && sameDepth(reply->header.depth, depth) && mayStillBeTaken(reply)) {
      return true;
    }
  }
  return false;
}

bool STPListenerRegistry::replyWaitingOf(const void* registry, int32_t senderRN, int32_t depth) {
  // The cast is unchecked: the pointer must have been made from an STPListenerRegistry.
  return static_cast<const STPListenerRegistry*>(registry)->replyWaiting(senderRN, depth);
}

void STPListenerRegistry::queueResponse(STPIncomingMessage* reply) {
  m_responses.append(reply);
  // If all replies together are within the limit, the untaken ones are too, which spares the scan
  // in the usual case.
  if (m_responses.count() <= STP_MAX_UNTAKEN_REPLIES) return;
  STPMessageList::Node* oldest = nullptr;
  int32_t untaken = 0;
  for (auto* node = m_responses.first(); node; node = node->nextNode()) {
    if (mayStillBeTaken(node->value)) continue;
    if (!oldest) oldest = node;
    ++untaken;
  }
  // With 1100 replies of which 100 may still be taken, 1000 are untaken and nothing is dropped;
  // with 1125 it is 1025 and the oldest untaken one goes. Past this test oldest cannot be null.
  if (untaken <= STP_MAX_UNTAKEN_REPLIES) return;
  // The trace reads the header, so it must come before the delete.
  traceDropped("untaken reply", oldest->value, STP_MAX_UNTAKEN_REPLIES);
  delete oldest->value;
  m_responses.eraseNode(oldest);
}

STPIncomingMessage* STPListenerRegistry::takeResponse(int32_t seq) {
  for (auto* node = m_responses.first(); node; node = node->nextNode()) {
    STPIncomingMessage* reply = node->value;
    // The earliest reply wins; further replies to the same request stay queued.
    if (reply->header.inReplyTo == seq) {
      m_responses.eraseNode(node);
      return reply;
    }
  }
  return nullptr;
}

void STPListenerRegistry::clearResponses() {
  deleteAll(m_responses);
  // Requests in flight are not forgotten here, so a reply to one of them that is queued later
  // still counts as wanted.
  m_awaited.clear();
}

// ---- Unclaimed messages ----------------------------------------------------------------

void STPListenerRegistry::queueUnclaimed(STPIncomingMessage* message) {
  m_unclaimed.append(message);
  // Each call adds one message, so dropping one restores the limit. The first is the oldest, and
  // never the message just added.
  if (m_unclaimed.count() <= STP_MAX_UNCLAIMED) return;
  traceDropped("unclaimed message", m_unclaimed.first()->value, STP_MAX_UNCLAIMED);
  delete m_unclaimed.first()->value;
  m_unclaimed.popFront();
}

STPIncomingMessage* STPListenerRegistry::takeUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type) {
  for (auto* node = m_unclaimed.first(); node; node = node->nextNode()) {
    STPIncomingMessage* message = node->value;
    const STPHeader& h = message->header;
    if (h.senderRN == senderRN && h.receiverRN == receiverRN && h.type == type) {
      m_unclaimed.eraseNode(node);
      return message;
    }
  }
  return nullptr;
}

// ---- Sync pairs ---------------------------------------------------------------------------

void STPListenerRegistry::noteSyncPair(int32_t senderRN, int32_t receiverRN) {
  // Pairs are not merged: two sync packets from one sender give two entries and satisfy two calls
  // of takeSyncPair. Prepending puts the oldest last, where the limit removes it.
  m_syncPairs.prepend(SyncPair{senderRN, receiverRN});
  if (m_syncPairs.count() <= STP_MAX_SYNC_PAIRS) return;
  varlo_log_textf(kTraceCategory, "Dropping the oldest sync pair: more than %d are kept", STP_MAX_SYNC_PAIRS);
  m_syncPairs.eraseNode(m_syncPairs.last());
}

bool STPListenerRegistry::takeSyncPair(int32_t senderRN, int32_t receiverRN) {
  for (auto* node = m_syncPairs.first(); node; node = node->nextNode()) {
    if (node->value.senderRN == senderRN && node->value.receiverRN == receiverRN) {
      m_syncPairs.eraseNode(node);
      return true;
    }
  }
  return false;
}
