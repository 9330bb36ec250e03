#pragma once
// The parent's ends of a child's standard-stream pipes, named pipe pairs,
// and starting children with their standard streams redirected.
#include <cstdint>
#include <cstdio>

#include "gen_launch.h"
#include "plat_handle.h"

class StringList;

class UTPipeHandle {
 public:
  UTPipeHandle(int fd, bool borrowed);
  // Over an OS handle; on this platform the handle is the descriptor.
  UTPipeHandle(GenOsHandle handle, bool borrowed);
  ~UTPipeHandle();
  UTPipeHandle(const UTPipeHandle&) = delete;
  UTPipeHandle& operator=(const UTPipeHandle&) = delete;

  bool isOpen() const { return m_open; }
  void markClosed() { m_open = false; }
  void setBorrowed() { m_borrowed = true; }
  int getFd() const { return m_fd; }
  GenOsHandle getHandle() const { return m_handle; }
  // A handle for plat_wait over this end (created on first use, owned by
  // the wrapper): a read end is signalled while it has data or its writer
  // has gone. 0 when it cannot be had.
  PlatHandle getWaitHandle();

  bool hasInput() const;
  // At most size - 1 bytes, NUL-terminated.
  bool read(int* count, char* buffer, int size);
  bool write(int* count, const void* bytes, int n);

 private:
  int m_fd;
  bool m_borrowed;
  bool m_open;
  GenOsHandle m_handle;
  PlatHandle m_wait = 0;
};

// A pipe pair labelled "\\.\pipe\TVNproc_<pid>_<counter>_<tick>": the
// server end writes, the client end reads. Both GEN_NO_HANDLE on failure.
void ut_create_pipe(GenOsHandle* server, GenOsHandle* client);
// The label of the last pipe made (empty before the first).
const char* ut_last_pipe_name();

bool ut_spawn(char** argv, int argc, const char* directory, int* process_out, UTPipeHandle** stdin_out,
              UTPipeHandle** stdout_out, UTPipeHandle** stderr_out, bool merge_stderr, bool skip_first_char,
              const StringList* env_names, const StringList* env_values);
bool ut_spawn_argv(char** argv, int argc, int* process_out, UTPipeHandle** stdin_out, UTPipeHandle** stdout_out,
                   UTPipeHandle** stderr_out, bool merge_stderr, const char* directory, bool skip_first_char,
                   const StringList* env_names, const StringList* env_values);
bool ut_spawn_command_line(const char* command_line, int* process_out, UTPipeHandle** stdin_out,
                           UTPipeHandle** stdout_out, UTPipeHandle** stderr_out, bool merge_stderr,
                           const char* directory);
// The optional pipe feeds the child's standard input: the child reads it,
// the caller receives its writing end.
bool ut_spawn_shell_command(const char* command_line, int* process_out, UTPipeHandle** pipe_out, bool stdout_to_stream,
                            bool stderr_to_stream, FILE* stream, bool unbuffered, const char* directory);
bool ut_spawn_shell_command_to_file(const char* command_line, int* process_out, UTPipeHandle** pipe_out,
                                    bool stdout_to_stream, bool stderr_to_stream, const char* file, bool unbuffered,
                                    const char* directory);

int ut_get_process_id(int process);
// Kills the child; false for a zero handle or when it cannot be killed. A
// killed child's exit code is 128 + 9, never 0.
bool ut_terminate_process(int process);
