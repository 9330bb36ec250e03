// Service connections as the router client handles them: serving (factories
// registered with the router, connection requests accepted or refused),
// using (a connection asked for through the router, over the router
// transport, a direct TCP connection or a shared-object service in this
// process) and dropping, with the lists, the client count and the listeners
// kept in step.
//
// A direct connection listens on 127.0.0.1 only, and the service is bound
// to it only when the process at its other end is the providing plugin the
// router named; otherwise the connection is closed and the router
// transport carries the service.
#include <algorithm>
#include <cstring>
#include <string>

#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_socket.h"
#include "servicerouter_proxy.h"
#include "so_connection.h"

namespace {

// Follows each service from request to teardown through one ConnectionEntry, kept in m_pending or
// m_active. A request from the router makes a service through the factory registered under its RN
// and lists it as pending until negotiation is done. A request to the router carries a fresh
// cookie; the caller waits for the matching reply, then attaches a transport or loads a library
// and lists the service as active. Services whose two ends are both in this process talk over a
// pair of transports held in m_inProcessPairs. Teardown unlinks the entry and gives back what it
// holds; m_clientCount counts active incoming entries only.
constexpr int32_t kDirectBufferSize = 0x8000;

// The library a peer names, only by its file name, in the directory of
// this program's modules: "lib" beside the program's directory when there
// is one, else the program's directory. The name travels as a path that
// its sender made absolute, so its directory part is the sender's and
// counts for nothing here.
std::string moduleFile(const std::string& path) {
  const std::string name = gen_basename(path.c_str());
  // These names would lead to a directory, not a library. The empty result makes openSharedObject
  // fail without trying a load.
  if (name.empty() || name == "." || name == "..") return "";
  const std::string programDir = gen_getprogdir() ? gen_getprogdir() : ".";
  const std::string lib = programDir + "/../lib";
  // With the program in /opt/app/bin, the path /home/x/libfoo.so becomes
  // /opt/app/bin/../lib/libfoo.so when that lib directory exists, else /opt/app/bin/libfoo.so.
  return (gen_isdir(lib.c_str()) ? lib : programDir) + "/" + name;
}

// Whether the process at the other end of the connected socket is the one
// the router named.
bool isAnnouncedPeer(STPTransport* transport, int32_t pid) {
  // The pid is tested first so that a reply without a usable one (0 or negative) can't match
  // whatever the socket lookup returns when it finds no process.
  return pid > 0 && plat_socket_peer_process(transport->getSocket()) == pid;
}

}  // namespace

// ---- Lists --------------------------------------------------------------------------------------

ConnectionEntry* ServiceRouter_Proxy::findEntry(const std::list<ConnectionEntry*>& list, const STPSpecClass* service) {
  // Matches by address, so two services with equal RNs stay distinct.
  for (ConnectionEntry* entry : list) {
    if (entry->getService() == service) return entry;
  }
  return nullptr;
}

void ServiceRouter_Proxy::addActiveConnection(STPSpecClass* service, bool sharedObject, int32_t peerPluginId,
                                              bool incoming, SharedObjectConnection* connection,
                                              DirectConnect_STPSocketListener* listener) {
  // Does not raise m_clientCount, though removeActiveConnection lowers it for an incoming entry:
  // whoever lists an incoming connection as active must count it too.
  m_active.push_back(new ConnectionEntry(service, sharedObject, peerPluginId, incoming, connection, listener));
}

void ServiceRouter_Proxy::removeActiveConnection(STPSpecClass* service) {
  ConnectionEntry* entry = findEntry(m_active, service);
  if (!entry) return;
  m_active.remove(entry);
  if (entry->isIncoming()) --m_clientCount;
  destroyConnectionEntry(entry);
}

void ServiceRouter_Proxy::addPendingConnection(STPSpecClass* service, int32_t peerPluginId, bool incoming,
                                               DirectConnect_STPSocketListener* listener) {
  m_pending.push_back(new ConnectionEntry(service, false, peerPluginId, incoming, nullptr, listener));
}

void ServiceRouter_Proxy::removePendingConnection(STPSpecClass* service) {
  // Pending entries were never counted as clients, so the count stays as it is.
  if (ConnectionEntry* entry = takePendingConnection(service)) destroyConnectionEntry(entry);
}

// The entry must already be out of its list, or the list would keep a dangling pointer. Both calls
// reach the service through the entry and so come before the delete.
void ServiceRouter_Proxy::destroyConnectionEntry(ConnectionEntry* entry) {
  releaseLog(entry->getService());
  leaveInProcessPair(entry->getService());
  delete entry;
}

// ---- In-process pairs -------------------------------------------------------------------------

namespace {

// The first reads the second's write buffer and wakes the second (a read
// step) when it has queued output.
void readFrom(STPTransport* reader, STPTransport* writer) {
  int32_t* start = nullptr;
  int32_t* pending = nullptr;
  int32_t* capacity = nullptr;
  char** storage = nullptr;
  // These are pointers to the writer's live buffer state, not copies, which is how the reader sees
  // new output without a transfer. The writer's buffer must therefore exist for as long as the
  // reader may read.
  writer->getWriteBuffer(&start, &pending, &capacity, &storage);
  STPDataReadyCallback wake = nullptr;
  int32_t argument = 0;
  writer->getDataReadyCallback(&wake, &argument);
  reader->useSharedBuffers(start, pending, capacity, storage, wake, argument);
}

}  // namespace

STPTransport* ServiceRouter_Proxy::openInProcessPair(int32_t serviceRN, int32_t clientRN) {
  auto* serviceEnd = new STPTransport;
  auto* clientEnd = new STPTransport;
  // Wired crosswise: what one end writes is what the other reads.
  readFrom(serviceEnd, clientEnd);
  readFrom(clientEnd, serviceEnd);
  m_inProcessPairs.push_back(InProcessPair{serviceRN, clientRN, serviceEnd, clientEnd});
  // The pair keeps the reference each end was created with; this extra one belongs to the caller,
  // which releases it once the service has its transport.
  serviceEnd->addRef();
  return serviceEnd;
}

STPTransport* ServiceRouter_Proxy::takeInProcessEnd(int32_t serviceRN, int32_t clientRN) {
  for (InProcessPair& pair : m_inProcessPairs) {
    // The client end is handed out once. A second call for the same RNs finds clientTaken set and
    // gets nullptr, as does a call for an unknown pair.
    if (pair.serviceRN != serviceRN || pair.clientRN != clientRN || pair.clientTaken) continue;
    pair.clientTaken = true;
    ++pair.users;
    pair.clientEnd->addRef();
    return pair.clientEnd;
  }
  return nullptr;
}

// Finds the pair from either side, since the two services see the same RNs swapped. For a pair
// with serviceRN 7 and clientRN 12, a service with local 7 and remote 12 is serving, and one with
// local 12 and remote 7 is asking.
void ServiceRouter_Proxy::leaveInProcessPair(const STPSpecClass* service) {
  const int32_t local = service->getLocalRN();
  const int32_t remote = service->getRemoteRN();
  for (InProcessPair& pair : m_inProcessPairs) {
    const bool serving = pair.serviceRN == local && pair.clientRN == remote;
    // Until the client end has been taken, the asking side holds no share in users and must not
    // give one back.
    const bool asking = pair.clientTaken && pair.serviceRN == remote && pair.clientRN == local;
    if (!serving && !asking) continue;
    // One side leaving closes both ends, so the other side finds its transport closed; the pair
    // itself stays until its last user has left.
    pair.serviceEnd->close();
    pair.clientEnd->close();
    // The drop erases the element that pair refers to, so nothing may touch pair or go on with the
    // loop afterwards.
    if (--pair.users == 0) dropInProcessPair(pair.serviceRN, pair.clientRN);
    return;
  }
}

void ServiceRouter_Proxy::dropInProcessPair(int32_t serviceRN, int32_t clientRN) {
  for (auto it = m_inProcessPairs.begin(); it != m_inProcessPairs.end(); ++it) {
    if (it->serviceRN != serviceRN || it->clientRN != clientRN) continue;
    // Both ends are closed before either is released, because each reads from buffers the other
    // owns.
    it->serviceEnd->close();
    it->clientEnd->close();
    it->serviceEnd->release();
    it->clientEnd->release();
    m_inProcessPairs.erase(it);
    return;
  }
}

void ServiceRouter_Proxy::releaseLog(STPSpecClass* service) {
  // Only the proxy's own log is taken off; a service that logs elsewhere keeps its log.
  if (m_log && (service->getSendLog() == m_log || service->getReceiveLog() == m_log)) service->setLog(nullptr);
}

// Hands the entry over to the caller, who must list it as active or destroy it. The answer is
// nullptr when the entry has gone meanwhile, for example through a drop event.
ConnectionEntry* ServiceRouter_Proxy::takePendingConnection(STPSpecClass* service) {
  ConnectionEntry* entry = findEntry(m_pending, service);
  if (entry) m_pending.remove(entry);
  return entry;
}

// False for an incoming service and also for one in neither list, so ask before the entry is
// unlinked.
bool ServiceRouter_Proxy::isOutgoingConnection(STPSpecClass* service) const {
  const ConnectionEntry* entry = findEntry(m_active, service);
  if (!entry) entry = findEntry(m_pending, service);
  return entry && !entry->isIncoming();
}

int32_t ServiceRouter_Proxy::getPeerPluginId(STPSpecClass* service) const {
  const ConnectionEntry* entry = findEntry(m_active, service);
  if (!entry) entry = findEntry(m_pending, service);
  // A result of -1 doesn't prove that the service is unlisted: shared-object connections are
  // listed with that id.
  return entry ? entry->getPluginId() : -1;
}

STPSpecClass* ServiceRouter_Proxy::findServiceByPluginId(int32_t pluginId) const {
  // Active connections come first; when a plugin has several, the first one listed is returned.
  for (const std::list<ConnectionEntry*>* list : {&m_active, &m_pending}) {
    for (const ConnectionEntry* entry : *list) {
      if (entry->getPluginId() == pluginId) return entry->getService();
    }
  }
  return nullptr;
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener* listener) {
  auto found = std::find(m_diedListeners.begin(), m_diedListeners.end(), listener);
  if (found == m_diedListeners.end()) return false;
  m_diedListeners.erase(found);
  return true;
}

bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener* listener) {
  auto found = std::find(m_shutdownListeners.begin(), m_shutdownListeners.end(), listener);
  if (found == m_shutdownListeners.end()) return false;
  m_shutdownListeners.erase(found);
  return true;
}

void ServiceRouter_Proxy::notifyConnectionDied(STPSpecClass* service) {
  std::vector<ConnectionDiedListener*> leaving;
  // Walks a copy, so a callback may add or remove listeners without upsetting the loop. Listeners
  // that want to go after their notice are collected and removed once the round is over.
  const std::list<ConnectionDiedListener*> listeners = m_diedListeners;
  for (ConnectionDiedListener* listener : listeners) {
    listener->connectionDied(service);
    // The listener is read again after its callback, so connectionDied must not delete it.
    if (listener->getService() == service && listener->removeAfterNotify()) leaving.push_back(listener);
  }
  for (ConnectionDiedListener* listener : leaving) removeConnectionDiedListener(listener);
}

// ---- Serving ------------------------------------------------------------------------------------

bool ServiceRouter_Proxy::addServiceFactory(ServiceFactory* factory, RetryHandler* rt) {
  m_connectNow = true;
  if (!m_connected) {
    m_queuedFactories.push_back(factory);
    // Before startup is done, true means only that the factory is queued, not that the router
    // knows it.
    return m_startupDone ? connectToServiceRouter(rt) : true;
  }
  char* name = const_cast<char*>(factory->getName());
  STPStatus status;
  send_RegisterServiceList(SRStringArray{1, &name}, false, rt, &status);
  if (status.code != 0) return false;
  // Queued only after a successful registration: msg_RNBlockReservedEvent pairs RNs with factories
  // by order alone, so an extra entry here would shift the ones behind it.
  m_awaitingRN.push_back(factory);
  return true;
}

// Hands out RNs first come, first served. With factories A and B waiting, the list 40, 41, 42
// gives A 40 and B 41, and 42 goes to m_spareRNs.
void ServiceRouter_Proxy::msg_RNBlockReservedEvent(SRUint32Array rn_list) {
  for (int32_t i = 0; i < rn_list.count; ++i) {
    const auto rn = static_cast<int32_t>(rn_list.data[i]);
    if (m_awaitingRN.empty()) {
      m_spareRNs.push_back(rn);
      continue;
    }
    m_factoriesByRN[rn] = m_awaitingRN.front();
    // Marks the RN as belonging to this process; attachConnection relies on it to choose an
    // in-process pair and local negotiation.
    m_knownRNs[rn] = true;
    m_awaitingRN.pop_front();
  }
}

void ServiceRouter_Proxy::msg_ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                                       int32_t serviceRN, int32_t remoteRN,
                                                       SRStringArray name_value_pairs, bool direct_connect,
                                                       int32_t direct_connect_port, const char* direct_connect_addr) {
  auto refuse = [&] { send_ConnectionAcceptedEvent(serviceRN, remoteRN, false, false); };
  // Refused before anything is allocated, so there is nothing to undo.
  if (requesting_plugin_id == -1) return refuse();
  // A connection inside this process goes neither through the router nor
  // over a socket of its own, whether or not it was asked for directly.
  const bool inside = requesting_plugin_id == m_pluginId;
  STPTransport* transport = ServiceRouter_plugin_Impl::getTransport();
  DirectConnect_STPSocketListener* listener = nullptr;
  if (direct_connect && !inside) {
    auto* direct = new STPTransport(kDirectBufferSize);
    if (!direct->connect(direct_connect_addr, direct_connect_port, nullptr)) {
      direct->release();
      return refuse();
    }
    listener = new DirectConnect_STPSocketListener(direct, this, m_log);
    // The listener has to hold its own reference, since the transport is still used below.
    direct->release();
    transport = direct;
  }
  // Opened before the acceptance is sent, so that the asking side finds the pair in
  // takeInProcessEnd when the reply arrives.
  STPTransport* inProcess = inside ? openInProcessPair(serviceRN, remoteRN) : nullptr;
  if (inProcess) transport = inProcess;
  auto found = m_factoriesByRN.find(serviceRN);
  STPSpecClass* service =
      found == m_factoriesByRN.end() ? nullptr : found->second->createInstance(transport, serviceRN, remoteRN);
  // An RN without a factory and a factory that makes no service end alike: listener and pair are
  // undone and the request is refused.
  if (!service) {
    if (listener) listener->release();
    if (inProcess) {
      // Gives back the caller's reference; dropInProcessPair then releases the two that the pair
      // holds.
      inProcess->release();
      dropInProcessPair(serviceRN, remoteRN);
    }
    return refuse();
  }
  if (m_log) service->setLog(m_log);
  service->setTransport(transport, serviceRN, remoteRN, requesting_plugin_pid);
  if (inProcess) inProcess->release();
  send_ConnectionAcceptedEvent(serviceRN, remoteRN, true, false);
  // Listed before negotiation begins, so that a drop event arriving meanwhile can find the
  // service.
  addPendingConnection(service, requesting_plugin_id, true, listener);
  // Names and values alternate. A name left without a value is ignored: with a count of 5, only
  // the pairs at 0 and 2 are read.
  for (int32_t i = 0; i + 1 < name_value_pairs.count; i += 2) {
    const char* name = name_value_pairs.data[i];
    const char* value = name_value_pairs.data[i + 1];
    if (name && value) cacheValue(requesting_plugin_id, name, value);
  }
  // For another plugin the negotiator takes over with the entry still pending; the steps below
  // complete only a connection within this process.
  if (requesting_plugin_id != m_pluginId)
    return m_negotiator.startNegotiation(service, requesting_plugin_id, found->second);
  // The factory is told while the entry is still listed, so that a log
  // replaced or a drop reported meanwhile reaches it.
  ServiceFactory* factory = found->second;
  service->negotiateLocally(nullptr);
  factory->connectionDone(service);
  // If the connection was dropped during connectionDone, there is no entry left, and it is neither
  // listed nor counted.
  if (ConnectionEntry* entry = takePendingConnection(service)) {
    appendActiveEntry(entry);
    ++m_clientCount;
  }
  service->release();
  m_connectionsChanged = true;
}

// ---- Using -----------------------------------------------------------------------------------------

DirectConnect_STPSocketListener* ServiceRouter_Proxy::listenDirect(int32_t* port) {
  STPStatus status;
  const PlatSocket socket = STPTransport::getListenSocket(port, &status, true);
  if (status.code != 0 || socket == 0) return nullptr;
  auto* transport = new STPTransport(kDirectBufferSize);
  if (!transport->startListenOnFD(socket, &status)) {
    transport->release();
    return nullptr;
  }
  auto* listener = new DirectConnect_STPSocketListener(transport, this, m_log);
  transport->release();
  return listener;
}

bool ServiceRouter_Proxy::connectToService(const char* serviceName, STPSpecClass* service, bool* found, bool* accepted,
                                           RetryHandler* rt, const char* workingDir, bool localOnly, bool noReuse,
                                           bool clientStart, bool direct, char** reason) {
  // A direct connection needs a retry handler. These tests come before the listener is made, so an
  // early return leaves nothing to release.
  if ((direct && !rt) || !ensureConnected(rt) || !ServiceRouter_plugin_Impl::getTransport()) return false;
  const int32_t cookie = nextLocalRN();
  int32_t port = -1;
  DirectConnect_STPSocketListener* listener = nullptr;
  // Listening starts before the request goes out, because the provider connects to the port named
  // in it.
  if (direct && !(listener = listenDirect(&port))) return false;
  // The -1 stands where connectToServiceOnPlugin passes the id of a particular provider.
  send_RequestServiceConnection(serviceName, -1, workingDir, localOnly, cookie, noReuse, clientStart, direct, port,
                                false);
  return waitForConnection(serviceName, service, found, accepted, cookie, rt, listener, reason);
}

bool ServiceRouter_Proxy::connectToServiceOnPlugin(const char* serviceName, STPSpecClass* service,
                                                   int32_t providingPluginId, RetryHandler* rt, bool direct,
                                                   char** reason) {
  if (!ensureConnected(rt) || !ServiceRouter_plugin_Impl::getTransport() || (direct && !rt)) return false;
  const int32_t cookie = nextLocalRN();
  int32_t port = -1;
  DirectConnect_STPSocketListener* listener = nullptr;
  if (direct && !(listener = listenDirect(&port))) return false;
  send_RequestServiceConnection(serviceName, providingPluginId, nullptr, false, cookie, false, false, direct, port,
                                false);
  // Found and accepted are not passed out here, so a caller can't tell an absent service from a
  // refusal except by the reason.
  bool found = false;
  bool accepted = false;
  return waitForConnection(serviceName, service, &found, &accepted, cookie, rt, listener, reason) && found && accepted;
}

// Takes over the listener's reference on every path: it is released here or in the two setup
// methods, or goes into the active entry. Callers must not use the listener afterwards. A reason
// handed back is a fresh copy.
bool ServiceRouter_Proxy::waitForConnection(const char* serviceName, STPSpecClass* service, bool* found, bool* accepted,
                                            int32_t cookie, RetryHandler* rt, DirectConnect_STPSocketListener* listener,
                                            char** reason) {
  if (found) *found = false;
  if (accepted) *accepted = false;
  if (reason) *reason = nullptr;
  STPTransport* router = ServiceRouter_plugin_Impl::getTransport();
  STPTransport* connection = listener ? listener->getTransport() : router;
  if ((listener && !rt) || !connection || !router) {
    if (listener) listener->release();
    return false;
  }
  auto matches = [&](const ConnectionReplyEvent& r) {
    // Both cookie and name must agree, so replies meant for other waits stay in the list.
    return r.clientCookie == cookie && std::strcmp(r.serviceName.c_str(), serviceName ? serviceName : "") == 0;
  };
  auto find = [&] { return std::find_if(m_connectionReplies.begin(), m_connectionReplies.end(), matches); };
  m_awaitedConnections.insert(cookie);
  replyWait(rt, true, connection, [&] { return find() != m_connectionReplies.end(); });
  m_awaitedConnections.erase(cookie);
  // The list decides, not the result of the wait: a reply that came in just as the wait ended
  // still counts.
  auto it = find();
  if (it == m_connectionReplies.end()) {
    if (reason) {
      // Tested from the widest cause to the narrowest; a time-out is assumed only when nothing is
      // down.
      const char* why = router->isDown()       ? "Transport died while waiting for connection."
                        : connection->isDown() ? "Connection transport died while waiting for connection."
                        : isDown()             ? "Connection was marked down while waiting for connection."
                                               : "Timed out while waiting for connection.";
      *reason = gen_strdup(why);
    }
    if (listener) listener->release();
    m_connectionReplies.remove_if(matches);
    return false;
  }
  // Copied, because the erase destroys the element and the setup below still needs it.
  const ConnectionReplyEvent reply = *it;
  m_connectionReplies.erase(it);
  if (found) *found = reply.wasFound;
  if (accepted) *accepted = reply.wasAccepted;
  bool result = false;
  if (reply.wasFound && reply.wasAccepted) {
    if (m_log) service->setLog(m_log);
    // Used as a stack: a setup started while this one waits must finish first, or pop_back would
    // remove the wrong service.
    m_settingUp.push_back(service);
    result = reply.isSharedObject ? openSharedObject(reply, serviceName, service, rt, listener)
                                  : attachConnection(reply, service, rt, listener);
    m_settingUp.pop_back();
    if (!result) releaseLog(service);
  } else {
    // Without a message from the router, the reason stays null even though the connection failed.
    if (reason && reply.hasErrorMsg) *reason = gen_strdup(reply.errorMsg.c_str());
    if (listener) listener->release();
  }
  return result;
}

// A shared-object service is loaded only by a bare name, from the
// directory of this program's own modules. The wait for its announcement
// has the time limit of the caller's retry handler.
bool ServiceRouter_Proxy::openSharedObject(const ConnectionReplyEvent& reply, const char* serviceName,
                                           STPSpecClass* service, RetryHandler* rt,
                                           DirectConnect_STPSocketListener*& listener) {
  if (listener) listener->release();
  // The parameter is a reference, so this also clears the caller's pointer.
  listener = nullptr;
  const std::string file = reply.hasSharedObjectName ? moduleFile(reply.sharedObjectName) : "";
  SharedObjectLoadOptions options;
  // Without a retry handler, the default limit of the options applies.
  if (rt) options.negotiationLimitMs = rt->getTimeLimit();
  auto* connection = new SharedObjectConnection;
  if (!file.empty() && connection->connect(file.c_str(), serviceName, service, options)) {
    addActiveConnection(service, true, -1, false, connection, nullptr);
    return true;
  }
  gen_error("Unable to setup connection to shared object service.\n");
  // Also undoes a connect that stopped halfway: the destructor closes the transport, calls the
  // library's shutdown if it was resolved, and releases the client.
  delete connection;
  return false;
}

bool ServiceRouter_Proxy::attachConnection(const ConnectionReplyEvent& reply, STPSpecClass* service, RetryHandler* rt,
                                           DirectConnect_STPSocketListener*& listener) {
  m_knownRNs[reply.localRN] = true;
  STPTransport* connection = ServiceRouter_plugin_Impl::getTransport();
  // A known service RN means that the provider is in this process too, so its waiting pair may be
  // taken.
  STPTransport* inProcess =
      m_knownRNs.count(reply.serviceRN) ? takeInProcessEnd(reply.serviceRN, reply.localRN) : nullptr;
  // The listener is of no use when a pair serves instead, when nobody has connected to it yet, or
  // when the wrong process has. Listening is tested before the peer, as a socket still listening
  // has no peer to ask about.
  if (listener && (inProcess || listener->getTransport()->isListening() ||
                   !isAnnouncedPeer(listener->getTransport(), reply.pluginPid))) {
    listener->release();
    listener = nullptr;
  }
  if (listener) connection = listener->getTransport();
  if (inProcess) connection = inProcess;
  service->setTransport(connection, reply.localRN, reply.serviceRN, reply.pluginPid);
  // The pair still holds its own reference to this end.
  if (inProcess) inProcess->release();
  STPStatus status;
  if (m_knownRNs.count(reply.serviceRN)) {
    // Reports nothing through status, so only the negotiation with another process can fail below.
    service->negotiateLocally(rt);
  } else {
    service->negotiate(rt, &status);
  }
  if (status.code != 0) {
    if (listener) listener->release();
    return false;
  }
  addActiveConnection(service, false, reply.pluginId, false, nullptr, listener);
  return true;
}

// ---- Dropping ----------------------------------------------------------------------------------------

bool ServiceRouter_Proxy::dropServiceConnection(STPSpecClass* service, RetryHandler* rt, bool force) {
  // Without force, a service in the middle of a call is left untouched, and the caller may try
  // again later.
  if (!force && service->getBusyDepth() > 0) return false;
  service->disconnect();
  send_DropServiceConnection(service->getLocalRN(), service->getRemoteRN(), true, rt);
  // Only the asking side gives its RN back; a serving RN belongs to the registered factory and is
  // used for further requests. The test reads the lists, so it must precede the removal.
  if (isOutgoingConnection(service)) send_ReleaseRN(service->getLocalRN(), false, rt);
  // Listeners are told while the entry still exists, so they can look up the peer's plugin id.
  notifyConnectionDied(service);
  removeActiveConnection(service);
  return true;
}

void ServiceRouter_Proxy::msg_ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) {
  for (std::list<ConnectionEntry*>* list : {&m_active, &m_pending}) {
    for (ConnectionEntry* entry : *list) {
      STPSpecClass* service = entry->getService();
      if (service->getLocalRN() != serviceRN || service->getRemoteRN() != remoteRN) continue;
      // Unlinked before teardown, so that a listener that drops the same service can't destroy the
      // entry a second time. The loop must end here, since the removal invalidates its iterator.
      list->remove(entry);
      teardownConnection(entry, list == &m_active, !entry->isIncoming());
      return;
    }
  }
}

// Expects an unlinked entry, which is why the caller passes in what the lists can no longer tell.
// An outgoing connection releases its RN, an active incoming one lowers the client count, and a
// pending incoming one does neither.
void ServiceRouter_Proxy::teardownConnection(ConnectionEntry* entry, bool wasActive, bool outgoing) {
  STPSpecClass* service = entry->getService();
  if (isOutgoingConnection(service) || outgoing) {
    send_ReleaseRN(service->getLocalRN(), false);
  } else if (wasActive) {
    --m_clientCount;
  }
  service->disconnect();
  notifyConnectionDied(service);
  // Comes last, because the listeners are still given the service.
  destroyConnectionEntry(entry);
}
