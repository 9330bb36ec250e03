#include "plat_spawn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cwd_scope.h"
#include "env_scope.h"
#include "planted_program.h"
#include "plat_wait.h"
#include "scratch_dir.h"
#include "watchdog.h"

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

namespace fs = std::filesystem;

// Which program a start runs. The layout: "here" is the current directory,
// "there" the child's working directory, bin1 and bin2 the directories that
// PATH may name; every planted program is a script that writes the path it
// was run from.
struct LookupCase {
  const char* name;
  std::vector<std::string> programs;  // planted, relative to the scratch directory
  const char* path;                   // PATH, its entries relative to the scratch directory
  const char* program;                // the request's program, or null
  const char* line;                   // the command line
  const char* directory;              // the child's working directory, or null
  const char* ran;                    // the program expected to run, or null: none is found
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

const LookupCase kLookupCases[] = {
    {"DirectoriesComeBeforeCandidates", {"bin1/tool", "bin2/tool.exe"}, "bin1:bin2", "tool.exe", "tool", nullptr,
     "bin1/tool"},
    {"DirectoriesComeBeforeCandidatesFromTheLine", {"bin1/tool", "bin2/tool.exe"}, "bin1:bin2", nullptr, "tool",
     nullptr, "bin1/tool"},
    {"TheExeFormComesFirstInOneDirectory", {"bin1/tool", "bin1/tool.exe"}, "bin1", nullptr, "tool", nullptr,
     "bin1/tool.exe"},
    {"PathWinsOverTheCurrentDirectory", {"here/tool.exe", "bin1/tool"}, "bin1", "tool.exe", "tool", nullptr,
     "bin1/tool"},
    {"NeverFromTheCurrentDirectory", {"here/tool.exe", "here/tool"}, ":bin1:", "tool.exe", "tool", nullptr, nullptr},
    {"NeverFromTheCurrentDirectoryByTheLine", {"here/tool.exe", "here/tool"}, ":bin1:", nullptr, "tool.exe",
     nullptr, nullptr},
    {"NeverFromTheChildsDirectory", {"there/tool.exe", "there/tool"}, "bin1", nullptr, "tool.exe", "there", nullptr},
    {"ADirectoryPartIsUsedAsGiven", {"here/sub/tool", "there/sub/tool"}, "bin1", nullptr, "sub/tool", "there",
     "here/sub/tool"},
    {"ANamedDirectoryPartFallsBackToTheBareName", {"here/sub/tool"}, "bin1", "sub/tool.exe", "tool", "there",
     "here/sub/tool"},
};

class PlatSpawnLookup : public ::testing::TestWithParam<LookupCase> {
 protected:
  ScratchDir dir;
  std::string ran = dir.path("ran");
  EnvScope report{"RAN_OUT", ran.c_str()};
  Watchdog watchdog;

  std::string path_of(const std::string& entries) {
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t colon = entries.find(':', start);
      std::string entry = entries.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      out += entry.empty() ? entry : dir.path(entry);
      if (colon == std::string::npos) return out;
      out += ':';
      start = colon + 1;
    }
  }
};

TEST_P(PlatSpawnLookup, RunsTheProgramThatPathNames) {
  const LookupCase& c = GetParam();
  for (const char* d : {"here", "there", "bin1", "bin2"}) dir.mkdir(d);
  for (const std::string& p : c.programs) plant_program(dir, p);
  EnvScope path("PATH", path_of(c.path).c_str());
  std::string there = c.directory ? dir.path(c.directory) : std::string();
  PlatSpawnRequest request;
  request.program = c.program;
  request.command_line = c.line;
  request.directory = c.directory ? there.c_str() : nullptr;
  plat_set_last_error(0);
  PlatHandle child = 0;
  {
    CwdScope here(dir.path("here"));
    child = plat_spawn(request);
  }
  if (!c.ran) {
    EXPECT_EQ(child, 0u);
    EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_FILE_NOT_FOUND);
    if (child) plat_wait(1, &child, PLAT_INFINITE, 0, 0);
    EXPECT_FALSE(dir.exists("ran")) << dir.read("ran");
    return;
  }
  ASSERT_NE(child, 0u);
  EXPECT_EQ(plat_wait(1, &child, PLAT_INFINITE, 0, 0), PLAT_WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_EQ(plat_process_exit_code(child, &code), 1);
  EXPECT_EQ(code, 0u);
  plat_close_handle(child);
  EXPECT_EQ(dir.read("ran"), dir.path(c.ran));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatSpawnLookup, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// A program named with ".exe" that runs as the file without it gets that
// file's name as argv[0] (here the shell's $0 under -c), so that it can find
// its own directory; a program that exists with ".exe" keeps its name.
TEST(PlatSpawn, TheChildIsCalledByTheNameOfTheFileThatRuns) {
  ScratchDir dir;
  Watchdog watchdog;
  const std::string out = dir.path("argv0");
  EnvScope report{"ARGV0_OUT", out.c_str()};
  const std::string exe = dir.path("sh.exe");
  std::filesystem::create_symlink("/bin/sh", exe);
  const std::string bare = dir.path("tool") + ".exe";
  std::filesystem::create_symlink("/bin/sh", dir.path("tool"));
  const std::string script = " -c \"printf %s \\\"$0\\\" > \\\"$ARGV0_OUT\\\"\"";
  for (const auto& [line, argv0] : std::vector<std::pair<std::string, std::string>>{
           {bare + script, dir.path("tool")}, {exe + script, exe}}) {
    PlatSpawnRequest request;
    request.command_line = line.c_str();
    PlatHandle child = plat_spawn(request);
    ASSERT_NE(child, 0u) << line;
    EXPECT_EQ(plat_wait(1, &child, PLAT_INFINITE, 0, 0), PLAT_WAIT_OBJECT_0);
    plat_close_handle(child);
    EXPECT_EQ(dir.read("argv0"), argv0) << line;
  }
}

TEST(PlatSearchPath, EmptyEntriesAreSkippedAndTheExeFallsBack) {
  ScratchDir dir;
  plant_program(dir, "bin/tool");
  dir.write("bin/data", "");
  plant_program(dir, "tool");
  CwdScope here(dir.root());
  EnvScope path("PATH", (":" + dir.path("missing") + "::" + dir.path("bin") + ":").c_str());
  EXPECT_EQ(plat_search_path("tool.exe", ".exe"), dir.path("bin/tool"));
  EXPECT_EQ(plat_search_path("tool", ".exe"), dir.path("bin/tool"));
  EXPECT_EQ(plat_search_path("data", ".exe"), "") << "a file that is not executable is no program";
  EnvScope only_empty("PATH", ":");
  EXPECT_EQ(plat_search_path("tool", ".exe"), "") << "an empty entry is not the current directory";
}

}  // namespace
