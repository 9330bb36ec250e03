#pragma once
// svc_router and its test plugins as real processes (child_process.h): a
// test sends the plugins commands and reads what they report, one line at a
// time; the fixture's watchdog bounds the whole case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace svc_router_test {

class RouterTest : public ScratchTest {
 protected:
  static constexpr const char* kZone = "test";
  // Starts the router in the zone and learns its port from its first line.
  std::unique_ptr<ChildProcess> startRouter(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--zone", kZone};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_svc_router(SVC_ROUTER_PATH, args, root().string(), &port);
  }
  // Starts a test plugin on the router's port and waits for its plugin id.
  std::unique_ptr<ChildProcess> startPlugin(std::vector<std::string> extra = {}, int* id = nullptr) {
    std::vector<std::string> args{SR_TEST_PLUGIN_PATH, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto plugin = std::make_unique<ChildProcess>(args, root().string());
    EXPECT_TRUE(plugin->started());
    const std::string idLine = plugin->expect("PluginId ");
    EXPECT_FALSE(idLine.empty()) << "the plugin got no id";
    if (id && !idLine.empty()) *id = std::stoi(idLine.substr(9));
    return plugin;
  }
  // Sends a command and waits until the plugin has carried it out.
  static void run(ChildProcess& plugin, const std::string& command) {
    plugin.send(command);
    const std::string done = plugin.expect("done " + lineWords(command)[0]);
    EXPECT_FALSE(done.empty()) << "the plugin did not finish \"" << command << "\"";
  }
  std::string portFileText() const { return read(std::string("svc_") + kZone); }

  Watchdog m_watchdog{std::chrono::seconds(120), "a case with svc_router and its plugins"};
  int port = 0;
};

}  // namespace svc_router_test
