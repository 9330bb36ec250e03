#pragma once
// Error numbers in the manner of the system this stands in for, the thread's
// last-error cell that holds them, the one translation of the C library's
// errno into them and their texts. The file, process, module and wait calls
// leave system numbers (PLAT_ERROR_*) in the cell; the socket calls leave
// socket numbers (PLAT_WSA*), as that system's socket interface does.
#include <cstdint>

// System error numbers.
constexpr uint32_t PLAT_ERROR_SUCCESS = 0;
constexpr uint32_t PLAT_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t PLAT_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t PLAT_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t PLAT_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t PLAT_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t PLAT_ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t PLAT_ERROR_PROC_NOT_FOUND = 127;

// Socket error numbers.
constexpr uint32_t PLAT_WSAEINTR = 10004;
constexpr uint32_t PLAT_WSAEACCES = 10013;
constexpr uint32_t PLAT_WSAEFAULT = 10014;
constexpr uint32_t PLAT_WSAEINVAL = 10022;
constexpr uint32_t PLAT_WSAEMFILE = 10024;
constexpr uint32_t PLAT_WSAEWOULDBLOCK = 10035;
constexpr uint32_t PLAT_WSAEINPROGRESS = 10036;
constexpr uint32_t PLAT_WSAEALREADY = 10037;
constexpr uint32_t PLAT_WSAENOTSOCK = 10038;
constexpr uint32_t PLAT_WSAEMSGSIZE = 10040;
constexpr uint32_t PLAT_WSAEOPNOTSUPP = 10045;
constexpr uint32_t PLAT_WSAEAFNOSUPPORT = 10047;
constexpr uint32_t PLAT_WSAEADDRINUSE = 10048;
constexpr uint32_t PLAT_WSAEADDRNOTAVAIL = 10049;
constexpr uint32_t PLAT_WSAENETDOWN = 10050;
constexpr uint32_t PLAT_WSAENETUNREACH = 10051;
constexpr uint32_t PLAT_WSAENETRESET = 10052;
constexpr uint32_t PLAT_WSAECONNABORTED = 10053;
constexpr uint32_t PLAT_WSAECONNRESET = 10054;
constexpr uint32_t PLAT_WSAENOBUFS = 10055;
constexpr uint32_t PLAT_WSAEISCONN = 10056;
constexpr uint32_t PLAT_WSAENOTCONN = 10057;
constexpr uint32_t PLAT_WSAESHUTDOWN = 10058;
constexpr uint32_t PLAT_WSAETIMEDOUT = 10060;
constexpr uint32_t PLAT_WSAECONNREFUSED = 10061;
constexpr uint32_t PLAT_WSAEHOSTUNREACH = 10065;
constexpr uint32_t PLAT_WSANOTINITIALISED = 10093;
constexpr uint32_t PLAT_WSASYSCALLFAILURE = 10107;
constexpr uint32_t PLAT_WSAHOST_NOT_FOUND = 11001;

// The thread's last-error cell: the stand-in for the system's per-thread
// error value, kept apart from the C library's errno.
uint32_t plat_get_last_error();
void plat_set_last_error(uint32_t value);

// The system error number for an errno value (0 gives 0); errno values
// without one give PLAT_ERROR_INVALID_PARAMETER.
uint32_t plat_error_from_errno(int error);

// The socket error number for an errno value (0 gives 0): EAGAIN and
// EINPROGRESS give PLAT_WSAEWOULDBLOCK, as a non-blocking call that cannot
// finish at once does there; EPIPE (a send to a connection that the peer has
// closed) gives PLAT_WSAECONNRESET; errno values without one give
// PLAT_WSASYSCALLFAILURE.
uint32_t plat_socket_error_from_errno(int error);

// The system's text for a system or socket error number; "Unknown error."
// for numbers it does not know.
const char* plat_error_message(uint32_t code);
