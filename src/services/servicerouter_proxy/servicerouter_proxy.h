#pragma once
// The process's client of the service router: the plugin end of the
// ServiceRouter interface, on the router transport (TCP to 127.0.0.1).
// Through it a stand-alone service process registers its service factories
// and accepts the connections other plugins ask for, opens service
// connections of its own, asks the router about plugins, values and paths,
// and carries out the router's orders (launch a plugin, forward or dump its
// log, shut down).
//
// One client per process, globalServiceRouterProxy, made by the first
// service factory or by startupServiceRouterProxy; reference counted like
// every endpoint. It has no thread: its handlers run inside its reply waits
// and the waits of other requests. Answers mostly arrive as one-way events
// that the handlers file in tables keyed by cookie or (plugin id, name);
// the asking operation runs one reply wait until its entry is there.
//
// The operations live in one source per concern:
//   servicerouter_proxy.cpp            life cycle, global functions, logs,
//                                      option classifiers, the overridable
//                                      requests
//   servicerouter_proxy_options.cpp    the command-line options, debugging
//   servicerouter_proxy_connect.cpp    finding and connecting to the router,
//                                      the introduction, the reply wait
//   servicerouter_proxy_requests.cpp   requests to the router and their
//                                      answers, name/value resolvers
//   servicerouter_proxy_services.cpp   service connections both ways
//   servicerouter_proxy_actions.cpp    the router's orders
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service_factory.h"
#include "servicerouter_plugin_impl.h"
#include "sr_connection.h"
#include "sr_listeners.h"

class UTCommand;
class STPSocketListener;

// The router's answer to RequestPluginIdForService.
struct PluginIdForServiceReply {
  PluginIdForServiceReply(const char* serviceName, int32_t pluginId, bool found);
  ~PluginIdForServiceReply();
  PluginIdForServiceReply(const PluginIdForServiceReply&) = delete;
  PluginIdForServiceReply& operator=(const PluginIdForServiceReply&) = delete;

  char* serviceName;
  int32_t pluginId;
  bool found;
};

// A name on a plugin: ordered by plugin id, then by strcmp of the names.
struct PluginNameKey {
  int32_t pluginId;
  std::string name;
  bool operator<(const PluginNameKey& other) const;
};

// One ConnectionReplyEvent, as the router sent it (own copies of the texts).
struct ConnectionReplyEvent {
  std::string serviceName;
  int32_t localRN = 0;
  bool wasFound = false;
  bool isSharedObject = false;
  bool wasAccepted = false;
  int32_t serviceRN = 0;
  int32_t pluginId = 0;
  int32_t pluginPid = 0;
  std::string sharedObjectName;
  bool hasSharedObjectName = false;
  int32_t clientCookie = 0;
  std::string errorMsg;
  bool hasErrorMsg = false;
};

// The most values of names on other plugins the client keeps.
constexpr size_t SR_VALUE_CACHE_LIMIT = 4096;

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
 public:
  ServiceRouter_Proxy();
  // Only release() destroys a client (the destructor's steps: logs, the
  // connection lists, the router transport, the launched plugins).
  ~ServiceRouter_Proxy() override;

  void onConnectionDown() override;

  // ---- Life cycle (servicerouter_proxy.cpp) ----------------------------------------------
  // Tells the shutdown listeners and asks a live router to end the
  // connection (sent at once); the router closes it.
  void disconnect(RetryHandler* rt);
  void notifyShutdown();
  // True before the first connection; afterwards false when the router
  // transport or the endpoint is down.
  bool isAlive() const;
  bool hasLiveTransport() const;
  void setWaitForChildren(bool wait) { m_waitForChildren = wait; }
  int32_t getPluginId() const { return m_pluginId; }
  const char* getZone() const { return m_zone; }
  const char* getRouterDir() const { return m_routerDir; }
  bool isLaunchedByRouter() const { return m_launchedByRouter; }
  bool isPersistent() const { return m_persistent; }
  bool isConnected() const { return m_connected; }
  STPLog* getLog() const { return m_log; }
  // Makes the log (owned from now on; may be null) the client's, gives it
  // to every service on the pending and active lists, to those being
  // connected, and to the router endpoint when it used the old one, then
  // deletes the old one. Only those hold the client's log: a service that
  // leaves the lists, or whose setup fails, goes back to its own log first
  // (destroyConnectionEntry, releaseLog).
  void setLog(STPLog* log);
  // startupServiceRouterProxy of this client (the global one does it).
  bool startup(bool persistent, int* argc, char** argv, const char* programId, bool privateRouter, RetryHandler* rt,
               bool connectNow, bool mayLaunch);

  // ---- Options and debugging (servicerouter_proxy_options.cpp) --------------------------
  // Takes the router options out of the vector (updated in place, still
  // null-terminated), then checks them.
  void parseCommandLine(int* argc, char** argv);
  // Warns about each inconsistency; false when it warned.
  bool checkCommandLine();
  void launchStartupDebugger();
  bool debugPlugin(const char* pluginName, bool doDebug);
  bool dumpPluginLog(int32_t pluginId, const char* reason, bool trace, const char* traceFilename,
                     const char* historyDir, uint64_t historyBufSize);
  // The process handles of the launched plugins, in launch order.
  std::vector<int32_t> getLaunchedPluginPids() const;
  bool forgetLaunchedPlugin(int32_t handle);

  // ---- Connecting (servicerouter_proxy_connect.cpp) ------------------------------------
  bool ensureConnected(RetryHandler* rt);
  bool connectToServiceRouter(RetryHandler* rt);
  bool launchServiceRouter(RetryHandler* rt, bool privateRouter);
  bool connectTransport(const char* host, int32_t port, int32_t logId);
  bool initializeConnection(bool persistent, RetryHandler* rt);
  bool waitForPluginId(RetryHandler* rt);
  bool startupMe(bool persistent, RetryHandler* rt);
  bool connectTo(bool persistent, const char* host, int32_t port, RetryHandler* rt);
  bool initializeOnTransport(bool persistent, STPTransport* transport, RetryHandler* rt);
  // The router transport after ensureConnected; null when the client
  // cannot connect.
  STPTransport* getTransport();

  // ---- Requests (servicerouter_proxy_requests.cpp) -------------------------------------
  bool getLocation(const char** host, int32_t* port, RetryHandler* rt);
  int32_t getPluginIdForService(const char* serviceName, const char* workingDir, RetryHandler* rt,
                                bool startIfNotRunning, bool* found);
  int32_t launchPlugin(char** argv, int argc, RetryHandler* rt, bool clientStart, char** errors,
                       const char* workingDir);
  int32_t launchPlugin(const char* commandLine, RetryHandler* rt, bool clientStart, char** errors);
  int32_t connectPlugin(const char* host, int32_t port, RetryHandler* rt, char** errors);
  int32_t waitForPluginConnected(int32_t cookie, RetryHandler* rt, char** errors);
  PluginIdForServiceReply* waitForPluginIdReply(int32_t cookie, RetryHandler* rt);
  const char* getValueOfNameOnPlugin(int32_t pluginId, const char* name, RetryHandler* rt);
  char* waitForValueOfName(int32_t pluginId, const char* name, RetryHandler* rt);
  const char* getPluginCwd(int32_t pluginId, RetryHandler* rt);
  char* resolvePathOnPlugin(int32_t pluginId, const char* path, RetryHandler* rt);
  char* resolvePathForService(STPSpecClass* service, const char* path, RetryHandler* rt);
  void setEnvironmentVariable(const char* name, const char* value);
  char* getEnvironmentVariable(const char* name);
  bool setPersistent(bool persistent, RetryHandler* rt, STPStatus* status);
  int32_t getNumPersistentServices(RetryHandler* rt, int32_t* total);
  bool getConnectedPluginInfo(RetryHandler* rt, ConnectedPluginInfoList* list);
  bool shutdownRouter(const char* message);
  // Put at the head of the resolver list; owned by the client.
  void addNameValueResolver(NameValueResolver* resolver);
  int numSentNameValues() const;

  // ---- Service connections (servicerouter_proxy_services.cpp) ---------------------------
  bool addServiceFactory(ServiceFactory* factory, RetryHandler* rt);
  int32_t nextLocalRN() { return m_nextLocalRN++; }
  bool connectToService(const char* serviceName, STPSpecClass* service, bool* found, bool* accepted, RetryHandler* rt,
                        const char* workingDir, bool localOnly, bool noReuse, bool clientStart, bool direct,
                        char** reason);
  bool connectToServiceOnPlugin(const char* serviceName, STPSpecClass* service, int32_t providingPluginId,
                                RetryHandler* rt, bool direct, char** reason);
  bool waitForConnection(const char* serviceName, STPSpecClass* service, bool* found, bool* accepted, int32_t cookie,
                         RetryHandler* rt, DirectConnect_STPSocketListener* listener, char** reason);
  bool dropServiceConnection(STPSpecClass* service, RetryHandler* rt, bool force);
  void teardownConnection(ConnectionEntry* entry, bool wasActive, bool outgoing);
  void addActiveConnection(STPSpecClass* service, bool sharedObject, int32_t peerPluginId, bool incoming,
                           SharedObjectConnection* connection, DirectConnect_STPSocketListener* listener);
  void appendActiveEntry(ConnectionEntry* entry) { m_active.push_back(entry); }
  void removeActiveConnection(STPSpecClass* service);
  void addPendingConnection(STPSpecClass* service, int32_t peerPluginId, bool incoming,
                            DirectConnect_STPSocketListener* listener);
  void removePendingConnection(STPSpecClass* service);
  // Destroys an entry that is on no list, its service given back its own
  // log when it had the client's.
  void destroyConnectionEntry(ConnectionEntry* entry);
  ConnectionEntry* takePendingConnection(STPSpecClass* service);
  bool isOutgoingConnection(STPSpecClass* service) const;
  int32_t getPeerPluginId(STPSpecClass* service) const;
  STPSpecClass* findServiceByPluginId(int32_t pluginId) const;
  int numConnections() const { return static_cast<int>(m_active.size() + m_pending.size()); }
  int numClients() const { return m_clientCount; }
  bool connectionsChanged() const { return m_connectionsChanged; }
  void noteConnectionsChanged() { m_connectionsChanged = true; }
  void countClient() { ++m_clientCount; }
  void addConnectionDiedListener(ConnectionDiedListener* listener) { m_diedListeners.push_back(listener); }
  void addShutdownListener(SRProxyShutdownListener* listener) { m_shutdownListeners.push_back(listener); }
  bool removeConnectionDiedListener(ConnectionDiedListener* listener);
  bool removeShutdownListener(SRProxyShutdownListener* listener);
  void notifyConnectionDied(STPSpecClass* service);

  // ---- Handlers ------------------------------------------------------------------------
  void msg_RequestLogDump(const char* reason, bool trace, const char* trace_filename, const char* history_dir,
                          uint64_t history_buf_size) override;
  void msg_LocationEvent(const char* hostname, int32_t port) override;
  void msg_PluginId(int32_t plugin_id) override;
  void msg_ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                    int32_t remoteRN, SRStringArray name_value_pairs, bool direct_connect,
                                    int32_t direct_connect_port, const char* direct_connect_addr) override;
  void msg_ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
  void msg_ConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                                bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                                const char* shared_object_name, int32_t client_cookie, const char* error_msg) override;
  void msg_PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name, int32_t plugin_id,
                                        bool found) override;
  void msg_RNBlockReservedEvent(SRUint32Array rn_list) override;
  void msg_PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) override;
  void msg_ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                               const char* name) override;
  void msg_ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name, const char* value) override;
  void msg_StartPlugin(SRStringArray args, int32_t cookie, const char* working_dir, SRStringArray envs) override;
  void msg_StartLogging(bool log_full_message) override;
  void msg_ShutdownNowEvent(const char* shutdown_message) override;

  // ---- The overridable requests: each passes its arguments to the stub of
  // its name (servicerouter_proxy.cpp) ------------------------------------------------
  virtual void send_DebugPlugin(const char* plugin_name, bool do_debug, const char* debugger,
                                const char* debugger_opts, SRStringArray debug_format, bool sendNow,
                                RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_RequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool sendNow,
                                         RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_RequestPluginIdForService(int32_t cookie, const char* serviceName, const char* working_dir,
                                              bool startup_if_not_running, bool sendNow, RetryHandler* rt = nullptr,
                                              STPStatus* status = nullptr);
  virtual void send_RequestServiceRouterDisconnect(bool sendNow, RetryHandler* rt = nullptr,
                                                   STPStatus* status = nullptr);
  // Adds the name/value pairs of the resolvers sent with requests.
  virtual void send_RequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                             const char* working_dir, bool local_only, int32_t client_cookie,
                                             bool no_reuse, bool client_start, bool direct_connect,
                                             int32_t direct_connect_port, bool sendNow, RetryHandler* rt = nullptr,
                                             STPStatus* status = nullptr);
  virtual void send_DropServiceConnection(int32_t localRN, int32_t serviceRN, bool sendNow,
                                          RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool sendNow,
                                            RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_StartPluginEvent(int32_t cookie, bool success, const char* error_message, bool sendNow,
                                     RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_SetWorkingDir(const char* working_dir, bool sendNow, RetryHandler* rt = nullptr,
                                  STPStatus* status = nullptr);
  virtual void send_PersistentService(bool persistent, bool sendNow, RetryHandler* rt = nullptr,
                                      STPStatus* status = nullptr);
  virtual void send_NumPersistentServices(int32_t* num_persistent, int32_t* num_total, RetryHandler* rt = nullptr,
                                          STPStatus* status = nullptr);
  virtual void send_ReserveRNBlock(int32_t count, bool sendNow, RetryHandler* rt = nullptr,
                                   STPStatus* status = nullptr);
  // Also forgets the RN as one of this process.
  virtual void send_ReleaseRN(int32_t rn, bool sendNow, RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  virtual void send_RegisterServiceList(SRStringArray name_list, bool sendNow, RetryHandler* rt = nullptr,
                                        STPStatus* status = nullptr);
  virtual void send_RequestValueOfNameOnPlugin(int32_t plugin_id, const char* name, bool sendNow,
                                               RetryHandler* rt = nullptr, STPStatus* status = nullptr);
  // Always sent at once, under the endpoint's default retry handler.
  virtual void send_ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                     const char* name, const char* value);

 private:
  friend class ServiceRouterProxyTestAccess;

  // The reply wait of every request: wait steps over the router transport
  // until arrived() answers true, while the router transport (and the
  // connection's, when given) is up, the endpoint is not down in both
  // directions (when tested) and the retry handler allows; whether it did.
  bool replyWait(RetryHandler* rt, bool testEndpoint, STPTransport* connection, const std::function<bool()>& arrived);
  // The switch "DelaySvcRouterEnvVarPassing" (on): environment settings
  // made before the connection wait for it.
  static bool delaysEnvironment();
  bool introduce(bool persistent, RetryHandler* rt);
  bool registerServices(RetryHandler* rt, STPStatus* status);
  DirectConnect_STPSocketListener* listenDirect(int32_t* port);
  bool attachConnection(const ConnectionReplyEvent& reply, STPSpecClass* service, RetryHandler* rt,
                        DirectConnect_STPSocketListener*& listener);
  bool openSharedObject(const ConnectionReplyEvent& reply, const char* serviceName, STPSpecClass* service,
                        RetryHandler* rt, DirectConnect_STPSocketListener*& listener);
  const char* resolveValue(const char* name);
  void cacheValue(int32_t pluginId, const char* name, const char* value);
  // The cached value (null for a cached null) and whether there is one.
  const char* cachedValue(int32_t pluginId, const char* name, bool* present) const;
  void waitForChildren();
  void applyOption(const char* option, const char* value, bool& loggingChosen);
  bool applyLogging(const char* option, const char* value, bool& loggingChosen);
  void openLogFile(const char* value);
  void setDebugFormat(const char* value);
  void freeDebugFormat();
  void launchForRouter(const SRStringArray& args, int32_t cookie, const char* workingDir, const SRStringArray& envs);
  static ConnectionEntry* findEntry(const std::list<ConnectionEntry*>& list, const STPSpecClass* service);
  // A connection of this process to one of its own services runs over an
  // in-process pair of transports, made when the service accepts (its end
  // returned, with the caller's reference) and taken by the asking side
  // when the router's reply comes (null when there is none).
  STPTransport* openInProcessPair(int32_t serviceRN, int32_t clientRN);
  STPTransport* takeInProcessEnd(int32_t serviceRN, int32_t clientRN);
  // A service leaves its pair: both ends are closed, and the pair goes
  // once no service uses it.
  void leaveInProcessPair(const STPSpecClass* service);
  void dropInProcessPair(int32_t serviceRN, int32_t clientRN);
  // A service the client lets go of stops writing to the client's log.
  void releaseLog(STPSpecClass* service);

  int32_t m_nextLocalRN = 0;
  int32_t m_pluginId = -1;
  bool m_connected = false;
  // Once negotiated with a router: from then on the client is alive only
  // while a router connection is, even when a failed introduction has
  // cleared connected so that the next request connects again.
  bool m_everConnected = false;
  bool m_persistent = false;
  std::map<std::string, std::string> m_deferredEnvironment;
  bool m_connecting = false;
  bool m_connectNow = false;
  bool m_startupDone = false;
  bool m_launchedByRouter = false;
  bool m_mayLaunch = true;
  bool m_started = false;
  bool m_waitForChildren = false;
  char* m_zone = nullptr;
  int32_t m_clientStartCookie = -1;
  bool m_clientStartCookieGiven = false;
  char* m_programId = nullptr;
  int32_t m_clientCount = 0;
  bool m_connectionsChanged = false;
  std::map<int32_t, ServiceFactory*> m_factoriesByRN;
  std::list<ServiceFactory*> m_queuedFactories;
  std::list<ServiceFactory*> m_awaitingRN;
  Negotiator m_negotiator;
  std::list<ConnectionEntry*> m_active;
  std::list<ConnectionEntry*> m_pending;
  // Outgoing services holding the client's log while they are connected
  // (negotiating), before they join the active list; innermost last.
  std::vector<STPSpecClass*> m_settingUp;
  // The client holds both ends of each in-process pair until neither
  // connection uses it, so that no end is left reading a peer that is gone.
  struct InProcessPair {
    int32_t serviceRN;
    int32_t clientRN;
    STPTransport* serviceEnd;
    STPTransport* clientEnd;
    bool clientTaken = false;
    int users = 1;
  };
  std::list<InProcessPair> m_inProcessPairs;
  std::map<PluginNameKey, std::optional<std::string>> m_valueCache;
  std::deque<PluginNameKey> m_valueCacheOrder;  // the cache's keys, oldest first
  std::map<int32_t, bool> m_knownRNs;
  std::list<NameValueResolver*> m_resolvers;
  std::list<ConnectionDiedListener*> m_diedListeners;
  std::list<SRProxyShutdownListener*> m_shutdownListeners;
  std::list<ConnectionReplyEvent> m_connectionReplies;
  std::list<int32_t> m_spareRNs;
  struct PluginConnected {
    int32_t pluginId;
    char* errors;
  };
  std::map<int32_t, PluginConnected> m_pluginConnectedReplies;
  std::map<PluginNameKey, char*> m_valueReplies;
  std::map<int32_t, PluginIdForServiceReply*> m_pluginIdReplies;
  // What the waits wait for; only these answers are filed. A name counts
  // once per wait for it: a nested wait for the same name leaves the outer
  // one waiting.
  std::set<int32_t> m_awaitedCookies;
  std::multiset<PluginNameKey> m_awaitedValues;
  std::set<int32_t> m_awaitedConnections;
  STPLog* m_log = nullptr;
  FILE* m_logFile = nullptr;
  bool m_private = false;
  bool m_new = false;
  UTCommand* m_routerProcess = nullptr;
  std::list<UTCommand*> m_launchedPlugins;
  std::map<int32_t, std::string> m_launchedPluginNames;
  int32_t m_port = 0;
  char* m_host = nullptr;
  char* m_debugPluginName = nullptr;
  bool m_stopDebugging = false;
  char* m_debugger = nullptr;
  char* m_debuggerOptions = nullptr;
  int32_t m_debugFormatCount = 0;
  char** m_debugFormat = nullptr;
  bool m_debugStartup = false;
  char* m_startupDebugger = nullptr;
  char* m_startupDebuggerOptions = nullptr;
  char* m_routerDir = nullptr;
  char* m_routerLogDir = nullptr;
  char* m_routerInternalLog = nullptr;
  bool m_logFullMessages = false;
  STPSocketListener* m_routerListener = nullptr;
  bool m_orderlyShutdown = false;
};

// The process's client: null until the first service factory or
// startupServiceRouterProxy makes it.
extern ServiceRouter_Proxy* globalServiceRouterProxy;
// The cookie of the last RequestPluginLaunch, RequestPluginConnect or
// RequestPluginIdForService; the first is 1.
extern int32_t serviceRouterRequestCookie;

// Makes the global client when there is none and starts it once: options
// parsed and taken out of argc/argv, connected when asked or when factories
// are registered or a router launched the process. False only when
// connecting failed.
bool startupServiceRouterProxy(bool persistent, int* argc, char** argv, const char* programId, bool privateRouter,
                               RetryHandler* rt, bool connectNow, bool mayLaunch);
// Disconnects and releases the global client.
void shutdownServiceRouterProxy(bool waitForChildren);
void setReportAbnormalShutdown(bool report);
// Start-up hooks: nothing here.
void serviceRouterLaunchedHook();
void serviceRouterStartupHook();
// Called by the wait for the router process before it is terminated.
void serviceRouterWaitTimeout(int handle, const char* name);
// Whether an entry with one after it is a connect option.
bool hasServiceRouterConnectOption(int argc, char** argv);
// Whether the entry at the index is a router option, and how many entries
// it takes.
bool isServiceRouterOption(int argc, char** argv, int index, int* entries);
// While at least two connected plugins are persistent, waits (100 ms at a
// time) up to the limit; false when the time ran out.
bool waitForOtherPersistentServices(RetryHandler* rt, int limitMs);
// Reports to standard error when more than one persistent plugin is
// connected; whether it did.
bool reportPersistentServices(RetryHandler* rt);
