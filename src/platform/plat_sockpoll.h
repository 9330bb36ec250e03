#pragma once
// Socket readiness: a poll over any number of sockets, and asynchronous
// selection, by which a socket's events are posted as a window message.
// Failures leave a socket error number in the last-error cell, as the calls
// of plat_socket do; the poll goes through plat_socket_ops.
#include <cstdint>
#include <vector>

#include "plat_msgqueue.h"
#include "plat_socket.h"

struct pollfd;

// Event bits of asynchronous selection.
enum : uint32_t {
  PLAT_FD_READ = 0x01,
  PLAT_FD_WRITE = 0x02,
  PLAT_FD_OOB = 0x04,
  PLAT_FD_ACCEPT = 0x08,
  PLAT_FD_CONNECT = 0x10,
  PLAT_FD_CLOSE = 0x20,
};

// Readiness bits of plat_poll_sockets.
enum : uint32_t {
  PLAT_POLL_READ = 1,
  PLAT_POLL_WRITE = 2,
  PLAT_POLL_EXCEPT = 4,
};

struct PlatPollSocket {
  int64_t socket;
  uint32_t wanted;  // PLAT_POLL_ bits asked for
  uint32_t ready;   // set by the poll: the wanted bits that hold
};

// Fills in `ready` of every entry; answers the number of entries with a
// ready bit, or -1 with the last error set. A time-out of -1 waits without
// limit. A descriptor that is not open counts as ready for what it wants,
// so that its owner finds the error.
int plat_poll_sockets(PlatPollSocket* sockets, int count, int timeout_ms);

// Asks for `message` to be posted to the window for the PLAT_FD_ events in
// the mask (wparam the socket, lparam the event bit), and puts the socket
// into non-blocking mode; a mask of 0 cancels the selection (the socket
// stays non-blocking). Each selected event is posted at most once until the
// socket is selected again, which re-arms every event of the mask. A
// selection knows that it made its socket non-blocking, so selecting it
// again the same way, with every event still armed, changes nothing and
// costs no system call; the knowledge goes with the selection, and with
// plat_socket_set_blocking(socket, true).
bool plat_async_select(int64_t socket, PlatWindow window, uint32_t message, uint32_t events);
// plat_async_select of each request, in order, for one window and message;
// answers the number of requests that failed (the last error tells of the
// last of them).
struct PlatAsyncRequest {
  int64_t socket;
  uint32_t events;
};
int plat_async_select_all(const PlatAsyncRequest* requests, int count, PlatWindow window, uint32_t message);
// The current selection of a socket; false when it has none.
bool plat_async_selection(int64_t socket, PlatWindow* window, uint32_t* message, uint32_t* events);
// Drops the socket's selection, if any, without touching the socket (for
// plat_socket_close).
void plat_async_cancel(int64_t socket);
// Forgets that the selection made the socket non-blocking (for
// plat_socket_set_blocking).
void plat_async_forget_mode(int64_t socket);

// For plat_wait: the armed selections whose windows belong to the calling
// thread, and the posting of a selection's messages for the poll events
// seen on it.
struct PlatAsyncWatch {
  int64_t socket;
  PlatWindow window;
  uint32_t message;
  uint32_t events;
  uint32_t armed;  // the selected events not posted since the selection
};
std::vector<PlatAsyncWatch> plat_async_own_watches();
short plat_async_poll_events(const PlatAsyncWatch& watch);
// Posts one message per armed event that the poll events show and disarms
// it; answers whether any was posted.
bool plat_async_post(const PlatAsyncWatch& watch, short revents);

// What the waits saw of the selected sockets. Each wait of a thread gets the
// next number of that thread, and records the poll events of every socket
// it polled (a socket's latest, when the wait polled more than once), so
// that a caller that would poll those sockets right after the wait can take
// their readiness from there instead.
uint64_t plat_async_wait_number();
// For plat_wait: begins the record of a new wait, and records one poll of
// n selected sockets.
void plat_async_begin_wait();
void plat_async_record_poll(const PlatAsyncWatch* watches, const pollfd* polled, size_t n);
// The PLAT_POLL_ readiness of the socket for the wanted bits, as wait number
// `wait` of this thread saw it; false when that wait did not poll the
// socket, or did not poll it for every wanted bit.
bool plat_async_polled(uint64_t wait, int64_t socket, uint32_t wanted, uint32_t* ready);
