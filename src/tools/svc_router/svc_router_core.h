#pragma once
// The service router: the plugins connected to it, the services they offer,
// the connections between them, and the packets it relays.
//
// Endpoint numbers (RN). On each plugin's router connection the router's
// endpoint is RN 1 and the plugin's router client RN 2. Every other RN is
// handed out by the router, from 16 up, never twice in its life, and names
// one endpoint of one plugin: a service that the plugin registered
// (RNBlockReservedEvent, one RN per name of RegisterServiceList, in the
// order of the names; ReserveRNBlock gives spare ones), or the plugin's end
// of a service connection that it asked for (ConnectionReplyEvent.localRN).
//
// A service connection, as the router sets it up (A asks, B offers the
// service under RN S):
//   1. A: RequestServiceConnection(serviceName, providingPluginID, ...,
//      client_cookie C, direct_connect, direct_connect_port P).
//   2. The router picks B (the first plugin that registered the name, or
//      the plugin named by providingPluginID), hands out a new RN L owned
//      by A, and sends B ConnectionRequestedEvent(requesting_plugin_id A,
//      requesting_plugin_pid, serviceRN S, remoteRN L, name_value_pairs,
//      direct_connect, direct_connect_port P, direct_connect_addr
//      "127.0.0.1" when direct, else null). B makes its service endpoint
//      with local RN S and remote RN L.
//   3. B: ConnectionAcceptedEvent(serviceRN S, remoteRN L, accept).
//   4. The router sends A ConnectionReplyEvent(serviceName, localRN L,
//      wasFound, is_shared_object false, wasAccepted, serviceRN S,
//      plugin_id B, plugin_pid B, no shared object, client_cookie C,
//      error_msg); A makes its endpoint with local RN L and remote RN S.
//      Without a provider the reply has wasFound false and localRN and
//      serviceRN -1; a refusal frees L.
//
// A service given to the router as a shared object (--shared-object
// SERVICE=MODULE) lives in no plugin: a RequestServiceConnection for it
// that names no provider is answered at once with ConnectionReplyEvent
// (wasFound, is_shared_object and wasAccepted true, shared_object_name
// MODULE, no RNs, plugin id -1), and the requester loads MODULE itself and
// talks to the service in process. Such a name comes before the plugins'
// services of the same name; a request naming a provider goes to it.
//
// The relaying rule. From the acceptance on, a packet that arrives on A's
// router connection with receiver RN S is copied unchanged onto B's router
// connection, and one on B's with receiver RN L onto A's: packets are
// forwarded by receiver RN, and only between the two plugins of an
// established connection (a plugin cannot reach the RNs of connections it
// is not part of; such packets, like every packet for RN 1, go to the
// router's own endpoint, which keeps what nobody takes in bounded lists).
// The service endpoints thus talk over their router connections with the
// RNs the router handed out, negotiation included; the router never reads
// their packets. A plugin that connects to its own service (A = B) gets its
// packets back on its own connection. Forwarding stops reading from the
// sender while the receiver has more than STP_FORWARD_BLOCK_LIMIT bytes
// queued (the transport's back-pressure), so a plugin that stops reading
// costs the router a bounded amount of memory.
//
// Dropping: DropServiceConnection(localRN, serviceRN) from either side, a
// ReleaseRN of A's RN L, or the end of either plugin ends the connection;
// the router stops relaying and sends the side still there
// ConnectionDroppedEvent(serviceRN = that side's own RN, remoteRN = the
// other side's RN), which is the pair its endpoint has.
//
// Launching (RequestPluginLaunch argv, cookie K, client_start): the router
// starts argv[0] with, after it, "-sr_connect_servicerouter_host"
// "127.0.0.1" "-sr_connect_servicerouter_port" PORT
// "-sr_client_start_cookie" N (and "-sr_zone" ZONE in a zone), then the
// other arguments, where N is a start cookie of the router's own. With
// client_start the requester gets StartPlugin(those arguments, N,
// working_dir, the environment settings) and launches it itself. The new
// plugin reports with StartPluginEvent(N, success, error_message); the
// requester then gets PluginConnectedEvent(K, the new plugin's id, null),
// or (K, -1, the reason) when the launch failed or the program ended
// before it reported. RequestPluginConnect(host, port, K) makes the router
// connect to a plugin that listens on this machine; once that plugin has
// negotiated and been given its id, the requester gets
// PluginConnectedEvent(K, its id, null).
//
// Trust: the router takes connections only from processes of its own user
// (the owner of the peer's socket), since a plugin can make it start
// programs.
//
// Everything runs on one thread, in the passes of the global event
// notifier: the handlers below run inside the transports' parse steps, and
// afterPass does what must wait until no parse is running (introducing
// negotiated plugins, removing ended ones).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "servicerouter_router_impl.h"
#include "stp_socketlistener.h"
#include "svc_router_launch.h"
#include "svc_router_options.h"

namespace svc_router {

class Router;
struct Plugin;

constexpr int32_t kRouterRN = 1;
constexpr int32_t kPluginRN = 2;
constexpr int32_t kFirstHandedRN = 16;
// A plugin that has not negotiated this long after connecting is dropped.
constexpr int32_t kNegotiationLimitMs = 30000;
// The most RNs one ReserveRNBlock may ask for.
constexpr int32_t kMaxReservedBlock = 1024;

// The router's end of one plugin's router connection.
class PluginEndpoint : public ServiceRouter_router_Impl {
 public:
  PluginEndpoint(Router& router, Plugin& plugin) : m_router(router), m_plugin(plugin) {}

  void msg_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept) override;
  void msg_DebugPlugin(const char* plugin_name, bool do_debug, const char* debugger, const char* debugger_opts,
                       SRStringArray debug_format) override;
  void msg_DropServiceConnection(int32_t localRN, int32_t serviceRN) override;
  void msg_DumpPluginLog(int32_t plugin_id, const char* reason, bool trace, const char* trace_filename,
                         const char* history_dir, uint64_t history_buf_size) override;
  void msg_GetConnectedPluginInfo(ConnectedPluginInfoList& plugin_info) override;
  void msg_GetEnvironmentVariable(const char* variable, char*& value) override;
  void msg_LogMessageEvent(const char* message) override;
  void msg_NumPersistentServices(int32_t& num_persistent, int32_t& num_total) override;
  void msg_PersistentService(bool persistent) override;
  void msg_RegisterServiceList(SRStringArray name_list) override;
  void msg_ReleaseRN(int32_t rn) override;
  void msg_RequestLocation() override;
  void msg_RequestPluginConnect(const char* host, int32_t port, int32_t cookie) override;
  void msg_RequestPluginIdForService(int32_t cookie, const char* serviceName, const char* working_dir,
                                     bool startup_if_not_running) override;
  void msg_RequestPluginLaunch(SRStringArray argv, int32_t cookie, bool client_start,
                               const char* working_dir) override;
  void msg_RequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                    SRStringArray name_value_pairs, const char* working_dir, bool local_only,
                                    int32_t client_cookie, bool no_reuse, bool client_start, bool direct_connect,
                                    int32_t direct_connect_port) override;
  void msg_RequestServiceRouterDisconnect() override;
  void msg_RequestValueOfNameOnPlugin(int32_t plugin_id, const char* name) override;
  void msg_ReserveRNBlock(int32_t count) override;
  void msg_SetEnvironmentVariable(const char* variable, const char* value) override;
  void msg_SetWorkingDir(const char* working_dir) override;
  void msg_ShutdownNow(const char* shutdown_message) override;
  void msg_StartPluginEvent(int32_t cookie, bool success, const char* error_message) override;
  void msg_ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id, const char* name,
                                            const char* value) override;

 private:
  Router& m_router;
  Plugin& m_plugin;
};

// Names, for a packet that arrives on one plugin's connection, the
// connection it is relayed onto: the receiver RNs of that plugin's
// established service connections, each with the number of connections
// that use it.
class PluginRelay : public STPForwardingResolver {
 public:
  explicit PluginRelay(Router& router, Plugin& plugin) : m_router(router), m_plugin(plugin) {}
  STPTransport* transportFor(int32_t receiverRN) override;
  void add(int32_t rn, Plugin* target);
  void remove(int32_t rn);

 private:
  struct Target {
    Plugin* plugin;
    int32_t uses;
  };
  Router& m_router;
  Plugin& m_plugin;
  std::map<int32_t, Target> m_targets;
};

// The event notifier's view of a plugin's connection. When it is readable,
// it reads what the socket holds (several receives while they bring bytes
// and the connection may read), and after each receive writes what the
// router queued for any plugin, relayed bytes included, so that a relayed
// packet leaves in the pass it arrived in.
class PluginSocketListener : public STPSocketListener {
 public:
  PluginSocketListener(STPTransport* transport, Router& router) : STPSocketListener(transport), m_router(router) {}
  void onReadable(int index) override;
  void onWritable(int index) override;

 private:
  Router& m_router;
};

// The most receives of one readable event.
constexpr int kReadsPerEvent = 64;

// One connected plugin. The router owns it; the endpoint, the transport and
// its listener live as long as it.
struct Plugin {
  Plugin(Router& router, int32_t pluginId, STPTransport* connected, int peerPid);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool ended() const;

  int32_t id;
  int pid;
  std::string exec;        // the program's name, when the router launched it
  std::string workingDir;  // from SetWorkingDir
  bool persistent = true;  // until it says otherwise
  bool introduced = false; // PluginId sent
  bool disconnectAsked = false;
  uint32_t connectedAt;    // tick of the connection, for the negotiation limit
  int32_t connectCookie = 0;     // RequestPluginConnect: the requester's cookie
  int32_t connectRequester = -1; // and its plugin id; -1 for none
  STPTransport* transport;
  PluginSocketListener* listener;
  PluginEndpoint* endpoint;
  PluginRelay relay;
};

// One service registered by a plugin.
struct Service {
  std::string name;
  int32_t rn;
  int32_t pluginId;
};

// One service connection, asked for or established.
struct Connection {
  int32_t clientId;   // A
  int32_t serverId;   // B
  int32_t clientRN;   // L
  int32_t serviceRN;  // S
  int32_t cookie;
  std::string serviceName;
  bool established = false;
};

// A value asked of another plugin.
struct ValueRequest {
  int32_t requesterId;
  int32_t targetId;
  std::string name;
};

class Router {
 public:
  Router(const Options& options, int32_t port);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A connected socket of a new plugin: refused (closed, with a message)
  // unless it belongs to this user. The plugin, or null.
  Plugin* addPlugin(PlatSocket socket);
  // What waits until no parse runs: introductions, ended launches, ended or
  // silent plugins.
  void afterPass();
  // Whether the last persistent plugin has gone, with --exit-when-idle.
  bool idleExitDue() const;
  // Tells every plugin to shut down and gives their connections a bounded
  // time to take it.
  void shutdownPlugins(const char* message);
  size_t pluginCount() const { return m_plugins.size(); }
  // Whether a plugin's connection still has bytes to write.
  bool anyOutputQueued() const;
  // Writes what each plugin's connection has queued, as far as its socket
  // takes it now.
  void writeQueued();
  Plugin* findPlugin(int32_t id) const;
  int32_t port() const { return m_port; }
  bool verbose() const { return m_options.verbose; }
  STPLog* log() { return m_log.get(); }

  // The handlers of the plugins' messages.
  void registerServices(Plugin& p, const SRStringArray& names);
  void reserveBlock(Plugin& p, int32_t count);
  void releaseRN(Plugin& p, int32_t rn);
  void requestConnection(Plugin& a, const char* serviceName, int32_t providingPluginId,
                         const SRStringArray& nameValuePairs, int32_t cookie, bool direct, int32_t directPort);
  void connectionAccepted(Plugin& b, int32_t serviceRN, int32_t remoteRN, bool accept);
  void dropConnection(Plugin& p, int32_t localRN, int32_t remoteRN);
  void pluginIdForService(Plugin& p, int32_t cookie, const char* serviceName);
  void requestValue(Plugin& p, int32_t pluginId, const char* name);
  void valueResponse(Plugin& p, int32_t requesterId, int32_t pluginId, const char* name, const char* value);
  void launchPlugin(Plugin& p, const SRStringArray& argv, int32_t cookie, bool clientStart,
                    const char* workingDir);
  void connectPlugin(Plugin& p, const char* host, int32_t port, int32_t cookie);
  void pluginStarted(Plugin& p, int32_t cookie, bool success, const char* error);
  void fillPluginInfo(Plugin& p, ConnectedPluginInfoList& list) const;
  void countPersistent(int32_t* persistent, int32_t* total) const;
  void setEnvironment(const char* variable, const char* value);
  char* environmentValue(const char* variable) const;
  void disconnectAsked(Plugin& p);
  void shutdownAsked(Plugin& p, const char* message);
  bool stopRequested() const { return m_stopRequested; }

 private:
  int32_t handOutRN(int32_t ownerId);
  Plugin* newPlugin(STPTransport* transport, int pid);
  void introduce(Plugin& p);
  void removePlugin(Plugin& p);
  // Stops relaying and tells each end that did not end it (a plugin that
  // has gone, or the end that dropped it).
  void endConnection(Connection& c, bool clientEnded, bool serviceEnded);
  void establish(Connection& c);
  void answerConnection(Plugin& a, const Connection& c, bool found, bool accepted, int32_t serverPid,
                        const char* error);
  Connection* findConnection(int32_t pluginId, int32_t localRN, int32_t remoteRN);
  void launchEnded(Launch& launch);
  void answerLaunch(int32_t requesterId, int32_t requesterCookie, int32_t pluginId, const char* error);
  std::vector<std::string> launchArguments(const SRStringArray& argv, int32_t startCookie) const;
  SRStringArray environmentPairs() const;

  Options m_options;
  int32_t m_port;
  std::unique_ptr<STPLog> m_log;
  int32_t m_nextPluginId = 1;
  int32_t m_nextRN = kFirstHandedRN;
  int32_t m_nextStartCookie = 1;
  bool m_hadPersistent = false;
  bool m_stopRequested = false;
  std::map<int32_t, std::unique_ptr<Plugin>> m_plugins;
  std::map<int32_t, int32_t> m_rnOwner;  // RN -> plugin id
  std::vector<Service> m_services;       // in registration order
  std::vector<Connection> m_connections;
  std::vector<ValueRequest> m_valueRequests;
  std::vector<std::unique_ptr<Launch>> m_launches;
  std::map<std::string, std::string> m_environment;
};

}  // namespace svc_router
