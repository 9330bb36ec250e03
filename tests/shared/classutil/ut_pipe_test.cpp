/*
 * Runs real pipes and child processes and checks the bytes, arguments, environment, directory and
 * exit codes that come back. The pipe tests wrap both ends of a pipe in UTPipeHandle objects. The
 * spawn tests start a probe program, read its report from a pipe or a file and collect it with
 * reap. Order matters there: the input end is closed first so that a reading child sees the end of
 * its input, and a piped output is drained before waiting, since a child blocked on a full pipe
 * would never exit.
 */
#include "ut_pipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env_scope.h"
#include "plat_spawn.h"
#include "plat_wait.h"
#include "awkward_args.h"
#include "probe_report.h"
#include "scratch_dir.h"
#include "ut_cmdline.h"
#include "ut_stringlist.h"
#include "watchdog.h"

namespace {

// Reads the pipe to its end.
std::string drain(UTPipeHandle* pipe) {
  std::string text;
  char buffer[100];
  // Appends by the returned count rather than as a C string, so a zero byte in the output would
  // not cut it short.
  for (int n = 0; pipe->read(&n, buffer, sizeof buffer);) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Waits for the child (bounded) and returns its exit code.
int reap(int process) {
  PlatHandle handle = static_cast<PlatHandle>(process);
  EXPECT_EQ(plat_wait(1, &handle, 20000, 0, 0), PLAT_WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_EQ(plat_process_exit_code(handle, &code), 1);
  // The handle is closed here, so a process can be reaped only once and its number must not be
  // used afterwards.
  plat_close_handle(handle);
  return static_cast<int>(code);
}

TEST(UtCreatePipe, NamesDifferByCounterAndEndsConnect) {
  GenOsHandle server, client;
  ut_create_pipe(&server, &client);
  // Must be read before the next pipe is made, because only the latest name is kept.
  std::string first = ut_last_pipe_name();
  GenOsHandle server2, client2;
  ut_create_pipe(&server2, &client2);
  std::string second = ut_last_pipe_name();
  ASSERT_NE(server, GEN_NO_HANDLE);
  ASSERT_NE(client, GEN_NO_HANDLE);
  EXPECT_EQ(first.rfind("\\\\.\\pipe\\TVNproc_", 0), 0u);
  EXPECT_NE(first, second);
  // The first underscore ends the fixed prefix, so what follows reads as process id, separator and
  // counter. The counters differ by exactly one because no other pipe is made between the two
  // calls.
  std::istringstream a(first.substr(first.find('_') + 1)), b(second.substr(second.find('_') + 1));
  int pid_a, counter_a, pid_b, counter_b;
  char sep;
  a >> pid_a >> sep >> counter_a;
  b >> pid_b >> sep >> counter_b;
  EXPECT_EQ(pid_a, pid_b);
  EXPECT_EQ(counter_b, counter_a + 1);
  UTPipeHandle writer(server, false), reader(client, false);
  UTPipeHandle writer2(server2, false), reader2(client2, false);
  int n = 0;
  EXPECT_FALSE(reader.hasInput());
  ASSERT_TRUE(writer.write(&n, "0123456789abc", 13));
  EXPECT_EQ(n, 13);
  EXPECT_TRUE(reader.hasInput());
  char buffer[10];
  // Filling the buffer shows that read writes the terminator itself: with room for 10 it delivers
  // 9 of the 13 bytes and a zero.
  memset(buffer, 'z', sizeof buffer);
  ASSERT_TRUE(reader.read(&n, buffer, sizeof buffer));
  EXPECT_EQ(n, 9);
  EXPECT_STREQ(buffer, "012345678");
}

TEST(UTPipeHandle, ClosedEndsFailAndBorrowedEndsStayOpen) {
  GenOsHandle server, client;
  ut_create_pipe(&server, &client);
  auto* writer = new UTPipeHandle(server, false);
  UTPipeHandle reader(static_cast<int>(client), false);
  delete writer;
  // A pipe whose other end has gone reports input, so a caller that polls goes on to read and
  // learns of the end there. That failing read sets the count to 0 and marks the handle closed.
  EXPECT_TRUE(reader.hasInput());
  int n = 5;
  char buffer[4];
  EXPECT_FALSE(reader.read(&n, buffer, sizeof buffer));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(reader.write(&n, "x", 1));

  ut_create_pipe(&server, &client);
  {
    // A borrowed handle leaves the end open when it goes out of scope, which the write through
    // owner below relies on.
    UTPipeHandle borrowed(server, true);
    EXPECT_EQ(borrowed.getHandle(), server);
  }
  UTPipeHandle owner(server, false), other(client, false);
  EXPECT_TRUE(owner.write(&n, "y", 1));
  owner.markClosed();
  EXPECT_FALSE(owner.write(&n, "y", 1));
}

TEST(UTPipeHandle, WriteAfterTheReaderHasGoneFailsAndMarksTheEndClosed) {
  GenOsHandle server, client;
  ut_create_pipe(&server, &client);
  UTPipeHandle writer(server, false);
  // Creating and deleting an owning wrapper closes the reading end at once.
  delete new UTPipeHandle(client, false);
  int n = 5;
  EXPECT_FALSE(writer.write(&n, "lost", 4));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(writer.isOpen());
}

std::vector<std::string> with_program(const std::string& program, std::vector<std::string> rest) {
  rest.insert(rest.begin(), program);
  return rest;
}

// Builds the probe's arguments anew for each test. The pointers from argv() lead into the strings
// of args, so a test that changes args[0] must do so before calling it. The closing null is extra
// and is not included in the count passed to the spawn calls.
class UtSpawnTest : public ::testing::Test {
 protected:
  Watchdog watchdog;
  std::string program = probe_stem();
  std::vector<std::string> args = with_program(program, awkward_values());
  std::vector<char*> argv() {
    std::vector<char*> out;
    for (std::string& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
  }
};

TEST_F(UtSpawnTest, PipesEnvironmentAndDirectory) {
  EnvScope names("ARGV_PROBE_ENV", "A,B");
  // The parent has its own value for A, so a report of A=1 proves that the list given to the spawn
  // call wins over the inherited environment.
  EnvScope parent_a("A", "parent");
  EnvScope err("ARGV_PROBE_STDERR", "to stderr");
  ScratchDir dir;
  StringList env_names, env_values;
  env_names.append("A");
  env_names.append("B");
  env_values.append("1");
  env_values.append("2");
  std::vector<char*> list = argv();
  int process = 0;
  UTPipeHandle *in = nullptr, *out = nullptr, *errp = nullptr;
  ASSERT_TRUE(ut_spawn(list.data(), static_cast<int>(args.size()), dir.root().string().c_str(), &process, &in, &out, &errp,
                       false, false, &env_names, &env_values));
  ASSERT_TRUE(in && out && errp);
  EXPECT_GT(ut_get_process_id(process), 0);
  delete in;
  ProbeReport r = parse_probe_report(drain(out));
  EXPECT_EQ(drain(errp), "to stderr");
  EXPECT_EQ(reap(process), 0);
  // The program name is left out, because the child may see it with .exe added.
  EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()),
            std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(r.env, (std::vector<std::string>{"A=1", "B=2"}));
  // Both sides are resolved, since the temporary directory may be reached through a symbolic link.
  EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(dir.root().string()));
  delete out;
  delete errp;
}

TEST_F(UtSpawnTest, MergedStandardErrorAndStandardInput) {
  EnvScope echo("ARGV_PROBE_ECHO", "1");
  EnvScope err("ARGV_PROBE_STDERR", "ERR;");
  std::vector<char*> list = argv();
  int process = 0;
  UTPipeHandle *in = nullptr, *out = nullptr;
  // A non-null marker proves that merging standard error sets the caller's pointer to null rather
  // than leaving it alone.
  auto* errp = reinterpret_cast<UTPipeHandle*>(1);
  ASSERT_TRUE(ut_spawn_argv(list.data(), static_cast<int>(args.size()), &process, &in, &out, &errp, true, nullptr,
                            false, nullptr, nullptr));
  EXPECT_EQ(errp, nullptr);
  int n = 0;
  ASSERT_TRUE(in->write(&n, "fed", 3));
  // Ends the child's input. The echoing probe could otherwise keep waiting for more, and drain
  // would never return.
  delete in;
  std::string text = drain(out);
  EXPECT_EQ(reap(process), 0);
  // The error text is only searched for, as its place in the merged stream is not fixed, while the
  // echoed input must come last.
  EXPECT_NE(text.find("ERR;"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "fed");
  delete out;
}

// The program is looked up without the leading @, yet the child still sees it in its first
// argument, with .exe added.
TEST_F(UtSpawnTest, SkipFlagStartsTheNameWithoutItsFirstCharacter) {
  args[0] = "@" + program;
  std::vector<char*> list = argv();
  int process = 0;
  UTPipeHandle* out = nullptr;
  ASSERT_TRUE(ut_spawn(list.data(), static_cast<int>(args.size()), nullptr, &process, nullptr, &out, nullptr, false,
                       true, nullptr, nullptr));
  ProbeReport r = parse_probe_report(drain(out));
  EXPECT_EQ(reap(process), 0);
  EXPECT_EQ(r.args.at(0), "@" + program + ".exe");
  delete out;
}

TEST_F(UtSpawnTest, FailedStartHandsOutNothing) {
  args[0] = "/no/such/program";
  std::vector<char*> list = argv();
  int process = 0;
  UTPipeHandle *in = nullptr, *out = nullptr, *errp = nullptr;
  EXPECT_FALSE(ut_spawn(list.data(), static_cast<int>(args.size()), nullptr, &process, &in, &out, &errp, false, false,
                        nullptr, nullptr));
  // The pointers must still be null after a failed start, so a caller has nothing to delete.
  EXPECT_TRUE(!in && !out && !errp);
  EXPECT_FALSE(ut_terminate_process(0));
}

TEST_F(UtSpawnTest, CommandLineAndKill) {
  EnvScope hang("ARGV_PROBE_HANG", "1");
  int process = 0;
  UTPipeHandle* out = nullptr;
  ASSERT_TRUE(ut_spawn_command_line((program + " 'x y'").c_str(), &process, nullptr, &out, nullptr, false, nullptr));
  // The child hangs with its output open, so draining to the end would block. Reading stops once
  // cwd turns up in the text, by which time the arguments have to be there for the check below.
  std::string first;
  char buffer[512];
  int n = 0;
  while (first.find("cwd") == std::string::npos && out->read(&n, buffer, sizeof buffer)) first.append(buffer, n);
  EXPECT_EQ(parse_probe_report(first).args.at(1), "x y");
  ASSERT_TRUE(ut_terminate_process(process));
  // A killed child reports 128 plus the signal number, here 137 for signal 9.
  EXPECT_EQ(reap(process), 128 + 9);
  delete out;
}

TEST_F(UtSpawnTest, ShellCommandToFile) {
  ScratchDir dir;
  std::string file = dir.path("log.txt");
  // Blanks, quotes and a semicolon in the working directory would break a shell line that did not
  // quote it.
  std::string work = dir.path("it's; \"odd\"");
  std::filesystem::create_directories(work);
  std::ofstream(file) << "before\n";
  int process = 0;
  ASSERT_TRUE(ut_spawn_shell_command_to_file((program + " 'p q'").c_str(), &process, nullptr, true, false,
                                             file.c_str(), false, work.c_str()));
  EXPECT_EQ(reap(process), 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // The seven bytes written earlier must survive, so output is added to the file and not written
  // over it. The report starts right after them.
  ASSERT_EQ(all.substr(0, 7), "before\n");
  ProbeReport r = parse_probe_report(all.substr(7));
  EXPECT_EQ(r.args.at(1), "p q");
  EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(work));
  // An empty command fails, and so does an output file whose directory does not exist.
  EXPECT_FALSE(ut_spawn_shell_command("", &process, nullptr, true, false, stdout, false, nullptr));
  EXPECT_FALSE(ut_spawn_shell_command_to_file("x", &process, nullptr, true, false, dir.path("no/f").c_str(), false,
                                              nullptr));
}

TEST_F(UtSpawnTest, ShellCommandPipeFeedsStandardInput) {
  EnvScope echo("ARGV_PROBE_ECHO", "1");
  ScratchDir dir;
  std::string file = dir.path("out.txt");
  int process = 0;
  UTPipeHandle* feed = nullptr;
  ASSERT_TRUE(ut_spawn_shell_command_to_file(program.c_str(), &process, &feed, true, false, file.c_str(), true,
                                             nullptr));
  ASSERT_NE(feed, nullptr);
  int n = 0;
  EXPECT_TRUE(feed->write(&n, "typed", 5));
  delete feed;
  // Waiting for the exit before opening the file ensures that the child has written all of its
  // output.
  EXPECT_EQ(reap(process), 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().substr(text.str().size() - 5), "typed");
}

}  // namespace
