/*
 * Takes one router from its arguments to its exit code. run reads the arguments and opens the
 * listening socket; serve publishes the port and repeats onePass until there is a reason to end;
 * shutDown then makes more such passes for a bounded time. The two listeners register with the
 * global IdleNotifier, and through it the passes accept plugins and wake up for a termination
 * signal. The socket listens before its port is published and stays open until the port file has
 * been dealt with.
 */
#include "svc_router_run.h"

#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_signal.h"
#include "sr_portfile.h"
#include "stp_transport.h"
#include "svc_router_core.h"
#include "svc_router_deadline.h"
#include "ut_idle.h"

namespace svc_router {

namespace {

constexpr const char* kShutdownMessage = "svc_router is shutting down.";

// Takes each plugin that connects to the listening socket.
class AcceptListener : public SocketListener {
 public:
  AcceptListener(PlatSocket socket, Router& router) : m_socket(socket), m_router(router) {
    IdleNotifier::getGlobalNotifier()->addSocketListener(this);
  }
  // The notifier holds a plain pointer to this object, so it must be taken out before the object
  // dies. The notifier itself may be gone by then, hence the test.
  ~AcceptListener() override {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeSocketListener(this);
  }
  // A copy would not be registered, yet its destructor would ask for a removal.
  AcceptListener(const AcceptListener&) = delete;
  AcceptListener& operator=(const AcceptListener&) = delete;

  bool hasSocket() override { return true; }
  int64_t getSocket() override { return m_socket; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  // Takes one connection per call. When the accept fails, nothing is added and the loop goes on.
  void onReadable(int) override {
    STPStatus status;
    const PlatSocket client = STPTransport::acceptClient(m_socket, false, &status);
    if (client >= 0) m_router.addPlugin(client);
  }
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}

 private:
  PlatSocket m_socket;
  Router& m_router;
};

// Makes the loop's wait end when SIGTERM or SIGINT arrives; the loop then
// reads plat_termination_signal.
class TerminationWatch : public ObjectListener {
 public:
  // With a zero handle nothing is registered; a signal is then noticed when the current pass ends.
  explicit TerminationWatch(PlatHandle handle) : m_watched(handle) {
    if (m_watched) IdleNotifier::getGlobalNotifier()->addObjectListener(this);
  }
  ~TerminationWatch() override {
    if (m_watched) {
      if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeObjectListener(this);
    }
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  bool isActive() override { return m_watched != 0; }
  uint64_t getHandle() override { return m_watched; }
  void onSignaled() override {}

 private:
  PlatHandle m_watched;
};

// Idle work and timers run before the wait for sockets, and afterPass comes last, so the router
// can act on what this pass brought in.
void onePass(IdleNotifier* notifier, Router& router, int32_t waitMs) {
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  notifier->notifySocketActivity(waitMs, true, false);
  router.afterPass();
}

// Tells the plugins to shut down and runs passes until their connections
// have taken it, the plugins have gone, or the drain time is over.
void shutDown(IdleNotifier* notifier, Router& router) {
  router.shutdownPlugins(kShutdownMessage);
  const uint32_t start = svcTickNow();
  // A plugin that stays connected with no output queued does not hold up the end. Each wait is cut
  // to the time left: 1500 ms into the 2000 ms drain, a pass gets 500 ms.
  while (router.pluginCount() > 0 && router.anyOutputQueued() && !svcDeadlinePassed(start, kShutdownDrainMs)) {
    onePass(notifier, router, svcMsLeft(start, kShutdownDrainMs));
  }
}

std::string portFileName(const Options& options) {
  char* name = serviceRouterFileName(options.zone.c_str());
  std::string s = name ? name : "";
  gen_hook_free(name);
  return s;
}

// Publishes the port under the lock: false, with the reason told, when
// another router of the zone runs or the file cannot be written.
bool publishPort(const Options& options, int32_t port, std::unique_ptr<ServiceRouterPortFile>* file) {
  const char* zone = options.zone.c_str();
  ServiceRouterFileLock lock{};
  if (!lockServiceRouterFiles(&lock, zone, nullptr, nullptr)) {
    unlockServiceRouterFiles(&lock);
    gen_error("cannot lock the port file %s\n", portFileName(options).c_str());
    return false;
  }
  bool ok = false;
  if (const int running = readServiceRouterPort(zone, nullptr, nullptr)) {
    gen_error("a service router already runs for this zone on port %d (port file %s)\n", running,
              portFileName(options).c_str());
  } else {
    *file = std::make_unique<ServiceRouterPortFile>(port, zone, nullptr, nullptr);
    ok = (*file)->written();
    if (!ok) gen_error("cannot publish the port in %s\n", portFileName(options).c_str());
  }
  unlockServiceRouterFiles(&lock);
  return ok;
}

// Removes the port file while it still names this router.
void withdrawPort(const Options& options, int32_t port, ServiceRouterPortFile& file) {
  const char* zone = options.zone.c_str();
  ServiceRouterFileLock lock{};
  if (lockServiceRouterFiles(&lock, zone, nullptr, nullptr) && readServiceRouterPort(zone, nullptr, nullptr) == port) {
    file.remove();
  }
  unlockServiceRouterFiles(&lock);
}

int serve(const Options& options, PlatSocket listening, int32_t port) {
  std::unique_ptr<ServiceRouterPortFile> file;
  if (!publishPort(options, port, &file)) return 1;
  gen_fprintf(stdout, "svc_router: listening on 127.0.0.1 port %d, port file %s\n", port, portFileName(options).c_str());
  // Stdout may be a pipe with full buffering; without the flush, a program waiting for this line
  // might not see it while the router runs.
  std::fflush(stdout);
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  {
    // Destroyed in reverse order: the acceptor, which refers to the router, goes before it, and
    // both are gone when the port file is withdrawn.
    Router router(options, port);
    AcceptListener acceptor(listening, router);
    TerminationWatch watch(plat_watch_termination());
    while (plat_termination_signal() == 0 && !router.stopRequested() && !router.idleExitDue()) {
      onePass(notifier, router, kPassMs);
    }
    if (options.verbose) gen_fprintf(stderr, "svc_router: ending\n");
    shutDown(notifier, router);
  }
  withdrawPort(options, port, *file);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // From the start, an end asked for is an orderly one.
  plat_watch_termination();
  Options options;
  std::string error;
  if (!parseOptions(args, &options, &error)) {
    gen_fprintf(stderr, "svc_router: error: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    gen_fprintf(stdout, "%s", usageText());
    std::fflush(stdout);
    return 0;
  }
  STPStatus status;
  // A copy, because getListenSocket stores the port the system chose in it; options.port keeps the
  // port asked for.
  int32_t port = options.port;
  const PlatSocket listening =
      port == 0 ? STPTransport::getListenSocket(&port, &status, true) : STPTransport::getListenSocket(port, &status, true);
  if (listening == 0 || status.code != 0) {
    gen_error("cannot listen on 127.0.0.1 port %d: %s\n", options.port, status.text ? status.text : "");
    // A socket can come back together with an error status, and it still has to be closed.
    if (listening != 0) STPTransport::closeListenSocket(listening);
    return 1;
  }
  const int code = serve(options, listening, port);
  STPTransport::closeListenSocket(listening);
  return code;
}

}  // namespace svc_router
