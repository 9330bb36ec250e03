/*
 * Tests the switch library from inside a program that defines switches of its own: name hashing,
 * source path comparison, registration, reading and setting, and the search for the records'
 * section in the running image. Scenario functions such as same_definition_twice() make library
 * calls in a fixed order and return a text, which finish() prints to stderr before it exits with
 * 0. The parent compares the child's whole stderr with StderrIs(), so an expected text has the
 * library's warnings first and the report last. Checks of plain functions, such as the hash, run
 * directly in the parent.
 */
#include "gen_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen_switchsrc.h"
#include "indgen.h"
#include "pass_on_list.h"
#include "prog_name_scope.h"

// Two switches of this test program, beside the library's "SampleGSwitch".
GSWITCH_DEFINE(TestOffSwitch, 0);
// A further definition in this program adds a record to its section, so the count of 5 in
// SwitchImageSection and the list of names in FirstReadRegistersEveryRecordWithItsDefault must
// grow with it.
GSWITCH_DEFINE(TestOnSwitch, 1);

extern "C" {
// The linker supplies these bounds of the "gswitch" section. Weak lets the program link without
// such a section, and hidden binds the names to this module's own section instead of another
// module's.
extern GSwitch __start_gswitch[] __attribute__((weak, visibility("hidden")));
extern GSwitch __stop_gswitch[] __attribute__((weak, visibility("hidden")));
}

namespace {

using testing::ExitedWithCode;

// Equality covers the whole of stderr, so one extra or missing warning fails the test; a plain
// string given to EXPECT_EXIT would be a regular expression that may match any part.
testing::Matcher<const std::string&> StderrIs(const std::string& text) { return testing::Eq(text); }

// The report is an argument and so is complete before this body runs, which puts the warnings
// raised while building it ahead of it on stderr.
[[noreturn]] void finish(const std::string& report) {
  std::fputs(report.c_str(), stderr);
  std::exit(0);
}

// The values are positional and must follow the field order of GSwitch. The record keeps the name
// and file pointers, not copies, so both texts must outlive it; the callers here pass literals.
GSwitch make_record(const char* name, int value, const char* file, int line) {
  return GSwitch{name, static_cast<uint8_t>(value), nullptr, 0, 0, 0, GSWITCH_ORIGIN_COMPILED_IN, file, line};
}

// Reads the value through real_switch_ptr, so the record must be registered first. It does not
// count as a read of the switch: SetChangesTheOriginOnlyWithTheValue calls it between two sets and
// expects no warning.
std::string state(const GSwitch* s) {
  return std::string(s->name) + "=" + std::to_string(s->real_switch_ptr->value) + " " + GSwitch_OriginName(s) + "\n";
}

void init_without_arguments() { GSwitch_Init(nullptr, nullptr); }

// Registration and initialisation are once per process: every test that
// reads or changes a switch runs in a fresh child process.
class SwitchTest : public testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child, which so begins with nothing
  // registered. The child runs the test body again up to its own EXPECT_EXIT.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  ProgNameScope m_name{nullptr};
};

TEST(SwitchHash, FoldsAsciiCaseAndMultipliesBy37) {
  // Letters fold to lower case first: 'a' is 97 and 'b' is 98, so 97 * 37 + 98 = 3687. That is
  // below the bucket count, so the remainder further down is the same number.
  EXPECT_EQ(GSwitch_Hash("Ab"), 3687u);
  EXPECT_EQ(GSwitch_Hash("aB"), 3687u);
  EXPECT_EQ(GSwitch_Hash("Ab") % GSWITCH_BUCKETS, 3687u);
  EXPECT_EQ(GSwitch_Hash(""), 0u);
  // Wraps modulo 2^64 and keeps bytes above 127 unsigned.
  std::string long_name(40, 'z');
  uint64_t h = 0;
  for (char c : long_name) h = h * 37 + static_cast<unsigned char>(c);
  EXPECT_EQ(GSwitch_Hash(long_name.c_str()), h);
  // With a signed char this byte would be negative and extend to a huge 64-bit value instead of
  // 233.
  EXPECT_EQ(GSwitch_Hash("\xE9"), 0xE9u);
}

TEST(SwitchHash, NullNameIsAnInternalError) {
  // This test does not use the SwitchTest fixture, so it has to choose the death test style
  // itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GSwitch_Hash(nullptr), ExitedWithCode(1), "Assertion .* failed in");
}

TEST(SwitchSameSourceFile, ComparesWithoutLetterCaseAndEitherSeparator) {
  // A null path counts as an empty one, and only ASCII letters fold: the last pair would be equal
  // under Latin-1 rules but must stay different here.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"src/a.cpp", "SRC\\A.CPP", true}, {"src/a.cpp", "src/a.cpp", true}, {"src/a.cpp", "src/a.cp", false},
      {"a/b", "a\\c", false},            {"a_b", "a-b", false},             {nullptr, "", true},
      {nullptr, nullptr, true},          {"x", nullptr, false},             {"\xC9", "\xE9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GSwitch_SameSourceFile(c.a, c.b), c.same) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST(SwitchOriginName, NamesEveryOrigin) {
  const char* names[] = {"Compiled In",  "Environment Variable", "GSW File", "Command Line",
                         "Command Line Arg", "Runtime",          "Unknown"};
  for (uint32_t origin = 0; origin < 7; ++origin) {
    GSwitch s = make_record("X", 0, "f", 1);
    // The first six origins are numbered in the order of the names; 77 stands in for a number
    // outside that range, which must give "Unknown" and not read past a table.
    s.origin = origin == 6 ? 77 : origin;
    EXPECT_STREQ(GSwitch_OriginName(&s), names[origin]);
  }
}

TEST(SwitchImageSection, BoundsThisProgramsRecords) {
  // The second argument picks the bound: 0 gives the start of the section and 1 its end, one past
  // the last record, so the pointer difference below is the number of records.
  auto* first = static_cast<GSwitch*>(gen_find_image_section("gswitch", 0));
  auto* last = static_cast<GSwitch*>(gen_find_image_section("gswitch", 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, __start_gswitch);
  EXPECT_EQ(last, __stop_gswitch);
  EXPECT_EQ(last - first, 5);
  EXPECT_EQ(gen_find_image_section("gswitch1", 0), nullptr);   // 8 characters, no such section
  EXPECT_EQ(gen_find_image_section("gswitch12", 0), nullptr);  // longer than 8
  EXPECT_EQ(gen_find_image_section(nullptr, 0), nullptr);
  auto* text = static_cast<char*>(gen_find_image_section(".text", 0));
  auto* text_end = static_cast<char*>(gen_find_image_section(".text", 1));
  // The address of a library function linked into this program shows that the bounds enclose real
  // code of this image.
  auto* code = reinterpret_cast<char*>(&GSwitch_Hash);
  EXPECT_TRUE(text <= code && code < text_end);
}

std::string read_defaults_and_list() {
  // These reads come before GSwitch_Init on purpose: the first use has to register the records and
  // still return the compiled-in defaults.
  std::string out = std::string("off=") + std::to_string(GSWITCH_IS_ON(TestOffSwitch)) +
                    " on=" + std::to_string(GSWITCH_IS_ON(TestOnSwitch)) + "\n";
  init_without_arguments();
  int count = 0;
  GSwitch** all = nullptr;
  GSwitch_GetAll(&count, &all);
  for (int i = 0; i < count; ++i) out += state(all[i]);
  // The caller owns the array of pointers and gives it back through the library's own hook; the
  // records it points to are not freed.
  gen_hook_free(all);
  return out;
}

TEST_F(SwitchTest, FirstReadRegistersEveryRecordWithItsDefault) {
  // Bucket order: the hashes modulo 8419 of the five names.
  std::string expected = "off=0 on=1\n";
  struct Named {
    const char* name;
    int value;
  } names[] = {{"SampleGSwitch", 0}, {"TestOffSwitch", 0}, {"TestOnSwitch", 1}, {"VarloLogArgsOnStartup", 1},
               {"HostProcessorsEnvVariable", 1}};
  // Sorting by the library's own hash avoids a fixed order in the test. It leaves the order of two
  // names in one bucket open, so the names have to fall into different buckets.
  std::sort(std::begin(names), std::end(names), [](const Named& a, const Named& b) {
    return GSwitch_Hash(a.name) % GSWITCH_BUCKETS < GSwitch_Hash(b.name) % GSWITCH_BUCKETS;
  });
  for (const Named& n : names) expected += std::string(n.name) + "=" + std::to_string(n.value) + " Compiled In\n";
  EXPECT_EXIT(finish(read_defaults_and_list()), ExitedWithCode(0), StderrIs(expected));
}

GSwitch dup_a = make_record("Twice", 0, "dir/same.cpp", 10);
GSwitch dup_b = make_record("twice", 0, "DIR\\Same.cpp", 10);

// The first read registers dup_a; the second finds that name taken and points dup_b at dup_a. The
// set through dup_b therefore shows when dup_a is read, while the warnings use dup_b's spelling
// "twice".
std::string same_definition_twice() {
  GSwitch_IsOn(&dup_a);
  GSwitch_IsOn(&dup_b);
  GSwitch_Set(&dup_b, true);
  return std::string("shared=") + std::to_string(dup_b.real_switch_ptr == &dup_a) +
         " a=" + std::to_string(GSwitch_IsOn(&dup_a)) + " lookup=" + std::to_string(GSwitch_Lookup("TWICE") == &dup_a) +
         "\n";
}

TEST_F(SwitchTest, TheSameDefinitionSeenTwiceIsOneSwitch) {
  EXPECT_EXIT(finish(same_definition_twice()), ExitedWithCode(0),
              StderrIs("warning: Attempting to modify switch twice that was used before being initialized.\n"
                       "warning: Changing switch twice which has been used in the past.\n"
                       "shared=1 a=1 lookup=1\n"));
}

GSwitch in_b = make_record("X", 0, "b", 1);
GSwitch in_a = make_record("X", 0, "a", 1);
GSwitch line_10 = make_record("Y", 0, "a.cpp", 10);
GSwitch line_20 = make_record("Y", 0, "A.CPP", 20);
GSwitch late = make_record("Late", 0, "late.cpp", 1);

TEST_F(SwitchTest, DuplicateDefinitionsEndTheProcess) {
  EXPECT_EXIT((GSwitch_Register(&in_b), GSwitch_Register(&in_a)), ExitedWithCode(1),
              StderrIs("fatal: Error: GSwitch X is defined in multiple files (a, b)\n"));
  EXPECT_EXIT((GSwitch_Register(&line_10), GSwitch_Register(&line_20)), ExitedWithCode(1),
              StderrIs("fatal: Error: GSwitch Y is defined on multiple lines of the same file: a.cpp#(20,10)\n"));
  EXPECT_EXIT((init_without_arguments(), GSwitch_Register(&late)), ExitedWithCode(1),
              StderrIs("fatal: Switch Late being registered after initialization is complete.\n"));
}

TEST_F(SwitchTest, InsertRefusesASecondEntryOfTheSameName) {
  // A static registry starts zeroed, thus empty, and is separate from the one the process uses.
  // GSwitch_Insert does not merge equal names as registration does; it asserts.
  static GSwitchRegistry registry;
  static GSwitch one = make_record("Same", 0, "f", 1);
  static GSwitch two = make_record("SAME", 0, "f", 2);
  EXPECT_EXIT((GSwitch_Insert(&registry, &one), GSwitch_Insert(&registry, &two)), ExitedWithCode(1),
              "Assertion .* failed in");
  EXPECT_EXIT(GSwitch_Find(nullptr, "x"), ExitedWithCode(1), "Assertion .* failed in");
  EXPECT_EXIT(GSwitch_GetAll(nullptr, nullptr), ExitedWithCode(1), "Assertion .* failed in");
}

GSwitch stranger = make_record("Stranger", 0, "s.cpp", 1);

// The late read returns 1 although the stored value is 0, and the set is refused. The fields are
// read directly because state() needs a registered record.
std::string unregistered_after_init() {
  init_without_arguments();
  bool read = GSwitch_IsOn(&stranger);
  GSwitch_Set(&stranger, true);
  return "read=" + std::to_string(read) + " value=" + std::to_string(stranger.value) +
         " registered=" + std::to_string(stranger.registered) + "\n";
}

TEST_F(SwitchTest, UnregisteredSwitchAfterInitReadsOnAndIsNotChanged) {
  EXPECT_EXIT(finish(unregistered_after_init()), ExitedWithCode(0),
              StderrIs("error: Unregistered switch Stranger is being used after switch initialization is complete.\n"
                       "error: Unregistered switch Stranger is being modified after switch initialization is "
                       "complete.\nread=1 value=0 registered=0\n"));
}

std::string set_keeps_origin_of_equal_value() {
  // Setting the value a switch already has leaves the origin at "Compiled In"; the set to false
  // below changes the value and makes it "Runtime".
  GSwitch_Set(&gswitch_TestOnSwitch, true);
  std::string out = state(&gswitch_TestOnSwitch);
  GSwitch_Set(&gswitch_TestOnSwitch, false);
  out += state(&gswitch_TestOnSwitch);
  init_without_arguments();
  GSwitch_Set(&gswitch_TestOffSwitch, true);  // never read: no warning
  return out + state(&gswitch_TestOffSwitch);
}

TEST_F(SwitchTest, SetChangesTheOriginOnlyWithTheValue) {
  EXPECT_EXIT(finish(set_keeps_origin_of_equal_value()), ExitedWithCode(0),
              StderrIs("TestOnSwitch=1 Compiled In\nTestOnSwitch=0 Runtime\nTestOffSwitch=1 Runtime\n"));
}

// The read before initialisation causes the first warning and having been read at all causes the
// second. A switch read only after initialisation gets just the second, as in set_by_name_cases().
std::string set_after_reads_before_and_after_init() {
  GSWITCH_IS_ON(TestOffSwitch);
  init_without_arguments();
  GSWITCH_IS_ON(TestOffSwitch);
  GSwitch_Set(&gswitch_TestOffSwitch, true);
  return state(&gswitch_TestOffSwitch);
}

TEST_F(SwitchTest, SetOfASwitchReadBeforeInitWarnsTwice) {
  EXPECT_EXIT(finish(set_after_reads_before_and_after_init()), ExitedWithCode(0),
              StderrIs("warning: Attempting to modify switch TestOffSwitch that was used before being initialized.\n"
                       "warning: Changing switch TestOffSwitch which has been used in the past.\n"
                       "TestOffSwitch=1 Runtime\n"));
}

// The third argument says whether an unknown name is accepted: with true it returns 1 silently and
// is passed on, with false it warns, returns 0 and leaves no entry. Empty and null names return 0
// even when unknown ones are accepted.
std::string set_by_name_cases() {
  std::string out = "before_init=" + std::to_string(GSwitch_SetByName("TestOffSwitch", true, false)) + "\n";
  init_without_arguments();
  GSWITCH_IS_ON(TestOnSwitch);
  out += "unknown_accepted=" + std::to_string(GSwitch_SetByName("unknown", true, true)) + "\n";
  out += "unknown_refused=" + std::to_string(GSwitch_SetByName("unknown", true, false)) + "\n";
  out += "empty=" + std::to_string(GSwitch_SetByName("", true, true)) +
         " null=" + std::to_string(GSwitch_SetByName(nullptr, true, true)) + "\n";
  out += "known=" + std::to_string(GSwitch_SetByName("testonswitch", false, false)) + " ";
  out += state(&gswitch_TestOnSwitch);
  // Setting an equal value gives no warning but still adds an entry to the pass-on list, spelled
  // as the caller wrote it.
  out += "same=" + std::to_string(GSwitch_SetByName("TestOnSwitch", false, false)) + "\n";
  const char* env = std::getenv("TVN_GSW_unknown");
  return out + "pass_on=" + pass_on_list() + " env=" + (env ? env : "(unset)") + "\n";
}

TEST_F(SwitchTest, SetByNameAfterInitOnlyAndRecordsThePassOn) {
  EXPECT_EXIT(finish(set_by_name_cases()), ExitedWithCode(0),
              StderrIs("error: Attempted to modify switch by name before initialization is done.\n"
                       "warning: Unknown switch name unknown, ignoring.\n"
                       "warning: Changing switch testonswitch which has been used in the past.\n"
                       "before_init=0\n"
                       "unknown_accepted=1\n"
                       "unknown_refused=0\n"
                       "empty=0 null=0\n"
                       "known=1 TestOnSwitch=0 Runtime\n"
                       "same=1\n"
                       "pass_on=-TVNArgXunknown -TVNArgZtestonswitch -TVNArgZTestOnSwitch env=1\n"));
}

// A null name is an ordinary miss here, unlike in GSwitch_Hash, where it ends the process.
TEST(SwitchLookup, NullNameFindsNothing) { EXPECT_EQ(GSwitch_Lookup(nullptr), nullptr); }

}  // namespace
