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
  // The token is not NUL-terminated, so the comparison must stop after length characters.
  const int c = std::strncmp(name, token, static_cast<size_t>(length));
  if (c != 0) return c;
  // The first length characters agree, so the name is either equal or longer. For the name "size2"
  // and the token "size" of length 4, name[4] is '2' and the result is 1: the longer name sorts
  // behind, as in strcmp order.
  return name[length] == '\0' ? 0 : 1;
}

// Whether the reader stands at the end of the array or record it is in.
bool atLevelEnd(const STPIncomingMessage& m) {
  // Only looks ahead; the message is const and its position stays put. The merge loops ask this
  // before each element, because the announced count is only the sender's claim: an array
  // announcing 10 elements but holding 3 ends after the third. The NUL case covers a text that
  // breaks off without a closing bracket.
  const char c = *asciiSkipSpaces(m, stpReadPosition(m));
  return c == '\0' || c == ']' || c == '}';
}

// The status operations fill: the caller's, or a local one.
class StatusOut {
 public:
  // With a null caller status the results go to m_local, so an operation can still test out->ok()
  // to decide whether to go on.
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
  if (!m_transport) return out->set(STP_STATUS_INVALID, STP_TEXT_NEGOTIATE_NULL_TRANSPORT);
  if (!m_sendUp) return out->set(STP_STATUS_FAILED, STP_TEXT_NEGOTIATE_VIRTUAL_DOWN);
  STPMessage* m = m_transport->newMessage(m_localRN, m_remoteRN, STP_MSG_CONTROL, CTL_MID_NEGOTIATE, STP_FLAG_ONE_WAY);
  asciiPutWord(*m, "name", m_sideName);
  asciiPutString(*m, "vstamp", m_vstamp);
  asciiPutInt(*m, "flags", m_interfaceFlags);
  asciiBeginArray(*m, "tags", m_tagCount);
  // A name's number is not written out: the peer takes the position in this array as the number,
  // the index j of mergeTags.
  for (int32_t i = 0; i < m_tagCount; ++i) asciiPutToken(*m, m_tagTable[i]);
  asciiEndArray(*m);
  asciiBeginArray(*m, "msgs", m_receiveCount);
  // These are the rows this side receives. The peer matches them by name with its outgoing rows
  // and takes over the id, so the ids sent here are those its packets will carry.
  for (int32_t i = 0; i < m_receiveCount; ++i) {
    asciiBeginStructElement(*m);
    asciiPutInt(*m, "id", static_cast<uint32_t>(m_receiveDefs[i].id));
    asciiPutWord(*m, "name", m_receiveDefs[i].name);
    asciiPutInt(*m, "flags", m_receiveDefs[i].flags);
    asciiEndStruct(*m);
  }
  asciiEndArray(*m);
  if (flush) {
    ++m_busyDepth;
    m_transport->sendAndFlush(m, 1, out.get());
    --m_busyDepth;
  } else if (m_transport->enqueueMessage(m) == 0) {
    // A return of 0 means that nothing was queued, as no packet has sequence number 0; the reason
    // is in the transport's status.
    m_transport->getStatus()->copyTo(out.get());
  } else {
    out->setOk();
  }
  // The message stays this function's own on each path, flushed, queued or failed. The early
  // returns above come before it is made.
  delete m;
}

void STPSpecClass::handleNegotiate(STPIncomingMessage& message) {
  if (m_receiveLog) {
    m_receiveLog->logStart(this);
    m_receiveLog->appendf("RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
                        m_groupName ? m_groupName : kNullGroup, m_localRN, m_remoteRN);
  }
  int32_t length = 0;
  const char* name = asciiGetWord(message, "name", length);
  // An announcement may come more than once, so the copies of the previous one are released first.
  // The name just read is a pointer and a length without a terminator, hence the bounded copy.
  gen_hook_free(m_peerSideName);
  m_peerSideName = gen_strndup(name, length);
  gen_hook_free(m_peerVstamp);
  m_peerVstamp = asciiGetString(message, "vstamp");
  m_peerFlags = asciiGetInt(message, "flags");
  if (m_receiveLog) {
    m_receiveLog->appendf("name: \"%s\", vstamp: \"%s\", flags: %d\n", m_peerSideName, m_peerVstamp ? m_peerVstamp : "",
                        static_cast<int32_t>(m_peerFlags));
    m_receiveLog->logEnd(this);
  }
  mergeTags(message);
  mergeMessages(message);
  // Set only after both merges: awaitTags waits for this flag, and whoever it releases must find
  // tag map and message ids complete.
  m_negotiated = true;
}

// tagMap[i] becomes the peer's number of local name i; names the peer lacks
// keep their entry.
void STPSpecClass::mergeTags(STPIncomingMessage& message) {
  const char* saved = nullptr;
  const uint32_t count = asciiEnterArray(message, saved, "tags");
  int32_t i = 0;
  // With local names a, c, d and peer names a, b, d: "a" sets tagMap[0] = 0; "b" moves i past "a"
  // and stops at "c", which sorts behind it; "d" moves i to 2 and sets tagMap[2] = 2. tagMap[1]
  // keeps its entry.
  for (uint32_t j = 0; j < count && !atLevelEnd(message); ++j) {
    int32_t length = 0;
    const char* word = asciiNextWord(message, length);
    // An empty word still uses up its j, so the names behind it keep the peer's numbering. Without
    // a tag map the words are read but not stored.
    if (length == 0 || !m_tagMap) continue;
    while (i < m_tagCount) {
      const int c = compareName(m_tagTable[i], word, length);
      if (c < 0) {
        ++i;
        continue;
      }
      // The cursor stays on the matched name; the next peer name moves it on by comparing greater.
      if (c == 0) m_tagMap[i] = static_cast<int32_t>(j);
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
  // The rows own their names and formats. Swapping them out leaves the member empty for the new
  // rows, while the old strings stay reachable for reuse or release below.
  earlier.swap(m_remoteOnlyDefs);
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
    // The record is left before the test for an empty name, so that each path to the next element
    // has closed it.
    asciiLeaveStruct(message, record);
    if (length == 0) continue;
    bool known = false;
    // With outgoing rows A, B, D and the peer announcing B as id 0 and C as id 1: A gets -1, B
    // gets 0 and c moves to D. For C the loop stops at D at once, so C becomes a remote-only row
    // with id 1. D gets its -1 after the loop.
    for (; c < m_sendCount; ++c) {
      const int order = compareName(m_sendDefs[c].name, name, length);
      if (order > 0) break;
      if (order == 0) {
        m_sendDefs[c].id = id;
        m_sendDefs[c].flags = flags;
        // The break skips the loop's own increment. Without this step the next name would find the
        // matched row again and, sorting behind it, reset its id to -1.
        ++c;
        known = true;
        break;
      }
      m_sendDefs[c].id = -1;
    }
    if (known) continue;
    STPMessageDef row{nullptr, nullptr, id, flags};
    for (STPMessageDef& old : earlier) {
      if (old.name && compareName(old.name, name, length) == 0) {
        // The strings change owner: clearing the old pointers keeps the final loop from freeing
        // what the new row now uses, and keeps a later name from matching this row.
        row.name = old.name;
        row.format = old.format;
        old.name = nullptr;
        old.format = nullptr;
        break;
      }
    }
    if (!row.name) row.name = gen_strndup(name, length);
    m_remoteOnlyDefs.push_back(row);
  }
  // Rows behind the last announced name were not reached above. They too must lose an id left from
  // an earlier announcement; for an empty array this covers the whole table.
  for (; c < m_sendCount; ++c) m_sendDefs[c].id = -1;
  asciiLeaveArray(message, saved);
  // What still has its pointers here was not announced again, so its strings go.
  for (STPMessageDef& old : earlier) {
    gen_hook_free(const_cast<char*>(old.name));
    gen_hook_free(const_cast<char*>(old.format));
  }
}

void STPSpecClass::awaitTags(RetryHandler* rt, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  out->setOk();
  if (!m_transport) return out->set(STP_STATUS_INVALID, STP_TEXT_TAGS_NULL_TRANSPORT);
  if (!m_receiveUp) return out->set(STP_STATUS_FAILED, STP_TEXT_TAGS_VIRTUAL_DOWN);
  // The peer's announcement may have arrived before anyone listened and be waiting among the
  // unclaimed messages, so those are dispatched before any waiting. The transport pointer is
  // tested anew on each round because dispatching runs message handlers.
  while (!m_negotiated && m_transport && m_transport->dispatchUnclaimed(m_remoteRN, m_localRN, STP_MSG_CONTROL)) {
  }
  waitFor(m_negotiated, rt, out.get());
}

// The wait of awaitTags and synchronize, until the flag is set; busyDepth
// raised throughout.
void STPSpecClass::waitFor(const bool& flag, RetryHandler* rt, STPStatus* status) {
  if (!m_transport) return;
  STPTransport* t = m_transport;
  // The reference keeps the transport alive through the wait, and the local pointer makes sure
  // that the same object is released even if the member changes meanwhile.
  t->addRef();
  ++m_busyDepth;
  if (rt) {
    rt->start();
    // The flag is a reference to a member that handleNegotiate or handleSync sets during the wait;
    // a copy taken at the call would never change.
    while (!flag) {
      if (!rt->retryOp()) {
        status->set(STP_STATUS_TIMEOUT, STP_TEXT_TAGS_TIMEOUT);
        // Leaves the loop rather than the function, so that finish, the busy depth and the
        // transport reference are still settled.
        break;
      }
      rt->wait();
    }
    rt->finish();
  } else {
    STPWaitPacer pacer;
    while (!flag) {
      stpServicePass(*t, pacer);
      // Checked after each pass, so a pass that sets the flag but leaves the transport in error
      // still reports the error.
      if (!t->getStatus()->ok()) {
        t->getStatus()->copyTo(status);
        break;
      }
    }
  }
  --m_busyDepth;
  t->release();
}

void STPSpecClass::negotiate(RetryHandler* rt, STPStatus* status) {
  StatusOut out(status);
  sendNegotiate(true, rt, out.get());
  if (out->ok()) awaitTags(rt, out.get());
}

void STPSpecClass::negotiateLocally(RetryHandler*) { assumeIdenticalPeer(); }

// Exchanges no packet. Each local name and outgoing row gets its own index as number, which fits a
// peer with the same tables in the same order and ids counted from 0. Flags and remote-only rows
// stay as they are.
void STPSpecClass::assumeIdenticalPeer() {
  for (int32_t i = 0; m_tagMap && i < m_tagCount; ++i) m_tagMap[i] = i;
  for (int32_t i = 0; i < m_sendCount; ++i) m_sendDefs[i].id = i;
  m_negotiated = true;
}

// ---- Interface request -------------------------------------------------------------------------

void STPSpecClass::handleInterfaceRequest(STPIncomingMessage&, STPMessage* reply) {
  const char* group = m_groupName ? m_groupName : kNullGroup;
  if (m_receiveLog) {
    m_receiveLog->logStart(this);
    m_receiveLog->appendf("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n", group, m_localRN, m_remoteRN);
    m_receiveLog->logEnd(this);
  }
  // The reply belongs to the caller, who passes null when none is wanted; it is only filled here,
  // neither sent nor deleted.
  if (!reply) return;
  asciiBeginArray(*reply, "msgs", m_receiveCount);
  for (int32_t i = 0; i < m_receiveCount; ++i) {
    asciiBeginStructElement(*reply);
    asciiPutWord(*reply, "name", m_receiveDefs[i].name);
    asciiPutRawString(*reply, "fmt", m_receiveDefs[i].format);
    asciiEndStruct(*reply);
  }
  asciiEndArray(*reply);
  if (!m_sendLog) return;
  m_sendLog->logStart(this);
  m_sendLog->append("SEND: msgs:");
  m_sendLog->appendf("(%d)[", m_receiveCount);
  for (int32_t i = 0; i < m_receiveCount; ++i) {
    m_sendLog->appendf("{ name:%s fmt:\"%s\"  } ", m_receiveDefs[i].name, m_receiveDefs[i].format ? m_receiveDefs[i].format : "");
  }
  m_sendLog->append(" ] ");
  m_sendLog->logEnd(this);
}

void STPSpecClass::requestInterface(RetryHandler* rt, STPStatus* status) {
  STPEndpointHold hold(*this);
  StatusOut out(status);
  if (!m_transport) return out->set(STP_STATUS_INVALID, STP_TEXT_INTERFACE_NULL_TRANSPORT);
  STPTransport* t = m_transport;
  STPMessage* m = t->newMessage(m_localRN, m_remoteRN, STP_MSG_CONTROL, CTL_MID_INTERFACE, STP_FLAG_REQUEST);
  ++m_busyDepth;
  const int32_t seq = t->sendMessage(m, rt, out.get());
  --m_busyDepth;
  // The sequence number is all that the wait needs to find the reply, so the request can go before
  // the wait begins.
  delete m;
  if (seq == 0) return;
  ++m_busyDepth;
  STPIncomingMessage* reply = t->awaitResponse(seq, rt, nullptr, out.get());
  --m_busyDepth;
  if (!reply) return;
  mergeFormats(*reply);
  m_interfaceReceived = true;
  // The reply can be deleted because mergeFormats copies the formats it keeps.
  delete reply;
}

// The formats of the interface reply go to the outgoing row of their name,
// else to the remote-only row.
void STPSpecClass::mergeFormats(STPIncomingMessage& message) {
  const char* saved = nullptr;
  const uint32_t count = asciiEnterArray(message, saved, "msgs");
  int32_t c = 0;
  // A second forward cursor suits the remote-only rows because mergeMessages appended them in the
  // order of the announcement, which is sorted. Before any announcement there are no such rows,
  // and a format whose name is in neither list is passed over.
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
    while (c < m_sendCount && compareName(m_sendDefs[c].name, name, length) < 0) ++c;
    if (c < m_sendCount && compareName(m_sendDefs[c].name, name, length) == 0) {
      // The copy is owned by m_sendFormats; the row's format only points to it. The old copy is
      // therefore released here and never through the row, whose first format did not come from
      // this array.
      gen_hook_free(m_sendFormats[c]);
      m_sendFormats[c] = gen_strndup(format, formatLength);
      m_sendDefs[c].format = m_sendFormats[c];
      continue;
    }
    while (r < m_remoteOnlyDefs.size() && compareName(m_remoteOnlyDefs[r].name, name, length) < 0) ++r;
    if (r < m_remoteOnlyDefs.size() && compareName(m_remoteOnlyDefs[r].name, name, length) == 0) {
      // Unlike the outgoing rows, a remote-only row owns its format itself.
      gen_hook_free(const_cast<char*>(m_remoteOnlyDefs[r].format));
      m_remoteOnlyDefs[r].format = gen_strndup(format, formatLength);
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
  STPMessage* m = m_transport->newMessage(m_localRN, m_remoteRN, STP_MSG_CONTROL, CTL_MID_SYNC, STP_FLAG_ONE_WAY);
  if (m_sendLog) {
    m_sendLog->logStart(this);
    m_sendLog->appendf("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                     m_groupName ? m_groupName : kNullGroup, m_localRN, m_remoteRN);
    m_sendLog->logEnd(this);
  }
  m_transport->enqueueMessage(m);
  delete m;
  endSend(kSynchronizeDef, false, nullptr, nullptr, -1);
  // The peer's marker may have come before this call; the flag is then already set and the wait
  // ends at once.
  waitFor(m_syncReceived, rt, out.get());
  // Uses up the marker, so that the next synchronize waits for a new one. After a timeout the flag
  // is not touched, and a marker arriving late satisfies the next call.
  if (out->ok()) m_syncReceived = false;
}

void STPSpecClass::handleSync() {
  if (m_receiveLog) {
    m_receiveLog->logStart(this);
    m_receiveLog->appendf("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                        m_groupName ? m_groupName : kNullGroup, m_localRN, m_remoteRN);
    m_receiveLog->logEnd(this);
  }
  // The flag does not count: two markers received before a synchronize release only one call,
  // hence the warning.
  if (m_syncReceived) {
    gen_warning("%s", kSyncTwice);
    if (m_receiveLog) {
      m_receiveLog->logStart(this);
      m_receiveLog->appendf("WARNING: %s", kSyncTwice);
      m_receiveLog->logEnd(this);
    }
  }
  m_syncReceived = true;
}
