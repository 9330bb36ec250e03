// The static initialisation of the Echo module, a loadable module that
// offers the Echo service to the process that loads it: the initialised
// flag that initializeService checks, then the Echo factory, whose
// construction as the module's first factory also makes the module's
// factory list and router client object.
#include "echo_service.h"
#include "so_entry.h"

namespace {

struct EchoModuleStaticInit {
  EchoModuleStaticInit() {
    markStaticInitDone();
    static EchoServiceFactory factory;
  }
};

const EchoModuleStaticInit echoModuleStaticInit;

}  // namespace
