// The STP packet reader of a relaying transport on arbitrary byte streams:
// the bytes reach a transport over a local socket pair in chunks, and the
// packets for RN 7 are forwarded to a second transport over another socket
// pair, large ones through kernel pipes. The first byte chooses the chunk
// size (1 to 64 KiB in steps of 256 bytes), the second how many bytes of a
// pattern follow the input (in steps of 4 KiB, so that large packets that
// the input announces can come whole); the rest is the stream, after which
// the sender closes. Checked: the target's peer receives exactly the whole
// packets for RN 7 that the independent wire peer frames, in order, with
// zero filler (nothing of a packet cut short by the end of the stream or by
// an invalid header), an invalid header ends the connection, and no
// descriptor stays open.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "open_descriptors.h"
#include "plat_socket.h"
#include "stp_transport.h"
#include "wirepeer_packet.h"

namespace {

constexpr int32_t kForwardedRN = 7;

struct Forward : STPForwardingResolver {
  STPTransport* transportFor(int32_t receiverRN) override { return receiverRN == kForwardedRN ? target : nullptr; }
  STPTransport* target = nullptr;
};

// A transport over one end of a non-blocking socket pair; the other end.
bool bound(STPTransport* t, PlatSocket* peer) {
  PlatSocket ends[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
  if (!plat_socket_pair(ends)) return false;
  plat_socket_set_blocking(ends[0], false);
  plat_socket_set_blocking(ends[1], false);
  *peer = ends[1];
  return t->bindFD(ends[0]);
}

void take(PlatSocket peer, wirepeer::Bytes* got) {
  uint8_t chunk[65536];
  int64_t n;
  while ((n = plat_socket_recv(peer, chunk, sizeof chunk)) > 0) got->insert(got->end(), chunk, chunk + n);
}

// The whole packets for RN 7 as they are passed on, and whether the framer
// met an invalid header.
wirepeer::Bytes forwardedOf(const wirepeer::Bytes& stream, bool* invalid) {
  wirepeer::Framer framer;
  framer.feed(stream);
  wirepeer::Bytes out;
  size_t at = 0;
  wirepeer::Packet p;
  while (framer.next(p)) {
    const wirepeer::Header& h = p.header;
    const size_t length = static_cast<size_t>(h.headerLength) + static_cast<size_t>(h.bodyLength);
    const size_t span = (length + 3) & ~size_t{3};
    if (at + span > stream.size()) break;
    if (h.headerLength >= 16 && h.receiverRN == kForwardedRN) {
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(at + length));
      out.resize(out.size() + span - length, 0);
    }
    at += span;
  }
  *invalid = framer.failed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const size_t chunk = 256 * (1 + size_t{input.byte()});
  const size_t pattern = 4096 * size_t{input.byte()};
  const std::string_view rest = input.rest();
  wirepeer::Bytes stream(rest.begin(), rest.end());
  for (size_t i = 0; i < pattern; ++i) stream.push_back(static_cast<uint8_t>(i * 7));

  const int before = openDescriptors();
  auto* source = new STPTransport();
  auto* target = new STPTransport();
  PlatSocket sourcePeer = PLAT_INVALID_SOCKET;
  PlatSocket targetPeer = PLAT_INVALID_SOCKET;
  FUZZ_CHECK("stprelay.socket_pairs", bound(source, &sourcePeer) && bound(target, &targetPeer));
  Forward forward;
  forward.target = target;
  source->setForwardingResolver(&forward);

  wirepeer::Bytes got;
  size_t sent = 0;
  while (source->isConnected()) {
    if (sent < stream.size()) {
      const int64_t n = plat_socket_send(sourcePeer, stream.data() + sent, std::min(chunk, stream.size() - sent));
      if (n > 0) sent += static_cast<size_t>(n);
    } else if (sourcePeer != PLAT_INVALID_SOCKET) {
      plat_socket_close(sourcePeer);
      sourcePeer = PLAT_INVALID_SOCKET;
    }
    if (source->wantsRead()) source->handleRead();
    if (target->needsWrite()) target->handleWrite();
    take(targetPeer, &got);
  }
  while (target->needsWrite()) {
    target->handleWrite();
    take(targetPeer, &got);
  }
  take(targetPeer, &got);
  FUZZ_CHECK("stprelay.target_up", target->isConnected());

  bool invalid = false;
  const wirepeer::Bytes expected = forwardedOf(stream, &invalid);
  FUZZ_CHECK("stprelay.forwarded_whole_in_order", got == expected);
  FUZZ_CHECK("stprelay.invalid_header_closes",
             invalid == (source->getStatus()->text == std::string_view(STP_TEXT_INVALID_PACKET)));

  source->release();
  target->release();
  if (sourcePeer != PLAT_INVALID_SOCKET) plat_socket_close(sourcePeer);
  plat_socket_close(targetPeer);
  FUZZ_CHECK("stprelay.no_descriptor_left", openDescriptors() == before);
  return 0;
}
