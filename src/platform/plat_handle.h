#pragma once
// Waitable object handles: a process-wide table whose entries are events
// (an eventfd each), processes (a pidfd) and pipe ends. Handle values are
// never 0 and never 0xffffffff.
// Failures leave a system error number (plat_error.h) in the thread's
// last-error cell.
#include <cstdint>

#include "plat_error.h"

using PlatHandle = uint64_t;  // 0 is no handle

// An event stays signalled until reset when manual_reset is set; otherwise
// the wait that sees it signalled resets it. 0 on failure.
PlatHandle plat_create_event(bool manual_reset, bool initially_set);
bool plat_set_event(PlatHandle event);
bool plat_reset_event(PlatHandle event);

// A handle that is signalled once the process has ended; 0 on failure.
PlatHandle plat_open_process(int pid);
// Takes ownership of a pipe end: a read end is signalled while it has data
// or its writer is gone, a write end while it can take data.
PlatHandle plat_adopt_pipe_end(int fd);

// Closes the handle and its descriptor.
bool plat_close_handle(PlatHandle handle);

// For plat_wait: the descriptor to poll and the poll events that mean
// "signalled" (-1 for an unknown handle), and the taking of a handle found
// signalled (false when another waiter reset an event first).
int plat_handle_poll_fd(PlatHandle handle, short* events);
bool plat_handle_acquire(PlatHandle handle);
