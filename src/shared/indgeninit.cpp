#include "indgeninit.h"

#include <cstring>

#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_rootlist.h"
#include "gen_string.h"
#include "gen_switch.h"
#include "gen_switchsrc.h"
#include "gen_version.h"
#include "gen_viewpath.h"
#include "genout.h"
#include "indgen.h"
#include "plat_compat.h"
#include "plat_sys.h"
#include "varlo.h"

unsigned char threadTraceAttached = 0;

GSWITCH_DEFINE(VarloLogArgsOnStartup, 1);

namespace {

constexpr uint32_t kNormalPriorityClass = 0x20;

int sockets_result = -1;
bool switch_init_started = false;
bool destructed = false;

// The program name: the base name without a ".exe" extension (any case).
char* program_name_of(const char* path) {
  const char* base = gen_basename(path);
  size_t n = std::strlen(base);
  if (n >= 4 && gen_strequal(base + n - 4, ".exe")) return gen_strndup(base, static_cast<int64_t>(n - 4));
  return gen_strdup(base);
}

void trace_teardown(const char* text) { varlo_log_text("indgeninit", text); }

// The heap state of the initialisation, given back by its destructor. A
// static object of a module's image is destroyed when the image is
// unloaded (and at process exit while it is loaded); made on the first
// gen_init_so, it is destroyed before what the static initialisers made.
// What it leaves is the state before initialisation: names null, the
// registry empty, viewpathing off.
struct InitialisedState {
  ~InitialisedState() {
    gen_setprogname(nullptr);
    gen_set_program_path(nullptr);
    GSwitch_ReleaseRegistry(&gswitch_registry);
    V_reset();
  }
};

}  // namespace

void gen_init_so(const char* module_file, int extra, int viewpath_mode) {
  static InitialisedState made;
  // Kept for the life of the process, like a program's own vector.
  static char* arguments[2];
  arguments[0] = const_cast<char*>(module_file);
  arguments[1] = nullptr;
  int argc = 1;
  char** argv = arguments;
  gen_init_common(0, &argc, &argv, extra, viewpath_mode);
}

void gen_init(int* argc, char*** argv, int extra, int viewpath_mode) {
  gen_init_common(1, argc, argv, extra, viewpath_mode);
  if (!GSWITCH_IS_ON(VarloLogArgsOnStartup) || !argc || !argv || !*argv || *argc <= 0) return;
  if (!(*argv)[0] || !(*argv)[0][0]) return;
  char* text = gen_join_program_args(*argc, *argv);
  varlo_log_text("PROGRAM_ARGS", text);
  gen_hook_free(text);
}

void gen_init_common(int, int* argc, char*** argv, int extra, int viewpath_mode) {
  gen_restore_memory_priority();
  sockets_result = plat_sockets_startup(1, 1);
  const char* path = (argc && argv && *argv && *argc > 0) ? (*argv)[0] : nullptr;
  char* block = nullptr;
  if (!path || !gen_path_is_absolute(path)) {
    block = gen_executable_path();
    path = block ? block : "";
  }
  plat_set_default_binary_mode();
  char* name = program_name_of(path);
  gen_setprogname(name);
  gen_hook_free(name);
  gen_set_program_path(path);
  if (!switch_init_started) {
    GSwitch_Init(argc, argv);
    switch_init_started = true;
  }
  if (!threadTraceAttached) {
    gen_attach_thread_trace();
    threadTraceAttached = 1;
  }
  gen_viewpathing(viewpath_mode);
  gen_init_extra(path, extra);
  gen_hook_free(block);
}

void gen_destruct() {
  trace_teardown("gen_destruct: entered");
  if (destructed) {
    trace_teardown("gen_destruct: returning early");
    return;
  }
  destructed = true;
  trace_teardown("gen_destruct: calling gen_destruct_tvn");
  gen_destruct_tvn();
  trace_teardown("gen_destruct: returned from gen_destruct_tvn");
  if (sockets_result == 0) {
    trace_teardown("gen_destruct: calling WSACleanup");
    plat_sockets_cleanup();
    trace_teardown("gen_destruct: returned from WSACleanup");
  }
  gen_free_root_dirs();
  V_reset();
  trace_teardown("gen_destruct: returning");
}

void gen_destruct_tvn() {}

void gen_init_extra(const char*, int) {}

void gen_restore_memory_priority() {
  if (plat_priority_class() != kNormalPriorityClass) return;
  // The memory priority is set through functions looked up by name; this
  // platform offers neither, so nothing is changed.
  if (!plat_system_function("Kernel32", "SetProcessInformation")) {
    plat_system_function("ntdll", "NtSetInformationProcess");
  }
}

void gen_attach_thread_trace() { varlo_thread_buffer(); }

const char* gen_version_stamp() { return versionString(0); }

char* gen_join_program_args(int argc, char* const* argv) {
  size_t capacity = argc > 0 ? static_cast<size_t>(argc) : 1;
  size_t length = 0;
  char* text = static_cast<char*>(gen_hook_zalloc(capacity, 1));
  for (int i = 0; i < argc && argv && argv[i]; ++i) {
    const char* arg = argv[i];
    size_t n = std::strlen(arg);
    while (length + n + 4 > capacity) capacity *= 2;
    text = static_cast<char*>(gen_hook_realloc(text, static_cast<int64_t>(capacity)));
    bool quote = std::strchr(arg, ' ') != nullptr;
    if (i > 0) text[length++] = ' ';
    if (quote) text[length++] = '"';
    std::memcpy(text + length, arg, n);
    length += n;
    if (quote) text[length++] = '"';
    text[length] = 0;
  }
  return text;
}
