/*
 * Implements two test endpoints, one exchanging text messages and one binary ones, each able to
 * send and to handle every message in its table. A sending method opens an STPStubCall, logs and
 * builds the message, then either waits for a reply through request or hands a one-way message to
 * post. On the receiving side the handler picks a case by message id, reads the arguments, opens
 * an STPHandlerCall and fills the reply if there is one. Handlers also note what they saw in the
 * endpoint's public members and run its optional callbacks, which is how a test observes and
 * steers them.
 */
#include "probe_interface.h"

#include <algorithm>

#include "gen_string.h"
#include "indgen.h"
#include "stp_ascii.h"
#include "stp_bmsg.h"

namespace probe {

constexpr uint32_t kRequest = STP_FLAG_REQUEST;
constexpr uint32_t kOneWay = STP_FLAG_ONE_WAY;
// The packet flags of requests: the sender's wait is a blocking wait.
constexpr uint32_t kRequestPacket = STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT;

// In the format, "|" parts the arguments of the request from those of the reply. One-way rows have
// none, while ping keeps a bare "|" because it is answered, though nothing is carried either way.
// The token that a stub writes must equal the row's name, since the receiver may have to find the
// id by it.
const STPMessageDef kAsciiDefs[kAsciiRows] = {
    {"ask", "text:%str% | answer:%str% ", kAsk, kRequest},
    {"nested", "depth:%num% | sum:%num% ", kNested, kRequest},
    {"note", "text:%str% ", kNote, kOneWay | STP_FLAG_IN_CHAIN},
    {"ping", "| ", kPing, kRequest},
    {"quiet", "text:%str% ", kQuiet, kOneWay | STP_FLAG_NO_SEND_LOG},
};

const STPMessageDef kBinaryDefs[kBinaryRows] = {
    {"add", "a:%u4% b:%u4% | total:%u8% ", kAdd, kRequest},
    {"label", "label:%str% ", kLabel, kOneWay},
};

// Holds each argument name of kBinaryDefs once, from both sides of the "|"; an argument added to a
// row needs its name here too.
const char* const kBinaryFieldNames[kBinaryFields] = {"a", "b", "label", "total"};

namespace {

// The same rows fill both message lists, because an endpoint sends and handles the same messages;
// two of one class can therefore talk to each other.
const STPInterfaceDef kAsciiInterface = {"Probe", "probe", "1", 0, 0, nullptr, kAsciiRows, kAsciiDefs, kAsciiRows,
                                         kAsciiDefs};
const STPInterfaceDef kBinaryInterface = {
    "BinaryProbe", "bprobe", "1", 0, kBinaryFields, kBinaryFieldNames, kBinaryRows, kBinaryDefs, kBinaryRows,
    kBinaryDefs};

// A null text is logged like an empty one, as name:"".
void logText(STPLog* log, const char* name, const char* text) { log->appendf("%s:\"%s\"", name, text ? text : ""); }

}  // namespace

// ---- Ascii ---------------------------------------------------------------------------------

AsciiEndpoint::AsciiEndpoint() { describeInterface(kAsciiInterface); }

void AsciiEndpoint::send_ask(const char* text, char** answer, RetryHandler* rt, STPStatus* status) {
  send_ask_as(STP_MSG_ASCII, text, answer, rt, status);
}

// The message type is a parameter so that the same text payload can be sent under another type. On
// success the caller owns *answer and frees it with gen_hook_free.
void AsciiEndpoint::send_ask_as(int32_t type, const char* text, char** answer, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kAsk);
  *answer = nullptr;
  // The result is cleared before this point, so a call that stops here or gets no reply leaves
  // null behind. Begin takes the address of rt and may change it, and the request below uses
  // whatever it left there.
  if (!call.begin(true, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    logText(log, "text", text);
    call.finishLine(log);
  }
  STPMessage* m = call.newMessage(type, kRequestPacket);
  // The token must go in first: the handler takes the first word as the message name before it
  // looks for arguments.
  asciiPutToken(*m, "ask");
  asciiPutString(*m, "text", text);
  STPIncomingMessage* reply = call.request(m, rt, status);
  if (!reply) return;
  *answer = asciiGetString(*reply, "answer");
  // The answer has been taken out of the reply by now; from here on only that copy is used.
  call.closeScope();
  if (STPLog* log = call.receiveLine()) {
    logText(log, "answer", *answer);
    call.finishLine(log);
  }
}

void AsciiEndpoint::send_nested(int32_t depth, int32_t* sum, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kNested);
  *sum = 0;
  if (!call.begin(true, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    log->append("depth:");
    log->appendHex32(static_cast<uint32_t>(depth), false);
    call.finishLine(log);
  }
  STPMessage* m = call.newMessage(STP_MSG_ASCII, kRequestPacket);
  asciiPutToken(*m, "nested");
  // Numbers travel unsigned; the casts here and in the handler bring a negative depth through
  // unchanged.
  asciiPutInt(*m, "depth", static_cast<uint32_t>(depth));
  STPIncomingMessage* reply = call.request(m, rt, status);
  if (!reply) return;
  *sum = static_cast<int32_t>(asciiGetInt(*reply, "sum"));
  call.closeScope();
  if (STPLog* log = call.receiveLine()) {
    log->append("sum:");
    log->appendHex32(static_cast<uint32_t>(*sum), false);
    call.finishLine(log);
  }
}

void AsciiEndpoint::send_note(const char* text, bool sendNow, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kNote);
  if (!call.begin(sendNow, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    logText(log, "text", text);
    call.finishLine(log);
  }
  // The packet carries only the one-way flag; STP_FLAG_IN_CHAIN stands in the table row alone.
  STPMessage* m = call.newMessage(STP_MSG_ASCII, kOneWay);
  asciiPutToken(*m, "note");
  asciiPutString(*m, "text", text);
  // Nothing comes back for a posted message, so there is no scope to close and no receive line.
  call.post(m, rt, status);
}

void AsciiEndpoint::send_ping(RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kPing);
  if (!call.begin(true, &rt, status)) return;
  if (STPLog* log = call.sendLine()) call.finishLine(log);
  STPMessage* m = call.newMessage(STP_MSG_ASCII, kRequestPacket);
  asciiPutToken(*m, "ping");
  // The reply has no arguments to read, but the stub still waits for it and leaves if none comes.
  if (!call.request(m, rt, status)) return;
  call.closeScope();
  if (STPLog* log = call.receiveLine()) call.finishLine(log);
}

void AsciiEndpoint::send_quiet(const char* text, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kQuiet);
  if (!call.begin(true, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    logText(log, "text", text);
    call.finishLine(log);
  }
  STPMessage* m = call.newMessage(STP_MSG_ASCII, kOneWay);
  asciiPutToken(*m, "quiet");
  asciiPutString(*m, "text", text);
  call.post(m, rt, status);
}

void AsciiEndpoint::handleAsciiMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id) {
  int32_t length = 0;
  // The word is read even when the id is already known, so that reading goes on at the arguments.
  const char* token = asciiNextWord(message, length);
  // An id of -1 means the message came by name only, so the id is looked up from its token.
  if (id == -1) id = findReceiveIdByToken(token, length);
  // Recorded before the switch, so ids that no case handles are listed too.
  handledIds.push_back(id);
  messageDepths.push_back(stpGetMessageDepth());
  deepestBusyDepth = std::max(deepestBusyDepth, static_cast<int32_t>(getBusyDepth()));
  switch (id) {
    case kAsk: {
      char* text = asciiGetString(message, "text");
      STPHandlerCall call(*this, id);
      if (STPLog* log = call.receiveLine()) {
        logText(log, "text", text);
        call.finishLine(log);
      }
      const std::string in = text ? text : "";
      // Without a callback "hi" is answered with "re:hi". The text is duplicated because the
      // temporary string ends with this statement, and the copy is used in the reply and in the
      // log.
      char* answer = gen_strdup((onAsk ? onAsk(in) : "re:" + in).c_str());
      // The callback has run by now whether or not the sender wants a reply; only the writing of
      // the answer depends on it.
      if (reply) {
        asciiPutString(*reply, "answer", answer);
        if (STPLog* log = call.replyLine()) {
          logText(log, "answer", answer);
          call.finishLine(log);
        }
      }
      gen_hook_free(text);
      gen_hook_free(answer);
      return;
    }
    case kNested: {
      const int32_t depth = static_cast<int32_t>(asciiGetInt(message, "depth"));
      STPHandlerCall call(*this, id);
      int32_t inner = 0;
      // Sends a smaller request back while this one is still being handled, which nests the
      // message depth. Between two such endpoints depth 3 gets 3 from the inner call (2 + 1 + 0)
      // and answers 6. Zero or less ends the chain.
      if (depth > 0) send_nested(depth - 1, &inner, nullptr, nullptr);
      if (reply) asciiPutInt(*reply, "sum", static_cast<uint32_t>(inner + depth));
      return;
    }
    case kNote:
    case kQuiet: {
      char* text = asciiGetString(message, "text");
      STPHandlerCall call(*this, id);
      // Notes and quiet messages share this list in order of arrival; a null text is kept as an
      // empty one.
      notes.emplace_back(text ? text : "");
      if (onNote) onNote(notes.back());
      gen_hook_free(text);
      return;
    }
    case kPing: {
      STPHandlerCall call(*this, id);
      if (onPing) onPing();
      return;
    }
    default:
      return;
  }
}

// ---- Binary --------------------------------------------------------------------------------

BinaryEndpoint::BinaryEndpoint() { describeInterface(kBinaryInterface); }

void BinaryEndpoint::send_add(uint32_t a, uint32_t b, uint64_t* total, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kAdd);
  *total = 0;
  if (!call.begin(true, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    log->appendf("a:0x%x, b:0x%x", a, b);
    call.finishLine(log);
  }
  // Unlike the text requests, this packet does not carry STP_FLAG_BLOCKING_WAIT.
  STPMessage* m = call.newMessage(STP_MSG_BINARY, STP_FLAG_REQUEST);
  // Writing names a field by its index, whereas reading needs the tag that getTagMap() holds for
  // that index; the two are not interchangeable.
  bmsgPutU32(*m, kFieldA, a);
  bmsgPutU32(*m, kFieldB, b);
  STPIncomingMessage* reply = call.request(m, rt, status);
  if (!reply) return;
  *total = bmsgGetU64(*reply, getTagMap()[kFieldTotal]);
  call.closeScope();
  if (STPLog* log = call.receiveLine()) {
    log->append("total:");
    log->appendHex64(*total, false);
    call.finishLine(log);
  }
}

void BinaryEndpoint::send_label(const char* label, bool sendNow, RetryHandler* rt, STPStatus* status) {
  STPStubCall call(*this, kLabel);
  if (!call.begin(sendNow, &rt, status)) return;
  if (STPLog* log = call.sendLine()) {
    logText(log, "label", label);
    call.finishLine(log);
  }
  STPMessage* m = call.newMessage(STP_MSG_BINARY, STP_FLAG_ONE_WAY);
  bmsgPutString(*m, kFieldLabel, label);
  call.post(m, rt, status);
}

void BinaryEndpoint::handleBinaryMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id) {
  const int32_t* tags = getTagMap();
  switch (id) {
    case kAdd: {
      const uint32_t a = bmsgGetU32(message, tags[kFieldA]);
      const uint32_t b = bmsgGetU32(message, tags[kFieldB]);
      STPHandlerCall call(*this, id);
      // Widening a first makes the addition 64 bits wide: 0xffffffff + 1 gives 0x100000000, where
      // 32 bits would wrap to 0.
      if (reply) bmsgPutU64(*reply, kFieldTotal, uint64_t{a} + b);
      return;
    }
    case kLabel: {
      char* label = bmsgGetString(message, tags[kFieldLabel]);
      STPHandlerCall call(*this, id);
      // A null label is stored as "(null)", so a test can tell it from an empty one, which the
      // text endpoint's notes do not allow.
      labels.emplace_back(label ? label : "(null)");
      gen_hook_free(label);
      return;
    }
    default:
      return;
  }
}

}  // namespace probe
