/*
 * Ends the process, yields the processor and tells which processes are alive.
 */
#include "plat_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The state letter of /proc/<pid>/stat, or 0 when it cannot be read.
char proc_state(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name may itself contain ')', so the last one ends it: in "42 (a) b) S 1" the state
  // is S.
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ') return 0;
  return close_paren[2];
}

}  // namespace

void plat_exit(int code) { std::exit(code); }

void plat_exit_now(int code) { ::_exit(code); }

int plat_getpid() { return static_cast<int>(::getpid()); }

uint32_t plat_getuid() { return static_cast<uint32_t>(::geteuid()); }

int plat_process_alive(int pid) {
  if (pid <= 0) return 0;
  // Signal 0 only tests for existence, and EPERM still proves that the process exists.
  if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
  char state = proc_state(pid);
  // An unreadable state counts as alive.
  return (state == 'Z' || state == 'X') ? 0 : 1;
}

void plat_yield() { ::sched_yield(); }
