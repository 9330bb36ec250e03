#pragma once
// The outside sources of the named switches (the "TVN_GSW_" environment
// variables, the ".gsw" switch file beside the module and the "-TVNX",
// "-TVNZ", "-TVNArgX" and "-TVNArgZ" arguments), the once-per-process switch
// initialisation, and the pass-on of every command-line setting to child
// processes (through the environment) and to loaded libraries (through their
// exported registration callback).
#include "gen_switch.h"
#include "plat_export.h"

// An entry of the switch file not yet claimed by a switch of its name.
struct GSwitchPending {
  char* name;
  uint8_t value;
  GSwitchPending* next;
};

// One recorded pass-on argument, "-TVNArgX<name>" or "-TVNArgZ<name>".
struct GSwitchPassOn {
  char* text;
  GSwitchPassOn* next;
};

// Once per process: registers every compiled-in switch, reports switch-file
// entries of no switch, applies and removes the switch arguments of the
// vector (up to a "--" or a null entry) and closes registration.
void GSwitch_Init(int* argc, char*** argv);

// Once per process: reads the switch file into the pending list.
void GSwitch_ReadGswFile();
// The head of the pending list (entries in file order).
GSwitchPending* GSwitch_GetPendingEntries();

// The file name of the module that contains this code, cached;
// "UNABLE_TO_LOAD_MODULE_FILENAME" when it cannot be found.
const char* GSwitch_ModuleFileName();

// The layers that registration applies to a newly registered switch.
void GSwitch_ApplyEnvironment(GSwitch* record);
void GSwitch_ApplyGswFile(GSwitch* record);

// Records "-TVNArg" X or Z with the name, and sets "TVN_GSW_<name>" to "1"
// or "0" in the environment. A null or empty name records nothing.
void GSwitch_AddPassOnArg(const char* name, bool value);
GSwitchPassOn* GSwitch_GetPassOnArgs();

// Replaces the vector by a new one holding entry 0, a copy of every pass-on
// text, the old entries 1 to count - 1 and a null entry; releases the old
// array (not its texts) when asked. Returns the number inserted.
int GSwitch_InsertPassOnArgs(int* argc, char*** argv, bool release_old);

// Hands the pass-on arguments to the callback of a loaded library.
void GSwitch_RegisterSharedLibrary(const char* library_path, void* handle);

// Called by whoever loaded this module, before its first initialisation
// call: runs switch initialisation with the loader's arguments, entry 0
// replaced by the library path. Only the first call does anything.
PLAT_EXPORT void GSwitch_SORegistrationCallback(const char* library_path, int argc, char** argv);
using GSwitchSORegistrationFn = void (*)(const char* library_path, int argc, char** argv);
