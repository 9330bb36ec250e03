/*
 * Supplies switch values from outside the source: TVN_GSW_ environment variables, a .gsw file
 * named after the module, and -TVN command-line arguments. The file is parsed once into a pending
 * list, and registering a switch takes its entries out; GSwitch_Init reports what is left, applies
 * the arguments and then closes registration. Settings made by argument or by name also join a
 * pass-on list, which GSwitch_InsertPassOnArgs puts into another argument vector and
 * GSwitch_RegisterSharedLibrary hands to a loaded library. There GSwitch_SORegistrationCallback
 * runs the same initialisation on a private copy.
 */
#include "gen_switchsrc.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "gen_envtime.h"
#include "gen_filecontents.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_module.h"

namespace {

constexpr size_t kModuleNameBytes = 4096;
constexpr const char* kNoModuleName = "UNABLE_TO_LOAD_MODULE_FILENAME";

char module_file_name[kModuleNameBytes];

// In both lists a null tail means an empty list, and appending relies on that to decide whether to
// set the head.
GSwitchPending* pending_head = nullptr;
GSwitchPending* pending_tail = nullptr;
GSwitchPassOn* pass_on_head = nullptr;
GSwitchPassOn* pass_on_tail = nullptr;

// These three flags are raised before the work they guard, so a repeated or nested call returns at
// once.
bool gsw_file_read = false;
bool init_started = false;
bool callback_called = false;

const char* skip_space(const char* p) {
  while (*p && gen_isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Accepts 0x21 to 0x7e, so '#' may appear inside a name; a control or non-ASCII byte ends the name
// and makes the line invalid.
bool is_name_char(unsigned char c) { return c > ' ' && c < 0x7f; }

// A decimal integer with an optional sign, as "%d" reads it; out-of-range
// values saturate. Returns the first character after the digits, or null
// when no digit follows.
const char* read_int(const char* p, int* value) {
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return nullptr;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Digits stop counting once v passes INT_MAX, which keeps v far inside long long:
    // "99999999999" stops at 9999999999 and is stored as INT_MAX.
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  *value = static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
  return p;
}

// Entries keep file order, which lets a later line for the same switch win. The value must already
// be 0 or 1, as it is narrowed to one byte.
void append_pending(const char* name, size_t length, int value) {
  auto* entry = static_cast<GSwitchPending*>(gen_hook_zalloc(1, sizeof(GSwitchPending)));
  entry->name = gen_strndup(name, static_cast<int64_t>(length));
  entry->value = static_cast<uint8_t>(value);
  if (pending_tail) {
    pending_tail->next = entry;
  } else {
    pending_head = entry;
  }
  pending_tail = entry;
}

// One line of the switch file: "name value", blank lines and '#' comments.
void parse_gsw_line(const char* line, int number) {
  const char* p = skip_space(line);
  if (*p == '\0' || *p == '#') return;
  const char* name = p;
  while (is_name_char(static_cast<unsigned char>(*p))) ++p;
  // A name that runs straight into the end of the text has no value and is rejected here.
  if (p == name || !gen_isspace(static_cast<unsigned char>(*p))) {
    char* shown = gen_strdup_printable(line);
    gen_warning("Invalid switch format on line %d: %s\n", number, shown);
    gen_hook_free(shown);
    return;
  }
  size_t length = static_cast<size_t>(p - name);
  char* shown = gen_strndup(name, static_cast<int64_t>(length));
  int value = 0;
  const char* digits = skip_space(p);
  const char* rest = read_int(digits, &value);
  if (!rest) {
    gen_warning("Invalid switch value format on line %d for switch %s\n", number, shown);
  } else if (value != 0 && value != 1) {
    // Tested before the trailing text, so "Name 5 x" is reported for its value 5.
    gen_warning("Invalid switch value %d on line %d for switch %s\n", value, number, shown);
  } else if (*digits < '0' || *digits > '9' || *skip_space(rest) != '\0') {
    // Signed values land here as well: "+1" reads as 1 and passes the range test, but digits still
    // points at the sign.
    gen_warning("Trailing garbage after switch on line %d for switch %s\n", number, shown);
  } else {
    append_pending(name, length, value);
  }
  gen_hook_free(shown);
}

// The entry owns its name copy; the caller takes the entry off the list.
void release_pending(GSwitchPending* entry) {
  gen_hook_free(entry->name);
  gen_hook_free(entry);
}

// The entry keeps the given string itself, so the caller must not free it.
void append_pass_on(char* text) {
  auto* entry = static_cast<GSwitchPassOn*>(gen_hook_zalloc(1, sizeof(GSwitchPassOn)));
  entry->text = text;
  if (pass_on_tail) {
    pass_on_tail->next = entry;
  } else {
    pass_on_head = entry;
  }
  pass_on_tail = entry;
}

void report_unknown_gsw_entries() {
  while (GSwitchPending* entry = pending_head) {
    gen_warning("Unknown switch specified in .gsw file: %s\n", entry->name);
    pending_head = entry->next;
    release_pending(entry);
  }
  // The last entry is gone, and a stale tail would make the next append write into freed memory.
  pending_tail = nullptr;
}

struct SwitchPrefix {
  const char* text;
  bool value;
  GSwitchOrigin origin;
  bool meant_for_others;  // the Arg forms: an unknown name is not reported
};

// No prefix is the beginning of another, so the order of the rows does not affect the match.
constexpr SwitchPrefix kPrefixes[] = {
    {"-TVNX", true, GSWITCH_ORIGIN_COMMAND_LINE, false},
    {"-TVNZ", false, GSWITCH_ORIGIN_COMMAND_LINE, false},
    {"-TVNArgX", true, GSWITCH_ORIGIN_COMMAND_LINE_ARG, true},
    {"-TVNArgZ", false, GSWITCH_ORIGIN_COMMAND_LINE_ARG, true},
};

const SwitchPrefix* switch_prefix(const char* argument) {
  for (const SwitchPrefix& prefix : kPrefixes) {
    if (std::strncmp(argument, prefix.text, std::strlen(prefix.text)) == 0) return &prefix;
  }
  return nullptr;
}

void apply_argument(const SwitchPrefix& prefix, const char* name) {
  if (*name == '\0') {
    gen_warning("No TVN XSwitch name specified, ignoring argument.\n");
    return;
  }
  GSwitch* real = GSwitch_Lookup(name);
  uint8_t v = prefix.value ? 1 : 0;
  // An argument that repeats the current value leaves the origin as it was.
  if (real && real->value != v) {
    real->value = v;
    real->origin = prefix.origin;
  }
  // Passed on even when the name is unknown here, since another module may define it.
  GSwitch_AddPassOnArg(name, prefix.value);
  if (!real && !prefix.meant_for_others) gen_warning("No TVN switch found for %s, ignoring\n", name);
}

// Needs index below *argc. With 4 arguments and index 1, two pointers move down, the count becomes
// 3 and slot 3 becomes null. The removed text is not freed.
void remove_argument(int* argc, char** argv, int index) {
  std::memmove(argv + index, argv + index + 1, static_cast<size_t>(*argc - index - 1) * sizeof(char*));
  --*argc;
  argv[*argc] = nullptr;
}

// Applies and removes the switch arguments up to "--". A null entry before
// the count ends the vector there, and the count with it.
void apply_arguments(int* argc, char** argv) {
  int present = 0;
  while (present < *argc && argv[present]) ++present;
  *argc = present;
  int i = 0;
  // "--" itself and what follows it stay in the vector untouched.
  while (i < *argc && std::strcmp(argv[i], "--") != 0) {
    const SwitchPrefix* prefix = switch_prefix(argv[i]);
    if (!prefix) {
      ++i;
      continue;
    }
    apply_argument(*prefix, argv[i] + std::strlen(prefix->text));
    // The next argument slides into slot i, so i is not advanced.
    remove_argument(argc, argv, i);
  }
}

// The loader's vector bounded by what is really there: a negative count or
// a missing vector gives no arguments, and a null entry ends the vector.
int usable_argument_count(int argc, char** argv) {
  if (argc < 0) {
    gen_warning("GSwitch_SORegistrationCallback: invalid argument count %d, arguments ignored.\n", argc);
    return 1;
  }
  // The result is at least 1 because slot 0 is reserved for the library path, which the caller
  // fills in without reading argv[0].
  if (argc <= 1) return 1;
  if (!argv) {
    gen_warning("GSwitch_SORegistrationCallback: no argument vector for %d arguments, arguments ignored.\n", argc);
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) {
      gen_warning("GSwitch_SORegistrationCallback: argument %d of %d is null, later arguments ignored.\n", i, argc);
      // Keeps the arguments before the gap: a null at index 2 of 4 gives a count of 2.
      return i;
    }
  }
  return argc;
}

}  // namespace

const char* GSwitch_ModuleFileName() {
  // An empty buffer means the name has not been looked up yet.
  if (module_file_name[0]) return module_file_name;
  switch (plat_module_file_name(reinterpret_cast<const void*>(&GSwitch_ModuleFileName), module_file_name,
                                sizeof module_file_name)) {
    case PLAT_MODULE_NAME_OK:
      return module_file_name;
    case PLAT_MODULE_NAME_FAILED:
      gen_error("Unable to determine module filename.\n");
      break;
    case PLAT_MODULE_NOT_FOUND:
      break;
  }
  // The placeholder is cached like a real name, so a failed lookup is not repeated or reported
  // again.
  std::strcpy(module_file_name, kNoModuleName);
  return module_file_name;
}

void GSwitch_ReadGswFile() {
  if (gsw_file_read) return;
  gsw_file_read = true;
  char* path = gen_replace_ext(GSwitch_ModuleFileName(), ".gsw");
  // Never a FIFO or a device, which would hold up or flood the start.
  int fd = gen_open_regular_file(path);
  gen_hook_free(path);
  FILE* stream = fd >= 0 ? plat_fdopen(fd, "r") : nullptr;
  if (!stream) {
    // Once a stream exists it owns the descriptor, so the descriptor is closed directly only when
    // no stream was made. A file that cannot be opened gives no message here.
    if (fd >= 0) plat_close(fd);
    return;
  }
  char* line = nullptr;
  int capacity = 0;
  for (int number = 1; gen_getline(stream, &line, &capacity); ++number) parse_gsw_line(line, number);
  // The line buffer is shared by the calls in the loop and freed once after the last.
  gen_hook_free(line);
  gen_fclose(stream);
}

// The list remains owned here. Registering a switch frees its entries and GSwitch_Init frees the
// rest, so the pointer must not be kept across either.
GSwitchPending* GSwitch_GetPendingEntries() { return pending_head; }

// Switch Foo reads TVN_GSW_Foo. Only the exact texts "0" and "1" count; "true" or "01" is ignored
// without a message.
void GSwitch_ApplyEnvironment(GSwitch* record) {
  char* variable = gen_strcat_new("TVN_GSW_", record->name);
  const char* text = gen_getenv_opt(variable);
  gen_hook_free(variable);
  if (!text || (std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0)) return;
  uint8_t v = text[0] == '1' ? 1 : 0;
  if (record->value == v) return;
  record->value = v;
  record->origin = GSWITCH_ORIGIN_ENVIRONMENT;
}

void GSwitch_ApplyGswFile(GSwitch* record) {
  GSwitch_ReadGswFile();
  GSwitchPending* previous = nullptr;
  GSwitchPending* entry = pending_head;
  while (entry) {
    // Saved first because the entry may be freed below. The walk goes on after a match, so with
    // "Foo 0" and then "Foo 1" both are consumed and 1 remains.
    GSwitchPending* next = entry->next;
    if (!gen_strequal(entry->name, record->name)) {
      previous = entry;
      entry = next;
      continue;
    }
    if (record->value != entry->value) {
      record->value = entry->value;
      record->origin = GSWITCH_ORIGIN_GSW_FILE;
    }
    (previous ? previous->next : pending_head) = next;
    // If the only entry was removed, previous is null and the list is properly empty again.
    if (pending_tail == entry) pending_tail = previous;
    release_pending(entry);
    entry = next;
  }
}

void GSwitch_AddPassOnArg(const char* name, bool value) {
  if (!name || !*name) return;
  // The Arg form is used whatever the source, so a receiver that lacks the switch does not warn.
  // Repeated settings are appended, and the last one wins when applied in order.
  append_pass_on(gen_strcat_new(value ? "-TVNArgX" : "-TVNArgZ", name));
  char* variable = gen_strcat_new("TVN_GSW_", name);
  // Written in the form GSwitch_ApplyEnvironment reads.
  gen_setenv(variable, value ? "1" : "0");
  gen_hook_free(variable);
}

GSwitchPassOn* GSwitch_GetPassOnArgs() { return pass_on_head; }

void GSwitch_Init(int* argc, char*** argv) {
  if (init_started) return;
  init_started = true;
  GSwitch_RegisterSection();
  // Registration normally has read the file already; with no registered switch this call still
  // loads it, so its entries can be reported.
  GSwitch_ReadGswFile();
  report_unknown_gsw_entries();
  // Arguments come after environment and file so that they win, and before completion is marked.
  if (argc && argv && *argv) apply_arguments(argc, *argv);
  GSwitch_MarkInitComplete();
}

int GSwitch_InsertPassOnArgs(int* argc, char*** argv, bool release_old) {
  GEN_ASSERT(argc != nullptr && *argc >= 1);
  GEN_ASSERT(argv != nullptr && *argv != nullptr && (*argv)[0] != nullptr);
  int inserted = 0;
  for (const GSwitchPassOn* e = pass_on_head; e; e = e->next) ++inserted;
  char** old = *argv;
  int count = *argc;
  // One slot more than needed, left zero as the terminating null. {prog, a} with two pass-on texts
  // becomes {prog, p1, p2, a, null}, and the result is 2.
  auto* fresh = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count) + inserted + 1, sizeof(char*)));
  int n = 0;
  fresh[n++] = old[0];
  for (const GSwitchPassOn* e = pass_on_head; e; e = e->next) fresh[n++] = gen_strdup(e->text);
  for (int i = 1; i < count; ++i) fresh[n++] = old[i];
  // Frees only the old array; its strings live on in the new one.
  if (release_old) gen_hook_free(old);
  *argv = fresh;
  *argc = n;
  return inserted;
}

void GSwitch_RegisterSharedLibrary(const char* library_path, void* handle) {
  if (!handle) {
    gen_error("GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
    return;
  }
  auto callback = reinterpret_cast<GSwitchSORegistrationFn>(plat_dlsym(handle, "GSwitch_SORegistrationCallback"));
  // A library that does not export the callback takes no switches and is left alone.
  if (!callback) return;
  int argc = 1;
  auto** argv = static_cast<char**>(gen_hook_zalloc(2, sizeof(char*)));
  argv[0] = const_cast<char*>(GSwitch_ModuleFileName());
  int inserted = GSwitch_InsertPassOnArgs(&argc, &argv, true);
  callback(library_path, argc, argv);
  // Slot 0 is the static module name and is not freed. The callback must leave the inserted
  // strings in place and alive.
  for (int i = 1; i <= inserted; ++i) gen_hook_free(argv[i]);
  gen_hook_free(argv);
}

void GSwitch_SORegistrationCallback(const char* library_path, int argc, char** argv) {
  if (callback_called) return;
  callback_called = true;
  int count = usable_argument_count(argc, argv);
  // Two arrays of the same texts: initialisation removes the switch
  // arguments from the one it is given, and every text is released.
  auto** copy = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count) + 1, sizeof(char*)));
  auto** owned = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count), sizeof(char*)));
  copy[0] = gen_strdup(library_path ? library_path : "");
  for (int i = 1; i < count; ++i) copy[i] = gen_strdup(argv[i]);
  std::memcpy(owned, copy, static_cast<size_t>(count) * sizeof(char*));
  // Initialisation lowers this number, while count still tells how many texts to release.
  int remaining = count;
  GSwitch_Init(&remaining, &copy);
  // Pass-on entries hold strings of their own, so nothing kept refers to these texts.
  for (int i = 0; i < count; ++i) gen_hook_free(owned[i]);
  gen_hook_free(owned);
  gen_hook_free(copy);
}
