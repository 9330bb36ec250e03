#pragma once

// The normal exit: at-exit handlers and static destructors run.
[[noreturn]] void plat_exit(int code);

// The immediate exit: nothing more runs in the process.
[[noreturn]] void plat_exit_now(int code);

int plat_getpid();
