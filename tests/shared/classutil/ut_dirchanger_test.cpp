#include "ut_dirchanger.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  for (const char* name : {"file", "missing"}) {
    DirectoryChanger guard(dir.path(name).c_str(), false);
    EXPECT_TRUE(guard.failed()) << name;
    EXPECT_EQ(fs::current_path(), start);
    guard.change(dir.path("sub").c_str(), false);  // a later change succeeds
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(here(), at("sub"));
  }
  EXPECT_EQ(fs::current_path(), start);
}

TEST_F(DirectoryChangerTest, ANullPathChangesNothing) {
  DirectoryChanger guard(nullptr, true);
  EXPECT_FALSE(guard.failed());
  guard.change(nullptr, false);
  EXPECT_EQ(fs::current_path(), start);
  DirectoryChanger plain;
  EXPECT_FALSE(plain.failed());
}

}  // namespace
