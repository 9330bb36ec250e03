/*
 * Tests where switch values come from and which source wins: compiled-in default, environment
 * variable, .gsw file, command line and run-time call. Child processes build a report from the
 * final value, its origin, the pass-on list and the environment, and the parent compares it with
 * the expected stderr. One group calls GSwitch_Init or the registration callback on this program's
 * own switch. The other copies the probe module, puts the environment and the .gsw file in place,
 * and only then loads the copy and calls it through SwitchProbe. Two tables drive the callback
 * inputs and the order of the sources.
 */
#include "gen_switchsrc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gen_envtime.h"
#include "indgen.h"
#include "module_copy.h"
#include "pass_on_list.h"
#include "prog_name_scope.h"
#include "watchdog.h"

// Switch initialisation, the registration callback and the switch file
// happen once per process (and the switch file is read beside the module), so
// every test here runs in a fresh child process: either this program with
// its own compiled-in "SampleGSwitch", or a private copy of the probe module
// with "ProbeSwitch" (default 0) and "ProbeOnSwitch" (default 1).

namespace {

using testing::ExitedWithCode;

// Compares the complete stderr text, so the order of the warnings and the absence of others are
// part of each expectation.
testing::Matcher<const std::string&> StderrIs(const std::string& text) { return testing::Eq(text); }

// An argument vector that owns its texts and ends in a null entry.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) : m_texts(args) {
    // The pointers are taken only after m_texts is complete, since growing the vector could move
    // the strings. A copied Argv would still point into the first object's texts, so keep it where
    // it was made.
    for (std::string& t : m_texts) m_pointers.push_back(t.data());
    m_pointers.push_back(nullptr);
    m_count = static_cast<int>(m_texts.size());
  }
  // Handed out as a pointer because GSwitch_Init writes back the count left after it has removed
  // switch arguments.
  int* count() { return &m_count; }
  char** data() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
  // Leaves out the closing null entry: two texts give a count of 2 and three pointers.
  int m_count;
};

// Reads exactly count entries and needs each to be non-null; it does not look for the closing
// null.
std::string join(char** argv, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(i ? " " : "") + argv[i];
  return s;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  // Tells an unset variable apart from one set to an empty text.
  return v ? v : "(unset)";
}

std::string sample_state() {
  GSwitch* s = GSwitch_Lookup("SampleGSwitch");
  if (!s) return "SampleGSwitch missing\n";
  // GSwitch_IsOn counts as a read, and a later change of the switch would warn, so the scenarios
  // call this last.
  return "value=" + std::to_string(GSwitch_IsOn(s)) + " origin=" + GSwitch_OriginName(s) + "\n";
}

[[noreturn]] void finish(const std::string& report) {
  std::fputs(report.c_str(), stderr);
  std::exit(0);
}

class SwitchSourceTest : public testing::Test {
 protected:
  // Each child is a fresh start of the program, because a plain fork would inherit whatever the
  // parent had already registered or initialised.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  ProgNameScope m_name{nullptr};
};

// ---- initialisation of this program's own switches ----

std::string init_with_arguments() {
  // X turns a switch on and Z turns it off. "-x" is no switch argument and stays; "--" ends the
  // search, so -TVNZFoo stays too and raises no warning. One of five entries is removed, which
  // leaves a count of 4.
  Argv argv({"prog", "-TVNXSampleGSwitch", "-x", "--", "-TVNZFoo"});
  // GSwitch_Init takes the address of the vector pointer, so the result is read through this
  // variable and not through argv.data().
  char** vector = argv.data();
  GSwitch_Init(argv.count(), &vector);
  return "argv=" + join(vector, *argv.count()) + " count=" + std::to_string(*argv.count()) +
         " terminated=" + std::to_string(vector[*argv.count()] == nullptr) + " pass_on=" + pass_on_list() +
         " env=" + env_text("TVN_GSW_SampleGSwitch") + "\n" + sample_state();
}

TEST_F(SwitchSourceTest, InitAppliesAndRemovesSwitchArgumentsUpToDoubleDash) {
  EXPECT_EXIT(finish(init_with_arguments()), ExitedWithCode(0),
              StderrIs("argv=prog -x -- -TVNZFoo count=4 terminated=1 pass_on=-TVNArgXSampleGSwitch env=1\n"
                       "value=1 origin=Command Line\n"));
}

std::string init_with_unknown_and_empty_names() {
  // Entry 0 is treated like the others: it is applied and removed, and only "a" remains. Both Foo
  // forms are passed on, but only the plain one warns. The two empty names each warn and add
  // nothing to the pass-on list.
  Argv argv({"-TVNArgXSampleGSwitch", "-TVNArgZFoo", "-TVNZFoo", "-TVNX", "-TVNArgX", "a"});
  char** vector = argv.data();
  GSwitch_Init(argv.count(), &vector);
  return "argv=" + join(vector, *argv.count()) + " pass_on=" + pass_on_list() + " env=" + env_text("TVN_GSW_Foo") +
         "\n" + sample_state();
}

TEST_F(SwitchSourceTest, InitPassesUnknownNamesOnAndWarnsOnlyForThePlainForms) {
  EXPECT_EXIT(finish(init_with_unknown_and_empty_names()), ExitedWithCode(0),
              StderrIs("warning: No TVN switch found for Foo, ignoring\n"
                       "warning: No TVN XSwitch name specified, ignoring argument.\n"
                       "warning: No TVN XSwitch name specified, ignoring argument.\n"
                       "argv=a pass_on=-TVNArgXSampleGSwitch -TVNArgZFoo -TVNArgZFoo env=0\n"
                       "value=1 origin=Command Line Arg\n"));
}

std::string init_twice() {
  Argv first({"p", "-TVNXSampleGSwitch"});
  Argv second({"p", "-TVNZSampleGSwitch"});
  char** v1 = first.data();
  char** v2 = second.data();
  GSwitch_Init(first.count(), &v1);
  // The second call returns without looking at its vector: its argument is still there and the
  // switch stays on.
  GSwitch_Init(second.count(), &v2);
  return "second=" + join(v2, *second.count()) + "\n" + sample_state();
}

TEST_F(SwitchSourceTest, InitRunsOnlyOnce) {
  EXPECT_EXIT(finish(init_twice()), ExitedWithCode(0),
              StderrIs("second=p -TVNZSampleGSwitch\nvalue=1 origin=Command Line\n"));
}

std::string init_stops_at_null_entry() {
  Argv argv({"p", "-TVNXSampleGSwitch"});
  char** vector = argv.data();
  // The null entry ends the scan after two texts, and removing the switch argument leaves a count
  // of 1.
  int count = 5;  // more than the vector holds before its null entry: bounded to 2
  GSwitch_Init(&count, &vector);
  GSwitch_Init(nullptr, nullptr);
  return "count=" + std::to_string(count) + "\n" + sample_state();
}

TEST_F(SwitchSourceTest, InitStopsAtANullEntry) {
  EXPECT_EXIT(finish(init_stops_at_null_entry()), ExitedWithCode(0),
              StderrIs("count=1\nvalue=1 origin=Command Line\n"));
}

std::string insert_pass_on_args() {
  GSwitch_AddPassOnArg("One", true);
  // Null and empty names are skipped, so two texts are inserted and no variable with an empty
  // switch name is set.
  GSwitch_AddPassOnArg(nullptr, true);
  GSwitch_AddPassOnArg("", true);
  GSwitch_AddPassOnArg("Two", false);
  Argv argv({"a", "b"});
  // Three zeroed entries for two texts leave the closing null in place. The vector comes from the
  // library's allocator and goes with a last argument of true; the stack array in the next test
  // goes with false. The texts still belong to argv.
  auto** old = static_cast<char**>(gen_hook_zalloc(3, sizeof(char*)));
  old[0] = argv.data()[0];
  old[1] = argv.data()[1];
  char** vector = old;
  int count = 2;
  int inserted = GSwitch_InsertPassOnArgs(&count, &vector, true);
  return "inserted=" + std::to_string(inserted) + " argv=" + join(vector, count) + " count=" +
         std::to_string(count) + " terminated=" + std::to_string(vector[count] == nullptr) +
         " env=" + env_text("TVN_GSW_One") + env_text("TVN_GSW_Two") + env_text("TVN_GSW_") + "\n";
}

TEST_F(SwitchSourceTest, InsertPassOnArgsPutsTheTextsAfterEntryZero) {
  EXPECT_EXIT(finish(insert_pass_on_args()), ExitedWithCode(0),
              StderrIs("inserted=2 argv=a -TVNArgXOne -TVNArgZTwo b count=4 terminated=1 env=10(unset)\n"));
}

TEST_F(SwitchSourceTest, InsertPassOnArgsRefusesAnEmptyVector) {
  // The texts go in after entry 0, so that entry has to exist. A count of 0 fails the assertion,
  // and so does a count of 1 whose first entry is null.
  int count = 0;
  char* entries[] = {nullptr};
  char** vector = entries;
  EXPECT_EXIT(GSwitch_InsertPassOnArgs(&count, &vector, false), ExitedWithCode(1), "Assertion .* failed in");
  count = 1;
  EXPECT_EXIT(GSwitch_InsertPassOnArgs(&count, &vector, false), ExitedWithCode(1), "Assertion .* failed in");
}

TEST(SwitchModuleFileName, IsThisProgramsFullPath) {
  // On Linux /proc/self/exe is a link to the running program, which gives the expected path
  // independently of the library.
  EXPECT_EQ(GSwitch_ModuleFileName(), std::filesystem::read_symlink("/proc/self/exe").string());
}

std::string callback_twice() {
  Argv first({"ignored", "-TVNXSampleGSwitch", "-x"});
  Argv second({"ignored", "-TVNZSampleGSwitch"});
  // The callback must leave the host's vector as it was, so the report prints first.data() with
  // the switch argument still in it. The second call is ignored, otherwise its Z form would turn
  // the switch off.
  GSwitch_SORegistrationCallback("lib.so", *first.count(), first.data());
  GSwitch_SORegistrationCallback("lib.so", *second.count(), second.data());
  return "caller=" + join(first.data(), *first.count()) + " pass_on=" + pass_on_list() + "\n" + sample_state();
}

TEST_F(SwitchSourceTest, RegistrationCallbackWorksOnACopyAndOnlyTheFirstTime) {
  EXPECT_EXIT(finish(callback_twice()), ExitedWithCode(0),
              StderrIs("caller=ignored -TVNXSampleGSwitch -x pass_on=-TVNArgXSampleGSwitch\n"
                       "value=1 origin=Command Line\n"));
}

std::string callback_after_init() {
  // Initialisation is already over when the callback comes, so the switch keeps its compiled-in 0.
  GSwitch_Init(nullptr, nullptr);
  Argv argv({"h", "-TVNXSampleGSwitch"});
  GSwitch_SORegistrationCallback("lib.so", *argv.count(), argv.data());
  return sample_state();
}

TEST_F(SwitchSourceTest, RegistrationCallbackAfterInitAppliesNothing) {
  EXPECT_EXIT(finish(callback_after_init()), ExitedWithCode(0), StderrIs("value=0 origin=Compiled In\n"));
}

// ---- what the host hands the registration callback ----

struct CallbackCase {
  // Also becomes the end of the test's name, so labels must be unique within their table and
  // consist of letters and digits.
  const char* label;
  const char* library_path;
  // Kept apart from the size of args so that a case can claim a count that does not fit the
  // vector.
  int argc;
  bool with_vector;
  std::vector<std::string> args;  // a "(null)" entry is a null pointer
  std::string expected;
};

// GoogleTest finds this overload through the type's namespace and prints the label; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.label; }

std::string run_callback_case(const CallbackCase& c) {
  // The copy provides writable texts, as the callback takes char* entries. It must not change size
  // once the pointers are taken.
  std::vector<std::string> texts = c.args;
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t == "(null)" ? nullptr : t.data());
  pointers.push_back(nullptr);
  GSwitch_SORegistrationCallback(c.library_path, c.argc, c.with_vector ? pointers.data() : nullptr);
  return sample_state();
}

class RegistrationCallbackInput : public SwitchSourceTest, public testing::WithParamInterface<CallbackCase> {};

TEST_P(RegistrationCallbackInput, IsBoundedByWhatTheHostReallyHands) {
  EXPECT_EXIT(finish(run_callback_case(GetParam())), ExitedWithCode(0), StderrIs(GetParam().expected));
}

// A count of zero with no vector is normal and silent, while a negative count or a missing vector
// for 3 arguments warns and applies nothing. In NullEntry the index counts from 0: entry 1 is
// applied, entry 2 is null, and the Z form in entry 3 is never reached, so the value stays 1. A
// null library path does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationCallbackInput,
    testing::Values(
        CallbackCase{"Plain", "lib.so", 2, true, {"h", "-TVNXSampleGSwitch"}, "value=1 origin=Command Line\n"},
        CallbackCase{"CountZero", "lib.so", 0, false, {}, "value=0 origin=Compiled In\n"},
        CallbackCase{"NegativeCount", "lib.so", -3, true, {"h", "-TVNXSampleGSwitch"},
                     "warning: GSwitch_SORegistrationCallback: invalid argument count -3, arguments ignored.\n"
                     "value=0 origin=Compiled In\n"},
        CallbackCase{"NullVector", "lib.so", 3, false, {},
                     "warning: GSwitch_SORegistrationCallback: no argument vector for 3 arguments, arguments "
                     "ignored.\nvalue=0 origin=Compiled In\n"},
        CallbackCase{"NullEntry", "lib.so", 4, true, {"h", "-TVNXSampleGSwitch", "(null)", "-TVNZSampleGSwitch"},
                     "warning: GSwitch_SORegistrationCallback: argument 2 of 4 is null, later arguments ignored.\n"
                     "value=1 origin=Command Line\n"},
        CallbackCase{"NullLibraryPath", nullptr, 2, true, {"h", "-TVNArgXSampleGSwitch"},
                     "value=1 origin=Command Line Arg\n"}),
    [](const testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.label); });

// ---- the layers, in a private copy of the probe module ----

struct LayerRow {
  const char* label;
  const char* env;  // "TVN_GSW_ProbeSwitch", or null for unset
  const char* gsw;  // the switch file beside the module, or null for none
  std::vector<std::string> args;
  bool read_before_set;
  int runtime;  // GSwitch_SetByName value, or -1 for no run-time call
  std::string warnings;
  int value;
  // Names the last source that changed the value, which need not be the last one that set it.
  const char* origin;
  const char* pass_on;
  // Command-line and run-time settings also write the variable, so it can differ from env; the
  // .gsw file leaves it alone.
  const char* env_after;  // "TVN_GSW_ProbeSwitch" at the end
};

void PrintTo(const LayerRow& r, std::ostream* os) { *os << r.label; }

std::string run_layer_row(const LayerRow& row) {
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  // The file and the variable must be in place before load(), so that they are there whenever the
  // module first looks for its settings.
  if (row.gsw) module.write(module.beside(".gsw"), row.gsw);
  if (row.env) gen_setenv("TVN_GSW_ProbeSwitch", row.env);
  SwitchProbe probe{};
  if (!module.load() || !probe.resolve(module)) return "probe module not loaded\n";
  // Entry 0 plays the program name; the switches of the row follow it.
  std::vector<std::string> args = {"host"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  Argv argv(args);
  probe.callback(module.path().c_str(), *argv.count(), argv.data());
  // This read exists for its side effect: it marks the switch as used, so a run-time change to
  // another value warns.
  if (row.read_before_set) probe.is_on("ProbeSwitch");
  // The last argument 0 refuses unknown names. Any runtime value from 0 up triggers the call, so
  // -1 is the way to leave it out.
  if (row.runtime >= 0) probe.set_by_name("ProbeSwitch", row.runtime, 0);
  return "value=" + std::to_string(probe.is_on("ProbeSwitch")) + " origin=" + probe.origin("ProbeSwitch") +
         " pass_on=[" + probe.pass_on_args() + "] env=" + env_text("TVN_GSW_ProbeSwitch") + "\n";
}

class SwitchLayers : public SwitchSourceTest, public testing::WithParamInterface<LayerRow> {};

TEST_P(SwitchLayers, LaterSourcesWinAndTheOriginFollowsTheValue) {
  const LayerRow& row = GetParam();
  // The warnings come first because the child prints its report only after all module calls are
  // done.
  std::string expected = row.warnings + "value=" + std::to_string(row.value) + " origin=" + row.origin +
                         " pass_on=[" + row.pass_on + "] env=" + row.env_after + "\n";
  EXPECT_EXIT(finish(run_layer_row(row)), ExitedWithCode(0), StderrIs(expected));
}

constexpr bool kReadFirst = true;
// Must equal the text env_text() returns for a missing variable.
constexpr const char* kUnset = "(unset)";

// The origin follows changes of value, not mentions. GswLastEntryWins goes from 0 to 1 and back to
// 0 and ends as "GSW File", while GswEqualToDefault never leaves 0 and stays "Compiled In".
// CommandLineEqualKeepsOrigin is already 1 from the environment, so -TVNX keeps that origin, yet
// the argument is still passed on. A variable counts only if its whole text is "0" or "1": "11"
// and "true" are ignored without a warning.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchLayers,
    testing::Values(
        LayerRow{"Default", nullptr, nullptr, {}, false, -1, "", 0, "Compiled In", "", kUnset},
        LayerRow{"Env1", "1", nullptr, {}, false, -1, "", 1, "Environment Variable", "", "1"},
        LayerRow{"EnvEqualToDefault", "0", nullptr, {}, false, -1, "", 0, "Compiled In", "", "0"},
        LayerRow{"EnvTrueIgnored", "true", nullptr, {}, false, -1, "", 0, "Compiled In", "", "true"},
        LayerRow{"Env11Ignored", "11", nullptr, {}, false, -1, "", 0, "Compiled In", "", "11"},
        LayerRow{"GswLastEntryWins", nullptr, "# comment\nProbeSwitch 1\nProbeSwitch 0\n", {}, false, -1, "", 0,
                 "GSW File", "", kUnset},
        LayerRow{"GswEqualToDefault", nullptr, "ProbeSwitch 0\n", {}, false, -1, "", 0, "Compiled In", "", kUnset},
        LayerRow{"GswOverEnv", "1", "ProbeSwitch 0\n", {}, false, -1, "", 0, "GSW File", "", "1"},
        LayerRow{"GswNameWithoutCase", "1", "probeswitch 1\n", {}, false, -1, "", 1, "Environment Variable", "", "1"},
        LayerRow{"CommandLineOverGsw", nullptr, "ProbeSwitch 1\n", {"-TVNZProbeSwitch"}, false, -1, "", 0,
                 "Command Line", "-TVNArgZProbeSwitch", "0"},
        LayerRow{"CommandLineEqualKeepsOrigin", "1", nullptr, {"-TVNXProbeSwitch"}, false, -1, "", 1,
                 "Environment Variable", "-TVNArgXProbeSwitch", "1"},
        LayerRow{"ArgForm", nullptr, nullptr, {"-TVNArgXProbeSwitch"}, false, -1, "", 1, "Command Line Arg",
                 "-TVNArgXProbeSwitch", "1"},
        LayerRow{"LaterArgumentWins", nullptr, nullptr, {"-TVNXProbeSwitch", "-TVNArgZProbeSwitch"}, false, -1, "",
                 0, "Command Line Arg", "-TVNArgXProbeSwitch -TVNArgZProbeSwitch", "0"},
        LayerRow{"DoubleDashEndsTheSwitches", nullptr, nullptr, {"-TVNXProbeSwitch", "--", "-TVNZProbeSwitch"},
                 false, -1, "", 1, "Command Line", "-TVNArgXProbeSwitch", "1"},
        LayerRow{"RuntimeOverCommandLine", nullptr, nullptr, {"-TVNXProbeSwitch"}, false, 0, "", 0, "Runtime",
                 "-TVNArgXProbeSwitch -TVNArgZProbeSwitch", "0"},
        LayerRow{"RuntimeAfterARead", nullptr, nullptr, {}, kReadFirst, 1,
                 "warning: Changing switch ProbeSwitch which has been used in the past.\n", 1, "Runtime",
                 "-TVNArgXProbeSwitch", "1"},
        LayerRow{"RuntimeEqualKeepsOrigin", "1", nullptr, {}, kReadFirst, 1, "", 1, "Environment Variable",
                 "-TVNArgXProbeSwitch", "1"},
        LayerRow{"UnknownGswEntry", nullptr, "Unknown 1\nProbeSwitch 1\n", {}, false, -1,
                 "warning: Unknown switch specified in .gsw file: Unknown\n", 1, "GSW File", "", kUnset},
        LayerRow{"UnknownPlainArgument", nullptr, nullptr, {"-TVNZFoo"}, false, -1,
                 "warning: No TVN switch found for Foo, ignoring\n", 0, "Compiled In", "-TVNArgZFoo", kUnset},
        LayerRow{"EmptyName", nullptr, nullptr, {"-TVNX"}, false, -1,
                 "warning: No TVN XSwitch name specified, ignoring argument.\n", 0, "Compiled In", "", kUnset}),
    [](const testing::TestParamInfo<LayerRow>& info) { return std::string(info.param.label); });

// ---- the switch file ----

std::string read_damaged_gsw() {
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  module.write(module.beside(".gsw"),
               "ProbeSwitch\n"
               "ProbeSwitch x\n"
               "ProbeSwitch 2\n"
               "ProbeSwitch 1 x\n"
               "ProbeSwitch +1\n"
               "   # indented comment\n"
               "\t \f\n"
               "ProbeOnSwitch\t0\r\n"
               "ProbeSwitch -1\n"
               "ProbeSwitch 99999999999\n"
               "\xC3\xA9 1\r"
               "ProbeSwitch=1\n"
               "  ProbeSwitch 01  \t");
  SwitchProbe probe{};
  if (!module.load() || !probe.resolve(module)) return "probe module not loaded\n";
  std::string out;
  // No callback is made in this scenario, so the values show that the switch file takes effect
  // without arguments from a host.
  for (const char* name : {"ProbeSwitch", "ProbeOnSwitch"}) {
    out += std::string(name) + "=" + std::to_string(probe.is_on(name)) + " " + probe.origin(name) + "\n";
  }
  return out;
}

TEST_F(SwitchSourceTest, DamagedGswLinesWarnWithTheirNumbersAndReadingGoesOn) {
  EXPECT_EXIT(finish(read_damaged_gsw()), ExitedWithCode(0),
              StderrIs("warning: Invalid switch format on line 1: ProbeSwitch\n"
                       "warning: Invalid switch value format on line 2 for switch ProbeSwitch\n"
                       "warning: Invalid switch value 2 on line 3 for switch ProbeSwitch\n"
                       "warning: Trailing garbage after switch on line 4 for switch ProbeSwitch\n"
                       "warning: Trailing garbage after switch on line 5 for switch ProbeSwitch\n"
                       "warning: Invalid switch value -1 on line 9 for switch ProbeSwitch\n"
                       "warning: Invalid switch value 2147483647 on line 10 for switch ProbeSwitch\n"
                       "warning: Invalid switch format on line 11: \xC3\xA9 1\n"
                       "warning: Invalid switch format on line 12: ProbeSwitch=1\n"
                       "ProbeSwitch=1 GSW File\n"
                       "ProbeOnSwitch=0 GSW File\n"));
}

// A switch file that is a FIFO (a start would wait for a writer) or a device
// (a start would read without end): refused with a warning, as if absent.
std::string read_gsw_that_is_no_file(bool fifo) {
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  std::string gsw = module.beside(".gsw");
  if (fifo) {
    // A failed mkfifo gives a different report, so the test fails instead of passing with no
    // switch file at all.
    if (::mkfifo(gsw.c_str(), 0600) != 0) return "no fifo\n";
  } else {
    // The link leads to a character device that returns zero bytes without end; the file type that
    // counts is that of the target, not of the link.
    std::filesystem::create_symlink("/dev/zero", gsw);
  }
  SwitchProbe probe{};
  if (!module.load() || !probe.resolve(module)) return "probe module not loaded\n";
  return "ProbeSwitch=" + std::to_string(probe.is_on("ProbeSwitch")) + " " + probe.origin("ProbeSwitch") + "\n";
}

TEST_F(SwitchSourceTest, AGswThatIsNoRegularFileIsRefusedWithoutWaiting) {
  // EXPECT_EXIT waits for its child without a time limit, so a blocked start would hang the test
  // run. The object lives to the end of the test and spans both rounds of the loop.
  Watchdog dog(std::chrono::seconds(60), "a start over a switch file that is no regular file");
  for (bool fifo : {true, false}) {
    // The copy's directory is not known here, so a pattern replaces the exact text. MatchesRegex
    // must match all of stderr, which still rules out further warnings.
    EXPECT_EXIT(finish(read_gsw_that_is_no_file(fifo)), ExitedWithCode(0),
                testing::MatchesRegex("warning: .*/probe\\.gsw is not a regular file: it is not read\n"
                                      "ProbeSwitch=0 Compiled In\n"));
  }
}

// A line quoted in a warning comes without its control characters, so that
// a switch file cannot drive the terminal that shows the warning.
std::string read_gsw_with_control_characters() {
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  // The line holds a set-title sequence, a clear-screen sequence and a DEL byte. Dropping only the
  // control bytes leaves "]0;title" and "[2J" as plain text in the warning. The line is no valid
  // entry, so the switch keeps its 0.
  module.write(module.beside(".gsw"), "Probe\x1b]0;title\x07\x1b[2JSwitch\x7f 1\n");
  SwitchProbe probe{};
  if (!module.load() || !probe.resolve(module)) return "probe module not loaded\n";
  return "ProbeSwitch=" + std::to_string(probe.is_on("ProbeSwitch")) + "\n";
}

TEST_F(SwitchSourceTest, WarningsQuoteGswLinesWithoutControlCharacters) {
  EXPECT_EXIT(finish(read_gsw_with_control_characters()), ExitedWithCode(0),
              StderrIs("warning: Invalid switch format on line 1: Probe]0;title[2JSwitch 1\n"
                       "ProbeSwitch=0\n"));
}

std::string module_finds_its_own_file_and_records() {
  ModuleCopy module(SWITCH_PROBE_MODULE_PATH, "probe.so");
  SwitchProbe probe{};
  if (!module.load() || !probe.resolve(module)) return "probe module not loaded\n";
  // Both answers have to be about the loaded copy: the path is compared with the copy's own path,
  // not that of the test program or of the module it was copied from.
  return std::string("own_name=") + std::to_string(module.path() == probe.module_file_name()) +
         " records=" + std::to_string(probe.section_records()) + "\n";
}

TEST_F(SwitchSourceTest, ALoadedModuleFindsItsOwnFileAndItsOwnRecords) {
  EXPECT_EXIT(finish(module_finds_its_own_file_and_records()), ExitedWithCode(0),
              StderrIs("own_name=1 records=5\n"));
}

}  // namespace
