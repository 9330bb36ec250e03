// Delivery of received messages to the endpoint: the listener, the
// definition flags, the delivery rule with delayed delivery, the handlers
// by message type and the reply.
#include <cstring>

#include "genout.h"
#include "plat_compat.h"
#include "stp_ascii.h"
#include "stp_specclass.h"
#include "varlo.h"

namespace {

// The row flags that are merged into a received header. Other row flags, such as
// STP_FLAG_FOREGROUND, are read from the row and leave the header as it arrived.
constexpr uint32_t kDeliveryBits = STP_FLAG_IN_CHAIN | STP_FLAG_ANY_TIME;
const char kWindowLibrary[] = "user32.dll";

int32_t g_foregroundCalls = 0;
int32_t g_allowForegroundFailures = 0;

// The name token at the start of an ascii or command body: the first word,
// when it is not a field. The next-field position is left behind it, so
// that the fields after it are found in order; a field stays unread.
const char* peekNameToken(STPIncomingMessage& m, int32_t& length) {
  const char* next = m.asciiNext;
  const char* word = asciiPeekWord(m, length);
  // A word with a colon in it is a field, so the position is put back and the token is reported as
  // empty with length 0.
  if (length > 0 && !std::memchr(word, ':', static_cast<size_t>(length))) return word;
  m.asciiNext = next;
  length = 0;
  return "";
}

// Tells whether the name token is still unread; peekNameToken moves asciiNext when it takes one.
bool atBodyStart(const STPIncomingMessage& m) { return m.asciiNext == stpBodyStart(m); }

// Used for an endpoint without a transport: there is no reply queue to ask, so this test holds no
// message back.
bool noReplyWaiting(const void*, int32_t, int32_t) { return false; }

}  // namespace

// ---- Listener ---------------------------------------------------------------------------

STPSpecClass_HandleMessages::STPSpecClass_HandleMessages(STPSpecClass* endpoint)
    : m_endpoint(endpoint), m_transport(endpoint->m_transport) {
  for (int32_t type : {STP_MSG_CONTROL, STP_MSG_COMMAND, STP_MSG_ASCII, STP_MSG_BINARY}) {
    m_transport->addListener(endpoint->m_remoteRN, endpoint->m_localRN, this, type);
  }
}

STPSpecClass_HandleMessages::~STPSpecClass_HandleMessages() { m_transport->removeListener(this); }

// Passes on the result of deliverMessage: false means that the message was put off and its handler
// has not run.
bool STPSpecClass_HandleMessages::handleMessage(STPIncomingMessage* message) {
  return m_endpoint->deliverMessage(*message, message->header.type, message->header.id);
}

const char* STPSpecClass_HandleMessages::listenerName() { return m_endpoint->getGroupName(); }

const char* STPSpecClass_HandleMessages::messageName(STPIncomingMessage* message) {
  const int32_t type = message->header.type;
  return type == STP_MSG_ASCII || type == STP_MSG_BINARY ? m_endpoint->getReceiveName(message->header.id) : nullptr;
}

// ---- Default handlers ----------------------------------------------------------------------

void STPSpecClass::handleAsciiMessage(STPIncomingMessage&, STPMessage*, int32_t) {
  gen_warning("unexpected stp ascii message");
}

void STPSpecClass::handleBinaryMessage(STPIncomingMessage&, STPMessage*, int32_t) {
  gen_warning("unexpected stp binary message");
}

void STPSpecClass::dispatchAscii(STPIncomingMessage& message, STPMessage* reply, int32_t id,
                                 const STPRowDecoder* decoders) {
  int32_t length = 0;
  const char* token = asciiNextWord(message, length);
  // Only an id of -1 is looked up by the word just read. An id outside the receive table is
  // dropped without a log entry, unlike in dispatchBinary.
  if (id == -1) id = findReceiveIdByToken(token, length);
  if (id < 0 || id >= m_receiveCount) return;
  decoders[id](*this, message, reply);
}

void STPSpecClass::dispatchBinary(STPIncomingMessage& message, STPMessage* reply, int32_t id,
                                  const STPRowDecoder* decoders, const char* className) {
  // The decoder table runs parallel to the receive rows, so the id indexes both and the range test
  // covers both.
  if (id >= 0 && id < m_receiveCount) return decoders[id](*this, message, reply);
  if (!m_receiveLog) return;
  m_receiveLog->logStart(this);
  m_receiveLog->appendf("RECV: %s: Received unknown message ID: %d\n", className, id);
  m_receiveLog->logEnd(this);
}

bool STPSpecClass::handleCommandMessage(STPIncomingMessage&, STPMessage*, int32_t, int32_t) {
  gen_warning("unexpected stp command message");
  return false;
}

// ---- Delivery ---------------------------------------------------------------------------------

bool STPSpecClass::deliverMessage(STPIncomingMessage& message, int32_t type, int32_t id) {
  // Keeps the endpoint in existence until this method returns, even when the handler or
  // finishDelayed gives up other references to it.
  STPEndpointHold hold(*this);
  if (id == -1 && (type == STP_MSG_COMMAND || type == STP_MSG_ASCII)) {
    int32_t length = 0;
    const char* token = peekNameToken(message, length);
    id = findReceiveIdByToken(token, length);
    // Stored in the header so that a message put off now comes back with its id known, and the
    // body is not searched again.
    message.header.id = id;
  }
  const STPMessageDef* row = nullptr;
  if (type == STP_MSG_CONTROL) {
    // Control messages have no row. Those up to the limit may arrive at any time, while later ids
    // count as part of a call chain and wait for its turn.
    message.header.flags |= id <= STP_CTL_ANY_TIME_MAX_ID ? STP_FLAG_ANY_TIME : STP_FLAG_IN_CHAIN;
  } else if (id >= 0 && id < m_receiveCount) {
    // An id outside the table leaves the row null; the message still passes through the rule and
    // the handler and is logged as N/A.
    row = &m_receiveDefs[id];
    message.header.flags |= row->flags & kDeliveryBits;
  }
  const bool may = m_transport ? m_transport->canDeliverNow(&message)
                             : stpDeliveryRule(message.header, &noReplyWaiting, nullptr);
  if (!may) {
    noteDelivery("Note: Delaying delivery of %s (%d,%d)", message, row);
    // A message counts once however often it is put off.
    if (!message.delayedMark) {
      message.delayedMark = 1;
      // One extra reference covers however many messages are waiting: with three put off, the
      // count goes to 3 but addRef runs once, and finishDelayed releases it when the count is back
      // at 0.
      if (++m_delayedCount == 1) addRef();
    }
    return false;
  }
  if (!m_receiveUp) noteDelivery("Note: Delivering when receiving is down: %s (%d,%d)", message, row);
  // Raised before the handler runs, so that messages it sends continue this chain and messages
  // arriving meanwhile are judged by the full rule.
  stpIncrementMessageDepth();
  stpPushCallContext(message.header.chainId, message.header.depth, message.header.flags);
  STPMessage* reply = nullptr;
  if ((message.header.flags & STP_FLAG_REQUEST) && m_transport) {
    // Only a request gets a reply object; for other messages the handlers receive null.
    reply = m_transport->newReply(m_localRN, m_remoteRN, message.header.seq, 0);
  }
  if (row && (row->flags & STP_FLAG_FOREGROUND)) stpSetForegroundWindow();
  // A counter and not a flag, because a handler that waits can have another message delivered to
  // this endpoint before it returns.
  ++m_busyDepth;
  runHandler(message, reply, type, id);
  --m_busyDepth;
  if (reply) {
    // Tested after the handler, which may have changed either one. The reply is deleted below
    // whether it was sent or not.
    if (m_sendUp && m_transport) {
      logActivity(STP_ACTIVITY_SEND);
      m_transport->sendAndFlush(reply, 2, nullptr);
    }
    delete reply;
  }
  // Undone only after the reply has gone out, so the reply is still sent inside this message's
  // context.
  stpPopCallContext();
  stpDecrementMessageDepth();
  if (m_delayedCount > 0 && message.delayedMark) finishDelayed(message, row);
  return true;
}

void STPSpecClass::runHandler(STPIncomingMessage& message, STPMessage* reply, int32_t type, int32_t id) {
  switch (type) {
    case STP_MSG_CONTROL:
      // Control ids outside the known range are ignored before they count as activity.
      if (id < CTL_MID_NEGOTIATE || id > CTL_MID_SYNC) return;
      logActivity(STP_ACTIVITY_RECEIVE);
      if (id == CTL_MID_NEGOTIATE) handleNegotiate(message);
      if (id == CTL_MID_INTERFACE) handleInterfaceRequest(message, reply);
      if (id == CTL_MID_SYNC) handleSync();
      return;
    case STP_MSG_COMMAND: {
      // When deliverMessage looked the id up, it has already moved past the name. Skipping only at
      // the body start keeps a second word from being taken for the name, and __action is then
      // searched from behind it.
      if (atBodyStart(message)) {
        int32_t length = 0;
        peekNameToken(message, length);
      }
      const int32_t action = static_cast<int32_t>(asciiGetInt(message, "__action"));
      beforeHandler();
      const bool result = handleCommandMessage(message, reply, id, action);
      afterHandler();
      // The handler's result travels back as a field of the reply; a command sent one-way has no
      // reply to put it in.
      if (reply) asciiPutInt(*reply, "__ret", result ? 1 : 0);
      return;
    }
    case STP_MSG_ASCII:
    case STP_MSG_BINARY:
      beforeHandler();
      logActivity(STP_ACTIVITY_RECEIVE);
      if (type == STP_MSG_ASCII) {
        handleAsciiMessage(message, reply, id);
      } else {
        handleBinaryMessage(message, reply, id);
      }
      afterHandler();
      return;
    default:
      gen_warning("Unknown STP message type received");
      return;
  }
}

void STPSpecClass::noteDelivery(const char* note, const STPIncomingMessage& message, const STPMessageDef* row) {
  varlo_log_textf(m_debugName, note, row ? row->name : "N/A", message.header.seq, message.header.chainId);
}

// The last delayed message delivered gives the extra reference back; the
// delivery's own reference may then be the last one.
void STPSpecClass::finishDelayed(STPIncomingMessage& message, const STPMessageDef* row) {
  noteDelivery("Note: Delivered delayed message %s (%d,%d)", message, row);
  message.delayedMark = 0;
  if (--m_delayedCount > 0) return;
  // A count of 2 means that only the delivery's hold and the extra reference remain: release takes
  // one, and the endpoint goes when the hold ends.
  varlo_log_text(m_debugName, m_refCount == 2 ? "Note: Destroying STPSpecClass after delivering last delayed message on connection"
                                          : "Note: Finished delivering all delayed messages on connection");
  release();
}

// ---- Window system ---------------------------------------------------------------------------------

void stpSetForegroundWindow() {
  ++g_foregroundCalls;
  using SetForeground = int (*)(void*);
  // Looked up at run time, so where the system has no such function only the call counter changes.
  if (void* fn = plat_system_function(kWindowLibrary, "SetForegroundWindow")) {
    reinterpret_cast<SetForeground>(fn)(nullptr);
  }
}

int32_t stpForegroundWindowCalls() { return g_foregroundCalls; }

void stpAllowSetForegroundWindow() {
  using AllowForeground = int (*)(uint32_t);
  // Looked up once and kept for later calls. A call that returns 0 is counted as a failure; a
  // missing function is not.
  static void* const fn = plat_system_function(kWindowLibrary, "AllowSetForegroundWindow");
  if (fn && !reinterpret_cast<AllowForeground>(fn)(0xFFFFFFFFu)) ++g_allowForegroundFailures;
}

int32_t stpAllowSetForegroundWindowFailures() { return g_allowForegroundFailures; }
