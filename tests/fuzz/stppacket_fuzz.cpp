// The STP packet reader on arbitrary byte streams: the bytes reach a
// transport through an in-process half in chunks, and the transport cuts
// them into packets and routes them (listeners that put some off, replies,
// unclaimed messages, sync pairs, forwarding to a second transport). The
// first byte chooses the chunk size (its low six bits, or the whole stream
// at once when bit 6 is set) and whether packets for RN 7 are forwarded
// (its top bit clear; without forwarding, the packets of a large enough
// chunk are cut out of the host's buffer where they lie), the second
// which deliveries the listener puts off; the rest is the stream. Checked:
// the read buffer's fields stay consistent, every message handed out is a
// whole, valid packet whose text ends within its copy, the messages are
// those the independent wire peer frames (the last one may still lack its
// filler), forwarded packets arrive whole, and an invalid header ends the
// connection.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "stp_transport.h"
#include "wirepeer_packet.h"

namespace {

constexpr int32_t kForwardedRN = 7;

// Puts off the first offer of a message when its bit of the pattern says
// so, and takes every second offer.
class Recorder : public ResponseListener {
 public:
  explicit Recorder(uint8_t putOff) : m_putOff(putOff) {}
  bool handleMessage(STPIncomingMessage* m) override {
    const STPHeader& h = m->header;
    FUZZ_CHECK("stppacket.message_is_valid", stpPacketLengthsValid(h.headerLength, h.bodyLength));
    FUZZ_CHECK("stppacket.copy_is_the_packet", m->buffer.dataSize() == h.headerLength + h.bodyLength);
    FUZZ_CHECK("stppacket.text_ends_in_copy", std::strlen(m->asciiNext) <= static_cast<size_t>(h.bodyLength));
    if (m->delayedMark) return true;
    seqs.push_back(h.seq);
    if (!((m_putOff >> (seqs.size() % 8)) & 1)) return true;
    m->delayedMark = 1;
    return false;
  }
  const char* listenerName() override { return "fuzz"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }

  std::vector<int32_t> seqs;  // of the first offer of each message, in order

 private:
  uint8_t m_putOff;
};

struct Forward : STPForwardingResolver {
  STPTransport* transportFor(int32_t receiverRN) override { return receiverRN == kForwardedRN ? target : nullptr; }
  STPTransport* target = nullptr;
};

// The host's half: four fields over a block that holds the largest chunk.
struct HostHalf {
  int start = 0;
  int pending = 0;
  int capacity = 0;
  char* storage = nullptr;
  std::vector<char> block;
};

void checkReadBuffer(const STPTransport& t) {
  const STPBuffer& r = t.getReadBuffer();
  FUZZ_CHECK("stppacket.read_buffer_consistent",
             r.start >= 0 && r.pending >= 0 && int64_t{r.start} + r.pending <= r.capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t first = input.byte();
  const size_t chunk = (first & 0x40) ? std::max<size_t>(size, 1) : 1 + first % 64;
  const bool forwarding = (first & 0x80) == 0;
  Recorder recorder(input.byte());
  const std::string_view stream = input.rest();

  auto* t = new STPTransport();
  auto* target = new STPTransport();
  HostHalf host;
  host.block.assign(std::max<size_t>(chunk, 1), 0);
  host.storage = host.block.data();
  host.capacity = static_cast<int>(host.block.size());
  t->useSharedBuffers(&host.start, &host.pending, &host.capacity, &host.storage, nullptr, 0);
  int32_t* targetPending = nullptr;
  target->getWriteBuffer(nullptr, &targetPending, nullptr, nullptr);
  HostHalf targetHost;
  targetHost.block.assign(1, 0);
  targetHost.storage = targetHost.block.data();
  target->useSharedBuffers(&targetHost.start, &targetHost.pending, &targetHost.capacity, &targetHost.storage,
                           nullptr, 0);
  Forward forward;
  forward.target = target;
  if (forwarding) t->setForwardingResolver(&forward);
  for (int32_t type : {-1, 4, 5, 6, 12, 13, 14, 15}) t->addListener(1, 2, &recorder, type);

  for (size_t at = 0; at < stream.size() && t->isConnected(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    std::memcpy(host.storage, stream.data() + at, n);
    host.start = 0;
    host.pending = static_cast<int>(n);
    t->handleRead();
    FUZZ_CHECK("stppacket.peer_bytes_taken", !t->isConnected() || (host.pending == 0 && host.start == 0));
    checkReadBuffer(*t);
  }
  t->parsePackets();
  checkReadBuffer(*t);

  // The independent framer's view of the same stream.
  wirepeer::Framer framer;
  framer.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  std::vector<int32_t> expected;
  int64_t forwarded = 0;
  int64_t lastForwarded = 0;
  bool lastIsForwarded = false;
  wirepeer::Packet p;
  while (framer.next(p)) {
    const wirepeer::Header& h = p.header;
    lastIsForwarded = forwarding && h.receiverRN == kForwardedRN;
    if (lastIsForwarded) {
      lastForwarded = (int64_t{h.headerLength} + h.bodyLength + 3) & ~int64_t{3};
      forwarded += lastForwarded;
    } else if (h.senderRN == 1 && h.receiverRN == 2 && (h.type == -1 || (h.type >= 12 && h.type <= 15))) {
      expected.push_back(h.seq);
    }
  }
  FUZZ_CHECK("stppacket.invalid_header_closes", framer.failed() == !t->isConnected());
  // The framer yields a packet before its filler has come; the transport
  // waits for the filler, so at the end of the stream it may lack the last
  // packet.
  const size_t got = recorder.seqs.size();
  FUZZ_CHECK("stppacket.same_messages_as_the_framer", got == expected.size() || got + 1 == expected.size());
  FUZZ_CHECK("stppacket.same_messages_as_the_framer", std::equal(recorder.seqs.begin(), recorder.seqs.end(), expected.begin()));
  FUZZ_CHECK("stppacket.forwarded_whole",
             *targetPending == forwarded || (lastIsForwarded && *targetPending == forwarded - lastForwarded));

  t->release();
  target->release();
  return 0;
}
