#pragma once
// The program flashhost from its arguments to its exit code: parse the
// command line, build the target, issue the target's and its bank's
// handles, connect the client endpoint to the service and negotiate, run
// the command, write the simulated flash out when --sim-dump asks, and
// close the connection.
//
// The connection is a seam: the program loads the module through the
// shared-object loader (connect_module) or, with --router, reaches the
// service through a running service router (connect_router,
// flashhost_router.h); tests connect a service of their own over an
// in-process pair instead.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flashdriver_client_impl.h"
#include "flashhost_console.h"
#include "flashhost_options.h"

namespace flashhost {

// A connected, negotiated service; destroying it ends the connection.
class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;
};

// Where the flash service is: the module that flashhost loads, or the
// service router that offers the service.
struct ServiceSource {
  std::string module;  // the module's full path; "" with the router
  RouterOptions router;
  // How the messages and info name it: the module's path, or the service
  // and its router, "mpc560xsspiFlash_so through the service router" and
  // " in zone Z" or " on port N".
  std::string name() const;
};

// Connects the client endpoint to the service and negotiates, waiting at
// most timeout_s seconds for the service's announcement (and for each
// answer of a router); null with the reason in error on failure.
using Connector = std::function<std::unique_ptr<ServiceConnection>(
    const ServiceSource& source, FlashDriver_client_Impl& client, std::string& error, uint32_t timeout_s)>;

// The arguments after the program name.
int run_flashhost(const std::vector<std::string>& args, Console& console, const Connector& connect);

// The connector of the program: connect_router when the source is a
// router, else connect_module.
std::unique_ptr<ServiceConnection> connect_service(const ServiceSource& source, FlashDriver_client_Impl& client,
                                                   std::string& error, uint32_t timeout_s = kDefaultTimeoutS);

// The module loaded at run time through the shared-object loader from
// exactly the path given (no name with ".dll" or ".so" appended is tried),
// its service kServiceName connected over an in-process pair and negotiated
// within the time limit.
std::unique_ptr<ServiceConnection> connect_module(const std::string& module, FlashDriver_client_Impl& client,
                                                  std::string& error, uint32_t timeout_s = kDefaultTimeoutS);

}  // namespace flashhost
