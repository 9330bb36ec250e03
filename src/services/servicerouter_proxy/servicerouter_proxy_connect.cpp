// Finding the service router, opening the router transport, negotiating and
// introducing the process, and the reply wait of every request.
#include <vector>

#include "gen_progenv.h"
#include "genout.h"
#include "servicerouter_proxy.h"
#include "servicerouter_util.h"
#include "sr_portfile.h"
#include "stp_callctx.h"
#include "stp_socketlistener.h"

namespace {

// The router's address: it runs on this machine.
constexpr char kLoopback[] = "127.0.0.1";
// The router transport's first buffer size.
constexpr int32_t kRouterBufferSize = 0x8000;

// Releases the router-file locks on every way out of the connection.
class HeldLock {
 public:
  // Covers the early returns of connectToServiceRouter: whichever one is taken, the lock goes when
  // the local HeldLock does.
  ~HeldLock() { release(); }
  // m_held is set before the attempt, so a lock call that fails is still followed by the unlock
  // call when the holder is released. m_lock is reset first, so a lock still held here would be
  // lost; call release() before taking again.
  bool take(const char* zone, const char* programId, const char* dir) {
    m_lock = ServiceRouterFileLock{};
    m_held = true;
    return lockServiceRouterFiles(&m_lock, zone, programId, dir);
  }
  // Clearing m_held makes a second call do nothing, which lets connectToServiceRouter release
  // early and leave the destructor to run as well.
  void release() {
    if (m_held) unlockServiceRouterFiles(&m_lock);
    m_held = false;
  }

 private:
  ServiceRouterFileLock m_lock{};
  bool m_held = false;
};

}  // namespace

bool ServiceRouter_Proxy::ensureConnected(RetryHandler* rt) { return m_connected || connectToServiceRouter(rt); }

// A launch fails in this client whatever the arguments. Private routers, missing routers and the
// second attempt in connectToServiceRouter therefore end in false, as does startupMe.
bool ServiceRouter_Proxy::launchServiceRouter(RetryHandler*, bool) {
  gen_error("A non-IDE application attempts to launch svc_router");
  return false;
}

// Picks one route to a transport: the router that launched us, a private router, a fixed port, or
// the port recorded in the router files. The chosen transport is then initialized. A router found
// through the files gets a second chance by replacement if that initialization fails.
bool ServiceRouter_Proxy::connectToServiceRouter(RetryHandler* rt) {
  // A nested call, made while an attempt is still running, fails at once instead of replacing the
  // transport the outer call is working on.
  if (m_connecting) return false;
  ScopedRestore restore(&m_connecting);
  m_connecting = true;
  if (m_launchedByRouter && (m_new || m_private)) {
    gen_warning("Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n");
  }
  if (!m_mayLaunch && (m_new || m_private)) return false;
  HeldLock lock;
  // Becomes true only when the recorded port accepted a connection. The other routes have no stale
  // router to replace, so they do not reach the second attempt below.
  bool found = false;
  if (m_launchedByRouter) {
    if (!connectTransport(kLoopback, m_port, 0)) {
      gen_error("Unable to connect to ServiceRouter who launched us.\n");
      return false;
    }
  } else {
    if (m_new) removeServiceRouterFiles(m_zone, m_programId, m_routerDir);
    if (m_private) {
      if (!launchServiceRouter(rt, true)) {
        gen_warning("Unable to launch private service router.\n");
        return false;
      }
    } else if (m_port != 0) {
      if (!connectTransport(kLoopback, m_port, 0)) {
        gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n", m_port);
        return false;
      }
    } else {
      // The lock is taken before the port is read, so that the port and the decision to launch
      // rest on the same state of the files.
      if (!lock.take(m_zone, m_programId, m_routerDir)) {
        gen_error("Unable to lock service router file.\n");
        return false;
      }
      const int port = readServiceRouterPort(m_zone, m_programId, m_routerDir);
      // Port 0 means that there is no recorded router to try, so control falls through to the
      // launch, provided m_mayLaunch permits one.
      if (port != 0 && connectTransport(kLoopback, port, 0)) {
        found = true;
      } else if (!m_mayLaunch) {
        return false;
      } else if (!launchServiceRouter(rt, false)) {
        gen_warning(port == 0 ? "Unable to launch service router.\n"
                              : "Unable to connect to a running or launch a new servicerouter.\n");
        return false;
      }
      // With port 0 the launch is over and the lock can go now. With a recorded port it stays held
      // through initializeConnection and is released after a failure there or by the destructor.
      if (port == 0) lock.release();
    }
  }
  if (initializeConnection(m_persistent, rt)) return true;
  // Must come before the second take() below, which overwrites the lock record. Releasing a lock
  // that was not taken does nothing.
  lock.release();
  if (!found || !m_mayLaunch) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  gen_warning("Unable to connect to existing service router, attempting to start our own...\n");
  if (!lock.take(m_zone, m_programId, m_routerDir)) {
    gen_error("Unable to lock service router file.\n");
    return false;
  }
  // The recorded router accepted a connection but could not be initialized, so its files are
  // removed under the lock before a replacement is started.
  removeServiceRouterFiles(m_zone, m_programId, m_routerDir);
  if (!launchServiceRouter(rt, false)) {
    gen_warning("Unable to launch new servicerouter.\n");
    return false;
  }
  lock.release();
  if (initializeConnection(m_persistent, rt)) return true;
  gen_warning("Failed to initialize new service router.\n");
  return false;
}

// Opens a fresh transport and installs it for the router. The earlier listener is gone even when
// the connection fails, in which case m_routerListener is left null.
bool ServiceRouter_Proxy::connectTransport(const char* host, int32_t port, int32_t logId) {
  auto* transport = new STPTransport(kRouterBufferSize);
  delete m_routerListener;
  m_routerListener = new STPSocketListener(transport);
  STPStatus status;
  transport->connect(host, port, &status);
  if (status.code != 0) {
    delete m_routerListener;
    m_routerListener = nullptr;
    // The listener was built on this transport, so it is deleted first. The local hold is given up
    // on both ways out; on success that happens after setTransport has received the transport.
    transport->release();
    return false;
  }
  setTransport(transport, 2, 1, logId);
  transport->release();
  return true;
}

// Runs the handshake in a fixed order: negotiate, mark as connected, wait for the plugin id, then
// introduce the process.
bool ServiceRouter_Proxy::initializeConnection(bool persistent, RetryHandler* rt) {
  if (m_log) ServiceRouter_plugin_Impl::setLog(m_log);
  STPStatus status;
  negotiate(rt, &status);
  if (status.code != 0) {
    gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n", status.text ? status.text : "");
    return false;
  }
  // Set before the id wait and the introduction, because setPersistent sends nothing while
  // m_connected is false and ensureConnected would otherwise begin another connection.
  m_connected = true;
  m_everConnected = true;
  if (waitForPluginId(rt) && introduce(persistent, rt)) return true;
  // A router that went away during the introduction is not one to be
  // connected to: the next request connects again.
  if (!hasLiveTransport()) m_connected = false;
  return false;
}

// What the process tells the router once it has its plugin id.
bool ServiceRouter_Proxy::introduce(bool persistent, RetryHandler* rt) {
  STPStatus status;
  // The stored variables are not cleared after sending, so a later reconnection tells the new
  // router about them again.
  if (delaysEnvironment()) {
    for (const auto& [name, value] : m_deferredEnvironment) {
      send_SetEnvironmentVariable(name.c_str(), value.c_str(), false, rt);
    }
  }
  if (m_clientStartCookieGiven) {
    send_StartPluginEvent(m_clientStartCookie, true, "", false, rt, &status);
    if (status.code != 0) {
      gen_error("Unable to give the ServiceRouter the client start cookie.\n");
      return false;
    }
  }
  // Skipped only for a process that the router launched without a client start cookie. With
  // "-connect_servicerouter" alone nothing is sent; adding "-sr_client_start_cookie" makes the
  // directory go out.
  if (!m_launchedByRouter || m_clientStartCookieGiven) {
    send_SetWorkingDir(gen_getcwd(), false, nullptr, &status);
    if (status.code != 0) {
      gen_error("Unable to send our working directory to the ServiceRouter.\n");
      return false;
    }
  }
  if (!registerServices(rt, &status)) return false;
  if (m_debugPluginName || m_debugger || m_debuggerOptions || m_debugFormatCount > 0) {
    send_DebugPlugin(m_debugPluginName, !m_stopDebugging, m_debugger, m_debuggerOptions,
                     SRStringArray{m_debugFormatCount, m_debugFormat}, false);
  }
  // A persistent process sends no message here. Otherwise setPersistent(false) reports the state,
  // and its success decides the result of the introduction.
  return persistent || setPersistent(false, rt, &status);
}

// The factories of the global list, then the queued ones, all to await an
// RN from the router.
bool ServiceRouter_Proxy::registerServices(RetryHandler* rt, STPStatus* status) {
  // Borrows the name pointers of the factories; the vector has to live until the send below
  // returns.
  std::vector<char*> names;
  if (globalServiceFactoryList) {
    for (auto* node = globalServiceFactoryList->getList().first(); node; node = node->nextNode()) {
      names.push_back(const_cast<char*>(node->value->getName()));
      m_awaitingRN.push_back(node->value);
    }
  }
  for (ServiceFactory* factory : m_queuedFactories) {
    names.push_back(const_cast<char*>(factory->getName()));
    m_awaitingRN.push_back(factory);
  }
  // The queue is emptied before the send, so the factories stay in m_awaitingRN even if sending
  // the list fails.
  m_queuedFactories.clear();
  if (names.empty()) return true;
  send_RegisterServiceList(SRStringArray{static_cast<int32_t>(names.size()), names.data()}, false, rt, status);
  if (status->code == 0) return true;
  gen_error("Failed to send list of available services.\n");
  return false;
}

// -1 stands for no id yet. msg_PluginId stores the id while replyWait services the connection,
// which ends the wait.
bool ServiceRouter_Proxy::waitForPluginId(RetryHandler* rt) {
  if (m_pluginId != -1) return true;
  return replyWait(rt, true, nullptr, [this] { return m_pluginId != -1; });
}

bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler* rt) {
  if (m_connected) {
    gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
    return false;
  }
  m_persistent = persistent;
  if (!launchServiceRouter(rt, true)) {
    gen_warning("Unable to launch service router.\n");
    return false;
  }
  if (initializeConnection(persistent, rt)) return true;
  gen_warning("Unable to initialize service router.\n");
  return false;
}

bool ServiceRouter_Proxy::connectTo(bool persistent, const char* host, int32_t port, RetryHandler* rt) {
  if (!connectTransport(host, port, 0)) {
    gen_warning("Unable to connect to specified service router.\n");
    return false;
  }
  if (initializeConnection(persistent, rt)) return true;
  gen_warning("Unable to initialize service router.\n");
  return false;
}

// Takes a transport that the caller has already opened. Unlike connectTransport, it does not
// release the transport, so the caller's hold is unchanged.
bool ServiceRouter_Proxy::initializeOnTransport(bool persistent, STPTransport* transport, RetryHandler* rt) {
  setTransport(transport, 2, 1, 0);
  delete m_routerListener;
  m_routerListener = new STPSocketListener(transport);
  if (initializeConnection(persistent, rt)) return true;
  gen_warning("Warning: Unable to initialize service router.\n");
  return false;
}

// The result of the connection attempt is ignored: after a failure the caller gets whatever
// transport the base class holds.
STPTransport* ServiceRouter_Proxy::getTransport() {
  ensureConnected(nullptr);
  return ServiceRouter_plugin_Impl::getTransport();
}

// Services messages until arrived() is true, the connection goes down or the retry handler gives
// up. Returns true only if the awaited answer came. The testEndpoint flag adds this client's own
// isDown() to the checks, and connection adds a further transport.
bool ServiceRouter_Proxy::replyWait(RetryHandler* rt, bool testEndpoint, STPTransport* connection,
                                    const std::function<bool()>& arrived) {
  STPMessageDepthGuard depth(true);
  STP_RetryCondition condition(this);
  RetryHandler* handler = rt ? rt : getRetryHandler();
  STPTransport* router = ServiceRouter_plugin_Impl::getTransport();
  if (handler) {
    handler->start();
    handler->installRetryCondition(&condition);
  }
  bool done = false;
  for (;;) {
    if (handler) {
      handler->wait();
    } else if (router) {
      router->serviceOnce(10000, nullptr);
    }
    // Tested before the state of the connection, so an answer that came in just before the router
    // went away still counts.
    if ((done = arrived())) break;
    // Without a router transport this is false, so the loop ends after one pass instead of
    // spinning.
    const bool up = router && !router->isDown() && !(testEndpoint && isDown()) &&
                    !(connection && connection->isDown());
    if (!up || (handler && !handler->retryOp())) break;
  }
  if (handler) {
    // The condition is a local object, so the handler must let go of it before this function
    // returns.
    handler->uninstallRetryCondition(&condition);
    handler->finish();
  }
  return done;
}
