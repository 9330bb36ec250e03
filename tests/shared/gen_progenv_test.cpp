/*
 * Checks how a program finds its surroundings: full paths, the current directory, its own
 * executable, programs on PATH, the source tree, redirect files, and user, host and home names.
 * Expected values come from the operating system or from small trees built in scratch directories.
 * Much of the tested code depends on the environment, the current directory or answers kept for
 * the life of the process, so tests that change these do so in a child process. Strings handed
 * over by the tested functions are held in Owned.
 */
#include "gen_progenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "capture_stderr.h"
#include "child_check.h"
#include "deep_dir.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "genout.h"
#include "indgen.h"
#include "plat_compat.h"
#include "plat_env.h"
#include "scratch_dir.h"
#include "owned_text.h"

namespace fs = std::filesystem;

namespace {

std::string cwd() { return fs::current_path().string(); }

// Each step rotates the hash left by 7 bits and then mixes in the byte by exclusive or: 'a' is
// 0x61, rotated 0x3080, and with 'b' (0x62) it becomes 0x30E2.
TEST(HashedName, Rot7HashRotatesAndMixesEachByte) {
  EXPECT_EQ(gen_strhash_rot7(nullptr), 0u);
  EXPECT_EQ(gen_strhash_rot7(""), 0u);
  EXPECT_EQ(gen_strhash_rot7("a"), 0x61u);
  EXPECT_EQ(gen_strhash_rot7("ab"), 0x30E2u);
  // Bits rotated past the top come round to the bottom.
  EXPECT_EQ(gen_strhash_rot7("\x80\x01\x01\x01\x01"), (0x80u << 28 | 0x80u >> 4) ^ (1u << 21) ^ (1u << 14) ^ (1u << 7) ^ 1u);
  uint32_t h = 0;
  for (unsigned char c : std::string("abcdefgh")) h = ((h << 7) | (h >> 25)) ^ c;
  EXPECT_EQ(gen_strhash_rot7("abcdefgh"), h);
}

TEST(HashedName, KeepsTheTailBehindTheHashAndReplacesSeparators) {
  // Eight hash digits and the terminating zero fill 9 bytes, which leaves no room for any of the
  // text.
  EXPECT_EQ(gen_hashed_name("anything", 9, true), nullptr);
  EXPECT_EQ(gen_hashed_name(nullptr, 16, true), nullptr);

  const char* text = "abcdefghijklmnopqrs/u\\w:yz";  // 26 characters
  // A size of 16 holds 8 hash digits, 7 characters of the tail and the terminating zero. With true
  // the hash covers only the tail; with false, further down, it covers the whole text.
  Owned tail_hashed(gen_hashed_name(text, 16, true));
  // The tail is the last 7 characters; its hash comes first.
  char expected[32];
  std::snprintf(expected, sizeof expected, "%08x@u@w@yz", gen_strhash_rot7("/u\\w:yz"));
  EXPECT_EQ(tail_hashed.str(), expected);
  EXPECT_EQ(std::string(tail_hashed.text).size(), 15u);

  Owned whole_hashed(gen_hashed_name(text, 16, false));
  std::snprintf(expected, sizeof expected, "%08x@u@w@yz", gen_strhash_rot7(text));
  EXPECT_EQ(whole_hashed.str(), expected);

  Owned short_text(gen_hashed_name("ab", 16, true));
  std::snprintf(expected, sizeof expected, "%08xab", 0x30E2u);
  EXPECT_EQ(short_text.str(), expected);

  Owned sixty_four(gen_hashed_name64(std::string(100, 'x').c_str()));
  EXPECT_EQ(std::string(sixty_four.text).size(), 63u);
}

// An empty name stays empty and a URL is passed through with its ".." intact. "~user" is not
// looked up: only "~" alone or before a separator means the home directory, so this one is a name
// below the current directory.
TEST(FullPath, MakesEveryFormAbsolute) {
  const std::string here = cwd();
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"http://host/a/../b", "http://host/a/../b"},
      {"a/b", here + "/a/b"},
      {"a/./b/../c", here + "/a/c"},
      {"a\\b", here + "/a/b"},
      {"/x/y/../z", "/x/z"},
      {"~user/file", here + "/~user/file"},
  };
  for (const Case& c : cases) {
    Owned full(gen_fullpath(c.in));
    EXPECT_EQ(full.str(), c.out) << c.in;
  }
  EXPECT_EQ(gen_fullpath(nullptr), nullptr);
}

TEST(FullPath, TildeFormsGoThroughHome) {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env) GTEST_SKIP() << "HOME is not set";
  // Normalised like the results it is compared with, in case HOME holds "." or doubled separators.
  const std::string home = fs::path(home_env).lexically_normal().string();
  Owned alone(gen_fullpath("~"));
  EXPECT_EQ(alone.str(), home);
  Owned below(gen_fullpath("~//docs/./a.txt"));
  EXPECT_EQ(below.str(), home + "/docs/a.txt");
  Owned back(gen_fullpath("~\\docs"));
  EXPECT_EQ(back.str(), home + "/docs");
}

// An empty name gives an empty result, not the directory. An absolute name ignores the directory
// but is still normalised, and a null directory stands for the current one.
TEST(PathResolve, JoinsRelativeNamesToTheDirectory) {
  const std::string here = cwd();
  struct Case {
    const char* dir;
    const char* path;
    std::string out;
  };
  const Case cases[] = {
      {"/base", "", ""},
      {"C:\\work", "sub\\..\\file", "C:/work/file"},
      {"/base/dir", "../x", "/base/x"},
      {"/base", "/abs/./y", "/abs/y"},
      {nullptr, "rel", here + "/rel"},
  };
  for (const Case& c : cases) {
    Owned r(gen_path_resolve(c.dir, c.path));
    EXPECT_EQ(r.str(), c.out) << (c.dir ? c.dir : "(null)") << " + " << c.path;
  }
  EXPECT_EQ(gen_path_resolve("/base", nullptr), nullptr);
}

// The tables as written with '\\' as the separator, and again with '/'.
class PathsWithSeparator : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { gen_set_path_separator(GetParam()); }
  void TearDown() override { gen_set_path_separator('/'); }
  // Both kinds are exchanged here, because the expected texts below are written with either.
  std::string sep(std::string text) const {
    for (char& c : text) {
      if (c == '/' || c == '\\') c = GetParam();
    }
    return text;
  }
};

TEST_P(PathsWithSeparator, ResolveAndFullPathOfAbsoluteNames) {
  struct Case {
    const char* dir;
    const char* path;
    const char* out;
  };
  const Case cases[] = {
      {"C:\\work", "sub\\..\\file", "C:\\work\\file"},
      {"C:\\work\\", "a/./b", "C:\\work\\a\\b"},
      {"D:\\x", "C:\\abs\\..\\y", "C:\\y"},
      {"/base/dir", "../x", "/base/x"},
  };
  for (const Case& c : cases) {
    Owned r(gen_path_resolve(c.dir, c.path));
    EXPECT_EQ(r.str(), sep(c.out)) << c.dir << " + " << c.path;
  }
  Owned full(gen_fullpath("C:\\a\\.\\b\\..\\c"));
  EXPECT_EQ(full.str(), sep("C:\\a\\c"));
  // One argument uses the separator in force and the other backslashes, so in one of the two runs
  // the kinds differ and must still compare equal.
  EXPECT_TRUE(gen_path_within(sep("C:\\Work\\a").c_str(), "c:\\work"));
  EXPECT_FALSE(gen_path_within("C:\\workshop", sep("C:\\work").c_str()));
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, PathsWithSeparator, ::testing::Values('\\', '/'),
                         [](const auto& info) { return std::string(info.param == '/' ? "Slash" : "Backslash"); });

// A shared beginning is not enough: "/srcx" starts with "/src", but the component goes on. A
// trailing separator on either side makes no difference, and a path lies within itself.
TEST(PathWithin, ComparesWholeComponentsWithoutCase) {
  struct Case {
    const char* path;
    const char* dir;
    bool within;
  };
  const Case cases[] = {
      {"C:\\Work\\a", "c:\\work", true},
      {"C:\\workshop\\a", "C:\\work", false},
      {"/src/", "/src", true},
      {"/src", "/src/", true},
      {"/src/a/b", "/src", true},
      {"/srcx", "/src", false},
      {"/anything", "/", true},
      {"C:\\x", "C:\\", true},
      {"same", "same", true},
      {nullptr, "/src", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gen_path_within(c.path, c.dir), c.within) << (c.path ? c.path : "(null)") << " in " << c.dir;
  }
}

TEST(NextPathElement, SkipsSeparatorsAndCutsLongElements) {
  const char* list = ";;a;b";
  // The size passed below is 3, the characters that fit; the array has one more for the
  // terminating zero.
  char buffer[4];
  const char* next = gen_next_path_element(list, buffer, 3);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(buffer, "a");
  // The returned position is on the separator behind "a", and the next call skips it. At the end
  // of the list it points to the terminating zero, and the call after that returns null.
  EXPECT_EQ(next, list + 3);
  next = gen_next_path_element(next, buffer, 3);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(buffer, "b");
  EXPECT_EQ(*next, 0);
  EXPECT_EQ(gen_next_path_element(next, buffer, 3), nullptr);

  const char* longer = "abcdefg;h";
  next = gen_next_path_element(longer, buffer, 3);
  EXPECT_STREQ(buffer, "abc");
  // The element is cut in the buffer only: the position moves past all seven characters, so "defg"
  // does not come back as an element of its own.
  EXPECT_EQ(next, longer + 7);
}

TEST(CurrentDirectory, IsTheProcessDirectoryAfterAReset) {
  // The reset follows chdir so that the new directory is the one asked for. Inside the child the
  // ScratchDir named cwd hides the function of that name.
  RUN_IN_CHILD({
    ScratchDir cwd("cwd");
    CHILD_CHECK(!cwd.root().empty());
    std::string real = cwd.root().string();
    CHILD_CHECK(::chdir(real.c_str()) == 0);
    gen_getcwd_reset();
    CHILD_CHECK_STREQ(gen_getcwd(), real);
    Owned full(gen_fullpath("f"));
    CHILD_CHECK_STREQ(full.text, real + "/f");
  });
}

// A current directory longer than the 4096 bytes of a first query: the
// buffers grow, and the full names stay absolute.
TEST(CurrentDirectory, ADirectoryLongerThanAPageIsHadWhole) {
  // A depth of 5000 is beyond the first query, so the path is whole only if the buffer has grown.
  // gen_fullpath and gen_os_fullpath then have to hold "/f" on top of it.
  RUN_IN_CHILD({
    ScratchDir base("cwd");
    DeepDir deep(base.root().string(), 5000);
    CHILD_CHECK(deep.ok());
    gen_getcwd_reset();
    CHILD_CHECK_STREQ(gen_getcwd(), deep.full());
    Owned full(gen_fullpath("f"));
    CHILD_CHECK_STREQ(full.text, deep.full() + "/f");
    Owned os_full(gen_os_fullpath("f"));
    CHILD_CHECK_STREQ(os_full.text, deep.full() + "/f");
    deep.leave();
  });
}

TEST(CurrentDirectory, UnreadableDirectoryIsFatalEvenWithAHome) {
  // Removing the directory the child stands in makes the system unable to name it. HOME and
  // USERPROFILE point to an existing directory, to show that neither is used as a substitute. The
  // exit codes tell the outcomes apart: 9 for a failed setup, 0 if a name was resolved after all,
  // 1 for the expected fatal error.
  EXPECT_EXIT(
      {
        ScratchDir gone("cwd");
        if (gone.root().empty() || ::chdir(gone.root().c_str()) != 0) std::_Exit(9);
        fs::remove(gone.root());
        ::setenv("HOME", fs::temp_directory_path().c_str(), 1);
        ::setenv("USERPROFILE", fs::temp_directory_path().c_str(), 1);
        gen_getcwd_reset();
        char* full = gen_fullpath("name");
        std::fprintf(stderr, "resolved against %s\n", full);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Could not get current working directory\\.");
}

TEST(ExecutablePath, IsTheWholeLinkTarget) {
  Owned path(gen_executable_path());
  ASSERT_NE(path.text, nullptr);
  // On Linux this link names the running program, which gives an answer independent of the tested
  // code.
  EXPECT_EQ(path.str(), fs::read_symlink("/proc/self/exe").string());
}

using LongLink = ScratchTest;

TEST_F(LongLink, ReadLinkIsNotCutAt260Characters) {
  // The link may point to nothing, since only its stored text is read. The length is 1 + 300 + 1 +
  // 200 + 5 = 507.
  std::string target = "/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/prog";
  fs::create_symlink(target, root() / "link");
  std::string link = path("link");
  char small[16];
  // The full length comes back even though 16 bytes cannot hold it, so a caller can size a second
  // buffer from the first call, with one byte more for the terminating zero.
  EXPECT_EQ(plat_read_link(link.c_str(), small, sizeof small), target.size());
  std::unique_ptr<char[]> big(new char[target.size() + 1]);
  ASSERT_EQ(plat_read_link(link.c_str(), big.get(), target.size() + 1), target.size());
  EXPECT_EQ(std::string(big.get()), target);
  // Zero means that the link could not be read.
  EXPECT_EQ(plat_read_link(path("missing").c_str(), small, sizeof small), 0u);
}

// A copy of the probe program in a directory whose path is far longer than
// 260 characters finds its own path whole.
TEST(ExecutablePath, DeepInstallDirectoryIsKeptWhole) {
  const char* bin_dir = std::getenv("FLASH_TEST_BIN_DIR");
  if (!bin_dir) GTEST_SKIP() << "no test binary directory";
  fs::path deep = fs::path(bin_dir) / "deep_exe";
  // Six components of 60 characters with their separators add 366, so the path passes 360 wherever
  // the binary directory lies.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::path copy = deep / "probe";
  std::error_code ec;
  // A copy left by an interrupted run would make the hard link fail.
  fs::remove(copy, ec);
  fs::create_hard_link(EXE_PATH_PROBE_PATH, copy, ec);
  // A hard link cannot cross file systems; then the program is copied.
  if (ec) fs::copy_file(EXE_PATH_PROBE_PATH, copy);
  // The quotes keep spaces in the path together, and 2>&1 brings error output into the text shown
  // on failure.
  std::string command = "'" + copy.string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  int status = ::pclose(out);
  fs::remove_all(fs::path(bin_dir) / "deep_exe");
  EXPECT_GT(copy.string().size(), 360u);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "EXE=" + copy.string() + "\n");
}

using ProgramSearch = ScratchTest;

// bin0 exists but is empty and both others hold the tool, so the result shows that the search goes
// on past a miss and stops at the first hit.
TEST_F(ProgramSearch, FindsTheFirstProgramOnThePathOrNothing) {
  write("bin1/tool", "#!");
  write("bin2/tool", "#!");
  mkdir("bin0");
  const std::string bin1 = path("bin1"), bin0 = path("bin0"), bin2 = path("bin2");
  // The environment and the directory are changed in the child only. The empty element in
  // bin0::bin1 is reached before bin1, so the tool in the current directory, bin2, wins.
  RUN_IN_CHILD({
    ::setenv("PATH", (bin0 + ":" + bin1 + ":" + bin2).c_str(), 1);
    Owned found(gen_find_in_path("tool", false, true));
    CHILD_CHECK_STREQ(found.text, bin1 + "/tool");
    Owned dir_of(gen_find_program_dir("tool", false, true));
    CHILD_CHECK_STREQ(dir_of.text, bin1);
    CHILD_CHECK(gen_find_in_path("none", false, true) == nullptr);
    // A name with a directory part never searches the path.
    CHILD_CHECK(gen_find_in_path("missing/tool", false, true) == nullptr);
    Owned direct(gen_find_in_path((bin2 + "/../bin2/tool").c_str(), false, false));
    CHILD_CHECK_STREQ(direct.text, bin2 + "/tool");
    // An empty element stands for the bare name, found from the current directory.
    CHILD_CHECK(::chdir(bin2.c_str()) == 0);
    gen_getcwd_reset();
    ::setenv("PATH", (bin0 + "::" + bin1).c_str(), 1);
    Owned from_cwd(gen_find_in_path("tool", false, true));
    CHILD_CHECK_STREQ(from_cwd.text, bin2 + "/tool");
  });
}

// A name is tried as it stands and with ".exe" added, but with no other ending: "win" is found
// through win.exe, while "lib" is not found through lib.so. Directories do not count, even when
// called folder2.exe.
TEST_F(ProgramSearch, ProgramFilesWithAndWithoutExtension) {
  write("plain", "#!");
  write("win.exe", "MZ");
  write("lib.so", "x");
  mkdir("folder");
  mkdir("folder2.exe");
  struct Case {
    const char* name;
    int exists;
  };
  const Case cases[] = {{"plain", 1}, {"win", 1},     {"win.exe", 1}, {"lib.so", 1}, {"lib", 0},
                        {"folder", 0}, {"folder2", 0}, {"missing", 0}};
  for (const Case& c : cases) EXPECT_EQ(gen_program_exists(path(c.name).c_str()), c.exists) << c.name;
  EXPECT_EQ(gen_program_exists(nullptr), 0);
  EXPECT_EQ(gen_program_exists(""), 0);
}

TEST_F(ProgramSearch, ProgramDirectoryComesFirstWhenAskedFor) {
  write("prog/host", "#!");
  write("prog/tool", "#!");
  write("bin1/tool", "#!");
  const std::string prog = path("prog"), bin1 = path("bin1");
  // The two searches must come before gen_prepend_progdir_to_path(): afterwards the program
  // directory stands first in PATH, and the plain search would find its tool as well.
  RUN_IN_CHILD({
    gen_set_program_path((prog + "/host").c_str());
    ::setenv("PATH", bin1.c_str(), 1);
    Owned plain(gen_find_in_path("tool", false, true));
    CHILD_CHECK_STREQ(plain.text, bin1 + "/tool");
    Owned first(gen_find_in_path("tool", true, true));
    CHILD_CHECK_STREQ(first.text, prog + "/tool");
    CHILD_CHECK_STREQ(gen_getprogdir(), prog);
    gen_prepend_progdir_to_path();
    CHILD_CHECK_STREQ(std::getenv("PATH"), (prog + ":" + bin1));
  });
}

int warnings_seen = 0;
void count_warnings(GenMessageCode code, const char* format, va_list) {
  // The hook sees the format before its arguments are filled in, so "%s" is matched literally.
  // Other warnings are not counted.
  if (code == GEN_MSG_WARNING && std::strstr(format, "gen_getprogdir(): for %s returns NULL\n\tmost likely")) {
    ++warnings_seen;
  }
}

TEST(ProgramDirectory, WarnsOnceWhileThereIsNone) {
  // The program directory is set only in the children of other tests, so there is none here. The
  // counter and the replaced hook end with this child.
  RUN_IN_CHILD({
    gen_message_hook = count_warnings;
    CHILD_CHECK(gen_getprogdir() == nullptr);
    CHILD_CHECK(gen_getprogdir() == nullptr);
    CHILD_CHECK(warnings_seen == 1);
  });
}

using SourceTree = ScratchTest;

// A build directory counts when ../src/target and ../src/configuration both exist and it does not
// hold installed directories itself. "half" lacks the configuration, and "installed/bin" has
// target and defaults inside it.
TEST_F(SourceTree, NeedsTheSourcesBesideAndNoInstalledDirectories) {
  mkdir("tree/build");
  mkdir("tree/src/target");
  mkdir("tree/src/configuration");
  mkdir("installed/bin/target");
  mkdir("installed/bin/defaults");
  mkdir("installed/src/target");
  mkdir("installed/src/configuration");
  mkdir("half/build");
  mkdir("half/src/target");
  mkdir("redirected/bin");
  write("redirected/bin/.redirect_host32", "../../tree/build\n");
  EXPECT_EQ(gen_is_source_tree(path("tree/build").c_str()), 1);
  EXPECT_EQ(gen_dir_is_source_tree(path("tree/build").c_str()), 1);
  EXPECT_EQ(gen_is_source_tree(path("installed/bin").c_str()), 0);
  EXPECT_EQ(gen_is_source_tree(path("half/build").c_str()), 0);
  // The redirect file is followed: "../../tree/build", taken from redirected/bin, leads to
  // tree/build, which is a source tree.
  EXPECT_EQ(gen_is_source_tree(path("redirected/bin").c_str()), 1);
  EXPECT_EQ(gen_is_source_tree(nullptr), 0);
}

TEST_F(SourceTree, ProgramDirectoryAnswerIsKept) {
  mkdir("tree/src/target");
  mkdir("tree/src/configuration");
  write("tree/build/prog", "#!");
  const std::string prog = path("tree/build/prog");
  const std::string target = path("tree/src/target");
  // The first question has to come before the removal, because its answer is the one kept.
  // gen_in_source_tree() then still says 1, while gen_progdir_is_source_tree() looks at the disk
  // again and says 0.
  RUN_IN_CHILD({
    gen_set_program_path(prog.c_str());
    CHILD_CHECK(gen_in_source_tree() == 1);
    fs::remove(target);
    CHILD_CHECK(gen_in_source_tree() == 1);
    CHILD_CHECK(gen_progdir_is_source_tree() == 0);
  });
}

using Markers = ScratchTest;

// Only the first line of the file counts. A relative one is resolved against the directory holding
// the file, so "../tools" in "a" becomes "tools" beside it, and an absolute one is just
// normalised. A missing file and an empty first line both give null.
TEST_F(Markers, RedirectResolvesRelativeAbsoluteAndMissing) {
  write("a/.redirect_host32", "../tools\nsecond line\n");
  write("b/.redirect_host32", "/opt/./x\n");
  mkdir("c");
  Owned rel(gen_read_redirect(path("a").c_str(), ".redirect_host32"));
  EXPECT_EQ(rel.str(), path("tools"));
  Owned abs(gen_read_redirect(path("b").c_str(), ".redirect_host32"));
  EXPECT_EQ(abs.str(), "/opt/x");
  EXPECT_EQ(gen_read_redirect(path("c").c_str(), ".redirect_host32"), nullptr);
  write("e/.redirect_host32", "\nsecond\n");
  EXPECT_EQ(gen_read_redirect(path("e").c_str(), ".redirect_host32"), nullptr);
}

using ProgramDir = ScratchTest;

TEST_F(ProgramDir, SetToTheFullFormOfADirectory) {
  const std::string bin = mkdir("bin");
  // The relative name is completed from the current directory, so the child has to be in the
  // scratch root, with the remembered directory reset, before the call.
  RUN_IN_CHILD({
    CHILD_CHECK(::chdir(root().c_str()) == 0);
    gen_getcwd_reset();
    CHILD_CHECK_STREQ(gen_setprogdir("bin/../bin"), bin);
    CHILD_CHECK_STREQ(gen_getprogdir(), bin);
  });
}

using TransactedMove = ScratchTest;

// The transaction functions are looked up once per process: in a freshly
// started process (the threadsafe style re-runs the program) the first move
// looks up the three of them and moves plainly; later moves look up nothing.
TEST_F(TransactedMove, FallsBackToThePlainMoveOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RUN_IN_CHILD({
    const std::string from = write("from.txt", "data"), to = path("to.txt");
    int before = plat_system_function_lookups();
    CHILD_CHECK(gen_move_file_transacted(from.c_str(), to.c_str()) == 0);
    CHILD_CHECK(plat_system_function_lookups() == before + 3);
    CHILD_CHECK(!fs::exists(from) && fs::exists(to));
    CHILD_CHECK(gen_move_file_transacted(to.c_str(), from.c_str()) == 0);
    CHILD_CHECK(gen_move_file_transacted(path("missing").c_str(), to.c_str()) == -1);
    CHILD_CHECK(plat_system_function_lookups() == before + 3);
    fs::remove_all(root());  // the child's own scratch directory: it ends without destructors
  });
  // The style is a flag for the whole process. Left at threadsafe, later child tests would start
  // the program anew instead of forking from the state already set up.
  GTEST_FLAG_SET(death_test_style, "fast");
}

// The service pack is appended behind a space, and a null or empty one adds nothing. A version
// that is not known, such as platform 2 with 6.2 or 10.0, gives plain "Windows" but keeps its
// service pack out of these rows.
TEST(OsVersion, NamesKnownVersionsOnly) {
  struct Case {
    uint32_t platform, major, minor;
    const char* sp;
    const char* text;
  };
  const Case cases[] = {
      {1, 4, 0, nullptr, "Windows 95"},       {1, 4, 10, nullptr, "Windows 98"},
      {2, 4, 0, "Service Pack 6", "Windows NT Service Pack 6"},
      {2, 5, 0, nullptr, "Windows 2000"},     {2, 5, 1, "Service Pack 3", "Windows XP Service Pack 3"},
      {2, 5, 2, nullptr, "Windows Server2003"}, {2, 6, 0, nullptr, "Windows Vista"},
      {2, 6, 1, nullptr, "Windows 7"},        {2, 6, 2, nullptr, "Windows"},
      {2, 10, 0, nullptr, "Windows"},         {2, 10, 0, "", "Windows"},
  };
  for (const Case& c : cases) {
    Owned text(gen_os_version_text(c.platform, c.major, c.minor, c.sp));
    EXPECT_EQ(text.str(), c.text) << c.platform << " " << c.major << "." << c.minor;
  }
  EXPECT_STREQ(gen_os_version_name(0), "Windows");
  // Compares the pointers, not the texts: repeated calls return the same stored string.
  EXPECT_EQ(gen_os_version_name(0), gen_os_version_name(0));
  EXPECT_STREQ(gen_os_version_name(1), "Windows");
  EXPECT_EQ(gen_os_version_name(2), nullptr);
  EXPECT_EQ(gen_os_version_name(-1), nullptr);
}

TEST(Names, UserAndHostNames) {
  char expected[256];
  if (plat_username(expected, sizeof expected)) {
    Owned a(gen_getusername());
    Owned b(gen_getusername());
    EXPECT_EQ(a.str(), expected);
    // Each call returns its own copy, which is why both are owned and freed.
    EXPECT_NE(a.text, b.text);
  }
  const char* raw = gen_gethostname_raw();
  ASSERT_NE(raw, nullptr);
  char machine[256];
  ASSERT_EQ(::gethostname(machine, sizeof machine), 0);
  EXPECT_STREQ(raw, machine);
  const char* host = gen_gethostname(false);
  ASSERT_NE(host, nullptr);
  // The host name may be the machine name, with or without a domain behind it, or another full
  // name that contains a dot; which one depends on the machine's setup.
  EXPECT_EQ(std::string(host).rfind(machine, 0) == 0 || std::string(host).find('.') != std::string::npos, true);
  // The same pointer is expected for either flag, so the name is shared and must not be freed
  // here.
  EXPECT_EQ(gen_gethostname(true), host);
  EXPECT_STREQ(gen_dot_dir(), ".");
}

using HomeDirectory = ScratchTest;

TEST_F(HomeDirectory, TakesTheFirstExistingSource) {
  const std::string app = mkdir("appdata"), config = mkdir("config"), profile = mkdir("profile"), home = mkdir("home");
  // One child per source, each with a fresh environment. The sources tried earlier are unset each
  // time, since any of them left over from the caller's environment would win.
  RUN_IN_CHILD({
    ::setenv("APPDATA", app.c_str(), 1);
    CHILD_CHECK_STREQ(gen_gethomedir(), app);
  });
  RUN_IN_CHILD({
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    CHILD_CHECK_STREQ(gen_gethomedir(), config);
  });
  // With only HOME to go by, the answer is its .config directory, which does not exist beforehand
  // and is created by the call.
  RUN_IN_CHILD({
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    CHILD_CHECK_STREQ(gen_gethomedir(), home + "/.config");
    CHILD_CHECK(fs::is_directory(home + "/.config"));
  });
  // The directory in HOME is missing two levels up, so there is no place for .config, and
  // USERPROFILE is taken instead.
  RUN_IN_CHILD({
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (home + "/missing/deeper").c_str(), 1);
    ::setenv("USERPROFILE", profile.c_str(), 1);
    CHILD_CHECK_STREQ(gen_gethomedir(), profile);
  });
}

TEST_F(HomeDirectory, FallsBackToUsersBesideTheProgram) {
  const std::string prog = write("inst/bin/prog", "#!");
  const std::string users = path("inst/Users");
  // With the other sources unset or unusable, the answer is built from the program's place:
  // inst/bin/prog leads to inst/Users and the user's name, or "default" if there is no name. The
  // directory is created on the way.
  RUN_IN_CHILD({
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/nonexistent/home/dir", 1);
    gen_set_program_path(prog.c_str());
    Owned user(gen_getusername());
    std::string expected = users + "/" + (user.text ? user.text : "default");
    CHILD_CHECK_STREQ(gen_gethomedir(), expected);
    CHILD_CHECK(fs::is_directory(expected));
  });
}

}  // namespace
