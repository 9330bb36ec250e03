// The endpoint's tables, references, binding, logs, lookups and send path,
// the retry condition and the frames of generated stubs and handlers.
#include "stp_specclass.h"

#include <cstring>

#include "gen_asprintf.h"
#include "gen_string.h"
#include "indgen.h"
#include "stp_ascii.h"
#include "varlo.h"

namespace {

const char kUnknownGroup[] = "UnknownGroupName";

char** newNames(int32_t count) {
  // The entries start as null, which lets fillNames free each one before its first fill and lets a
  // partly filled array be freed.
  return count > 0 ? static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count), sizeof(char*))) : nullptr;
}

void freeNameArray(char**& names, int32_t count) {
  if (!names) return;
  // The count must be the one the array was made with, so free the names before changing the
  // counts.
  for (int32_t i = 0; i < count; ++i) gen_hook_free(names[i]);
  gen_hook_free(names);
  names = nullptr;
}

// Scope names "<group><middle><row name>" for every row.
void fillNames(char** names, const STPMessageDef* rows, int32_t count, const char* group, const char* middle) {
  for (int32_t i = 0; i < count; ++i) {
    gen_hook_free(names[i]);
    // For group "Abc", middle "[3,5]::msg_" and row "Ping" this gives "Abc[3,5]::msg_Ping". The
    // old string is freed, so pointers taken from the name getters earlier end here.
    names[i] = gen_asprintf("%s%s%s", group, middle, rows[i].name);
  }
}

// The row whose name is exactly the first length characters of text.
int32_t rowByToken(const STPMessageDef* rows, int32_t count, const char* text, int32_t length) {
  if (!text || length <= 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = rows[i].name;
    // The text need not end after length characters, so the name's own end is checked: the token
    // "Get" does not match a row "GetAll". With duplicate names the first row wins.
    if (std::strncmp(name, text, static_cast<size_t>(length)) == 0 && name[length] == '\0') return i;
  }
  return -1;
}

}  // namespace

// ---- Retry condition -------------------------------------------------------------------

STP_RetryCondition::STP_RetryCondition(STPSpecClass* endpoint) : m_endpoint(endpoint) { m_endpoint->addRef(); }

STP_RetryCondition::~STP_RetryCondition() { m_endpoint->release(); }

// Refuses further passes once the endpoint is down. The reference taken in the constructor keeps
// the endpoint valid for as long as the condition may be asked.
bool STP_RetryCondition::allowRetry(int) { return !m_endpoint->isDown(); }

// ---- Life cycle --------------------------------------------------------------------------

STPSpecClass::STPSpecClass() {
  m_debugName = gen_asprintf("Uninitialized STPSpecClass: 0x%llx",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  // A handler without a transport, so that there is one from the start; setTransport replaces it
  // unless the user has installed another.
  setDefaultRetryHandler(new STPRetryHandler());
  m_ownLog = new STPLog();
  m_sendLog = m_ownLog;
  m_receiveLog = m_ownLog;
}

STPSpecClass::~STPSpecClass() {
  // Endpoints end through release(), not by a direct delete while references remain.
  gen_assert(m_refCount == 0, "refCount == 0", __FILE__, __LINE__, 0);
  delete m_retryHandler;
  if (m_transport) {
    // The listener goes while the transport is still referenced, before the release that may end
    // it.
    delete m_listener;
    m_listener = nullptr;
    m_transport->release();
  }
  gen_hook_free(m_peerSideName);
  gen_hook_free(m_peerVstamp);
  gen_hook_free(m_tagMap);
  freeNameArray(m_sendFormats, m_sendCount);
  gen_hook_free(m_sendDefs);
  // These rows own their name and format strings. The rows in m_sendDefs do not: only the table
  // itself is freed.
  for (STPMessageDef& row : m_remoteOnlyDefs) {
    gen_hook_free(const_cast<char*>(row.name));
    gen_hook_free(const_cast<char*>(row.format));
  }
  delete m_ownLog;
  gen_hook_free(m_debugName);
  freeNameArray(m_receiveScopeNames, m_receiveCount);
  freeNameArray(m_sendScopeNames, m_sendCount);
}

void STPSpecClass::describeInterface(const STPInterfaceDef& def) {
  // May be called again for another interface. Apart from the send rows, the tables and strings of
  // def are kept by pointer, so they must outlive the endpoint.
  m_groupName = def.groupName;
  m_sideName = def.sideName ? def.sideName : "";
  m_vstamp = def.vstamp ? def.vstamp : "";
  m_interfaceFlags = def.interfaceFlags;
  m_tagCount = def.tagCount;
  m_tagTable = def.tagTable;
  gen_hook_free(m_tagMap);
  m_tagMap = nullptr;
  if (m_tagCount > 0) {
    m_tagMap = static_cast<STPTagMap>(gen_hook_zalloc(static_cast<uint64_t>(m_tagCount), sizeof(int32_t)));
    // Bytes of 0xFF make each 32-bit entry -1, so an entry not yet filled differs from index 0.
    std::memset(m_tagMap, 0xFF, static_cast<size_t>(m_tagCount) * sizeof(int32_t));
  }
  // Must run before the counts below change, because the old arrays are freed by the old counts.
  freeNames();
  m_receiveCount = def.receiveCount;
  m_receiveDefs = def.receiveDefs;
  m_bodyType = def.bodyType;
  m_receiveRows = def.receiveRows;
  m_sendRows = def.sendRows;
  m_sendCount = def.sendCount;
  // The send rows are copied because their ids belong to this endpoint: sendRefusal treats an id
  // of -1 as a message the peer does not know. The strings in the rows are still shared with def.
  m_sendDefs = static_cast<STPMessageDef*>(
      gen_memdup(def.sendDefs, static_cast<uint64_t>(m_sendCount) * sizeof(STPMessageDef)));
  m_sendFormats = newNames(m_sendCount);
  m_receiveScopeNames = newNames(m_receiveCount);
  m_sendScopeNames = newNames(m_sendCount);
  const char* group = m_groupName ? m_groupName : kUnknownGroup;
  // The numbers are unknown until a transport is set; rename puts them in place of the question
  // marks.
  fillNames(m_receiveScopeNames, m_receiveDefs, m_receiveCount, group, "[?,?]::msg_");
  fillNames(m_sendScopeNames, m_sendDefs, m_sendCount, group, "[?,?]::send_");
  if (m_transport) rename();
}

void STPSpecClass::freeNames() {
  freeNameArray(m_receiveScopeNames, m_receiveCount);
  freeNameArray(m_sendScopeNames, m_sendCount);
  freeNameArray(m_sendFormats, m_sendCount);
  gen_hook_free(m_sendDefs);
  m_sendDefs = nullptr;
}

void STPSpecClass::addRef() {
  // Ignored during destruction, so that a reference taken and dropped by something the destructor
  // tears down cannot start a second delete.
  if (!m_destroying) ++m_refCount;
}

void STPSpecClass::release() {
  if (m_destroying) return;
  if (--m_refCount <= 0) {
    // Set before the delete, since the destructor itself may lead back to addRef and release.
    m_destroying = true;
    delete this;
  }
}

// ---- Transport ----------------------------------------------------------------------------

void STPSpecClass::setTransport(STPTransport* newTransport, int32_t localNumber, int32_t remoteNumber,
                                int32_t newLogId) {
  // Taken before the old transport is released, so that setting the same transport again cannot
  // end it.
  if (newTransport) newTransport->addRef();
  // Messages held back on the transport left behind no longer reach this
  // endpoint through its listener: their extra reference goes.
  const bool dropDelayed = m_transport && m_delayedCount > 0;
  if (dropDelayed) {
    varlo_log_textf(m_debugName, "Note: Leaving %d delayed messages behind on connection", m_delayedCount);
    m_delayedCount = 0;
  }
  if (m_transport) {
    delete m_listener;
    m_listener = nullptr;
    m_transport->release();
  }
  m_transport = newTransport;
  // 0 stands for the endpoint's default number, here and for the remote side.
  m_localRN = localNumber != 0 ? localNumber : defaultLocalRN();
  m_remoteRN = remoteNumber != 0 ? remoteNumber : defaultRemoteRN();
  m_logId = newLogId;
  // Created only now, because it is given this endpoint, whose transport and numbers must already
  // be the new ones.
  if (m_transport) m_listener = new STPSpecClass_HandleMessages(this);
  rename();
  // The previous default handler points at the transport left behind, so a new one is needed. A
  // handler set by the user stays as it is.
  setDefaultRetryHandler(new STPRetryHandler(m_transport));
  // Must stay last: it may drop the final reference and delete this object.
  if (dropDelayed) release();
}

void STPSpecClass::rename() {
  const char* group = m_groupName ? m_groupName : kUnknownGroup;
  gen_hook_free(m_debugName);
  m_debugName = gen_asprintf("STP__%s [%d,%d]", group, m_localRN, m_remoteRN);
  char* receivePrefix = gen_asprintf("[%d,%d]::msg_", m_localRN, m_remoteRN);
  char* sendPrefix = gen_asprintf("[%d,%d]::send_", m_localRN, m_remoteRN);
  fillNames(m_receiveScopeNames, m_receiveDefs, m_receiveCount, group, receivePrefix);
  fillNames(m_sendScopeNames, m_sendDefs, m_sendCount, group, sendPrefix);
  gen_hook_free(receivePrefix);
  gen_hook_free(sendPrefix);
}

// ---- Retry handlers and logs ---------------------------------------------------------------

void STPSpecClass::setRetryHandler(RetryHandler* rt) {
  gen_assert(rt != nullptr, "rt != NULL", __FILE__, __LINE__, 0);
  // The endpoint owns the handler from here on. The old one is deleted at once, so it must not be
  // in use by a running wait, nor be the one passed in.
  delete m_retryHandler;
  m_retryHandler = rt;
  m_retryHandlerSetByUser = true;
}

RetryHandler* STPSpecClass::getRetryHandler() { return m_retryHandler; }

void STPSpecClass::setDefaultRetryHandler(RetryHandler* rt) {
  gen_assert(rt != nullptr, "rt != NULL", __FILE__, __LINE__, 0);
  if (m_retryHandlerSetByUser) {
    // The endpoint takes ownership even when it does not use the default, so callers never free
    // it.
    delete rt;
    return;
  }
  delete m_retryHandler;
  m_retryHandler = rt;
}

void STPSpecClass::setLog(STPLog* log) {
  // A log passed in is not owned: the destructor deletes only m_ownLog. Null goes back to that
  // one.
  m_sendLog = log ? log : m_ownLog;
  m_receiveLog = m_sendLog;
}

void STPSpecClass::setLogGrowable(bool growable) {
  if (m_sendLog) m_sendLog->setGrowable(growable);
  if (m_receiveLog) m_receiveLog->setGrowable(growable);
}

void STPSpecClass::logActivity(int32_t direction) { varlo_log_int_flag(m_logId, direction == STP_ACTIVITY_RECEIVE); }

STPLog* STPSpecClass::openLine(STPLog* log, const char* prefix, const char* name) {
  if (!log) return nullptr;
  // Leaves the line open. The caller appends the fields and must then call finishLine on the same
  // log; null means there is nothing to write or finish.
  log->logStart(this);
  log->append(prefix);
  log->append(name);
  log->append(": ");
  return log;
}

void STPSpecClass::finishLine(STPLog* log) {
  if (!log) return;
  log->append("\n");
  log->logEnd(this);
}

// ---- Connection state, hooks and names -----------------------------------------------------------

void STPSpecClass::disconnect() {
  // The hook runs once for each loss of the connection, even if only one direction was up. The
  // flags are cleared first, so a disconnect called from within the hook returns here.
  if (!m_sendUp && !m_receiveUp) return;
  m_sendUp = false;
  m_receiveUp = false;
  onConnectionDown();
}

void STPSpecClass::onConnectionDown() {}
void STPSpecClass::beforeHandler() {}
void STPSpecClass::afterHandler() {}

const char* STPSpecClass::getReceiveName(int32_t id) const {
  // An id outside the table gives an empty string, not null, so the result can go straight into a
  // log line.
  return id >= 0 && id < m_receiveCount ? m_receiveDefs[id].name : "";
}

const char* STPSpecClass::getReceiveScopeName(int32_t id) const {
  return id >= 0 && id < m_receiveCount && m_receiveScopeNames ? m_receiveScopeNames[id] : "";
}

int32_t STPSpecClass::findReceiveId(const char* name) const {
  return name ? rowByToken(m_receiveDefs, m_receiveCount, name, static_cast<int32_t>(std::strlen(name))) : -1;
}

int32_t STPSpecClass::findReceiveIdByToken(const char* text, int32_t length) const {
  return rowByToken(m_receiveDefs, m_receiveCount, text, length);
}

const STPMessageDef* STPSpecClass::findSendDefByToken(const char* text, int32_t length) const {
  // The endpoint's own rows come first, so they win over a remote-only row of the same name. The
  // result points into the tables and does not outlive a change to them.
  const int32_t row = rowByToken(m_sendDefs, m_sendCount, text, length);
  if (row >= 0) return &m_sendDefs[row];
  const int32_t remote = rowByToken(m_remoteOnlyDefs.data(), getRemoteOnlyCount(), text, length);
  return remote >= 0 ? &m_remoteOnlyDefs[static_cast<size_t>(remote)] : nullptr;
}

const STPMessageDef* STPSpecClass::findSendDef(const char* name) const {
  return name ? findSendDefByToken(name, static_cast<int32_t>(std::strlen(name))) : nullptr;
}

// ---- Send path -----------------------------------------------------------------------------------

int32_t STPSpecClass::sendRefusal(const STPMessageDef& row, const char** text) const {
  // The first reason that applies is reported. This test must come first, because the later ones
  // use the transport.
  if (!m_transport) {
    *text = STP_TEXT_SEND_NULL_TRANSPORT;
    return STP_STATUS_INVALID;
  }
  if (!m_negotiated) {
    *text = STP_TEXT_SEND_NOT_NEGOTIATED;
    return STP_STATUS_INVALID;
  }
  // A request needs the receiving direction as well, since its reply comes back that way; a
  // one-way message only needs the sending one.
  if (!m_sendUp || ((row.flags & STP_FLAG_REQUEST) && !m_receiveUp)) {
    *text = STP_TEXT_SEND_VIRTUAL_DOWN;
    return STP_STATUS_FAILED;
  }
  if (m_transport->isDown()) {
    *text = STP_TEXT_SEND_PHYSICAL_DOWN;
    return STP_STATUS_CLOSED;
  }
  // An id of -1 means the peer has no such message; it is still sent if the peer declared that it
  // accepts unknown ones.
  if (row.id == -1 && !(m_peerFlags & STP_IFACE_ACCEPTS_UNKNOWN)) {
    *text = STP_TEXT_SEND_UNSUPPORTED;
    return STP_STATUS_UNSUPPORTED;
  }
  return STP_STATUS_OK;
}

bool STPSpecClass::refuseSend(const STPMessageDef& row, int32_t code, const char* text, STPStatus* status) {
  // The status is optional. The result is always false, so beginSend can return it directly.
  if (status) status->set(code, text);
  if (m_sendLog && !(row.flags & STP_FLAG_NO_SEND_LOG)) {
    m_sendLog->logStart(this);
    m_sendLog->appendf("SEND FAILED: %s (%s)\n", row.name, text);
    m_sendLog->logEnd(this);
  }
  return false;
}

bool STPSpecClass::beginSend(const STPMessageDef& row, bool sync, RetryHandler** rt, RetryCondition* condition,
                             STPStatus* status) {
  const char* text = "";
  const int32_t code = sendRefusal(row, &text);
  // On refusal no line is opened, no condition installed and the busy depth is unchanged, so
  // endSend must not follow.
  if (code != STP_STATUS_OK) return refuseSend(row, code, text, status);
  if (!(row.flags & STP_FLAG_NO_SEND_LOG)) openLine(m_sendLog, "SEND: ", row.name);
  logActivity(STP_ACTIVITY_SEND);
  // Writes the default handler back to the caller, so that the send, the wait and endSend all use
  // the same one.
  if (rt && !*rt) {
    *rt = getRetryHandler();
    gen_assert(*rt != nullptr, "*pRt != NULL", __FILE__, __LINE__, 0);
  }
  if (!sync) return true;
  if (condition) {
    gen_assert(rt && *rt, "(pRt != NULL) && (*pRt != NULL)", __FILE__, __LINE__, 0);
    (*rt)->installRetryCondition(condition);
  }
  // Only synchronous sends count as busy and carry the condition. endSend undoes both and must
  // therefore be given the same sync, handler and condition.
  ++m_busyDepth;
  return true;
}

bool STPSpecClass::endSend(const STPMessageDef& row, bool sync, RetryHandler* rt, RetryCondition* condition,
                           int32_t seq) {
  // A sequence number of 0 marks a failed send; any other value passes.
  if (seq == 0 && m_sendLog && !(row.flags & STP_FLAG_NO_SEND_LOG)) {
    // The newline keeps logEnd from putting one in place of the last letter.
    m_sendLog->logStart(this);
    m_sendLog->appendf("\tFAILED TO SEND: %s, transport indicates error\n", row.name);
    m_sendLog->logEnd(this);
  }
  if (sync) {
    --m_busyDepth;
    if (condition && rt) rt->uninstallRetryCondition(condition);
  }
  return seq != 0;
}

// ---- Frames of generated stubs and handlers --------------------------------------------------------

STPStubCall::STPStubCall(STPSpecClass& endpoint, int32_t row) : m_endpoint(endpoint), m_row(row), m_hold(endpoint) {
  m_condition.emplace(&endpoint);
}

STPStubCall::~STPStubCall() {
  // Closes the scope on paths that left early. The reply belongs to this frame, so the pointer
  // that request returned is valid only until here.
  closeScope();
  delete m_reply;
}

bool STPStubCall::begin(bool sync, RetryHandler** rt, STPStatus* status) {
  const STPMessageDef& row = m_endpoint.getSendDef(m_row);
  m_sync = sync;
  if (!m_endpoint.beginSend(row, sync, rt, &*m_condition, status)) return false;
  // The same conditions under which beginSend opened its line, so sendLine hands out a log only
  // when there is a line to finish.
  m_sendLineOpen = m_endpoint.getSendLog() && !(row.flags & STP_FLAG_NO_SEND_LOG);
  // Opened only after beginSend has accepted, so a refused call has no scope to close.
  varlo_scope_begin(&varlo_stack_scope, m_endpoint.getSendScopeName(m_row));
  m_scopeOpen = true;
  return true;
}

STPLog* STPStubCall::sendLine() {
  if (!m_sendLineOpen) return nullptr;
  // Hands the log out once; a second call gets null, so the line cannot be finished twice.
  m_sendLineOpen = false;
  return m_endpoint.getSendLog();
}

STPMessage* STPStubCall::newMessage(int32_t type, uint32_t flags) {
  STPTransport* t = m_endpoint.getTransport();
  const int32_t id = m_endpoint.getSendDef(m_row).id;
  const int32_t local = m_endpoint.getLocalRN();
  const int32_t remote = m_endpoint.getRemoteRN();
  return type == STP_MSG_BINARY ? t->newBinaryMessage(local, remote, type, id, flags)
                                : t->newMessage(local, remote, type, id, flags);
}

STPIncomingMessage* STPStubCall::request(STPMessage* message, RetryHandler* rt, STPStatus* status) {
  STPTransport* t = m_endpoint.getTransport();
  const int32_t seq = t->sendMessage(message, rt, status);
  // sendMessage leaves the message with the caller, and it is not needed for the wait.
  delete message;
  if (!m_endpoint.endSend(m_endpoint.getSendDef(m_row), m_sync, rt, &*m_condition, seq)) return nullptr;
  // endSend has just taken back the busy depth and the condition from beginSend. The wait counts
  // as busy on its own and is given the condition again.
  m_endpoint.enterBusy();
  m_reply = t->awaitResponse(seq, rt, &*m_condition, status);
  m_endpoint.leaveBusy();
  if (m_reply) m_endpoint.logActivity(STP_ACTIVITY_RECEIVE);
  return m_reply;
}

void STPStubCall::post(STPMessage* message, RetryHandler* rt, STPStatus* status) {
  STPTransport* t = m_endpoint.getTransport();
  if (m_sync) {
    t->sendMessage(message, rt, status);
  } else {
    t->enqueueMessage(message);
  }
  // The scope covers the sending only; the destructor's later call then does nothing.
  closeScope();
  delete message;
  // Still needed for a one-way message, since it balances the busy depth and the condition that
  // beginSend set up for a synchronous one.
  m_endpoint.endSend(m_endpoint.getSendDef(m_row), m_sync, rt, &*m_condition, -1);
}

void STPStubCall::closeScope() {
  if (!m_scopeOpen) return;
  // Cleared first, which makes repeated calls harmless: the run methods close the scope early and
  // the destructor calls again.
  m_scopeOpen = false;
  varlo_scope_end(&varlo_stack_scope);
}

STPLog* STPStubCall::receiveLine() {
  return m_endpoint.openLine(m_endpoint.getReceiveLog(), "RECV: ", m_endpoint.getSendDef(m_row).name);
}

void STPStubCall::runRequest(void* const* values, RetryHandler* rt, STPStatus* status) {
  const STPRowDef& row = m_endpoint.getSendRow(m_row);
  // The output fields are cleared before anything can fail, so after a refused send or a missing
  // reply the caller finds them cleared and not stale.
  stpClearFields(row, STP_ROLE_REPLY, values);
  if (!begin(true, &rt, status)) return;
  // The line is finished before the request is sent, because requests served during the wait may
  // write lines of their own.
  if (STPLog* log = sendLine()) {
    stpLogFields(*log, row, STP_ROLE_REQUEST, values);
    finishLine(log);
  }
  STPIncomingMessage* r = request(newBody(values), rt, status);
  if (!r) return;
  // The fields are decoded while the frame still owns the reply; r must not be deleted here.
  stpDecodeFields(*r, m_endpoint.getBodyType(), m_endpoint.getTagMap(), row, STP_ROLE_REPLY, values);
  closeScope();
  if (STPLog* log = receiveLine()) {
    stpLogFields(*log, row, STP_ROLE_REPLY, values);
    finishLine(log);
  }
}

void STPStubCall::runOneWay(const void* const* values, bool sendNow, RetryHandler* rt, STPStatus* status) {
  // sendNow becomes the sync flag: true sends through the handler at once, false only queues the
  // message. begin replaces a null rt with the endpoint's default.
  if (!begin(sendNow, &rt, status)) return;
  if (STPLog* log = sendLine()) {
    stpLogFields(*log, m_endpoint.getSendRow(m_row), STP_ROLE_REQUEST, values);
    finishLine(log);
  }
  post(newBody(values), rt, status);
}

STPMessage* STPStubCall::newBody(const void* const* values) {
  const STPRowDef& row = m_endpoint.getSendRow(m_row);
  const int32_t type = m_endpoint.getBodyType();
  STPMessage* m = newMessage(type, row.headerFlags);
  // In an ASCII body the name comes before the fields, so it must be written first; other body
  // types have no such token.
  if (type == STP_MSG_ASCII) asciiPutToken(*m, m_endpoint.getSendDef(m_row).name);
  stpEncodeFields(*m, type, row, STP_ROLE_REQUEST, values);
  return m;
}

STPHandlerCall::STPHandlerCall(STPSpecClass& endpoint, int32_t id) : m_endpoint(endpoint), m_id(id) {
  varlo_scope_begin(&varlo_stack_scope, m_endpoint.getReceiveScopeName(m_id));
}

STPHandlerCall::STPHandlerCall(STPSpecClass& endpoint, int32_t id, STPIncomingMessage& message, void* const* values)
    : m_endpoint(endpoint), m_id(id), m_values(values) {
  const STPRowDef& row = m_endpoint.getReceiveRow(m_id);
  // Decoding comes first, so the log line below shows the received values. It fills the caller's
  // storage through values, which must outlive this frame.
  stpDecodeFields(message, m_endpoint.getBodyType(), m_endpoint.getTagMap(), row, STP_ROLE_REQUEST, values);
  varlo_scope_begin(&varlo_stack_scope, m_endpoint.getReceiveScopeName(m_id));
  if (STPLog* log = receiveLine()) {
    stpLogFields(*log, row, STP_ROLE_REQUEST, values);
    finishLine(log);
  }
}

STPHandlerCall::~STPHandlerCall() {
  // Frees the request fields decoded above and the reply fields the handler filled in, so reply()
  // must have run before the frame ends. A frame made without values releases nothing.
  if (m_values) stpReleaseFields(m_endpoint.getReceiveRow(m_id), STP_ROLE_ALL, m_values);
  varlo_scope_end(&varlo_stack_scope);
}

void STPHandlerCall::reply(STPMessage* reply) {
  // Without a reply message there is nothing to encode. Otherwise the handler must have filled in
  // the reply fields already, and the frame must have been made with values.
  if (!reply) return;
  const STPRowDef& row = m_endpoint.getReceiveRow(m_id);
  stpEncodeFields(*reply, m_endpoint.getBodyType(), row, STP_ROLE_REPLY, m_values);
  if (STPLog* log = replyLine()) {
    stpLogFields(*log, row, STP_ROLE_REPLY, m_values);
    finishLine(log);
  }
}

STPLog* STPHandlerCall::receiveLine() {
  return m_endpoint.openLine(m_endpoint.getReceiveLog(), "RECV: ", m_endpoint.getReceiveName(m_id));
}

STPLog* STPHandlerCall::replyLine() {
  // A reply goes to the send log, as it is outgoing, but takes its name from the receive table,
  // since it answers a received message.
  return m_endpoint.openLine(m_endpoint.getSendLog(), "REPLY: ", m_endpoint.getReceiveName(m_id));
}
