#pragma once
// A program run as a child process that takes commands on its standard
// input and reports one line at a time on its standard output (svc_router,
// the test plugins): a test sends commands and reads what it says. Every
// read waits until the line comes or the process ends, so a test bounds
// the whole case by a watchdog. The child's TMP is the directory given, so
// that what it writes there (port files) stays the test's.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "indgen.h"
#include "ut_system.h"

class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& args, const std::string& tempDir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_command = std::make_unique<UTCommand>(argv.data(), static_cast<int>(args.size()));
    m_command->setPipeStdin(true);
    m_command->setCollectStdout(true);
    m_command->addEnvironment("TMP", tempDir.c_str());
    m_started = m_command->start();
  }
  ~LineProcess() {
    if (m_command->isExecuting() && !m_ended) {
      m_command->kill();
      m_command->wait(-1);
    }
  }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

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

// The words of a line.
inline std::vector<std::string> lineWords(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The line with which svc_router says where it listens, up to the port.
constexpr char kRouterListening[] = "svc_router: listening on 127.0.0.1 port ";

// Starts svc_router (the program at path) in the zone with the extra
// arguments, and reads its port from its first line (0 when it says none).
inline std::unique_ptr<LineProcess> startRouterProcess(const std::string& path, const std::string& zone,
                                                       const std::vector<std::string>& extra,
                                                       const std::string& tempDir, int* port) {
  std::vector<std::string> args{path, "--zone", zone};
  args.insert(args.end(), extra.begin(), extra.end());
  auto router = std::make_unique<LineProcess>(args, tempDir);
  const std::string first = router->started() ? router->expect(kRouterListening) : "";
  *port = first.empty() ? 0 : std::stoi(first.substr(std::string(kRouterListening).size()));
  return router;
}
