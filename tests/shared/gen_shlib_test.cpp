/*
 * Checks how shared libraries are opened, searched for symbols and closed through the tvn_
 * functions, and how a newly loaded library receives the host's pass-on switch arguments. The
 * simpler tests compare the returned pointer, the stored error and the "Stack" scope events that
 * reach the fake trace host. The two argument tests build a text report inside an EXPECT_EXIT
 * child and compare its stderr, because pass-on arguments, once added, stay in the process that
 * added them. Helper modules loaded from disk report what they were handed.
 */
#include "gen_shlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_trace_host.h"
#include "gen_envtime.h"
#include "gen_switchsrc.h"
#include "module_copy.h"
#include "plat_module.h"
#include "prog_name_scope.h"
#include "varlo.h"

namespace {

using testing::ExitedWithCode;

// An explicit matcher demands that the whole output be equal; a plain string given to EXPECT_EXIT
// would be read as a regular expression, in which the dots of a path match other characters.
testing::Matcher<const std::string&> StderrIs(const std::string& text) { return testing::Eq(text); }

bool contains(const char* text, const std::string& part) { return std::string(text).find(part) != std::string::npos; }

// Ends the child with the status EXPECT_EXIT waits for, after writing the report to the stream it
// captures.
[[noreturn]] void finish(const std::string& report) {
  std::fputs(report.c_str(), stderr);
  std::exit(0);
}

// The scope events of the "Stack" scope that the trace host received.
std::vector<std::string> stack_scopes() {
  std::vector<std::string> lines;
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    if (call.category != std::string("Stack")) continue;
    std::string line = (call.type == VARLO_TYPE_SCOPE_BEGIN ? "begin " : "end ") + std::to_string(call.depth);
    // End events carry no text, so they become just "end 1", while a begin event reads "begin 1
    // name".
    if (call.text) line += " " + *call.text;
    lines.push_back(line);
  }
  return lines;
}

std::string joined_scopes() {
  std::string s;
  for (const std::string& line : stack_scopes()) s += line + "\n";
  return s;
}

class SharedLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    // In this style the child starts the test program afresh and runs only the one test, instead
    // of continuing from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake_trace::install(fake_trace::emitting_host());
  }
  void TearDown() override { fake_trace::reset(); }
  // With a null program name the expected messages start directly with "error:".
  ProgNameScope m_name{nullptr};
};

TEST_F(SharedLibraryTest, AMissingLibraryLeavesItsErrorUntilTheTextIsAsked) {
  const char* path = "/nonexistent/dir/nolib.so";
  EXPECT_EQ(tvn_open_shared_library(path, 0), nullptr);
  // Reading the code does not clear it. Asking for the text does, so the order of these checks
  // matters: the code first, then the text, then 0.
  EXPECT_EQ(tvn_shared_library_last_error(), PLAT_ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(stack_scopes(), (std::vector<std::string>{"begin 1 tvn_open_shared_library: /nonexistent/dir/nolib.so",
                                                      "end 1"}));
  // rfind with position 0 tests only the start of the text; the words after it come from the
  // system's loader and may differ.
  EXPECT_EQ(std::string(tvn_shared_library_error()).rfind("/nonexistent/dir/nolib.so: cannot open shared object file", 0), 0u);
  EXPECT_EQ(tvn_shared_library_last_error(), 0u);
  EXPECT_STREQ(tvn_shared_library_error(), "Unknown dynamic library error: 0");
}

TEST_F(SharedLibraryTest, ErrorTextIsCutTo99Characters) {
  // The path has 13 + 200 + 7 = 220 characters, so the cut at 99 falls among the d's and nothing
  // of the loader's message remains.
  std::string path = "/nonexistent/" + std::string(200, 'd') + "/lib.so";
  EXPECT_EQ(tvn_open_shared_library(path.c_str(), 0), nullptr);
  EXPECT_EQ(std::string(tvn_shared_library_error()), path.substr(0, 99));
}

TEST_F(SharedLibraryTest, NoNameLoadsNothing) {
  EXPECT_EQ(tvn_open_shared_library(nullptr, 0), nullptr);
  EXPECT_EQ(tvn_shared_library_last_error(), PLAT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tvn_open_shared_library("", 0), nullptr);
  // The scope opens before the name is refused, so both calls still leave a begin and an end; a
  // null name is written as "(null)".
  EXPECT_EQ(stack_scopes(), (std::vector<std::string>{"begin 1 tvn_open_shared_library: (null)", "end 1",
                                                      "begin 1 tvn_open_shared_library: ", "end 1"}));
}

TEST_F(SharedLibraryTest, SymbolsAreThoseTheLibraryItselfDefines) {
  void* handle = tvn_open_shared_library(SWITCH_RECORDER_MODULE_PATH, 0);
  ASSERT_NE(handle, nullptr);
  // A fresh host drops the events of the open above, leaving only those of the lookup to compare.
  fake_trace::install(fake_trace::emitting_host());
  EXPECT_NE(tvn_get_shared_library_func_ptr(handle, "recorder_calls"), nullptr);
  EXPECT_EQ(tvn_shared_library_last_error(), 0u);
  EXPECT_EQ(stack_scopes(),
            (std::vector<std::string>{"begin 1 tvn_get_shared_library_func_ptr: recorder_calls", "end 1"}));

  EXPECT_EQ(tvn_get_shared_library_func_ptr(handle, "no_such_symbol"), nullptr);
  EXPECT_EQ(tvn_shared_library_last_error(), PLAT_ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(contains(tvn_shared_library_error(), ": undefined symbol"));  // path first, cut to 99

  // The C library's malloc is reachable through the handle, but is not the
  // library's own.
  EXPECT_EQ(tvn_get_shared_library_func_ptr(handle, "malloc"), nullptr);
  EXPECT_TRUE(contains(tvn_shared_library_error(), ": symbol not defined here"));

  // Both calls share one capture: the symbol that is found prints nothing, and the missing one
  // prints a single line and still returns null.
  StderrCapture capture;
  EXPECT_NE(tvn_require_shared_library_func_ptr(handle, "recorder_path"), nullptr);
  EXPECT_EQ(tvn_require_shared_library_func_ptr(handle, "no_such_symbol"), nullptr);
  EXPECT_EQ(capture.take(), "error: Could not resolve \"no_such_symbol\"\n");

  EXPECT_TRUE(tvn_close_shared_library(handle));
  EXPECT_EQ(tvn_shared_library_last_error(), 0u);
  EXPECT_FALSE(tvn_close_shared_library(nullptr));
  EXPECT_EQ(tvn_shared_library_last_error(), PLAT_ERROR_INVALID_HANDLE);
}

// The name alone is not enough: without a handle the call reports the error on stderr and returns.
TEST_F(SharedLibraryTest, RegisteringWithoutAHandleIsAnError) {
  StderrCapture capture;
  GSwitch_RegisterSharedLibrary("x.so", nullptr);
  EXPECT_EQ(capture.take(), "error: GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
}

// Typed entry points of the recorder module, which keeps what it was handed when it was loaded.
// They are valid only while that module stays loaded.
struct Recorder {
  int (*calls)();
  const char* (*path)();
  int (*argc)();
  const char* (*arg)(int);

  // Uses plat_dlsym rather than the tvn_ lookup, whose scope events would otherwise appear in the
  // trace that the report prints. It returns false when one of the four is missing, and report()
  // must not be called then.
  bool resolve(void* handle) {
    calls = reinterpret_cast<int (*)()>(plat_dlsym(handle, "recorder_calls"));
    path = reinterpret_cast<const char* (*)()>(plat_dlsym(handle, "recorder_path"));
    argc = reinterpret_cast<int (*)()>(plat_dlsym(handle, "recorder_argc"));
    arg = reinterpret_cast<const char* (*)(int)>(plat_dlsym(handle, "recorder_arg"));
    return calls && path && argc && arg;
  }

  std::string report() const {
    std::string s = "calls=" + std::to_string(calls()) + " path=" + path() + " args=";
    for (int i = 0; i < argc(); ++i) s += std::string(i ? " " : "") + arg(i);
    return s + "\n";
  }
};

std::string load_recorder_with_pass_on_args() {
  // Arguments have to be added before the open, which is when they are handed over. True yields
  // the X form, -TVNArgXAlpha, and false the Z form, -TVNArgZBeta.
  GSwitch_AddPassOnArg("Alpha", true);
  GSwitch_AddPassOnArg("Beta", false);
  void* handle = tvn_open_shared_library(SWITCH_RECORDER_MODULE_PATH, 0);
  Recorder recorder{};
  if (!handle || !recorder.resolve(handle)) return "recorder not loaded\n";
  std::string report = recorder.report() + joined_scopes();
  const std::string own_name = GSwitch_ModuleFileName();
  // The first argument is this program's own file name, which depends on where the tests were
  // built. Searching with " args=" in front replaces it only at that place.
  const std::string marker = std::string(" args=") + own_name;
  size_t at = report.find(marker);
  if (at != std::string::npos) report.replace(at, marker.size(), " args=<this program>");
  return report;
}

TEST_F(SharedLibraryTest, LoadingHandsThePassOnArgumentsToTheLibrary) {
  // The two registrations appear at depth 2, inside the open at depth 1: switches first, then the
  // log.
  EXPECT_EXIT(finish(load_recorder_with_pass_on_args()), ExitedWithCode(0),
              StderrIs(std::string("calls=1 path=") + SWITCH_RECORDER_MODULE_PATH +
                       " args=<this program> -TVNArgXAlpha -TVNArgZBeta\n"
                       "begin 1 tvn_open_shared_library: " SWITCH_RECORDER_MODULE_PATH "\n"
                       "begin 2 tvn_open_shared_library: GSwitch_RegisterSharedLibrary\n"
                       "end 2\n"
                       "begin 2 tvn_open_shared_library: TVNLog_RegisterSharedLibrary\n"
                       "end 2\n"
                       "end 1\n"));
}

// Gives one line per switch with its value and where the value came from, then the module's own
// pass-on list.
std::string module_state(const SwitchProbe& probe) {
  std::string s;
  for (const char* name : {"ProbeSwitch", "ProbeOnSwitch", "SampleGSwitch"}) {
    s += std::string(name) + "=" + std::to_string(probe.is_on(name)) + " " + probe.origin(name) + "\n";
  }
  return s + "module_pass_on=" + probe.pass_on_args() + "\n";
}

std::string pass_on_through_loaded_module() {
  // The strings own the characters that args points into, so they must stay alive and unmoved
  // while the argument vector is in use.
  std::vector<std::string> texts = {"host", "-TVNArgXProbeSwitch", "-TVNArgZProbeOnSwitch", "-TVNXSampleGSwitch"};
  std::vector<char*> args;
  for (std::string& t : texts) args.push_back(t.data());
  // The closing null follows the argv convention and is left out of argc, which stays 4.
  args.push_back(nullptr);
  int argc = static_cast<int>(texts.size());
  char** argv = args.data();
  GSwitch_Init(&argc, &argv);
  gen_setenv("TVN_GSW_ProbeSwitch", "");  // this one reaches the module only as an argument
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  void* handle = tvn_open_shared_library(module.path().c_str(), 0);
  SwitchProbe probe{};
  if (!probe.resolve(handle)) return "probe module not loaded\n";
  std::string report = module_state(probe);
  // The module hands its own file name and pass-on list to a library it loads.
  void* recorder_handle = probe.open_library(SWITCH_RECORDER_MODULE_PATH);
  Recorder recorder{};
  if (!recorder_handle || !recorder.resolve(recorder_handle)) return report + "recorder not loaded\n";
  report += recorder.report();
  size_t at = report.find(module.path());
  // Each search starts again from the front, and the loop ends because "<module>" does not contain
  // the path it replaces.
  while (at != std::string::npos) {
    report.replace(at, module.path().size(), "<module>");
    at = report.find(module.path());
  }
  return report;
}

// The host's pass-on also sets "TVN_GSW_<name>" in the process environment,
// which the module's switches see first when they register; the arguments
// then agree with them and leave the environment as the origin. With its
// variable emptied, "ProbeSwitch" takes its value from the argument.
TEST_F(SharedLibraryTest, RecordedSwitchArgumentsReachTheSwitchesOfALoadedModule) {
  // The arguments make two hops, host to probe module to recorder, and arrive unchanged in order.
  // The host's -TVNXSampleGSwitch is passed on in the -TVNArgX form, and the Z form turns
  // ProbeOnSwitch off.
  EXPECT_EXIT(finish(pass_on_through_loaded_module()), ExitedWithCode(0),
              StderrIs(std::string("ProbeSwitch=1 Command Line Arg\n"
                                   "ProbeOnSwitch=0 Environment Variable\n"
                                   "SampleGSwitch=1 Environment Variable\n"
                                   "module_pass_on=-TVNArgXProbeSwitch -TVNArgZProbeOnSwitch -TVNArgXSampleGSwitch\n"
                                   "calls=1 path=") +
                       SWITCH_RECORDER_MODULE_PATH +
                       " args=<module> -TVNArgXProbeSwitch -TVNArgZProbeOnSwitch -TVNArgXSampleGSwitch\n"));
}

}  // namespace
