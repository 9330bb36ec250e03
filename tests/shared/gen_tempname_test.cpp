/*
 * Checks how temporary names are built, stepped past taken entries and turned into files or
 * directories. The fixture pins the process id, the directory hook and the counter, so that tests
 * can compare whole paths. Long names carry the id and a counter in base 32, short ones four hex
 * digits and two stepped characters. These settings are process-wide and the counter moves on with
 * the calls, so the order of calls inside a test matters. The choice of the temporary directory is
 * remembered, hence its tests run in child processes.
 */
#include "gen_tempname.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gen_envtime.h"
#include "indgen.h"
#include "owned_text.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

int fake_pid = 0x12345678;
int fake_getpid() { return fake_pid; }
const char* same_dir(const char* hint) { return hint; }

class TempName : public ScratchTest {
 protected:
  void SetUp() override {
    m_dir = root().string();
    fake_pid = 0x12345678;
    gen_tempname_getpid = fake_getpid;
    gen_tempdir_hook = same_dir;
    // The counter is raised before it is used, so after this the first number in a name is 1.
    gen_tempname_counter = 0;
    ::unsetenv("BUILDER_TEMPORARY_NAME");
  }
  void TearDown() override {
    // The hooks are globals that outlive the fixture, so the real functions go back in for the
    // next test in this process.
    gen_tempname_getpid = gen_getpid;
    gen_tempdir_hook = gen_gettempdir;
    ::unsetenv("BUILDER_TEMPORARY_NAME");
  }
  void touch(const std::string& name) const { std::ofstream(path(name)) << "x"; }
  std::string m_dir;
};

TEST(TempNameDigits, ProcessIdTakesFiveBitsAtATimeFromBitThirty) {
  // The first digit holds just bits 30 and 31, so it is at most 3. For 0x12345678 the groups are
  // 0, 9, 3, 8, 21, 19 and 24, which print as 0938ljo. Leading zeros stay.
  struct Case {
    uint32_t pid;
    const char* digits;
  } cases[] = {{0x12345678, "0938ljo"}, {0, "0000000"}, {0xFFFFFFFF, "3vvvvvv"}, {31, "000000v"}};
  for (const Case& c : cases) {
    char out[8] = {};
    gen_tempname_pid_digits(c.pid, out);
    EXPECT_STREQ(out, c.digits) << c.pid;
  }
}

TEST(TempNameDigits, CounterHasNoLeadingZeros) {
  struct Case {
    uint32_t value;
    const char* digits;
  } cases[] = {{1, "1"}, {31, "v"}, {32, "10"}, {0x8000, "1000"}, {0xFFFFF, "vvvv"}};
  for (const Case& c : cases) {
    char out[8] = {};
    EXPECT_EQ(gen_tempname_counter_digits(c.value, out), static_cast<int>(std::strlen(c.digits)));
    EXPECT_STREQ(out, c.digits) << c.value;
  }
}

TEST_F(TempName, ConsecutiveNamesCountUpAndSkipTakenOnes) {
  // A suffix may come with or without its dot, and a null suffix still leaves a dot at the end.
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, ".tmp")), path("tv_0938ljo1.tmp"));
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "tmp")), path("tv_0938ljo2.tmp"));
  touch("tv_0938ljo3.tmp");
  touch("tv_0938ljo4.tmp");
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "tmp")), path("tv_0938ljo5.tmp"));
  // The counter holds the number of the name just returned, not the next one to try.
  EXPECT_EQ(gen_tempname_counter, 5u);
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, nullptr)), path("tv_0938ljo6."));
}

TEST_F(TempName, CounterStartsAgainAtOneAfterItsLargestValue) {
  // One step gives 0xFFFFF, printed vvvv; the step after it goes to 1 and not to 0.
  gen_tempname_counter = 0xFFFFE;
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "t")), path("tv_0938ljovvvv.t"));
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "t")), path("tv_0938ljo1.t"));
}

TEST_F(TempName, FillsTheCallersBuffersAndSettledNamesStayPut) {
  char main_name[4096], third[4096];
  // Number 1 is taken for the suffix .c alone, so the main name with .b still gets 1. The third
  // name, made in the same call, moves on to 2 without changing the main name.
  touch("tv_0938ljo1.c");
  EXPECT_EQ(
      gen_tempname(m_dir.c_str(), main_name, sizeof main_name, "b", nullptr, 0, nullptr, third, sizeof third, ".c"),
      main_name);
  EXPECT_EQ(std::string(main_name), path("tv_0938ljo1.b"));
  EXPECT_EQ(std::string(third), path("tv_0938ljo2.c"));
}

// A given name longer than the template: a buffer sized for the template
// (the directory, a '/', 16 characters and the suffix) cannot hold it, and
// nothing is written past its end.
TEST_F(TempName, ANameThatDoesNotFitTheCallersBufferIsNeverWritten) {
  ::setenv("BUILDER_TEMPORARY_NAME", std::string(200, 'n').c_str(), 1);
  const size_t room = m_dir.size() + 1 + 16 + 3;
  // The 64 extra bytes behind the stated room are filled with '#', so a write past that room would
  // show.
  std::vector<char> main_name(room + 64, '#'), third(room + 64, '#');
  EXPECT_EQ(gen_tempname(m_dir.c_str(), main_name.data(), room, "tmp", nullptr, 0, nullptr, nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(std::string(main_name.begin() + static_cast<long>(room), main_name.end()), std::string(64, '#'));
  std::vector<char> wide(4096);
  // Here the main name fits and the third does not; that alone makes the whole call return null.
  EXPECT_EQ(gen_tempname(m_dir.c_str(), wide.data(), wide.size(), "tmp", nullptr, 0, nullptr, third.data(), room, "c"),
            nullptr);
  EXPECT_EQ(std::string(third.begin() + static_cast<long>(room), third.end()), std::string(64, '#'));
  EXPECT_EQ(gen_tempname(m_dir.c_str(), wide.data(), wide.size(), "tmp", nullptr, 0, nullptr, nullptr, 0, nullptr),
            wide.data());
  EXPECT_EQ(std::string(wide.data()), path(std::string(200, 'n') + ".tmp"));
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "tmp")), path(std::string(200, 'n') + ".tmp"));
}

TEST_F(TempName, MirroredNameIsFreeInBothDirectories) {
  fs::create_directory(root() / "mirror");
  // Number 1 is free with suffix a in the main directory but taken with suffix m in the mirror, so
  // the name moves on to 2.
  std::ofstream(path("mirror/tv_0938ljo1.m")) << "x";
  std::string mirror = path("mirror");
  EXPECT_EQ(take(gen_tempname_mirrored(m_dir.c_str(), nullptr, 0, "a", mirror.c_str(), "m")), path("tv_0938ljo2.a"));
  // The mirror directory is forgotten after the call.
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "m")), path("tv_0938ljo3.m"));
}

TEST_F(TempName, GivenNameIsUsedAndGetsACounterBehindItWhenTaken) {
  ::setenv("BUILDER_TEMPORARY_NAME", "b", 1);
  // A free given name is used without a number and leaves the counter at 0, which is why the taken
  // b.tmp then becomes b1.
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "tmp")), path("b.tmp"));
  touch("b.tmp");
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "tmp")), path("b1.tmp"));
  ::setenv("BUILDER_TEMPORARY_NAME", "build.", 1);
  touch("build.x");
  // The dot that ends the given name is dropped before the number. The number is 2 because the
  // counter still stands at 1 from b1.tmp.
  EXPECT_EQ(take(gen_tempname_in(m_dir.c_str(), nullptr, 0, "x")), path("build2.x"));
}

TEST_F(TempName, NearAPathUsesItsDirectoryOrTheTemporaryOne) {
  EXPECT_EQ(take(gen_tempname_near(path("src.c").c_str(), "cmd")), path("tv_0938ljo1.cmd"));
  gen_tempdir_hook = [](const char*) -> const char* { return "/somewhere"; };
  EXPECT_EQ(take(gen_tempname_near(nullptr, "cmd")), "/somewhere/tv_0938ljo2.cmd");
  char* here = gen_tempname_near("bare.c", "cmd");
  // The expected file name has 15 characters, so this pins the end of the path and leaves open
  // which directory a bare name gets.
  EXPECT_EQ(std::string(here).find("tv_0938ljo3.cmd"), std::string(here).size() - 15);
  gen_hook_free(here);
}

TEST_F(TempName, ShortNamesStepTheirLastTwoCharacters) {
  fake_pid = 0x1ABCD;
  // The low 16 bits of the id go into the name as four upper-case hex digits, so 0x1ABCD gives
  // ABCD.
  EXPECT_EQ(take(gen_temp_name_pid(m_dir.c_str())), path("tvABCDaa"));
  // The last character runs through a to z and then 0 to 9 before the one ahead of it moves: after
  // az comes a0, and after a9 comes ba.
  for (char c = 'a'; c <= 'z'; ++c) touch(std::string("tvABCDa") + c);
  EXPECT_EQ(take(gen_temp_name_pid(m_dir.c_str())), path("tvABCDa0"));
  for (char c = '0'; c <= '9'; ++c) touch(std::string("tvABCDa") + c);
  EXPECT_EQ(take(gen_temp_name_pid(m_dir.c_str())), path("tvABCDba"));
}

TEST_F(TempName, ShortNamesRunOutAfterAllCombinations) {
  fake_pid = 0x2;
  const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Two characters out of 36 make 1296 names. With all of them present, both functions must give
  // up with null.
  for (char a : chars) {
    for (char b : chars) touch(std::string("tv0002") + a + b);
  }
  EXPECT_EQ(gen_temp_name_pid(m_dir.c_str()), nullptr);
  EXPECT_EQ(gen_make_temp_dir(m_dir.c_str(), 0700), nullptr);
}

TEST_F(TempName, TempDirIsCreatedWithTheModeUnderTheNextFreeName) {
  fake_pid = 0x10042;
  touch("tv0042aa");
  char* made = gen_make_temp_dir(m_dir.c_str(), 0700);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), path("tv0042ab"));
  struct stat st;
  ASSERT_EQ(::stat(made, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  gen_hook_free(made);
}

// A dangling link at the first short name is taken like any entry; it must
// not bring back that name until all of them are tried.
TEST_F(TempName, ADanglingLinkTakesItsShortName) {
  fake_pid = 0x10042;
  // mkdir fails with EEXIST on a link whose target is missing, while a check that follows the link
  // finds nothing there. The search has to move on to ab all the same.
  fs::create_symlink(path("nowhere"), path("tv0042aa"));
  char* made = gen_make_temp_dir(m_dir.c_str(), 0700);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), path("tv0042ab"));
  EXPECT_FALSE(fs::exists(path("nowhere")));
  gen_hook_free(made);
}

TEST_F(TempName, MkstempCreatesAPrivateFileExclusively) {
  std::string templ = path("dataXXXXXX");
  std::string before = templ;
  int fd = gen_mkstemp(templ.data());
  ASSERT_GE(fd, 0);
  EXPECT_NE(templ, before);
  EXPECT_EQ(templ.substr(0, templ.size() - 6), before.substr(0, before.size() - 6));
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::write(fd, "ab", 2), 2);
  ::close(fd);

  std::string other = before;
  int fd2 = gen_mkstemp(other.data());
  ASSERT_GE(fd2, 0);
  EXPECT_NE(other, templ);
  ::close(fd2);
  EXPECT_EQ(fs::file_size(templ), 2u) << "an existing file is never reopened";
}

TEST_F(TempName, MkstempRefusesATemplateWithoutPlaceholders) {
  // Five placeholders are too few, and six that do not end the template do not count.
  for (std::string templ : {path("data"), path("dataXXXXX"), path("XXXXXXa")}) {
    std::string before = templ;
    EXPECT_EQ(gen_mkstemp(templ.data()), -1) << before;
    EXPECT_EQ(templ, before);
  }
  EXPECT_EQ(gen_mkstemp(nullptr), -1);
  // This template is valid, but its directory does not exist, so the create fails after the
  // placeholders were accepted.
  std::string missing = path("missing/dataXXXXXX");
  std::string before = missing;
  EXPECT_EQ(gen_mkstemp(missing.data()), -1);
  EXPECT_EQ(missing, before) << "a failed create restores the template";
}

TEST_F(TempName, MkstempStreamWritesTheNewFile) {
  std::string templ = path("sXXXXXX");
  FILE* f = gen_mkstemp_stream(templ.data(), "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  std::fclose(f);
  std::ifstream in(templ);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "hello");
}

// The remembered directory lives for the whole process: each case runs in
// a child process.
void expect_tempdir(const char* tmp, const char* temp, const char* hint, const std::string& expected) {
  // A null argument unsets the variable instead of emptying it. The exit code carries the verdict,
  // and _exit skips the exit handlers the child inherited.
  EXPECT_EXIT(
      {
        tmp ? ::setenv("TMP", tmp, 1) : ::unsetenv("TMP");
        temp ? ::setenv("TEMP", temp, 1) : ::unsetenv("TEMP");
        const char* got = gen_gettempdir(hint);
        std::fprintf(stderr, "got %s", got ? got : "(null)");
        ::_exit(got && expected == got ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TempName, TempDirTakesTmpTempTheHintTheSystemRootInThatOrder) {
  std::string a = path("a"), b = path("b"), missing = path("missing");
  fs::create_directory(a);
  fs::create_directory(b);
  expect_tempdir(a.c_str(), b.c_str(), nullptr, a);
  expect_tempdir(missing.c_str(), b.c_str(), nullptr, b);
  // An empty TMP is passed over like a missing directory, and TEMP still comes before the hint.
  expect_tempdir("", b.c_str(), a.c_str(), b);
  expect_tempdir(missing.c_str(), "", a.c_str(), a);
  expect_tempdir(nullptr, nullptr, missing.c_str(), "/tmp");
  expect_tempdir(nullptr, nullptr, nullptr, "/tmp");
}

TEST_F(TempName, AHintIsRememberedAsACopyForLaterCallsWithoutOne) {
  std::string a = path("a"), b = path("b");
  fs::create_directory(a);
  fs::create_directory(b);
  // The hint a is stored as a copy, so changing the caller's string does not matter, and a later
  // hint b replaces it. Once TMP is set, a call without a hint still returns b, while a call with
  // a hint looks again and gets a from TMP.
  EXPECT_EXIT(
      {
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
        std::string hint = a;
        const char* first = gen_gettempdir(hint.c_str());
        bool ok = first != hint.c_str() && a == first;
        hint = "changed";
        ok = ok && a == gen_gettempdir(nullptr);
        ok = ok && b == gen_gettempdir(b.c_str()) && b == gen_gettempdir(nullptr);
        ::setenv("TMP", a.c_str(), 1);
        ok = ok && b == gen_gettempdir(nullptr) && a == gen_gettempdir(b.c_str());
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
