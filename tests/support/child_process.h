#pragma once
// Programs as real child processes, their temporary directory (TMP) the one
// given, so that the port files of the routers they start or look for stay
// in the test's own directory.
//
// ChildProcess keeps a pipe to the child's standard input and collects its
// standard output, so that a test sends commands and reads what the child
// reports, one line at a time. Every read waits until the line comes or the
// process ends; run_child runs a child to its end. The test's watchdog
// bounds every such wait.
//
// start_svc_router starts the service router and learns its port from its
// first line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "indgen.h"
#include "line_words.h"
#include "ut_system.h"
#include "watchdog.h"

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::string& tempDir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_command = std::make_unique<UTCommand>(argv.data(), static_cast<int>(args.size()));
    m_command->setPipeStdin(true);
    m_command->setCollectStdout(true);
    m_command->addEnvironment("TMP", tempDir.c_str());
    m_started = m_command->start();
    if (m_started) watchdogAdopt(pid());
  }
  ~ChildProcess() {
    if (m_command->isExecuting() && !m_ended) {
      m_command->kill();
      m_command->wait(-1);
    }
    watchdogRelease(pid());
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_started; }
  int pid() const { return m_command->getPid(true); }
  // The next line of its output; "" once it has ended without one.
  std::string line() {
    char* l = m_command->readStdoutLine(-1);
    std::string s = l ? l : "";
    gen_hook_free(l);
    if (!l) m_ended = true;
    return s;
  }
  // Reads lines until one starts with the prefix, and gives it; "" when
  // the process ends first. The lines passed over are kept in `seen`.
  std::string expect(const std::string& prefix) {
    for (;;) {
      const std::string l = line();
      if (m_ended) return "";
      seen.push_back(l);
      if (l.rfind(prefix, 0) == 0) return l;
    }
  }
  void send(const std::string& command) { m_command->writeStdinString((command + "\n").c_str()); }
  // Waits for the end; the exit code (128 plus the signal for a signal).
  int exitCode() {
    m_command->wait(-1);
    m_ended = true;
    return m_command->getExitCode();
  }
  void signal(int number) { ::kill(pid(), number); }

  std::vector<std::string> seen;

 private:
  std::unique_ptr<UTCommand> m_command;
  bool m_started = false;
  bool m_ended = false;
};

// A child run to its end with its standard input from /dev/null: its exit
// code (128 plus the signal for a signal; -1 when it did not start) and all
// it wrote to each stream. It is started with posix_spawn rather than
// UTCommand, which hands the child its program name with ".exe" added, so
// that the child finds its own directory from its argv[0].
struct ChildRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string child_output(FILE* file) {
  std::string text;
  std::rewind(file);
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  std::fclose(file);
  return text;
}

inline ChildRun run_child(const std::vector<std::string>& args, const std::string& tempDir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string tmp = "TMP=" + tempDir;
  std::vector<char*> env{const_cast<char*>(tmp.c_str())};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMP=", 4) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  int status = 0;
  if (started) watchdogAdopt(pid);
  if (started && waitpid(pid, &status, 0) == pid) {
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (started) watchdogRelease(pid);
  run.out = child_output(out);
  run.err = child_output(err);
  return run;
}

// The router program with its arguments; its port, or 0 when it did not say
// where it listens.
inline std::unique_ptr<ChildProcess> start_svc_router(const std::string& program, const std::vector<std::string>& args,
                                                      const std::string& tempDir, int* port) {
  static const std::string kListening = "svc_router: listening on 127.0.0.1 port ";
  std::vector<std::string> line{program};
  line.insert(line.end(), args.begin(), args.end());
  auto router = std::make_unique<ChildProcess>(line, tempDir);
  EXPECT_TRUE(router->started()) << program;
  const std::string first = router->expect(kListening);
  EXPECT_FALSE(first.empty()) << "the router did not say where it listens";
  *port = first.empty() ? 0 : std::stoi(first.substr(kListening.size()));
  return router;
}
