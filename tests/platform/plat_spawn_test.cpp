#include "plat_spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

// Written out from the C runtime's rules, not from our quoting.
const SplitCase kSplitCases[] = {
    {"prog", {"prog"}},
    {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
    {"prog\\ a", {"prog\\", "a"}},
    {"p a\tb   c", {"p", "a", "b", "c"}},
    {"p \"a b\"", {"p", "a b"}},
    {"p \"\"", {"p", ""}},
    {"p \"\" x", {"p", "", "x"}},
    {"p a\\\\b", {"p", "a\\\\b"}},
    {"p a\\\"b", {"p", "a\"b"}},
    {"p a\\\\\"b c\"", {"p", "a\\b c"}},
    {"p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"p \"c:\\dir\\\\\"", {"p", "c:\\dir\\"}},
    {"p \"a\"\"b\"", {"p", "a\"b"}},
    {"p \"a\"\"\"", {"p", "a\""}},
    {"p a\"b c\"d", {"p", "ab cd"}},
    {"p \"unclosed x", {"p", "unclosed x"}},
    {"p x   ", {"p", "x"}},
    {"\"pr\\\"og\" y", {"pr\\og y"}},
};

TEST(PlatSplitWinCommandLine, FollowsTheRuntimeRules) {
  for (const SplitCase& c : kSplitCases) EXPECT_EQ(plat_split_win_command_line(c.line), c.args) << c.line;
}

TEST(PlatSplitWinCommandLine, NullGivesNothing) { EXPECT_TRUE(plat_split_win_command_line(nullptr).empty()); }

}  // namespace
