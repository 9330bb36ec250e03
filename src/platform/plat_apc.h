#pragma once
// Asynchronous procedure calls: a function queued for a thread runs on that
// thread, and only inside one of its alertable waits (plat_wait).
#include <cstdint>

using PlatThread = uint64_t;  // 0 is no thread
using PlatApcFn = void (*)(uint64_t argument);

// The calling thread's number, valid until the thread ends.
PlatThread plat_current_thread();
// False when the thread has ended or the function is null.
bool plat_queue_apc(PlatThread thread, PlatApcFn fn, uint64_t argument);

// For plat_wait: the descriptor that becomes readable when a call is queued
// for the calling thread, and the running of every queued call (the number
// run; calls queued meanwhile run too).
int plat_apc_wake_fd();
int plat_run_queued_apcs();
