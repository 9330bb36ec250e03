// The Echo service's echo request, one round trip, over each route a
// service connection takes, side by side: in process (this process's own
// service, through the router), as a shared object this process loads, over
// a direct TCP connection to an echo plugin, and relayed by the router to
// that plugin. This process is a plugin itself; svc_router (offering Echo
// as the module too) and the echo plugin (tests/support/echo) run as child
// processes. The in-process and shared-object round trips are to take at
// most a tenth of the direct one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "echo_service.h"
#include "indgen.h"
#include "indgeninit.h"
#include "servicerouter_proxy.h"
#include "ut_system.h"

namespace {

constexpr int32_t kConnectLimitMs = 60000;

// A child process whose standard output is read a line at a time.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& tempDir) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_command = std::make_unique<UTCommand>(argv.data(), static_cast<int>(args.size()));
    m_command->setPipeStdin(true);
    m_command->setCollectStdout(true);
    m_command->addEnvironment("TMP", tempDir.c_str());
    m_started = m_command->start();
  }
  ~Child() {
    if (m_started) {
      m_command->kill();
      m_command->wait(-1);
    }
  }
  // The first line that holds the text; "" once the child has ended.
  std::string lineWith(const char* text) {
    for (;;) {
      char* line = m_started ? m_command->readStdoutLine(-1) : nullptr;
      if (!line) return "";
      std::string s = line;
      gen_hook_free(line);
      if (s.find(text) != std::string::npos) return s;
    }
  }
  void send(const char* command) { m_command->writeStdinString(command); }

 private:
  std::unique_ptr<UTCommand> m_command;
  bool m_started = false;
};

// The router, the echo plugin, this process's router client and Echo
// factory, and one client endpoint per route.
struct Routes {
  std::string tempDir;
  std::unique_ptr<Child> router;
  std::unique_ptr<Child> plugin;
  EchoServiceFactory* factory = nullptr;
  EchoClient* inProcess = nullptr;
  EchoClient* sharedObject = nullptr;
  EchoClient* direct = nullptr;
  EchoClient* relayed = nullptr;
  std::string error;

  bool start(const char* program) {
    char dir[] = "/tmp/service_routes_bench_XXXXXX";
    tempDir = mkdtemp(dir) ? dir : "";
    router = std::make_unique<Child>(std::vector<std::string>{SVC_ROUTER_PATH, "--zone", "bench", "--shared-object",
                                                              std::string("Echo=") + ECHO_MODULE_NAME},
                                     tempDir);
    const std::string listening = router->lineWith("port ");
    const std::string port = listening.empty() ? "" : std::to_string(std::atoi(listening.c_str() + listening.find("port ") + 5));
    if (port.empty()) return fail("svc_router did not start");
    plugin = std::make_unique<Child>(
        std::vector<std::string>{ECHO_PLUGIN_PATH, "-sr_connect_servicerouter_port", port, "-sr_zone", "bench"}, tempDir);
    const std::string ready = plugin->lineWith("ready ");
    if (ready.empty()) return fail("the echo plugin did not get ready");
    const int32_t pluginId = std::atoi(ready.c_str() + 6);
    factory = new EchoServiceFactory;
    std::vector<std::string> args{program, "-sr_connect_servicerouter_port", port, "-sr_zone", "bench"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    if (!startupServiceRouterProxy(false, &argc, argv.data(), "service_routes_bench", false, nullptr, true, false)) {
      return fail("no router connection");
    }
    ServiceRouter_Proxy& proxy = *globalServiceRouterProxy;
    // A round trip behind the registration of this process's service.
    int32_t total = 0;
    proxy.getNumPersistentServices(nullptr, &total);
    NotifierRetryHandler rt(proxy.getTransport(), kConnectLimitMs);
    inProcess = connect([&](EchoClient* c) {
      return proxy.connectToServiceOnPlugin(kEchoServiceName, c, proxy.getPluginId(), &rt, false, nullptr);
    });
    sharedObject = connect([&](EchoClient* c) {
      return proxy.connectToService(kEchoServiceName, c, nullptr, nullptr, &rt, nullptr, false, false, false, false,
                                    nullptr);
    });
    direct = connect([&](EchoClient* c) {
      return proxy.connectToServiceOnPlugin(kEchoServiceName, c, pluginId, &rt, true, nullptr);
    });
    relayed = connect([&](EchoClient* c) {
      return proxy.connectToServiceOnPlugin(kEchoServiceName, c, pluginId, &rt, false, nullptr);
    });
    if (!inProcess || !sharedObject || !direct || !relayed) return fail("a route did not connect");
    if (direct->getTransport() == proxy.getTransport() || sharedObject->getTransport() == proxy.getTransport()) {
      return fail("a direct or shared-object connection runs through the router");
    }
    return true;
  }
  template <class Connect>
  static EchoClient* connect(Connect how) {
    auto* client = new EchoClient;
    if (how(client)) return client;
    client->release();
    return nullptr;
  }
  bool fail(const char* why) {
    error = why;
    return false;
  }
  // The plugin leaves; the router is ended with this process's children.
  void stop() {
    if (plugin) plugin->send("quit\n");
    plugin.reset();
    router.reset();
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
  }
};

Routes routes;

void roundTrips(benchmark::State& state, EchoClient* client) {
  if (!client) {
    state.SkipWithError(routes.error.c_str());
    return;
  }
  int32_t n = 0;
  for (auto _ : state) {
    char* text = nullptr;
    int32_t number = -1;
    STPStatus status;
    client->send_echo("round trip", n, &text, &number, nullptr, &status);
    if (status.code != 0 || number != n) {
      state.SkipWithError("the echo was not answered");
      gen_hook_free(text);
      return;
    }
    gen_hook_free(text);
    ++n;
  }
}

void BM_EchoInProcess(benchmark::State& state) { roundTrips(state, routes.inProcess); }
void BM_EchoSharedObject(benchmark::State& state) { roundTrips(state, routes.sharedObject); }
void BM_EchoDirect(benchmark::State& state) { roundTrips(state, routes.direct); }
void BM_EchoRelayed(benchmark::State& state) { roundTrips(state, routes.relayed); }

BENCHMARK(BM_EchoInProcess)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EchoSharedObject)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EchoDirect)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EchoRelayed)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  gen_init(&argc, &argv, 0, 0);
  benchmark::Initialize(&argc, argv);
  if (!routes.start(argv[0])) std::fprintf(stderr, "service_routes_bench: %s\n", routes.error.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  routes.stop();
  return 0;
}
