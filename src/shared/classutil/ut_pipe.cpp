/*
 * Starts child processes with their standard streams redirected and wraps the parent's pipe ends
 * for reading and writing. ut_spawn creates the wanted pipes, starts the child, closes the child's
 * ends in the parent and hands the other ends out as owning UTPipeHandle objects. The argv and
 * command-line forms lead to it, while the shell forms pass a stream's descriptor to the child and
 * can add an input pipe. After a failed read or write, or at end of input, a UTPipeHandle counts
 * as closed, though its descriptor stays open until it is destroyed.
 */
#include "ut_pipe.h"

#include <cstring>

#include "gen_asprintf.h"
#include "gen_bytes.h"
#include "gen_envtime.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_pipe.h"
#include "plat_signal.h"
#include "plat_spawn.h"
#include "plat_time.h"
#include "ut_cmdline.h"
#include "ut_stringlist.h"

namespace {

// Keeps the labels of pipes made within the same tick apart.
int pipe_counter = 0;
char pipe_name[64];

void close_handle(GenOsHandle* handle) {
  if (*handle != GEN_NO_HANDLE) plat_close(static_cast<int>(*handle));
  *handle = GEN_NO_HANDLE;
}

// Appends one NUL-terminated text to a block under construction.
void append_entry(char** block, int64_t* size, const char* text) {
  // n counts the text's own NUL. The reallocation asks for one byte more, which environment_block
  // uses for the final NUL.
  int64_t n = gen_strlen(text) + 1;
  *block = static_cast<char*>(gen_hook_realloc(*block, *size + n + 1));
  memcpy(*block + *size, text, static_cast<size_t>(n));
  *size += n;
}

// NAME=VALUE for each override, then the inherited strings, then the NUL
// that ends the block; null without overrides.
char* environment_block(const StringList* names, const StringList* values) {
  // Values pair with names by position, and a name without a value gets an empty one: names A, B
  // with the single value 1 give "A=1" and "B=". An overridden name's inherited string stays in
  // the block, behind the override.
  if (!names || names->count() < 1) return nullptr;
  char* block = nullptr;
  int64_t size = 0;
  StringListNode* value = values ? values->head() : nullptr;
  for (StringListNode* name = names->head(); name; name = name->next) {
    char* entry = gen_asprintf("%s=%s", name->text.c_str(), value ? value->text.c_str() : "");
    append_entry(&block, &size, entry);
    gen_hook_free(entry);
    if (value) value = value->next;
  }
  for (const char* const* env = plat_environment(); *env; ++env) append_entry(&block, &size, *env);
  block[size] = '\0';
  return block;
}

// Both arrays are indexed by stream: 0 input, 1 output, 2 error. There is no destructor, so each
// path through ut_spawn must close or hand out the ends.
struct SpawnPipes {
  GenOsHandle parent[3] = {GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE};
  GenOsHandle child[3] = {GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE};

  // The standard-input pipe: the child reads the client end.
  bool makeInput() {
    ut_create_pipe(&parent[0], &child[0]);
    return parent[0] != GEN_NO_HANDLE;
  }
  // An output pipe: the child writes the server end.
  bool makeOutput(int stream) {
    ut_create_pipe(&child[stream], &parent[stream]);
    return child[stream] != GEN_NO_HANDLE;
  }
  void closeChildEnds() {
    // Merged error output shares the descriptor of standard output; forgetting it here keeps that
    // descriptor from being closed twice.
    if (child[2] == child[1]) child[2] = GEN_NO_HANDLE;
    for (GenOsHandle& h : child) close_handle(&h);
  }
  void closeParentEnds() {
    for (GenOsHandle& h : parent) close_handle(&h);
  }
  // The new wrappers own the descriptors, so closeParentEnds must not run afterwards.
  void handOut(UTPipeHandle** outs[3]) {
    for (int i = 0; i < 3; ++i)
      if (outs[i] && parent[i] != GEN_NO_HANDLE) *outs[i] = new UTPipeHandle(parent[i], false);
  }
};

}  // namespace

UTPipeHandle::UTPipeHandle(int fd, bool borrowed) : m_fd(fd), m_borrowed(borrowed), m_open(true), m_handle(fd) {}

UTPipeHandle::UTPipeHandle(GenOsHandle handle, bool borrowed)
    : m_fd(static_cast<int>(handle)), m_borrowed(borrowed), m_open(true), m_handle(handle) {}

UTPipeHandle::~UTPipeHandle() {
  // The wait handle is built on a duplicate, so it is closed even when the descriptor itself is
  // borrowed.
  if (m_wait) plat_close_handle(m_wait);
  if (!m_borrowed && m_fd >= 0) plat_close(m_fd);
}

PlatHandle UTPipeHandle::getWaitHandle() {
  if (!m_wait && m_fd >= 0) {
    // A duplicate lets the wait handle be closed without closing the descriptor used for reading.
    // If adopting fails, the duplicate still belongs to this method and is closed here; a later
    // call tries again.
    int copy = plat_dup(m_fd);
    m_wait = copy < 0 ? 0 : plat_adopt_pipe_end(copy);
    if (!m_wait && copy >= 0) plat_close(copy);
  }
  return m_wait;
}

bool UTPipeHandle::hasInput() const { return plat_fd_readable(m_fd); }

bool UTPipeHandle::read(int* count, char* buffer, int size) {
  *count = 0;
  if (!m_open || size < 1) return false;
  // One byte is kept for the NUL, so a size of 64 reads at most 63 bytes. A size of 1 reads
  // nothing and succeeds with an empty string, which is why only a larger size takes zero bytes as
  // end of input.
  long n = size > 1 ? plat_read(m_fd, buffer, static_cast<size_t>(size - 1)) : 0;
  if (n < 0 || (n == 0 && size > 1)) {
    m_open = false;
    return false;
  }
  buffer[n] = '\0';
  *count = static_cast<int>(n);
  return true;
}

bool UTPipeHandle::write(int* count, const void* bytes, int n) {
  *count = 0;
  if (!m_open) return false;
  // A reader that has gone makes the write fail, not end the process.
  PlatSigpipeGuard no_sigpipe;
  // A negative n writes nothing. The write may be partial, so callers have to compare *count with
  // n.
  long written = plat_write(m_fd, bytes, static_cast<size_t>(n < 0 ? 0 : n));
  if (written < 0) {
    m_open = false;
    return false;
  }
  *count = static_cast<int>(written);
  return true;
}

void ut_create_pipe(GenOsHandle* server, GenOsHandle* client) {
  *server = GEN_NO_HANDLE;
  *client = GEN_NO_HANDLE;
  // The label is only text for ut_last_pipe_name; the pipe is made without it. It is recorded even
  // when making the pipe then fails.
  char* name = gen_asprintf("\\\\.\\pipe\\TVNproc_%d_%d_%d", gen_getpid(), pipe_counter++,
                            static_cast<int>(plat_tick_msecs()));
  size_t n = strlen(name) < sizeof pipe_name ? strlen(name) : sizeof pipe_name - 1;
  memcpy(pipe_name, name, n);
  pipe_name[n] = '\0';
  gen_hook_free(name);
  int fds[2];
  if (!plat_pipe(fds, 4096)) return;
  *client = fds[0];
  *server = fds[1];
}

const char* ut_last_pipe_name() { return pipe_name; }

// A null out-pointer leaves that stream without a pipe. On failure no pipe handles are handed out
// and the pipes already made are closed.
bool ut_spawn(char** argv, int argc, const char* directory, int* process_out, UTPipeHandle** stdin_out,
              UTPipeHandle** stdout_out, UTPipeHandle** stderr_out, bool merge_stderr, bool skip_first_char,
              const StringList* env_names, const StringList* env_values) {
  if (process_out) *process_out = 0;
  if (!argv || argc < 1 || !argv[0]) return false;
  SpawnPipes pipes;
  bool ok = !stdin_out || pipes.makeInput();
  ok = ok && (!stdout_out || pipes.makeOutput(1));
  if (merge_stderr) {
    if (stderr_out) *stderr_out = nullptr;
    stderr_out = nullptr;
    // With merge_stderr but no stdout_out there is no output pipe, and both entries stay
    // GEN_NO_HANDLE.
    pipes.child[2] = pipes.child[1];
  } else {
    ok = ok && (!stderr_out || pipes.makeOutput(2));
  }
  // Only the program to run loses its first character: for "-sh" the child is sh, but it still
  // sees "-sh" as argv[0].
  const char* program = skip_first_char && argv[0][0] ? argv[0] + 1 : argv[0];
  char* block = environment_block(env_names, env_values);
  ok = ok && gen_spawn_argv(program, argv, directory, process_out, pipes.child[0], pipes.child[1], pipes.child[2],
                            GEN_DETACHED_PROCESS, block);
  gen_hook_free(block);
  // The parent must drop its copies of the child's ends, or reading the child's output would never
  // reach end of file after the child exits.
  pipes.closeChildEnds();
  if (!ok) {
    pipes.closeParentEnds();
    return false;
  }
  UTPipeHandle** outs[3] = {stdin_out, stdout_out, stderr_out};
  pipes.handOut(outs);
  return true;
}

bool ut_spawn_argv(char** argv, int argc, int* process_out, UTPipeHandle** stdin_out, UTPipeHandle** stdout_out,
                   UTPipeHandle** stderr_out, bool merge_stderr, const char* directory, bool skip_first_char,
                   const StringList* env_names, const StringList* env_values) {
  return ut_spawn(argv, argc, directory, process_out, stdin_out, stdout_out, stderr_out, merge_stderr,
                  skip_first_char, env_names, env_values);
}

bool ut_spawn_command_line(const char* command_line, int* process_out, UTPipeHandle** stdin_out,
                           UTPipeHandle** stdout_out, UTPipeHandle** stderr_out, bool merge_stderr,
                           const char* directory) {
  int argc = 0;
  char** argv = ut_split_command_line(command_line, &argc, false, false);
  bool ok = ut_spawn_argv(argv, argc, process_out, stdin_out, stdout_out, stderr_out, merge_stderr, directory, false,
                          nullptr, nullptr);
  ut_free_argv(argv);
  return ok;
}

// Success depends only on starting the command; its exit code is not awaited. The caller keeps the
// stream and must close it.
bool ut_spawn_shell_command(const char* command_line, int* process_out, UTPipeHandle** pipe_out, bool stdout_to_stream,
                            bool stderr_to_stream, FILE* stream, bool unbuffered, const char* directory) {
  if (process_out) *process_out = 0;
  if (!stream || !command_line || !*command_line) return false;
  if (unbuffered) setvbuf(stream, nullptr, _IONBF, 0);
  int fds[2] = {-1, -1};
  if (pipe_out && !plat_pipe(fds, 8192)) return false;
  // Text already buffered in the stream has to reach the file before the child writes to the same
  // descriptor.
  fflush(stream);
  int stream_fd = plat_stream_fd(stream);
  GenOsHandle out = stdout_to_stream ? stream_fd : GEN_NO_HANDLE;
  GenOsHandle err = stderr_to_stream ? stream_fd : GEN_NO_HANDLE;
  char* command = nullptr;
  if (directory && *directory) {
    // Double quotes with C escapes, read back exactly by the "cd" prefix,
    // whatever the name holds (';', quotes, backslashes).
    char* quoted = gen_quote_dq(directory);
    // For the directory /tmp/x and the command make this gives: cd "/tmp/x" ; make
    command = gen_asprintf("cd %s ; %s", quoted, command_line);
    gen_hook_free(quoted);
  }
  int old_hide = gen_set_hide_console(1);
  int ok = gen_spawn_command(command ? command : command_line, process_out, fds[0], out, err, GEN_DETACHED_PROCESS);
  gen_set_hide_console(old_hide);
  gen_hook_free(command);
  // The child has its own copy of the reading end. Keeping this one would stop the parent's writes
  // from failing once the child is gone.
  if (fds[0] >= 0) plat_close(fds[0]);
  if (!ok) {
    if (fds[1] >= 0) plat_close(fds[1]);
    return false;
  }
  if (pipe_out) *pipe_out = new UTPipeHandle(fds[1], false);
  return true;
}

bool ut_spawn_shell_command_to_file(const char* command_line, int* process_out, UTPipeHandle** pipe_out,
                                    bool stdout_to_stream, bool stderr_to_stream, const char* file, bool unbuffered,
                                    const char* directory) {
  // Text mode with appending keeps what the file already holds. Without a file name the output
  // goes to the program's own stdout, which is not closed below.
  FILE* stream = file ? gen_fopen(file, "at+") : stdout;
  if (!stream) return false;
  bool ok = ut_spawn_shell_command(command_line, process_out, pipe_out, stdout_to_stream, stderr_to_stream, stream,
                                   unbuffered, directory);
  if (file) gen_fclose(stream);
  return ok;
}

int ut_get_process_id(int process) {
  // The step through uint32_t keeps a process number with its top bit set from being sign-extended
  // in a wider handle.
  return plat_process_id(static_cast<PlatHandle>(static_cast<uint32_t>(process)));
}

bool ut_terminate_process(int process) {
  return process != 0 && plat_terminate_process(static_cast<PlatHandle>(static_cast<uint32_t>(process)));
}
