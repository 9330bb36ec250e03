// The socket side of the transport: connecting, listening and accepting,
// the service step over several transports, the address queries and the
// closing of sockets.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "gen_asprintf.h"
#include "gen_fdset.h"
#include "gen_progenv.h"
#include "gen_switch.h"
#include "genout.h"
#include "indgen.h"
#include "plat_error.h"
#include "stp_retry.h"
#include "stp_transport.h"

// At its default of 0, stpDirectConnectLoopbackOnly answers true.
GSWITCH_DEFINE(DirectConnectAllInterfaces, 0);

namespace {

constexpr int32_t kMaxPort = 65535;

// The readiness set of serviceFirst.
FdReadySet ready_set{};

// Shutdown errors of a connection that is already gone.
bool quietShutdownError(uint32_t error) {
  return error == PLAT_WSAEINVAL || error == PLAT_WSAENETRESET || error == PLAT_WSAECONNABORTED ||
         error == PLAT_WSAECONNRESET || error == PLAT_WSAENOTCONN;
}

// Lets the socket helpers take a null status from callers that do not want the outcome.
void setStatus(STPStatus* status, int32_t code, const char* text) {
  if (status) status->set(code, text);
}

// Connect failures have their own texts because the general reason table lists neither address in
// use nor connection refused.
const char* connectFailureText(uint32_t error) {
  switch (error) {
    case PLAT_WSAEADDRINUSE: return STP_TEXT_CONNECT_ADDRESS_IN_USE;
    case PLAT_WSAECONNREFUSED: return STP_TEXT_CONNECT_REFUSED;
    case PLAT_WSANOTINITIALISED: return STP_TEXT_CONNECT_NOT_INITIALIZED;
    default: return STP_TEXT_CONNECT_FAILED;
  }
}

// Option settings whose results do not matter: a socket without them still
// works.
void setConnectedOptions(PlatSocket socket) {
  // Address reuse only helps a listening socket if it is set before the bind. Without the no-delay
  // option, small packets could wait in the kernel to be merged with later ones.
  plat_socket_set_option(socket, PLAT_SO_REUSEADDR, true);
  plat_socket_set_option(socket, PLAT_TCP_NODELAY, true);
}

bool validPort(int32_t port) { return port >= 0 && port <= kMaxPort; }

// A socket that failed to become what it was made for.
PlatSocket discard(PlatSocket socket, STPStatus* status, const char* text) {
  // Closes without a shutdown, since no connection was set up. The 0 returned is the failure value
  // of connectToServer and getListenSocket; acceptClient reports failure as PLAT_INVALID_SOCKET
  // instead.
  stpCloseSocket(socket, true);
  setStatus(status, STP_STATUS_FAILED, text);
  return 0;
}

}  // namespace

// ---- Closing sockets and printing -------------------------------------------------------

void stpPrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vasprintf(format, args);
  va_end(args);
  const char* name = gen_getprogname();
  char* line = gen_asprintf("%s: %s", name ? name : "", text ? text : "");
  gen_write_stderr(line, std::strlen(line));
  gen_hook_free(line);
  gen_hook_free(text);
}

// A failed shutdown does not stop the close, so the descriptor is given back either way. Failures
// are only printed: callers get no result to check.
void stpCloseSocket(PlatSocket socket, bool withoutShutdown) {
  if (!withoutShutdown && !plat_socket_shutdown(socket, PLAT_SD_BOTH)) {
    // Read before anything else is called, because a later system call may overwrite the last
    // error.
    const uint32_t error = plat_get_last_error();
    if (!quietShutdownError(error)) {
      stpPrintError("shutdown of socket %d failed with error: %d\n", static_cast<int>(socket), static_cast<int>(error));
    }
  }
  if (!plat_socket_close(socket)) {
    stpPrintError("close of socket %d failed with error: %d\n", static_cast<int>(socket),
                  static_cast<int>(plat_get_last_error()));
  }
}

bool stpDirectConnectLoopbackOnly() { return !GSWITCH_IS_ON(DirectConnectAllInterfaces); }

// ---- Connecting ---------------------------------------------------------------------------

bool STPTransport::refuseSocketUse(const char* connectedText, const char* listeningText) {
  if (m_connected) {
    m_status.set(STP_STATUS_INVALID, connectedText);
    return true;
  }
  if (m_listening) {
    m_status.set(STP_STATUS_INVALID, listeningText);
    return true;
  }
  return false;
}

// Works on m_status even when the caller passes no status, because the code left there decides
// whether the socket is adopted. On a refusal the existing connection or listening socket stays as
// it was.
bool STPTransport::connect(const char* host, int32_t port, STPStatus* status) {
  if (!refuseSocketUse(STP_TEXT_CONNECT_CONNECTED, STP_TEXT_CONNECT_LISTENING)) {
    const PlatSocket socket = connectToServer(host, port, &m_status);
    if (m_status.ok()) {
      m_socketLink.adopt(socket);
      m_connected = true;
    }
  }
  m_status.copyTo(status);
  return m_status.ok();
}

// Changes no state of the transport: the new socket belongs to the caller until something adopts
// it.
PlatSocket STPTransport::connectToServer(const char* host, int32_t port, STPStatus* status) {
  if (status) status->setOk();
  uint32_t address = 0;
  if (!host || !plat_socket_host_address(host, &address)) {
    setStatus(status, STP_STATUS_FAILED, STP_TEXT_CONNECT_RESOLVE);
    return 0;
  }
  const PlatSocket socket = plat_socket_open_tcp();
  if (socket == PLAT_INVALID_SOCKET) {
    setStatus(status, STP_STATUS_FAILED, connectFailureText(plat_get_last_error()));
    return 0;
  }
  // The port is checked before the narrowing cast can matter: 70000 would otherwise become 4464
  // and reach a different service. A bad port makes no system call, so its error number is
  // supplied here and ends as the general connection failure text.
  if (!validPort(port) || !plat_socket_connect(socket, PlatSocketAddress{address, static_cast<uint16_t>(port)})) {
    const uint32_t error = validPort(port) ? plat_get_last_error() : PLAT_WSAEADDRNOTAVAIL;
    return discard(socket, status, connectFailureText(error));
  }
  // Comes after the connect, because a nonblocking TCP connect normally returns before its outcome
  // is known, and that would be taken for a failure here.
  plat_socket_set_blocking(socket, false);
  setConnectedOptions(socket);
  return socket;
}

// ---- Listening and accepting ------------------------------------------------------------------

PlatSocket STPTransport::getListenSocket(int32_t port, STPStatus* status, bool loopbackOnly) {
  if (status) status->setOk();
  const PlatSocket socket = plat_socket_open_tcp();
  if (socket == PLAT_INVALID_SOCKET) {
    setStatus(status, STP_STATUS_FAILED, STP_TEXT_LISTEN_SOCKET_CREATE);
    return 0;
  }
  setConnectedOptions(socket);
  const PlatSocketAddress at{loopbackOnly ? PLAT_INADDR_LOOPBACK : PLAT_INADDR_ANY, static_cast<uint16_t>(port)};
  // The address above may hold a truncated port, but an invalid one stops here before the bind can
  // use it.
  if (!validPort(port) || !plat_socket_bind(socket, at)) return discard(socket, status, STP_TEXT_LISTEN_SOCKET_BIND);
  if (!plat_socket_listen(socket, STP_LISTEN_BACKLOG)) return discard(socket, status, STP_TEXT_LISTEN_SOCKET_LISTEN);
  // Sockets are made not inherited by child processes (plat_socket.h).
  return socket;
}

PlatSocket STPTransport::getListenSocket(int32_t* port, STPStatus* status, bool loopbackOnly) {
  // Port 0 lets the system choose a free port, which is then read back from the bound socket.
  const PlatSocket socket = getListenSocket(0, status, loopbackOnly);
  if (socket == 0) return 0;
  PlatSocketAddress local{};
  if (!plat_socket_local_address(socket, &local)) {
    setStatus(status, STP_STATUS_FAILED, STP_TEXT_LISTEN_SOCKET_NAME);
    return socket;
  }
  if (port) *port = local.port;
  return socket;
}

// Only records the socket, which must already be listening. From here on the transport counts as
// its holder, and the destructor closes it if no accept has ended the listening state.
bool STPTransport::startListenOnFD(PlatSocket listening, STPStatus* status) {
  if (refuseSocketUse(STP_TEXT_START_LISTEN_CONNECTED, STP_TEXT_START_LISTEN_LISTENING)) {
    m_status.copyTo(status);
    return false;
  }
  m_status.setOk();
  m_listening = true;
  m_listenSocket = listening;
  // A pending mark from an earlier listening socket would make tryAccept accept before this one is
  // ready.
  m_acceptPending = false;
  m_status.copyTo(status);
  return true;
}

// Needs a read step first: handleRead sets m_acceptPending when the listening socket becomes
// ready, and this call then does the accept. One attempt, good or bad, ends the listening state.
bool STPTransport::tryAccept(bool closeListening, STPStatus* status) {
  if (m_connected) {
    m_status.set(STP_STATUS_INVALID, STP_TEXT_TRY_ACCEPT_CONNECTED);
  } else if (!m_listening) {
    m_status.set(STP_STATUS_INVALID, STP_TEXT_TRY_ACCEPT_NOT_LISTENING);
  } else if (!m_acceptPending) {
    // Nothing has arrived yet. The status is left alone, so a waiting caller can tell this from a
    // failure and try again.
    return false;
  } else {
    const PlatSocket listening = m_listenSocket;
    const PlatSocket accepted = acceptClient(listening, closeListening, &m_status);
    m_acceptPending = false;
    // Must be cleared before bindFD, which refuses a transport that is still listening.
    m_listening = false;
    m_listenSocket = PLAT_INVALID_SOCKET;
    // acceptClient closes the listening socket only after a successful accept, so the failure case
    // is closed here. Without closeListening the socket stays open and is the caller's again.
    if (!m_status.ok() && closeListening) stpCloseSocket(listening, true);
    const bool adopted = m_status.ok() && bindFD(accepted, nullptr);
    m_status.copyTo(status);
    return adopted;
  }
  m_status.copyTo(status);
  return false;
}

PlatSocket STPTransport::acceptClient(PlatSocket listening, bool closeListening, STPStatus* status) {
  if (status) status->setOk();
  const PlatSocket socket = plat_socket_accept_now(listening, nullptr);
  if (socket == PLAT_INVALID_SOCKET) {
    setStatus(status, STP_STATUS_FAILED, STP_TEXT_ACCEPT_FAILED);
    return PLAT_INVALID_SOCKET;
  }
  plat_socket_set_blocking(socket, false);
  // The accepted connection has a descriptor of its own and is not affected by closing the
  // listening one.
  if (closeListening) stpCloseSocket(listening, true);
  setConnectedOptions(socket);
  return socket;
}

// Takes over an already connected socket. On a refusal the socket is not closed and remains the
// caller's.
bool STPTransport::bindFD(PlatSocket socket, STPStatus* status) {
  if (refuseSocketUse(STP_TEXT_BIND_FD_BOUND, STP_TEXT_BIND_FD_LISTENING)) {
    m_status.copyTo(status);
    return false;
  }
  m_status.setOk();
  m_socketLink.adopt(socket);
  m_connected = true;
  m_status.copyTo(status);
  return true;
}

// While listening this is the listening socket, which lets serviceFirst watch for new clients in
// the same way as for data.
PlatSocket STPTransport::getSocket() const {
  if (m_connected) return m_socketLink.socket();
  return m_listening ? m_listenSocket : PLAT_INVALID_SOCKET;
}

bool STPTransport::listenOnFD(PlatSocket listening, bool closeListening, RetryHandler* handler, STPStatus* status) {
  if (!startListenOnFD(listening, status)) return false;
  bool accepted = false;
  // The callback returns true while the wait should go on. It stops on an accepted client or on
  // any failed status, so an accept error is not retried.
  stpRunWait(*this, handler, [&] {
    if (m_status.ok()) accepted = tryAccept(closeListening, nullptr);
    return !accepted && m_status.ok();
  });
  // No client and no error means that the handler gave up. The transport is still listening then,
  // so a later tryAccept can succeed, while another listen is refused.
  if (!accepted && m_status.ok()) m_status.set(STP_STATUS_TIMEOUT, STP_TEXT_LISTEN_ON_FD_TIMEOUT);
  m_status.copyTo(status);
  return accepted;
}

bool STPTransport::listen(int32_t port, RetryHandler* handler, STPStatus* status, bool loopbackOnly) {
  if (refuseSocketUse(STP_TEXT_LISTEN_CONNECTED, STP_TEXT_LISTEN_LISTENING)) {
    m_status.copyTo(status);
    return false;
  }
  const PlatSocket listening = getListenSocket(port, &m_status, loopbackOnly);
  // Passes closeListening as true: this call made the listening socket, and it serves just one
  // client.
  const bool accepted = listening != 0 && listenOnFD(listening, true, handler, nullptr);
  m_status.copyTo(status);
  return accepted;
}

void STPTransport::listenAndServe(int32_t port, STPStatus* status, bool loopbackOnly) {
  // The outcome is read from m_status, so a failed or refused listen skips the loop and its text
  // is what the caller receives.
  listen(port, nullptr, nullptr, loopbackOnly);
  while (m_status.ok() && m_connected) serviceOnce(STP_SERVICE_WAIT_MS, nullptr);
  m_status.copyTo(status);
}

// Leaves the listening state of the transport untouched, so it is meant for a socket that no
// transport is listening on.
void STPTransport::closeListenSocket(PlatSocket listening, STPStatus* status) {
  if (status) status->setOk();
  stpCloseSocket(listening, true);
}

// ---- Servicing several transports -----------------------------------------------------------

void STPTransport::serviceFirst(int32_t ms, STPTransportSet& transports, STPStatus* status) {
  if (status) status->setOk();
  // References for the step: a handler run below may release a transport.
  std::vector<STPTransport*> held;
  // The walk below uses this copy, so handlers may also change the set itself during the step.
  for (STPTransport* t : transports) {
    t->addRef();
    held.push_back(t);
  }
  int32_t timeout = ms;
  bool down = false;
  // Buffered work first, for every transport, so that a handler that runs
  // a step of its own cannot spoil the readiness set of this one.
  for (STPTransport* t : held) {
    // One transport that is down ends the step for all of them, though packets parsed for earlier
    // ones stay handled. The references are still released at the end.
    if (t->isDown()) {
      setStatus(status, STP_STATUS_FAILED, STP_TEXT_SERVICE_FIRST_UNBOUND);
      down = true;
      break;
    }
    if (t->hasPendingWork()) {
      t->parsePackets(nullptr);
      // Work was done, so the select only polls: sleeping now would delay whatever the handlers
      // have just queued.
      timeout = 0;
    }
  }
  if (!down) {
    gen_fdset_reset(&ready_set);
    for (STPTransport* t : held) {
      // Parsing may have closed this transport since the first check.
      if (t->isDown()) continue;
      const int32_t bits = (t->needsWrite() ? GEN_FD_WRITE : 0) | (t->wantsRead() ? GEN_FD_READ : 0);
      gen_fdset_add(t->getSocket(), &ready_set, bits);
    }
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    const GenTimeval wait{timeout / 1000, (timeout % 1000) * 1000};
    const int ready = gen_fdset_select(&ready_set, &wait);
    if (ready < 0) {
      setStatus(status, STP_STATUS_FAILED, STP_TEXT_SERVICE_FIRST_SELECT);
    } else if (ready > 0) {
      // The bits of every transport before any step runs.
      std::vector<int32_t> bits;
      // A handler may call serviceFirst itself and refill the shared ready_set, so the answers are
      // copied out first. A down transport gets 0 to keep the indexes in line with held.
      for (STPTransport* t : held) {
        bits.push_back(t->isDown() ? 0 : gen_fdset_test(t->getSocket(), &ready_set, GEN_FD_READ | GEN_FD_WRITE));
      }
      for (size_t i = 0; i < held.size(); ++i) {
        STPTransport* t = held[i];
        // Checked again before each step, because an earlier handler, or the write just done, may
        // have closed the connection.
        if ((bits[i] & GEN_FD_WRITE) && !t->isDown()) t->handleWrite(nullptr);
        if ((bits[i] & GEN_FD_READ) && !t->isDown()) t->handleRead(nullptr);
      }
    }
  }
  // May destroy a transport whose other references were dropped during the step, so none is used
  // after this.
  for (STPTransport* t : held) t->release();
}

// ---- Address queries ---------------------------------------------------------------------------

const char* STPTransport::getPeerAddress(bool useCache) { return m_connected ? m_link->peerAddress(useCache) : nullptr; }

// Null unless connected, which includes a transport that is only listening. Otherwise the current
// link answers, be it the socket or the in-process one.
const char* STPTransport::getLocalAddress(bool useCache) {
  return m_connected ? m_link->localAddress(useCache) : nullptr;
}

const char* STPTransport::getPeerHostName(bool useCache) {
  return m_connected ? m_link->peerHostName(useCache) : nullptr;
}
