// Negotiation: the announcement (CTL_MID_NEGOTIATE) and its merges, the
// interface request (CTL_MID_INTERFACE) and synchronisation (CTL_MID_SYNC).
//
// Both merges walk two lists sorted in strcmp order with cursors that never
// move back: the peer's field names against the local field-name table, and
// the peer's incoming messages against this side's outgoing table.
#include <cstring>

#include "genout.h"
#include "gen_string.h"
#include "indgen.h"
#include "stp_ascii.h"
#include "stp_specclass.h"

namespace {

const char kNullGroup[] = "NULL groupName";
const char kSyncTwice[] = "Received synchronize when we already have a pending unhandled synchronize.\n";

// The sync marker belongs to no table: one-way, and no SEND line.
const STPMessageDef kSynchronizeDef = {"__synchronize", "", CTL_MID_SYNC, STP_FLAG_ONE_WAY | STP_FLAG_NO_SEND_LOG};

// strcmp of a NUL-terminated name against a token of length characters.
int compareName(const char* name, const char* token, int32_t length) {
  const int c = std::strncmp(name, token, static_cast<size_t>(length));
  if (c != 0) return c;
  return name[length] == '\0' ? 0 : 1;
}

// Whether the reader stands at the end of the array or record it is in.
bool atLevelEnd(const STPIncomingMessage& m) {
  const char c = *asciiSkipSpaces(m, stpReadPosition(m));
  return c == '\0' || c == ']' || c == '}';
}

// The status operations fill: the caller's, or a local one.
class StatusOut {
 public:
  explicit StatusOut(STPStatus* caller) : m_status(caller ? caller : &m_local) {}
  STPStatus* operator->() const { return m_status; }
  STPStatus* get() const { return m_status; }

 private:
  STPStatus m_local;
  STPStatus* m_status;
};

}  // namespace

// ---- Announcement ------------------------------------------------------------------------

void STPSpecClass::sendNegotiate(bool flush, RetryHandler*, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  if (!transport) return out->set(STP_STATUS_INVALID, STP_TEXT_NEGOTIATE_NULL_TRANSPORT);
  if (!sendUp) return out->set(STP_STATUS_FAILED, STP_TEXT_NEGOTIATE_VIRTUAL_DOWN);
  STPMessage* m = transport->newMessage(localRN, remoteRN, STP_MSG_CONTROL, CTL_MID_NEGOTIATE, STP_FLAG_ONE_WAY);
  asciiPutWord(*m, "name", sideName);
  asciiPutString(*m, "vstamp", vstamp);
  asciiPutInt(*m, "flags", interfaceFlags);
  asciiBeginArray(*m, "tags", tagCount);
  for (int32_t i = 0; i < tagCount; ++i) asciiPutToken(*m, tagTable[i]);
  asciiEndArray(*m);
  asciiBeginArray(*m, "msgs", receiveCount);
  for (int32_t i = 0; i < receiveCount; ++i) {
    asciiBeginStructElement(*m);
    asciiPutInt(*m, "id", static_cast<uint32_t>(receiveDefs[i].id));
    asciiPutWord(*m, "name", receiveDefs[i].name);
    asciiPutInt(*m, "flags", receiveDefs[i].flags);
    asciiEndStruct(*m);
  }
  asciiEndArray(*m);
  if (flush) {
    ++busyDepth;
    transport->sendAndFlush(m, 1, out.get());
    --busyDepth;
  } else if (transport->enqueueMessage(m) == 0) {
    transport->getStatus()->copyTo(out.get());
  } else {
    out->setOk();
  }
  delete m;
}

void STPSpecClass::handleNegotiate(STPIncomingMessage& message) {
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendf("RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
                        groupName ? groupName : kNullGroup, localRN, remoteRN);
  }
  int32_t length = 0;
  const char* name = asciiGetWord(message, "name", length);
  gen_hook_free(peerSideName);
  peerSideName = gen_strndup(name, length);
  gen_hook_free(peerVstamp);
  peerVstamp = asciiGetString(message, "vstamp");
  peerFlags = asciiGetInt(message, "flags");
  if (receiveLog) {
    receiveLog->appendf("name: \"%s\", vstamp: \"%s\", flags: %d\n", peerSideName, peerVstamp ? peerVstamp : "",
                        static_cast<int32_t>(peerFlags));
    receiveLog->logEnd(this);
  }
  mergeTags(message);
  mergeMessages(message);
  negotiated = true;
}

// tagMap[i] becomes the peer's number of local name i; names the peer lacks
// keep their entry.
void STPSpecClass::mergeTags(STPIncomingMessage& message) {
  const char* saved = nullptr;
  const uint32_t count = asciiEnterArray(message, saved, "tags");
  int32_t i = 0;
  for (uint32_t j = 0; j < count && !atLevelEnd(message); ++j) {
    int32_t length = 0;
    const char* word = asciiNextWord(message, length);
    if (length == 0 || !tagMap) continue;
    while (i < tagCount) {
      const int c = compareName(tagTable[i], word, length);
      if (c < 0) {
        ++i;
        continue;
      }
      if (c == 0) tagMap[i] = static_cast<int32_t>(j);
      break;
    }
  }
  asciiLeaveArray(message, saved);
}

// Outgoing rows the peer receives take its id and flags, the others -1;
// the peer's messages that this side does not send become the remote-only
// rows. The remote-only rows are made anew from each announcement, keeping
// the formats already learnt for names announced again.
void STPSpecClass::mergeMessages(STPIncomingMessage& message) {
  std::vector<STPMessageDef> earlier;
  earlier.swap(remoteOnlyDefs);
  const char* saved = nullptr;
  const uint32_t count = asciiEnterArray(message, saved, "msgs");
  int32_t c = 0;
  for (uint32_t k = 0; k < count && !atLevelEnd(message); ++k) {
    const char* record = nullptr;
    asciiEnterStructElement(message, record);
    const int32_t id = static_cast<int32_t>(asciiGetInt(message, "id"));
    int32_t length = 0;
    const char* name = asciiGetWord(message, "name", length);
    const uint32_t flags = asciiGetInt(message, "flags");
    asciiLeaveStruct(message, record);
    if (length == 0) continue;
    bool known = false;
    for (; c < sendCount; ++c) {
      const int order = compareName(sendDefs[c].name, name, length);
      if (order > 0) break;
      if (order == 0) {
        sendDefs[c].id = id;
        sendDefs[c].flags = flags;
        ++c;
        known = true;
        break;
      }
      sendDefs[c].id = -1;
    }
    if (known) continue;
    STPMessageDef row{nullptr, nullptr, id, flags};
    for (STPMessageDef& old : earlier) {
      if (old.name && compareName(old.name, name, length) == 0) {
        row.name = old.name;
        row.format = old.format;
        old.name = nullptr;
        old.format = nullptr;
        break;
      }
    }
    if (!row.name) row.name = gen_strndup(name, length);
    remoteOnlyDefs.push_back(row);
  }
  for (; c < sendCount; ++c) sendDefs[c].id = -1;
  asciiLeaveArray(message, saved);
  for (STPMessageDef& old : earlier) {
    gen_hook_free(const_cast<char*>(old.name));
    gen_hook_free(const_cast<char*>(old.format));
  }
}

void STPSpecClass::awaitTags(RetryHandler* rt, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  out->setOk();
  if (!transport) return out->set(STP_STATUS_INVALID, STP_TEXT_TAGS_NULL_TRANSPORT);
  if (!receiveUp) return out->set(STP_STATUS_FAILED, STP_TEXT_TAGS_VIRTUAL_DOWN);
  while (!negotiated && transport && transport->dispatchUnclaimed(remoteRN, localRN, STP_MSG_CONTROL)) {
  }
  waitFor(negotiated, rt, out.get());
}

// The wait of awaitTags and synchronize, until the flag is set; busyDepth
// raised throughout.
void STPSpecClass::waitFor(const bool& flag, RetryHandler* rt, STPStatus* status) {
  if (!transport) return;
  STPTransport* t = transport;
  t->addRef();
  ++busyDepth;
  if (rt) {
    rt->start();
    while (!flag) {
      if (!rt->retryOp()) {
        status->set(STP_STATUS_TIMEOUT, STP_TEXT_TAGS_TIMEOUT);
        break;
      }
      rt->wait();
    }
    rt->finish();
  } else {
    STPWaitPacer pacer;
    while (!flag) {
      stpServicePass(*t, pacer);
      if (!t->getStatus()->ok()) {
        t->getStatus()->copyTo(status);
        break;
      }
    }
  }
  --busyDepth;
  t->release();
}

void STPSpecClass::negotiate(RetryHandler* rt, STPStatus* status) {
  StatusOut out(status);
  sendNegotiate(true, rt, out.get());
  if (out->ok()) awaitTags(rt, out.get());
}

void STPSpecClass::negotiateLocally(RetryHandler*) { assumeIdenticalPeer(); }

void STPSpecClass::assumeIdenticalPeer() {
  for (int32_t i = 0; tagMap && i < tagCount; ++i) tagMap[i] = i;
  for (int32_t i = 0; i < sendCount; ++i) sendDefs[i].id = i;
  negotiated = true;
}

// ---- Interface request -------------------------------------------------------------------------

void STPSpecClass::handleInterfaceRequest(STPIncomingMessage&, STPMessage* reply) {
  const char* group = groupName ? groupName : kNullGroup;
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendf("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n", group, localRN, remoteRN);
    receiveLog->logEnd(this);
  }
  if (!reply) return;
  asciiBeginArray(*reply, "msgs", receiveCount);
  for (int32_t i = 0; i < receiveCount; ++i) {
    asciiBeginStructElement(*reply);
    asciiPutWord(*reply, "name", receiveDefs[i].name);
    asciiPutRawString(*reply, "fmt", receiveDefs[i].format);
    asciiEndStruct(*reply);
  }
  asciiEndArray(*reply);
  if (!sendLog) return;
  sendLog->logStart(this);
  sendLog->append("SEND: msgs:");
  sendLog->appendf("(%d)[", receiveCount);
  for (int32_t i = 0; i < receiveCount; ++i) {
    sendLog->appendf("{ name:%s fmt:\"%s\"  } ", receiveDefs[i].name, receiveDefs[i].format ? receiveDefs[i].format : "");
  }
  sendLog->append(" ] ");
  sendLog->logEnd(this);
}

void STPSpecClass::requestInterface(RetryHandler* rt, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  if (!transport) return out->set(STP_STATUS_INVALID, STP_TEXT_INTERFACE_NULL_TRANSPORT);
  STPTransport* t = transport;
  STPMessage* m = t->newMessage(localRN, remoteRN, STP_MSG_CONTROL, CTL_MID_INTERFACE, STP_FLAG_REQUEST);
  ++busyDepth;
  const int32_t seq = t->sendMessage(m, rt, out.get());
  --busyDepth;
  delete m;
  if (seq == 0) return;
  ++busyDepth;
  STPIncomingMessage* reply = t->awaitResponse(seq, rt, nullptr, out.get());
  --busyDepth;
  if (!reply) return;
  mergeFormats(*reply);
  interfaceReceived = true;
  delete reply;
}

// The formats of the interface reply go to the outgoing row of their name,
// else to the remote-only row.
void STPSpecClass::mergeFormats(STPIncomingMessage& message) {
  const char* saved = nullptr;
  const uint32_t count = asciiEnterArray(message, saved, "msgs");
  int32_t c = 0;
  size_t r = 0;
  for (uint32_t k = 0; k < count && !atLevelEnd(message); ++k) {
    const char* record = nullptr;
    asciiEnterStructElement(message, record);
    int32_t length = 0;
    const char* name = asciiGetWord(message, "name", length);
    int32_t formatLength = 0;
    const char* format = asciiGetQuoted(message, "fmt", formatLength);
    asciiLeaveStruct(message, record);
    if (length == 0) continue;
    while (c < sendCount && compareName(sendDefs[c].name, name, length) < 0) ++c;
    if (c < sendCount && compareName(sendDefs[c].name, name, length) == 0) {
      gen_hook_free(sendFormats[c]);
      sendFormats[c] = gen_strndup(format, formatLength);
      sendDefs[c].format = sendFormats[c];
      continue;
    }
    while (r < remoteOnlyDefs.size() && compareName(remoteOnlyDefs[r].name, name, length) < 0) ++r;
    if (r < remoteOnlyDefs.size() && compareName(remoteOnlyDefs[r].name, name, length) == 0) {
      gen_hook_free(const_cast<char*>(remoteOnlyDefs[r].format));
      remoteOnlyDefs[r].format = gen_strndup(format, formatLength);
    }
  }
  asciiLeaveArray(message, saved);
}

// ---- Synchronisation -----------------------------------------------------------------------------

void STPSpecClass::synchronize(RetryHandler* rt, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  out->setOk();
  if (!beginSend(kSynchronizeDef, false, nullptr, nullptr, out.get())) return;
  STPMessage* m = transport->newMessage(localRN, remoteRN, STP_MSG_CONTROL, CTL_MID_SYNC, STP_FLAG_ONE_WAY);
  if (sendLog) {
    sendLog->logStart(this);
    sendLog->appendf("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                     groupName ? groupName : kNullGroup, localRN, remoteRN);
    sendLog->logEnd(this);
  }
  transport->enqueueMessage(m);
  delete m;
  endSend(kSynchronizeDef, false, nullptr, nullptr, -1);
  waitFor(syncReceived, rt, out.get());
  if (out->ok()) syncReceived = false;
}

void STPSpecClass::handleSync() {
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendf("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                        groupName ? groupName : kNullGroup, localRN, remoteRN);
    receiveLog->logEnd(this);
  }
  if (syncReceived) {
    gen_warning("%s", kSyncTwice);
    if (receiveLog) {
      receiveLog->logStart(this);
      receiveLog->appendf("WARNING: %s", kSyncTwice);
      receiveLog->logEnd(this);
    }
  }
  syncReceived = true;
}
