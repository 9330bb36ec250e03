#pragma once
// The listener registry of a transport: the listeners of each (sender,
// receiver, type) key, and the received messages that wait in the
// transport for someone to take them:
//   kept        messages whose listener put delivery off, in the order in
//               which they were refused; offered again by the transport;
//   responses   replies not yet taken (by awaitResponse or takeResponse),
//               in arrival order;
//   unclaimed   messages that no listener took and that answer nothing;
//   sync pairs  (sender, receiver) of received sync packets, newest first;
// and the sequence numbers of the requests whose replies may still be
// taken: those being sent (in flight) and those being waited for
// (awaited). The registry owns the messages it holds and deletes them when
// they are dropped or when it is destroyed; it never owns a listener.
//
// What nobody may take any more is bounded: replies that no request in
// flight or awaited will take, messages for keys nobody has claimed, and
// sync pairs are kept up to the counts below; beyond them the oldest is
// dropped with a trace line of category "STPTransport". Replies to
// requests in flight or awaited never count and are never dropped.
#include <cstdint>

#include "stp_message.h"
#include "ut_list.h"
#include "ut_splaytree.h"

constexpr int32_t STP_MAX_UNTAKEN_REPLIES = 1024;
constexpr int32_t STP_MAX_UNCLAIMED = 1024;
constexpr int32_t STP_MAX_SYNC_PAIRS = 1024;

// The registry key of a listener; ordered by sender, then receiver, then
// type, each as a signed number.
struct STPListenerKey {
  int32_t senderRN;
  int32_t receiverRN;
  int32_t type;
};
bool stpListenerKeyLess(const STPListenerKey& a, const STPListenerKey& b);

// Receives the messages of one key. Implemented by the service endpoints:
// keep the order of the virtual operations.
class ResponseListener {
 public:
  // False puts delivery off: the transport keeps the message and offers it
  // again later.
  virtual bool handleMessage(STPIncomingMessage* message) = 0;
  virtual const char* listenerName() = 0;
  virtual const char* messageName(STPIncomingMessage* message) = 0;
  virtual ~ResponseListener();
};

class STPListenerRegistry {
 public:
  using Listeners = UTList<ResponseListener*>;

  STPListenerRegistry() = default;
  ~STPListenerRegistry();
  STPListenerRegistry(const STPListenerRegistry&) = delete;
  STPListenerRegistry& operator=(const STPListenerRegistry&) = delete;

  // ---- Listeners: those of one key in the order of registration ----------
  void add(const STPListenerKey& key, ResponseListener* listener);
  // Removes every registration of the listener, under every key, and the
  // messages kept for it alone.
  void remove(ResponseListener* listener);
  // The key's listeners, or null when it has none.
  Listeners* listenersOf(const STPListenerKey& key);
  bool isListening(const STPListenerKey& key, ResponseListener* listener);

  // ---- Kept messages --------------------------------------------------------
  STPMessageList& kept() { return m_kept; }
  const STPMessageList& kept() const { return m_kept; }
  void keep(STPIncomingMessage* message) { m_kept.append(message); }

  // ---- Replies ------------------------------------------------------------------
  void queueResponse(STPIncomingMessage* reply);
  // The first queued reply to the sequence number, now the caller's; or none.
  STPIncomingMessage* takeResponse(int32_t seq);
  // Deletes the queued replies and empties the awaited set.
  void clearResponses();
  void beginAwait(int32_t seq) { m_awaited.insert(seq); }
  void endAwait(int32_t seq) { erase(m_awaited, seq); }
  bool isAwaited(int32_t seq) const { return contains(m_awaited, seq); }
  // A request sent by sendMessage whose awaitResponse has not ended.
  void requestSent(int32_t seq) { m_inFlight.insert(seq); }
  void requestEnded(int32_t seq) { erase(m_inFlight, seq); }
  void clearRequests() { m_inFlight.clear(); }
  // Whether a reply from the sender at the depth (as 16-bit values) waits
  // for someone who may still take it. The delivery rule holds back the
  // sender's messages at that depth only for such a reply: one whose waiter
  // gave up (a late reply after a timed-out wait) or that answers nothing
  // waits for nobody and holds back nobody.
  bool replyWaiting(int32_t senderRN, int32_t depth) const;
  // replyWaiting as the delivery rule asks it (stpDeliveryRule), with the
  // registry as owner.
  static bool replyWaitingOf(const void* registry, int32_t senderRN, int32_t depth);

  // ---- Unclaimed messages ----------------------------------------------------
  void queueUnclaimed(STPIncomingMessage* message);
  // The first unclaimed message of the key, now the caller's; or none.
  STPIncomingMessage* takeUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type);

  // ---- Sync pairs -----------------------------------------------------------------
  void noteSyncPair(int32_t senderRN, int32_t receiverRN);
  // Takes one noted pair; false for none.
  bool takeSyncPair(int32_t senderRN, int32_t receiverRN);

 private:
  struct ListenerSlot {
    STPListenerKey key;
    Listeners* listeners;
  };
  struct ListenerSlotKey {
    using Key = STPListenerKey;
    static constexpr bool multi = false;
    static const Key& key(const ListenerSlot& slot) { return slot.key; }
    static bool less(const Key& a, const Key& b) { return stpListenerKeyLess(a, b); }
  };
  using ListenerMap = UTSplayTree<ListenerSlot, ListenerSlotKey>;
  struct SyncPair {
    int32_t senderRN;
    int32_t receiverRN;
  };

  static bool contains(UTIntSet& set, int32_t seq) { return set.find(seq) != set.end(); }
  static void erase(UTIntSet& set, int32_t seq) {
    if (contains(set, seq)) set.eraseRoot();
  }
  bool mayStillBeTaken(const STPIncomingMessage* reply) const;
  void dropKeptFor(ResponseListener* listener);

  ListenerMap m_listeners;
  STPMessageList m_kept;
  STPMessageList m_responses;
  STPMessageList m_unclaimed;
  // Lookups splay the sets: mutable so that the queries stay const.
  mutable UTIntSet m_awaited;
  mutable UTIntSet m_inFlight;
  UTList<SyncPair> m_syncPairs;
};
