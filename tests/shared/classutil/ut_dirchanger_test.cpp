/*
 * Checks a scope guard that changes the current directory and puts the previous one back when it
 * is destroyed. The fixture makes a scratch directory with one subdirectory and one plain file,
 * and compares canonical paths so that symbolic links on the way do not matter. Guards can be
 * nested or reused through change().
 */
#include "ut_dirchanger.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "child_check.h"
#include "deep_dir.h"
#include "gen_filestat.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct DirectoryChangerTest : ::testing::Test {
  void SetUp() override {
    dir.mkdir("sub");
    dir.write("file", "x");
  }
  fs::path here() const { return fs::canonical(fs::current_path()); }
  fs::path at(const char* name) const { return fs::canonical(dir.root() / name); }
  ScratchDir dir;
  // Taken while the fixture is built, before a changer exists, so it is the directory the guards
  // must return to.
  fs::path start = fs::current_path();
};

TEST_F(DirectoryChangerTest, ARelativePathIsTakenFromTheCurrentDirectoryAndRestored) {
  DirectoryChanger outer(dir.root().string().c_str(), false);
  ASSERT_FALSE(outer.failed());
  {
    DirectoryChanger inner("sub", false);
    EXPECT_FALSE(inner.failed());
    EXPECT_EQ(here(), at("sub"));
  }
  // Ending inner goes back to the directory that outer had entered, not to start.
  EXPECT_EQ(here(), at("."));
}

TEST_F(DirectoryChangerTest, CreateMakesTheWholeChain) {
  {
    DirectoryChanger guard((dir.root().string() + "/a/b/c").c_str(), true);
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(here(), at("a/b/c"));
  }
  EXPECT_EQ(fs::current_path(), start);
}

TEST_F(DirectoryChangerTest, AFileOrAMissingPathFailsAndStaysPut) {
  // A plain file exists but cannot be entered, so it fails just as a path that does not exist.
  for (const char* name : {"file", "missing"}) {
    DirectoryChanger guard(dir.path(name).c_str(), false);
    EXPECT_TRUE(guard.failed()) << name;
    EXPECT_EQ(fs::current_path(), start);
    guard.change(dir.path("sub").c_str(), false);  // a later change succeeds
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(here(), at("sub"));
  }
  // Each guard returned to start even though its first change had failed.
  EXPECT_EQ(fs::current_path(), start);
}

// Made in a current directory longer than 4096 bytes, a changer works there
// instead of ending the process.
TEST_F(DirectoryChangerTest, ADirectoryLongerThanAPageIsSavedAndChangedFrom) {
  // The child process alone moves into the deep directory, so the current directory of the test
  // process is not affected.
  std::string base = dir.root().string();
  RUN_IN_CHILD({
    DeepDir deep(base, 5000);
    CHILD_CHECK(deep.ok());
    CHILD_CHECK(::mkdir("leaf", 0700) == 0);
    gen_getcwd_reset();
    {
      DirectoryChanger changer("leaf", false);
      CHILD_CHECK(!changer.failed());
    }
    CHILD_CHECK(::rmdir("leaf") == 0);
    deep.leave();
  });
}

TEST_F(DirectoryChangerTest, ANullPathChangesNothing) {
  // A null path does not count as a failure, even when creation is asked for.
  DirectoryChanger guard(nullptr, true);
  EXPECT_FALSE(guard.failed());
  guard.change(nullptr, false);
  EXPECT_EQ(fs::current_path(), start);
  DirectoryChanger plain;
  EXPECT_FALSE(plain.failed());
}

}  // namespace
