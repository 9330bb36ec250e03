/*
 * Waits for child processes and decides what to do with the result. Both waiting functions block
 * in wait_for and hand its result to ut_check_wait_result, which separates an exit, a failed wait
 * and a timeout, and on a timeout can warn, call back and terminate, in that order. No state is
 * kept between calls.
 */
#include "ut_wait.h"

#include <cstdio>

#include "gen_asprintf.h"
#include "genout.h"
#include "indgen.h"
#include "plat_wait.h"
#include "ut_pipe.h"
#include "varlo.h"

namespace {

constexpr const char* kTrace = "ut_waitpid";

const char* yes_no(bool flag) { return flag ? "true" : "false"; }

const char* shown(const char* name) { return name ? name : "(null)"; }

unsigned wait_for(int handle, int timeout_ms) {
  // Going through the unsigned 32-bit type keeps a negative handle from being sign-extended. A
  // negative timeout means waiting without limit.
  PlatHandle process = static_cast<PlatHandle>(static_cast<uint32_t>(handle));
  return plat_wait(1, &process, timeout_ms < 0 ? PLAT_INFINITE : timeout_ms, 0, 0);
}

}  // namespace

const char* ut_program_label() {
  const char* name = gen_getprogname();
  return name ? name : "QUENT";
}

bool ut_check_wait_result(int handle, const char* name, unsigned wait_result, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit, UTChildKillFn callback) {
  if (wait_result == PLAT_WAIT_OBJECT_0) {
    varlo_logf(kTrace, "%s (handle=%d) exited", shown(name), handle);
    return true;
  }
  // A failed wait says nothing about the child, so it is neither warned about nor terminated.
  if (wait_result != PLAT_WAIT_TIMEOUT) {
    varlo_logf(kTrace, "%s (handle=%d) wait returned %d", shown(name), handle, static_cast<int>(wait_result));
    return false;
  }
  if (warn_if_no_exit) {
    char* text = gen_asprintf("%s: %s (handle=%d) took more than %d msecs to shut down%s\n", ut_program_label(),
                              shown(name), handle, timeout_ms, kill_if_no_exit ? ", terminating process" : "");
    fputs(text, stderr);
    fflush(stderr);
    varlo_logf(kTrace, "%s", text);
    gen_hook_free(text);
  }
  if (!kill_if_no_exit) return false;
  // The callback runs while the child has not yet been terminated, so it can still look at the
  // process.
  if (callback) callback(handle, name);
  varlo_logf(kTrace, "TerminateProcess(%d)", handle);
  return ut_terminate_process(handle);
}

bool ut_wait_for_child(int handle, const char* name, int timeout_ms, bool warn_if_no_exit, bool kill_if_no_exit,
                       UTChildKillFn callback) {
  varlo_logf(kTrace, "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, kill_if_no_exit=%s", handle,
             shown(name), timeout_ms, yes_no(warn_if_no_exit), yes_no(kill_if_no_exit));
  unsigned result = wait_for(handle, timeout_ms);
  // A null name becomes an empty text here, so the callback gets a valid string from this path.
  return ut_check_wait_result(handle, name ? name : "", result, timeout_ms, warn_if_no_exit, kill_if_no_exit, callback);
}

void ut_wait_for_children(int count, UTChildProcess* children, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit) {
  varlo_logf(kTrace, "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,kill_if_no_exit=%s", count,
             timeout_ms, yes_no(warn_if_no_exit), yes_no(kill_if_no_exit));
  // The waits run one after another: three children that all hang with a limit of 1000 can hold
  // the caller for about 3000 ms. A null array is skipped whatever the count.
  for (int i = 0; i < count && children; ++i) {
    UTChildProcess& child = children[i];
    varlo_logf(kTrace, "ut_wait_for_children: WaitForSingleObject(%d,%d)", child.m_handle, timeout_ms);
    unsigned result = wait_for(child.m_handle, timeout_ms);
    varlo_logf(kTrace, "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d", child.m_handle, timeout_ms,
               static_cast<int>(result));
    if (ut_check_wait_result(child.m_handle, child.m_name.isNull() ? nullptr : child.m_name.c_str(), result, timeout_ms,
                             warn_if_no_exit, kill_if_no_exit, nullptr))
      child.m_done = 1;
  }
}
