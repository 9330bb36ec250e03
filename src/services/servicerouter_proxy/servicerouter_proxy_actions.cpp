// The router's orders: dump the trace, launch a plugin as a child of this
// process, forward the message log to the router, end the process.
//
// A launched plugin gets the router's environment settings and working
// directory at its spawn; this process keeps its own.
#include "gen_filestat.h"
#include "gen_path.h"
#include "indgen.h"
#include "servicerouter_proxy.h"
#include "servicerouter_util.h"
#include "ut_cmdline.h"
#include "ut_system.h"

namespace {

// Fewer arguments than this are no plugin launch.
constexpr int32_t kMinimumLaunchArguments = 7;

}  // namespace

void ServiceRouter_Proxy::msg_RequestLogDump(const char* reason, bool trace, const char* trace_filename,
                                            const char*, uint64_t) {
  if (trace) writeTraceDump(reason, trace_filename);
}

void ServiceRouter_Proxy::msg_StartPlugin(SRStringArray args, int32_t cookie, const char* working_dir,
                                         SRStringArray envs) {
  if (args.count < kMinimumLaunchArguments) {
    send_StartPluginEvent(cookie, false, "Invalid arguments specified when attempting to launch plugin.", false);
    return;
  }
  launchForRouter(args, cookie, working_dir, envs);
}

void ServiceRouter_Proxy::launchForRouter(const SRStringArray& args, int32_t cookie, const char* workingDir,
                                          const SRStringArray& envs) {
  char** argv = ut_copy_argv(args.data, args.count);
  auto* command = new UTCommand(argv, args.count);
  command->setExtendLibraryPath();
  // A directory that cannot be entered leaves the plugin in this one.
  if (workingDir && gen_isdir(workingDir)) command->setWorkingDirectory(workingDir);
  if (envs.count % 2 == 0) {
    for (int32_t i = 0; i + 1 < envs.count; i += 2) command->addEnvironment(envs.data[i], envs.data[i + 1]);
  }
  if (command->start()) {
    command->setKillOnDelete(false);
    m_launchedPluginNames[command->getPid(false)] = argv[0] ? gen_basename(argv[0]) : "";
    m_launchedPlugins.push_back(command);
  } else {
    send_StartPluginEvent(cookie, false, "Unable to launch plugin.", false);
    delete command;
  }
  ut_free_argv(argv);
}

void ServiceRouter_Proxy::msg_StartLogging(bool log_full_message) {
  auto* log = new ForwardingSTPLog(this);
  setLog(log);
  log->setGrowable(log_full_message);
}

void ServiceRouter_Proxy::msg_ShutdownNowEvent(const char*) { gen_exit_hook(0); }
