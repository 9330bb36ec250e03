/*
 * Checks the command lines built for a debugger, a command interpreter, a browser and a document
 * handler, and what a started child receives. Tests on the LaunchTest fixture swap the launcher's
 * start function: the default replacement only copies the words into a shared list, and tests that
 * need a real child install run_start and read back what it reported. The LaunchCmd and
 * LaunchBrowser tests look at the line itself and split it again to see its words. Environment,
 * working directory and the temporary directory hook belong to the whole process, so they are
 * changed through scope objects or put back by hand.
 */
#include "ut_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cwd_scope.h"
#include "env_scope.h"
#include "gen_envtime.h"
#include "gen_path.h"
#include "gen_tempname.h"
#include "indconfig.h"
#include "indgen.h"
#include "owned_text.h"
#include "plat_com.h"
#include "planted_program.h"
#include "probe_report.h"
#include "scratch_dir.h"
#include "ut_cmdline.h"
#include "ut_system.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

// Words of the last command given to record_start, held as copies so they stay valid after the
// command object is gone.
std::vector<std::string> started;
// Result that record_start reports. Setting it to false plays a failed start without needing a
// broken program.
bool start_result = true;

// Records the command instead of starting it.
bool record_start(UTCommand& command) {
  // Clearing on each call keeps only the latest command, so a test can launch several times and
  // compare each one in full.
  started.clear();
  int count = 0;
  char** argv = command.getArgv(&count);
  for (int i = 0; i < count; ++i) started.push_back(argv[i]);
  return start_result;
}

// Starts the command for real and waits for it.
bool run_start(UTCommand& command) { return command.start() && command.wait(-1); }

// Installs the recorder before each test and keeps the function it displaced. TearDown puts that
// one back, so a test may install run_start or null without affecting later tests.
struct LaunchTest : ::testing::Test {
  void SetUp() override {
    started.clear();
    start_result = true;
    previous = ut_set_launch_start(record_start);
  }
  void TearDown() override { ut_set_launch_start(previous); }
  UTLaunchStartFn previous = nullptr;
};

// Goes through the library's own splitter, so a built line is judged by the words it yields and
// not by the quoting style chosen. The words are copied before the array is freed.
std::vector<std::string> split(const char* line) {
  int count = 0;
  char** argv = ut_split_command_line(line, &count, false, false);
  std::vector<std::string> words(argv, argv + count);
  ut_free_argv(argv);
  return words;
}

using Words = std::vector<std::string>;

// Null options bring in the defaults, which end in -P before the pid. Options from the caller
// replace all of them, so the second launch has no -P. The path is taken as one word whatever it
// contains, while the options are split: -x 'y z' gives the two words -x and y z.
TEST_F(LaunchTest, TheDebuggerGetsItsOptionsAndThePid) {
  EXPECT_TRUE(ut_launch_debugger_on(4242, "/ide/dbg", nullptr));
  EXPECT_EQ(started, (Words{"/ide/dbg", "-sr_private", "-nosplash", "-P", "4242"}));
  EXPECT_TRUE(ut_launch_debugger_on(7, "/ide dir/it's \"q\".exe", "-x 'y z'"));
  EXPECT_EQ(started, (Words{"/ide dir/it's \"q\".exe", "-x", "y z", "7"}));
  start_result = false;
  EXPECT_FALSE(ut_launch_debugger_on(7, "/ide/dbg", nullptr));
}

TEST_F(LaunchTest, TheDefaultDebuggerIsTheIdeBesideTheInstallDirectory) {
  EXPECT_TRUE(ut_launch_debugger_on(99, nullptr, "-o"));
  char* expected = gen_path_join_rel(gen_getinstalldir(4), "../win64-ide/quent.exe");
  EXPECT_EQ(started, (Words{expected, "-o", "99"}));
  gen_hook_free(expected);
  // Takes the recorder out, which would have answered true for a path that does not exist.
  ut_set_launch_start(nullptr);
  EXPECT_FALSE(ut_launch_debugger_on(99, nullptr, nullptr));  // nothing is installed there
}

TEST_F(LaunchTest, ADebuggerPathWithBlanksAndQuotesReachesTheChildWhole) {
  Watchdog dog;
  ScratchDir dir;
  fs::path debugger = dir.root() / "de bug's.exe";
  // A copy under a name with a blank and an apostrophe makes a real start depend on correct
  // quoting of the path.
  fs::copy_file(ARGV_PROBE_PATH, debugger);
  // Tells the probe where to write its report. It must be set before the start, because the child
  // inherits the environment at that moment.
  EnvScope out("ARGV_PROBE_OUT", dir.path("report").c_str());
  ut_set_launch_start(run_start);
  ASSERT_TRUE(ut_launch_debugger_on(12345, debugger.c_str(), "-a 'b c'"));
  ProbeReport report = read_probe_report(dir.path("report"));
  ASSERT_TRUE(report.ok);
  EXPECT_EQ(report.args, (Words{debugger.string(), "-a", "b c", "12345"}));
}

// COMSPEC wins, then SYSTEMROOT, then WINDIR, and /bin/sh with -c is used when none is set. For
// the Windows form, slashes become backslashes in the program word only, so x/y stays as it is. A
// command that already holds double quotes is passed on without outer quotes and with single
// backslashes; otherwise it is quoted as one word and its backslashes are doubled.
TEST(LaunchCmd, TheCommandIsWrappedForTheInterpreter) {
  struct Case {
    const char* comspec;
    const char* systemroot;
    const char* windir;
    const char* command;
    const char* expected;
  } cases[] = {
      {"I", nullptr, nullptr, "a/b/c.bat x/y", "I /c 'a\\\\b\\\\c.bat x/y'"},
      {"I", nullptr, nullptr, "a/b \"q\" x/y", "I /c a\\b \"q\" x/y"},
      {nullptr, "C:\\sys", "C:\\win", "t", "C:\\sys\\system32\\cmd.exe /c 't'"},
      {nullptr, nullptr, "C:\\win", "t", "C:\\win\\system32\\cmd.exe /c 't'"},
      {"/my shell", nullptr, nullptr, "t", "'/my shell' /c 't'"},
      {nullptr, nullptr, nullptr, "a/b x/y", "/bin/sh -c 'a/b x/y'"},
  };
  for (const Case& c : cases) {
    // Covers all three variables in each row, null ones too, so values inherited from the machine
    // cannot decide the result.
    EnvScope comspec("COMSPEC", c.comspec), root("SYSTEMROOT", c.systemroot), windir("WINDIR", c.windir);
    EXPECT_EQ(take(ut_wrap_for_cmd(c.command)), c.expected) << c.command;
  }
}

// The percent signs would be altered if the command were used as a format string, and the line
// ending if it were translated on writing, so the comparison of the file's bytes catches both.
TEST(LaunchCmd, AScriptHoldsTheCommandUnchangedInAPrivateNewFile) {
  EnvScope comspec("COMSPEC", "I");
  const char* command = "echo 100% done %s %d\r\n";
  char* line = nullptr;
  char* name = ut_write_cmd_script(command, &line);
  ASSERT_NE(name, nullptr);
  std::string path = name;
  std::string windows_form = path;
  // With COMSPEC set, the line names the script with backslashes, while the returned name keeps
  // its slashes and still opens the file.
  for (char& c : windows_form)
    if (c == '/') c = '\\';
  EXPECT_EQ(split(line), (Words{"I", "/c", windows_form}));
  gen_hook_free(line);
  gen_hook_free(name);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, command);
  auto perms = fs::status(path).permissions();
  // Others get no access and the group can neither read nor write. Group execute is not in the
  // mask, so it is not checked.
  EXPECT_EQ(perms & (fs::perms::group_read | fs::perms::group_write | fs::perms::others_all), fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  fs::remove(path);
}

// The temporary directory of the script tests.
std::string script_dir;
// The hook has no context argument, so the directory comes from script_dir. The returned pointer
// holds only until that string is assigned again.
const char* script_tempdir(const char*) { return script_dir.c_str(); }

// Unquoted, the directory name would break the line at its semicolons and run touch, leaving a
// file named injected in the current directory.
TEST(LaunchCmd, AScriptInADirectoryWithBlanksAndSemicolonsRunsAsItsOwnFile) {
  Watchdog dog;
  ScratchDir dir;
  script_dir = dir.mkdir("tmp dir;touch injected;x");
  GenTempdirFn saved = gen_tempdir_hook;
  gen_tempdir_hook = script_tempdir;
  EnvScope comspec("COMSPEC", nullptr), root("SYSTEMROOT", nullptr), windir("WINDIR", nullptr);
  // The script writes to a relative name, so the scratch root must be the current directory for
  // ran.txt to land there.
  CwdScope here(dir.root());
  char* line = nullptr;
  char* name = ut_write_cmd_script("echo ran > ran.txt\n", &line);
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // keep the hook in place.
  gen_tempdir_hook = saved;
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(split(line), (Words{"/bin/sh", name}));
  UTCommand command(line);
  ASSERT_TRUE(command.start());
  ASSERT_TRUE(command.wait(-1));
  EXPECT_EQ(command.getExitStatus(), 0);
  EXPECT_EQ(dir.read("ran.txt"), "ran\n");
  EXPECT_FALSE(dir.exists("injected"));
  gen_hook_free(line);
  gen_hook_free(name);
}

// The limit lies between 31999 characters, still accepted, and 32000, too long. Null counts as
// short.
TEST(LaunchCmd, CommandLineLength) {
  EXPECT_FALSE(ut_command_line_too_long(nullptr));
  EXPECT_FALSE(ut_command_line_too_long(std::string(31999, 'x').c_str()));
  EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'x').c_str()));
}

// Only the first %1 is replaced: b %1 %1 with x y gives b, x y and a literal %1. Without a %1 the
// URL goes last, and a null or empty one adds no word. Quotes already around %1 must not end up in
// the argument. A single backslash at the end becomes %5C, so it cannot escape the quote or blank
// after it, while a pair stays as it is.
TEST(LaunchBrowser, TheUrlTakesThePlaceOfPercentOneOrIsAppendedAsOneArgument) {
  struct Case {
    const char* browser;
    const char* url;
    const char* line;  // null: only the split is checked
    Words words;
  } cases[] = {
      {"b -new", "http://h/p", "b -new http://h/p", {"b", "-new", "http://h/p"}},
      {"b -new", "", "b -new", {"b", "-new"}},
      {"b -new", nullptr, "b -new", {"b", "-new"}},
      {"b --url=%1 -x", "u", "b --url=u -x", {"b", "--url=u", "-x"}},
      {"b \"%1\"", "h/a b", "b \"h/a b\"", {"b", "h/a b"}},
      {"b %1", nullptr, "b ", {"b"}},
      {"b", "file:///a b/it's", nullptr, {"b", "file:///a b/it's"}},
      {"b %1 %1", "x y", nullptr, {"b", "x y", "%1"}},
      {"b \"%1\"", "q\"uote d", nullptr, {"b", "q\"uote d"}},
      {"b '%1'", "it's", nullptr, {"b", "it's"}},
      {"b", "a\\b c", nullptr, {"b", "a\\b c"}},
      {"b \"%1\" -x", "http://h/a\\", nullptr, {"b", "http://h/a%5C", "-x"}},
      {"b %1 -x", "h\\", nullptr, {"b", "h%5C", "-x"}},
      {"b '%1' -x", "a b\\", nullptr, {"b", "a b%5C", "-x"}},
      {"b", "a b\\", nullptr, {"b", "a b%5C"}},
      {"b %1 -x", "h\\\\", nullptr, {"b", "h\\\\", "-x"}},
  };
  for (const Case& c : cases) {
    EnvScope browser("BROWSER", c.browser);
    // A marker value shows that success leaves the caller's error pointer alone.
    const char* error = "untouched";
    char* line = ut_browser_command_for(c.url, &error);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(error, "untouched");
    if (c.line) {
      EXPECT_STREQ(line, c.line);
    }
    EXPECT_EQ(split(line), c.words) << line;
    gen_hook_free(line);
  }
}

TEST(LaunchBrowser, WithoutABrowserTheFixedErrorComesBack) {
  ScratchDir empty;
  // PATH names an empty directory, so no desktop handler on the machine can be found in place of
  // the missing BROWSER.
  EnvScope browser("BROWSER", nullptr), path("PATH", empty.root().string().c_str());
  const char* error = nullptr;
  EXPECT_EQ(ut_get_browser_command(&error), nullptr);
  EXPECT_STREQ(error, "Error: Could not read Windows registry to find the default HTML browser.");
  error = nullptr;
  EXPECT_EQ(ut_browser_command_for("u", &error), nullptr);
  EXPECT_NE(error, nullptr);
  EXPECT_FALSE(ut_open_in_browser("u", nullptr));
  // An empty executable file is enough, as the lookup only has to find it. The result is the bare
  // name, not its full path.
  empty.write("xdg-open", "");
  empty.set_mode("xdg-open", 0755);
  EXPECT_EQ(take(ut_get_browser_command(nullptr)), "xdg-open");
}

TEST_F(LaunchTest, TheBrowserIsStartedOnTheUrl) {
  EnvScope browser("BROWSER", "/bin/browse -tab");
  EXPECT_TRUE(ut_open_in_browser("http://h/a b", nullptr));
  EXPECT_EQ(started, (Words{"/bin/browse", "-tab", "http://h/a b"}));
  start_result = false;
  EXPECT_FALSE(ut_open_in_browser("u", nullptr));
}

TEST_F(LaunchTest, ABrowserProgramReceivesTheUrlWhole) {
  Watchdog dog;
  ScratchDir dir;
  EnvScope out("ARGV_PROBE_OUT", dir.path("report").c_str());
  // The probe path is quoted because it may contain blanks. With %1 inside a word, the option and
  // the URL must arrive joined as one argument.
  std::string probe = std::string("'") + ARGV_PROBE_PATH + "' --url=%1";
  EnvScope browser("BROWSER", probe.c_str());
  ut_set_launch_start(run_start);
  ASSERT_TRUE(ut_open_in_browser("http://h/it's \"a b\"", nullptr));
  ProbeReport report = read_probe_report(dir.path("report"));
  ASSERT_TRUE(report.ok);
  EXPECT_EQ(report.args, (Words{ARGV_PROBE_PATH, "--url=http://h/it's \"a b\""}));
}

TEST_F(LaunchTest, DocumentsOpenThroughTheDesktopHandlerAfterOneRuntimeStart) {
  EXPECT_TRUE(ut_shell_open("/docs/a b.pdf"));
  EXPECT_EQ(started, (Words{"xdg-open", "/docs/a b.pdf"}));
  start_result = false;
  EXPECT_FALSE(ut_shell_open("/docs/x.pdf"));
  EXPECT_FALSE(ut_shell_open(nullptr));
  // One start is counted after three calls, of which one failed to launch and one got null.
  EXPECT_EQ(plat_com_initialize_calls(), 1);
  EXPECT_EQ(plat_com_initialize_flags(), 6u);
}

TEST_F(LaunchTest, TheDesktopHandlerRunsFromPathAndNeverFromTheCurrentDirectory) {
  Watchdog dog;
  ScratchDir dir;
  EnvScope ran("RAN_OUT", dir.path("ran").c_str());
  // Only bin is on PATH, while here becomes the current directory. The programs planted there
  // would be the ones to run if the current directory were searched.
  for (const char* name : {"bin/xdg-open", "here/xdg-open", "here/xdg-open.exe"}) plant_program(dir, name);
  EnvScope browser("BROWSER", nullptr), path("PATH", dir.path("bin").c_str());
  CwdScope here(dir.path("here"));
  ut_set_launch_start(run_start);
  ASSERT_TRUE(ut_shell_open("/docs/a.pdf"));
  EXPECT_EQ(dir.read("ran"), dir.path("bin/xdg-open"));
  // Removes the first result, so the browser check below cannot pass on what the document check
  // left behind.
  fs::remove(dir.path("ran"));
  ASSERT_TRUE(ut_open_in_browser("http://h/", nullptr));
  EXPECT_EQ(dir.read("ran"), dir.path("bin/xdg-open"));
}

}  // namespace
