/*
 * Keeps the process-wide table of switches and answers reads and changes of them. The first read
 * or set walks the module's "gswitch" section; a record with a new name enters a bucket chain and
 * then takes its environment and switch-file overrides, while a repeated definition is pointed at
 * the first record. Reads and writes then go through real_switch_ptr, so duplicates share one
 * value. Registration is open until GSwitch_MarkInitComplete; changes by name are accepted only
 * after it.
 */
#include "gen_switch.h"

#include <cstring>

#include "gen_string.h"
#include "gen_switchsrc.h"
#include "genout.h"
#include "indgen.h"
#include "plat_module.h"

GSWITCH_DEFINE(SampleGSwitch, 0);

GSwitchRegistry gswitch_registry;

namespace {

bool section_registered = false;
bool init_complete = false;

int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool is_ascii_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool same_file_char(int a, int b) {
  if (a == b) return true;
  if (is_ascii_letter(a) && is_ascii_letter(b)) return ascii_lower(a) == ascii_lower(b);
  return (a == '/' && b == '\\') || (a == '\\' && b == '/');
}

// A record not yet registered has a null real_switch_ptr and answers for itself.
const GSwitch* canonical(const GSwitch* record) {
  return record->real_switch_ptr ? record->real_switch_ptr : record;
}

// A second record of a registered name: the same definition seen twice
// shares the first record; any other is a fatal duplicate.
void join_duplicate(GSwitch* record, GSwitch* first) {
  // A switch defined in a header gives one static record per source file that includes it, with
  // equal file and line; such records pass both tests and are joined.
  if (!GSwitch_SameSourceFile(record->file, first->file)) {
    gen_fatal(1, "Error: GSwitch %s is defined in multiple files (%s, %s)\n", record->name, record->file, first->file);
  }
  if (record->line != first->line) {
    gen_fatal(1, "Error: GSwitch %s is defined on multiple lines of the same file: %s#(%d,%d)\n", record->name,
              first->file, record->line, first->line);
  }
  record->real_switch_ptr = first;
}

// A run-time change: the origin moves only together with the value.
void set_runtime_value(GSwitch* real, bool value) {
  uint8_t v = value ? 1 : 0;
  if (real->value == v) return;
  real->origin = GSWITCH_ORIGIN_RUNTIME;
  real->value = v;
}

}  // namespace

bool GSwitch_InitComplete() { return init_complete; }

void GSwitch_MarkInitComplete() { init_complete = true; }

// Letter case is folded, so "Ab" and "aB" hash alike: 97 * 37 + 98 = 3687, which is also the
// bucket because it is below GSWITCH_BUCKETS. Longer names wrap modulo 2^64.
uint64_t GSwitch_Hash(const char* name) {
  GEN_ASSERT(name != nullptr);
  uint64_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = h * 37 + static_cast<uint64_t>(ascii_lower(*p));
  }
  return h;
}

// Null counts as "", ASCII letter case is ignored and the two slashes are equal, so "Src/a.cpp"
// matches "src\A.cpp". Paths are not normalised: "./a.cpp" and "a.cpp" differ in length and fail.
bool GSwitch_SameSourceFile(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  size_t n = std::strlen(a);
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!same_file_char(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

GSwitch* GSwitch_Find(const GSwitchRegistry* registry, const char* name) {
  GEN_ASSERT(registry != nullptr);
  uint64_t h = GSwitch_Hash(name);
  for (const GSwitchEntry* e = registry->buckets[h % GSWITCH_BUCKETS]; e; e = e->next) {
    if (e->hash == h && gen_strequal(e->record->name, name)) return e->record;
  }
  return nullptr;
}

void GSwitch_Insert(GSwitchRegistry* registry, GSwitch* record) {
  GEN_ASSERT(registry != nullptr);
  GEN_ASSERT(record != nullptr);
  uint64_t h = GSwitch_Hash(record->name);
  // Points at the link rather than the entry, so an empty bucket and the end of a chain are filled
  // by the same store.
  GSwitchEntry** link = &registry->buckets[h % GSWITCH_BUCKETS];
  for (; *link; link = &(*link)->next) {
    // Callers look the name up first; a chain must not hold two entries with the same full hash,
    // even for different names.
    GEN_ASSERT((*link)->hash != h);
    GEN_ASSERT(!gen_strequal((*link)->record->name, record->name));
  }
  auto* entry = static_cast<GSwitchEntry*>(gen_hook_zalloc(1, sizeof(GSwitchEntry)));
  entry->hash = h;
  entry->record = record;
  *link = entry;
}

void GSwitch_ReleaseRegistry(GSwitchRegistry* registry) {
  for (GSwitchEntry*& bucket : registry->buckets) {
    // The bucket is a reference into the table, so it moves past each entry before that entry is
    // freed and ends up null.
    while (GSwitchEntry* e = bucket) {
      bucket = e->next;
      gen_hook_free(e);
    }
  }
}

void GSwitch_Register(GSwitch* record) {
  if (record->registered) return;
  if (init_complete) {
    gen_fatal(1, "Switch %s being registered after initialization is complete.\n", record->name);
  }
  // Marked before any further work, so a nested read of the same record does not register it
  // again.
  record->registered = 1;
  if (GSwitch* first = GSwitch_Find(&gswitch_registry, record->name)) {
    join_duplicate(record, first);
    // The first record already took its overrides, and the duplicate's own value is not consulted
    // again.
    return;
  }
  GSwitch_Insert(&gswitch_registry, record);
  // Set before the overrides are applied, since a message raised there may read this switch
  // through the pointer.
  record->real_switch_ptr = record;
  // The file comes second so that it wins over the environment.
  GSwitch_ApplyEnvironment(record);
  GSwitch_ApplyGswFile(record);
}

void GSwitch_RegisterSection() {
  if (section_registered) return;
  // Set first: a message while the switch file is applied may read a switch.
  section_registered = true;
  auto* first = static_cast<GSwitch*>(gen_find_image_section("gswitch", 0));
  auto* last = static_cast<GSwitch*>(gen_find_image_section("gswitch", 1));
  if (!first || !last || last < first) return;
  // Bytes divided by the record size: a 192-byte section holds 3 records.
  size_t count = static_cast<size_t>(reinterpret_cast<char*>(last) - reinterpret_cast<char*>(first)) / sizeof(GSwitch);
  for (size_t i = 0; i < count; ++i) GSwitch_Register(first + i);
}

bool GSwitch_IsOn(GSwitch* record) {
  GSwitch_RegisterSection();
  if (!init_complete) {
    GSwitch_Register(record);
    record->real_switch_ptr->used_before_init = 1;
  } else if (!record->registered) {
    gen_error("Unregistered switch %s is being used after switch initialization is complete.\n", record->name);
    // Without a registered record there is no shared value to consult, so the answer is true
    // whatever the default says.
    return true;
  }
  GSwitch* real = record->real_switch_ptr;
  real->used = 1;
  return real->value != 0;
}

void GSwitch_Set(GSwitch* record, bool value) {
  GSwitch_RegisterSection();
  if (!init_complete) {
    GSwitch_Register(record);
  } else if (!record->registered) {
    gen_error("Unregistered switch %s is being modified after switch initialization is complete.\n", record->name);
    return;
  }
  GSwitch* real = record->real_switch_ptr;
  if (real->used_before_init) {
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n", record->name);
  }
  // Warns even if the value stays the same, unlike GSwitch_SetByName, which compares first.
  if (real->used) gen_warning("Changing switch %s which has been used in the past.\n", record->name);
  set_runtime_value(real, value);
}

bool GSwitch_SetByName(const char* name, bool value, bool accept_unknown) {
  if (!init_complete) {
    gen_error("Attempted to modify switch by name before initialization is done.\n");
    return false;
  }
  if (!name || !*name) return false;
  if (GSwitch* real = GSwitch_Lookup(name)) {
    if (real->value != (value ? 1 : 0) && real->used) {
      gen_warning("Changing switch %s which has been used in the past.\n", name);
    }
    set_runtime_value(real, value);
  } else if (!accept_unknown) {
    gen_warning("Unknown switch name %s, ignoring.\n", name);
    return false;
  }
  // Reached for unchanged values and accepted unknown names too, so the setting is still handed on
  // to other modules.
  GSwitch_AddPassOnArg(name, value);
  return true;
}

GSwitch* GSwitch_Lookup(const char* name) {
  if (!name) return nullptr;
  return GSwitch_Find(&gswitch_registry, name);
}

void GSwitch_GetAll(int* count, GSwitch*** array) {
  GEN_ASSERT(count != nullptr);
  GEN_ASSERT(array != nullptr);
  int n = 0;
  for (const GSwitchEntry* bucket : gswitch_registry.buckets) {
    for (const GSwitchEntry* e = bucket; e; e = e->next) ++n;
  }
  // Sized by the first walk and filled by the second, so the registry must not change in between.
  auto* all = static_cast<GSwitch**>(gen_hook_zalloc(static_cast<uint64_t>(n), sizeof(GSwitch*)));
  int i = 0;
  for (const GSwitchEntry* bucket : gswitch_registry.buckets) {
    for (const GSwitchEntry* e = bucket; e; e = e->next) all[i++] = e->record;
  }
  *count = n;
  *array = all;
}

const char* GSwitch_OriginName(const GSwitch* record) {
  // Indexed by GSwitchOrigin, so the order must follow that enum: 2 gives "GSW File".
  static const char* const names[] = {"Compiled In",  "Environment Variable", "GSW File",
                                      "Command Line", "Command Line Arg",     "Runtime"};
  if (!record) return "Unknown";
  uint32_t origin = canonical(record)->origin;
  return origin < sizeof names / sizeof names[0] ? names[origin] : "Unknown";
}

void* gen_find_image_section(const char* name, int end_flag) {
  if (!name || std::strlen(name) > 8) return nullptr;
  uintptr_t start = 0;
  uintptr_t end = 0;
  // The function's own address tells the platform layer which loaded module to search.
  if (!plat_module_section(reinterpret_cast<const void*>(&gen_find_image_section), name, &start, &end)) {
    return nullptr;
  }
  return reinterpret_cast<void*>(end_flag ? end : start);
}
