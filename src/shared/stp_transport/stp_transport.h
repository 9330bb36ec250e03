#pragma once
// One STP connection: a byte stream that carries packets for any number of
// service endpoints, told apart by their endpoint numbers (RN).
//
// The transport owns a write buffer of queued packets and a read buffer of
// received bytes, cuts the read bytes into packets and routes each one: to
// the listeners registered for its (sender, receiver, type), to the replies
// that senders wait for, to the messages nobody has claimed yet, or back
// into the transport when its listener puts delivery off. It runs either
// over a socket or in process, where two sides read each other's write
// buffer directly and announce new output through a data-ready callback.
//
// The transport is reference counted (never deleted directly), has no
// thread of its own and is re-entrant: a listener called while packets are
// parsed may send, wait and read the same transport again. The read state
// is updated before each dispatch, and parsing holds a reference on the
// transport, so that a handler that releases the last other reference does
// not destroy it under the parse.
//
// Status: every operation works on the transport's own STPStatus and copies
// it to the caller's status object when one is given (stp_status.h).
//
// Implementation: buffers, framing and the in-process pair in
// stp_transport.cpp; routing, listeners, message lists and forwarding in
// stp_routing.cpp; the waits (awaitResponse, awaitSync) in stp_retry.cpp.
#include <cstdint>

#include "plat_socket.h"
#include "stp_callctx.h"
#include "stp_message.h"
#include "stp_status.h"
#include "ut_list.h"
#include "ut_splaytree.h"

class RetryCondition;
class RetryHandler;
class STPTransport;

// Initial size of both buffers of every transport of this system; smaller
// sizes are raised to STP_MIN_BUFFER_SIZE.
constexpr int32_t STP_TRANSPORT_INITIAL_SIZE = 32768;
constexpr int32_t STP_MIN_BUFFER_SIZE = 2048;
// A buffer that grew beyond this is given back down to it once empty.
constexpr int32_t STP_SHRINK_SIZE = 4194432;
// One socket write moves at most this much; queuing writes at once when
// more than STP_WRITE_AT_ONCE bytes are pending.
constexpr int32_t STP_MAX_WRITE = 1048576;
constexpr int32_t STP_WRITE_AT_ONCE = 65536;
// A forwarding target with more pending bytes stops its sources' reading.
constexpr int32_t STP_FORWARD_BLOCK_LIMIT = 10485760;
// Received messages that nobody may take any more (replies whose waiter
// gave up or that answer nothing, messages for keys without a listener, sync
// pairs) are kept up to these numbers; beyond them the oldest is dropped
// with a trace line. Replies of requests that are still being sent or
// awaited never count and are never dropped.
constexpr int32_t STP_MAX_UNTAKEN_REPLIES = 1024;
constexpr int32_t STP_MAX_UNCLAIMED = 1024;
constexpr int32_t STP_MAX_SYNC_PAIRS = 1024;
// The wait of one socket service pass inside waits.
constexpr int32_t STP_SERVICE_WAIT_MS = 10000;

// The function each side of an in-process pair gives the other, with the
// argument to pass: called after output was queued for that side.
using STPDataReadyCallback = void (*)(int32_t argument);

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

// Names another transport to which the packets for a receiver RN are
// forwarded raw, or none. Not owned by the transport.
class STPForwardingResolver {
 public:
  virtual STPTransport* transportFor(int32_t receiverRN) = 0;

 protected:
  ~STPForwardingResolver() = default;
};

// One buffer: the bytes storage[start .. start + pending) are queued (write
// buffer) or received and not yet parsed (read buffer). The write buffer's
// fields are what an in-process peer reads.
struct STPBuffer {
  int32_t start;
  int32_t pending;
  int32_t initialSize;
  int32_t capacity;
  char* storage;
};

class STPTransport {
 public:
  explicit STPTransport(int32_t initialSize = STP_TRANSPORT_INITIAL_SIZE);
  STPTransport(const STPTransport&) = delete;
  STPTransport& operator=(const STPTransport&) = delete;

  // ---- References and life cycle ------------------------------------------
  void addRef();
  // The last release destroys the transport: close, unregister, free.
  void release();
  int32_t getRefCount() const { return m_refCount; }
  // Status ok; when connected: closes the socket, empties both buffers,
  // deletes the queued replies, resets the sequence counter and dissolves
  // the forwarding relations. Unclaimed and kept messages, listeners and
  // the in-process fields stay.
  void close(STPStatus* status = nullptr);
  // From now on a close closes the socket without shutting it down first.
  void setCloseWithoutShutdown() { m_closeWithoutShutdown = true; }
  // Whether any transport exists in the process.
  static bool anyExists();

  // ---- State ----------------------------------------------------------------
  bool isDown() const { return !m_connected; }
  bool isConnected() const { return m_connected; }
  bool isInProcess() const { return m_inProcess; }
  STPStatus* getStatus() { return &m_status; }
  // Socket mode, connected, with queued bytes.
  bool needsWrite() const;
  // Connected with queued bytes that the peer has not taken, in either mode.
  bool hasQueuedOutput() const;
  // In process: the peer has bytes for this side. Socket mode: up and not
  // held back by a forwarding target.
  bool wantsRead() const;
  // Up, no send in progress, and a whole header's worth of unparsed bytes
  // or a kept message that may now be delivered.
  bool hasPendingWork() const;
  // Type and id of the last packet queued; false before the first.
  bool getLastEnqueued(int32_t* type, int32_t* id) const;
  // Bytes received so far (the waits tell an idle pass by it).
  int64_t bytesReceived() const { return m_receivedTotal; }
  int32_t getId() const { return m_id; }
  // The read buffer's fields, for diagnostics.
  const STPBuffer& getReadBuffer() const { return m_read; }

  // ---- Messages ---------------------------------------------------------------
  // A message in the chain of stpNewRequestContext, one level deeper.
  STPMessage* newMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id, uint32_t flags);
  STPMessage* newBinaryMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id, uint32_t flags);
  // A reply (type -1, id -1) in the current context's chain at its depth.
  STPMessage* newReply(int32_t senderRN, int32_t receiverRN, int32_t inReplyTo, uint32_t flags);
  // The delivery rule (stpDeliveryRule) with this transport's replies.
  bool canDeliverNow(const STPMessage* message) const;

  // ---- Sending ------------------------------------------------------------------
  // Numbers, finishes and copies the packet into the write buffer: the
  // sequence number, or 0 (type 0: code 3; no room: code 1).
  int32_t enqueueMessage(STPMessage* message);
  // Queues and pushes out a request, event or control message; a request's
  // call context stays pushed until awaitResponse. In process the peer is
  // called at once; over a socket the output is waited for (with the
  // handler, or without limit). A send that does not get its packet out in
  // time fails with code 7 and its packet never goes out later: it is taken
  // back from the write buffer, or the connection is closed when part of it
  // has gone. Returns the sequence number, or 0.
  int32_t sendMessage(STPMessage* message, RetryHandler* handler, STPStatus* status = nullptr);
  // Queues and makes at most that many write attempts without waiting (in
  // process: calls the peer); no call context. The sequence number, or 0.
  int32_t sendAndFlush(STPMessage* message, int32_t attempts, STPStatus* status = nullptr);
  // One socket write step.
  void handleWrite(STPStatus* status = nullptr);

  // ---- Receiving --------------------------------------------------------------
  // One read step (the peer's bytes in process, one receive over a socket),
  // then parsePackets.
  void handleRead(STPStatus* status = nullptr);
  // Offers the kept messages again, then cuts whole packets out of the read
  // buffer and routes them, each after it has been consumed. A header
  // outside the accepted lengths closes the connection with code 1.
  void parsePackets(STPStatus* status = nullptr);
  // In process: takes the peer's pending bytes (all of them, unless the
  // read buffer would outgrow its largest size). A peer whose fields do not
  // describe bytes of its storage closes the connection with code 1; the
  // result is false then.
  bool readSharedBuffer();
  // One service step: in process one read step; over a socket one poll of
  // at most ms milliseconds and the write and read steps that are due.
  void serviceOnce(int32_t ms, STPStatus* status = nullptr);

  // ---- Socket mode --------------------------------------------------------------
  // Adopts a connected, non-blocking socket (code 3 when already bound).
  bool bindFD(PlatSocket socket, STPStatus* status = nullptr);
  PlatSocket getSocket() const { return m_socket; }

  // ---- In process ---------------------------------------------------------------
  // Reads the peer's write buffer through these fields from now on and
  // calls its data-ready callback after queuing output; connected. False,
  // with nothing changed, when start, pending or storage is missing.
  bool useSharedBuffers(int32_t* peerStart, int32_t* peerPending, int32_t* peerCapacity, char** peerStorage,
                        STPDataReadyCallback callback, int32_t argument);
  // This side's write-buffer fields, for the peer.
  void getWriteBuffer(int32_t** start, int32_t** pending, int32_t** capacity, char*** storage);
  // stpInProcessDataReady with this transport's id; false once unregistered.
  bool getDataReadyCallback(STPDataReadyCallback* callback, int32_t* argument) const;
  // Two new transports, or two given ones, that read each other's write
  // buffers, without data-ready callbacks.
  static bool createInProcessPair(STPTransport** first, STPTransport** second);
  static bool linkInProcessPair(STPTransport* first, STPTransport* second);

  // ---- Routing (stp_routing.cpp) ------------------------------------------------
  // Listeners of one key are called in the order of registration; the
  // registry does not own them.
  void addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener, int32_t type);
  // Removes every registration of the listener, under every key, and the
  // messages kept for it alone.
  void removeListener(ResponseListener* listener);
  // Routes one received message (the transport owns it until it is handed
  // out).
  void dispatchPacket(STPIncomingMessage* message);
  // Hands the message to a snapshot of the key's count listeners, skipping
  // those removed meanwhile. Each listener is given a copy of its own; a
  // copy whose delivery a listener puts off is kept for that listener
  // alone and offered again to it only.
  void deliverToListeners(int32_t count, const STPListenerKey& key, STPIncomingMessage* message);
  // The first queued reply to the sequence number, now the caller's; or none.
  STPIncomingMessage* takeResponse(int32_t seq);
  // Dispatches again the first unclaimed message of the key; false for none.
  bool dispatchUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type);
  // Deletes the queued replies and empties the awaited set.
  void clearResponses();
  bool hasKeptMessages() const { return !m_kept.isEmpty(); }
  // Queues a transport sync packet (type 5), without writing or calling the
  // peer.
  void sendSyncPacket(int32_t senderRN, int32_t receiverRN);
  void noteSyncPair(const STPIncomingMessage* message);
  // Takes one noted sync pair; false for none.
  bool takeSyncPair(int32_t senderRN, int32_t receiverRN);
  void setForwardingResolver(STPForwardingResolver* resolver) { m_resolver = resolver; }
  // Moves the packet at the read buffer's start into the target's write
  // buffer unchanged, with zero filler; the target's own loop writes it.
  // Lengths that are not valid, or a packet not wholly present, move
  // nothing.
  void forwardPacket(STPTransport* target, int32_t headerLength, int32_t bodyLength);

  // ---- Waits (stp_retry.cpp) ----------------------------------------------------
  // The reply to the request with that sequence number, now the caller's,
  // or none (code 5 when the connection closed, 7 when the handler gave
  // up). Pops the request's call context and lowers the message depth in
  // every case. Without a handler the wait has no time limit.
  STPIncomingMessage* awaitResponse(int32_t seq, RetryHandler* handler, RetryCondition* condition,
                                    STPStatus* status = nullptr);
  // Sends a sync packet and waits until it has gone and the peer's has come.
  void awaitSync(int32_t senderRN, int32_t receiverRN, RetryHandler* handler, STPStatus* status = nullptr);

 private:
  struct ListenerSlot {
    STPListenerKey key;
    UTList<ResponseListener*>* listeners;
  };
  struct ListenerSlotKey {
    using Key = STPListenerKey;
    static constexpr bool multi = false;
    static const Key& key(const ListenerSlot& slot) { return slot.key; }
    static bool less(const Key& a, const Key& b) { return stpListenerKeyLess(a, b); }
  };
  using ListenerRegistry = UTSplayTree<ListenerSlot, ListenerSlotKey>;
  struct SyncPair {
    int32_t senderRN;
    int32_t receiverRN;
  };
  using TransportSet = UTSplayTree<STPTransport*>;

  ~STPTransport();
  static void eraseSeq(UTIntSet& set, int32_t seq);

  // Sending and buffers (stp_transport.cpp).
  int32_t enqueue(STPMessage* message, int64_t* streamStart);
  bool appendToWrite(const char* bytes, int32_t length, int32_t span);
  void awaitOutput(RetryHandler* handler);
  int32_t failSend(int64_t packetStart, int64_t packetEnd);
  void callPeer();
  void resetConnection();
  bool socketRead();
  void unblockSources();
  bool parseOne();
  void offerKept();

  // Routing (stp_routing.cpp).
  UTList<ResponseListener*>* listenersOf(const STPListenerKey& key);
  bool isListening(const STPListenerKey& key, ResponseListener* listener);
  void dropKeptFor(ResponseListener* listener);
  void offerAgainTo(STPIncomingMessage* message);
  void queueResponse(STPIncomingMessage* message);
  void queueUnclaimed(STPIncomingMessage* message);
  bool mayStillBeTaken(const STPIncomingMessage* reply) const;
  static bool replyWaiting(const void* owner, int32_t senderRN, int32_t depth);
  void dissolveForwarding();

  bool m_destroying = false;
  int32_t m_refCount = 1;
  STPStatus m_status;
  int32_t m_seq = 1;
  int32_t m_id = 0;
  bool m_connected = false;
  PlatSocket m_socket = PLAT_INVALID_SOCKET;
  bool m_closeWithoutShutdown = false;
  bool m_anyEnqueued = false;
  int32_t m_lastType = 0;
  int32_t m_lastId = 0;
  STPBuffer m_write;
  STPBuffer m_read;
  bool m_waitingForMore = false;
  // Stream positions: bytes ever queued to and written from the write
  // buffer, and bytes ever received (socket mode keeps the first two).
  int64_t m_queuedTotal = 0;
  int64_t m_writtenTotal = 0;
  int64_t m_receivedTotal = 0;
  STPMessageList m_responses;
  STPMessageList m_unclaimed;
  STPMessageList m_kept;
  // Lookups splay the sets: mutable so that the delivery rule stays const.
  mutable UTIntSet m_awaited;
  // Requests sent by sendMessage whose awaitResponse has not ended.
  mutable UTIntSet m_requestsInFlight;
  ListenerRegistry m_listeners;
  UTList<SyncPair> m_syncPairs;
  STPForwardingResolver* m_resolver = nullptr;
  bool m_inProcess = false;
  int32_t* m_peerStart = nullptr;
  int32_t* m_peerPending = nullptr;
  int32_t* m_peerCapacity = nullptr;
  char** m_peerStorage = nullptr;
  STPDataReadyCallback m_peerReady = nullptr;
  int32_t m_peerArgument = 0;
  TransportSet m_forwardingBlockedBy;
  TransportSet m_forwardingBlocking;
};

// The data-ready callback this system gives a peer: one read step of the
// transport with that id; an id that names no transport does nothing.
void stpInProcessDataReady(int32_t id);
// The live transport with that id, or none; one id is cached.
STPTransport* stpFindTransportById(int32_t id);
// The next sequence number after the counter: counter + 1, skipping 0.
int32_t stpNextSequence(int32_t counter);
// Closes a socket, shutting both directions down first unless told
// otherwise. Shutdown errors of a connection already gone (10022, 10052,
// 10053, 10054, 10057) pass quietly; others, and a failed close, are
// printed with the program name straight to standard error.
void stpCloseSocket(PlatSocket socket, bool withoutShutdown);
