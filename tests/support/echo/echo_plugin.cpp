// echo_plugin: a plugin process of the service-connection tests. It offers
// the Echo service through the process's router client and uses it too,
// as commands on standard input say.
//
//   echo_plugin [--max-instances N] ROUTER-OPTIONS...
//
// ROUTER-OPTIONS are the router client's own (-sr_connect_servicerouter_port
// PORT, -sr_zone ZONE, ...). The plugin registers the Echo factory (N, when
// given, is its maximum instance count: 0 refuses every connection), starts
// the router client, prints "ready PLUGIN_ID" once the router has taken its
// service, and runs the service event loop, which also reads the commands.
//
// The plugin names its endpoints: cN is the Nth client endpoint it
// connected, sN the Nth service endpoint its factory made. Commands, one a
// line; each prints one line:
//
//   connect [direct]            connectToService("Echo"), through the router
//                               or, with direct, over a TCP connection of its own
//   connecton PLUGIN [direct]   connectToServiceOnPlugin("Echo", PLUGIN)
//       -> "connected cN ROUTE PEER" (ROUTE: router, direct, inprocess
//          or shared; PEER: the providing plugin, -1 for a shared object), or
//          "refused FOUND ACCEPTED REASON"
//   echo ID N                   N echo round trips -> "echoed ID OK", OK the
//                               number answered with the text and number sent
//   nested ID TEXT              the nested request -> "nested ID ANSWER" or
//                               "nested ID failed"
//   busy ID depth|drop|force    arms what the next busy handler of ID does:
//                               report ID's busy depth, drop ID, or drop it
//                               with force -> "busy ID ACTION"
//   drop ID [force]             dropServiceConnection -> "dropped ID 1|0"
//   listen L [ID] [remove]      a connection-died listener named L, bound to
//                               ID or to no service, asking to be removed
//                               after its notice -> "listening L"
//   unlisten L                  removeConnectionDiedListener -> "unlisten L 1|0"
//   counts                      -> "counts CONNECTIONS CLIENTS CREATED":
//                               numConnections, numClients and the endpoints
//                               the factory made
//   shutdown                    ShutdownNow to the router -> "shutdown"
//   quit                        leaves the router and ends -> "quit"
//
// Events print lines as they happen:
//   served sN                     the factory made sN
//   died L ID                     listener L was told that ID died
//   busy ID ACTION RESULT DEPTH   the armed action ran in a busy handler of
//                                 ID, whose busy depth was DEPTH (RESULT: the
//                                 drop's, "-" for depth)
//
// It ends with code 0 after quit (or the end of its input) once the router
// has let it go, and on the router's ShutdownNowEvent (the router client's
// exit); with "router-gone" and code 3 when the router connection ends
// unasked; with "no-router" and code 2 when it cannot connect.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "echo_service.h"
#include "gen_string.h"
#include "indgen.h"
#include "indgeninit.h"
#include "line_words.h"
#include "plat_file.h"
#include "servicerouter_proxy.h"
#include "sr_eventloop.h"
#include "ut_idle.h"

namespace {

// The longest a connection request waits for the router's answer.
constexpr int32_t kConnectLimitMs = 60000;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Plugin;

class DiedListener : public ConnectionDiedListener {
 public:
  DiedListener(Plugin& plugin, std::string name, STPSpecClass* service, bool remove)
      : ConnectionDiedListener(service), m_plugin(plugin), m_name(std::move(name)), m_remove(remove) {}
  void connectionDied(STPSpecClass* service) override;
  bool removeAfterNotify() override { return m_remove; }

 private:
  Plugin& m_plugin;
  std::string m_name;
  bool m_remove;
};

class Plugin : public EchoObserver {
 public:
  explicit Plugin(int32_t maxInstances) : m_factory(maxInstances, this) {}

  void serviceCreated(STPSpecClass* service) override {
    service->addRef();
    const std::string id = "s" + std::to_string(++m_served);
    m_endpoints[id] = service;
    say("served " + id);
  }
  void handlerBusy(STPSpecClass* endpoint) override {
    auto armed = m_armed.find(nameOf(endpoint));
    if (armed == m_armed.end()) return;
    const std::string action = armed->second;
    m_armed.erase(armed);
    const std::string depth = std::to_string(endpoint->getBusyDepth());
    std::string result = "-";
    if (action != "depth") result = std::to_string(proxy().dropServiceConnection(endpoint, nullptr, action == "force"));
    say("busy " + nameOf(endpoint) + " " + action + " " + result + " " + depth);
  }
  std::string nameOf(STPSpecClass* endpoint) const {
    for (const auto& [id, known] : m_endpoints) {
      if (known == endpoint) return id;
    }
    return "?";
  }
  // Runs one command line.
  void command(const std::string& line);
  bool quitAsked() const { return m_quit; }

 private:
  static ServiceRouter_Proxy& proxy() { return *globalServiceRouterProxy; }
  STPSpecClass* endpoint(const std::string& id) const {
    auto found = m_endpoints.find(id);
    return found == m_endpoints.end() ? nullptr : found->second;
  }
  void connect(const std::vector<std::string>& w, bool onPlugin);
  void echo(const std::string& id, int count);
  void nested(const std::string& id, const std::string& text);
  void listen(const std::vector<std::string>& w);

  EchoServiceFactory m_factory;
  std::map<std::string, STPSpecClass*> m_endpoints;  // one reference each
  std::map<std::string, std::unique_ptr<DiedListener>> m_listeners;
  int m_clients = 0;
  int m_served = 0;
  std::map<std::string, std::string> m_armed;  // endpoint -> action
  bool m_quit = false;
};

void DiedListener::connectionDied(STPSpecClass* service) { say("died " + m_name + " " + m_plugin.nameOf(service)); }

void Plugin::command(const std::string& line) {
  const std::vector<std::string> w = lineWords(line);
  if (w.empty()) return;
  const std::string& c = w[0];
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  if (c == "connect" || c == "connecton") {
    connect(w, c == "connecton");
  } else if (c == "echo") {
    echo(arg(1), std::atoi(arg(2).c_str()));
  } else if (c == "nested") {
    nested(arg(1), arg(2));
  } else if (c == "busy") {
    m_armed[arg(1)] = arg(2);
    say("busy " + arg(1) + " " + arg(2));
  } else if (c == "drop") {
    STPSpecClass* service = endpoint(arg(1));
    const bool dropped = service && proxy().dropServiceConnection(service, nullptr, arg(2) == "force");
    say("dropped " + arg(1) + " " + std::to_string(dropped));
  } else if (c == "listen") {
    listen(w);
  } else if (c == "unlisten") {
    auto found = m_listeners.find(arg(1));
    const bool removed = found != m_listeners.end() && proxy().removeConnectionDiedListener(found->second.get());
    say("unlisten " + arg(1) + " " + std::to_string(removed));
  } else if (c == "counts") {
    say("counts " + std::to_string(proxy().numConnections()) + " " + std::to_string(proxy().numClients()) + " " +
        std::to_string(m_factory.created()));
  } else if (c == "shutdown") {
    say("shutdown");
    proxy().shutdownRouter("asked by an echo plugin");
  } else if (c == "quit") {
    say("quit");
    m_quit = true;
  } else {
    say("unknown " + c);
  }
}

void Plugin::connect(const std::vector<std::string>& w, bool onPlugin) {
  const bool direct = w.back() == "direct";
  auto* client = new EchoClient(this);
  NotifierRetryHandler rt(proxy().getTransport(), kConnectLimitMs);
  bool found = false;
  bool accepted = false;
  char* reason = nullptr;
  bool connected = false;
  if (onPlugin) {
    const int32_t plugin = w.size() > 1 ? std::atoi(w[1].c_str()) : -1;
    connected = proxy().connectToServiceOnPlugin(kEchoServiceName, client, plugin, &rt, direct, &reason);
    found = accepted = connected;
  } else {
    connected = proxy().connectToService(kEchoServiceName, client, &found, &accepted, &rt, nullptr, false, false,
                                         false, direct, &reason);
  }
  if (!connected) {
    say("refused " + std::to_string(found) + " " + std::to_string(accepted) + " " + (reason ? reason : "-"));
    gen_hook_free(reason);
    client->release();
    return;
  }
  gen_hook_free(reason);
  const std::string id = "c" + std::to_string(++m_clients);
  m_endpoints[id] = client;
  const int32_t peer = proxy().getPeerPluginId(client);
  const STPTransport* transport = client->getTransport();
  const char* route = transport == proxy().getTransport() ? "router"
                      : peer == -1                        ? "shared"
                      : transport->isInProcess()          ? "inprocess"
                                                          : "direct";
  say("connected " + id + " " + route + " " + std::to_string(peer));
}

void Plugin::echo(const std::string& id, int count) {
  auto* client = dynamic_cast<EchoClient*>(endpoint(id));
  int ok = 0;
  for (int i = 0; client && i < count; ++i) {
    const std::string text = "echo " + std::to_string(i);
    char* echoed = nullptr;
    int32_t number = -1;
    STPStatus status;
    client->send_echo(text.c_str(), i, &echoed, &number, nullptr, &status);
    if (status.code == 0 && echoed && text == echoed && number == i) ++ok;
    gen_hook_free(echoed);
  }
  say("echoed " + id + " " + std::to_string(ok));
}

void Plugin::nested(const std::string& id, const std::string& text) {
  auto* client = dynamic_cast<EchoClient*>(endpoint(id));
  char* answer = nullptr;
  STPStatus status;
  if (client) client->send_nested(text.c_str(), &answer, nullptr, &status);
  const bool answered = client && status.code == 0 && answer;
  say("nested " + id + " " + (answered ? std::string(answer) : "failed"));
  gen_hook_free(answer);
}

void Plugin::listen(const std::vector<std::string>& w) {
  const std::string name = w.size() > 1 ? w[1] : "";
  STPSpecClass* bound = w.size() > 2 ? endpoint(w[2]) : nullptr;
  const bool remove = w.back() == "remove";
  auto listener = std::make_unique<DiedListener>(*this, name, bound, remove);
  // A listener of the same name gives way (the client must not keep it).
  if (auto old = m_listeners.find(name); old != m_listeners.end()) {
    proxy().removeConnectionDiedListener(old->second.get());
  }
  proxy().addConnectionDiedListener(listener.get());
  m_listeners[name] = std::move(listener);
  say("listening " + name);
}

// Standard input, read in the passes of the event notifier, a command a
// line (a line may end in "\r\n"). It is not read while a command runs
// (the command's own waits run passes too), and its end counts as quit.
class CommandReader : public SocketListener {
 public:
  explicit CommandReader(Plugin& plugin) : m_plugin(plugin) {}
  bool hasSocket() override { return true; }
  int64_t getSocket() override { return 0; }
  bool wantsRead() override { return m_open && !m_running; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  void onReadable(int) override {
    char chunk[4096];
    const long n = plat_read(0, chunk, sizeof chunk);
    if (n <= 0) {
      m_open = false;
      m_plugin.command("quit");
      return;
    }
    m_pending.append(chunk, static_cast<size_t>(n));
    m_running = true;
    for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      m_plugin.command(line);
    }
    m_running = false;
  }
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}

 private:
  Plugin& m_plugin;
  std::string m_pending;
  bool m_open = true;
  bool m_running = false;
};

Plugin* thePlugin = nullptr;

bool quitAsked() { return thePlugin->quitAsked(); }

// Takes --max-instances N out of the arguments; -1 when it is not there.
int32_t takeMaxInstances(int* argc, char** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp(argv[i], "--max-instances") != 0) continue;
    const int32_t max = std::atoi(argv[i + 1]);
    for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
    *argc -= 2;
    return max;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  gen_init(&argc, &argv, 0, 0);
  thePlugin = new Plugin(takeMaxInstances(&argc, argv));
  if (!startupServiceRouterProxy(false, &argc, argv, "echo_plugin", false, nullptr, true, false)) {
    say("no-router");
    return 2;
  }
  // A round trip behind the registration: the router has taken the
  // service, and its RN has come back.
  int32_t total = 0;
  globalServiceRouterProxy->getNumPersistentServices(nullptr, &total);
  say("ready " + std::to_string(globalServiceRouterProxy->getPluginId()));
  CommandReader reader(*thePlugin);
  IdleNotifier::getGlobalNotifier()->addSocketListener(&reader);
  {
    Svc_EventLoop loop;
    loop.addExitCheck(quitAsked);
    loop.run();
  }
  IdleNotifier::getGlobalNotifier()->removeSocketListener(&reader);
  if (!thePlugin->quitAsked()) {
    say("router-gone");
    return 3;
  }
  shutdownServiceRouterProxy(false);
  return 0;
}
