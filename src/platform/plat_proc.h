#pragma once
#include <cstdint>

// The normal exit: at-exit handlers and static destructors run.
[[noreturn]] void plat_exit(int code);

// The immediate exit: nothing more runs in the process.
[[noreturn]] void plat_exit_now(int code);

int plat_getpid();

// The user the process acts as (its effective user id).
uint32_t plat_getuid();

// 1 while the process exists and has not ended: a process that we may not
// signal still counts, a zombie or a reaped one does not.
int plat_process_alive(int pid);

void plat_yield();
