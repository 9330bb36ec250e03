#pragma once
// The loading side of a shared-object service: loads a module, opens a
// connection with its initializeService (the 16-argument convention),
// negotiates in the loader's order, and drives it with driveIdle and
// shutdownService. The module's output arrives through this side's
// data-ready callback or, when the module's driveIdle finds output queued,
// through the wake function; both take it at once.
#include <string>

#include "wirepeer_inprocess.h"
#include "wirepeer_peer.h"

namespace wirepeer {

class ModuleHost {
 public:
  // The loader side of the pair uses endpoint 1 and addresses endpoint 2.
  explicit ModuleHost(Interface iface, int32_t localRN = 1, int32_t remoteRN = 2);
  // Shuts the connection down; the library stays loaded.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Loads the module (RTLD_NOW, RTLD_LOCAL) and resolves initializeService,
  // shutdownService, negotiate and driveIdle; false with error() set.
  bool load(const std::string& path);
  // Calls initializeService with the service name, this side's buffer
  // fields and callbacks, and the path as loaded; the connection number,
  // or -1 (then nothing is attached).
  int initialize(const std::string& serviceName);
  // Announces, calls the module's negotiate, then waits for the module's
  // announcement; false when either side's part fails.
  bool negotiate(Millis limit);
  void driveIdle();
  void shutdown();

  Peer& peer() { return m_peer; }
  InProcessLink& link() { return m_link; }
  int connection() const { return m_connection; }
  const std::string& error() const { return m_error; }

 private:
  using Initialize = int (*)(const char*, int*, int*, int*, char**, void (*)(int), int, int**, int**, int**, char***,
                             void (**)(int), int*, void (*)(int), int, const char*);
  using Negotiate = bool (*)(int);
  using Connection = void (*)(int);

  Peer m_peer;
  InProcessLink& m_link;
  std::string m_path;
  std::string m_error;
  Initialize m_initialize = nullptr;
  Connection m_shutdown = nullptr;
  Negotiate m_negotiate = nullptr;
  Connection m_driveIdle = nullptr;
  int m_connection = 0;
};

}  // namespace wirepeer
