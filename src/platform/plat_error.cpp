/*
 * Translates errno values into two families of numbers, system and socket, and turns either kind
 * into text. One table row per errno value holds both numbers, and each translation reads its own
 * column, with its own fallback when there is nothing to give. The translations return their
 * result without touching the last-error cell, so a caller that wants it kept must store it. The
 * tables are constant and the cell belongs to its thread, so no locking is needed.
 */
#include "plat_error.h"

#include <cerrno>

namespace {

// Every thread starts with 0, and a failure noted in one thread is never seen in another. Reading
// the cell does not clear it.
thread_local uint32_t last_error = 0;

// Zero can serve as the marker because the success number never appears in a row; both
// translations deal with errno 0 before they search.
constexpr uint32_t kNone = 0;

// One errno value and the system and socket numbers it stands for (kNone:
// it has no number of that kind of its own).
struct ErrnoRow {
  int error;
  uint32_t system;
  uint32_t socket;
};

// Several errno values may share a number, so the translation cannot be reversed: ENOENT and
// ENOTDIR both give 2. The columns are independent: EBADF gives 6 as a system error but 10038 as a
// socket error. Each errno value should have one row, since the search stops at the first match.
// EWOULDBLOCK needs none on Linux, where it equals EAGAIN.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, PLAT_ERROR_FILE_NOT_FOUND, kNone},
    {ENOTDIR, PLAT_ERROR_FILE_NOT_FOUND, kNone},
    {EACCES, PLAT_ERROR_ACCESS_DENIED, PLAT_WSAEACCES},
    {EPERM, PLAT_ERROR_ACCESS_DENIED, PLAT_WSAEACCES},
    {EBADF, PLAT_ERROR_INVALID_HANDLE, PLAT_WSAENOTSOCK},
    {ENOTSOCK, PLAT_ERROR_INVALID_HANDLE, PLAT_WSAENOTSOCK},
    {ENOMEM, PLAT_ERROR_NOT_ENOUGH_MEMORY, PLAT_WSAENOBUFS},
    {ENOBUFS, PLAT_ERROR_NOT_ENOUGH_MEMORY, PLAT_WSAENOBUFS},
    {EINVAL, PLAT_ERROR_INVALID_PARAMETER, PLAT_WSAEINVAL},
    {EFAULT, PLAT_ERROR_INVALID_PARAMETER, PLAT_WSAEFAULT},
    {EINTR, kNone, PLAT_WSAEINTR},
    {EMFILE, kNone, PLAT_WSAEMFILE},
    {EAGAIN, kNone, PLAT_WSAEWOULDBLOCK},
    {EINPROGRESS, kNone, PLAT_WSAEWOULDBLOCK},
    {EALREADY, kNone, PLAT_WSAEALREADY},
    {EMSGSIZE, kNone, PLAT_WSAEMSGSIZE},
    {EOPNOTSUPP, kNone, PLAT_WSAEOPNOTSUPP},
    {EAFNOSUPPORT, kNone, PLAT_WSAEAFNOSUPPORT},
    {EADDRINUSE, kNone, PLAT_WSAEADDRINUSE},
    {EADDRNOTAVAIL, kNone, PLAT_WSAEADDRNOTAVAIL},
    {ENETDOWN, kNone, PLAT_WSAENETDOWN},
    {ENETUNREACH, kNone, PLAT_WSAENETUNREACH},
    {ENETRESET, kNone, PLAT_WSAENETRESET},
    {ECONNABORTED, kNone, PLAT_WSAECONNABORTED},
    {ECONNRESET, kNone, PLAT_WSAECONNRESET},
    {EPIPE, kNone, PLAT_WSAECONNRESET},
    {EISCONN, kNone, PLAT_WSAEISCONN},
    {ENOTCONN, kNone, PLAT_WSAENOTCONN},
    {ESHUTDOWN, kNone, PLAT_WSAESHUTDOWN},
    {ETIMEDOUT, kNone, PLAT_WSAETIMEDOUT},
    {ECONNREFUSED, kNone, PLAT_WSAECONNREFUSED},
    {EHOSTUNREACH, kNone, PLAT_WSAEHOSTUNREACH},
};

// Null means that the value has no row at all, which callers must tell apart from a row whose
// wanted column is kNone.
const ErrnoRow* errno_row(int error) {
  for (const ErrnoRow& row : kErrnoRows)
    if (row.error == error) return &row;
  return nullptr;
}

struct MessageRow {
  uint32_t code;
  const char* text;
};

// Both families fit in one table because their numbers do not overlap: the system ones here end at
// 127 and the socket ones start at 10004. Some rows, such as the one for PLAT_WSAHOST_NOT_FOUND,
// have no errno value behind them and serve codes that are set directly.
constexpr MessageRow kMessages[] = {
    {PLAT_ERROR_SUCCESS, "The operation completed successfully."},
    {PLAT_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {PLAT_ERROR_ACCESS_DENIED, "Access is denied."},
    {PLAT_ERROR_INVALID_HANDLE, "The handle is invalid."},
    {PLAT_ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {PLAT_ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {PLAT_ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {PLAT_ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {PLAT_WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {PLAT_WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {PLAT_WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {PLAT_WSAEINVAL, "An invalid argument was supplied."},
    {PLAT_WSAEMFILE, "Too many open sockets."},
    {PLAT_WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
    {PLAT_WSAEINPROGRESS, "A blocking operation is currently executing."},
    {PLAT_WSAEALREADY,
     "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {PLAT_WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {PLAT_WSAEMSGSIZE,
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {PLAT_WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
    {PLAT_WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
    {PLAT_WSAEADDRINUSE, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {PLAT_WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {PLAT_WSAENETDOWN, "A socket operation encountered a dead network."},
    {PLAT_WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {PLAT_WSAENETRESET,
     "The connection has been broken due to keep-alive activity detecting a failure while the operation was in "
     "progress."},
    {PLAT_WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
    {PLAT_WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {PLAT_WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {PLAT_WSAEISCONN, "A connect request was made on an already connected socket."},
    {PLAT_WSAENOTCONN,
     "A request to send or receive data was disallowed because the socket is not connected and (when sending on "
     "a datagram socket using a sendto call) no address was supplied."},
    {PLAT_WSAESHUTDOWN,
     "A request to send or receive data was disallowed because the socket had already been shut down in that "
     "direction with a previous shutdown call."},
    {PLAT_WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a period of time, "
     "or established connection failed because connected host has failed to respond."},
    {PLAT_WSAECONNREFUSED, "No connection could be made because the target machine actively refused it."},
    {PLAT_WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {PLAT_WSANOTINITIALISED, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {PLAT_WSASYSCALLFAILURE, "A system call that should never fail has failed."},
    {PLAT_WSAHOST_NOT_FOUND, "No such host is known."},
};

}  // namespace

uint32_t plat_get_last_error() { return last_error; }

void plat_set_last_error(uint32_t value) { last_error = value; }

uint32_t plat_error_from_errno(int error) {
  // Without this test, 0 would find no row and come out as an invalid parameter.
  if (error == 0) return PLAT_ERROR_SUCCESS;
  const ErrnoRow* row = errno_row(error);
  // The fallback covers two cases: ENOSPC has no row, and EINTR has a row without a system number.
  // Both give 87.
  return row && row->system != kNone ? row->system : PLAT_ERROR_INVALID_PARAMETER;
}

uint32_t plat_socket_error_from_errno(int error) {
  if (error == 0) return 0;
  const ErrnoRow* row = errno_row(error);
  // ENOENT has a row but no socket number, so it gives 10107, just as an errno value without a row
  // does.
  return row && row->socket != kNone ? row->socket : PLAT_WSASYSCALLFAILURE;
}

// The result is a string literal in every case, never null, so it stays valid for the whole run
// and must not be freed.
const char* plat_error_message(uint32_t code) {
  for (const MessageRow& row : kMessages)
    if (row.code == code) return row.text;
  return "Unknown error.";
}
