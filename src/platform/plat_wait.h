#pragma once
// One wait over object handles, the calling thread's message queue, its
// asynchronously selected sockets and its queued procedure calls, with the
// result codes of the system's message wait.
#include <cstdint>

#include "plat_handle.h"

enum : uint32_t {
  PLAT_WAIT_OBJECT_0 = 0,          // 0..n-1: that handle is signalled; n: input arrived
  PLAT_WAIT_IO_COMPLETION = 0xC0,  // queued procedure calls ran
  PLAT_WAIT_TIMEOUT = 258,
  PLAT_WAIT_FAILED = 0xFFFFFFFFu,  // the last error says why
};

constexpr int32_t PLAT_INFINITE = -1;
constexpr uint32_t PLAT_QS_ALLINPUT = 0x4FF;  // wake mask: any posted message or socket event
constexpr uint32_t PLAT_MWMO_ALERTABLE = 0x2;  // flag: queued procedure calls run in the wait

// With a non-zero wake mask the wait also ends when a message was posted to
// the thread since it last looked at its queue, or when a socket selected
// for one of its windows has an event (whose message is then posted). The
// lowest signalled handle wins; an auto-reset event that ends the wait is
// reset. Queued calls run only with PLAT_MWMO_ALERTABLE.
uint32_t plat_wait(uint32_t count, const PlatHandle* handles, int32_t timeout_ms, uint32_t wake_mask, uint32_t flags);

// Waits up to ms (clamped to 2^31 - 1) for any of the count descriptors to be
// readable: the number of readable ones, 0 on time-out, -1 with errno set on
// failure. Every descriptor is watched, however many there are.
int plat_wait_readable(const int* fds, int count, uint32_t ms);

// A poll(2) over count struct pollfd at fds, made through the given call
// (the system's poll when null) and repeated after a signal with the time
// that is left (-1: no limit), so that an interruption neither ends the wait
// early nor counts as readiness. The poll's result otherwise: the number of
// ready entries, 0 on time-out, -1 with errno set on failure.
using PlatPollFn = int (*)(void* fds, unsigned long count, int timeout_ms);
int plat_poll_retrying(PlatPollFn poll, void* fds, unsigned long count, int timeout_ms);

// The wait behind plat_wait, replaceable by tests (null restores it).
using PlatWaitFn = uint32_t (*)(uint32_t count, const PlatHandle* handles, int32_t timeout_ms, uint32_t wake_mask,
                                uint32_t flags);
uint32_t plat_wait_system(uint32_t count, const PlatHandle* handles, int32_t timeout_ms, uint32_t wake_mask,
                          uint32_t flags);
PlatWaitFn plat_set_wait_function(PlatWaitFn fn);
