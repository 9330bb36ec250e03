/*
 * Turns a socket error number into constant text that a status can keep. Each table row holds the
 * bare reason and the complete write and read messages, so the three lookups share one search and
 * build no string at run time. For an unlisted number the bare lookup gives null, while the other
 * two fall back to a general failure text.
 */
#include "stp_status.h"

#include "plat_error.h"

namespace {

struct SocketReason {
  uint32_t error;
  const char* reason;
  const char* writeText;
  const char* readText;
};

// Adjacent string literals are joined at compile time, so the reason must be a literal, not a
// variable. "Not connected" becomes the write text "[handleWrite]: Not connected".
#define STP_REASON(error, reason) \
  {error, reason, "[handleWrite]: " reason, "[handleRead] read failed, closing connection, caused by: " reason}

constexpr SocketReason kReasons[] = {
    STP_REASON(PLAT_WSAEINTR, "Call cancelled"),
    STP_REASON(PLAT_WSAEACCES, "Cannot broadcast"),
    STP_REASON(PLAT_WSAEFAULT, "Page fault"),
    STP_REASON(PLAT_WSAEINVAL, "Socket is not bound"),
    STP_REASON(PLAT_WSAEINPROGRESS, "Call in progress"),
    STP_REASON(PLAT_WSAENOTSOCK, "Not a valid socket"),
    STP_REASON(PLAT_WSAEMSGSIZE, "Too big for message-type socket"),
    STP_REASON(PLAT_WSAEOPNOTSUPP, "Operation not supported"),
    STP_REASON(PLAT_WSAENETDOWN, "Network subsystem has failed"),
    STP_REASON(PLAT_WSAENETRESET, "Keep-alive failed"),
    STP_REASON(PLAT_WSAECONNABORTED, "Virtual circuit terminated"),
    STP_REASON(PLAT_WSAECONNRESET, "Virtual circuit reset"),
    STP_REASON(PLAT_WSAENOBUFS, "No buffer space is available"),
    STP_REASON(PLAT_WSAENOTCONN, "Not connected"),
    STP_REASON(PLAT_WSAESHUTDOWN, "The socket has been shut down"),
    STP_REASON(PLAT_WSAETIMEDOUT, "Low-level timeout failure"),
    STP_REASON(PLAT_WSAEHOSTUNREACH, "Host unreachable"),
    STP_REASON(PLAT_WSANOTINITIALISED, "WSA not initialized"),
};

#undef STP_REASON

// The result points into the static table, so it stays valid for the whole run.
const SocketReason* findReason(uint32_t error) {
  for (const SocketReason& r : kReasons) {
    if (r.error == error) return &r;
  }
  return nullptr;
}

}  // namespace

const char* stpSocketErrorReason(uint32_t error) {
  const SocketReason* r = findReason(error);
  return r ? r->reason : nullptr;
}

const char* stpWriteErrorText(uint32_t error) {
  const SocketReason* r = findReason(error);
  return r ? r->writeText : STP_TEXT_WRITE_FAILED;
}

const char* stpReadErrorText(uint32_t error) {
  const SocketReason* r = findReason(error);
  return r ? r->readText : STP_TEXT_READ_FAILED;
}
