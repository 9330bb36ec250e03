#pragma once
// Starting other programs: the process-creation primitive, command lines
// built from argument arrays and from shell-style command strings, and
// run-and-wait helpers. Process handles are handed out as 32-bit ints.
#include <cstdint>

// A standard handle for a child: a descriptor on this platform.
using GenOsHandle = int64_t;
constexpr GenOsHandle GEN_NO_HANDLE = -1;

// Creation flags. Consoles do not exist here: both only steer the
// start-up record.
enum : uint32_t {
  GEN_DETACHED_PROCESS = 0x8,
  GEN_CREATE_NEW_CONSOLE = 0x10,
};

// Start-up record bits and the show state that hides a window.
enum : uint32_t {
  GEN_STARTF_USESHOWWINDOW = 0x1,
  GEN_STARTF_FORCEOFFFEEDBACK = 0x80,
  GEN_STARTF_USESTDHANDLES = 0x100,
  GEN_SW_HIDE = 0,
};

struct GenStartup {
  uint32_t creation_flags;
  uint32_t startf;
  uint32_t show;
};

// While set, gen_spawn_argv also quotes arguments holding '&' (start 1).
extern int gen_spawn_quote_ampersand;

int gen_set_hide_console(int value);
int gen_get_hide_console();

// The start-up record and creation flags that a start with these flags
// and handles uses.
GenStartup gen_startup_record(uint32_t creation_flags, GenOsHandle in, GenOsHandle out, GenOsHandle err);

// Non-zero on success; *process_out gets the process handle, 0 on failure.
// A program without a directory part is looked up along PATH only, never in
// the current directory; one with a directory part is used as given. A child
// started without a handle out is reaped once it has ended.
int gen_create_process(const char* program, const char* command_line, const char* directory, int* process_out,
                       GenOsHandle in, GenOsHandle out, GenOsHandle err, uint32_t flags, const char* environment);

// The command line gen_spawn_argv builds from an argument array (new text).
char* gen_argv_command_line(char* const* argv);

int gen_spawn_argv(const char* program, char* const* argv, const char* directory, int* process_out, GenOsHandle in,
                   GenOsHandle out, GenOsHandle err, uint32_t flags, const char* environment);
int gen_spawnv_dir(const char* program, char* const* argv, const char* directory, int* process_out, GenOsHandle in,
                   GenOsHandle out, GenOsHandle err, uint32_t flags);
int gen_spawnv(const char* program, char* const* argv, int* process_out, GenOsHandle in, GenOsHandle out,
               GenOsHandle err, uint32_t flags);
int gen_spawn_program(const char* program, int* process_out, GenOsHandle in, GenOsHandle out, GenOsHandle err,
                      uint32_t flags);

// Splits a shell-style command string into the working directory of a
// leading "cd DIR ;" (null when none) and the Windows command line; 0 for
// an empty text, an unclosed quote or a "cd " without a command.
int gen_parse_spawn_command(const char* text, char** directory_out, char** command_line_out);
int gen_spawn_command(const char* text, int* process_out, GenOsHandle in, GenOsHandle out, GenOsHandle err,
                      uint32_t flags);

char* gen_shell_to_win_quotes(const char* text);
int gen_count_dquotes(const char* text);
char* gen_quote_win_arg(const char* text);

// The handle that ended (its exit code in *exit_code), 0 on time-out, -1
// on failure or when the exit code cannot be read.
int gen_wait_any(int* exit_code, int wait_all, int32_t timeout_ms, const int* handles, int count);

// The exit code of the command, -1 when it cannot be started or its exit
// code cannot be read. gen_run_to_file writes the command's output over
// what the file held (truncated).
int gen_run_to_file(const char* command, const char* file);
int gen_system_mode(const char* command_line, const char* mode);
int gen_system(const char* command_line);

int gen_execvp_quoted(const char* program, char* const* argv);
