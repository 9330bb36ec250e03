// Throughput of the STP transport over loopback TCP: a 1 MiB message goes
// to a second thread, which sends the same bytes back, beside raw sends and
// receives of the same bytes between the same two kinds of thread (the
// transport should reach 80 % of the raw rate or more). The transport's
// share is sending the message and receiving it back: queuing, writing,
// reading, framing and handing the received message to its listener.
// Filling the message's body is the sender's work and is left out of the
// measured time; BM_TransportMiBEachWayWithBuilding counts it in.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "bench_sockets.h"
#include "plat_socket.h"
#include "stp_transport.h"

namespace {

constexpr int32_t kLocalRN = 2;
constexpr int32_t kRemoteRN = 1;
constexpr size_t kContent = 1 << 20;
// Header, content and the final zero word.
constexpr size_t kPacketBytes = 44 + kContent + 4;

// A blocking loopback connection: the client end and the accepted end.
struct Loopback {
  PlatSocket client = PLAT_INVALID_SOCKET;
  PlatSocket server = PLAT_INVALID_SOCKET;
};

// The second thread: takes each message whole and sends it back, until the
// other end closes.
std::thread echo(PlatSocket socket) {
  return std::thread([socket] {
    std::vector<char> message(kPacketBytes);
    while (receiveAll(socket, message.data(), message.size()) && sendAll(socket, message.data(), message.size())) {
    }
    plat_socket_close(socket);
  });
}

// Counts the messages that come back.
class Counter : public ResponseListener {
 public:
  bool handleMessage(STPIncomingMessage*) override {
    ++count;
    return true;
  }
  const char* listenerName() override { return "counter"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }
  int64_t count = 0;
};

void transportMiBEachWay(benchmark::State& state, bool timeBuilding) {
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
  t->addListener(kLocalRN, kRemoteRN, &counter, STP_MSG_ASCII);
  const std::string content(kContent, 'm');
  for (auto _ : state) {
    if (!timeBuilding) state.PauseTiming();
    STPMessage* m = t->newMessage(kLocalRN, kRemoteRN, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(content.c_str());
    if (!timeBuilding) state.ResumeTiming();
    const int64_t before = counter.count;
    t->sendMessage(m, nullptr);
    delete m;
    while (counter.count == before && t->isConnected()) t->serviceOnce(STP_SERVICE_WAIT_MS);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kPacketBytes));
  t->removeListener(&counter);
  t->release();
  peer.join();
}
void BM_TransportMiBEachWay(benchmark::State& state) { transportMiBEachWay(state, false); }
BENCHMARK(BM_TransportMiBEachWay)->UseRealTime();

void BM_TransportMiBEachWayWithBuilding(benchmark::State& state) { transportMiBEachWay(state, true); }
BENCHMARK(BM_TransportMiBEachWayWithBuilding)->UseRealTime();

void BM_RawMiBEachWay(benchmark::State& state) {
  int32_t port = 0;
  const PlatSocket listening = STPTransport::getListenSocket(&port);
  const PlatSocket client = plat_socket_open_tcp();
  if (listening == 0 || !plat_socket_connect(client, PlatSocketAddress{PLAT_INADDR_LOOPBACK, uint16_t(port)})) {
    state.SkipWithError("no loopback connection");
    return;
  }
  plat_socket_set_option(client, PLAT_TCP_NODELAY, true);
  std::thread peer = echo(plat_socket_accept(listening, nullptr));
  STPTransport::closeListenSocket(listening);
  std::vector<char> message(kPacketBytes, 'm');
  for (auto _ : state) {
    sendAll(client, message.data(), message.size());
    receiveAll(client, message.data(), message.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kPacketBytes));
  plat_socket_close(client);
  peer.join();
}
BENCHMARK(BM_RawMiBEachWay)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
