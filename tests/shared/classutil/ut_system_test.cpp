/*
 * Runs real child processes through UTCommand and checks how they are started, fed, read, waited
 * for, killed and reaped. The child is mostly a probe program whose arguments are actions, such as
 * writing a text, echoing a number of input bytes, hanging or exiting with a code. A command is
 * configured first, then started, and its exit status is asked for once the child has been reaped.
 * Tests about destruction keep a second handle on the child, because the command is gone by the
 * time they look. A watchdog is created in the tests that could block on a child.
 */
#include "ut_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cwd_scope.h"
#include "env_scope.h"
#include "gen_launch.h"
#include "indgen.h"
#include "message_capture.h"
#include "owned_text.h"
#include "planted_program.h"
#include "plat_spawn.h"
#include "plat_wait.h"
#include "process_state.h"
#include "scratch_dir.h"
#include "ut_pipe.h"
#include "watchdog.h"

namespace {

// The probe without its ".exe": the command adds it.
std::string probe() {
  // Cutting four characters relies on the configured path ending in ".exe".
  std::string path = COMMAND_PROBE_PATH;
  return path.substr(0, path.size() - 4);
}

// A command over the probe and the given probe actions.
struct Probe {
  // The command starts without arguments, so the first one added becomes the program to run.
  explicit Probe(const std::vector<std::string>& actions) : command(nullptr) {
    command.addArgument(probe().c_str());
    for (const std::string& action : actions) command.addArgument(action.c_str());
  }
  std::string out() const {
    int n = 0;
    const char* bytes = command.getStdout(&n);
    return bytes ? std::string(bytes, static_cast<size_t>(n)) : std::string();
  }
  std::string err() const {
    int n = 0;
    const char* bytes = command.getStderr(&n);
    return bytes ? std::string(bytes, static_cast<size_t>(n)) : std::string();
  }
  UTCommand command;
};

// A second handle on the child, to see it end after the command is gone.
PlatHandle watch(const UTCommand& command) { return plat_open_process(command.getPid(true)); }

// The handle is closed here whatever the result, so each one can be asked just once.
bool ends_within(PlatHandle process, int ms) {
  bool ended = plat_wait(1, &process, ms, 0, 0) == PLAT_WAIT_OBJECT_0;
  plat_close_handle(process);
  return ended;
}

TEST(UTCommand, CrLfOutputGivesBareLines) {
  Watchdog dog;
  Probe p({"out:a\\r\\nb\\r\\n"});
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  // Lines come back without their CR and LF. Reading them does not use up the collected output:
  // copyStdout still gives all of it, with the two CRs dropped, as 4 bytes.
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "a");
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "b");
  EXPECT_EQ(take(p.command.readStdoutLine(-1), "(none)"), "(none)");  // reaps the child
  EXPECT_FALSE(p.command.isExecuting());
  int n = 0;
  EXPECT_EQ(take(p.command.copyStdout(&n)), "a\nb\n");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(p.command.getExitStatus(), 0);
}

// A mebibyte is more than a pipe holds by default on Linux, so the child blocks unless the parent
// drains both pipes while it waits. Reading one stream to its end first would leave each side
// waiting for the other.
TEST(UTCommand, AMebibyteOnBothStreamsAtOnceIsCollectedWhole) {
  Watchdog dog;
  const int size = 1 << 20;
  Probe p({"flood:" + std::to_string(size), "exit:7"});
  p.command.setCollectStdout(true);
  p.command.setCollectStderr(true);
  ASSERT_TRUE(p.command.start());
  ASSERT_TRUE(p.command.wait(-1));
  std::string out = p.out(), err = p.err();
  ASSERT_EQ(out.size(), static_cast<size_t>(size));
  ASSERT_EQ(err.size(), static_cast<size_t>(size));
  // Standard output carries 'o' and standard error 'e', so a stray letter would mean that the
  // streams were mixed.
  EXPECT_EQ(out.find('e'), std::string::npos);
  EXPECT_EQ(err.find('o'), std::string::npos);
  EXPECT_EQ(p.command.getExitStatus(), 7);
  EXPECT_FALSE(p.command.isExecuting());
  EXPECT_EQ(p.command.getPid(false), -1);
}

// The values reach both ends of the single byte that a POSIX exit status keeps, 0 and 255.
TEST(UTCommand, ExitCodesComeBack) {
  Watchdog dog;
  for (int code : {0, 1, 3, 42, 255}) {
    Probe p({"exit:" + std::to_string(code)});
    ASSERT_TRUE(p.command.start());
    ASSERT_TRUE(p.command.wait(-1));
    EXPECT_EQ(p.command.getExitStatus(), code);
    EXPECT_EQ(p.command.getExitCode(), code);
  }
}

// The added CRs count towards the sizes the probe waits for: "ab\n" arrives as 4 bytes and
// "x\ny\n" as 6. On the way back the CR before each line end is dropped again.
TEST(UTCommand, StandardInputIsFedWithCrLfAndReadBackAsLines) {
  Watchdog dog;
  Probe p({"hex:4", "echo:6"});
  p.command.setPipeStdin(true);
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  EXPECT_TRUE(p.command.writeStdin("ab\n", 3));  // goes out as a, b, CR, LF
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "61620d0a");
  EXPECT_TRUE(p.command.writeStdinString("x\ny\n"));
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "x");
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "y");
  ASSERT_TRUE(p.command.wait(-1));
}

TEST(UTCommand, ALargeInputIsWrittenWhileTheEchoedOutputIsRead) {
  Watchdog dog;
  const int size = 1 << 20;
  std::string input(size, 'i');
  Probe p({"echo:" + std::to_string(size)});
  p.command.setPipeStdin(true);
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  // The child echoes while it reads, so its output pipe fills before the input is through. The
  // write has to collect output in between, or both processes would stall.
  EXPECT_TRUE(p.command.writeStdin(input.data(), size));
  ASSERT_TRUE(p.command.wait(-1));
  EXPECT_EQ(p.out(), input);
}

// Writing to a pipe with no reader raises SIGPIPE, which ends a process by default. The call has
// to report false instead.
TEST(UTCommand, WritingToAChildThatIsGoneFailsInsteadOfEndingTheParent) {
  Watchdog dog;
  Probe p({"exit:0"});
  p.command.setPipeStdin(true);
  ASSERT_TRUE(p.command.start());
  ASSERT_TRUE(p.command.wait(-1));
  std::string input(1 << 16, 'z');
  EXPECT_FALSE(p.command.writeStdin(input.data(), static_cast<int>(input.size())));
  EXPECT_FALSE(UTCommand(nullptr).writeStdin("x", 1));  // no standard-input pipe
}

TEST(UTCommand, AnUnterminatedRestIsOnlyPolledOut) {
  Watchdog dog;
  Probe p({"out:a\\nb\\nrest"});
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "a");
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "b");
  // The child has ended here, but "rest" has no line end, so the reading call does not hand it
  // out. The poll does, and only once.
  EXPECT_EQ(take(p.command.readStdoutLine(-1), "(none)"), "(none)");
  EXPECT_EQ(take(p.command.pollStdoutLine(0)), "rest");
  EXPECT_EQ(take(p.command.pollStdoutLine(0), "(none)"), "(none)");
}

// Merging and separate collection of standard error exclude each other, and the later call wins.
// Merged output arrives through one pipe in the order written, "OE", and there is no
// standard-error pipe to ask for.
TEST(UTCommand, StderrLinesAndMerging) {
  Watchdog dog;
  {
    Probe p({"err:E1\\nE2\\n", "out:O\\n"});
    p.command.setCollectStderr(true);
    ASSERT_TRUE(p.command.start());
    EXPECT_EQ(take(p.command.readStderrLine(-1)), "E1");
    EXPECT_EQ(take(p.command.pollStderrLine(-1)), "E2");
    ASSERT_TRUE(p.command.wait(-1));
  }
  {
    Probe p({"out:O", "err:E"});
    p.command.setCollectStdout(true);
    p.command.setCollectStderr(true);
    p.command.setMergeStderr(true);  // drops the standard-error buffer
    EXPECT_EQ(p.command.copyStderr(nullptr), nullptr);
    ASSERT_TRUE(p.command.start());
    ASSERT_TRUE(p.command.wait(-1));
    EXPECT_EQ(p.out(), "OE");
    EXPECT_EQ(p.command.getStderrPipe(), nullptr);
  }
  {
    Probe p({"out:O", "err:E"});
    p.command.setCollectStdout(true);
    p.command.setMergeStderr(true);
    p.command.setCollectStderr(true);  // separates the streams again
    ASSERT_TRUE(p.command.start());
    ASSERT_TRUE(p.command.wait(-1));
    EXPECT_EQ(p.out(), "O");
    EXPECT_EQ(p.err(), "E");
  }
}

TEST(UTCommand, KillEndsTheChildWithANonZeroStatus) {
  Watchdog dog;
  Probe p({"hang"});
  EXPECT_FALSE(p.command.kill());  // not started
  ASSERT_TRUE(p.command.start());
  // Killing does not reap the child; the wait below does, and after it there is nothing left to
  // kill.
  EXPECT_TRUE(p.command.kill());
  ASSERT_TRUE(p.command.wait(-1));
  EXPECT_NE(p.command.getExitStatus(), 0);
  EXPECT_FALSE(p.command.kill());  // reaped
}

TEST(UTCommand, DeletingARunningCommandKillsItsChild) {
  Watchdog dog;
  PlatHandle child = 0;
  int pid = 0;
  {
    Probe p({"hang"});
    ASSERT_TRUE(p.command.start());
    pid = p.command.getPid(true);
    // The handle must be opened inside the scope, because the destructor at its end kills the
    // child and takes the process id with it.
    child = watch(p.command);
    ASSERT_NE(child, 0u);
  }
  EXPECT_TRUE(ends_within(child, 20000));
  // Reaped as well: no zombie is left behind.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(UTCommand, DeletingACommandLeftRunningReapsItsChildOnceItHasEnded) {
  Watchdog dog;
  PlatHandle child = 0;
  int pid = 0;
  {
    // This child waits for one byte of input that is not sent. With killing turned off, it is the
    // closing of the pipe by the destructor that lets it end.
    Probe p({"echo:1"});
    p.command.setPipeStdin(true);
    p.command.setKillOnDelete(false);
    ASSERT_TRUE(p.command.start());
    pid = p.command.getPid(true);
    child = watch(p.command);
    ASSERT_NE(child, 0u);
  }
  // The closed standard input ends the child; the next start reaps it.
  EXPECT_TRUE(ends_within(child, PLAT_INFINITE));
  // The ended child stays a zombie until someone reaps it, and an unrelated start has to do so.
  // State 'Z' would mean that it did not.
  Probe next({});
  ASSERT_TRUE(next.command.start());
  ASSERT_TRUE(next.command.wait(-1));
  EXPECT_NE(process_state(pid), 'Z') << "the child is left as a zombie";
}

TEST(UTCommand, WaitOnDeleteWaitsForTheChildWithoutKill) {
  Watchdog dog;
  PlatHandle child = 0;
  {
    Probe p({"hex:1"});
    p.command.setPipeStdin(true);
    p.command.setKillOnDelete(false);
    p.command.setWaitOnDelete(true);
    ASSERT_TRUE(p.command.start());
    child = watch(p.command);
    // The byte lets the child finish on its own. The destructor then waits for it, so a wait of 0
    // ms is enough afterwards.
    ASSERT_TRUE(p.command.writeStdin("q", 1));
  }
  EXPECT_TRUE(ends_within(child, 0));  // already ended
}

TEST(UTCommand, BoundedWaitsOnARunningChild) {
  Watchdog dog;
  Probe p({"hang"});
  EXPECT_FALSE(p.command.wait(0));  // not started
  ASSERT_TRUE(p.command.start());
  uint32_t before = p.command.pollCount();
  // A wait of 0 does not block but still looks at the child, and costs two polls. The difference
  // is taken because the counter need not start at zero.
  EXPECT_FALSE(p.command.wait(0));
  EXPECT_EQ(p.command.pollCount() - before, 2u);
  EXPECT_FALSE(p.command.wait(30));
  EXPECT_TRUE(p.command.isExecuting());
  // A step returns true while the child runs and false once it has been reaped.
  EXPECT_TRUE(p.command.step(0));
  ASSERT_TRUE(p.command.kill());
  EXPECT_TRUE(p.command.wait(-1));
  EXPECT_FALSE(p.command.step(0));
}

TEST(UTCommand, EnvironmentOverridesAndWorkingDirectory) {
  Watchdog dog;
  ScratchDir dir;
  // The parent's own value is set first so that the test shows the override replacing it, not just
  // adding a name.
  EnvScope inherited("UT_COMMAND_A", "parent");
  Probe p({"env:UT_COMMAND_A", "env:UT_COMMAND_B", "cwd"});
  p.command.addEnvironment("UT_COMMAND_A", "1");
  p.command.addEnvironment("UT_COMMAND_B", "two words");
  p.command.setWorkingDirectory(dir.root().string().c_str());
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "UT_COMMAND_A=1");
  EXPECT_EQ(take(p.command.readStdoutLine(-1)), "UT_COMMAND_B=two words");
  std::string cwd = take(p.command.readStdoutLine(-1));
  // Both sides are made canonical because the scratch directory may be reached through a symbolic
  // link, which the child's answer would show resolved.
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.root().string()));
}

TEST(UTCommand, TheLibraryPathGainsTheProgramsDirectory) {
  Watchdog dog;
  std::string dir = std::filesystem::path(probe()).parent_path().string();
  // The directory goes after an existing value, with a colon between. For an empty value there
  // must be no colon, because the Linux loader takes an empty entry as the current directory.
  for (const char* current : {"", "/opt/lib"}) {
    EnvScope path("LD_LIBRARY_PATH", current);
    Probe p({"env:LD_LIBRARY_PATH"});
    p.command.setExtendLibraryPath();
    p.command.setCollectStdout(true);
    ASSERT_TRUE(p.command.start());
    std::string expected = *current ? std::string(current) + ":" + dir : dir;
    EXPECT_EQ(take(p.command.readStdoutLine(-1)), "LD_LIBRARY_PATH=" + expected);
  }
}

TEST(UTCommand, TheAmpersandSwitchIsSetOnlyForTheStart) {
  Watchdog dog;
  int saved = gen_spawn_quote_ampersand;
  for (bool no_quoting : {false, true}) {
    // An unusual value such as 5 shows that start() puts back exactly what it found and not some
    // default.
    gen_spawn_quote_ampersand = 5;
    Probe p({"out:a&b"});
    if (no_quoting) p.command.setNoAmpersandQuoting();
    p.command.setCollectStdout(true);
    ASSERT_TRUE(p.command.start());
    EXPECT_EQ(gen_spawn_quote_ampersand, 5);
    ASSERT_TRUE(p.command.wait(-1));
    EXPECT_EQ(p.out(), "a&b");
  }
  gen_spawn_quote_ampersand = saved;
}

TEST(UTCommand, ABareProgramNameRunsFromPathAndNeverFromTheCurrentDirectory) {
  Watchdog dog;
  ScratchDir dir;
  EnvScope ran("RAN_OUT", dir.path("ran").c_str());
  plant_program(dir, "bin/tool");
  EnvScope path("PATH", dir.path("bin").c_str());
  CwdScope here(dir.mkdir("here"));
  char* argv[] = {const_cast<char*>("tool"), nullptr};
  // The first round shows that the name is found through PATH. The second adds a program of the
  // same name, with the suffix, to the current directory; the file "ran" must still name the one
  // in bin.
  for (bool planted : {false, true}) {
    if (planted) plant_program(dir, "here/tool.exe");
    UTCommand command(argv, -1);
    ASSERT_TRUE(command.start());
    ASSERT_TRUE(command.wait(-1));
    EXPECT_EQ(command.getExitStatus(), 0);
    EXPECT_EQ(dir.read("ran"), dir.path("bin/tool"));
  }
}

// Without a child even an unlimited wait returns false at once instead of blocking.
TEST(UTCommand, AStartThatFailsLeavesTheCommandConfigured) {
  UTCommand missing("/no/such/dir/program");
  EXPECT_FALSE(missing.start());
  EXPECT_FALSE(missing.isExecuting());
  EXPECT_FALSE(missing.wait(-1));
  UTCommand empty(nullptr);
  EXPECT_FALSE(empty.start());
}

// A wait that fails: the child is reaped unseen.
uint32_t failing_wait(uint32_t, const PlatHandle*, int32_t, uint32_t, uint32_t) { return PLAT_WAIT_FAILED; }

TEST(UTCommand, AnUnreadableExitStatusWarnsAndIsNotZero) {
  Watchdog dog;
  Probe p({"exit:0"});
  ASSERT_TRUE(p.command.start());
  // The handle is opened before the wait function is replaced. The real function must be back
  // before ends_within is called, since that waits as well.
  PlatHandle child = watch(p.command);
  PlatWaitFn old = plat_set_wait_function(failing_wait);
  EXPECT_FALSE(p.command.wait(-1));
  plat_set_wait_function(old);
  // The failed wait still ends the command's hold on the child, so the status may be asked for. It
  // is -1 with a warning, which cannot be mistaken for success.
  EXPECT_FALSE(p.command.isExecuting());
  MessageCapture messages;
  EXPECT_EQ(p.command.getExitStatus(), -1);
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "Unable to get exit status of program"));
  EXPECT_TRUE(ends_within(child, 20000));
}

// Each statement runs in a process of its own that has to die, and the pattern must occur in what
// it prints. The last case differs from UTCommand(nullptr), which other tests use freely: with a
// count given, a null list is refused.
TEST(UTCommandDeath, ResultsNeedAReapedChildAndCollectedOutput) {
  EXPECT_DEATH(
      {
        Probe p({"hex:1"});  // ends when this process, and its input pipe, is gone
        p.command.setPipeStdin(true);
        p.command.start();
        p.command.getExitStatus();
      },
      "!_is_executing");
  EXPECT_DEATH(
      {
        UTCommand command("x");
        int n;
        command.getStdout(&n);
      },
      "_collect_stdout");
  EXPECT_DEATH(
      {
        UTCommand command("x");
        int n;
        command.getStderr(&n);
      },
      "_collect_stderr");
  EXPECT_DEATH(UTCommand(nullptr, 0), "argv != NULL");
}

TEST(UTCommand, ArgumentEditing) {
  UTCommand command(nullptr);
  int count = 5;
  EXPECT_EQ(command.getArgv(&count), nullptr);
  // A count of -1 marks a missing list, as opposed to one with no entries.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(command.getProgram(), nullptr);
  command.addArgument(nullptr);
  command.setArgument("x", 0);  // no list: nothing
  EXPECT_EQ(command.getArgv(&count), nullptr);
  command.addArgument("b");
  command.insertArgument("a", 0);
  // An insertion may go right after the last entry, so position 2 of two is accepted, while 4 of
  // three and -1 are ignored. Replacing needs an existing entry, so position 3 of three is
  // ignored.
  command.insertArgument("d", 2);
  command.insertArgument("bad", 4);
  command.insertArgument("bad", -1);
  command.setArgument("c", 2);
  command.setArgument("bad", 3);
  char** argv = command.getArgv(&count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(argv[0], "a");
  EXPECT_STREQ(argv[1], "b");
  EXPECT_STREQ(argv[2], "c");
  EXPECT_EQ(argv[3], nullptr);
  command.setCommandLine("p 'q r' \"s\"");
  argv = command.getArgv(&count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(command.getProgram(), "p");
  EXPECT_STREQ(argv[1], "q r");
  EXPECT_STREQ(argv[2], "s");
  const char* list[] = {"u", "v", "w", nullptr};
  // Just the first two entries are taken. The null at index 2, where the source has "w", shows
  // that the command ends an array of its own. With -1, as below, the entries are counted up to
  // the null.
  command.setArgv(const_cast<char**>(list), 2);
  argv = command.getArgv(&count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(argv[1], "v");
  EXPECT_EQ(argv[2], nullptr);
  UTCommand counted(const_cast<char**>(list), -1);
  counted.getArgv(&count);
  EXPECT_EQ(count, 3);
}

TEST(UTCommand, OutputStaysReadableAfterReapingAndCompacts) {
  Watchdog dog;
  Probe p({"out:one\\ntwo\\n"});
  p.command.setCollectStdout(true);
  ASSERT_TRUE(p.command.start());
  ASSERT_TRUE(p.command.wait(-1));
  EXPECT_EQ(take(p.command.readStdoutLine(0)), "one");
  // Compacting drops the part already handed out, "one" and its line end, and moves the reading
  // position along, so the next read still finds "two".
  p.command.compactOutput();
  EXPECT_EQ(p.out(), "two\n");
  EXPECT_EQ(take(p.command.readStdoutLine(0)), "two");
}

}  // namespace
