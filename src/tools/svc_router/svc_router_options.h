#pragma once
// The command line of svc_router.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace svc_router {

struct Options {
  int32_t port = 0;            // 0: the system chooses
  std::string zone;            // empty: no zone, the port file "svc"
  bool exitWhenIdle = false;   // end once the last persistent plugin has gone
  bool verbose = false;        // log every message routed
  bool help = false;
  // Services that the requesting plugin loads itself as a shared object:
  // service name -> the module's bare file name.
  std::map<std::string, std::string> sharedObjects;
};

// Fills the options from the arguments (without the program name); false
// with a message in *error when they cannot be used.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The text of --help.
const char* usageText();

}  // namespace svc_router
