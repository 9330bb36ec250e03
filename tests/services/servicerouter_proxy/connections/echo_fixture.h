#pragma once
// svc_router and echo plugins as real processes (tests/support/echo/
// echo_plugin.cpp): a test sends a plugin commands and reads its answers
// and events, one line at a time. The fixture's watchdog bounds every wait
// on them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace echo_test {

class EchoTest : public ScratchTest {
 protected:
  static constexpr const char* kZone = "echo";

  // Starts the router and learns its port.
  std::unique_ptr<ChildProcess> startRouter(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--zone", kZone};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_svc_router(SVC_ROUTER_PATH, args, root().string(), &port);
  }
  // Starts an echo plugin on the port (the router's, unless given) and
  // waits until it is ready; its plugin id in *id.
  std::unique_ptr<ChildProcess> startPlugin(int* id, const std::vector<std::string>& extra = {},
                                           int routerPort = 0) {
    std::vector<std::string> args{ECHO_PLUGIN_PATH, "-sr_connect_servicerouter_port",
                                  std::to_string(routerPort ? routerPort : port), "-sr_zone", kZone};
    args.insert(args.end(), extra.begin(), extra.end());
    auto plugin = std::make_unique<ChildProcess>(args, root().string());
    EXPECT_TRUE(plugin->started());
    const std::string ready = plugin->expect("ready ");
    EXPECT_FALSE(ready.empty()) << "the plugin did not get ready";
    *id = ready.empty() ? -1 : std::stoi(ready.substr(6));
    return plugin;
  }
  // Sends the command and gives the first line that starts with one of the
  // prefixes (the command's own name when none is given); "" when the
  // plugin ends first.
  static std::string ask(ChildProcess& plugin, const std::string& command,
                         std::initializer_list<std::string> prefixes = {}) {
    plugin.send(command);
    std::vector<std::string> wanted(prefixes);
    if (wanted.empty()) wanted.push_back(lineWords(command)[0]);
    return awaitLine(plugin, wanted);
  }
  // The first line among those passed over already (since `seen` was
  // last cleared) that starts with the prefix, else the next such line.
  static std::string passedOrNext(ChildProcess& plugin, const std::string& prefix) {
    for (const std::string& l : plugin.seen) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return awaitLine(plugin, {prefix});
  }
  // The next line that starts with one of the prefixes; "" when the plugin
  // ends first.
  static std::string awaitLine(ChildProcess& plugin, const std::vector<std::string>& prefixes) {
    for (;;) {
      const std::string l = plugin.line();
      if (l.empty()) return "";
      plugin.seen.push_back(l);
      for (const std::string& prefix : prefixes) {
        if (l.rfind(prefix, 0) == 0) return l;
      }
    }
  }

  Watchdog m_watchdog{std::chrono::seconds(120), "a case with svc_router and echo plugins"};
  int port = 0;
};

}  // namespace echo_test
