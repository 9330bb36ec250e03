// The router client's requests to the router, the handlers that file the
// router's answers, and the answers to other plugins' value requests.
//
// Answers are filed only while someone waits for them: a request records
// its cookie (or plugin and name) as awaited before its wait and forgets it
// when the wait ends, so that an answer that comes after its waiter gave up
// is dropped instead of kept for the life of the client. The name/value
// cache holds at most SR_VALUE_CACHE_LIMIT entries; the oldest go first.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gen_envtime.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "servicerouter_proxy.h"
#include "stp_callctx.h"
#include "ut_cmdline.h"
#include "ut_retryhandler.h"

namespace {

char* copyOrNull(const char* text) { return text ? gen_strdup(text) : nullptr; }

// Draws from one shared counter, so plugin id, launch and connect requests get different cookies
// and can share m_awaitedCookies.
int32_t nextCookie() { return ++serviceRouterRequestCookie; }

}  // namespace

// ---- Handlers ------------------------------------------------------------------------------------

void ServiceRouter_Proxy::msg_LocationEvent(const char* hostname, int32_t port) {
  // The first location stays. A host set by "-sr_connect_servicerouter_host" also counts, so a
  // later event changes neither host nor port.
  if (m_host) return;
  // A missing name is stored as an empty string, because getLocation takes a non-null m_host as
  // the sign that the answer has come.
  m_host = gen_strdup(hostname ? hostname : "");
  m_port = port;
}

void ServiceRouter_Proxy::msg_PluginId(int32_t plugin_id) {
  m_pluginId = plugin_id;
  // Only the low 16 bits go into the chain origin: plugin id 70000 gives 4464.
  stpSetChainOrigin(plugin_id & 0xFFFF);
}

void ServiceRouter_Proxy::msg_PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name,
                                                          int32_t plugin_id, bool found) {
  if (!m_awaitedCookies.count(cookie)) return;
  // For a new cookie the lookup creates a null entry, and deleting null is harmless. A second
  // answer to the same cookie replaces the first without leaking it.
  delete m_pluginIdReplies[cookie];
  m_pluginIdReplies[cookie] = new PluginIdForServiceReply(service_name, plugin_id, found);
}

void ServiceRouter_Proxy::msg_PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) {
  if (!m_awaitedCookies.count(cookie)) return;
  // The entry is added with null errors, and the text is copied once below for both cases. For a
  // repeated answer the old text must be freed first.
  auto [it, added] = m_pluginConnectedReplies.try_emplace(cookie, PluginConnected{pluginID, nullptr});
  if (!added) {
    gen_hook_free(it->second.errors);
    it->second.pluginId = pluginID;
  }
  it->second.errors = copyOrNull(errors);
}

void ServiceRouter_Proxy::msg_ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name, const char* value) {
  if (!name) return;
  // The cache is updated before the check for a waiter, so a value that comes late or without a
  // request still serves later lookups.
  cacheValue(plugin_id, name, value);
  const PluginNameKey key{plugin_id, name};
  if (!m_awaitedValues.count(key)) return;
  // A null value also creates an entry. waitForValueOfName looks for the key and not the value, so
  // "no value" ends the wait too.
  char*& reply = m_valueReplies[key];
  gen_hook_free(reply);
  reply = copyOrNull(value);
}

void ServiceRouter_Proxy::msg_ConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound,
                                                  bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                                                  int32_t plugin_id, int32_t plugin_pid, const char* shared_object_name,
                                                  int32_t client_cookie, const char* error_msg) {
  // Connection replies have their own set of awaited cookies, separate from the one used for
  // launches and plugin ids.
  if (!m_awaitedConnections.count(client_cookie)) return;
  ConnectionReplyEvent reply;
  reply.serviceName = serviceName ? serviceName : "";
  reply.localRN = localRN;
  reply.wasFound = wasFound;
  reply.isSharedObject = is_shared_object;
  reply.wasAccepted = wasAccepted;
  reply.serviceRN = serviceRN;
  reply.pluginId = plugin_id;
  reply.pluginPid = plugin_pid;
  // The string fields cannot hold null, so this flag and hasErrorMsg record whether the text was
  // absent or merely empty.
  reply.hasSharedObjectName = shared_object_name != nullptr;
  reply.sharedObjectName = shared_object_name ? shared_object_name : "";
  reply.clientCookie = client_cookie;
  reply.hasErrorMsg = error_msg != nullptr;
  reply.errorMsg = error_msg ? error_msg : "";
  m_connectionReplies.push_back(std::move(reply));
}

void ServiceRouter_Proxy::msg_ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                                                 const char* name) {
  // A reply goes out even when no resolver knows the name. It then carries null, so the asking
  // plugin need not wait for its time to run out.
  send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, resolveValue(name));
}

// Among the resolvers of that name the last in list order (the first added)
// answers; none gives null.
const char* ServiceRouter_Proxy::resolveValue(const char* name) {
  const char* value = nullptr;
  if (!name) return value;
  for (NameValueResolver* resolver : m_resolvers) {
    const char* own = resolver->getName();
    // The loop does not stop at a match, so later matches overwrite earlier ones.
    // addNameValueResolver adds at the front, which puts the first added resolver last.
    if (own && std::strcmp(own, name) == 0) value = resolver->getValue(name);
  }
  return value;
}

// Stores or refreshes one value. A null value is kept as an empty optional, which records that the
// plugin has no such value and spares another request.
void ServiceRouter_Proxy::cacheValue(int32_t pluginId, const char* name, const char* value) {
  const PluginNameKey key{pluginId, name};
  auto [it, added] = m_valueCache.try_emplace(key);
  it->second = value ? std::optional<std::string>(value) : std::nullopt;
  // A refreshed entry keeps its old place in the queue, so eviction goes by first insertion and
  // not by last use. Queueing the key again would let one key fill several places.
  if (!added) return;
  m_valueCacheOrder.push_back(key);
  // One new key is added per call, so removing one entry is enough to get back to the limit. Map
  // and queue must lose the same key.
  if (m_valueCacheOrder.size() <= SR_VALUE_CACHE_LIMIT) return;
  m_valueCache.erase(m_valueCacheOrder.front());
  m_valueCacheOrder.pop_front();
}

// Null has two meanings here, and present tells them apart: true means a cached "no value", false
// means not cached. The returned pointer belongs to the cache and ends when the entry is refreshed
// or evicted.
const char* ServiceRouter_Proxy::cachedValue(int32_t pluginId, const char* name, bool* present) const {
  auto found = m_valueCache.find(PluginNameKey{pluginId, name});
  *present = found != m_valueCache.end();
  return *present && found->second ? found->second->c_str() : nullptr;
}

// ---- Requests ------------------------------------------------------------------------------------

bool ServiceRouter_Proxy::getLocation(const char** host, int32_t* port, RetryHandler* rt) {
  // A known host is answered without contacting the router. Otherwise the request is sent and
  // msg_LocationEvent fills both fields during the wait.
  if (!m_host) {
    if (!ensureConnected(nullptr)) return false;
    ServiceRouter_plugin_Impl::send_RequestLocation(false);
    if (!replyWait(rt, false, nullptr, [this] { return m_host != nullptr; })) return false;
  }
  // The caller gets the client's own string and must not free it.
  if (host) *host = m_host;
  if (port) *port = m_port;
  return true;
}

// Sends the request under a new cookie and waits for the answer with the same cookie. Returns -1
// without a connection or an answer; found is left untouched when the connection fails.
int32_t ServiceRouter_Proxy::getPluginIdForService(const char* serviceName, const char* workingDir, RetryHandler* rt,
                                                   bool startIfNotRunning, bool* found) {
  const int32_t cookie = nextCookie();
  if (!ensureConnected(rt)) return -1;
  send_RequestPluginIdForService(cookie, serviceName, workingDir, startIfNotRunning, false, rt);
  PluginIdForServiceReply* reply = waitForPluginIdReply(cookie, rt);
  // No answer is reported as not found. Callers that pass no found pointer see just the id from
  // the reply.
  if (found) *found = reply && reply->found;
  const int32_t pluginId = reply ? reply->pluginId : -1;
  delete reply;
  return pluginId;
}

int32_t ServiceRouter_Proxy::launchPlugin(char** argv, int argc, RetryHandler* rt, bool clientStart, char** errors,
                                          const char* workingDir) {
  // An empty command or a missing router gives -1 and leaves errors unset, so callers should
  // initialize that pointer.
  if (argc == 0 || !argv || !argv[0] || !*argv[0] || !ensureConnected(rt)) return -1;
  const int32_t cookie = nextCookie();
  // Copies the pointers but not the strings; argv must stay valid until the send returns.
  std::vector<char*> args(argv, argv + argc);
  ServiceRouter_plugin_Impl::send_RequestPluginLaunch(SRStringArray{argc, args.data()}, cookie, clientStart,
                                                      workingDir, false, rt);
  return waitForPluginConnected(cookie, rt, errors);
}

int32_t ServiceRouter_Proxy::launchPlugin(const char* commandLine, RetryHandler* rt, bool clientStart,
                                          char** errors) {
  int count = 0;
  // launchPlugin checks the split result, so an empty command line ends in -1 there. The argument
  // array is freed here after the wait is over.
  char** argv = ut_split_command_line(commandLine, &count, false, false);
  const int32_t result = launchPlugin(argv, count, rt, clientStart, errors, nullptr);
  ut_free_argv(argv);
  return result;
}

int32_t ServiceRouter_Proxy::connectPlugin(const char* host, int32_t port, RetryHandler* rt, char** errors) {
  // Stands for the missing or empty host and is replaced below if the router cannot be reached.
  // Once the request is sent, the error text comes from the reply instead.
  const char* error = "Invalid host specified.";
  if (host && *host) {
    if (ensureConnected(rt)) {
      const int32_t cookie = nextCookie();
      send_RequestPluginConnect(host, port, cookie, false, rt);
      return waitForPluginConnected(cookie, rt, errors);
    }
    error = "Unable to connect to ServiceRouter.";
  }
  // The text is allocated, as it is on the reply path, so the caller frees it in the same way in
  // both cases.
  if (errors) *errors = gen_strdup(error);
  return -1;
}

// Waits for the answer to a launch or connect request. Returns -1 if none came, in which case
// errors is not written; otherwise it returns the plugin id from the reply.
int32_t ServiceRouter_Proxy::waitForPluginConnected(int32_t cookie, RetryHandler* rt, char** errors) {
  m_awaitedCookies.insert(cookie);
  replyWait(rt, true, nullptr, [this, cookie] { return m_pluginConnectedReplies.count(cookie) != 0; });
  // From here on msg_PluginConnectedEvent drops answers to this cookie. The map is searched
  // afterwards, so its content and not the result of replyWait decides.
  m_awaitedCookies.erase(cookie);
  auto found = m_pluginConnectedReplies.find(cookie);
  if (found == m_pluginConnectedReplies.end()) return -1;
  // The small struct is copied out before its entry is erased. The error text then passes to the
  // caller, or is freed if nobody asked for it.
  const PluginConnected reply = found->second;
  m_pluginConnectedReplies.erase(found);
  if (errors) {
    *errors = reply.errors;
  } else {
    gen_hook_free(reply.errors);
  }
  return reply.pluginId;
}

// The reply is taken out of the map and belongs to the caller, as getPluginIdForService shows by
// deleting it. Null means that the wait ended without an answer.
PluginIdForServiceReply* ServiceRouter_Proxy::waitForPluginIdReply(int32_t cookie, RetryHandler* rt) {
  m_awaitedCookies.insert(cookie);
  replyWait(rt, true, nullptr, [this, cookie] { return m_pluginIdReplies.count(cookie) != 0; });
  m_awaitedCookies.erase(cookie);
  auto found = m_pluginIdReplies.find(cookie);
  if (found == m_pluginIdReplies.end()) return nullptr;
  PluginIdForServiceReply* reply = found->second;
  m_pluginIdReplies.erase(found);
  return reply;
}

const char* ServiceRouter_Proxy::getValueOfNameOnPlugin(int32_t pluginId, const char* name, RetryHandler* rt) {
  if (!name) return nullptr;
  bool present = false;
  const char* cached = cachedValue(pluginId, name, &present);
  // A cached "no value" also returns here, as null, without asking the router again.
  if (present) return cached;
  STPStatus status;
  send_RequestValueOfNameOnPlugin(pluginId, name, false, rt, &status);
  if (status.code != 0) return nullptr;
  // The waited copy is not needed, since msg_ValueOfNameOnPluginEvent has put the same value into
  // the cache. Reading it from there gives the caller a pointer that it does not own.
  gen_hook_free(waitForValueOfName(pluginId, name, rt));
  return cachedValue(pluginId, name, &present);
}

// Returns the allocated copy filed by the handler, to be freed by the caller. Null means no answer
// or an answer without a value.
char* ServiceRouter_Proxy::waitForValueOfName(int32_t pluginId, const char* name, RetryHandler* rt) {
  if (!name) return nullptr;
  const PluginNameKey key{pluginId, name};
  // The same plugin and name can be awaited more than once, so the position is kept and just this
  // waiter's entry is removed. Erasing by key would also forget the other waiters.
  const auto awaited = m_awaitedValues.insert(key);
  replyWait(rt, true, nullptr, [this, &key] { return m_valueReplies.count(key) != 0; });
  m_awaitedValues.erase(awaited);
  auto found = m_valueReplies.find(key);
  if (found == m_valueReplies.end()) return nullptr;
  char* value = found->second;
  m_valueReplies.erase(found);
  return value;
}

const char* ServiceRouter_Proxy::getPluginCwd(int32_t pluginId, RetryHandler* rt) {
  bool present = false;
  const char* cached = cachedValue(pluginId, "cwd", &present);
  return present ? cached : getValueOfNameOnPlugin(pluginId, "cwd", rt);
}

// Resolves a relative path against the directory of the plugin it came from. With "/work" as that
// directory, "a/b.txt" becomes "/work/a/b.txt". Absolute paths, plugin id -1 and an unknown
// directory fall back to gen_fullpath in this process. The caller frees the result.
char* ServiceRouter_Proxy::resolvePathOnPlugin(int32_t pluginId, const char* path, RetryHandler* rt) {
  if (!path) return nullptr;
  if (gen_is_url(path)) return gen_strdup(path);
  if (!gen_path_is_absolute(path) && pluginId != -1 && globalServiceRouterProxy) {
    // The directory pointer belongs to the cache of the global client, so it is used at once and
    // not kept.
    if (const char* cwd = globalServiceRouterProxy->getPluginCwd(pluginId, rt)) {
      char* joined = gen_path_join_rel(cwd, path);
      gen_path_normalize(joined);
      return joined;
    }
  }
  return gen_fullpath(path);
}

char* ServiceRouter_Proxy::resolvePathForService(STPSpecClass* service, const char* path, RetryHandler* rt) {
  if (!path) return nullptr;
  if (gen_is_url(path)) return gen_strdup(path);
  const int32_t peer = getPeerPluginId(service);
  // Without a known peer the path is copied unchanged, whereas resolvePathOnPlugin with -1 would
  // make it a full path here.
  return peer != -1 ? resolvePathOnPlugin(peer, path, rt) : gen_strdup(path);
}

void ServiceRouter_Proxy::setEnvironmentVariable(const char* name, const char* value) {
  if (!name) return;
  // While the connection is still to come, the variable is stored for introduce() to send. Setting
  // a name twice keeps the later value, and null is stored as an empty string.
  if (delaysEnvironment() && !m_connected) {
    m_deferredEnvironment[name] = value ? value : "";
    return;
  }
  ServiceRouter_plugin_Impl::send_SetEnvironmentVariable(name, value, false);
}

// Returns null when the request leaves value unset.
char* ServiceRouter_Proxy::getEnvironmentVariable(const char* name) {
  char* value = nullptr;
  ServiceRouter_plugin_Impl::send_GetEnvironmentVariable(name, &value);
  return value;
}

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler* rt, STPStatus* status) {
  // Stored before the connection check, so that a call made early takes effect when
  // connectToServiceRouter passes m_persistent on to initializeConnection. Such a call returns
  // true although nothing was sent.
  m_persistent = persistent;
  if (!m_connected) return true;
  STPStatus local;
  // The outcome is needed for the result even when the caller passes no status.
  STPStatus* used = status ? status : &local;
  send_PersistentService(persistent, false, rt, used);
  return used->code == 0;
}

// Returns -1 on failure and leaves total unwritten, so -1 must not be taken for a count.
int32_t ServiceRouter_Proxy::getNumPersistentServices(RetryHandler* rt, int32_t* total) {
  STPStatus status;
  int32_t persistent = 0;
  int32_t all = 0;
  send_NumPersistentServices(&persistent, &all, rt, &status);
  if (status.code != 0) return -1;
  if (total) *total = all;
  return persistent;
}

bool ServiceRouter_Proxy::getConnectedPluginInfo(RetryHandler* rt, ConnectedPluginInfoList* list) {
  if (!list) return false;
  STPStatus status;
  ServiceRouter_plugin_Impl::send_GetConnectedPluginInfo(list, rt, &status);
  return status.code == 0;
}

// True means that the request was handed to the send call; it does not show that the router has
// ended.
bool ServiceRouter_Proxy::shutdownRouter(const char* message) {
  if (!ensureConnected(nullptr)) return false;
  ServiceRouter_plugin_Impl::send_ShutdownNow(message, true);
  return true;
}

// The list keeps the bare pointer, so the resolver has to outlive its place in the list. Adding at
// the front gives the earlier resolver precedence in resolveValue.
void ServiceRouter_Proxy::addNameValueResolver(NameValueResolver* resolver) { m_resolvers.push_front(resolver); }

int ServiceRouter_Proxy::numSentNameValues() const {
  int n = 0;
  for (const NameValueResolver* resolver : m_resolvers) n += resolver->isSentWithRequests() ? 1 : 0;
  return n;
}

// ---- Functions of the global client --------------------------------------------------------------

namespace {

int persistentCount(const ConnectedPluginInfoList& list) {
  int n = 0;
  for (int32_t i = 0; i < list.count; ++i) n += list.data[i]._persistent ? 1 : 0;
  return n;
}

}  // namespace

// Polls until fewer than two persistent services are connected and returns true, or returns false
// when the time is up. A limit of 0 or less returns false without asking the router.
bool waitForOtherPersistentServices(RetryHandler* rt, int limitMs) {
  const uint64_t start = ut_time_msecs();
  // The clamp comes before the conversion: -1 turned into an unsigned number would be an enormous
  // limit.
  while (ut_time_msecs() - start < static_cast<uint64_t>(std::max(limitMs, 0))) {
    ConnectedPluginInfoList list;
    // A missing client or a failed query ends the wait as well, since there is no list left to
    // watch. The list is made anew for each poll.
    if (!globalServiceRouterProxy || !globalServiceRouterProxy->getConnectedPluginInfo(rt, &list) ||
        list.count < 2 || persistentCount(list) < 2) {
      return true;
    }
    gen_sleep_ms(100);
  }
  return false;
}

// Returns true only if at least two persistent services were found and the report was printed.
// False covers both "nothing left over" and a query that failed.
bool reportPersistentServices(RetryHandler* rt) {
  ConnectedPluginInfoList list;
  if (!globalServiceRouterProxy || !globalServiceRouterProxy->getConnectedPluginInfo(rt, &list)) return false;
  const int persistent = persistentCount(list);
  if (list.count <= 1 || persistent < 2) return false;
  std::fprintf(stderr, "ERROR: %d persistent services still alive, only 1 expected. Still connected:\n", persistent);
  for (int32_t i = 0; i < list.count; ++i) {
    const ConnectedPluginInfo& info = list.data[i];
    // This process is left out of the lines but not of the total: with three persistent services
    // including our own, the heading says 3 and two lines follow.
    if (!info._persistent || info._pluginID == globalServiceRouterProxy->getPluginId()) continue;
    // A plugin may have no executable name, null or empty, and is then listed as unnamed.
    if (info._exec && *info._exec) {
      std::fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", info._exec, info._pluginID, 1);
    } else {
      std::fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n", info._pluginID, 1);
    }
  }
  return true;
}
