#pragma once
// Child processes: starting a program from a Windows command line, and the
// process handles that come back (pidfd handles of the handle table).
#include <cstdint>
#include <string>
#include <vector>

#include "plat_error.h"
#include "plat_handle.h"

// The exit code of a process that is still running.
constexpr uint32_t PLAT_STILL_ACTIVE = 259;

// Splits a command line into arguments the way the Microsoft C runtime
// does: the program name ends at a blank outside double quotes and takes no
// escapes; after it, 2n backslashes before a double quote give n backslashes
// and the quote opens or closes, 2n+1 give n backslashes and a literal
// quote, other backslashes are literal, and "" inside quotes is a literal
// quote.
std::vector<std::string> plat_split_win_command_line(const char* line);

// A program named without a directory part is searched along PATH only,
// never in the current directory or in the child's working directory; a name
// with a directory part is used as given (relative to the current
// directory). A name found nowhere fails with PLAT_ERROR_FILE_NOT_FOUND.
struct PlatSpawnRequest {
  const char* program = nullptr;       // null: the first word of the command line
  const char* command_line = nullptr;  // the arguments, as a Windows command line
  const char* directory = nullptr;     // null: the parent's working directory
  const char* environment = nullptr;   // NAME=VALUE\0...\0\0, or null to inherit
  bool use_std_fds = false;            // give the three descriptors below to the child
  int std_fds[3] = {-1, -1, -1};       // -1 with use_std_fds: the child gets /dev/null there
};

// Starts the child; the process handle, or 0 with the last error set. A
// program named with ".exe" that does not exist is run under its bare name.
// '\' in the program and directory names is read as '/'.
PlatHandle plat_spawn(const PlatSpawnRequest& request);

// Searches the directories of PATH in order (empty entries are skipped, not
// read as the current one) for an executable file: in each, name with ext
// added when name has no extension, then name as it is, then name without
// ext when it ends in ext. An absolute path, or empty when nothing is found.
std::string plat_search_path(const char* name, const char* ext);

// Replaces the process by the program (searched on PATH like plat_spawn)
// with the arguments of the command line; returns only on failure.
int plat_exec_command_line(const char* program, const char* command_line);

// 1 when the process has ended (its code in *code: the exit status, or 128
// plus the number of the signal that ended it), 0 while it runs (*code is
// PLAT_STILL_ACTIVE), -1 when its status cannot be read (last error set).
// Once read, the status is remembered for the handle.
int plat_process_exit_code(PlatHandle process, uint32_t* code);

// Closes the handle of a started child that nobody will wait for: a child
// that has not ended yet is reaped once it has, at the latest when a later
// child is started or released. False for an unknown handle.
bool plat_release_process(PlatHandle process);

// Kills the process (SIGKILL); false when it cannot be signalled.
bool plat_terminate_process(PlatHandle process);

// The process id behind a process handle, or 0.
int plat_process_id(PlatHandle process);

// The process's own environment strings, null-terminated.
const char* const* plat_environment();
