// Throughput of the STP transport over loopback TCP: a 1 MiB message goes
// to a peer, which sends the same bytes back, beside raw sends and receives
// of the same bytes between the same two kinds of peer.
//
// With STP on both ends (BM_TransportMiBEachWayToTransport): the peer is a
// transport in another process (this program started again as the peer)
// that answers each message with one of the same size; beside it
// BM_RawMiBEachWayToProcess bounces the bytes raw in a process of the same
// kind. The transports should reach 80 % of the raw rate or more. As with
// one transport below, the messages' bodies are filled once and the
// transports' share is measured; ...WithBuilding fills every message
// afresh, at both ends (the peer copies the body it received).
//
// With STP on one end (BM_TransportMiBEachWay): the peer is a second thread
// that bounces the bytes raw, beside BM_RawMiBEachWay with the same thread.
// The transport's share is sending the message and receiving it back:
// queuing, writing, reading, framing and handing the received message to
// its listener. Filling the message's body is the sender's work and is left
// out of the measured time; BM_TransportMiBEachWayWithBuilding counts it in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_counter.h"
#include "bench_sockets.h"
#include "plat_env.h"
#include "plat_socket.h"
#include "stp_transport.h"
#include "ut_system.h"

namespace {

constexpr int32_t kLocalRN = 2;
constexpr int32_t kRemoteRN = 1;
constexpr size_t kContent = 1 << 20;
// Header, content and the final zero word.
constexpr size_t kPacketBytes = 44 + kContent + 4;

const char kTransportPeer[] = "--transport-peer";
const char kBuildingPeer[] = "--building-transport-peer";
const char kRawPeer[] = "--raw-peer";

bool isPeerOption(const char* option) {
  return std::strcmp(option, kTransportPeer) == 0 || std::strcmp(option, kBuildingPeer) == 0 ||
         std::strcmp(option, kRawPeer) == 0;
}

// A one-way message from sender to receiver whose content is kContent bytes.
STPMessage* filledMessage(STPTransport& t, int32_t sender, int32_t receiver) {
  STPMessage* m = t.newMessage(sender, receiver, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
  const std::string content(kContent, 'm');
  m->buffer.putArray(content.data(), int(content.size()), 1);
  return m;
}

// A message filled once goes again: its data end is put back behind the
// content, where finishing it appends the final zero word once more.
void reuse(STPMessage* m) { m->buffer.seekWrite(STP_HEADER_LENGTH + int(kContent)); }

// Takes each message whole and sends it back, until the other end closes.
void bounceRaw(PlatSocket socket) {
  std::vector<char> message(kPacketBytes);
  while (receiveAll(socket, message.data(), message.size()) && sendAll(socket, message.data(), message.size())) {
  }
  plat_socket_close(socket);
}

// The second thread: bounceRaw.
std::thread echo(PlatSocket socket) {
  return std::thread([socket] { bounceRaw(socket); });
}

// The peer process's transport: answers each message with a one-way
// message of the same size, filled once, or, when building, with a new one
// holding the body received.
class Answerer : public ResponseListener {
 public:
  Answerer(STPTransport& transport, bool building)
      : m_transport(transport), m_filled(building ? nullptr : filledMessage(transport, kRemoteRN, kLocalRN)) {}
  ~Answerer() override { delete m_filled; }
  bool handleMessage(STPIncomingMessage* m) override {
    if (m_filled) {
      reuse(m_filled);
      m_transport.sendMessage(m_filled, nullptr);
      return true;
    }
    STPMessage* answer = m_transport.newMessage(kRemoteRN, kLocalRN, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    // The content without the final zero word.
    answer->buffer.putArray(m->bodyStart(), m->header.bodyLength - 4, 1);
    m_transport.sendMessage(answer, nullptr);
    delete answer;
    return true;
  }
  const char* listenerName() override { return "answerer"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }

 private:
  STPTransport& m_transport;
  STPMessage* m_filled;
};

// The peer process: connects to the port and answers until the other end
// closes.
int runPeer(const char* kind, int32_t port) {
  if (std::strcmp(kind, kRawPeer) == 0) {
    const PlatSocket socket = plat_socket_open_tcp();
    if (!plat_socket_connect(socket, PlatSocketAddress{PLAT_INADDR_LOOPBACK, uint16_t(port)})) return 1;
    plat_socket_set_option(socket, PLAT_TCP_NODELAY, true);
    bounceRaw(socket);
    return 0;
  }
  auto* t = new STPTransport();
  if (!t->connect("127.0.0.1", port)) return 1;
  Answerer answerer(*t, std::strcmp(kind, kBuildingPeer) == 0);
  t->addListener(kLocalRN, kRemoteRN, &answerer, STP_MSG_ASCII);
  while (t->isConnected()) t->serviceOnce(STP_SERVICE_WAIT_MS);
  t->removeListener(&answerer);
  t->release();
  return 0;
}

// This program started again as a peer of the kind, connected to a port of
// this process; the accepted, blocking socket, or PLAT_INVALID_SOCKET.
struct PeerProcess {
  explicit PeerProcess(const char* kind) {
    int32_t port = 0;
    const PlatSocket listening = STPTransport::getListenSocket(&port);
    char self[4096] = {};
    if (listening == 0 || plat_exe_path(self, sizeof self) >= sizeof self) return;
    const std::string portText = std::to_string(port);
    char* argv[] = {self, const_cast<char*>(kind), const_cast<char*>(portText.c_str()), nullptr};
    command = std::make_unique<UTCommand>(argv, 3);
    if (command->start()) socket = plat_socket_accept(listening, nullptr);
    STPTransport::closeListenSocket(listening);
  }
  ~PeerProcess() {
    if (command) command->wait(-1);
  }
  std::unique_ptr<UTCommand> command;
  PlatSocket socket = PLAT_INVALID_SOCKET;
};

// Sends the message and services the transport until it has come back.
void roundTrip(STPTransport& t, const Counter& counter, STPMessage* m) {
  const int64_t before = counter.count;
  t.sendMessage(m, nullptr);
  while (counter.count == before && t.isConnected()) t.serviceOnce(STP_SERVICE_WAIT_MS);
}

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
    roundTrip(*t, counter, m);
    delete m;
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

// STP on both ends; with building, every message is filled afresh at both
// ends.
void transportMiBEachWayToTransport(benchmark::State& state, bool building) {
  PeerProcess peer(building ? kBuildingPeer : kTransportPeer);
  auto* t = new STPTransport();
  if (peer.socket == PLAT_INVALID_SOCKET || !plat_socket_set_blocking(peer.socket, false) || !t->bindFD(peer.socket)) {
    state.SkipWithError("no peer process");
    t->release();
    return;
  }
  plat_socket_set_option(peer.socket, PLAT_TCP_NODELAY, true);
  Counter counter;
  t->addListener(kRemoteRN, kLocalRN, &counter, STP_MSG_ASCII);
  const std::string content(kContent, 'm');
  STPMessage* filled = building ? nullptr : filledMessage(*t, kLocalRN, kRemoteRN);
  for (auto _ : state) {
    if (filled) {
      reuse(filled);
      roundTrip(*t, counter, filled);
      continue;
    }
    STPMessage* m = t->newMessage(kLocalRN, kRemoteRN, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(content.c_str());
    roundTrip(*t, counter, m);
    delete m;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kPacketBytes));
  delete filled;
  t->removeListener(&counter);
  t->release();
}
void BM_TransportMiBEachWayToTransport(benchmark::State& state) { transportMiBEachWayToTransport(state, false); }
BENCHMARK(BM_TransportMiBEachWayToTransport)->UseRealTime();

void BM_TransportMiBEachWayToTransportWithBuilding(benchmark::State& state) {
  transportMiBEachWayToTransport(state, true);
}
BENCHMARK(BM_TransportMiBEachWayToTransportWithBuilding)->UseRealTime();

void BM_RawMiBEachWayToProcess(benchmark::State& state) {
  PeerProcess peer(kRawPeer);
  if (peer.socket == PLAT_INVALID_SOCKET) {
    state.SkipWithError("no peer process");
    return;
  }
  plat_socket_set_option(peer.socket, PLAT_TCP_NODELAY, true);
  std::vector<char> message(kPacketBytes, 'm');
  for (auto _ : state) {
    sendAll(peer.socket, message.data(), message.size());
    receiveAll(peer.socket, message.data(), message.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kPacketBytes));
  plat_socket_close(peer.socket);
}
BENCHMARK(BM_RawMiBEachWayToProcess)->UseRealTime();

}  // namespace

// Started with a peer's option and a port, the program is that peer.
int main(int argc, char** argv) {
  if (argc == 3 && isPeerOption(argv[1])) return runPeer(argv[1], std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
