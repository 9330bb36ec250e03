#pragma once
// The service endpoint: one endpoint of a generated interface on one STP
// connection, and the common code that every generated interface class
// (derived from STPSpecClass) runs.
//
// An endpoint holds the interface description (interface and side name,
// version stamp, field-name table, incoming and outgoing message tables),
// is bound to a transport under a pair of endpoint numbers (RN), negotiates
// message ids and field numbers with its peer, receives and dispatches the
// peer's messages, and supplies the prologue and epilogue of every send
// stub. Endpoints are reference counted: they are released, never deleted.
// Everything runs on the caller's thread and is re-entrant: a handler may
// send requests and wait, and the waits deliver further messages to the
// same endpoint. busyDepth counts that nesting on the endpoint.
//
// Implementation: tables, references, binding and the send path in
// stp_specclass.cpp; negotiation in stp_negotiate.cpp; delivery in
// stp_deliver.cpp.
//
// ---- The protocol of a generated send stub -------------------------------------
// (row i = the stub's index in the generated outgoing table)
//   STPStubCall call(*this, i);              addRef, an STP_RetryCondition
//   clear the outputs
//   if (!call.begin(sync, &rt, status)) return;
//       sync: a request, or a one-way message sent at once; refused sends
//       set the status and log "SEND FAILED: ..." and send nothing
//   if (STPLog* log = call.sendLine()) { append the request fields; call.finishLine(log); }
//   STPMessage* m = call.newMessage(type, packetFlags);   then fill the body
//   request:  STPIncomingMessage* reply = call.request(m, rt, status);
//             if (!reply) return;          read the reply fields from *reply
//             call.closeScope();
//             if (STPLog* log = call.receiveLine()) { append the reply fields; call.finishLine(log); }
//   one-way:  call.post(m, rt, status);       sent at once when begun sync
// The call object closes the trace scope, deletes the reply, destroys the
// condition and releases the endpoint on every way out.
//
// ---- The protocol of a generated dispatcher ---------------------------------------
// handleAsciiMessage / handleBinaryMessage (message, reply or null, id):
//   ascii: read the name token (asciiNextWord); id -1: findReceiveIdByToken
//   ignore ids outside 0 .. getReceiveCount() - 1
//   decode the request fields (binary: under getTagMap()[local number])
//   STPHandlerCall call(*this, id);          opens the handler's trace scope
//   if (STPLog* log = call.receiveLine()) { append the fields; call.finishLine(log); }
//   call the msg_<name> slot
//   if (reply) { write the reply fields; if (STPLog* log = call.replyLine()) {...; call.finishLine(log);} }
//   free what was decoded (the call object closes the scope at its end)
// The delivery sends the reply after the handler returns.
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "stp_fields.h"
#include "stp_log.h"
#include "stp_retry.h"
#include "stp_transport.h"

class STPSpecClass;

// One message of an interface: name (also its ascii name token), field-format
// string (carried as text only), id (the row's index in the generated
// tables; -1 in an outgoing row the peer does not know) and STPMessageFlags.
// Every table is sorted by name in strcmp order.
struct STPMessageDef {
  const char* name;
  const char* format;
  int32_t id;
  uint32_t flags;
};

// The interface's field names in strcmp order; a name's index is its local
// field number in binary tag words.
using STPTagTable = const char* const*;
// Per local field number the peer's field number for the same name, -1 when
// the peer lacks it.
using STPTagMap = int32_t*;

// Control messages (type 12, ascii bodies without a name token).
enum : int32_t {
  CTL_MID_NEGOTIATE = 1,
  CTL_MID_INTERFACE = 2,
  CTL_MID_SYNC = 3,
};
// Control ids up to this are deliverable at any time; higher ones only
// within the current call chain.
constexpr int32_t STP_CTL_ANY_TIME_MAX_ID = 8;
// Bit of the announced interface flags: messages unknown by id are accepted
// (they arrive with id -1 and are resolved by their name token).
constexpr uint32_t STP_IFACE_ACCEPTS_UNKNOWN = 0x01;

// logActivity directions.
enum : int32_t {
  STP_ACTIVITY_RECEIVE = 0,
  STP_ACTIVITY_SEND = 1,
};

// Refusals of the send path (beginSend).
inline constexpr char STP_TEXT_SEND_NULL_TRANSPORT[] = "Attempted send on NULL transport.";
inline constexpr char STP_TEXT_SEND_NOT_NEGOTIATED[] = "Attempted send before negotiation is complete.";
inline constexpr char STP_TEXT_SEND_VIRTUAL_DOWN[] = "[send]: virtual connection is down";
inline constexpr char STP_TEXT_SEND_PHYSICAL_DOWN[] = "[send]: physical connection is down";
inline constexpr char STP_TEXT_SEND_UNSUPPORTED[] = "[send]: sending a message the other side does not support";
// Negotiation.
inline constexpr char STP_TEXT_NEGOTIATE_NULL_TRANSPORT[] = "[sendNegotiate]: cannot send with NULL transport";
inline constexpr char STP_TEXT_NEGOTIATE_VIRTUAL_DOWN[] = "[sendNegotiate]: virtual connection is down";
inline constexpr char STP_TEXT_TAGS_NULL_TRANSPORT[] = "[awaitTags]: cannot receive tags on NULL transport";
inline constexpr char STP_TEXT_TAGS_VIRTUAL_DOWN[] = "[awaitTags]: virtual connection is down";
inline constexpr char STP_TEXT_TAGS_TIMEOUT[] = "awaitNegotiate: timed out waiting for reply.";
inline constexpr char STP_TEXT_INTERFACE_NULL_TRANSPORT[] = "[requestInterface]: cannot send with NULL transport";

// What a generated constructor hands the endpoint. The tables and texts are
// static; the endpoint copies the outgoing table (negotiation rewrites its
// ids and flags) and keeps the rest in place.
struct STPInterfaceDef {
  const char* groupName;  // the interface name, for logs and trace scopes
  const char* sideName;   // exchanged in negotiation
  const char* vstamp;
  uint32_t interfaceFlags;
  int32_t tagCount;
  STPTagTable tagTable;
  int32_t receiveCount;
  const STPMessageDef* receiveDefs;
  int32_t sendCount;
  const STPMessageDef* sendDefs;
  // The body kind of the interface's messages (STP_MSG_ASCII or
  // STP_MSG_BINARY) and the fields of each row, parallel to the tables.
  int32_t bodyType = STP_MSG_ASCII;
  const STPRowDef* receiveRows = nullptr;
  const STPRowDef* sendRows = nullptr;
};

// A generated dispatcher's decoder of one incoming row.
using STPRowDecoder = void (*)(STPSpecClass& endpoint, STPIncomingMessage& message, STPMessage* reply);

// The veto that ends a wait once its endpoint is down in both directions.
// Holds a reference on the endpoint while it lives.
class STP_RetryCondition : public RetryCondition {
 public:
  explicit STP_RetryCondition(STPSpecClass* endpoint);
  ~STP_RetryCondition() override;
  STP_RetryCondition(const STP_RetryCondition&) = delete;
  STP_RetryCondition& operator=(const STP_RetryCondition&) = delete;
  bool allowRetry(int reserved) override;

 private:
  STPSpecClass* m_endpoint;
};

// The endpoint's listener on its transport: registered for the types 12 to
// 15 under (remote RN, local RN); owned by the endpoint.
class STPSpecClass_HandleMessages : public ResponseListener {
 public:
  explicit STPSpecClass_HandleMessages(STPSpecClass* endpoint);
  // Removes every registration from the endpoint's transport.
  ~STPSpecClass_HandleMessages() override;
  STPSpecClass_HandleMessages(const STPSpecClass_HandleMessages&) = delete;
  STPSpecClass_HandleMessages& operator=(const STPSpecClass_HandleMessages&) = delete;
  bool handleMessage(STPIncomingMessage* message) override;
  const char* listenerName() override;
  // The incoming row's name for ascii and binary messages, else null.
  const char* messageName(STPIncomingMessage* message) override;

 private:
  STPSpecClass* m_endpoint;
  STPTransport* m_transport;
};

class STPSpecClass : public STPLogOriginator {
 public:
  STPSpecClass();
  STPSpecClass(const STPSpecClass&) = delete;
  STPSpecClass& operator=(const STPSpecClass&) = delete;

  // ---- Virtual operations, in their fixed order -----------------------------------
  // Only release() destroys an endpoint ("refCount == 0" is asserted).
  virtual ~STPSpecClass();
  // Installs a caller-made handler (owned from now on; the previous one is
  // deleted), kept across later bindings.
  virtual void setRetryHandler(RetryHandler* rt);
  virtual RetryHandler* getRetryHandler();
  // Called by disconnect.
  virtual void onConnectionDown();
  // The endpoint numbers that setTransport takes for 0.
  virtual int32_t defaultLocalRN() = 0;
  virtual int32_t defaultRemoteRN() = 0;
  // Around each command, ascii or binary handler.
  virtual void beforeHandler();
  virtual void afterHandler();
  // The handlers of a delivered message; reply is null when none is
  // expected. The defaults warn ("unexpected stp ... message"); the command
  // handler's result goes into the reply as "__ret".
  virtual void handleAsciiMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id);
  virtual void handleBinaryMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id);
  virtual bool handleCommandMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id, int32_t action);

  // ---- References ----------------------------------------------------------------------
  void addRef();
  // The last reference destroys the endpoint.
  void release();
  int32_t getRefCount() const { return m_refCount; }

  // ---- Transport ----------------------------------------------------------------------
  // Binds the endpoint to the transport (null unbinds) under the numbers (0:
  // the defaults), with a new listener, new names and a default retry handler
  // that serves the transport. Messages still held back on the transport
  // left behind are not counted any more, and their extra reference is
  // released last (the caller holds one of its own).
  void setTransport(STPTransport* transport, int32_t localNumber, int32_t remoteNumber, int32_t logId);
  STPTransport* getTransport() const { return m_transport; }
  int32_t getLocalRN() const { return m_localRN; }
  int32_t getRemoteRN() const { return m_remoteRN; }

  // ---- Retry handlers and logs -------------------------------------------------------
  // Takes the handler; installs it unless the user has set one (then it is
  // deleted).
  void setDefaultRetryHandler(RetryHandler* rt);
  // Both directions' log; null restores the endpoint's own. Logs given from
  // outside stay their creator's.
  void setLog(STPLog* log);
  void setSendLog(STPLog* log) { m_sendLog = log; }
  void setReceiveLog(STPLog* log) { m_receiveLog = log; }
  void setLogGrowable(bool growable);
  STPLog* getSendLog() const { return m_sendLog; }
  STPLog* getReceiveLog() const { return m_receiveLog; }
  // An integer trace event carrying the log id: flag set for receiving.
  void logActivity(int32_t direction);
  // Opens a line on the log: prefix, the name and ": "; null for no log.
  STPLog* openLine(STPLog* log, const char* prefix, const char* name);
  // Ends the fields of a line with "\n" and finishes it.
  void finishLine(STPLog* log);

  // ---- Connection state ----------------------------------------------------------------
  // Marks both directions down once and calls onConnectionDown.
  void disconnect();
  void markSendDown() { m_sendUp = false; }
  void markReceiveDown() { m_receiveUp = false; }
  bool isDown() const { return !m_sendUp && !m_receiveUp; }
  bool isSendDown() const { return !m_sendUp; }
  bool isReceiveDown() const { return !m_receiveUp; }
  bool isNegotiated() const { return m_negotiated; }
  bool isInterfaceReceived() const { return m_interfaceReceived; }
  uint32_t getBusyDepth() const { return m_busyDepth; }
  // A generated stub counts its reply wait in busyDepth.
  void enterBusy() { ++m_busyDepth; }
  void leaveBusy() { --m_busyDepth; }
  int32_t getDelayedCount() const { return m_delayedCount; }

  // ---- Names and tables ----------------------------------------------------------------
  const char* getGroupName() const { return m_groupName; }
  const char* getDebugName() const override { return m_debugName; }
  int32_t getReceiveCount() const { return m_receiveCount; }
  // The incoming row's name, "" outside the table.
  const char* getReceiveName(int32_t id) const;
  // The incoming row with that name (exactly length characters), or -1.
  int32_t findReceiveId(const char* name) const;
  int32_t findReceiveIdByToken(const char* text, int32_t length) const;
  // The outgoing row, else the remote-only row, of that name; or null.
  const STPMessageDef* findSendDef(const char* name) const;
  const STPMessageDef* findSendDefByToken(const char* text, int32_t length) const;
  int32_t getSendCount() const { return m_sendCount; }
  // The endpoint's copy of outgoing row i (negotiated id and flags).
  const STPMessageDef& getSendDef(int32_t i) const { return m_sendDefs[i]; }
  int32_t getRemoteOnlyCount() const { return static_cast<int32_t>(m_remoteOnlyDefs.size()); }
  const STPMessageDef& getRemoteOnlyDef(int32_t i) const { return m_remoteOnlyDefs[static_cast<size_t>(i)]; }
  const char* getSendScopeName(int32_t i) const { return m_sendScopeNames[i]; }
  // The handler scope of an incoming row ("" outside the table).
  const char* getReceiveScopeName(int32_t id) const;
  int32_t getTagCount() const { return m_tagCount; }
  // Null for an interface without field names.
  const int32_t* getTagMap() const { return m_tagMap; }
  int32_t getBodyType() const { return m_bodyType; }
  // The fields of incoming row id and of outgoing row i.
  const STPRowDef& getReceiveRow(int32_t id) const { return m_receiveRows[id]; }
  const STPRowDef& getSendRow(int32_t i) const { return m_sendRows[i]; }
  const char* getPeerSideName() const { return m_peerSideName; }
  const char* getPeerVstamp() const { return m_peerVstamp; }
  uint32_t getPeerFlags() const { return m_peerFlags; }

  // ---- Send path -------------------------------------------------------------------------
  // The prologue of a send: refuses (status and "SEND FAILED: " line) when
  // there is no transport, before negotiation, when a direction needed is
  // down, when the transport is down or when the peer lacks the message and
  // takes no unknown ones. An accepted send leaves its "SEND: name: " line
  // open (unless the row has STP_FLAG_NO_SEND_LOG), gives *rt the default
  // handler when it holds null and, for a sync send, installs the condition
  // on it and raises busyDepth.
  bool beginSend(const STPMessageDef& row, bool sync, RetryHandler** rt, RetryCondition* condition, STPStatus* status);
  // The epilogue: logs a sequence number of 0 ("\tFAILED TO SEND: ..."),
  // undoes what beginSend set up for a sync send; whether seq is not 0.
  bool endSend(const STPMessageDef& row, bool sync, RetryHandler* rt, RetryCondition* condition, int32_t seq);

  // ---- Negotiation (stp_negotiate.cpp) -----------------------------------------------
  // Sends the announcement: flushed once (busyDepth raised around it), or
  // only queued.
  void sendNegotiate(bool flush, RetryHandler* rt, STPStatus* status);
  void handleNegotiate(STPIncomingMessage& message);
  // Until the peer's announcement has been handled.
  void awaitTags(RetryHandler* rt, STPStatus* status);
  // sendNegotiate, then awaitTags when the send left the status ok.
  void negotiate(RetryHandler* rt, STPStatus* status);
  void negotiateLocally(RetryHandler* rt);
  // Every field number and message id is the local one; negotiated.
  void assumeIdenticalPeer();
  void handleInterfaceRequest(STPIncomingMessage& message, STPMessage* reply);
  // Asks the peer for its formats and keeps them in the outgoing rows.
  void requestInterface(RetryHandler* rt, STPStatus* status);
  // Sends CTL_MID_SYNC and waits for the peer's.
  void synchronize(RetryHandler* rt, STPStatus* status);
  void handleSync();

  // ---- Delivery (stp_deliver.cpp) -----------------------------------------------------
  // False when the message is kept back by the delivery rule.
  bool deliverMessage(STPIncomingMessage& message, int32_t type, int32_t id);
  // The generated dispatchers: the decoder of row id. Ascii reads the name
  // token and resolves id -1 by it; an id that names no incoming row is
  // ignored. Binary logs an unknown id on the receive log as
  // "RECV: <className>: Received unknown message ID: %d\n" and does nothing
  // else.
  void dispatchAscii(STPIncomingMessage& message, STPMessage* reply, int32_t id, const STPRowDecoder* decoders);
  void dispatchBinary(STPIncomingMessage& message, STPMessage* reply, int32_t id, const STPRowDecoder* decoders,
                      const char* className);

 protected:
  // The generated constructor's description of its interface: copies the
  // outgoing table, makes the placeholder scope names and, with field
  // names, a tag map of -1.
  void describeInterface(const STPInterfaceDef& def);

 private:
  friend class STPSpecClass_HandleMessages;

  void rename();
  void freeNames();
  bool refuseSend(const STPMessageDef& row, int32_t code, const char* text, STPStatus* status);
  int32_t sendRefusal(const STPMessageDef& row, const char** text) const;
  void mergeTags(STPIncomingMessage& message);
  void mergeMessages(STPIncomingMessage& message);
  void mergeFormats(STPIncomingMessage& message);
  void waitFor(const bool& flag, RetryHandler* rt, STPStatus* status);
  void runHandler(STPIncomingMessage& message, STPMessage* reply, int32_t type, int32_t id);
  void noteDelivery(const char* note, const STPIncomingMessage& message, const STPMessageDef* row);
  void finishDelayed(STPIncomingMessage& message, const STPMessageDef* row);

 protected:
  char* m_debugName = nullptr;
  bool m_negotiated = false;
  bool m_interfaceReceived = false;
  bool m_syncReceived = false;
  STPTransport* m_transport = nullptr;
  int32_t m_localRN = 0;
  int32_t m_remoteRN = 0;
  STPLog* m_sendLog = nullptr;
  STPLog* m_receiveLog = nullptr;
  uint32_t m_busyDepth = 0;
  int32_t m_refCount = 1;
  bool m_destroying = false;
  bool m_retryHandlerSetByUser = false;
  RetryHandler* m_retryHandler = nullptr;
  STPLog* m_ownLog = nullptr;
  int32_t m_logId = 0;
  const char* m_groupName = nullptr;
  int32_t m_tagCount = 0;
  STPTagTable m_tagTable = nullptr;
  const char* m_sideName = "";
  const char* m_vstamp = "";
  uint32_t m_interfaceFlags = 0;
  int32_t m_receiveCount = 0;
  const STPMessageDef* m_receiveDefs = nullptr;
  int32_t m_bodyType = STP_MSG_ASCII;
  const STPRowDef* m_receiveRows = nullptr;
  const STPRowDef* m_sendRows = nullptr;
  char** m_receiveScopeNames = nullptr;
  char* m_peerSideName = nullptr;
  char* m_peerVstamp = nullptr;
  uint32_t m_peerFlags = 0;
  STPTagMap m_tagMap = nullptr;
  int32_t m_sendCount = 0;
  STPMessageDef* m_sendDefs = nullptr;
  // Formats that requestInterface gave the outgoing rows (owned; null where
  // a row keeps its static format).
  char** m_sendFormats = nullptr;
  char** m_sendScopeNames = nullptr;
  // Messages the peer receives that this side does not know; owned names
  // and formats.
  std::vector<STPMessageDef> m_remoteOnlyDefs;
  bool m_sendUp = true;
  bool m_receiveUp = true;
  int32_t m_delayedCount = 0;
  STPSpecClass_HandleMessages* m_listener = nullptr;
};

// Holds one reference on an endpoint for its lifetime.
class STPEndpointHold {
 public:
  explicit STPEndpointHold(STPSpecClass& endpoint) : m_endpoint(endpoint) { m_endpoint.addRef(); }
  ~STPEndpointHold() { m_endpoint.release(); }
  STPEndpointHold(const STPEndpointHold&) = delete;
  STPEndpointHold& operator=(const STPEndpointHold&) = delete;

 private:
  STPSpecClass& m_endpoint;
};

// The frame of one generated send stub (see the protocol above). Holds a
// reference on the endpoint and the stub's retry condition.
class STPStubCall {
 public:
  STPStubCall(STPSpecClass& endpoint, int32_t row);
  ~STPStubCall();
  STPStubCall(const STPStubCall&) = delete;
  STPStubCall& operator=(const STPStubCall&) = delete;

  // beginSend with the row; an accepted send opens the row's trace scope.
  bool begin(bool sync, RetryHandler** rt, STPStatus* status);
  // The send log while the "SEND: name: " line is open, else null.
  STPLog* sendLine();
  // A request, event or control message of the endpoint under the row's id.
  STPMessage* newMessage(int32_t type, uint32_t flags);
  // Sends the request (deleting it), ends the send and waits for the reply
  // with the condition, busyDepth raised; reports receive activity. The
  // reply stays the call's; null when there is none.
  STPIncomingMessage* request(STPMessage* message, RetryHandler* rt, STPStatus* status);
  // Sends the one-way message at once (a sync call) or only queues it,
  // deletes it, closes the scope and ends the send.
  void post(STPMessage* message, RetryHandler* rt, STPStatus* status);
  void closeScope();
  // "RECV: name: " on the receive log, or null.
  STPLog* receiveLine();
  void finishLine(STPLog* log) { m_endpoint.finishLine(log); }

  // A whole generated stub, from the row's field table. values: the row's
  // fields in format order, request fields read and reply fields written.
  // A request row: the outputs cleared (addresses kept), the request sent
  // and its reply awaited, read and logged. A one-way row: sent at once
  // and drained when sendNow, else only queued.
  void runRequest(void* const* values, RetryHandler* rt, STPStatus* status);
  void runOneWay(const void* const* values, bool sendNow, RetryHandler* rt, STPStatus* status);
  template <class... F>
  void requestRow(RetryHandler* rt, STPStatus* status, F&... fields) {
    void* const values[] = {const_cast<void*>(static_cast<const void*>(&fields))..., nullptr};
    runRequest(values, rt, status);
  }
  template <class... F>
  void oneWayRow(bool sendNow, RetryHandler* rt, STPStatus* status, const F&... fields) {
    const void* const values[] = {static_cast<const void*>(&fields)..., nullptr};
    runOneWay(values, sendNow, rt, status);
  }

 private:
  // A message of the row with its ascii name token and request fields.
  STPMessage* newBody(const void* const* values);

  STPSpecClass& m_endpoint;
  const int32_t m_row;
  STPEndpointHold m_hold;
  std::optional<STP_RetryCondition> m_condition;
  bool m_sync = false;
  bool m_scopeOpen = false;
  bool m_sendLineOpen = false;
  STPIncomingMessage* m_reply = nullptr;
};

// The frame of one generated handler call: the handler's trace scope, and
// its log lines.
class STPHandlerCall {
 public:
  STPHandlerCall(STPSpecClass& endpoint, int32_t id);
  // The frame of a generated decoder: reads the row's request fields from
  // the message into values (the row's fields in format order), opens the
  // scope and logs the RECV line; the end frees what the fields hold.
  STPHandlerCall(STPSpecClass& endpoint, int32_t id, STPIncomingMessage& message, void* const* values);
  ~STPHandlerCall();
  STPHandlerCall(const STPHandlerCall&) = delete;
  STPHandlerCall& operator=(const STPHandlerCall&) = delete;

  // "RECV: name: " on the receive log, "REPLY: name: " on the send log; or null.
  STPLog* receiveLine();
  STPLog* replyLine();
  void finishLine(STPLog* log) { m_endpoint.finishLine(log); }
  // Writes the reply fields into the reply (when there is one) and logs
  // the REPLY line.
  void reply(STPMessage* reply);

 private:
  STPSpecClass& m_endpoint;
  const int32_t m_id;
  void* const* m_values = nullptr;
};

// The variable a decoder keeps a slot parameter in: the parameter's type,
// with texts writable.
template <class P>
struct STPLocalOf {
  using type = P;
};
template <>
struct STPLocalOf<const char*> {
  using type = char*;
};
template <class P>
using STPLocal = typename STPLocalOf<std::remove_cvref_t<P>>::type;

// Decodes incoming row id into value-initialised locals, calls the slot
// with them, writes and logs the reply and frees the locals.
template <class E, class... P>
void stpHandleRow(STPSpecClass& endpoint, int32_t id, void (E::*slot)(P...), STPIncomingMessage& message,
                  STPMessage* reply) {
  E& self = static_cast<E&>(endpoint);
  std::tuple<STPLocal<P>...> fields{};
  std::apply(
      [&](auto&... field) {
        void* const values[] = {static_cast<void*>(&field)..., nullptr};
        STPHandlerCall call(self, id, message, values);
        (self.*slot)(field...);
        call.reply(reply);
      },
      fields);
}

// The decoder of row Id, calling the handler slot Slot.
template <int32_t Id, auto Slot>
void stpRowDecoder(STPSpecClass& endpoint, STPIncomingMessage& message, STPMessage* reply) {
  stpHandleRow(endpoint, Id, Slot, message, reply);
}

// SetForegroundWindow with a null window where the window system has it
// (looked up by name: a counted no-op here). Called before the handler of a
// message whose row has STP_FLAG_FOREGROUND.
void stpSetForegroundWindow();
int32_t stpForegroundWindowCalls();
// AllowSetForegroundWindow for any process where the window system has it
// (looked up once per process); failed calls are counted.
void stpAllowSetForegroundWindow();
int32_t stpAllowSetForegroundWindowFailures();
