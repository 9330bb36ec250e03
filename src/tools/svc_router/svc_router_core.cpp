/*
 * Connects plugin processes of one user with each other: it hands out RNs, records who provides
 * which service, and passes traffic between the two ends of a connection. PluginEndpoint turns a
 * plugin's messages into Router calls, and the Router answers through the endpoints of the plugins
 * concerned. Once a provider accepts a connection, both plugins' relays learn the other end's RN
 * and resolve it to a transport. Router's tables refer to plugins by id and look them up again on
 * use, while the relays hold plain pointers, so connections must end before a plugin is destroyed.
 * afterPass does the introductions and removals between rounds of events.
 */
#include "svc_router_core.h"

#include <cstring>

#include "gen_envtime.h"
#include "gen_format.h"
#include "gen_path.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_peer.h"
#include "plat_proc.h"
#include "svc_router_deadline.h"
#include "ut_retryhandler.h"

namespace svc_router {

namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr int32_t kNone = -1;
constexpr int32_t kHighestPort = 65535;

// Texts handed to a send stub as a string list; the stub keeps nothing.
class TextList {
 public:
  explicit TextList(std::vector<std::string> texts) : m_texts(std::move(texts)) {
    // The pointers lead into m_texts' own strings, so the object must outlive the use of array(),
    // and a copy of it would still point into the original.
    for (std::string& text : m_texts) m_pointers.push_back(text.data());
  }
  SRStringArray array() {
    return SRStringArray{static_cast<int32_t>(m_pointers.size()), m_pointers.empty() ? nullptr : m_pointers.data()};
  }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
};

std::string text(const char* t) { return t ? t : ""; }

bool isLoopbackHost(const char* host) {
  uint32_t address = 0;
  return host && plat_socket_host_address(host, &address) && (address >> 24) == 127;
}

}  // namespace

// ---- The plugin's messages ------------------------------------------------------

void PluginEndpoint::msg_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept) {
  m_router.connectionAccepted(m_plugin, serviceRN, remoteRN, accept);
}

void PluginEndpoint::msg_DebugPlugin(const char*, bool, const char*, const char*, SRStringArray) {}

void PluginEndpoint::msg_DropServiceConnection(int32_t localRN, int32_t serviceRN) {
  m_router.dropConnection(m_plugin, localRN, serviceRN);
}

void PluginEndpoint::msg_DumpPluginLog(int32_t, const char*, bool, const char*, const char*, uint64_t) {}

void PluginEndpoint::msg_GetConnectedPluginInfo(ConnectedPluginInfoList& plugin_info) {
  m_router.fillPluginInfo(m_plugin, plugin_info);
}

void PluginEndpoint::msg_GetEnvironmentVariable(const char* variable, char*& value) {
  value = m_router.environmentValue(variable);
}

void PluginEndpoint::msg_LogMessageEvent(const char* message) {
  if (m_router.verbose()) gen_fprintf(stderr, "svc_router: plugin %d: %s\n", m_plugin.id, message ? message : "");
}

void PluginEndpoint::msg_NumPersistentServices(int32_t& num_persistent, int32_t& num_total) {
  m_router.countPersistent(&num_persistent, &num_total);
}

// The flag feeds countPersistent and idleExitDue, and removePlugin notes when a plugin that has it
// set goes away.
void PluginEndpoint::msg_PersistentService(bool persistent) { m_plugin.persistent = persistent; }

void PluginEndpoint::msg_RegisterServiceList(SRStringArray name_list) {
  m_router.registerServices(m_plugin, name_list);
}

void PluginEndpoint::msg_ReleaseRN(int32_t rn) { m_router.releaseRN(m_plugin, rn); }

void PluginEndpoint::msg_RequestLocation() { send_LocationEvent(kLoopbackAddress, m_router.port(), false); }

void PluginEndpoint::msg_RequestPluginConnect(const char* host, int32_t port, int32_t cookie) {
  m_router.connectPlugin(m_plugin, host, port, cookie);
}

void PluginEndpoint::msg_RequestPluginIdForService(int32_t cookie, const char* serviceName, const char*, bool) {
  m_router.pluginIdForService(m_plugin, cookie, serviceName);
}

void PluginEndpoint::msg_RequestPluginLaunch(SRStringArray argv, int32_t cookie, bool client_start,
                                             const char* working_dir) {
  m_router.launchPlugin(m_plugin, argv, cookie, client_start, working_dir);
}

void PluginEndpoint::msg_RequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                                  SRStringArray name_value_pairs, const char*, bool,
                                                  int32_t client_cookie, bool, bool, bool direct_connect,
                                                  int32_t direct_connect_port) {
  m_router.requestConnection(m_plugin, serviceName, providingPluginID, name_value_pairs, client_cookie, direct_connect,
                             direct_connect_port);
}

void PluginEndpoint::msg_RequestServiceRouterDisconnect() { m_router.disconnectAsked(m_plugin); }

void PluginEndpoint::msg_RequestValueOfNameOnPlugin(int32_t plugin_id, const char* name) {
  m_router.requestValue(m_plugin, plugin_id, name);
}

void PluginEndpoint::msg_ReserveRNBlock(int32_t count) { m_router.reserveBlock(m_plugin, count); }

void PluginEndpoint::msg_SetEnvironmentVariable(const char* variable, const char* value) {
  m_router.setEnvironment(variable, value);
}

void PluginEndpoint::msg_SetWorkingDir(const char* working_dir) { m_plugin.workingDir = text(working_dir); }

void PluginEndpoint::msg_ShutdownNow(const char* shutdown_message) {
  m_router.shutdownAsked(m_plugin, shutdown_message);
}

void PluginEndpoint::msg_StartPluginEvent(int32_t cookie, bool success, const char* error_message) {
  m_router.pluginStarted(m_plugin, cookie, success, error_message);
}

void PluginEndpoint::msg_ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                          const char* name, const char* value) {
  m_router.valueResponse(m_plugin, requesting_plugin_id, plugin_id, name, value);
}

// ---- Relaying -------------------------------------------------------------------

STPTransport* PluginRelay::transportFor(int32_t receiverRN) {
  // Looks up which plugin stands behind an RN that this plugin addresses. The result is null both
  // for an RN without an established connection and for a peer whose transport has closed but
  // which afterPass has not removed yet.
  auto found = m_targets.find(receiverRN);
  if (found == m_targets.end()) return nullptr;
  STPTransport* target = found->second.plugin->transport;
  if (!target->isConnected()) return nullptr;
  if (m_router.verbose()) {
    gen_fprintf(stderr, "svc_router: relay plugin %d -> plugin %d, receiver RN %d\n", m_plugin.id,
                found->second.plugin->id, receiverRN);
  }
  return target;
}

void PluginRelay::add(int32_t rn, Plugin* target) {
  // emplace leaves an existing entry alone, so the count grows instead. Two connections from one
  // client to the same service share the service's RN: uses goes to 1, then 2, and ending one of
  // them leaves the route in place for the other.
  auto [at, added] = m_targets.emplace(rn, Target{target, 0});
  (void)added;
  ++at->second.uses;
}

void PluginRelay::remove(int32_t rn) {
  auto found = m_targets.find(rn);
  // The route disappears with the last connection that uses it; an unknown RN is ignored.
  if (found != m_targets.end() && --found->second.uses <= 0) m_targets.erase(found);
}

// ---- Plugins --------------------------------------------------------------------

namespace {

// Writes until the transport has nothing more to send, closes, or makes no progress. The
// comparison of pendingOutput before and after is what ends the loop when the socket takes no
// more, instead of spinning on it.
void writeWhileTaken(STPTransport* transport) {
  while (transport->needsWrite()) {
    const int64_t before = transport->pendingOutput();
    transport->handleWrite();
    if (!transport->isConnected() || transport->pendingOutput() == before) return;
  }
}

}  // namespace

void PluginSocketListener::onReadable(int) {
  STPTransport* transport = getTransport();
  // The limit on reads per event keeps one busy plugin from holding up the others.
  for (int i = 0; i < kReadsPerEvent && transport->isConnected() && transport->wantsRead(); ++i) {
    const int64_t before = transport->bytesReceived();
    transport->handleRead();
    // Handling the input may have queued output for other plugins, so their transports are written
    // between reads and the queues do not build up over the whole loop.
    m_router.writeQueued();
    if (transport->bytesReceived() == before) return;
  }
}

void PluginSocketListener::onWritable(int) { writeWhileTaken(getTransport()); }

Plugin::Plugin(Router& router, int32_t pluginId, STPTransport* connected, int peerPid)
    : id(pluginId),
      pid(peerPid),
      connectedAt(svcTickNow()),
      transport(connected),
      listener(new PluginSocketListener(connected, router)),
      endpoint(new PluginEndpoint(router, *this)),
      relay(router, *this) {
  // The endpoint needs its transport, log and resolver in place before the negotiation goes out.
  // The plugin gets its id later, from introduce, once isNegotiated holds.
  endpoint->setTransport(transport, kRouterRN, kPluginRN, pid);
  if (router.log()) endpoint->setLog(router.log());
  transport->setForwardingResolver(&relay);
  endpoint->sendNegotiate(false, nullptr, nullptr);
}

Plugin::~Plugin() {
  // The relay is a member and dies with this object, so the transport must let go of it first. The
  // listener and the endpoint are then detached before the plugin gives up its own hold on the
  // transport.
  transport->setForwardingResolver(nullptr);
  transport->close();
  delete listener;
  endpoint->setTransport(nullptr, 0, 0, 0);
  endpoint->release();
  transport->release();
}

bool Plugin::ended() const { return !transport->isConnected() || endpoint->isDown(); }

// ---- The router -----------------------------------------------------------------

Router::Router(const Options& options, int32_t port) : m_options(options), m_port(port) {
  if (options.verbose) m_log = std::make_unique<TimestampedSTPStdErrLog>();
}

Router::~Router() {
  // Plugins refer back to the router through their listener, endpoint and relay, so they are
  // destroyed here while the router's other members still exist.
  m_plugins.clear();
  m_launches.clear();
}

Plugin* Router::findPlugin(int32_t id) const {
  auto found = m_plugins.find(id);
  return found == m_plugins.end() ? nullptr : found->second.get();
}

// Takes over the socket whatever happens: it is closed on refusal or failure, and otherwise
// belongs to the new plugin's transport. Callers therefore have nothing to close when the result
// is null.
Plugin* Router::addPlugin(PlatSocket socket) {
  uint32_t uid = 0;
  int pid = kNone;
  // A peer whose owner cannot be determined is refused just like one of another user, before a
  // transport is made for it.
  if (!plat_socket_peer_owner(socket, &uid, &pid) || uid != plat_getuid()) {
    gen_warning("refused a connection from %s (pid %d): plugins must run as this user (%u)\n",
                uid != plat_getuid() && pid != kNone ? "another user" : "a process that cannot be told", pid,
                plat_getuid());
    plat_socket_close(socket);
    return nullptr;
  }
  auto* transport = new STPTransport();
  if (!transport->bindFD(socket)) {
    plat_socket_close(socket);
    transport->release();
    return nullptr;
  }
  return newPlugin(transport, pid);
}

// Registers the plugin and lets its constructor start the negotiation. It is not introduced yet,
// so requestConnection and requestValue pass it over until afterPass has done that.
Plugin* Router::newPlugin(STPTransport* transport, int pid) {
  const int32_t id = m_nextPluginId++;
  auto plugin = std::make_unique<Plugin>(*this, id, transport, pid);
  Plugin* p = plugin.get();
  m_plugins.emplace(id, std::move(plugin));
  if (verbose()) gen_fprintf(stderr, "svc_router: plugin %d connected (pid %d)\n", id, pid);
  return p;
}

// One counter serves all plugins, so an RN names one end across the whole router; the relays
// depend on this, as they look up by RN alone. The recorded owner is the plugin that may release
// it.
int32_t Router::handOutRN(int32_t ownerId) {
  const int32_t rn = m_nextRN++;
  m_rnOwner[rn] = ownerId;
  return rn;
}

void Router::introduce(Plugin& p) {
  p.introduced = true;
  p.endpoint->send_PluginId(p.id, false);
  if (p.connectRequester != kNone) {
    answerLaunch(p.connectRequester, p.connectCookie, p.id, nullptr);
    // Clearing the requester marks the answer as given; otherwise removePlugin would later report
    // the same connect as failed.
    p.connectRequester = kNone;
  }
}

// Settles what the last round of events left behind: ended plugins, introductions, overdue
// negotiations and launches whose process has exited. Ids are collected first and removed
// afterwards, because removePlugin erases from the map that the first loop walks.
void Router::afterPass() {
  std::vector<int32_t> gone;
  for (auto& [id, plugin] : m_plugins) {
    Plugin& p = *plugin;
    // A plugin that asked to disconnect stays until its queued output is out, so replies already
    // on their way to it are not lost.
    if (p.ended() || (p.disconnectAsked && !p.transport->hasQueuedOutput())) {
      gone.push_back(id);
    } else if (!p.introduced && p.endpoint->isNegotiated()) {
      introduce(p);
    } else if (!p.introduced && svcDeadlinePassed(p.connectedAt, kNegotiationLimitMs)) {
      gen_warning("dropped plugin %d: it did not negotiate within %d ms\n", id, kNegotiationLimitMs);
      gone.push_back(id);
    }
  }
  for (int32_t id : gone) {
    if (Plugin* p = findPlugin(id)) removePlugin(*p);
  }
  for (size_t i = 0; i < m_launches.size();) {
    int code = 0;
    Launch& launch = *m_launches[i];
    if (launch.ended(&code)) {
      // A launch that pluginStarted has already answered is dropped without a word; the requester
      // gets one answer for each launch.
      if (!launch.reported) {
        char reason[512];
        gen_snprintf(reason, sizeof reason, "The plugin \"%s\" ended (exit code %d) before it connected.",
                     launch.program.c_str(), code);
        answerLaunch(launch.requesterId, launch.requesterCookie, kNone, reason);
      }
      // Erasing moves the next launch into slot i, so i advances only when nothing was erased.
      m_launches.erase(m_launches.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

bool Router::idleExitDue() const {
  // A persistent plugin must have come and gone before the router may exit, or a freshly started
  // router would count as idle before its first plugin arrived.
  if (!m_options.exitWhenIdle || !m_hadPersistent) return false;
  for (const auto& [id, plugin] : m_plugins) {
    if (plugin->persistent) return false;
  }
  return true;
}

// Undoes what other tables hold about p and tells the plugins affected, then destroys it. The
// final erase must stay last: endConnection needs to find p to take its routes out of both relays,
// and a route left behind would point at a destroyed plugin. The reference p is dead on return.
void Router::removePlugin(Plugin& p) {
  const int32_t id = p.id;
  if (verbose()) gen_fprintf(stderr, "svc_router: plugin %d has gone\n", id);
  if (p.persistent) m_hadPersistent = true;
  for (size_t i = 0; i < m_connections.size();) {
    Connection& c = m_connections[i];
    if (c.clientId != id && c.serverId != id) {
      ++i;
      continue;
    }
    // The provider went before it answered, so the waiting client gets its reply now, as found but
    // not accepted, and the RN set aside for it is freed.
    if (!c.established && c.serverId == id && c.clientId != id) {
      if (Plugin* a = findPlugin(c.clientId)) {
        answerConnection(*a, c, true, false, kNone, "The plugin that provides the service has gone.");
      }
      m_rnOwner.erase(c.clientRN);
      m_connections.erase(m_connections.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    // endConnection erases c, so i stays where it is and already names the next connection. The
    // flags spare the leaving plugin a notice about its own end.
    endConnection(c, c.clientId == id, c.serverId == id);
  }
  std::erase_if(m_services, [id](const Service& s) { return s.pluginId == id; });
  std::erase_if(m_rnOwner, [id](const auto& entry) { return entry.second == id; });
  // Requests waiting for an answer from this plugin are answered with a null value, so that
  // requesters do not wait forever. Requests it made itself are dropped below.
  for (ValueRequest& r : m_valueRequests) {
    if (r.targetId != id) continue;
    if (Plugin* requester = findPlugin(r.requesterId)) {
      requester->endpoint->send_ValueOfNameOnPluginEvent(id, r.name.c_str(), nullptr, false);
    }
  }
  std::erase_if(m_valueRequests, [id](const ValueRequest& r) { return r.targetId == id || r.requesterId == id; });
  // Plugins joined at this one's request may still be negotiating; nobody is left to hear how that
  // ends.
  for (auto& [other, plugin] : m_plugins) {
    if (plugin->connectRequester == id) plugin->connectRequester = kNone;
  }
  if (p.connectRequester != kNone) {
    answerLaunch(p.connectRequester, p.connectCookie, kNone,
                 "The plugin closed its connection before it was introduced.");
  }
  m_plugins.erase(id);
}

// ---- Services and RNs -------------------------------------------------------------

void Router::registerServices(Plugin& p, const SRStringArray& names) {
  std::vector<uint32_t> rns;
  for (int32_t i = 0; i < names.count; ++i) {
    // Empty and null names use up an RN too, which keeps the reply in step with the list. If the
    // next RN is 100, the names "a", "" and "b" get 100, 101 and 102, but just two services are
    // recorded.
    const int32_t rn = handOutRN(p.id);
    if (names.data[i] && *names.data[i]) m_services.push_back(Service{names.data[i], rn, p.id});
    rns.push_back(static_cast<uint32_t>(rn));
  }
  if (rns.empty()) return;
  p.endpoint->send_RNBlockReservedEvent(SRUint32Array{static_cast<int32_t>(rns.size()), rns.data()}, false);
}

void Router::reserveBlock(Plugin& p, int32_t count) {
  // A count outside 1 to kMaxReservedBlock gets no reply. Within it, the RNs of a block are
  // consecutive, since nothing else draws on the counter during the loop.
  if (count <= 0 || count > kMaxReservedBlock) return;
  std::vector<uint32_t> rns;
  for (int32_t i = 0; i < count; ++i) rns.push_back(static_cast<uint32_t>(handOutRN(p.id)));
  p.endpoint->send_RNBlockReservedEvent(SRUint32Array{count, rns.data()}, false);
}

void Router::releaseRN(Plugin& p, int32_t rn) {
  auto owner = m_rnOwner.find(rn);
  // A plugin can release just the RNs it owns, and the loop below keeps those that stand for a
  // registered service.
  if (owner == m_rnOwner.end() || owner->second != p.id) return;
  for (const Service& s : m_services) {
    if (s.rn == rn) return;
  }
  for (size_t i = 0; i < m_connections.size(); ++i) {
    Connection& c = m_connections[i];
    if (c.clientRN == rn && c.clientId == p.id && c.established) {
      // The client gives up its end, so the provider alone is told. The call erases c from
      // m_connections, which is why the loop stops here.
      endConnection(c, true, false);
      break;
    }
  }
  m_rnOwner.erase(rn);
}

// The first service registered under the name wins. When there is none, or the name is null, the
// reply carries -1 and says not found.
void Router::pluginIdForService(Plugin& p, int32_t cookie, const char* serviceName) {
  int32_t provider = kNone;
  for (const Service& s : m_services) {
    if (serviceName && s.name == serviceName) {
      provider = s.pluginId;
      break;
    }
  }
  p.endpoint->send_PluginIdForServiceReplyEvent(cookie, serviceName, provider, provider != kNone, false);
}

// ---- Service connections ----------------------------------------------------------

void Router::answerConnection(Plugin& a, const Connection& c, bool found, bool accepted, int32_t serverPid,
                              const char* error) {
  // The client learns its RN only when the connection stands. After a refusal it still gets the
  // service's RN and the provider's id, with -1 as its own RN; when nothing was found, these are
  // all -1.
  const bool made = found && accepted;
  a.endpoint->send_ConnectionReplyEvent(c.serviceName.c_str(), made ? c.clientRN : kNone, found, false, accepted,
                                        found ? c.serviceRN : kNone, found ? c.serverId : kNone,
                                        found ? serverPid : kNone, nullptr, c.cookie, error, false);
}

void Router::requestConnection(Plugin& a, const char* serviceName, int32_t providingPluginId,
                               const SRStringArray& nameValuePairs, int32_t cookie, bool direct, int32_t directPort) {
  // A service that is configured as a shared object needs no provider: the client gets the
  // library's path at once and no RNs. Asking for a particular plugin skips this.
  if (providingPluginId == kNone && serviceName) {
    auto shared = m_options.sharedObjects.find(serviceName);
    if (shared != m_options.sharedObjects.end()) {
      a.endpoint->send_ConnectionReplyEvent(serviceName, kNone, true, true, true, kNone, kNone, kNone,
                                            shared->second.c_str(), cookie, nullptr, false);
      return;
    }
  }
  const Service* service = nullptr;
  // Providers that are not introduced yet or have already ended are passed over, so a later plugin
  // offering the same name can be chosen. This check also guarantees that the findPlugin below
  // succeeds.
  for (const Service& s : m_services) {
    const Plugin* b = findPlugin(s.pluginId);
    if (serviceName && s.name == serviceName && (providingPluginId == kNone || s.pluginId == providingPluginId) && b &&
        b->introduced && !b->ended()) {
      service = &s;
      break;
    }
  }
  Connection c{a.id, kNone, kNone, kNone, cookie, text(serviceName)};
  if (!service) {
    char reason[512];
    gen_snprintf(reason, sizeof reason, "No plugin provides the service \"%s\".", c.serviceName.c_str());
    answerConnection(a, c, false, false, kNone, reason);
    return;
  }
  Plugin& b = *findPlugin(service->pluginId);
  c.serverId = b.id;
  c.serviceRN = service->rn;
  c.clientRN = handOutRN(a.id);
  // A port outside 1 to 65535 does not fail the request: with 70000 the provider is simply asked
  // without a direct address.
  const bool directOk = direct && directPort > 0 && directPort <= kHighestPort;
  // The connection is recorded as pending before the provider is asked, since connectionAccepted
  // looks for it there. The client hears nothing until the provider answers or goes away.
  m_connections.push_back(c);
  b.endpoint->send_ConnectionRequestedEvent(a.id, a.pid, c.serviceRN, c.clientRN, nameValuePairs, directOk,
                                            directOk ? directPort : kNone, directOk ? kLoopbackAddress : nullptr,
                                            false);
}

// Finds a connection from either end, with the RNs as that end sees them. For service RN 10 and
// client RN 25, the provider passes (10, 25) and the client (25, 10). The pointer leads into a
// vector and is good only until a connection is added or erased.
Connection* Router::findConnection(int32_t pluginId, int32_t localRN, int32_t remoteRN) {
  for (Connection& c : m_connections) {
    if ((c.serverId == pluginId && c.serviceRN == localRN && c.clientRN == remoteRN) ||
        (c.clientId == pluginId && c.clientRN == localRN && c.serviceRN == remoteRN)) {
      return &c;
    }
  }
  return nullptr;
}

void Router::establish(Connection& c) {
  Plugin* a = findPlugin(c.clientId);
  Plugin* b = findPlugin(c.serverId);
  c.established = true;
  // The routes cross: the client reaches the provider under the service's RN, and the provider
  // reaches the client under the client's RN. Both plugins must exist, as neither pointer is
  // checked.
  a->relay.add(c.serviceRN, b);
  b->relay.add(c.clientRN, a);
}

void Router::connectionAccepted(Plugin& b, int32_t serviceRN, int32_t remoteRN, bool accept) {
  Connection* c = findConnection(b.id, serviceRN, remoteRN);
  // Ignores an answer to an unknown connection, a second answer, and one that names the connection
  // from the client's end.
  if (!c || c->established || c->serverId != b.id || c->serviceRN != serviceRN) return;
  Plugin* a = findPlugin(c->clientId);
  if (!a) return;
  if (accept) {
    // The routes are set up before the client hears its RN, so its first message to the service
    // already finds its way.
    establish(*c);
    answerConnection(*a, *c, true, true, b.pid, nullptr);
    return;
  }
  answerConnection(*a, *c, true, false, b.pid, "The plugin that provides the service refused the connection.");
  // The answer above still reads c, so the RN and the connection are erased after it.
  m_rnOwner.erase(c->clientRN);
  m_connections.erase(m_connections.begin() + (c - m_connections.data()));
}

// Takes the routes out of both relays, then notifies the ends that have not ended it themselves.
// The client's RN stays reserved until the client releases it or is removed. c must be an element
// of m_connections and is gone on return.
void Router::endConnection(Connection& c, bool clientEnded, bool serviceEnded) {
  Plugin* a = findPlugin(c.clientId);
  Plugin* b = findPlugin(c.serverId);
  if (c.established && a && b) {
    a->relay.remove(c.serviceRN);
    b->relay.remove(c.clientRN);
  }
  if (c.established && a && !clientEnded) {
    a->endpoint->send_ConnectionDroppedEvent(c.clientRN, c.serviceRN, false);
  }
  if (c.established && b && !serviceEnded) {
    b->endpoint->send_ConnectionDroppedEvent(c.serviceRN, c.clientRN, false);
  }
  m_connections.erase(m_connections.begin() + (&c - m_connections.data()));
}

void Router::dropConnection(Plugin& p, int32_t localRN, int32_t remoteRN) {
  Connection* c = findConnection(p.id, localRN, remoteRN);
  // A plugin connected to its own service holds both ends: the RN it
  // names tells which one it dropped.
  const bool clientEnd = c && c->clientId == p.id && c->clientRN == localRN;
  // A connection still waiting for the provider's answer is left alone.
  if (c && c->established) endConnection(*c, clientEnd, !clientEnd);
}

// ---- Values of names --------------------------------------------------------------

void Router::requestValue(Plugin& p, int32_t pluginId, const char* name) {
  Plugin* target = findPlugin(pluginId);
  // A target that cannot answer gets no request; the requester receives a null value straight
  // away.
  if (!target || !target->introduced || target->ended()) {
    p.endpoint->send_ValueOfNameOnPluginEvent(pluginId, name, nullptr, false);
    return;
  }
  // The request is remembered so that valueResponse can tell an expected answer from a stray one.
  m_valueRequests.push_back(ValueRequest{p.id, pluginId, text(name)});
  target->endpoint->send_ForwardedRequestValueOfNameOnPlugin(p.id, pluginId, name, false);
}

void Router::valueResponse(Plugin& p, int32_t requesterId, int32_t pluginId, const char* name, const char* value) {
  // A plugin may answer for itself only. Below, requester, target and name must match a waiting
  // request, and each answer uses up one of them, so two equal requests take two answers.
  if (pluginId != p.id) return;
  const std::string asked = text(name);
  for (auto r = m_valueRequests.begin(); r != m_valueRequests.end(); ++r) {
    if (r->requesterId == requesterId && r->targetId == p.id && r->name == asked) {
      m_valueRequests.erase(r);
      if (Plugin* requester = findPlugin(requesterId)) {
        requester->endpoint->send_ValueOfNameOnPluginEvent(p.id, name, value, false);
      }
      return;
    }
  }
}

// ---- Launching and connecting plugins -----------------------------------------------

std::vector<std::string> Router::launchArguments(const SRStringArray& argv, int32_t startCookie) const {
  // clang-format off
  std::vector<std::string> args{text(argv.data[0]),
                                "-sr_connect_servicerouter_host", kLoopbackAddress,
                                "-sr_connect_servicerouter_port", std::to_string(m_port),
                                "-sr_client_start_cookie", std::to_string(startCookie)};
  // clang-format on
  if (!m_options.zone.empty()) {
    args.push_back("-sr_zone");
    args.push_back(m_options.zone);
  }
  // The caller's arguments come after the router's own: launching "plug" with "-x" puts "plug"
  // first, then the connection options, then "-x". Reading argv.data[0] is valid because
  // launchPlugin has refused an empty list.
  for (int32_t i = 1; i < argv.count; ++i) args.push_back(text(argv.data[i]));
  return args;
}

void Router::answerLaunch(int32_t requesterId, int32_t requesterCookie, int32_t pluginId, const char* error) {
  // The requester may have gone since it asked, in which case the answer is dropped. Success
  // carries the plugin's id and a null error, failure carries -1 and a text.
  if (Plugin* requester = findPlugin(requesterId)) {
    requester->endpoint->send_PluginConnectedEvent(requesterCookie, pluginId, error, false);
  }
}

void Router::launchPlugin(Plugin& p, const SRStringArray& argv, int32_t cookie, bool clientStart,
                          const char* workingDir) {
  if (argv.count <= 0 || !argv.data[0] || !*argv.data[0]) {
    answerLaunch(p.id, cookie, kNone, "No program was given to launch.");
    return;
  }
  // The router's own start cookie travels with the new process, because the requesters' cookies
  // may clash with each other. The Launch keeps both, so that pluginStarted can find it by the one
  // and answer with the other.
  const int32_t startCookie = m_nextStartCookie++;
  const std::vector<std::string> args = launchArguments(argv, startCookie);
  auto launch = std::make_unique<Launch>(startCookie, p.id, cookie, gen_basename(argv.data[0]));
  if (clientStart) {
    // Both lists are named objects because the stub receives bare pointers into them, which have
    // to stay valid during the send.
    TextList list(args);
    std::vector<std::string> pairs;
    // Names and values alternate in one flat list: A=1 and B=2 become "A", "1", "B", "2".
    for (const auto& [name, value] : m_environment) {
      pairs.push_back(name);
      pairs.push_back(value);
    }
    TextList envs(pairs);
    p.endpoint->send_StartPlugin(list.array(), startCookie, workingDir, envs.array(), false);
  } else if (!launch->start(args, workingDir, m_environment)) {
    char reason[512];
    gen_snprintf(reason, sizeof reason, "Unable to launch the plugin \"%s\".", argv.data[0]);
    answerLaunch(p.id, cookie, kNone, reason);
    // The failure has been answered, so the Launch is discarded here and afterPass will not report
    // it again.
    return;
  }
  m_launches.push_back(std::move(launch));
}

void Router::pluginStarted(Plugin& p, int32_t cookie, bool success, const char* error) {
  for (size_t i = 0; i < m_launches.size(); ++i) {
    Launch* launch = m_launches[i].get();
    if (launch->startCookie != cookie || launch->reported) continue;
    // Set so that afterPass keeps quiet when the process exits later, and so that a repeated event
    // finds nothing to answer.
    launch->reported = true;
    if (success) {
      // On success, p itself is reported as the launched plugin, and the program name becomes what
      // fillPluginInfo shows for it.
      p.exec = launch->program;
      answerLaunch(launch->requesterId, launch->requesterCookie, p.id, nullptr);
    } else {
      answerLaunch(launch->requesterId, launch->requesterCookie, kNone, error ? error : "The plugin failed to start.");
    }
    // A plugin that the requester started is not the router's child.
    if (!launch->started()) m_launches.erase(m_launches.begin() + static_cast<ptrdiff_t>(i));
    return;
  }
}

void Router::connectPlugin(Plugin& p, const char* host, int32_t port, int32_t cookie) {
  char reason[512];
  if (!isLoopbackHost(host) || port <= 0 || port > kHighestPort) {
    gen_snprintf(reason, sizeof reason, "The router connects only to plugins on this machine, not to %s:%d.",
                 host ? host : "", port);
    answerLaunch(p.id, cookie, kNone, reason);
    return;
  }
  STPStatus status;
  const PlatSocket socket = STPTransport::connectToServer(host, port, &status);
  if (socket == 0) {
    gen_snprintf(reason, sizeof reason, "Unable to connect to a plugin at %s:%d: %s.", host, port,
                 status.text ? status.text : "");
    answerLaunch(p.id, cookie, kNone, reason);
    return;
  }
  Plugin* joined = addPlugin(socket);
  if (!joined) {
    gen_snprintf(reason, sizeof reason, "The plugin at %s:%d does not run as this user.", host, port);
    answerLaunch(p.id, cookie, kNone, reason);
    return;
  }
  // No answer goes out yet: introduce reports success after the negotiation, and removePlugin
  // reports failure if the plugin goes before that.
  joined->connectRequester = p.id;
  joined->connectCookie = cookie;
}

// ---- Queries and orders -------------------------------------------------------------

void Router::fillPluginInfo(Plugin&, ConnectedPluginInfoList& list) const {
  // The list is emptied before it is refilled. The array and the program names are fresh copies,
  // so the reply does not depend on the plugins living on.
  list.clear();
  if (m_plugins.empty()) return;
  list.count = static_cast<int32_t>(m_plugins.size());
  list.data = new ConnectedPluginInfo[m_plugins.size()];
  int32_t i = 0;
  for (const auto& [id, plugin] : m_plugins) {
    ConnectedPluginInfo& info = list.data[i++];
    info._persistent = plugin->persistent;
    info._exec = plugin->exec.empty() ? nullptr : gen_strdup(plugin->exec.c_str());
    info._pid = plugin->pid;
    info._pluginID = id;
    info._onSameHostAsCaller = true;
  }
}

void Router::countPersistent(int32_t* persistent, int32_t* total) const {
  *persistent = 0;
  for (const auto& [id, plugin] : m_plugins) {
    if (plugin->persistent) ++*persistent;
  }
  *total = static_cast<int32_t>(m_plugins.size());
}

void Router::setEnvironment(const char* variable, const char* value) {
  // An equals sign separates name from value in an environment entry, so a name containing one is
  // ignored, as are null and empty names. A null value is stored as an empty string and does not
  // remove the variable.
  if (!variable || !*variable || std::strchr(variable, '=')) return;
  m_environment[variable] = text(value);
}

char* Router::environmentValue(const char* variable) const {
  if (!variable) return nullptr;
  auto found = m_environment.find(variable);
  // Values set by plugins win over the router's own environment. Either way the caller receives a
  // copy, or null when neither has the variable.
  if (found != m_environment.end()) return gen_strdup(found->second.c_str());
  const char* own = gen_getenv_opt(variable);
  return own ? gen_strdup(own) : nullptr;
}

// Marks the plugin and no more, because the call comes from that plugin's own endpoint, which
// removal would destroy while it is still running. afterPass does the rest.
void Router::disconnectAsked(Plugin& p) { p.disconnectAsked = true; }

void Router::shutdownAsked(Plugin& p, const char* message) {
  if (verbose()) gen_fprintf(stderr, "svc_router: plugin %d asked it to shut down: %s\n", p.id, text(message).c_str());
  // Leaves a mark for the code that drives the router; nothing is closed here.
  m_stopRequested = true;
}

bool Router::anyOutputQueued() const {
  for (const auto& [id, plugin] : m_plugins) {
    // Output queued on a closed transport can no longer leave, so it does not count.
    if (plugin->transport->isConnected() && plugin->transport->hasQueuedOutput()) return true;
  }
  return false;
}

void Router::writeQueued() {
  for (auto& [id, plugin] : m_plugins) {
    if (plugin->transport->isConnected()) writeWhileTaken(plugin->transport);
  }
}

void Router::shutdownPlugins(const char* message) {
  for (auto& [id, plugin] : m_plugins) {
    // Ended plugins wait in the map for afterPass, so they are skipped here.
    if (!plugin->ended()) plugin->endpoint->send_ShutdownNowEvent(message, false);
  }
}

}  // namespace svc_router
