#include "plat_proc.h"

#include <cstdlib>
#include <unistd.h>

void plat_exit(int code) { std::exit(code); }

void plat_exit_now(int code) { ::_exit(code); }

int plat_getpid() { return static_cast<int>(::getpid()); }
