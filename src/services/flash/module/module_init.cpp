// The static initialisation of the loadable module, in this one translation
// unit so that its order is fixed: the initialised flag that
// initializeService checks; the factory of the MPC560xS service, whose
// construction as the process's first factory also makes the factory list
// (and brings the router client object into being); and the global
// log-statistics timer listener, which reads the switch "ReportTVNLogStats"
// and so registers the compiled-in switches.
#include "mpc560xs_service.h"
#include "so_entry.h"
#include "ut_tvnlog.h"

namespace {

struct ModuleStaticInit {
  ModuleStaticInit() {
    markStaticInitDone();
    initMpc560xsServiceFactory();
    initTVNLogStatsTimerListener();
  }
};

const ModuleStaticInit moduleStaticInit;

}  // namespace
