#pragma once
// Plugins that the router starts, from the start until they report (or end
// first), and then until they end, so that every child is reaped. While a
// child runs, its process handle takes part in the event notifier's wait,
// so that the router learns of its end without polling.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ut_listener.h"
#include "ut_system.h"

namespace svc_router {

class Launch : public ObjectListener {
 public:
  // A launch for the requester's cookie under the router's start cookie.
  Launch(int32_t startCookie, int32_t requesterId, int32_t requesterCookie, std::string program);
  ~Launch() override;
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // Starts the program with the arguments (the program first), in the
  // directory (null: the router's), with the variables added to the
  // router's environment; false when it cannot be started.
  bool start(const std::vector<std::string>& args, const char* workingDir,
             const std::map<std::string, std::string>& environment);
  // True once the started child has ended (it is then reaped), with its
  // exit code in *code; false while it runs or when nothing was started.
  bool ended(int* code);
  bool started() const { return m_command != nullptr; }
  int pid() const;

  bool isActive() override;
  uint64_t getHandle() override;
  void onSignaled() override;

  const int32_t startCookie;
  const int32_t requesterId;
  const int32_t requesterCookie;
  const std::string program;
  bool reported = false;  // the plugin has sent its StartPluginEvent

 private:
  std::unique_ptr<UTCommand> m_command;
  bool m_watched = false;
  bool m_ended = false;
  int m_exitCode = -1;
};

}  // namespace svc_router
