/*
 * Runs the life of the service router client: start-up, shutdown, log replacement, waiting for
 * child processes, and the outgoing requests. startupServiceRouterProxy makes the process-wide
 * client if needed and starts it, which connects at once or only records the settings.
 * shutdownServiceRouterProxy disconnects, stores whether to wait for children, and then releases
 * the client, whose destructor reads that choice. The send_ methods forward to the base class, a
 * few of them using or changing client state on the way. If the router process does not end in
 * time, a second, temporary client is used to report which plugins still hold it.
 */
#include "servicerouter_proxy.h"

#include <cstring>

#include "gen_progenv.h"
#include "gen_switch.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_spawn.h"
#include "stp_socketlistener.h"
#include "ut_system.h"
#include "ut_wait.h"

GSWITCH_DEFINE(DelaySvcRouterEnvVarPassing, 1);

ServiceRouter_Proxy* globalServiceRouterProxy = nullptr;
int32_t serviceRouterRequestCookie = 0;

namespace {

// Set through setReportAbnormalShutdown and read when a client is destroyed.
bool reportAbnormalShutdown = false;

// The time the destructor gives each child to end when it waits.
constexpr int kChildWaitMs = 30000;

// The pointer is taken by reference and nulled, so a member never keeps the address of freed text.
void freeText(char*& text) {
  gen_hook_free(text);
  text = nullptr;
}

// One log line of the client.
void logLine(STPLog* log, const STPLogOriginator* originator, const char* text) {
  // A client without a log drops the line, so callers need not test for one.
  if (!log) return;
  log->logStart(originator);
  log->append(text);
  log->logEnd(originator);
}

}  // namespace

// ---- Reply records ---------------------------------------------------------------------------

PluginIdForServiceReply::PluginIdForServiceReply(const char* name, int32_t id, bool isFound)
    : serviceName(name ? gen_strdup(name) : nullptr), pluginId(id), found(isFound) {}

// The name is the constructor's own copy, so the record releases it and not the text it was given.
PluginIdForServiceReply::~PluginIdForServiceReply() { gen_hook_free(serviceName); }

// Orders by plugin id first and by the bytes of the name second, so id 3 with "b" comes before id
// 4 with "a". Two keys are equivalent only when both parts match, as an ordered container needs.
bool PluginNameKey::operator<(const PluginNameKey& other) const {
  if (pluginId != other.pluginId) return pluginId < other.pluginId;
  return std::strcmp(name.c_str(), other.name.c_str()) < 0;
}

// ---- Life cycle --------------------------------------------------------------------------------

ServiceRouter_Proxy::ServiceRouter_Proxy() : m_negotiator(this) {
  addNameValueResolver(new NameValueResolver("cwd", gen_getcwd(), true));
}

// The order of the steps matters: services are disconnected while the log and the router transport
// still exist, the transport is closed before the children are waited for, and the global pointer
// is cleared after that wait.
ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  logLine(m_log, this, "Destroying ServiceRouter_Proxy.\n");
  freeText(m_debugger);
  freeText(m_debuggerOptions);
  freeText(m_startupDebugger);
  freeText(m_startupDebuggerOptions);
  freeText(m_routerDir);
  freeDebugFormat();
  for (std::list<ConnectionEntry*>* list : {&m_pending, &m_active}) {
    while (!list->empty()) {
      // The entry leaves the list before its service is disconnected, and the list is read afresh
      // on each turn, so the loop holds no iterator that a change made during the disconnect could
      // break.
      ConnectionEntry* entry = list->front();
      list->pop_front();
      entry->getService()->disconnect();
      destroyConnectionEntry(entry);
    }
  }
  freeText(m_routerLogDir);
  freeText(m_routerInternalLog);
  // The send and receive logs can be the same object as m_log, so they are detached before it is
  // deleted.
  setSendLog(nullptr);
  setReceiveLog(nullptr);
  delete m_log;
  m_log = nullptr;
  if (m_logFile) std::fclose(m_logFile);
  delete m_routerListener;
  // The base class is told that it has no transport once this one is closed, so the remaining
  // steps cannot reach it through getTransport.
  if (STPTransport* transport = ServiceRouter_plugin_Impl::getTransport()) {
    transport->close(nullptr);
    setTransport(nullptr, 0, 0, 0);
  }
  while (!m_inProcessPairs.empty()) {
    // The loop ends only because dropInProcessPair takes the given pair off the list.
    dropInProcessPair(m_inProcessPairs.front().serviceRN, m_inProcessPairs.front().clientRN);
  }
  for (NameValueResolver* resolver : m_resolvers) delete resolver;
  // Replies still stored at this point were not collected, and their texts and records belong to
  // the client.
  for (auto& [cookie, reply] : m_pluginConnectedReplies) gen_hook_free(reply.errors);
  for (auto& [key, value] : m_valueReplies) gen_hook_free(value);
  for (auto& [cookie, reply] : m_pluginIdReplies) delete reply;
  waitForChildren();
  freeText(m_zone);
  freeText(m_programId);
  freeText(m_host);
  freeText(m_debugPluginName);
  // This must follow waitForChildren: serviceRouterWaitTimeout returns at once when the global
  // pointer is null. A temporary client leaves the pointer alone, since it is not the one stored
  // there.
  if (globalServiceRouterProxy == this) globalServiceRouterProxy = nullptr;
  // m_orderlyShutdown is set by notifyShutdown, so the message appears only for a client destroyed
  // without it, and only when reporting was asked for.
  if (!m_orderlyShutdown && reportAbnormalShutdown) {
    std::fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n", gen_getprogname());
  }
}

void ServiceRouter_Proxy::waitForChildren() {
  // Without waiting the limit is 0 ms, but each child still goes through ut_wait_for_child before
  // its command object is deleted.
  const int limit = m_waitForChildren ? kChildWaitMs : 0;
  for (UTCommand* command : m_launchedPlugins) {
    // The same handle is the key under which the plugin's name was stored; with a name "abc" the
    // child is called "plugin abc", without one just "plugin".
    const int handle = command->getPid(false);
    std::string name = "plugin";
    if (auto found = m_launchedPluginNames.find(handle); found != m_launchedPluginNames.end()) {
      name += " " + found->second;
      m_launchedPluginNames.erase(found);
    }
    ut_wait_for_child(handle, name.c_str(), limit, m_waitForChildren, m_waitForChildren, nullptr);
    delete command;
  }
  m_launchedPlugins.clear();
  if (m_routerProcess) {
    // The router comes after the plugins. It is the one child given a timeout callback, and that
    // callback looks for the text "svc_router" in the name passed here, so the two must stay in
    // step.
    ut_wait_for_child(m_routerProcess->getPid(false), "svc_router", limit, m_waitForChildren, m_waitForChildren,
                      serviceRouterWaitTimeout);
    delete m_routerProcess;
    m_routerProcess = nullptr;
  }
}

// Nothing is recorded when the connection goes down; isAlive and hasLiveTransport ask the
// transport each time instead.
void ServiceRouter_Proxy::onConnectionDown() {}

void ServiceRouter_Proxy::disconnect(RetryHandler* rt) {
  // Listeners are told before the disconnect request goes out, so they run before this method has
  // asked the router to end the connection.
  notifyShutdown();
  if (isAlive()) send_RequestServiceRouterDisconnect(true, rt, nullptr);
}

void ServiceRouter_Proxy::notifyShutdown() {
  // The loop runs over a copy, so a listener may take itself off the list while it is being
  // called. The list is emptied afterwards, so a second call does not notify the same listeners
  // again.
  const std::list<SRProxyShutdownListener*> listeners = m_shutdownListeners;
  for (SRProxyShutdownListener* listener : listeners) listener->proxyShuttingDown(this);
  m_shutdownListeners.clear();
  m_orderlyShutdown = true;
}

bool ServiceRouter_Proxy::isAlive() const {
  // A client that has never connected counts as alive, so a true result does not prove that there
  // is a transport; hasLiveTransport answers that question.
  if (!m_everConnected) return true;
  const STPTransport* transport = ServiceRouter_plugin_Impl::getTransport();
  return transport && !transport->isDown() && !isDown();
}

bool ServiceRouter_Proxy::hasLiveTransport() const {
  const STPTransport* transport = ServiceRouter_plugin_Impl::getTransport();
  return transport && !transport->isDown();
}

// Services and listeners reach the client's log only through the client
// (the direct listeners ask for it each time), so the old log has no user
// left once every service on the lists or being connected and the router
// endpoint have the new one.
void ServiceRouter_Proxy::setLog(STPLog* log) {
  // The client owns its log: the old one is deleted at the end of this method, and the last one in
  // the destructor.
  STPLog* old = m_log;
  m_log = log;
  for (std::list<ConnectionEntry*>* list : {&m_pending, &m_active}) {
    for (ConnectionEntry* entry : *list) entry->getService()->setLog(log);
  }
  for (STPSpecClass* service : m_settingUp) service->setLog(log);
  // The router endpoint is switched only when it was using the old log for sending or receiving;
  // logs chosen separately for both directions stay in place.
  if (old && (getSendLog() == old || getReceiveLog() == old)) ServiceRouter_plugin_Impl::setLog(log);
  delete old;
}

bool ServiceRouter_Proxy::delaysEnvironment() { return GSWITCH_IS_ON(DelaySvcRouterEnvVarPassing); }

bool ServiceRouter_Proxy::startup(bool persistent, int* argc, char** argv, const char* programId,
                                  bool privateRouter, RetryHandler* rt, bool connectNow, bool mayLaunch) {
  // Only the first call has an effect. Later ones ignore their arguments and return true even if
  // the first connection attempt failed, so true does not mean connected.
  if (m_started) return true;
  m_started = true;
  m_persistent = persistent;
  m_private = privateRouter;
  m_connectNow = connectNow;
  m_mayLaunch = mayLaunch;
  // The arguments are stored first, so an option that parseCommandLine turns into one of the same
  // settings wins. The test of m_launchedByRouter also has to wait until the options have been
  // read.
  parseCommandLine(argc, argv);
  if (m_launchedByRouter) serviceRouterLaunchedHook();
  serviceRouterStartupHook();
  logLine(m_log, this, "Created global ServiceRouter_Proxy.\n");
  launchStartupDebugger();
  freeText(m_programId);
  m_programId = programId ? gen_strdup(programId) : nullptr;
  // A process that offers services, or that the router launched, connects now even when the caller
  // passed connectNow as false, because its services are reached through the router. In the other
  // cases the connection is left for later and the result is true.
  if ((globalServiceFactoryList && globalServiceFactoryList->count() > 0) || m_launchedByRouter) m_connectNow = true;
  const bool result = m_connectNow ? connectToServiceRouter(rt) : true;
  // Set after a failed connection too: it marks the end of the start-up steps, not their success.
  m_startupDone = true;
  return result;
}

// ---- Global functions ------------------------------------------------------------------------

bool startupServiceRouterProxy(bool persistent, int* argc, char** argv, const char* programId, bool privateRouter,
                               RetryHandler* rt, bool connectNow, bool mayLaunch) {
  // A service factory may already have made the client; this covers a process that has constructed
  // none.
  if (!globalServiceRouterProxy) globalServiceRouterProxy = new ServiceRouter_Proxy;
  return globalServiceRouterProxy->startup(persistent, argc, argv, programId, privateRouter, rt, connectNow,
                                           mayLaunch);
}

void shutdownServiceRouterProxy(bool waitForChildren) {
  ServiceRouter_Proxy* proxy = globalServiceRouterProxy;
  if (!proxy) return;
  // The wait choice must be stored before the release, because the destructor reads it in
  // waitForChildren. The global pointer stays set until the release returns, so the timeout
  // callback can still find the client. A second call finds null and does nothing.
  proxy->disconnect(nullptr);
  proxy->setWaitForChildren(waitForChildren);
  proxy->release();
  globalServiceRouterProxy = nullptr;
}

void setReportAbnormalShutdown(bool report) { reportAbnormalShutdown = report; }

// Has no effect; startup calls it for a client launched by the router, before
// serviceRouterStartupHook.
void serviceRouterLaunchedHook() {}

// Has no effect; startup calls it once the command line is parsed and before the first log line
// and any connection attempt.
void serviceRouterStartupHook() {}

void serviceRouterWaitTimeout(int handle, const char* name) {
  // Names without "svc_router" are ignored, so a wait for a plugin child would report nothing
  // here.
  if (!globalServiceRouterProxy || !name || !std::strstr(name, "svc_router")) return;
  uint32_t code = 0;
  // Only a handle whose process is confirmed to be still running goes on to the probe; a failed
  // query or an ended process is reported and the work stops.
  if (plat_process_exit_code(static_cast<PlatHandle>(handle), &code) < 0 || code != PLAT_STILL_ACTIVE) {
    std::fprintf(stderr, "svc_router apparently still exists, but we cannot find its PID.\n");
    return;
  }
  const char* host = nullptr;
  int32_t port = 0;
  if (!globalServiceRouterProxy->getLocation(&host, &port, nullptr)) return;
  // The host is copied, so the attempts and messages below do not depend on the pointer that
  // getLocation gave out.
  std::string hostText = host ? host : "";
  // A separate client asks the questions, because the global one is already being shut down. It is
  // never stored in globalServiceRouterProxy, and each way out from here on must release it.
  auto* probe = new ServiceRouter_Proxy;
  if (!probe->connectTo(true, hostText.c_str(), port, nullptr)) {
    std::fprintf(stderr, "Unable to connect to sr_host %s, trying again with 127.0.0.1.\n", hostText.c_str());
    // The second attempt keeps the port and changes only the host, which helps when the router
    // runs on this machine but its recorded host name cannot be reached.
    if (!probe->connectTo(true, "127.0.0.1", port, nullptr)) {
      std::fprintf(stderr, "Unable to connect to svc_router which is apparently still alive.\n");
      probe->release();
      return;
    }
  }
  ConnectedPluginInfoList list;
  if (probe->isAlive() && probe->getConnectedPluginInfo(nullptr, &list)) {
    if (list.count <= 0) {
      std::fprintf(stderr, "Timed out waiting for svc_router to disconnect, but found no plugins still connected.\n");
    } else {
      std::fprintf(stderr, "Plugins still connected to svc_router:\n");
      for (int32_t i = 0; i < list.count; ++i) {
        const ConnectedPluginInfo& info = list.data[i];
        std::fprintf(stderr, "\tPlugin: %s (PID=%d), Persistent: %d, Plugin ID: %d\n", info._exec ? info._exec : "",
                     info._pid, info._persistent ? 1 : 0, info._pluginID);
      }
      // The probe is itself connected to the router, so its id is printed to let the reader tell
      // it apart from the plugins listed above.
      std::fprintf(stderr, "I am plugin ID: %d\n", probe->getPluginId());
    }
  } else {
    std::fprintf(stderr, "Unable to get connected plugin info from svc_router.\n");
  }
  probe->release();
}

bool hasServiceRouterConnectOption(int argc, char** argv) {
  if (!argv) return false;
  // The last entry is not examined, because each of these options needs a value after it: with
  // "prog" and "-connect_servicerouter" alone the result is false.
  for (int i = 0; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (std::strcmp(arg, "-connect_servicerouter") == 0 || std::strcmp(arg, "-sr_connect_servicerouter_host") == 0 ||
        std::strcmp(arg, "-sr_connect_servicerouter_port") == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// The router options and the entries each takes; `valued` options count
// only when another entry follows them.
struct OptionEntry {
  const char* name;
  int entries;
  // Kept apart from the entry count because the two can differ: "-sr_log_full_message" takes up
  // one entry but is accepted only when another follows.
  bool needsFollower;
};

constexpr OptionEntry kOptions[] = {
    {"-connect_servicerouter", 2, true},  {"-sr_connect_servicerouter_host", 2, true},
    {"-sr_connect_servicerouter_port", 2, true}, {"-sr_log", 2, true},
    {"-sr_log_router", 2, true},          {"-sr_log_all", 2, true},
    {"-sr_log_router_internal", 2, true}, {"-sr_zone", 2, true},
    {"-sr_client_start_cookie", 2, true}, {"-sr_debug", 2, true},
    {"-sr_stop_debug", 2, true},          {"-sr_debugger", 2, true},
    {"-sr_debugger_opts", 2, true},       {"-sr_debug_debugger", 2, true},
    {"-sr_debug_debugger_opts", 2, true}, {"-sr_dir", 2, true},
    {"-sr_debug_format", 2, true},        {"-sr_log_full_message", 1, true},
    {"-sr_shared", 1, false},             {"-sr_private", 1, false},
    {"-sr_reuse", 1, false},              {"-sr_new", 1, false},
    {"-sr_debug_startup", 1, false},
};

}  // namespace

// On success entries receives how many arguments the option takes up, so a caller can step over
// them; on false it is left as it was. With "prog", "-sr_log", "x" and index 1 the result is true
// with 2 entries; without "x" it is false.
bool isServiceRouterOption(int argc, char** argv, int index, int* entries) {
  if (argc == 0 || !argv || index < 0 || index > argc - 1 || !argv[index]) return false;
  for (const OptionEntry& option : kOptions) {
    if (std::strcmp(argv[index], option.name) != 0) continue;
    if (option.needsFollower && index + 1 > argc - 1) return false;
    if (entries) *entries = option.entries;
    return true;
  }
  return false;
}

// ---- The overridable requests ----------------------------------------------------------------

void ServiceRouter_Proxy::send_DebugPlugin(const char* plugin_name, bool do_debug, const char* debugger,
                                           const char* debugger_opts, SRStringArray debug_format, bool sendNow,
                                           RetryHandler* rt, STPStatus* status) {
  // This and most of the overrides below pass their arguments on unchanged. Three do more:
  // send_RequestServiceConnection adds the name and value pairs, send_ReleaseRN updates
  // m_knownRNs, and send_ValueOfNameOnPluginResponseEvent fixes the last argument.
  ServiceRouter_plugin_Impl::send_DebugPlugin(plugin_name, do_debug, debugger, debugger_opts, debug_format, sendNow,
                                              rt, status);
}

void ServiceRouter_Proxy::send_RequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool sendNow,
                                                    RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_RequestPluginConnect(host, port, cookie, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_RequestPluginIdForService(int32_t cookie, const char* serviceName,
                                                         const char* working_dir, bool startup_if_not_running,
                                                         bool sendNow, RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running,
                                                            sendNow, rt, status);
}

void ServiceRouter_Proxy::send_RequestServiceRouterDisconnect(bool sendNow, RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_RequestServiceRouterDisconnect(sendNow, rt, status);
}

void ServiceRouter_Proxy::send_RequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                                        const char* working_dir, bool local_only,
                                                        int32_t client_cookie, bool no_reuse, bool client_start,
                                                        bool direct_connect, int32_t direct_connect_port,
                                                        bool sendNow, RetryHandler* rt, STPStatus* status) {
  // Names and values alternate in one flat array, so two resolvers that take part give four
  // entries in the order name, value, name, value. The texts are not copied here; the array itself
  // lives until the base call has returned.
  std::vector<char*> pairs;
  for (NameValueResolver* resolver : m_resolvers) {
    if (!resolver->isSentWithRequests()) continue;
    const char* name = resolver->getName();
    pairs.push_back(const_cast<char*>(name));
    pairs.push_back(const_cast<char*>(resolver->getValue(name)));
  }
  // The count is the number of texts, not of pairs, and an empty list is passed as 0 with a null
  // pointer.
  const SRStringArray list{static_cast<int32_t>(pairs.size()), pairs.empty() ? nullptr : pairs.data()};
  ServiceRouter_plugin_Impl::send_RequestServiceConnection(serviceName, providingPluginID, list, working_dir,
                                                           local_only, client_cookie, no_reuse, client_start,
                                                           direct_connect, direct_connect_port, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_DropServiceConnection(int32_t localRN, int32_t serviceRN, bool sendNow,
                                                     RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_DropServiceConnection(localRN, serviceRN, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool sendNow,
                                                       RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_ConnectionAcceptedEvent(serviceRN, remoteRN, accept, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_StartPluginEvent(int32_t cookie, bool success, const char* error_message, bool sendNow,
                                                RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_StartPluginEvent(cookie, success, error_message, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_SetWorkingDir(const char* working_dir, bool sendNow, RetryHandler* rt,
                                             STPStatus* status) {
  ServiceRouter_plugin_Impl::send_SetWorkingDir(working_dir, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_PersistentService(bool persistent, bool sendNow, RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_PersistentService(persistent, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_NumPersistentServices(int32_t* num_persistent, int32_t* num_total, RetryHandler* rt,
                                                     STPStatus* status) {
  ServiceRouter_plugin_Impl::send_NumPersistentServices(num_persistent, num_total, rt, status);
}

void ServiceRouter_Proxy::send_ReserveRNBlock(int32_t count, bool sendNow, RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_ReserveRNBlock(count, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_ReleaseRN(int32_t rn, bool sendNow, RetryHandler* rt, STPStatus* status) {
  // The number is forgotten before the request goes out, so the client no longer treats it as
  // known while the release is under way.
  m_knownRNs.erase(rn);
  ServiceRouter_plugin_Impl::send_ReleaseRN(rn, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_RegisterServiceList(SRStringArray name_list, bool sendNow, RetryHandler* rt,
                                                   STPStatus* status) {
  ServiceRouter_plugin_Impl::send_RegisterServiceList(name_list, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_RequestValueOfNameOnPlugin(int32_t plugin_id, const char* name, bool sendNow,
                                                          RetryHandler* rt, STPStatus* status) {
  ServiceRouter_plugin_Impl::send_RequestValueOfNameOnPlugin(plugin_id, name, sendNow, rt, status);
}

void ServiceRouter_Proxy::send_ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                                const char* name, const char* value) {
  // The caller has no say in the last argument: the base request is given true each time.
  ServiceRouter_plugin_Impl::send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true);
}
