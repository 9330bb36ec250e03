#include "flashhost_router.h"

#include <algorithm>
#include <vector>

#include "flashhost_paths.h"
#include "indgen.h"
#include "servicerouter_proxy.h"
#include "sr_portfile.h"
#include "stp_retry.h"

namespace flashhost {

namespace {

constexpr char kProgramId[] = "flashhost";
constexpr char kLoopback[] = "127.0.0.1";

STPTransport* router_transport() {
  return globalServiceRouterProxy ? globalServiceRouterProxy->ServiceRouter_plugin_Impl::getTransport() : nullptr;
}

// The bound of every wait for the router: each wait may take the time
// limit. A step services the router transport that the client has at that
// moment (the client makes it while it connects) for no longer than the
// time left, so that a wait ends at its limit. It remembers whether a wait
// ran out of time.
class RouterWait : public RetryHandler {
 public:
  explicit RouterWait(uint32_t timeout_s) {
    setTimeLimit(static_cast<int32_t>(std::min(timeout_s, kMaxTimeoutS) * 1000));
  }

  bool retryOp() override {
    if (RetryHandler::retryOp()) return true;
    if (elapsed_ms() >= getTimeLimit()) m_expired = true;
    return false;
  }
  void wait() override {
    STPTransport* transport = router_transport();
    if (!transport) return m_pause.wait();
    transport->serviceOnce(std::clamp(getTimeLimit() - elapsed_ms(), 1, STP_SERVICE_WAIT_MS), nullptr);
  }

  bool expired() const { return m_expired; }

 private:
  int32_t elapsed_ms() const { return ut_tick_diff(ut_get_tickcount(), getStartTick()); }

  STPRetryHandler m_pause;  // without a transport: a short pause
  bool m_expired = false;
};

// A text of the router client's, given back to its allocator.
struct ClientText {
  ~ClientText() { gen_hook_free(text); }
  char* text = nullptr;
};

class RouterConnection : public ServiceConnection {
 public:
  explicit RouterConnection(uint32_t timeout_s) : m_wait(timeout_s), m_timeout_s(timeout_s) {}
  ~RouterConnection() override {
    if (m_service && globalServiceRouterProxy) {
      globalServiceRouterProxy->dropServiceConnection(m_service, &m_wait, false);
    }
    shutdownServiceRouterProxy(false);
  }
  RouterConnection(const RouterConnection&) = delete;
  RouterConnection& operator=(const RouterConnection&) = delete;

  // Starts the router client and connects it to the router.
  bool reach(const RouterOptions& router, std::string& error);
  // Asks the router for the service and connects the client endpoint.
  bool open(STPSpecClass& client, std::string& error);

 private:
  // Why a router that took the connection is of no use; "" when it is.
  std::string router_problem() const;

  RouterWait m_wait;
  uint32_t m_timeout_s;
  STPSpecClass* m_service = nullptr;
};

bool RouterConnection::reach(const RouterOptions& router, std::string& error) {
  // The router of no zone is the zone "" to the client: the same port file,
  // without the error that the client gives a process without a zone.
  std::vector<std::string> words{kProgramId, "-sr_zone", router.zone};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  const bool by_port_file = router.port == 0;
  if (startupServiceRouterProxy(false, &argc, argv.data(), kProgramId, false, &m_wait, by_port_file, false) &&
      by_port_file) {
    return true;
  }
  if (by_port_file && !router_transport()) {
    ClientText file{serviceRouterFileName(router.zone.c_str())};
    error = std::string("no service router runs (no port file of a live router at ") + file.text + ")";
    return false;
  }
  if (!by_port_file) {
    if (!globalServiceRouterProxy->connectTransport(kLoopback, static_cast<int32_t>(router.port), 0)) {
      error = "no service router listens on " + std::string(kLoopback) + " port " + std::to_string(router.port);
      return false;
    }
    if (globalServiceRouterProxy->initializeConnection(false, &m_wait)) return true;
  }
  error = router_problem();
  if (error.empty()) error = "the service router did not take flashhost as one of its plugins";
  return false;
}

std::string RouterConnection::router_problem() const {
  if (m_wait.expired()) {
    return "the service router did not answer within " + std::to_string(m_timeout_s) + " s (--timeout gives it longer)";
  }
  if (!globalServiceRouterProxy->hasLiveTransport()) return "the service router closed the connection";
  return "";
}

bool RouterConnection::open(STPSpecClass& client, std::string& error) {
  bool found = false;
  bool accepted = false;
  ClientText reason;
  if (globalServiceRouterProxy->connectToService(kServiceName, &client, &found, &accepted, &m_wait, nullptr, false,
                                                 false, false, false, &reason.text)) {
    m_service = &client;
    return true;
  }
  error = router_problem();
  if (!error.empty()) return false;
  const std::string why = reason.text ? std::string(": ") + reason.text : "";
  if (!found) {
    error = "the service router does not offer it" + why;
  } else if (!accepted) {
    error = "the service router did not connect it" + why;
  } else if (!client.getTransport()) {
    // The client is given a transport only once a module has loaded and
    // taken the connection.
    const std::string lib = executable_dir() + "/../lib";
    error = "the module that the service router names for it does not load from " +
            full_path(is_directory(lib) ? lib : executable_dir());
  } else {
    error = "its service did not connect and negotiate within " + std::to_string(m_timeout_s) +
            " s (--timeout gives it longer)";
  }
  return false;
}

}  // namespace

std::unique_ptr<ServiceConnection> connect_router(const RouterOptions& router, FlashDriver_client_Impl& client,
                                                  std::string& error, uint32_t timeout_s) {
  auto connection = std::make_unique<RouterConnection>(timeout_s);
  if (!connection->reach(router, error) || !connection->open(client, error)) return nullptr;
  return connection;
}

}  // namespace flashhost
