/*
 * Checks how programs are started: the quoting and parsing functions are compared as text, then
 * GenSpawnTest starts a real probe program and reads back what reached it. The probe reports its
 * arguments, directory, selected environment and descriptor states to the file named by
 * ARGV_PROBE_OUT, or to standard output when that is unset. A test therefore spawns, waits with
 * wait_exit and only then reads the report file. The environment, gen_spawn_quote_ampersand and
 * the console setting are process-wide, so a changed value carries over to later tests unless it
 * is put back.
 */
#include "gen_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "awkward_args.h"
#include "cwd_scope.h"
#include "env_scope.h"
#include "gen_envtime.h"
#include "gen_filestat.h"
#include "gen_tempname.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "open_descriptors.h"
#include "owned_text.h"
#include "planted_program.h"
#include "plat_file.h"
#include "plat_pipe.h"
#include "plat_spawn.h"
#include "plat_wait.h"
#include "probe_report.h"
#include "process_state.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace {

std::string probe_path() { return ARGV_PROBE_PATH; }

// Waits (bounded) for the child and returns its exit code, closing nothing.
int wait_exit(int handle) {
  // No child can report this value, so a wait that stores nothing cannot pass for an exit code.
  int code = -12345;
  EXPECT_EQ(gen_wait_any(&code, 0, 20000, &handle, 1), handle);
  return code;
}

const std::vector<std::string> kAwkwardArgs = awkward_values();

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  // The vector borrows the characters of program and args, so both must outlive it; callers
  // therefore pass named strings and vectors rather than temporaries. The closing null marks the
  // end of the list.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

TEST(GenQuoteWinArg, QuotesByTheRuntimeRules) {
  // Backslashes are doubled only in front of a quote or at the end, where the closing quote
  // follows; elsewhere they stay. One backslash and a quote thus become three backslashes and a
  // quote (two for the backslash, one to escape the quote), and two backslashes become five. Empty
  // input gives empty output, without quotes.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a", "\"a\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\\\b", "\"a\\\\b\""},
      {"dir\\", "\"dir\\\\\""},
      {"dir\\\\", "\"dir\\\\\\\\\""},
      {"x\"y", "\"x\\\"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(take(gen_quote_win_arg(c.in)), c.out) << c.in;
}

TEST(GenArgvCommandLine, QuotesWhatNeedsIt) {
  std::vector<std::string> args = {"a b", "x\"y", "c:\\dir\\", "p&q", "bare", "", "two\\\\"};
  std::string prog = "prog";
  std::vector<char*> argv = argv_of(prog, args);
  EXPECT_EQ(take(gen_argv_command_line(argv.data())),
            "\"prog.exe\" \"a b\" \"x\\\"y\" c:\\dir\\ \"p&q\" bare \"\" two\\\\");
  int old = gen_spawn_quote_ampersand;
  gen_spawn_quote_ampersand = 0;
  std::string bin = "prog.bin";
  std::vector<std::string> amp_args = {"p&q"};
  std::vector<char*> amp = argv_of(bin, amp_args);
  EXPECT_EQ(take(gen_argv_command_line(amp.data())), "\"prog.bin\" p&q");
  gen_spawn_quote_ampersand = old;
}

TEST(GenShellToWinQuotes, ConvertsSingleQuotes) {
  // Single quotes become double ones, and double quotes inside them get a backslash. A single
  // quote inside double quotes or after a backslash is ordinary text and stays.
  EXPECT_EQ(take(gen_shell_to_win_quotes("tool 'a \"b\" c' d")), "tool \"a \\\"b\\\" c\" d");
  EXPECT_EQ(take(gen_shell_to_win_quotes("\"it's\" \\'x")), "\"it's\" \\'x");
  EXPECT_EQ(gen_count_dquotes("a\"b\"\""), 3);
}

TEST(GenParseSpawnCommand, DirectoryAndCommandLine) {
  EnvScope comspec("COMSPEC", "/bin/cmd");
  // A leading cd needs a semicolon and a command after it; without them the parse fails and both
  // outputs stay null, even though a directory was given. A semicolon within quotes belongs to the
  // directory, and inside double quotes two backslashes count as one. Text glued to the closing
  // quote of the program, such as junk, is dropped.
  struct {
    const char* text;
    int ok;
    const char* dir;
    const char* line;
  } cases[] = {
      {"cd \"C:\\\\my dir\" ; tool 'a b'", 1, "C:\\my dir", "tool.exe \"a b\""},
      {"  cd /tmp;x", 1, "/tmp", "x.exe"},
      {"cd 'a;b' ; tool", 1, "a;b", "tool.exe"},
      {"cd \"a;b\";tool x", 1, "a;b", "tool.exe x"},
      {"cd /tmp", 0, nullptr, nullptr},
      {"cd /tmp ;   ", 0, nullptr, nullptr},
      {"", 0, nullptr, nullptr},
      {"  \t ", 0, nullptr, nullptr},
      {"\"my tool\"junk a", 1, nullptr, "\"my tool.exe\" a"},
      {"\"unclosed a", 0, nullptr, nullptr},
      {"build.bat x", 1, nullptr, "/bin/cmd /c build.bat x"},
      {"run.sh a\tb", 1, nullptr, "run.sh a\tb"},
  };
  for (const auto& c : cases) {
    char* dir = nullptr;
    char* line = nullptr;
    EXPECT_EQ(gen_parse_spawn_command(c.text, &dir, &line), c.ok) << c.text;
    EXPECT_EQ(take(dir, "(null)"), c.dir ? c.dir : "(null)") << c.text;
    EXPECT_EQ(take(line, "(null)"), c.line ? c.line : "(null)") << c.text;
  }
}

TEST(GenStartupRecord, HiddenConsoleReplacesDetached) {
  GenStartup plain = gen_startup_record(GEN_DETACHED_PROCESS, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE);
  EXPECT_EQ(plain.creation_flags, GEN_DETACHED_PROCESS);
  EXPECT_EQ(plain.startf, GEN_STARTF_FORCEOFFFEEDBACK);
  int old = gen_set_hide_console(1);
  EXPECT_EQ(gen_get_hide_console(), 1);
  // One real handle out of three is enough for GEN_STARTF_USESTDHANDLES. Windows does not allow a
  // detached process to be combined with a new console, so the hidden console replaces the
  // detached flag instead of joining it.
  GenStartup hidden = gen_startup_record(GEN_DETACHED_PROCESS, GEN_NO_HANDLE, 1, GEN_NO_HANDLE);
  gen_set_hide_console(old);
  EXPECT_EQ(hidden.creation_flags, GEN_CREATE_NEW_CONSOLE);
  EXPECT_EQ(hidden.startf, GEN_STARTF_FORCEOFFFEEDBACK | GEN_STARTF_USESHOWWINDOW | GEN_STARTF_USESTDHANDLES);
  EXPECT_EQ(hidden.show, GEN_SW_HIDE);
}

// The member order matters: out is built from dir, and report from out. Destruction runs the other
// way, so report ends before the directory it names.
class GenSpawnTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string out = dir.path("report.txt");
  EnvScope report{"ARGV_PROBE_OUT", out.c_str()};
  Watchdog watchdog;
};

TEST_F(GenSpawnTest, ArgvReachesTheChildUnchanged) {
  // The setting changes the text of the command line but must not change what the child receives,
  // so both values run the same arguments.
  for (int amp : {1, 0}) {
    int old = gen_spawn_quote_ampersand;
    gen_spawn_quote_ampersand = amp;
    std::string stem = probe_stem();
    std::vector<char*> argv = argv_of(stem, kAwkwardArgs);
    int handle = 0;
    ASSERT_TRUE(gen_spawn_argv(stem.c_str(), argv.data(), dir.root().string().c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE,
                               GEN_NO_HANDLE, 0, nullptr));
    gen_spawn_quote_ampersand = old;
    EXPECT_EQ(wait_exit(handle), 0);
    ProbeReport r = read_probe_report(out);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.args[0], stem + ".exe");
    EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()), kAwkwardArgs);
    EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(dir.root().string()));
  }
}

TEST_F(GenSpawnTest, CommandStringReachesTheChild) {
  std::vector<std::string> expected;
  std::string text = awkward_command_text(&AwkwardArg::spawn_command_text, &expected);
  std::string command = "cd '" + dir.root().string() + "' ; " + probe_stem() + text;
  int handle = 0;
  ASSERT_TRUE(gen_spawn_command(command.c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(wait_exit(handle), 0);
  ProbeReport r = read_probe_report(out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()), expected);
  EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(dir.root().string()));
}

TEST_F(GenSpawnTest, DirectoryQuotesCannotChooseTheProgram) {
  std::string tricky = dir.path("a;b");
  std::filesystem::create_directories(tricky);
  // Splitting at the first semicolon, the one inside the quoted directory, would take the program
  // name from the directory's text.
  std::string command = "cd \"" + tricky + "\" ; " + probe_stem() + " ok";
  int handle = 0;
  ASSERT_TRUE(gen_spawn_command(command.c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(wait_exit(handle), 0);
  ProbeReport r = read_probe_report(out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.args.back(), "ok");
  EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(tricky));
}

TEST_F(GenSpawnTest, EnvironmentBlockReplacesTheEnvironment) {
  // Each entry ends in a null character and an empty entry ends the block. The child gets nothing
  // from the parent's environment, so ARGV_PROBE_OUT has to be repeated here, and HOME comes back
  // unset. Of the two entries for A the first counts.
  std::string block = std::string("ARGV_PROBE_OUT=") + out + '\0' + "ARGV_PROBE_ENV=A,B,HOME" + '\0' + "A=1" + '\0' +
                      "B=two words" + '\0' + "A=shadowed" + '\0' + '\0';
  std::string stem = probe_stem();
  std::vector<std::string> no_args;
  std::vector<char*> argv = argv_of(stem, no_args);
  int handle = 0;
  ASSERT_TRUE(gen_spawn_argv(stem.c_str(), argv.data(), nullptr, &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE,
                             0, block.data()));
  EXPECT_EQ(wait_exit(handle), 0);
  ProbeReport r = read_probe_report(out);
  EXPECT_EQ(r.env, (std::vector<std::string>{"A=1", "B=two words", "HOME unset"}));
}

TEST_F(GenSpawnTest, BatchFilesRunThroughTheCommandInterpreter) {
  // The probe stands in for the command interpreter and so reports the arguments that the
  // interpreter would get.
  EnvScope comspec("COMSPEC", probe_path().c_str());
  std::string batch = "build.bat";
  std::vector<std::string> args = {"a b"};
  std::vector<char*> argv = argv_of(batch, args);
  int handle = 0;
  ASSERT_TRUE(gen_spawn_argv(batch.c_str(), argv.data(), nullptr, &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE,
                             0, nullptr));
  EXPECT_EQ(wait_exit(handle), 0);
  EXPECT_EQ(read_probe_report(out).args, (std::vector<std::string>{probe_path(), "/c", "build.bat", "a b"}));
  ASSERT_TRUE(gen_spawn_command("build.bat x", &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(wait_exit(handle), 0);
  EXPECT_EQ(read_probe_report(out).args, (std::vector<std::string>{probe_path(), "/c", "build.bat", "x"}));
}

TEST_F(GenSpawnTest, ExecReplacesTheProcessWithTheArgumentsUnchanged) {
  EnvScope exit_code("ARGV_PROBE_EXIT", "3");
  std::string stem = probe_stem();
  std::vector<char*> argv = argv_of(stem, kAwkwardArgs);
  // The exec happens in the death test's child. Exit code 3 comes from the probe, which shows that
  // the process was really replaced, and the report file outlives that child.
  EXPECT_EXIT(gen_execvp_quoted(probe_path().c_str(), argv.data()), ::testing::ExitedWithCode(3), "");
  ProbeReport r = read_probe_report(out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.args[0], stem);
  EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()), kAwkwardArgs);
  EXPECT_EQ(gen_execvp_quoted(dir.path("none").c_str(), argv.data()), -1);
}

TEST_F(GenSpawnTest, MissingDirectoryFailsTheStart) {
  std::string stem = probe_stem();
  std::vector<char*> argv = argv_of(stem, kAwkwardArgs);
  // The start value 7 shows that a failed start sets the handle to 0.
  int handle = 7;
  EXPECT_FALSE(gen_spawn_argv(stem.c_str(), argv.data(), dir.path("none").c_str(), &handle, GEN_NO_HANDLE,
                              GEN_NO_HANDLE, GEN_NO_HANDLE, 0, nullptr));
  EXPECT_EQ(handle, 0);
}

TEST_F(GenSpawnTest, ExitCodesComeBack) {
  for (const char* code : {"0", "3", "255"}) {
    EnvScope exit_code("ARGV_PROBE_EXIT", code);
    int handle = 0;
    ASSERT_TRUE(gen_spawn_program(probe_stem().c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
    EXPECT_EQ(wait_exit(handle), std::atoi(code));
  }
}

// Starts the probe without taking its handle, reads its report from a pipe
// and waits (through a handle of its own) until it has ended; its pid. A
// child that cannot be opened any more has already ended and been reaped
// (the release reaps what has ended by then).
int start_unwatched() {
  EnvScope to_stdout("ARGV_PROBE_OUT", nullptr);
  int fds[2];
  EXPECT_TRUE(plat_pipe(fds, 0));
  EXPECT_TRUE(gen_spawn_program(probe_stem().c_str(), nullptr, GEN_NO_HANDLE, fds[1], GEN_NO_HANDLE, 0));
  // The parent's copy of the write end must be closed before reading, or the loop below would
  // never see the end of the pipe.
  plat_close(fds[1]);
  std::string text;
  char block[512];
  for (long n; (n = plat_read(fds[0], block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
  plat_close(fds[0]);
  int pid = parse_probe_report(text).pid;
  // The end of the pipe only means that the child's output is closed; the process may still be
  // running, so its end is awaited separately.
  PlatHandle watch = plat_open_process(pid);
  if (watch == 0) return pid;
  EXPECT_EQ(plat_wait(1, &watch, PLAT_INFINITE, 0, 0), PLAT_WAIT_OBJECT_0);
  plat_close_handle(watch);
  return pid;
}

// A start that the caller waits for, after which released children that
// have ended are reaped.
void start_and_wait() {
  int handle = 0;
  ASSERT_TRUE(gen_spawn_program(probe_stem().c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(wait_exit(handle), 0);
  plat_close_handle(static_cast<PlatHandle>(handle));
}

TEST_F(GenSpawnTest, AStartWithoutHandleOutKeepsNoDescriptor) {
  int before = openDescriptors();
  start_unwatched();
  start_and_wait();
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(GenSpawnTest, AChildStartedWithoutHandleOutIsReaped) {
  int pid = start_unwatched();
  ASSERT_GT(pid, 0);
  // The second start gives the library its occasion to reap the first child, for which the test
  // holds no handle.
  start_and_wait();
  EXPECT_NE(process_state(pid), 'Z') << "the child is left as a zombie";
}

TEST_F(GenSpawnTest, ABareProgramRunsOnlyFromPath) {
  EnvScope ran("RAN_OUT", dir.path("ran").c_str());
  // Programs of the wanted names lie in the current directory and in the cd target, but not in
  // PATH, which holds only bin with an unrelated program. The three starts before bin/mytool is
  // planted must therefore fail.
  for (const char* name : {"here/mytool", "here/mytool.exe", "sub/notinstalled.exe", "bin/other"})
    plant_program(dir, name);
  EnvScope path("PATH", dir.path("bin").c_str());
  CwdScope here(dir.path("here"));
  int handle = 7;
  EXPECT_EQ(gen_system("mytool x"), -1);
  EXPECT_FALSE(gen_spawn_command(("cd " + dir.path("sub") + " ; notinstalled").c_str(), &handle, GEN_NO_HANDLE,
                                 GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(handle, 0);
  EXPECT_FALSE(gen_spawn_program("mytool", &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  // A planted program records its path in the file named by RAN_OUT, so a missing file shows that
  // none ran.
  EXPECT_FALSE(dir.exists("ran")) << dir.read("ran");
  plant_program(dir, "bin/mytool");
  EXPECT_EQ(gen_system("mytool x"), 0);
  EXPECT_EQ(dir.read("ran"), dir.path("bin/mytool"));
}

// The program is named with ".exe"; the file without it runs, and is told
// its own name, so that it finds its directory from argv[0].
TEST_F(GenSpawnTest, MissingExeFallsBackToTheBareName) {
  ScratchDir bin;
  std::string bare = bin.path("bare_probe");
  std::filesystem::copy_file(probe_path(), bare);
  int handle = 0;
  ASSERT_TRUE(gen_spawn_program(bare.c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(wait_exit(handle), 0);
  EXPECT_EQ(read_probe_report(out).args.at(0), bare);
}

TEST_F(GenSpawnTest, MissingProgramFails) {
  int handle = 7;
  EXPECT_FALSE(gen_spawn_program(dir.path("nothing").c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(gen_system(("\"" + dir.path("nothing") + "\" x").c_str()), -1);
}

TEST_F(GenSpawnTest, KilledChildDoesNotReportZero) {
  EnvScope hang("ARGV_PROBE_HANG", "1");
  int handle = 0;
  ASSERT_TRUE(gen_spawn_program(probe_stem().c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  int code = -1;
  // A timeout of 0 polls: the result 0 means that the child is still running.
  EXPECT_EQ(gen_wait_any(&code, 0, 0, &handle, 1), 0);
  ASSERT_TRUE(plat_terminate_process(static_cast<PlatHandle>(handle)));
  // A child ended by a signal reports 128 plus the signal number, here 137 for SIGKILL.
  EXPECT_EQ(wait_exit(handle), 128 + 9);
}

TEST_F(GenSpawnTest, WaitForAllAndBadHandles) {
  int handles[2] = {0, 0};
  for (int& h : handles)
    ASSERT_TRUE(gen_spawn_program(probe_stem().c_str(), &h, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
  int code = -1;
  // Mode 1 waits for all handles and returns the first of them. The invalid handle below gives -1,
  // unlike the 0 of a timeout.
  EXPECT_EQ(gen_wait_any(&code, 1, 20000, handles, 2), handles[0]);
  EXPECT_EQ(code, 0);
  int bogus = 0x7ffffff0;
  EXPECT_EQ(gen_wait_any(&code, 0, 0, &bogus, 1), -1);
}

TEST_F(GenSpawnTest, SystemAndRunToFile) {
  EnvScope exit_code("ARGV_PROBE_EXIT", "4");
  EXPECT_EQ(gen_system(("\"" + probe_path() + "\" q").c_str()), 4);
  EXPECT_EQ(read_probe_report(out).args.at(1), "q");
  EnvScope to_stdout("ARGV_PROBE_OUT", nullptr);
  std::string file = dir.path("run.txt");
  EXPECT_EQ(gen_run_to_file((probe_stem() + " 'r s'").c_str(), file.c_str()), 4);
  EXPECT_EQ(read_probe_report(file).args.at(1), "r s");
  EXPECT_EQ(gen_run_to_file("x", dir.path("no/such/dir/f").c_str()), -1);
}

TEST_F(GenSpawnTest, RunToFileReplacesALongerEarlierOutput) {
  EnvScope to_stdout("ARGV_PROBE_OUT", nullptr);
  // 10000 bytes exceed the short report, so a file opened without truncation would keep a tail of
  // x's. The search takes 100 in a row because a path in the report may contain single ones.
  std::string file = dir.write("run.txt", std::string(10000, 'x'));
  EXPECT_EQ(gen_run_to_file((probe_stem() + " short").c_str(), file.c_str()), 0);
  std::string text = dir.read("run.txt");
  EXPECT_EQ(text.find(std::string(100, 'x')), std::string::npos) << "the tail of the earlier output stays";
  EXPECT_EQ(read_probe_report(file).args.at(1), "short");
}

// Descriptors the library opens stay out of children; a stream marked
// inheritable and the output file handed over as standard output reach them.
TEST_F(GenSpawnTest, OpenedDescriptorsStayOutOfChildren) {
  int opened = gen_open(dir.path("a").c_str(), PLAT_O_WRONLY | PLAT_O_CREAT, 0600);
  std::string templ = dir.path("sXXXXXX");
  int temp = gen_mkstemp(templ.data());
  FILE* marked = gen_fopen(dir.path("b").c_str(), "w");
  ASSERT_TRUE(opened >= 0 && temp >= 0 && marked);
  gen_set_stream_inheritable(marked, 1);
  std::string numbers = std::to_string(opened) + "," + std::to_string(temp) + "," +
                        std::to_string(plat_stream_fd(marked));
  {
    EnvScope fds("ARGV_PROBE_FDS", numbers.c_str());
    int handle = 0;
    ASSERT_TRUE(gen_spawn_program(probe_stem().c_str(), &handle, GEN_NO_HANDLE, GEN_NO_HANDLE, GEN_NO_HANDLE, 0));
    EXPECT_EQ(wait_exit(handle), 0);
    std::vector<std::string> expected = {std::to_string(opened) + " closed", std::to_string(temp) + " closed",
                                         std::to_string(plat_stream_fd(marked)) + " open"};
    EXPECT_EQ(read_probe_report(out).fds, expected);
  }
  plat_close(opened);
  plat_close(temp);
  gen_fclose(marked);
  // The output file of a run takes the lowest free number.
  int next = plat_open("/dev/null", PLAT_O_RDONLY, 0);
  plat_close(next);
  EnvScope fds("ARGV_PROBE_FDS", std::to_string(next).c_str());
  EnvScope to_stdout("ARGV_PROBE_OUT", nullptr);
  std::string file = dir.path("run.txt");
  EXPECT_EQ(gen_run_to_file(probe_stem().c_str(), file.c_str()), 0);
  EXPECT_EQ(read_probe_report(file).fds, std::vector<std::string>{std::to_string(next) + " closed"});
}

// A process that has closed its standard input gets descriptor 0 for the
// output file; the child must still write into that file.
TEST_F(GenSpawnTest, RunToFileOnALowDescriptorKeepsTheOutput) {
  EnvScope to_stdout("ARGV_PROBE_OUT", nullptr);
  std::string file = dir.path("low.txt");
  std::string command = probe_stem() + " low";
  // Closing descriptor 0 would also affect later tests, so it happens in the death test's child,
  // whose exit code is 0 only if the run succeeds and the report holds exactly the program and
  // "low". Setting up the new process's standard input before its output could overwrite
  // descriptor 0 while it still holds the file.
  EXPECT_EXIT(
      {
        plat_close(0);
        int code = gen_run_to_file(command.c_str(), file.c_str());
        ProbeReport r = read_probe_report(file);
        std::exit(code == 0 && r.args.size() == 2 && r.args[1] == "low" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
