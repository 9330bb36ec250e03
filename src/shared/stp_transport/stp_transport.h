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
// Over TCP a transport is down, connected (as a client by connect, or by
// adopting a socket), or listening on a socket until it adopts the first
// client that connects (tryAccept). Every socket is non-blocking once
// connected; the only waits are the polls of the service steps, bounded by
// their time-outs. Listening sockets are bound to the loopback interface
// unless the caller asks for all interfaces: nothing in this system needs
// connections from other machines by default.
//
// Inside, the transport is made of parts with one job each: its two
// buffers (stp_buffer.h); the link to the peer, a socket or the in-process
// pair behind one interface (stp_link.h); and the listener registry, which
// holds the listeners and the messages that wait to be taken
// (stp_registry.h). The transport itself numbers, queues, frames and
// routes packets and runs the waits.
//
// A relaying transport (one with a forwarding resolver, over a socket)
// moves a large packet for another socket transport, 64 KiB or more and
// not yet wholly received, from its socket into kernel pipes instead of its
// read buffer (stp_splice.h). It stays store and forward: nothing of the
// packet reaches the target before the whole packet is held, and the
// target is looked up again by the receiver RN then (a target gone
// meanwhile drops the packet). The packet joins the target's output at its
// end of queue as a segment, whose bytes count as pending output; the
// target's write step writes its write buffer up to the segment's stream
// position, then the segment's pipes, then the rest. A packet for which no
// pipe can be had, or larger than STP_FORWARD_BLOCK_LIMIT, takes the
// ordinary path, and so does every other packet.
//
// Sources: queuing, framing, the in-process pair and the waits
// (awaitResponse, awaitSync) in stp_transport.cpp; routing and forwarding
// in stp_routing.cpp; connecting, listening, accepting and the service step
// over several transports in stp_tcp.cpp.
#include <cstdint>
#include <deque>
#include <memory>

#include "plat_socket.h"
#include "stp_buffer.h"
#include "stp_callctx.h"
#include "stp_link.h"
#include "stp_message.h"
#include "stp_registry.h"
#include "stp_splice.h"
#include "stp_status.h"
#include "ut_splaytree.h"

class RetryCondition;
class RetryHandler;
class STPTransport;

// Initial size of both buffers of every transport of this system; smaller
// sizes are raised to STP_MIN_BUFFER_SIZE.
constexpr int32_t STP_TRANSPORT_INITIAL_SIZE = 32768;
constexpr int32_t STP_MIN_BUFFER_SIZE = 2048;
// One socket write moves at most this much; queuing writes at once when
// more than STP_WRITE_AT_ONCE bytes are pending.
constexpr int32_t STP_MAX_WRITE = 1048576;
constexpr int32_t STP_WRITE_AT_ONCE = 65536;
// A forwarding target with more pending bytes stops its sources' reading,
// and a socket transport with more pending output stops reading its own
// peer, until the output has drained below it.
constexpr int32_t STP_FORWARD_BLOCK_LIMIT = 10485760;
// The wait of one socket service pass inside waits.
constexpr int32_t STP_SERVICE_WAIT_MS = 10000;
// The backlog of a listening socket.
constexpr int STP_LISTEN_BACKLOG = 5;

// Names another transport to which the packets for a receiver RN are
// forwarded raw, or none. Asked once a packet's header has come, and for a
// packet moved through pipes again once all of it is held. Not owned by
// the transport.
class STPForwardingResolver {
 public:
  virtual STPTransport* transportFor(int32_t receiverRN) = 0;

 protected:
  ~STPForwardingResolver() = default;
};

// A set of transports, in the order of their addresses.
using STPTransportSet = UTSplayTree<STPTransport*>;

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
  void setCloseWithoutShutdown() { m_socketLink.setCloseWithoutShutdown(); }
  // Whether any transport exists in the process.
  static bool anyExists();

  // ---- State ----------------------------------------------------------------
  // Neither connected nor listening.
  bool isDown() const { return !m_connected && !m_listening; }
  bool isConnected() const { return m_connected; }
  bool isListening() const { return m_listening; }
  bool isInProcess() const { return m_link->isInProcess(); }
  STPStatus* getStatus() { return &m_status; }
  // Socket mode, connected, with queued bytes.
  bool needsWrite() const;
  // Bytes queued and not yet written: the write buffer's and those held in
  // pipes for it.
  int64_t pendingOutput() const { return int64_t{m_write.pending} + m_segmentBytes; }
  // Connected with queued bytes that the peer has not taken, in either mode.
  bool hasQueuedOutput() const;
  // In process: up, and the peer has bytes for this side. Socket mode: up,
  // not held back by a forwarding target, and with no more than
  // STP_FORWARD_BLOCK_LIMIT bytes of output pending. Packets already read
  // are still parsed meanwhile.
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
  STPMessage* newBinaryReply(int32_t senderRN, int32_t receiverRN, int32_t inReplyTo, uint32_t flags);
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
  // then parsePackets. In process, while the read buffer holds nothing and
  // the peer holds 1 KiB or more, whole packets are cut out of the peer's
  // write buffer where they lie and taken from there one by one, each
  // before it is dispatched; only a packet not yet whole goes into the read
  // buffer. Either way the step takes the peer's bytes as a read step does.
  // A large packet at the start of the read buffer's storage is handed to
  // its message with the storage, instead of a copy. On a listening
  // transport it only marks an accept as pending (the listening socket was
  // readable).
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
  // at most ms milliseconds on the connected or the listening socket and
  // the write and read steps that are due.
  void serviceOnce(int32_t ms, STPStatus* status = nullptr);

  // ---- Socket mode (stp_tcp.cpp) ---------------------------------------------------
  // Misuse in the wrong state (already connected or listening, not
  // listening) gives code 3 and changes nothing; socket, name-lookup, bind,
  // listen, connect and accept failures give code 1. Sockets of 0 mean
  // failure (the platform never hands out descriptor 0 as a socket);
  // accepting gives -1 on failure.
  //
  // Connects as a client (connectToServer); true when connected.
  bool connect(const char* host, int32_t port, STPStatus* status = nullptr);
  // A socket connected to the host (a dotted address, else looked up by
  // name) and port: the connect waits while the socket blocks; afterwards
  // the socket is non-blocking with SO_REUSEADDR and TCP_NODELAY. 0 on
  // failure.
  static PlatSocket connectToServer(const char* host, int32_t port, STPStatus* status = nullptr);
  // A listening socket (backlog STP_LISTEN_BACKLOG, SO_REUSEADDR,
  // TCP_NODELAY, left blocking) on the port, bound to 127.0.0.1 unless
  // loopbackOnly is false, when it takes connections on all interfaces.
  // 0 on failure.
  static PlatSocket getListenSocket(int32_t port, STPStatus* status = nullptr, bool loopbackOnly = true);
  // The same on a port that the system chooses, reported in *port when port
  // is given. A port that cannot be read back gives code 1 while the socket
  // is still returned.
  static PlatSocket getListenSocket(int32_t* port, STPStatus* status = nullptr, bool loopbackOnly = true);
  // Starts listening on the socket, which the transport takes over: it is
  // closed by tryAccept when that is asked to close it, and by the
  // transport's destruction while it still listens.
  bool startListenOnFD(PlatSocket listening, STPStatus* status = nullptr);
  // When a read step has marked an accept as pending: accepts the client
  // (acceptClient) and adopts its socket; listening ends whatever the
  // outcome. True when the client was adopted. Without a pending accept:
  // false, the status left alone. When closeListening is set, the listening
  // socket is closed after the accept, and also when the accept failed (no
  // one else holds it then).
  bool tryAccept(bool closeListening, STPStatus* status = nullptr);
  // The next client of the listening socket, never waiting for one (a
  // client that went away between readiness and the accept is a failure):
  // a non-blocking socket with SO_REUSEADDR and TCP_NODELAY, the listening
  // socket closed (without shutdown) when asked; -1 on failure.
  static PlatSocket acceptClient(PlatSocket listening, bool closeListening, STPStatus* status = nullptr);
  // Adopts a connected, non-blocking socket: connected.
  bool bindFD(PlatSocket socket, STPStatus* status = nullptr);
  // The connected socket, else the listening socket, else -1.
  PlatSocket getSocket() const;
  // Starts listening on the socket and waits, by the wait protocol, until a
  // client has been accepted (tryAccept after each pass), an error arises,
  // or the handler refuses another pass (code 7); true when accepted.
  bool listenOnFD(PlatSocket listening, bool closeListening, RetryHandler* handler, STPStatus* status = nullptr);
  // A listening socket on the port (getListenSocket) and listenOnFD on it,
  // closing it after the accept; false when no client was accepted.
  bool listen(int32_t port, RetryHandler* handler, STPStatus* status = nullptr, bool loopbackOnly = true);
  // listen without a handler, then service steps of STP_SERVICE_WAIT_MS for
  // as long as the status is ok and the transport is connected.
  void listenAndServe(int32_t port, STPStatus* status = nullptr, bool loopbackOnly = true);
  // Closes a listening socket (without shutdown).
  static void closeListenSocket(PlatSocket listening, STPStatus* status = nullptr);
  // One service step over several transports with one poll of at most ms
  // milliseconds (the process-wide readiness set, gen_fdset.h). A
  // transport that is down ends the step with code 1 before the poll; a
  // failing poll gives code 1 and closes nothing.
  static void serviceFirst(int32_t ms, STPTransportSet& transports, STPStatus* status = nullptr);

  // Dotted addresses of the connection's ends, cached in the transport
  // when asked for; null unless connected or when the system cannot tell.
  // The text belongs to the transport and lasts until the next query or
  // close.
  const char* getPeerAddress(bool useCache);
  const char* getLocalAddress(bool useCache);
  // The peer's address, with a peer on this machine (127.0.0.1) replaced
  // by this machine's own address (its host name when that is dotted).
  const char* getPeerHostName(bool useCache);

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
  bool hasKeptMessages() const { return !m_registry.kept().isEmpty(); }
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

  // ---- Waits ----------------------------------------------------
  // The reply to the request with that sequence number, now the caller's,
  // or none (code 5 when the connection closed or the transport is not
  // connected, 7 when the handler gave up). The wait ends when the
  // connection closes, whatever the handler. Pops the request's call context and lowers the message depth in
  // every case. Without a handler the wait has no time limit.
  STPIncomingMessage* awaitResponse(int32_t seq, RetryHandler* handler, RetryCondition* condition,
                                    STPStatus* status = nullptr);
  // Sends a sync packet and waits until it has gone and the peer's has come.
  void awaitSync(int32_t senderRN, int32_t receiverRN, RetryHandler* handler, STPStatus* status = nullptr);

 private:
  ~STPTransport();

  // Sending and buffers.
  int32_t enqueue(STPMessage* message, int64_t* streamStart);
  bool appendToWrite(const char* bytes, int32_t length, int32_t span);
  // Writes a large packet's first bytes out at once, without queuing them,
  // when the write buffer is empty; the bytes written (none for a small
  // packet, in process, or when the socket takes nothing). A failed write
  // is left to the next write step, which meets it again.
  int32_t writeThrough(const char* bytes, int32_t length);
  // Bytes of the write buffer that go out before the first segment.
  int64_t bufferDue() const;
  // Segment bytes still queued before the stream position.
  int64_t segmentBytesBefore(int64_t position) const;
  // What a write of the link did, into the stream position, the connection
  // state and the status: the bytes moved.
  int64_t written(const STPLinkResult& result);
  void writeBuffer();
  // Drains the first segment into the socket; true when it is all gone.
  bool writeSegment();
  int32_t pushOutput(int32_t seq, RetryHandler* handler, int64_t packetStart, int64_t packetEnd);
  void awaitOutput(RetryHandler* handler);
  int32_t failSend(int64_t packetStart, int64_t packetEnd);
  void resetConnection();
  // What a read step of the link brought, into the read state and the
  // status; false when the connection has ended.
  bool received(const STPLinkResult& result);
  // Makes room and reads once from the link into the read buffer; false
  // when the connection has ended.
  bool readStep();
  // Cuts whole packets out of the read buffer and routes them.
  void cutPackets();
  // In process: the peer holds enough bytes to cut packets out where they lie.
  bool inPlaceWorth() const;
  void parseInPlace();
  // Cuts the next packet out of the peer's bytes where they lie; false when
  // parsing there must stop.
  bool parseOneInPlace();
  void unblockSources();
  void blockOn(STPTransport* target);
  bool refuseSocketUse(const char* connectedText, const char* listeningText);
  bool parseOne();
  void offerKept();

  // Routing (stp_routing.cpp).
  void offerAgainTo(STPIncomingMessage* message);
  void dissolveForwarding();

  // Relaying through pipes (stp_routing.cpp).
  // Starts moving the packet at the read buffer's start into pipes when it
  // is worth it; otherwise it takes the ordinary path.
  void beginSplice(int32_t headerLength, int32_t bodyLength);
  // The read step while a packet is moved into pipes; false when the
  // connection has ended.
  bool spliceStep();
  // The whole packet is held: it goes to the target, or is dropped.
  void finishSplice();
  // The packet goes back to the ordinary path: its bytes held in pipes are
  // read back into the read buffer.
  void abandonSplice();
  // Queues the packet's first bytes, the segment behind them and the
  // filler.
  bool queueSegment(const char* head, int32_t headLength, STPPipeChain&& pipes, int32_t filler);

  bool m_destroying = false;
  int32_t m_refCount = 1;
  STPStatus m_status;
  int32_t m_seq = 1;
  int32_t m_id = 0;
  bool m_listening = false;
  PlatSocket m_listenSocket = PLAT_INVALID_SOCKET;
  bool m_acceptPending = false;
  bool m_connected = false;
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
  STPListenerRegistry m_registry;
  STPForwardingResolver* m_resolver = nullptr;
  // The link in use: the socket link until useSharedBuffers makes the
  // transport an in-process one for good.
  STPSocketLink m_socketLink;
  STPInProcessLink m_inProcessLink;
  STPLink* m_link = &m_socketLink;
  STPTransportSet m_forwardingBlockedBy;
  STPTransportSet m_forwardingBlocking;
  // The packet being moved into pipes, the segments of the output in
  // stream order and the bytes they hold, and the stream position of the
  // received bytes before which no packet is moved into pipes again (one
  // that went back to the ordinary path).
  std::unique_ptr<STPSpliceIn> m_spliceIn;
  std::deque<STPSegment> m_segments;
  int64_t m_segmentBytes = 0;
  int64_t m_noSpliceBefore = 0;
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
// printed with stpPrintError.
void stpCloseSocket(PlatSocket socket, bool withoutShutdown);
// The program name, ": " and the formatted text, straight to standard
// error (not through the message hook).
void stpPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether the router client's direct-connection listener binds to the
// loopback interface only: true unless the switch
// "DirectConnectAllInterfaces" is on (compiled in as off; set it, for
// example, with the environment variable
// TVN_GSW_DirectConnectAllInterfaces=1 when plugins on other machines must
// connect directly). The listener is made with
// getListenSocket(&port, status, stpDirectConnectLoopbackOnly()).
bool stpDirectConnectLoopbackOnly();
