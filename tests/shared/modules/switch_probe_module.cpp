// A small loadable module for the switch and library-loading tests: the
// layers linked whole (so it has its own switch registry, switch file and
// pass-on list), two switches of its own, and a few exported queries.
#include <cstring>

#include "gen_shlib.h"
#include "gen_switch.h"
#include "gen_switchsrc.h"
#include "plat_export.h"

GSWITCH_DEFINE(ProbeSwitch, 0);
GSWITCH_DEFINE(ProbeOnSwitch, 1);

extern "C" {
extern GSwitch __start_gswitch[] __attribute__((weak, visibility("hidden")));
extern GSwitch __stop_gswitch[] __attribute__((weak, visibility("hidden")));
}

namespace {

GSwitch* find(const char* name) {
  GSwitch_RegisterSection();
  return GSwitch_Lookup(name);
}

char joined[4096];

}  // namespace

// The switch's value after a read (which marks it used), or -1 for an
// unknown name.
PLAT_EXPORT int probe_is_on(const char* name) {
  GSwitch* record = find(name);
  return record ? (GSwitch_IsOn(record) ? 1 : 0) : -1;
}

PLAT_EXPORT const char* probe_origin(const char* name) {
  GSwitch* record = find(name);
  return record ? GSwitch_OriginName(record) : "(no such switch)";
}

PLAT_EXPORT void probe_set(const char* name, int value) {
  if (GSwitch* record = find(name)) GSwitch_Set(record, value != 0);
}

PLAT_EXPORT int probe_set_by_name(const char* name, int value, int accept_unknown) {
  return GSwitch_SetByName(name, value != 0, accept_unknown != 0) ? 1 : 0;
}

PLAT_EXPORT void probe_init(int* argc, char*** argv) { GSwitch_Init(argc, argv); }

// The module's pass-on list, its texts joined by single blanks.
PLAT_EXPORT const char* probe_pass_on_args() {
  size_t n = 0;
  joined[0] = '\0';
  for (const GSwitchPassOn* e = GSwitch_GetPassOnArgs(); e; e = e->next) {
    size_t length = std::strlen(e->text);
    if (n + length + 2 > sizeof joined) break;
    if (n > 0) joined[n++] = ' ';
    std::memcpy(joined + n, e->text, length + 1);
    n += length;
  }
  return joined;
}

PLAT_EXPORT const char* probe_module_file_name() { return GSwitch_ModuleFileName(); }

// The records between the bounds of the module's own "gswitch" section, or
// -1 when those bounds are not the linker's.
PLAT_EXPORT int probe_section_records() {
  auto* first = static_cast<GSwitch*>(gen_find_image_section("gswitch", 0));
  auto* last = static_cast<GSwitch*>(gen_find_image_section("gswitch", 1));
  if (first != __start_gswitch || last != __stop_gswitch) return -1;
  return static_cast<int>(last - first);
}

// Loads a library from inside the module, so that the module's own pass-on
// list is handed on.
PLAT_EXPORT void* probe_open_library(const char* path) { return tvn_open_shared_library(path, 0); }
