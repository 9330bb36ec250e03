// Speed of the STP transport: one request and its reply over the
// in-process buffer pair, beside a round trip of the same bytes over a
// local socket pair between two threads, for bodies of 64 bytes and of
// 64 KiB (the in-process one should cost at most a tenth of it for small
// bodies, a fifth for 64 KiB), and packets per second through the packet
// parser for small and large bodies. BM_InProcessRoundTrip fills every
// request and reply afresh, as senders do; BM_InProcessRoundTripFilledOnce
// sends a request and a reply filled once, again and again, and so measures
// the transports' share alone: queuing, the peer's call, cutting and
// routing, the wait.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_sockets.h"
#include "plat_socket.h"
#include "stp_transport.h"

namespace {

constexpr int32_t kClientRN = 2;
constexpr int32_t kServerRN = 1;

// A message filled once goes again: its data end is put back behind the
// content, where finishing it appends the final zero word once more.
void refill(STPMessage* m, size_t bodyBytes) { m->buffer.seekWrite(STP_HEADER_LENGTH + int(bodyBytes)); }

// Answers every request with a reply of the same body size: filled afresh,
// or one reply filled once.
class EchoServer : public ResponseListener {
 public:
  EchoServer(STPTransport& transport, size_t bodyBytes, bool fillOnce)
      : m_transport(transport), m_body(bodyBytes, 'r') {
    if (!fillOnce) return;
    m_filled = m_transport.newReply(kServerRN, kClientRN, 0, 0);
    m_filled->buffer.putArray(m_body.data(), int(m_body.size()), 1);
  }
  ~EchoServer() override { delete m_filled; }
  bool handleMessage(STPIncomingMessage* m) override {
    if (m_filled) {
      refill(m_filled, m_body.size());
      m_filled->header.inReplyTo = m->header.seq;
      m_transport.sendAndFlush(m_filled, 2);
      return true;
    }
    STPMessage* reply = m_transport.newReply(kServerRN, kClientRN, m->header.seq, 0);
    reply->buffer.putArray(m_body.data(), int(m_body.size()), 1);
    m_transport.sendAndFlush(reply, 2);
    delete reply;
    return true;
  }
  const char* listenerName() override { return "echo"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }

 private:
  STPTransport& m_transport;
  std::string m_body;
  STPMessage* m_filled = nullptr;
};

// The reader takes the writer's output from its write buffer and calls the
// writer's data-ready callback after queuing output for it.
void readFrom(STPTransport& reader, STPTransport& writer) {
  int32_t* start = nullptr;
  int32_t* pending = nullptr;
  int32_t* capacity = nullptr;
  char** storage = nullptr;
  writer.getWriteBuffer(&start, &pending, &capacity, &storage);
  STPDataReadyCallback ready = nullptr;
  int32_t argument = 0;
  writer.getDataReadyCallback(&ready, &argument);
  reader.useSharedBuffers(start, pending, capacity, storage, ready, argument);
}

// The bytes of one packet with `body` bytes of content: header, content and
// the final zero word.
size_t packetBytes(size_t body) { return 44 + body + 4; }

void inProcessRoundTrip(benchmark::State& state, bool fillOnce) {
  const size_t bodySize = static_cast<size_t>(state.range(0));
  const size_t packetSize = packetBytes(bodySize);
  auto* client = new STPTransport();
  auto* server = new STPTransport();
  readFrom(*client, *server);
  readFrom(*server, *client);
  EchoServer echo(*server, bodySize, fillOnce);
  server->addListener(kClientRN, kServerRN, &echo, STP_MSG_ASCII);
  const std::string body(bodySize, 'q');
  STPMessage* filled = nullptr;
  if (fillOnce) {
    filled = client->newMessage(kClientRN, kServerRN, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
    filled->buffer.putArray(body.data(), int(body.size()), 1);
  }
  for (auto _ : state) {
    STPMessage* request = filled;
    if (filled) {
      refill(filled, bodySize);
    } else {
      request = client->newMessage(kClientRN, kServerRN, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
      request->buffer.putArray(body.data(), int(body.size()), 1);
    }
    const int32_t seq = client->sendMessage(request, nullptr);
    if (!filled) delete request;
    STPIncomingMessage* reply = client->awaitResponse(seq, nullptr, nullptr);
    benchmark::DoNotOptimize(reply);
    delete reply;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(packetSize));
  delete filled;
  server->removeListener(&echo);
  client->release();
  server->release();
}

void BM_InProcessRoundTrip(benchmark::State& state) { inProcessRoundTrip(state, false); }
BENCHMARK(BM_InProcessRoundTrip)->Arg(64)->Arg(65536);

void BM_InProcessRoundTripFilledOnce(benchmark::State& state) { inProcessRoundTrip(state, true); }
BENCHMARK(BM_InProcessRoundTripFilledOnce)->Arg(64)->Arg(65536);

// The same bytes each way between two threads over a local socket pair.
void BM_SocketPairRoundTrip(benchmark::State& state) {
  const size_t packetSize = packetBytes(static_cast<size_t>(state.range(0)));
  PlatSocket ends[2];
  if (!plat_socket_pair(ends)) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([&] {
    std::vector<uint8_t> packet(packetSize);
    while (receiveAll(ends[1], packet.data(), packet.size()) && sendAll(ends[1], packet.data(), packet.size())) {
    }
  });
  std::vector<uint8_t> packet(packetSize, 'q');
  for (auto _ : state) {
    if (!sendAll(ends[0], packet.data(), packet.size()) || !receiveAll(ends[0], packet.data(), packet.size())) {
      state.SkipWithError("socket pair failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(packetSize));
  plat_socket_shutdown(ends[0], PLAT_SD_BOTH);
  echo.join();
  plat_socket_close(ends[0]);
  plat_socket_close(ends[1]);
}
BENCHMARK(BM_SocketPairRoundTrip)->Arg(64)->Arg(65536)->UseRealTime();

class Sink : public ResponseListener {
 public:
  bool handleMessage(STPIncomingMessage*) override { return true; }
  const char* listenerName() override { return "sink"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }
};

// A peer's write buffer holding 64 packets of the body size; each pass
// hands all of them to the transport, which takes, cuts and routes them.
void BM_ParsePackets(benchmark::State& state) {
  const size_t body = static_cast<size_t>(state.range(0));
  constexpr int kPackets = 64;
  auto* writer = new STPTransport();  // only makes the packets
  std::vector<char> stream;
  const std::string content(body, 'p');
  for (int i = 0; i < kPackets; ++i) {
    STPMessage* m = writer->newMessage(kClientRN, kServerRN, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(content.c_str());
    m->finalize(i + 2);
    int32_t hl = 0;
    int32_t bl = 0;
    const uint8_t* at = m->getBytes(&hl, &bl);
    stream.insert(stream.end(), at, at + hl + bl);
    delete m;
  }
  int32_t start = 0;
  int32_t pending = 0;
  int32_t capacity = static_cast<int32_t>(stream.size());
  char* storage = stream.data();
  auto* reader = new STPTransport();
  reader->useSharedBuffers(&start, &pending, &capacity, &storage, nullptr, 0);
  Sink sink;
  reader->addListener(kClientRN, kServerRN, &sink, STP_MSG_ASCII);
  for (auto _ : state) {
    start = 0;
    pending = capacity;
    reader->handleRead();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  reader->removeListener(&sink);
  reader->release();
  writer->release();
}
BENCHMARK(BM_ParsePackets)->Arg(64)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
