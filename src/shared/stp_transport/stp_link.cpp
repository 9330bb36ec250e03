/*
 * Moves a transport's bytes over a socket, or straight out of the memory of a peer in the same
 * process, and reports each step as an STPLinkResult. The socket's service lets the transport
 * parse what it has buffered, polls, then calls its write and read steps. In process, peek checks
 * the fields shared with the peer, read copies what the buffer may take, and consume advances
 * those fields.
 */
#include "stp_link.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "gen_format.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "genout.h"
#include "plat_error.h"
#include "plat_sockpoll.h"
#include "stp_callctx.h"
#include "stp_transport.h"

namespace {

constexpr STPLinkResult kNothing{STPLinkResult::NOTHING, 0, 0};

STPLinkResult moved(int64_t n) { return STPLinkResult{STPLinkResult::MOVED, n, 0}; }

// A send or receive that did not move bytes: would block, an error, or (a
// result of 0) the peer's close.
STPLinkResult socketOutcome(int64_t result) {
  if (result > 0) return moved(result);
  if (result == 0) return STPLinkResult{STPLinkResult::CLOSED, 0, 0};
  const uint32_t error = plat_get_last_error();
  if (error == PLAT_WSAEWOULDBLOCK) return kNothing;
  return STPLinkResult{STPLinkResult::FAILED, 0, error};
}

// Digits and exactly three dots, no group above 255, no dot at the end.
bool isDottedQuad(const char* text) {
  int dots = 0;
  // -1 means that the current group has no digit yet: "1..2.3" fails at its second dot, "1.2.3."
  // at the final test.
  int group = -1;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      if (group < 0) return false;
      ++dots;
      group = -1;
    } else if (*p >= '0' && *p <= '9') {
      group = (group < 0 ? 0 : group) * 10 + (*p - '0');
      if (group > 255) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && group >= 0;
}

// Stores the dotted form of the address in the text and returns it.
const char* storeDotted(char* text, uint32_t ipv4) {
  plat_socket_dotted(ipv4, text, STP_ADDRESS_TEXT_SIZE);
  return text;
}

const char* storeText(char* text, const char* value) {
  gen_snprintf(text, STP_ADDRESS_TEXT_SIZE, "%s", value);
  return text;
}

}  // namespace

STPLink::~STPLink() = default;

// ---- Socket ---------------------------------------------------------------------------

STPLinkResult STPSocketLink::write(const char* bytes, int32_t n) {
  return socketOutcome(plat_socket_send(m_socket, bytes, static_cast<size_t>(n)));
}

// The room and the limit must both be above 0, since a receive that returns 0 is reported as the
// peer's close.
STPLinkResult STPSocketLink::read(STPBuffer& buffer, int64_t most) {
  return socketOutcome(plat_socket_recv(m_socket, buffer.tail(), static_cast<size_t>(std::min(buffer.room(), most))));
}

void STPSocketLink::service(STPTransport& transport, int32_t ms) {
  int32_t timeout = ms;
  if (stpGetSendsInProgress() == 0 && transport.hasPendingWork()) {
    transport.parsePackets(nullptr);
    // Bytes already buffered do not make the socket readable, so after parsing them the poll only
    // looks and does not wait.
    timeout = 0;
  }
  // Built after the parsing, so that output queued by it is polled for too. Writing is watched
  // only with output queued, as an idle socket is usually writable and would end the wait at once.
  PlatPollSocket watch{transport.getSocket(), PLAT_POLL_READ | (transport.hasQueuedOutput() ? PLAT_POLL_WRITE : 0u),
                       0};
  const int ready = plat_poll_sockets(&watch, 1, timeout);
  if (ready > 0) {
    if (watch.ready & PLAT_POLL_WRITE) transport.handleWrite(nullptr);
    // A write step that closed the connection keeps its error: the read
    // step would only replace it by ok.
    if ((watch.ready & PLAT_POLL_READ) && !transport.isDown()) transport.handleRead(nullptr);
  } else if (ready < 0) {
    transport.close(nullptr);
    transport.getStatus()->set(STP_STATUS_FAILED, STP_TEXT_SERVICE_ONCE_SELECT);
  }
}

void STPSocketLink::close() {
  if (m_socket != PLAT_INVALID_SOCKET) stpCloseSocket(m_socket, m_closeWithoutShutdown);
  m_socket = PLAT_INVALID_SOCKET;
  // An empty first character marks a text as not cached; otherwise a socket adopted later would
  // show the old peer's addresses.
  m_peerAddress[0] = 0;
  m_peerHost[0] = 0;
  m_localAddress[0] = 0;
}

const char* STPSocketLink::peerAddress(bool useCache) {
  if (useCache && m_peerAddress[0]) return m_peerAddress;
  PlatSocketAddress peer{};
  if (!plat_socket_peer_address(m_socket, &peer)) return nullptr;
  return storeDotted(m_peerAddress, peer.ipv4);
}

const char* STPSocketLink::localAddress(bool useCache) {
  if (useCache && m_localAddress[0]) return m_localAddress;
  PlatSocketAddress local{};
  if (!plat_socket_local_address(m_socket, &local)) return nullptr;
  return storeDotted(m_localAddress, local.ipv4);
}

const char* STPSocketLink::peerHostName(bool useCache) {
  const char* address = peerAddress(useCache);
  if (!address) return nullptr;
  if (useCache && m_peerHost[0]) return m_peerHost;
  if (!gen_strequal(address, "127.0.0.1") && !gen_strequal(address, "localhost")) {
    return storeText(m_peerHost, address);
  }
  const char* host = gen_gethostname(useCache);
  storeText(m_peerHost, address);
  if (!host) return m_peerHost;
  if (isDottedQuad(host)) return host;
  uint32_t ipv4 = 0;
  if (plat_socket_host_address(host, &ipv4)) return storeDotted(m_peerHost, ipv4);
  return host;
}

// ---- In process --------------------------------------------------------------------------

void STPInProcessLink::attach(int32_t* peerStart, int32_t* peerPending, int32_t* peerCapacity, char** peerStorage,
                              STPDataReadyCallback callback, int32_t argument) {
  // Pointers are kept, not values: each peek sees the peer's current fields, which must therefore
  // outlive their use here.
  m_peerStart = peerStart;
  m_peerPending = peerPending;
  m_peerCapacity = peerCapacity;
  m_peerStorage = peerStorage;
  m_peerReady = callback;
  m_peerArgument = argument;
}

bool STPInProcessLink::notifyPeer() {
  if (!m_peerReady) return false;
  m_peerReady(m_peerArgument);
  return true;
}

STPLinkResult STPInProcessLink::peek(const char** bytes) const {
  if (!m_peerPending || *m_peerPending == 0) return kNothing;
  const int64_t available = *m_peerPending;
  const int64_t from = *m_peerStart;
  // The sum is taken in 64 bits: start 2000000000 plus pending 1000000000 would wrap to a negative
  // number in 32 bits and pass the capacity test.
  if (available < 0 || from < 0 || !*m_peerStorage || (m_peerCapacity && from + available > *m_peerCapacity)) {
    return STPLinkResult{STPLinkResult::INVALID, 0, 0};
  }
  *bytes = *m_peerStorage + from;
  return moved(available);
}

// Call only after peek returned MOVED, as the pointers are not tested here. From start 100 and
// pending 50, consuming 20 leaves 120 and 30; consuming 30 more resets both to 0.
void STPInProcessLink::consume(int64_t n) {
  if (n >= *m_peerPending) {
    *m_peerPending = 0;
    *m_peerStart = 0;
  } else {
    *m_peerPending -= static_cast<int32_t>(n);
    *m_peerStart += static_cast<int32_t>(n);
  }
}

STPLinkResult STPInProcessLink::read(STPBuffer& buffer, int64_t) {
  const char* bytes = nullptr;
  const STPLinkResult shown = peek(&bytes);
  if (shown.kind != STPLinkResult::MOVED) return shown;
  // All of it, unless the read buffer would outgrow its largest size; the
  // rest stays with the peer for the next read.
  const int64_t room = int64_t{INT32_MAX} - buffer.initialSize - 2 * int64_t{buffer.pending};
  const int64_t take = std::min(shown.bytes, std::max<int64_t>(room, 0));
  if (take == 0) return kNothing;
  // The new size cannot exceed INT32_MAX, because take was limited by the same terms. With 1000
  // bytes pending, an initial size of 4096 and 5000 to take, it is 5000 + 2000 + 4096 = 11096.
  if (buffer.room() < take) buffer.moveToNewStorage(take + 2 * int64_t{buffer.pending} + buffer.initialSize);
  std::memcpy(buffer.tail(), bytes, static_cast<size_t>(take));
  consume(take);
  return moved(take);
}

void STPInProcessLink::service(STPTransport& transport, int32_t) { transport.handleRead(nullptr); }
