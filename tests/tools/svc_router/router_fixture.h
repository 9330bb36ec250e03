#pragma once
// svc_router and its test plugins as real processes: each with a pipe to
// its standard input and its standard output collected, so that a test
// sends commands and reads what the process reports, one line at a time.
// Every read waits until the line comes or the process ends; the fixture's
// watchdog bounds the whole case.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "indgen.h"
#include "scratch_dir.h"
#include "ut_system.h"
#include "watchdog.h"

namespace svc_router_test {

class Proc {
 public:
  Proc(const std::vector<std::string>& args, const std::string& tempDir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_command = std::make_unique<UTCommand>(argv.data(), static_cast<int>(args.size()));
    m_command->setPipeStdin(true);
    m_command->setCollectStdout(true);
    m_command->addEnvironment("TMP", tempDir.c_str());
    m_started = m_command->start();
  }
  ~Proc() {
    if (m_command->isExecuting() && !m_ended) {
      m_command->kill();
      m_command->wait(-1);
    }
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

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
inline std::vector<std::string> words(const std::string& line) {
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

class RouterTest : public ScratchTest {
 protected:
  static constexpr const char* kZone = "test";
  static constexpr const char* kListening = "svc_router: listening on 127.0.0.1 port ";

  // Starts the router in the zone and learns its port from its first line.
  std::unique_ptr<Proc> startRouter(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{SVC_ROUTER_PATH, "--zone", kZone};
    args.insert(args.end(), extra.begin(), extra.end());
    auto router = std::make_unique<Proc>(args, root().string());
    EXPECT_TRUE(router->started());
    const std::string first = router->expect(kListening);
    EXPECT_FALSE(first.empty()) << "the router did not say where it listens";
    if (!first.empty()) port = std::stoi(first.substr(std::string(kListening).size()));
    return router;
  }
  // Starts a test plugin on the router's port and waits for its plugin id.
  std::unique_ptr<Proc> startPlugin(std::vector<std::string> extra = {}, int* id = nullptr) {
    std::vector<std::string> args{SR_TEST_PLUGIN_PATH, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto plugin = std::make_unique<Proc>(args, root().string());
    EXPECT_TRUE(plugin->started());
    const std::string idLine = plugin->expect("PluginId ");
    EXPECT_FALSE(idLine.empty()) << "the plugin got no id";
    if (id && !idLine.empty()) *id = std::stoi(idLine.substr(9));
    return plugin;
  }
  // Sends a command and waits until the plugin has carried it out.
  static void run(Proc& plugin, const std::string& command) {
    plugin.send(command);
    const std::string done = plugin.expect("done " + words(command)[0]);
    EXPECT_FALSE(done.empty()) << "the plugin did not finish \"" << command << "\"";
  }
  std::string portFileText() const { return read(std::string("svc_") + kZone); }

  Watchdog m_watchdog{std::chrono::seconds(120), "a case with svc_router and its plugins"};
  int port = 0;
};

}  // namespace svc_router_test
