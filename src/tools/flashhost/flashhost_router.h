#pragma once
// The flash service through a running service router (--router): the
// process's router client started (connecting only to a router that runs,
// never launching one), the router reached through its port file (of the
// zone, when one is given) or on the given port of 127.0.0.1, and the
// service kServiceName asked for by its name. A router that offers the
// service as a shared object names the module, which the client loads from
// the directory of flashhost's modules (../lib beside the program) and
// connects in process; a service of another plugin is reached over the
// router connection. Either way the client endpoint then talks to the
// service as with a module that flashhost loads itself.
//
// Every wait for the router, and the module's announcement, takes at most
// the time limit. Destroying the connection drops it and shuts the router
// client down; so does a failed connect before it returns.
#include <cstdint>
#include <memory>
#include <string>

#include "flashdriver_client_impl.h"
#include "flashhost_options.h"
#include "flashhost_run.h"

namespace flashhost {

std::unique_ptr<ServiceConnection> connect_router(const RouterOptions& router, FlashDriver_client_Impl& client,
                                                  std::string& error, uint32_t timeout_s = kDefaultTimeoutS);

}  // namespace flashhost
