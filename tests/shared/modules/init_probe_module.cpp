// A small loadable module built like the service module: the layers linked
// whole, everything hidden but the switch and trace registration entry
// points and a few queries. Its initialisation entry point initialises the
// library with the module's own file name inside a "Stack" trace scope, as
// the service does; a host may have the module's blocks counted.
#include "gen_format.h"
#include "gen_shlib.h"
#include "gen_switch.h"
#include "gen_switchsrc.h"
#include "genout.h"
#include "indgen.h"
#include "indgeninit.h"
#include "plat_export.h"
#include "varlo.h"

GSWITCH_DEFINE(InitProbeSwitch, 0);
GSWITCH_DEFINE(InitProbeOnSwitch, 1);

namespace {

char answer[256];

// The blocks of the module's allocation cells still held, counted where the
// host points (the count outlives the module).
int64_t* live_blocks = nullptr;
GenAllocHooks counted;

void* count_zalloc(uint64_t count, uint64_t size) {
  void* block = counted.zalloc(count, size);
  if (block) ++*live_blocks;
  return block;
}

void count_release(void* block) {
  if (block) --*live_blocks;
  counted.release(block);
}

}  // namespace

// From now on every block the module's cells hand out adds one to *live and
// every block given back takes one off (a reallocation moves a block, or
// takes and gives through the other two cells).
PLAT_EXPORT void init_probe_count_blocks(int64_t* live) {
  live_blocks = live;
  counted = gen_alloc_hooks;
  gen_alloc_hooks.zalloc = count_zalloc;
  gen_alloc_hooks.release = count_release;
}

PLAT_EXPORT void init_probe_initialize() {
  varlo_scope_begin(&varlo_stack_scope, "init_probe_initialize");
  gen_init_so(GSwitch_ModuleFileName(), 0, 2);
  varlo_scope_end(&varlo_stack_scope);
}

// "<value> <origin>" of a switch of the module, read there; "unknown" for a
// name it does not have.
PLAT_EXPORT const char* init_probe_switch(const char* name) {
  GSwitch* record = GSwitch_Lookup(name);
  if (!record) return "unknown";
  gen_snprintf(answer, sizeof answer, "%d %s", GSwitch_IsOn(record) ? 1 : 0, GSwitch_OriginName(record));
  return answer;
}

PLAT_EXPORT const char* init_probe_progname() { return gen_getprogname(); }
PLAT_EXPORT const char* init_probe_progpath() { return gen_get_program_path(); }
PLAT_EXPORT int init_probe_trace_attached() { return threadTraceAttached; }
PLAT_EXPORT void* init_probe_open_library(const char* path) { return tvn_open_shared_library(path, 0); }
