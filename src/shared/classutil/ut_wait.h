#pragma once
// Waiting a limited time for the children a process started, reporting a
// child that does not end and optionally terminating it. Every step is
// traced in the category "ut_waitpid". The waits block the calling thread
// and are not alertable.
#include "ut_string.h"

class UTChildProcess {
 public:
  UTChildProcess() = default;
  UTChildProcess(const UTString& name, int handle) : m_handle(handle), m_name(name) {}
  UTChildProcess(const char* name, int handle) : m_handle(handle), m_name(name) {}
  ~UTChildProcess() = default;

  int m_handle = 0;  // the child's process handle
  UTString m_name;   // for messages; may be the null string
  int m_done = 0;    // 1 once the wait for this child has been settled
};

// Called before a child that outlived its time is terminated.
using UTChildKillFn = void (*)(int handle, const char* name);

// True when the child ended, or was terminated after its time ran out;
// false when it still runs, or when the wait or the termination failed.
bool ut_wait_for_child(int handle, const char* name, int timeout_ms, bool warn_if_no_exit, bool kill_if_no_exit,
                       UTChildKillFn callback);
// Each child in turn gets the whole time limit; done becomes 1 for those
// whose wait settled.
void ut_wait_for_children(int count, UTChildProcess* children, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit);
bool ut_check_wait_result(int handle, const char* name, unsigned wait_result, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit, UTChildKillFn callback);

// The program name for messages, or "QUENT" while there is none.
const char* ut_program_label();
inline bool ut_wait_status_exited(int) { return true; }
inline int ut_wait_status_code(int status) { return status & 0xff; }
