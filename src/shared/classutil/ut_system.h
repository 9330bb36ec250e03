#pragma once
// One child program and the conversation with it: starting it with optional
// pipes for its standard streams, environment overrides and a working
// directory; collecting its output while waiting; reading that output line
// by line; feeding its standard input; and its exit status. Every wait goes
// through one polling step that waits for whichever of the output pipes,
// the process and (while writing) the input pipe becomes ready.
#include <cstdint>

#include "plat_handle.h"

class ByteBuffer;
class StringList;
class UTPipeHandle;

class UTCommand {
 public:
  // A non-null command line is split into the arguments (no options).
  explicit UTCommand(const char* command_line);
  // A copy of the list; a count of -1 counts the entries up to the null.
  UTCommand(char** argv, int argc);
  virtual ~UTCommand();
  UTCommand(const UTCommand&) = delete;
  UTCommand& operator=(const UTCommand&) = delete;

  // Options, set before start.
  void setKillOnDelete(bool on) { m_killOnDelete = on; }
  void setWaitOnDelete(bool on) { m_waitOnDelete = on; }
  // The first argument carries one leading character that is not part of
  // the program name.
  void setSkipProgramPrefix(bool on) { m_skipProgramPrefix = on; }
  void setPipeStdin(bool on) { m_pipeStdin = on; }
  void setCollectStdout(bool on);
  // On turns merging off.
  void setCollectStderr(bool on);
  // On turns collection of standard error off.
  void setMergeStderr(bool on);
  // Adds the program's directory to the child's LD_LIBRARY_PATH.
  void setExtendLibraryPath() { m_extendLibraryPath = true; }
  // Arguments holding '&' are not quoted in the command line.
  void setNoAmpersandQuoting() { m_noAmpersandQuoting = true; }
  void setWorkingDirectory(const char* path);
  void addEnvironment(const char* name, const char* value);

  // Arguments.
  void setCommandLine(const char* command_line);
  void setArgv(char** argv, int argc);
  void addArgument(const char* text);
  // An index outside 0 to the count changes nothing.
  void insertArgument(const char* text, int index);
  // An index outside 0 to count - 1 changes nothing.
  void setArgument(const char* text, int index);
  const char* getProgram() const { return m_argv ? m_argv[0] : nullptr; }
  char** getArgv(int* count) const;

  // Running.
  bool start();
  bool isExecuting() const { return m_executing; }
  // One polling step waiting at most ms milliseconds (-1: no limit).
  void poll(int ms);
  // One polling step while the child runs, then true; otherwise false.
  bool step(int ms);
  // True when the child has finished within ms milliseconds (-1: no limit).
  bool wait(int ms);
  // Kills the child; false when it is not running or cannot be killed. The
  // child is reaped by a later polling step.
  bool kill();
  void cancelReads();
  // Only the process is still awaited.
  void ignorePipes() { m_waitSet &= ~(kWaitStdin | kWaitStdout | kWaitStderr); }
  int getPid(bool as_process_id) const;

  // Results. A wait that failed makes wait() false although the child is
  // reaped. The exit status needs a reaped child; when it could not be
  // read, a warning is printed and the result is -1.
  int getExitStatus() const;
  int getExitCode() const;
  // The collected bytes (CR LF already turned into LF) and their count.
  const char* getStdout(int* length) const;
  const char* getStderr(int* length) const;
  // New NUL-terminated copies, null when nothing was ever collected.
  char* copyStdout(int* length) const;
  char* copyStderr(int* length) const;
  void compactOutput();

  // Writes all bytes, each LF sent as CR LF; false when not all went.
  bool writeStdin(const void* bytes, int n);
  bool writeStdinString(const char* text);

  // The next complete line without its LF (a new string), or null.
  char* readLine(int ms, bool from_stdout);
  char* readStdoutLine(int ms) { return readLine(ms, true); }
  char* readStderrLine(int ms) { return readLine(ms, false); }
  // As readLine after at most one wait, and an unterminated rest counts as
  // the last line.
  char* pollStdoutLine(int ms) { return pollLine(ms, true); }
  char* pollStderrLine(int ms) { return pollLine(ms, false); }

  UTPipeHandle* getStdinPipe() const { return m_stdinPipe; }
  UTPipeHandle* getStdoutPipe() const { return m_out.pipe; }
  UTPipeHandle* getStderrPipe() const { return m_err.pipe; }

  // Polling steps that had something to wait for.
  uint32_t pollCount() const { return m_pollCount; }

  enum : uint32_t { kWaitStdin = 1, kWaitStdout = 2, kWaitStderr = 4, kWaitProcess = 8 };
  static constexpr int kReadSize = 8192;

 private:
  // One output stream: its collected bytes, the parent's pipe end, the
  // handle that is signalled when a read can complete, the read block and
  // whether a read is outstanding.
  struct Reader {
    uint32_t bit;
    ByteBuffer* buffer = nullptr;
    UTPipeHandle* pipe = nullptr;
    PlatHandle event = 0;
    char* block = nullptr;
    bool pending = false;
  };
  enum class ReadStart { completed, pending, failed };

  void freeArguments();
  bool hasProcess() const { return m_process != 0 && m_process != -1; }
  PlatHandle processHandle() const;
  void addLibraryPathOverride();
  bool spawn(char** argv);
  void afterStart();
  ReadStart startRead(Reader& reader);
  bool finishRead(Reader& reader);
  void endStream(Reader& reader);
  void processEnded();
  void reap();
  char* pollLine(int ms, bool from_stdout);
  int exitStatus(int executing_line, int reaped_line) const;
  static void setCollect(Reader& reader, bool* flag, bool on);
  static char* copyOf(const ByteBuffer* buffer, int* length);

  char** m_argv = nullptr;
  int m_argc = -1;
  bool m_mergeStderr = false;
  char* m_directory = nullptr;
  bool m_killOnDelete = true;
  bool m_waitOnDelete = false;
  bool m_skipProgramPrefix = false;
  bool m_pipeStdin = false;
  bool m_collectStdout = false;
  bool m_collectStderr = false;
  bool m_extendLibraryPath = false;
  int m_process = -1;
  bool m_executing = false;
  UTPipeHandle* m_stdinPipe = nullptr;
  StringList* m_envNames = nullptr;
  StringList* m_envValues = nullptr;
  uint32_t m_waitSet = 0;
  bool m_exitStatusKnown = false;
  int m_exitStatus = -1;
  uint32_t m_pollCount = 0;
  bool m_waitFailed = false;  // a wait failed: the child was reaped unseen
  PlatHandle m_stdinEvent = 0;
  Reader m_out{kWaitStdout};
  Reader m_err{kWaitStderr};
  bool m_noAmpersandQuoting = false;
};
