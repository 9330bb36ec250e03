#pragma once
// Named switches: boolean feature flags defined in the source with a
// compiled-in default, overridden in rising precedence by the environment,
// the switch file beside the module, the command line and run-time calls
// (gen_switchsrc.h). Every definition is a record in the image section
// "gswitch"; the first read of any switch registers them all.
#include <cstdint>

// Where a switch's current value came from.
enum GSwitchOrigin : uint32_t {
  GSWITCH_ORIGIN_COMPILED_IN = 0,
  GSWITCH_ORIGIN_ENVIRONMENT = 1,
  GSWITCH_ORIGIN_GSW_FILE = 2,
  GSWITCH_ORIGIN_COMMAND_LINE = 3,
  GSWITCH_ORIGIN_COMMAND_LINE_ARG = 4,
  GSWITCH_ORIGIN_RUNTIME = 5,
};

// One definition. Value, origin and the use marks are read and written
// through real_switch_ptr, the first record registered under the name.
// Records occupy 64 bytes each, one after another in the section.
struct alignas(64) GSwitch {
  const char* name;
  uint8_t value;
  GSwitch* real_switch_ptr;
  uint8_t used;
  uint8_t registered;
  uint8_t used_before_init;
  uint32_t origin;
  const char* file;
  int32_t line;
};
static_assert(sizeof(GSwitch) == 64);

// Defines the switch `Name` with its default (0 or 1) as the record
// gswitch_Name of this file; read it with GSWITCH_IS_ON(Name).
#define GSWITCH_DEFINE(Name, default_value)                                          \
  __attribute__((section("gswitch"), used)) static GSwitch gswitch_##Name = {        \
      #Name, (default_value) ? uint8_t{1} : uint8_t{0}, nullptr, 0, 0, 0,            \
      GSWITCH_ORIGIN_COMPILED_IN, __FILE__, __LINE__}
#define GSWITCH_IS_ON(Name) GSwitch_IsOn(&gswitch_##Name)

// Buckets of the registry.
constexpr uint64_t GSWITCH_BUCKETS = 8419;

struct GSwitchEntry {
  uint64_t hash;
  GSwitch* record;
  GSwitchEntry* next;
};

struct GSwitchRegistry {
  GSwitchEntry* buckets[GSWITCH_BUCKETS];
};

// The process-wide registry.
extern GSwitchRegistry gswitch_registry;

bool GSwitch_IsOn(GSwitch* record);
void GSwitch_Set(GSwitch* record, bool value);
bool GSwitch_SetByName(const char* name, bool value, bool accept_unknown);
// The record registered under the name; null for none (and for a null name).
GSwitch* GSwitch_Lookup(const char* name);
// A new array of the canonical records of all registered names, in bucket
// order; the caller releases the array.
void GSwitch_GetAll(int* count, GSwitch*** array);
const char* GSwitch_OriginName(const GSwitch* record);

void GSwitch_Register(GSwitch* record);
void GSwitch_RegisterSection();
GSwitch* GSwitch_Find(const GSwitchRegistry* registry, const char* name);
void GSwitch_Insert(GSwitchRegistry* registry, GSwitch* record);
// Gives back every entry of the registry and leaves it empty; the records
// stay as they are, so a switch read through its record keeps its value.
void GSwitch_ReleaseRegistry(GSwitchRegistry* registry);
uint64_t GSwitch_Hash(const char* name);
bool GSwitch_SameSourceFile(const char* a, const char* b);

// The start (end flag 0) or end (end flag 1) of a section of this module's
// own loaded image; null when the name is longer than 8 characters or the
// module has no such section.
void* gen_find_image_section(const char* name, int end_flag);

// Switch initialisation state.
bool GSwitch_InitComplete();
void GSwitch_MarkInitComplete();
