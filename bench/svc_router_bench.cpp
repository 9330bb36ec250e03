// A service connection relayed through svc_router, beside a direct
// connection: 1 MiB messages stream out and come back through the relay
// (plugin A -> router -> plugin B -> router -> A) or over one loopback
// connection to the same echo, so the two rates compare (the relay should
// reach 70 % of the direct one or more). The echo is a second thread that
// takes each packet whole and sends it back with sender and receiver
// swapped. BM_RouterMemoryForAStalledPeer stops the echo from reading and
// pushes data at the router until it stops taking it: the router's
// resident memory then grows by its forwarding limit and its buffers, not
// by what was pushed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_counter.h"
#include "bench_sockets.h"
#include "indgen.h"
#include "servicerouter_plugin_impl.h"
#include "stp_transport.h"
#include "ut_system.h"

namespace {

constexpr size_t kContent = 1 << 20;
constexpr size_t kPacketBytes = 44 + kContent + 4;

// Takes packets whole and sends them back with the RNs swapped, until the
// socket ends.
std::thread echo(PlatSocket socket) {
  return std::thread([socket] {
    std::vector<char> packet(kPacketBytes + 256);
    int32_t words[2];
    while (receiveAll(socket, words, 8)) {
      const size_t span = static_cast<size_t>(words[0]) + ((static_cast<size_t>(words[1]) + 3) & ~size_t{3});
      if (span > packet.size() || span < 16) break;
      std::memcpy(packet.data(), words, 8);
      if (!receiveAll(socket, packet.data() + 8, span - 8)) break;
      int32_t rns[2];
      std::memcpy(rns, packet.data() + 8, 8);
      std::swap(rns[0], rns[1]);
      std::memcpy(packet.data() + 8, rns, 8);
      if (!sendAll(socket, packet.data(), span)) break;
    }
    plat_socket_close(socket);
  });
}

// A plugin that keeps what the router tells it.
class BenchPlugin : public ServiceRouter_plugin_Impl {
 public:
  int32_t pluginId = -1;
  int32_t firstRN = -1;
  int32_t localRN = -1;
  int32_t serviceRN = -1;
  void msg_RequestLogDump(const char*, bool, const char*, const char*, uint64_t) override {}
  void msg_LocationEvent(const char*, int32_t) override {}
  void msg_PluginId(int32_t id) override { pluginId = id; }
  void msg_ConnectionRequestedEvent(int32_t, int32_t, int32_t s, int32_t l, SRStringArray, bool, int32_t,
                                    const char*) override {
    send_ConnectionAcceptedEvent(s, l, true, false);
  }
  void msg_ConnectionDroppedEvent(int32_t, int32_t) override {}
  void msg_ConnectionReplyEvent(const char*, int32_t l, bool, bool, bool accepted, int32_t s, int32_t, int32_t,
                                const char*, int32_t, const char*) override {
    if (accepted) {
      localRN = l;
      serviceRN = s;
    }
  }
  void msg_PluginIdForServiceReplyEvent(int32_t, const char*, int32_t, bool) override {}
  void msg_RNBlockReservedEvent(SRUint32Array rns) override {
    if (rns.count > 0) firstRN = static_cast<int32_t>(rns.data[0]);
  }
  void msg_PluginConnectedEvent(int32_t, int32_t, const char*) override {}
  void msg_ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char*) override {}
  void msg_ValueOfNameOnPluginEvent(int32_t, const char*, const char*) override {}
  void msg_StartPlugin(SRStringArray, int32_t, const char*, SRStringArray) override {}
  void msg_StartLogging(bool) override {}
  void msg_ShutdownNowEvent(const char*) override {}
};

// svc_router as a child process in a temporary directory of its own.
struct RouterProcess {
  RouterProcess() {
    char dir[] = "/tmp/svc_router_bench_XXXXXX";
    tempDir = mkdtemp(dir) ? dir : "";
    char* argv[] = {const_cast<char*>(SVC_ROUTER_PATH), const_cast<char*>("--zone"), const_cast<char*>("bench"),
                    nullptr};
    command = std::make_unique<UTCommand>(argv, 3);
    command->setCollectStdout(true);
    command->addEnvironment("TMP", tempDir.c_str());
    if (!command->start()) return;
    char* line = command->readStdoutLine(-1);
    const char* at = line ? std::strstr(line, "port ") : nullptr;
    port = at ? std::atoi(at + 5) : 0;
    gen_hook_free(line);
  }
  ~RouterProcess() {
    command->kill();
    command->wait(-1);
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
  }
  // Resident memory in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(command->getPid(true)) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  std::string tempDir;
  std::unique_ptr<UTCommand> command;
  int32_t port = 0;
};

bool join(BenchPlugin* plugin, int32_t port) {
  auto* transport = new STPTransport();
  if (!transport->connect("127.0.0.1", port)) return false;
  plugin->setTransport(transport, 2, 1, 0);
  transport->release();
  STPStatus status;
  plugin->negotiate(nullptr, &status);
  while (status.code == 0 && plugin->pluginId == -1 && transport->isConnected()) transport->serviceOnce(1000);
  return plugin->pluginId != -1;
}

// Until the condition holds: passes over both plugins' connections.
template <class Done>
bool serviceBoth(BenchPlugin& a, BenchPlugin& b, Done done) {
  while (!done()) {
    if (!a.getTransport()->isConnected() || !b.getTransport()->isConnected()) return false;
    a.getTransport()->serviceOnce(10);
    b.getTransport()->serviceOnce(10);
  }
  return true;
}

// Two plugins joined by a service connection through the router; B's
// socket handed to the echo afterwards.
struct Relayed {
  bool setUp(int32_t port) {
    if (!join(a, port) || !join(b, port)) return false;
    char name[] = "echo";
    char* names[] = {name};
    b->send_RegisterServiceList(SRStringArray{1, names}, false);
    if (!serviceBoth(*a, *b, [&] { return b->firstRN != -1; })) return false;
    a->send_RequestServiceConnection("echo", -1, SRStringArray{0, nullptr}, nullptr, false, 1, false, false, false, -1,
                                     false);
    if (!serviceBoth(*a, *b, [&] { return a->localRN != -1; })) return false;
    a->getTransport()->addListener(a->serviceRN, a->localRN, &counter, STP_MSG_ASCII);
    return true;
  }
  ~Relayed() {
    a->release();
    b->release();
  }
  BenchPlugin* a = new BenchPlugin;
  BenchPlugin* b = new BenchPlugin;
  Counter counter;
};

// Streams 1 MiB messages out while their echoes come back, with up to
// kWindow of them on the way, and counts the bytes both ways: throughput,
// not the latency of one message. Building each message (filling 1 MiB)
// is counted on both sides alike.
constexpr int64_t kWindow = 8;

void stream(benchmark::State& state, STPTransport* t, Counter& counter, int32_t from, int32_t to) {
  const std::string content(kContent, 'm');
  const int64_t base = counter.count;
  int64_t sent = 0;
  for (auto _ : state) {
    while (sent - (counter.count - base) >= kWindow && t->isConnected()) t->serviceOnce(STP_SERVICE_WAIT_MS);
    STPMessage* m = t->newMessage(from, to, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(content.c_str());
    t->enqueueMessage(m);
    delete m;
    ++sent;
    t->serviceOnce(0);
  }
  while (counter.count - base < sent && t->isConnected()) t->serviceOnce(STP_SERVICE_WAIT_MS);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kPacketBytes));
}

void BM_DirectMiBEachWay(benchmark::State& state) {
  int32_t port = 0;
  const PlatSocket listening = STPTransport::getListenSocket(&port);
  auto* t = new STPTransport();
  if (listening == 0 || !t->connect("127.0.0.1", port)) {
    state.SkipWithError("no loopback connection");
    t->release();
    return;
  }
  std::thread peer = echo(plat_socket_accept(listening, nullptr));
  STPTransport::closeListenSocket(listening);
  Counter counter;
  t->addListener(1, 2, &counter, STP_MSG_ASCII);
  stream(state, t, counter, 2, 1);
  t->close();
  peer.join();
  t->removeListener(&counter);
  t->release();
}
BENCHMARK(BM_DirectMiBEachWay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelayedMiBEachWay(benchmark::State& state) {
  RouterProcess router;
  Relayed relayed;
  if (router.port == 0 || !relayed.setUp(router.port)) {
    state.SkipWithError("no relayed connection");
    return;
  }
  const PlatSocket bSocket = relayed.b->getTransport()->getSocket();
  plat_socket_set_blocking(bSocket, true);
  std::thread peer = echo(bSocket);
  STPTransport* t = relayed.a->getTransport();
  stream(state, t, relayed.counter, relayed.a->localRN, relayed.a->serviceRN);
  router.command->kill();
  peer.join();
  t->removeListener(&relayed.counter);
}
BENCHMARK(BM_RelayedMiBEachWay)->Unit(benchmark::kMillisecond)->UseRealTime();

// B never reads. A queues 1 MiB messages and writes what its socket takes,
// until the router has taken nothing for a while.
void BM_RouterMemoryForAStalledPeer(benchmark::State& state) {
  RouterProcess router;
  Relayed relayed;
  if (router.port == 0 || !relayed.setUp(router.port)) {
    state.SkipWithError("no relayed connection");
    return;
  }
  STPTransport* t = relayed.a->getTransport();
  const std::string content(kContent, 'm');
  const long before = router.residentKiB();
  int64_t queued = 0;
  for (auto _ : state) {
    int idlePolls = 0;
    while (idlePolls < 20 && queued < (int64_t{512} << 20)) {
      if (!t->hasQueuedOutput()) {
        STPMessage* m = t->newMessage(relayed.a->localRN, relayed.a->serviceRN, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
        m->buffer.putText(content.c_str());
        t->enqueueMessage(m);
        delete m;
        queued += int64_t(kPacketBytes);
        idlePolls = 0;
      }
      t->serviceOnce(50);
      if (t->hasQueuedOutput()) ++idlePolls;
    }
  }
  const long after = router.residentKiB();
  state.counters["pushed_MiB"] = double(queued) / (1 << 20);
  state.counters["router_rss_before_MiB"] = double(before) / 1024;
  state.counters["router_rss_after_MiB"] = double(after) / 1024;
}
BENCHMARK(BM_RouterMemoryForAStalledPeer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
