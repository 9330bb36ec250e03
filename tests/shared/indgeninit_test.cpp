/*
 * Runs the library's initialisation and teardown and checks what they leave behind in process-wide
 * state: program name and path, viewpath, switch registry, trace attachment and the counts of
 * socket start-ups and clean-ups. One initialisation changes what the next one does, so the tests
 * that initialise run in RUN_IN_CHILD blocks, each expecting untouched state. Tests that look at
 * trace output install the fake host first, make the call, then read the recorded events back
 * through texts_of. Counters are compared with values read just before the call, not with absolute
 * numbers.
 */
#include "indgeninit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "fake_trace_host.h"
#include "gen_filestat.h"
#include "gen_rootlist.h"
#include "gen_switch.h"
#include "gen_version.h"
#include "gen_viewpath.h"
#include "genout.h"
#include "indgen.h"
#include "plat_compat.h"
#include "plat_sys.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The texts of the type-4 events of a category that the host received.
std::vector<std::string> texts_of(const char* category) {
  std::vector<std::string> out;
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    // The category may be absent, so it is tested before it is read. An event without text still
    // adds an empty string, so the size of the result is the number of matching events.
    if (call.type == 4 && call.category && *call.category == category) out.push_back(call.text.value_or(""));
  }
  return out;
}

// The name is the last path component, and the two calls show both treatments of its ending:
// "flash.dll" stays whole while "TOOL.EXE" becomes "TOOL". Socket start-up is not guarded against
// repetition, so the second call brings the count to two above the start. V_is_slow follows the
// last call: 0 after a third argument of 2, then 1 after 1.
TEST(LibraryInit, SharedObjectTakesTheModulePathAndName) {
  RUN_IN_CHILD({
    ScratchDir node_dir("indgeninit");
    std::string node = node_dir.mkdir("node0");
    ::setenv("NVPATH", node.c_str(), 1);
    int startups = plat_sockets_startups();
    int binary_sets = plat_default_binary_mode_sets();
    gen_init_so("/opt/tools/flash.dll", 0, 2);
    CHILD_CHECK_STREQ(gen_getprogname(), "flash.dll");
    CHILD_CHECK_STREQ(gen_get_program_path(), "/opt/tools/flash.dll");
    CHILD_CHECK(plat_sockets_startups() == startups + 1);
    CHILD_CHECK(plat_default_binary_mode_sets() == binary_sets + 1);
    CHILD_CHECK(gen_viewpath_active() == 1);
    CHILD_CHECK(V_is_slow() == 0);
    CHILD_CHECK(GSwitch_InitComplete());
    // A second call replaces name and path; switch initialisation is done.
    gen_init_so("/x/y/TOOL.EXE", 0, 1);
    CHILD_CHECK_STREQ(gen_getprogname(), "TOOL");
    CHILD_CHECK_STREQ(gen_get_program_path(), "/x/y/TOOL.EXE");
    CHILD_CHECK(V_is_slow() == 1);
    CHILD_CHECK(plat_sockets_startups() == startups + 2);
  });
}

// A bare "tool" carries no directory, so both expectations are built from the link /proc/self/exe.
// The name is therefore that of the running test binary and not "tool".
TEST(LibraryInit, RelativeProgramNameUsesTheExecutablePath) {
  RUN_IN_CHILD({
    char arg0[] = "tool";
    char* args[] = {arg0, nullptr};
    char** argv = args;
    int argc = 1;
    gen_init(&argc, &argv, 0, 0);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    CHILD_CHECK_STREQ(gen_get_program_path(), exe);
    CHILD_CHECK_STREQ(gen_getprogname(), fs::path(exe).filename().string());
    CHILD_CHECK(gen_viewpath_active() == 0);
  });
}

// argc says 1 although the vector is null, so the count alone must not lead to a read of argv[0].
// The emitting host is installed so that an event would be recorded if one were sent.
TEST(LibraryInit, AMissingVectorTakesTheExecutablePathAndTracesNothing) {
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    char** argv = nullptr;
    int argc = 1;
    gen_init(&argc, &argv, 0, 0);
    CHILD_CHECK_STREQ(gen_get_program_path(), fs::read_symlink("/proc/self/exe").string());
    CHILD_CHECK(texts_of("PROGRAM_ARGS").empty());
  });
}

// The first call takes the switch out, which moves "file" to index 1 and lowers argc from 3 to 2.
// The Z form leaves a record that exists but is off. The second call finds the switches already
// initialised and leaves the same argument in place.
TEST(LibraryInit, SwitchArgumentsAreTakenOnlyByTheFirstInitialisation) {
  RUN_IN_CHILD({
    char arg0[] = "/bin/prog";
    char arg1[] = "-TVNZVarloLogArgsOnStartup";
    char arg2[] = "file";
    char* args[] = {arg0, arg1, arg2, nullptr};
    char** argv = args;
    int argc = 3;
    gen_init(&argc, &argv, 0, 0);
    CHILD_CHECK(argc == 2);
    CHILD_CHECK_STREQ(argv[1], "file");
    GSwitch* record = GSwitch_Lookup("VarloLogArgsOnStartup");
    CHILD_CHECK(record && !GSwitch_IsOn(record));
    char* again_args[] = {arg0, arg1, nullptr};
    char** again = again_args;
    int again_count = 2;
    gen_init(&again_count, &again, 0, 0);
    CHILD_CHECK(again_count == 2);
    CHILD_CHECK_STREQ(again[1], "-TVNZVarloLogArgsOnStartup");
  });
}

// Switches are removed before the rest is joined, and an argument with a blank is quoted: four
// arguments become the one text tool "a b" c.
TEST(LibraryInit, ArgumentsAreTracedOnceJoined) {
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    char arg0[] = "tool";
    char arg1[] = "a b";
    char arg2[] = "-TVNXVarloLogArgsOnStartup";
    char arg3[] = "c";
    char* args[] = {arg0, arg1, arg2, arg3, nullptr};
    char** argv = args;
    int argc = 4;
    gen_init(&argc, &argv, 0, 0);
    std::vector<std::string> traced = texts_of("PROGRAM_ARGS");
    CHILD_CHECK(traced.size() == 1);
    CHILD_CHECK_STREQ(traced[0].c_str(), "tool \"a b\" c");
  });
  // The Z form works within the same initialisation that reads it: tracing is already off when the
  // arguments would be traced.
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    char arg0[] = "tool";
    char arg1[] = "-TVNZVarloLogArgsOnStartup";
    char* args[] = {arg0, arg1, nullptr};
    char** argv = args;
    int argc = 2;
    gen_init(&argc, &argv, 0, 0);
    CHILD_CHECK(texts_of("PROGRAM_ARGS").empty());
  });
  // An empty program name must give no event at all. An event with empty text would show up here
  // as one entry.
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    char arg0[] = "";
    char* args[] = {arg0, nullptr};
    char** argv = args;
    int argc = 1;
    gen_init(&argc, &argv, 0, 0);
    CHILD_CHECK(texts_of("PROGRAM_ARGS").empty());
  });
}

TEST(LibraryInit, JoinedArgumentsGrowTheirBuffer) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Two ways to outgrow a buffer: one argument of over 5000 characters at once, and 300 short ones
  // that add up to 300 * 2 + 299 = 899 characters.
  const std::string long_arg(5000, 'x');
  const std::vector<Case> cases = {
      {{}, ""},
      {{"one"}, "one"},
      {{"a b", "c d"}, "\"a b\" \"c d\""},
      {{"x", long_arg + " y", "z"}, "x \"" + long_arg + " y\" z"},
      {std::vector<std::string>(300, "ab"), [] {
         std::string s = "ab";
         for (int i = 1; i < 300; ++i) s += " ab";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow the strings held by the case, which outlive argv.
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The count leaves out the closing null entry. With no arguments the result must still be an
    // allocated empty string, since it is turned into a std::string and freed like the others.
    char* text = gen_join_program_args(static_cast<int>(c.args.size()), argv.data());
    EXPECT_EQ(std::string(text), c.text);
    gen_hook_free(text);
  }
}

TEST(LibraryInit, TraceBufferIsFetchedUnlessAlreadyAttached) {
  RUN_IN_CHILD({
    fake_trace::install();
    CHILD_CHECK(threadTraceAttached == 0);
    gen_init_so("/m/module.so", 0, 0);
    CHILD_CHECK(threadTraceAttached == 1);
    CHILD_CHECK(fake_trace::buffers_created() == 1);
  });
  RUN_IN_CHILD({
    fake_trace::install();
    threadTraceAttached = 1;
    gen_init_so("/m/module.so", 0, 0);
    CHILD_CHECK(fake_trace::buffers_created() == 0);
  });
  // Setting gen_trace_attached is seen through threadTraceAttached, so either name suppresses the
  // fetch.
  RUN_IN_CHILD({
    fake_trace::install();
    gen_trace_attached = 1;
    CHILD_CHECK(threadTraceAttached == 1);
    gen_init_so("/m/module.so", 0, 0);
    CHILD_CHECK(fake_trace::buffers_created() == 0);
  });
}

// This runs in the test process itself, so the lookup count is taken as a difference. The last two
// calls have no expectation: they only have to return.
TEST(LibraryInit, MemoryPriorityLooksUpBothFunctionsForTheNormalClass) {
  if (plat_priority_class() != 0x20) GTEST_SKIP() << "not running at normal priority";
  int before = plat_system_function_lookups();
  gen_restore_memory_priority();
  EXPECT_EQ(plat_system_function_lookups(), before + 2);
  EXPECT_EQ(gen_version_stamp(), versionString(0));
  gen_init_extra("/anything", 5);
  gen_destruct_tvn();
}

// The first teardown writes six lines and empties the two root directories; the second writes
// "entered" and "returning early" and nothing else, which makes the eight expected lines.
TEST(LibraryTeardown, TracesEachStepOnceAndReturnsEarlyAfterwards) {
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    gen_init_so("/m/module.so", 0, 0);
    CHILD_CHECK(gen_add_root_dirs("/a;/b", 0, 0, nullptr, nullptr) == 2);
    int cleanups = plat_sockets_cleanups();
    gen_destruct();
    CHILD_CHECK(plat_sockets_cleanups() == cleanups + 1);
    CHILD_CHECK(gen_get_root_dirs(nullptr, nullptr) == 0);
    gen_destruct();
    const std::vector<std::string> expected = {
        "gen_destruct: entered",
        "gen_destruct: calling gen_destruct_tvn",
        "gen_destruct: returned from gen_destruct_tvn",
        "gen_destruct: calling WSACleanup",
        "gen_destruct: returned from WSACleanup",
        "gen_destruct: returning",
        "gen_destruct: entered",
        "gen_destruct: returning early",
    };
    CHILD_CHECK(texts_of("indgeninit") == expected);
  });
  // Without an initialisation before it, teardown traces four lines instead of six, yet ends with
  // "returning" and so did not take the early way out.
  RUN_IN_CHILD({
    fake_trace::install(fake_trace::emitting_host());
    gen_destruct();
    std::vector<std::string> traced = texts_of("indgeninit");
    CHILD_CHECK(traced.size() == 4);
    CHILD_CHECK_STREQ(traced[3].c_str(), "gen_destruct: returning");
  });
}

}  // namespace
