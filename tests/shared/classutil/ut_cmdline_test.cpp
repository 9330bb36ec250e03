/*
 * Checks the routines that cut a command line into a null-terminated char* list, edit such a list
 * in place, and run a program while collecting its output. Lists are compared as string vectors
 * through words_of, which also checks the null that must follow the last word. Whole lists go back
 * through ut_free_argv, while single strings such as a taken option value go to gen_hook_free. The
 * run tests start a probe program steered by environment variables and parse the report it prints
 * to learn which arguments reached it.
 */
#include "ut_cmdline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env_scope.h"
#include "indgen.h"
#include "awkward_args.h"
#include "probe_report.h"
#include "ut_string.h"
#include "ut_stringlist.h"
#include "watchdog.h"

namespace {

// The first count entries must be non-null, since each becomes a std::string. Even with count 0
// the list must be a real array, because list[0] is then read as the terminator.
std::vector<std::string> words_of(char** list, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(list[i]);
  EXPECT_EQ(list[count], nullptr);
  return out;
}

// Copies the words out before the list is freed, so the result owns its text and callers have
// nothing to release.
std::vector<std::string> split(const char* text, bool dash, bool decode) {
  int count = -1;
  char** list = ut_split_command_line(text, &count, dash, decode);
  std::vector<std::string> out = words_of(list, count);
  ut_free_argv(list);
  return out;
}

struct SplitCase {
  const char* text;
  bool dash;
  bool decode;
  std::vector<std::string> words;
};

const SplitCase kSplitCases[] = {
    {"a \"b c\" d", false, false, {"a", "b c", "d"}},
    {"'x\"y' z", false, false, {"x\"y", "z"}},
    {"\"it's\"", false, false, {"it's"}},
    {"f\\ g", false, false, {"f\\ g"}},
    {"f\\ g", false, true, {"f g"}},
    {"a\\tb \\\"q\\\"", false, true, {"a\tb", "\"q\""}},
    {"\"\" x", false, false, {"", "x"}},
    {"'' x", false, false, {"", "x"}},
    {"   x", false, false, {"", "x"}},
    {"x \t ", false, false, {"x"}},
    {"o v", true, false, {"-o", "v"}},
    {"", false, false, {}},
    {"a\"b c\"d e", false, false, {"ab cd", "e"}},
    {"'open quote rest", false, false, {"open quote rest"}},
};

TEST(UtSplitCommandLine, Table) {
  for (const SplitCase& c : kSplitCases) EXPECT_EQ(split(c.text, c.dash, c.decode), c.words) << c.text;
  // Starting from -1 shows that the call itself stores 0 for null text; the list it returns is
  // still handed to ut_free_argv.
  int count = -1;
  char** list = ut_split_command_line(nullptr, &count, false, false);
  EXPECT_EQ(count, 0);
  ut_free_argv(list);
}

TEST(UtSplitCommandLine, ManyWordsGrowTheTable) {
  std::string text;
  // The text ends in a blank, so the count of 45 also shows that no empty last word is added.
  for (int i = 0; i < 45; ++i) text += "w" + std::to_string(i) + " ";
  std::vector<std::string> words = split(text.c_str(), false, false);
  ASSERT_EQ(words.size(), 45u);
  EXPECT_EQ(words[44], "w44");
}

TEST(UtSplitCommandLine, ToListDecodesAndDashes) {
  // The literal holds a backslash followed by x41, which decodes to A and gives cA. The dash goes
  // on the first word only.
  StringList* list = ut_split_command_line_to_list("o 'a b' c\\x41", true);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  for (StringListNode* n = list->head(); n; n = n->next) got.push_back(n->text.c_str());
  EXPECT_EQ(got, (std::vector<std::string>{"-o", "a b", "cA"}));
  delete list;
  EXPECT_EQ(ut_split_command_line_to_list("  ", false) == nullptr, false);
  // Empty text gives null rather than an empty list, so a caller has to test the pointer before
  // walking it.
  EXPECT_EQ(ut_split_command_line_to_list("", false), nullptr);
}

// Each test starts with the three words -p, 5 and x. The edit calls take the addresses of list and
// count because both can change, and TearDown frees whatever list points to by then.
class ArgvEdit : public ::testing::Test {
 protected:
  void SetUp() override { list = ut_split_command_line("-p 5 x", &count, false, false); }
  void TearDown() override { ut_free_argv(list); }
  char** list = nullptr;
  int count = 0;
};

TEST_F(ArgvEdit, TakeOption) {
  // Taking -p removes it together with the word after it, which leaves only x. The caller owns the
  // returned value.
  char* value = ut_argv_take_option(&list, &count, "-p");
  EXPECT_STREQ(value, "5");
  gen_hook_free(value);
  EXPECT_EQ(words_of(list, count), (std::vector<std::string>{"x"}));
  // x is the last word, so no value follows it and the result is null.
  EXPECT_EQ(ut_argv_take_option(&list, &count, "x"), nullptr);
  EXPECT_EQ(ut_argv_take_option(&list, &count, nullptr), nullptr);
}

TEST_F(ArgvEdit, InsertRemoveAndCopy) {
  // Inserting at count appends. By the time of the calls with 9 and -1 the list has five words, so
  // both indexes are out of range and change nothing.
  ut_argv_insert(&list, &count, count, "end");
  ut_argv_insert(&list, &count, 0, "first");
  ut_argv_insert(&list, &count, 9, "ignored");
  ut_argv_insert(&list, &count, -1, "ignored");
  EXPECT_EQ(words_of(list, count), (std::vector<std::string>{"first", "-p", "5", "x", "end"}));
  const char* more[] = {"m1", "m2", nullptr};
  // The new words go in before index 2, pushing 5 to index 4. A source that holds just its
  // terminator inserts nothing.
  ut_argv_insert_all(&list, &count, 2, more);
  const char* none[] = {nullptr};
  ut_argv_insert_all(&list, &count, 0, none);
  EXPECT_EQ(words_of(list, count), (std::vector<std::string>{"first", "-p", "m1", "m2", "5", "x", "end"}));
  EXPECT_TRUE(ut_argv_remove(&list, &count, "m1"));
  // Matching takes whole words: m is only the start of m2, so nothing is removed.
  EXPECT_FALSE(ut_argv_remove(&list, &count, "m"));
  EXPECT_FALSE(ut_argv_remove(&list, &count, nullptr));
  // An index equal to count refers to the terminator, not to a word, so the list stays as it is;
  // index 0 then removes first.
  ut_argv_remove_at(&list, &count, count);
  ut_argv_remove_at(&list, &count, 0);
  EXPECT_EQ(words_of(list, count), (std::vector<std::string>{"-p", "m2", "5", "x", "end"}));
  // The limit of 2 cuts the copy short, and the copy gets a terminator of its own.
  char** copy = ut_copy_argv(list, 2);
  EXPECT_EQ(words_of(copy, 2), (std::vector<std::string>{"-p", "m2"}));
  ut_free_argv(copy);
  ut_free_argv(nullptr);
}

// A count beyond the null entry copies nothing past it, so the copy is a
// list that ut_free_argv frees whole.
TEST(UtCopyArgv, StopsAtTheNullEntry) {
  char* argv[] = {const_cast<char*>("a"), nullptr, const_cast<char*>("beyond")};
  char** copy = ut_copy_argv(argv, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[0], "a");
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_EQ(copy[2], nullptr);
  // A count of 3 gives the copy four slots, the last one for the terminator.
  EXPECT_EQ(copy[3], nullptr);
  ut_free_argv(copy);
}

TEST(UtPrefixDash, ReplacesTheText) {
  // Four bytes take in the terminator of opt. The pointer is passed by address because the call
  // replaces it, so the text is freed through the updated pointer.
  char* text = static_cast<char*>(gen_memdup("opt", 4));
  ut_prefix_dash(&text);
  EXPECT_STREQ(text, "-opt");
  gen_hook_free(text);
  char* none = nullptr;
  ut_prefix_dash(&none);
  EXPECT_EQ(none, nullptr);
  ut_prefix_dash(nullptr);
}

TEST(UtRunCommand, CapturesArgumentsOutputAndExitCode) {
  Watchdog watchdog;
  EnvScope code("ARGV_PROBE_EXIT", "6");
  EnvScope err("ARGV_PROBE_STDERR", "E");
  std::vector<std::string> expected;
  // The last word ends in a lone backslash, which has nothing to escape and must reach the program
  // unchanged.
  std::string line = probe_stem() + awkward_command_text(&AwkwardArg::split_text, &expected) + " last\\";
  expected.push_back("last\\");
  char* out = nullptr;
  char* errtext = nullptr;
  int out_len = -1, err_len = -1, status = -1;
  ASSERT_TRUE(ut_run_command(line.c_str(), &out, &errtext, &out_len, &err_len, &status));
  EXPECT_EQ(status, 6);
  EXPECT_STREQ(errtext, "E");
  EXPECT_EQ(err_len, 1);
  ProbeReport r = parse_probe_report(out);
  EXPECT_EQ(static_cast<int>(std::string(out).size()), out_len);
  // The first reported argument is the program itself, so the comparison starts at the second.
  EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()), expected);
  gen_hook_free(out);
  gen_hook_free(errtext);
}

TEST(UtRunCommand, FailureLeavesTheOutsAlone) {
  Watchdog watchdog;
  // The address 1 is only a marker to compare with and must not be dereferenced or freed. It and
  // 77 survive because a program that cannot be started stores no results.
  char* out = reinterpret_cast<char*>(1);
  int status = 77;
  EXPECT_FALSE(ut_run_command("/no/such/program x", &out, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(out, reinterpret_cast<char*>(1));
  EXPECT_EQ(status, 77);
}

TEST(UtRunCaptureText, StandardErrorComesFirst) {
  Watchdog watchdog;
  EnvScope err("ARGV_PROBE_STDERR", "E");
  UTString text;
  bool had_err = false;
  int status = -1;
  ASSERT_TRUE(ut_run_capture_text(text, (probe_stem() + " O").c_str(), true, true, &had_err, &status));
  EXPECT_TRUE(had_err);
  EXPECT_EQ(status, 0);
  // The error text is the single byte E, so the report is parsed from index 1.
  std::string got = text.c_str();
  ASSERT_EQ(got.substr(0, 1), "E");
  EXPECT_EQ(parse_probe_report(got.substr(1)).args.at(1), "O");
  // The error variable is still in force, yet with both flags false had_err is reset to false.
  // With the report sent to /dev/null the text becomes null, which also discards what the first
  // run left in it.
  EnvScope quiet("ARGV_PROBE_OUT", "/dev/null");
  ASSERT_TRUE(ut_run_capture_text(text, (probe_stem() + " O").c_str(), false, false, &had_err, &status));
  EXPECT_FALSE(had_err);
  EXPECT_TRUE(text.isNull());
}

}  // namespace
