#pragma once
// Fixtures of the router client's tests: the independent peer playing the
// router on loopback TCP, a view of the client's private state, and a
// factory of bare endpoints.
//
// The router peer introduces itself as a router does: it answers the
// client's announcement with its own and then sends PluginId (or does what
// the test's greeting says instead), on a thread of its own. Its handlers
// run on the peer's thread as the client's messages arrive. What the router
// was sent is read after sync(), a round trip behind everything the client
// queued, so that no check depends on how fast a thread runs.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_endpoint.h"
#include "gen_string.h"
#include "gen_tempname.h"
#include "indgen.h"
#include "scratch_dir.h"
#include "servicerouter_proxy.h"
#include "sr_test_support.h"

// The client's fields that no operation shows.
class ServiceRouterProxyTestAccess {
 public:
  static bool isPrivate(const ServiceRouter_Proxy& p) { return p.m_private; }
  static bool isNew(const ServiceRouter_Proxy& p) { return p.m_new; }
  static bool startupDone(const ServiceRouter_Proxy& p) { return p.m_startupDone; }
  static bool connectNow(const ServiceRouter_Proxy& p) { return p.m_connectNow; }
  static bool mayLaunch(const ServiceRouter_Proxy& p) { return p.m_mayLaunch; }
  static int32_t port(const ServiceRouter_Proxy& p) { return p.m_port; }
  static const char* host(const ServiceRouter_Proxy& p) { return p.m_host; }
  static const char* programId(const ServiceRouter_Proxy& p) { return p.m_programId; }
  static int32_t clientStartCookie(const ServiceRouter_Proxy& p) {
    return p.m_clientStartCookieGiven ? p.m_clientStartCookie : -1;
  }
  static const char* debugPluginName(const ServiceRouter_Proxy& p) { return p.m_debugPluginName; }
  static bool stopDebugging(const ServiceRouter_Proxy& p) { return p.m_stopDebugging; }
  static const char* debugger(const ServiceRouter_Proxy& p) { return p.m_debugger; }
  static const char* debuggerOptions(const ServiceRouter_Proxy& p) { return p.m_debuggerOptions; }
  static bool debugStartup(const ServiceRouter_Proxy& p) { return p.m_debugStartup; }
  static const char* startupDebugger(const ServiceRouter_Proxy& p) { return p.m_startupDebugger; }
  static const char* startupDebuggerOptions(const ServiceRouter_Proxy& p) { return p.m_startupDebuggerOptions; }
  static const char* routerLogDir(const ServiceRouter_Proxy& p) { return p.m_routerLogDir; }
  static const char* routerInternalLog(const ServiceRouter_Proxy& p) { return p.m_routerInternalLog; }
  static bool logFullMessages(const ServiceRouter_Proxy& p) { return p.m_logFullMessages; }
  static FILE* logFile(const ServiceRouter_Proxy& p) { return p.m_logFile; }
  static std::vector<std::string> debugFormat(const ServiceRouter_Proxy& p) {
    std::vector<std::string> words;
    for (int32_t i = 0; i < p.m_debugFormatCount; ++i) words.emplace_back(p.m_debugFormat[i]);
    return words;
  }
  static const std::map<std::string, std::string>& deferredEnvironment(const ServiceRouter_Proxy& p) {
    return p.m_deferredEnvironment;
  }
  // Entries of the reply tables and the cache.
  static size_t filedReplies(const ServiceRouter_Proxy& p) {
    return p.m_pluginConnectedReplies.size() + p.m_valueReplies.size() + p.m_pluginIdReplies.size() +
           p.m_connectionReplies.size();
  }
  static size_t cachedValues(const ServiceRouter_Proxy& p) { return p.m_valueCache.size(); }
  static bool isCached(const ServiceRouter_Proxy& p, int32_t pluginId, const char* name) {
    return p.m_valueCache.count(PluginNameKey{pluginId, name}) != 0;
  }
  static size_t queuedFactories(const ServiceRouter_Proxy& p) { return p.m_queuedFactories.size(); }
  static size_t factoriesAwaitingRN(const ServiceRouter_Proxy& p) { return p.m_awaitingRN.size(); }
};

namespace sr_test {

using wirepeer::BinaryReader;
using wirepeer::BinaryWriter;
using wirepeer::Packet;

// The name of a binary message the router received, from the id the
// router gave it (100 and up, in the plugin's send-table order).
inline std::string nameOf(const Packet& p) {
  const int32_t row = p.header.id - 100;
  if (p.header.type != STP_MSG_BINARY || row < 0 || row >= serviceRouterSendCount) return "";
  return serviceRouterSendDefs[row].name;
}

// The variable of the round trip behind which sync() reads the router's
// record.
constexpr char kSyncVariable[] = "sr_test_sync";

class TcpRouter {
 public:
  // What the router does once the client has announced itself and the
  // router has answered: by default it sends PluginId with the id given.
  using Greeting = std::function<void(TcpRouter&)>;

  explicit TcpRouter(int32_t pluginId = 7) : TcpRouter([pluginId](TcpRouter& r) { r.sendPluginId(pluginId); }) {}
  explicit TcpRouter(Greeting greeting) : m_peer(routerSide(fieldNames()), 1, 2) {
    m_peer.setAutoAnnounce(false);
    m_port = m_peer.listenTcp();
    answerSync();
    m_greeter = std::thread([this, greeting] {
      if (!m_peer.awaitNegotiate(kLimit)) return;
      m_peer.sendNegotiate();
      greeting(*this);
    });
  }
  ~TcpRouter() {
    hangUp();
    m_greeter.join();
  }
  TcpRouter(const TcpRouter&) = delete;
  TcpRouter& operator=(const TcpRouter&) = delete;

  uint16_t port() const { return m_port; }
  // The router goes away: its end of the connection closes. From any
  // thread; two closes of the peer never run at once.
  void hangUp() {
    std::lock_guard<std::mutex> guard(m_closing);
    m_peer.close();
  }
  wirepeer::Peer& peer() { return m_peer; }
  // The client's field number for a name (to read what it sent), and the
  // router's own (to write).
  int32_t ours(const char* field) { return m_peer.peerTag(field); }
  int32_t theirs(const char* field) { return m_peer.localTag(field); }

  // A one-way event to the client.
  void event(const char* name, const BinaryWriter& fields) {
    Packet p = m_peer.binary(name, fields, STP_FLAG_ONE_WAY | STP_FLAG_ANY_TIME);
    m_peer.send(p);
  }
  void sendPluginId(int32_t id) { event("PluginId", BinaryWriter().putU32(theirs("plugin_id"), static_cast<uint32_t>(id))); }
  // A list record of texts (null for a null entry) under the field.
  BinaryWriter& putList(BinaryWriter& w, const char* field, const std::vector<std::optional<std::string>>& items) {
    const size_t mark = w.beginStruct(theirs(field));
    w.putU32(theirs("count"), static_cast<uint32_t>(items.size())).putU32(22, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) w.putString(23, item);
    return w.endStruct(mark);
  }
  // Reads what the client sent; the reader points into the packet, which
  // must outlive it.
  BinaryReader fields(const Packet& p) { return BinaryReader(p.body, (p.header.flags & 0x200) != 0); }
  BinaryReader fields(const Packet&& p) = delete;

  // A handler for the client's message; it runs on the peer's thread.
  void on(const char* name, std::function<void(const Packet&, Packet*)> handler) {
    m_peer.handle(name, std::move(handler));
  }

  // The binary messages the router was sent, in order, with their fields
  // (the sync round trips left out).
  std::vector<Packet> messages() {
    std::vector<Packet> out;
    for (const Packet& p : m_peer.received()) {
      if (nameOf(p).empty() || isSync(p)) continue;
      out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Packet& p : messages()) out.push_back(nameOf(p));
    return out;
  }
  std::vector<Packet> messages(const std::string& name) {
    std::vector<Packet> out;
    for (const Packet& p : messages()) {
      if (nameOf(p) == name) out.push_back(p);
    }
    return out;
  }

 private:
  bool isSync(const Packet& p) {
    return nameOf(p) == "GetEnvironmentVariable" && fields(p).string(ours("variable")) == kSyncVariable;
  }
  // GetEnvironmentVariable answers the value of the sync variable, and of
  // any other name the name with "=" before it.
  void answerSync() {
    on("GetEnvironmentVariable", [this](const Packet& m, Packet* reply) {
      const std::string name = fields(m).string(ours("variable")).value_or("");
      if (reply) reply->body = BinaryWriter().putString(theirs("value"), "=" + name).bytes();
    });
  }

  Watchdog m_watchdog{std::chrono::seconds(120), "a router client's exchange with the router peer"};
  wirepeer::Peer m_peer;
  std::mutex m_closing;
  uint16_t m_port = 0;
  std::thread m_greeter;
};

// A vector of arguments that the client may change in place.
struct Args {
  explicit Args(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(texts.size());
  }
  std::vector<std::string> texts;
  std::vector<char*> argv;
  int argc;
};

// The router files of a test go to a scratch directory of its own.
class TempDirScope {
 public:
  explicit TempDirScope(const ScratchDir& dir) : m_saved(gen_tempdir_hook) {
    directory() = dir.root().string();
    gen_tempdir_hook = [](const char*) { return directory().c_str(); };
  }
  ~TempDirScope() { gen_tempdir_hook = m_saved; }
  TempDirScope(const TempDirScope&) = delete;
  TempDirScope& operator=(const TempDirScope&) = delete;

 private:
  static std::string& directory() {
    static std::string dir;
    return dir;
  }
  GenTempdirFn m_saved;
};

// The client's router transport, without connecting.
inline STPTransport* routerTransport(ServiceRouter_Proxy& client) {
  return static_cast<STPSpecClass&>(client).getTransport();
}

// Two round trips: the first lets the client handle everything the router
// sent before it, the second brings the router everything the client sent
// or queued meanwhile. Once it returns, the router has seen all of it.
inline void sync(ServiceRouter_Proxy& client) {
  for (int trip = 0; trip < 2; ++trip) {
    char* value = client.getEnvironmentVariable(kSyncVariable);
    EXPECT_STREQ(value, (std::string("=") + kSyncVariable).c_str()) << "the sync round trip";
    gen_hook_free(value);
  }
}

// A client of its own, released at the end.
using Client = stp_test::Ref<ServiceRouter_Proxy>;

// A client connected to the router (non-persistent unless asked).
inline bool connect(ServiceRouter_Proxy& client, TcpRouter& router, bool persistent = false) {
  return client.connectTo(persistent, "127.0.0.1", router.port(), nullptr);
}

// Makes bare endpoints; given to a client, or registered for the process.
class BareFactory : public ServiceFactory {
 public:
  BareFactory(ServiceRouter_Proxy* proxy, const char* name) : ServiceFactory(proxy, name, -1) {}
  BareFactory(const char* name, bool registerFactory) : ServiceFactory(name, -1, registerFactory) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override { return new BareEndpoint; }
  void connectionDone(STPSpecClass* endpoint) override {
    if (onDone) onDone(endpoint);
  }
  std::function<void(STPSpecClass*)> onDone;
};

}  // namespace sr_test
