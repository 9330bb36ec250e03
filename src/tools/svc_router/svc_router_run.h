#pragma once
// The program svc_router: the command line, the listening socket on
// 127.0.0.1, the port file published under its lock, the event loop, and
// the orderly end on SIGTERM or SIGINT, on a plugin's ShutdownNow, or (with
// --exit-when-idle) once the last persistent plugin has gone: the plugins
// are told to shut down, and the port file is removed while it still names
// this router.
#include <string>
#include <vector>

namespace svc_router {

// The milliseconds one pass of the loop waits at most, and how long the end
// waits for the plugins' connections to take their shutdown order.
constexpr int32_t kPassMs = 1000;
constexpr int32_t kShutdownDrainMs = 2000;

// Runs the router with the arguments (the program name left out); the exit
// code: 0 after an orderly end or --help, 1 when it cannot start, 2 for a
// command line it cannot use.
int run(const std::vector<std::string>& args);

}  // namespace svc_router
