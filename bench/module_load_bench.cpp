// Loading and unloading the flash module through the library's loader, as a
// host does: each load runs the module's static initialisers (its service
// factory, which makes the router client object, and the log-statistics
// listener), each unload its destructors. The router client tries no
// connection, so a load costs no wait whether a router runs or not.
//
// "unloaded" is 1 when closing the module really unmapped it, so that each
// iteration loads it afresh. MPC560XS_MODULE names another build of the
// module to measure (an earlier one, to compare). For its share of a load,
// the construction and release of a router client object alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gen_shlib.h"
#include "plat_module.h"
#include "servicerouter_proxy.h"

namespace {

const char* modulePath() {
  const char* path = std::getenv("MPC560XS_MODULE");
  return path && *path ? path : MPC560XS_MODULE_PATH;
}

// Whether closing the library unmaps it.
bool unloads(const char* path) {
  void* handle = tvn_open_shared_library(path, 0);
  if (!handle) return false;
  void* entry = tvn_get_shared_library_func_ptr(handle, "initializeService");
  tvn_close_shared_library(handle);
  char name[4096];
  return entry && plat_module_file_name(entry, name, sizeof name) == PLAT_MODULE_NOT_FOUND;
}

void BM_LoadAndUnloadModule(benchmark::State& state) {
  const char* path = modulePath();
  const bool unloaded = unloads(path);
  for (auto _ : state) {
    void* handle = tvn_open_shared_library(path, 0);
    if (!handle) {
      state.SkipWithError("the module does not load");
      return;
    }
    tvn_close_shared_library(handle);
  }
  state.counters["unloaded"] = unloaded ? 1 : 0;
}
BENCHMARK(BM_LoadAndUnloadModule)->Unit(benchmark::kMicrosecond);

void BM_MakeAndReleaseRouterClient(benchmark::State& state) {
  for (auto _ : state) {
    auto* client = new ServiceRouter_Proxy;
    benchmark::DoNotOptimize(client);
    client->release();
  }
}
BENCHMARK(BM_MakeAndReleaseRouterClient)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
