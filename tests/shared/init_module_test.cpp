// End to end: a host with a trace registration of version 4 loads a module
// built like the service module, hands it switch arguments, initialises it,
// and has it load a further library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_check.h"
#include "fake_trace_host.h"
#include "module_copy.h"
#include "plat_module.h"
#include "trace_decoder.h"

namespace {

// The cast cannot check the signature, so Fn has to match the function in the module exactly. A
// name that is not exported is expected to come back as null.
template <class Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(plat_dlsym(handle, name));
}

// Gathers the entry points of a loaded probe module. It does not own the handle, and its pointers
// are good only while the module stays loaded.
struct InitProbe {
  explicit InitProbe(void* handle)
      : version(symbol<int (*)()>(handle, "VARLO_GetSharedLibraryLoggingVersion")),
        register_trace(symbol<void (*)(const void*)>(handle, "VARLO_SharedLibraryRegistrationCallbackV2")),
        register_switches(
            symbol<void (*)(const char*, int, char**)>(handle, "GSwitch_SORegistrationCallback")),
        initialize(symbol<void (*)()>(handle, "init_probe_initialize")),
        switch_of(symbol<const char* (*)(const char*)>(handle, "init_probe_switch")),
        progname(symbol<const char* (*)()>(handle, "init_probe_progname")),
        progpath(symbol<const char* (*)()>(handle, "init_probe_progpath")),
        trace_attached(symbol<int (*)()>(handle, "init_probe_trace_attached")),
        open_library(symbol<void* (*)(const char*)>(handle, "init_probe_open_library")) {}
  // To be checked before the first call through a member, since each lookup in the constructor may
  // have failed.
  bool complete() const {
    return version && register_trace && register_switches && initialize && switch_of && progname && progpath &&
           trace_attached && open_library;
  }
  int (*version)();
  void (*register_trace)(const void*);
  void (*register_switches)(const char*, int, char**);
  void (*initialize)();
  // Answers the value followed by where it came from, such as "1 Command Line", or "unknown" for a
  // switch the module has no record of.
  const char* (*switch_of)(const char*);
  const char* (*progname)();
  const char* (*progpath)();
  int (*trace_attached)();
  // Opens a library from inside the module, so that the module passes its own trace registration
  // and switches on to it.
  void* (*open_library)(const char*);
};

// Reads back the arguments a recorder library was handed, as copies. If either function is missing
// the loop does not start and the list is empty.
std::vector<std::string> recorded_arguments(void* recorder) {
  auto argc = symbol<int (*)()>(recorder, "recorder_argc");
  auto arg = symbol<const char* (*)(int)>(recorder, "recorder_arg");
  std::vector<std::string> out;
  for (int i = 0; argc && arg && i < argc(); ++i) out.emplace_back(arg(i));
  return out;
}

// Looks for an exact match at any position, for lists whose order is not part of the check.
bool holds(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The registrations come before initialize, which is when the switches take effect. The X and Z
// switches are set in the module and passed on in their Arg form; one that arrives as "-TVNArgX"
// is only passed on, so the module itself answers "unknown" for it. The recorder thus gets four
// arguments: the module's path and three switches, without "host" and "plain". The library opened
// later adds one outer scope with two registrations nested in it.
TEST(InitModule, SwitchesTraceAndPassOnThroughALoadedModule) {
  RUN_IN_CHILD({
    fake_trace::HostOptions options;
    options.version = 4;
    fake_trace::install(options);
    const std::vector<unsigned char> record = fake_trace::build_record(options);

    ModuleCopy module(INIT_PROBE_MODULE_PATH, "initprobe.so");
    void* handle = module.load();
    CHILD_CHECK(handle != nullptr);
    InitProbe probe(handle);
    CHILD_CHECK(probe.complete());
    // Nothing else is exported.
    CHILD_CHECK(plat_dlsym(handle, "gen_init_so") == nullptr);
    CHILD_CHECK(plat_dlsym(handle, "GSwitch_Init") == nullptr);

    CHILD_CHECK(probe.version() == 4);
    probe.register_trace(record.data());
    char host[] = "host";
    char on[] = "-TVNXInitProbeSwitch";
    char off[] = "-TVNZInitProbeOnSwitch";
    char downstream[] = "-TVNArgXDownstreamSwitch";
    char plain[] = "plain";
    char* argv[] = {host, on, off, downstream, plain, nullptr};
    probe.register_switches(module.path().c_str(), 5, argv);
    probe.initialize();

    CHILD_CHECK_STREQ(probe.switch_of("InitProbeSwitch"), "1 Command Line");
    CHILD_CHECK_STREQ(probe.switch_of("InitProbeOnSwitch"), "0 Command Line");
    CHILD_CHECK_STREQ(probe.switch_of("VarloLogArgsOnStartup"), "1 Compiled In");
    CHILD_CHECK_STREQ(probe.switch_of("DownstreamSwitch"), "unknown");
    CHILD_CHECK_STREQ(probe.progname(), "initprobe.so");
    CHILD_CHECK_STREQ(probe.progpath(), module.path());
    CHILD_CHECK(probe.trace_attached() == 1);

    ModuleCopy recorder_copy(SWITCH_RECORDER_MODULE_PATH, "recorder.so");
    void* recorder = probe.open_library(recorder_copy.path().c_str());
    CHILD_CHECK(recorder != nullptr);
    CHILD_CHECK(symbol<int (*)()>(recorder, "recorder_calls")() == 1);
    CHILD_CHECK_STREQ(symbol<const char* (*)()>(recorder, "recorder_path")(), recorder_copy.path());
    const std::vector<std::string> passed = recorded_arguments(recorder);
    CHILD_CHECK(passed.size() == 4);
    CHILD_CHECK(passed[0] == module.path());
    CHILD_CHECK(holds(passed, "-TVNArgXInitProbeSwitch"));
    CHILD_CHECK(holds(passed, "-TVNArgZInitProbeOnSwitch"));
    CHILD_CHECK(holds(passed, "-TVNArgXDownstreamSwitch"));

    // The module wrote its scopes into the host's buffer for this thread.
    CHILD_CHECK(fake_trace::buffers_created() == 1);
    trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
    CHILD_CHECK(decoded.ok);
    const std::vector<std::string> lines = trace_decoder::scope_lines(decoded.events, "Stack");
    const std::vector<std::string> expected = {
        "begin 1 init_probe_initialize",
        "end 1 ",
        "begin 1 tvn_open_shared_library: " + recorder_copy.path(),
        "begin 2 tvn_open_shared_library: GSwitch_RegisterSharedLibrary",
        "end 2 ",
        "begin 2 tvn_open_shared_library: TVNLog_RegisterSharedLibrary",
        "end 2 ",
        "end 1 ",
    };
    if (lines != expected) {
      // The comparison below cannot show what differed, so the scopes really found are printed
      // first.
      for (const std::string& line : lines) std::fprintf(stderr, "scope: %s\n", line.c_str());
    }
    CHILD_CHECK(lines == expected);
  });
}

// A host that loads, initialises and unloads a module again and again keeps
// its memory: what the initialisation made on the module's heap (program
// name and path, switch registry, viewpath table) is given back when the
// module is unloaded. Each cycle loads a fresh image (its program name is
// unset again), so the unload really happened.
TEST(InitModule, UnloadingTheModuleGivesBackWhatItsInitialisationMade) {
  ModuleCopy module(INIT_PROBE_MODULE_PATH, "initcycles.so");
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // Loaded directly and not through module.load(), because the test closes the handle itself in
    // every cycle.
    void* handle = plat_dlopen(module.path().c_str());
    ASSERT_NE(handle, nullptr);
    // The module is given the address of a counter that lives in the test. It changes while the
    // module is being unloaded, so it must not be part of the module.
    auto count = symbol<void (*)(int64_t*)>(handle, "init_probe_count_blocks");
    InitProbe probe(handle);
    ASSERT_TRUE(count && probe.complete());
    EXPECT_EQ(probe.progname(), nullptr) << "a fresh image";
    int64_t live = 0;
    // Counting starts before initialize, so that blocks made there are included.
    count(&live);
    probe.initialize();
    EXPECT_STREQ(probe.progname(), "initcycles.so");
    // Proves that blocks were counted at all; otherwise the zero at the end would mean nothing.
    EXPECT_GT(live, 0);
    // From here on every pointer in probe is dangling. Only live, which belongs to the test, may
    // still be read.
    ASSERT_TRUE(plat_dlclose(handle));
    EXPECT_EQ(live, 0) << "blocks the initialisation made are still held after the unload";
  }
}

}  // namespace
