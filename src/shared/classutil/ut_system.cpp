/*
 * Runs one child program and exchanges text with it through pipes. start() spawns the child and
 * fills m_waitSet with a bit for the process and one for each output pipe; poll() waits for these,
 * moves output into the buffers and clears a bit when its stream or the process ends. Once the set
 * is empty the child is released and m_process returns to -1, the state the exit status getters
 * require. Waiting, reading and writing all advance through step(), so output is gathered during
 * those calls and not in the background.
 */
#include "ut_system.h"

#include <algorithm>
#include <cstring>

#include "gen_asprintf.h"
#include "gen_envtime.h"
#include "gen_launch.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_error.h"
#include "plat_signal.h"
#include "plat_spawn.h"
#include "plat_wait.h"
#include "ut_bytebuffer.h"
#include "ut_cmdline.h"
#include "ut_pipe.h"
#include "ut_retryhandler.h"
#include "ut_stringlist.h"

namespace {

constexpr const char* kModule = "ut_system.cpp";
// Longest standard-input write while the pipe reports room: one pipe page.
constexpr int kStdinChunk = 4096;

int count_entries(char** argv) {
  int n = 0;
  while (argv[n]) ++n;
  return n;
}

bool pipe_writable(PlatHandle event) { return plat_wait(1, &event, 0, 0, 0) == PLAT_WAIT_OBJECT_0; }

// Longest wait for a killed child to end, so that it is reaped and not
// left behind as a zombie once its handle is closed.
constexpr int32_t kKilledChildMs = 5000;

void reap_killed(PlatHandle process) {
  uint32_t code = 0;
  if (plat_wait(1, &process, kKilledChildMs, 0, 0) == PLAT_WAIT_OBJECT_0) plat_process_exit_code(process, &code);
}

}  // namespace

UTCommand::UTCommand(const char* command_line) {
  if (command_line) m_argv = ut_split_command_line(command_line, &m_argc, false, false);
}

UTCommand::UTCommand(char** argv, int argc) {
  gen_assert(argv != nullptr, "argv != NULL", kModule, 2294, 0);
  if (!argv) return;
  m_argc = argc == -1 ? count_entries(argv) : std::max(argc, 0);
  m_argv = ut_copy_argv(argv, m_argc);
}

UTCommand::~UTCommand() {
  // Killing comes before the wait, which has no limit and would otherwise last until the child
  // ended by itself.
  if (m_killOnDelete && m_executing && hasProcess() && ut_terminate_process(m_process)) reap_killed(processHandle());
  if (m_waitOnDelete) wait(-1);
  // A last read still uses the blocks, buffers and pipes, so this must come before they are freed.
  cancelReads();
  for (Reader* reader : {&m_out, &m_err}) {
    gen_hook_free(reader->block);
    delete reader->buffer;
  }
  freeArguments();
  gen_hook_free(m_directory);
  gen_assert(m_err.pipe == nullptr || m_err.pipe != m_out.pipe, "_stderr_handle != _stdout_handle", kModule, 2352, 0);
  delete m_stdinPipe;
  delete m_out.pipe;
  delete m_err.pipe;
  delete m_envNames;
  delete m_envValues;
  // A child left running is reaped once it has ended.
  if (m_executing && hasProcess()) plat_release_process(processHandle());
}

// Switching collection on again keeps the buffer, so bytes from an earlier run stay in front of
// new ones. Switching it off deletes the buffer together with its bytes.
void UTCommand::setCollect(Reader& reader, bool* flag, bool on) {
  *flag = on;
  if (on && !reader.buffer) reader.buffer = new ByteBuffer();
  if (!on) {
    delete reader.buffer;
    reader.buffer = nullptr;
  }
}

void UTCommand::setCollectStdout(bool on) { setCollect(m_out, &m_collectStdout, on); }

void UTCommand::setCollectStderr(bool on) {
  setCollect(m_err, &m_collectStderr, on);
  if (on) m_mergeStderr = false;
}

void UTCommand::setMergeStderr(bool on) {
  m_mergeStderr = on;
  if (on) setCollect(m_err, &m_collectStderr, false);
}

void UTCommand::setWorkingDirectory(const char* path) {
  gen_hook_free(m_directory);
  m_directory = gen_strdup(path);
}

void UTCommand::addEnvironment(const char* name, const char* value) {
  if (!name) return;
  if (!m_envNames) {
    m_envNames = new StringList();
    m_envValues = new StringList();
  }
  // The two lists are matched by index, so a null value is stored as an empty string to keep them
  // equally long.
  m_envNames->append(name);
  m_envValues->append(value ? value : "");
}

void UTCommand::freeArguments() {
  ut_free_argv(m_argv);
  m_argv = nullptr;
  m_argc = -1;
}

void UTCommand::setCommandLine(const char* command_line) {
  freeArguments();
  if (command_line) m_argv = ut_split_command_line(command_line, &m_argc, false, false);
}

void UTCommand::setArgv(char** argv, int argc) {
  freeArguments();
  if (!argv) return;
  m_argc = argc == -1 ? count_entries(argv) : std::max(argc, 0);
  m_argv = ut_copy_argv(argv, m_argc);
}

void UTCommand::addArgument(const char* text) {
  if (!text) return;
  insertArgument(text, m_argv ? m_argc : 0);
}

void UTCommand::insertArgument(const char* text, int index) {
  if (!text) return;
  if (!m_argv) {
    m_argv = ut_copy_argv(nullptr, 0);
    m_argc = 0;
  }
  ut_argv_insert(&m_argv, &m_argc, index, text);
}

void UTCommand::setArgument(const char* text, int index) {
  if (!text || !m_argv || index < 0 || index >= m_argc) return;
  gen_hook_free(m_argv[index]);
  m_argv[index] = gen_strdup(text);
}

char** UTCommand::getArgv(int* count) const {
  if (count) *count = m_argc;
  return m_argv;
}

PlatHandle UTCommand::processHandle() const { return static_cast<PlatHandle>(static_cast<uint32_t>(m_process)); }

// Puts the program's directory behind the current search path: with /usr/lib set and a program in
// /opt/app the child gets /usr/lib:/opt/app. The change goes into the environment lists, so it
// must be made before spawn() passes them on.
void UTCommand::addLibraryPathOverride() {
  const char* name = m_argv[0];
  if (m_skipProgramPrefix && *name) ++name;
  char* dir = nullptr;
  if (gen_path_is_absolute(name)) {
    dir = gen_dirname(name);
  } else {
    char* found = gen_find_in_path(name, false, true);
    dir = gen_dirname(found);
    gen_hook_free(found);
  }
  if (!dir) return;
  const char* current = gen_getenv("LD_LIBRARY_PATH", nullptr);
  char* value = current && *current ? gen_asprintf("%s:%s", current, dir) : gen_strdup(dir);
  addEnvironment("LD_LIBRARY_PATH", value);
  gen_hook_free(value);
  gen_hook_free(dir);
}

bool UTCommand::spawn(char** argv) {
  // Pipe ends of an earlier run are of no use to a new child.
  delete m_stdinPipe;
  delete m_out.pipe;
  delete m_err.pipe;
  m_stdinPipe = m_out.pipe = m_err.pipe = nullptr;
  m_out.pending = m_err.pending = false;
  int saved_quoting = gen_spawn_quote_ampersand;
  // The quoting switch is a global, so it is set just for this spawn and put back on success and
  // failure alike.
  gen_spawn_quote_ampersand = m_noAmpersandQuoting ? 0 : 1;
  bool ok = ut_spawn_argv(argv, m_argc, &m_process, m_pipeStdin ? &m_stdinPipe : nullptr,
                          m_collectStdout ? &m_out.pipe : nullptr, m_collectStderr ? &m_err.pipe : nullptr,
                          m_mergeStderr, m_directory, m_skipProgramPrefix, m_envNames, m_envValues);
  gen_spawn_quote_ampersand = saved_quoting;
  return ok;
}

// Resets the state of a previous run and builds the wait set: with both outputs collected it is 8
// + 2 + 4 = 14. The stdin bit is left out, because a pipe with room would end waits at once;
// writeStdin() sets it while it writes.
void UTCommand::afterStart() {
  m_waitSet = kWaitProcess;
  m_exitStatusKnown = false;
  m_exitStatus = -1;
  m_waitFailed = false;
  m_stdinEvent = m_stdinPipe ? m_stdinPipe->getWaitHandle() : 0;
  for (Reader* reader : {&m_out, &m_err}) {
    reader->event = reader->pipe ? reader->pipe->getWaitHandle() : 0;
    if (reader->pipe) m_waitSet |= reader->bit;
  }
}

bool UTCommand::start() {
  if (m_executing || !m_argv || m_argc < 1) return false;
  // The extension is added to a copy, so getArgv() still returns the name the caller gave: tool is
  // started as tool.exe and stays tool in m_argv.
  char** argv = ut_copy_argv(m_argv, m_argc);
  if (!gen_path_ext(argv[0])) {
    char* with_ext = gen_strcat_new(argv[0], ".exe");
    gen_hook_free(argv[0]);
    argv[0] = with_ext;
  }
  if (m_extendLibraryPath) addLibraryPathOverride();
  m_executing = spawn(argv);
  if (m_executing) afterStart();
  ut_free_argv(argv);
  return m_executing;
}

void UTCommand::endStream(Reader& reader) {
  m_waitSet &= ~reader.bit;
  if (reader.pipe) reader.pipe->markClosed();
}

bool UTCommand::finishRead(Reader& reader) {
  reader.pending = false;
  int count = 0;
  // The block has kReadSize + 1 bytes, 8193, as allocated by startRead(). A failed read counts as
  // the end of the stream.
  if (!reader.pipe || !reader.pipe->read(&count, reader.block, kReadSize + 1)) {
    endStream(reader);
    return false;
  }
  if (reader.buffer) reader.buffer->appendOutput(reader.block, count);
  return true;
}

// Input that is already there is stored at once and reported as completed. Otherwise no read is
// issued: pending only records that the event must be waited for, after which poll() calls
// finishRead().
UTCommand::ReadStart UTCommand::startRead(Reader& reader) {
  if (reader.pending) return ReadStart::pending;
  if (!reader.block) reader.block = static_cast<char*>(gen_hook_zalloc(1, kReadSize + 1));
  memset(reader.block, 0, kReadSize + 1);
  if (!reader.pipe || !reader.event) {
    endStream(reader);
    return ReadStart::failed;
  }
  if (reader.pipe->hasInput()) return finishRead(reader) ? ReadStart::completed : ReadStart::failed;
  reader.pending = true;
  return ReadStart::pending;
}

// Clears the process bit alone, so output still in the pipes is collected before the child is
// released.
void UTCommand::processEnded() {
  uint32_t code = 0;
  m_exitStatusKnown = plat_process_exit_code(processHandle(), &code) == 1;
  m_exitStatus = m_exitStatusKnown ? static_cast<int>(code) : -1;
  m_waitSet &= ~kWaitProcess;
}

void UTCommand::reap() {
  if (hasProcess()) plat_release_process(processHandle());
  m_executing = false;
  m_process = -1;
}

void UTCommand::poll(int ms) {
  if (m_waitSet) {
    ++m_pollCount;
    PlatHandle handles[4];
    // bits[i] tells which source handles[i] belongs to, so both arrays must be filled and swapped
    // together.
    uint32_t bits[4];
    uint32_t n = 0;
    for (Reader* reader : {&m_out, &m_err}) {
      if (!(m_waitSet & reader->bit)) continue;
      ReadStart started = startRead(*reader);
      if (started == ReadStart::completed) return;
      if (started == ReadStart::pending) {
        handles[n] = reader->event;
        bits[n++] = reader->bit;
      }
    }
    // Only the two output pipes are in the arrays here. Swapping them on odd polls keeps one busy
    // stream from standing first each time and holding back the other.
    if (n == 2 && (m_pollCount & 1)) {
      std::swap(handles[0], handles[1]);
      std::swap(bits[0], bits[1]);
    }
    if (m_waitSet & kWaitProcess) {
      handles[n] = processHandle();
      bits[n++] = kWaitProcess;
    }
    if ((m_waitSet & kWaitStdin) && m_stdinEvent) {
      handles[n] = m_stdinEvent;
      bits[n++] = kWaitStdin;
    }
    plat_set_last_error(0);
    uint32_t result = n ? plat_wait(n, handles, ms < 0 ? PLAT_INFINITE : ms, 0, 0) : PLAT_WAIT_FAILED;
    if (result < n) {
      if (bits[result] == kWaitStdout) finishRead(m_out);
      if (bits[result] == kWaitStderr) finishRead(m_err);
      if (bits[result] == kWaitProcess) processEnded();
    } else if (result != PLAT_WAIT_TIMEOUT) {
      // Emptying the set lets the child be released instead of polled without end. With n at 0
      // there was nothing left to wait for, which does not count as a failed wait.
      m_waitFailed = n != 0;
      m_waitSet = 0;
    }
  }
  if (!m_waitSet) reap();
}

// True means that a poll was made, even if it released the child; the next call then returns false
// after picking up a last read.
bool UTCommand::step(int ms) {
  if (m_executing && hasProcess()) {
    poll(ms);
    return true;
  }
  cancelReads();
  return false;
}

bool UTCommand::wait(int ms) {
  if (!m_executing || !hasProcess()) return false;
  if (ms < 0) {
    while (step(1000)) {
    }
    return !m_waitFailed;
  }
  int32_t started = ut_get_tickcount();
  // Waits in slices of at most a second: 2500 ms without activity become 1000, 1000 and 500. Time
  // is measured from the start, so polls cut short by output do not lengthen the wait.
  int slice = std::min(ms, 1000);
  while (step(slice)) {
    int32_t elapsed = ut_tick_diff(ut_get_tickcount(), started);
    if (elapsed >= ms) break;
    slice = std::clamp(ms - elapsed, 0, 1000);
  }
  step(0);
  if (m_executing && hasProcess()) return false;
  cancelReads();
  return !m_waitFailed;
}

bool UTCommand::kill() {
  if (!m_executing || !hasProcess()) return false;
  return ut_terminate_process(m_process);
}

void UTCommand::cancelReads() {
  for (Reader* reader : {&m_out, &m_err}) {
    if (!reader->pending) continue;
    reader->pending = false;
    if (reader->pipe && reader->pipe->isOpen() && reader->pipe->hasInput()) finishRead(*reader);
  }
}

int UTCommand::getPid(bool as_process_id) const {
  return as_process_id && hasProcess() ? ut_get_process_id(m_process) : m_process;
}

// The two line parameters only label the assertions for the calling getter. The status stays
// unknown if a wait failed before the process was seen to end.
int UTCommand::exitStatus(int executing_line, int reaped_line) const {
  gen_assert(!m_executing, "!_is_executing", kModule, executing_line, 0);
  gen_assert(m_process == -1, "_child_pid == -1", kModule, reaped_line, 0);
  if (m_exitStatusKnown) return m_exitStatus;
  gen_warning("Unable to get exit status of program");
  return -1;
}

int UTCommand::getExitStatus() const { return exitStatus(3016, 3017); }

int UTCommand::getExitCode() const { return exitStatus(3051, 3052); }

const char* UTCommand::getStdout(int* length) const {
  gen_assert(m_collectStdout, "_collect_stdout", kModule, 3076, 0);
  if (length) *length = m_out.buffer ? m_out.buffer->dataSize() : 0;
  return m_out.buffer ? reinterpret_cast<const char*>(m_out.buffer->data()) : nullptr;
}

const char* UTCommand::getStderr(int* length) const {
  gen_assert(m_collectStderr, "_collect_stderr", kModule, 3090, 0);
  if (length) *length = m_err.buffer ? m_err.buffer->dataSize() : 0;
  return m_err.buffer ? reinterpret_cast<const char*>(m_err.buffer->data()) : nullptr;
}

// The block is zeroed and one byte longer than the data, which terminates the copy. On a null
// result length is left as it was.
char* UTCommand::copyOf(const ByteBuffer* buffer, int* length) {
  if (!buffer || !buffer->data()) return nullptr;
  int n = buffer->dataSize();
  char* copy = static_cast<char*>(gen_hook_zalloc(1, static_cast<size_t>(n) + 1));
  memcpy(copy, buffer->data(), static_cast<size_t>(n));
  if (length) *length = n;
  return copy;
}

char* UTCommand::copyStdout(int* length) const { return copyOf(m_out.buffer, length); }

char* UTCommand::copyStderr(int* length) const { return copyOf(m_err.buffer, length); }

void UTCommand::compactOutput() {
  if (m_out.buffer) m_out.buffer->compact();
  if (m_err.buffer) m_err.buffer->compact();
}

bool UTCommand::writeStdin(const void* bytes, int n) {
  if (!m_stdinPipe || n < 0 || (n > 0 && !bytes)) return false;
  const char* text = static_cast<const char*>(bytes);
  // Each LF needs one more byte: two letters each followed by LF are 4 bytes with 2 feeds and go
  // out as 6. Without any LF the caller's bytes are sent without a copy.
  int feeds = static_cast<int>(std::count(text, text + n, '\n'));
  char* converted = nullptr;
  if (feeds > 0) {
    converted = static_cast<char*>(gen_hook_zalloc(1, static_cast<size_t>(n) + static_cast<size_t>(feeds)));
    char* out = converted;
    for (int i = 0; i < n; ++i) {
      if (text[i] == '\n') *out++ = '\r';
      *out++ = text[i];
    }
    text = converted;
    n += feeds;
  }
  m_waitSet |= kWaitStdin;
  int done = 0;
  {
    PlatSigpipeGuard no_sigpipe;
    while (done < n) {
      // A write waits only for room the pipe has reported, so a child that
      // must have its output read before it reads on is never blocked on.
      if (m_stdinEvent && !pipe_writable(m_stdinEvent)) {
        // This poll also collects output, which lets a child stuck on a full output pipe read its
        // input again. False means the child is gone.
        if (!step(1000)) break;
        continue;
      }
      int written = 0;
      // A write may take less than offered, so done advances by the reported count. 10000 bytes go
      // as 4096, 4096 and 1808 if each offer is taken whole.
      if (!m_stdinPipe->write(&written, text + done, std::min(n - done, kStdinChunk))) break;
      done += written;
    }
  }
  // Both breaks lead here as well, because a bit left behind would keep the wait set from becoming
  // empty.
  m_waitSet &= ~kWaitStdin;
  gen_hook_free(converted);
  return done == n;
}

bool UTCommand::writeStdinString(const char* text) {
  return writeStdin(text, text ? static_cast<int>(strlen(text)) : 0);
}

char* UTCommand::readLine(int ms, bool from_stdout) {
  ByteBuffer* buffer = from_stdout ? m_out.buffer : m_err.buffer;
  if (!buffer) return nullptr;
  char* line = buffer->getLine(false);
  if (line) return line;
  if (ms < 0) ms = -1;
  bool timed = ms > 0;
  // Unsigned addition lets the deadline wrap round with the tick counter without signed overflow.
  int32_t deadline =
      timed ? static_cast<int32_t>(static_cast<uint32_t>(ut_get_tickcount()) + static_cast<uint32_t>(ms)) : 0;
  while (!line && step(ms)) {
    // Polls may end early, so the time left is worked out anew: of 500 ms, 300 remain after 200. A
    // negative ms stays -1 and has no deadline.
    if (timed) ms = std::max(0, ut_tick_diff(deadline, ut_get_tickcount()));
    if (ms == 0) break;
    line = buffer->getLine(false);
  }
  // The last poll, or the final read in step(), may have completed a line that the loop did not
  // look at.
  return line ? line : buffer->getLine(false);
}

char* UTCommand::pollLine(int ms, bool from_stdout) {
  ByteBuffer* buffer = from_stdout ? m_out.buffer : m_err.buffer;
  if (!buffer) return nullptr;
  char* line = buffer->getLine(false);
  if (line) return line;
  step(ms);
  // A second poll without waiting picks up what followed the first event; if the child has just
  // been released, step() makes the last read instead.
  step(0);
  return buffer->getLine(true);
}
