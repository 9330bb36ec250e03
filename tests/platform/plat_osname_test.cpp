// Every call that hands a name to the system reads '\' as '/', and a null
// name as one that names nothing.
#include "plat_osname.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "plat_dir.h"
#include "plat_env.h"
#include "plat_file.h"
#include "plat_lock.h"
#include "plat_module.h"
#include "plat_sys.h"
#include "scratch_dir.h"

namespace {

// Takes its argument by value, so the caller's path keeps its slashes while the copy is turned
// into the form under test.
std::string backslashed(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

TEST(OsName, BackslashesBecomeSlashesAndNullBecomesEmpty) {
  EXPECT_EQ(plat_os_name("flash\\chips\\db.odb"), "flash/chips/db.odb");
  // Each separator is converted singly: the leading pair stays a pair, and a slash already there
  // is kept.
  EXPECT_EQ(plat_os_name("\\\\share\\x/y"), "//share/x/y");
  EXPECT_EQ(plat_os_name(""), "");
  EXPECT_EQ(plat_os_name(nullptr), "");
  EXPECT_TRUE(plat_is_sep('/'));
  EXPECT_TRUE(plat_is_sep('\\'));
  EXPECT_FALSE(plat_is_sep(':'));
}

using NamedCalls = ScratchTest;

TEST_F(NamedCalls, ReadBackslashedNames) {
  write("dir/file", "abc");
  // The link stores the relative text dir/file, eight characters, which is the length and the
  // target plat_read_link must give back below. Only the name of the link is written with
  // backslashes.
  std::filesystem::create_symlink("dir/file", root() / "link");
  const std::string dir = backslashed(path("dir"));
  const std::string file = backslashed(path("dir/file"));

  PlatStat st{};
  EXPECT_EQ(plat_stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.size, 3);
  EXPECT_EQ(plat_file_attributes(dir.c_str()), PLAT_ATTR_DIRECTORY);
  uint64_t free_bytes = 0;
  EXPECT_TRUE(plat_disk_free_bytes(dir.c_str(), &free_bytes));
  char fs_name[32];
  EXPECT_TRUE(plat_file_system_name(dir.c_str(), fs_name, sizeof fs_name));
  char target[64];
  EXPECT_EQ(plat_read_link(backslashed(path("link")).c_str(), target, sizeof target), 8u);
  EXPECT_STREQ(target, "dir/file");
  uint64_t serial = 0;
  EXPECT_TRUE(plat_volume_serial(file.c_str(), &serial));
  PlatDirSearch* search = plat_dir_open(dir.c_str());
  EXPECT_NE(search, nullptr);
  plat_dir_close(search);
  // The file goes first because a directory must be empty to be removed.
  EXPECT_EQ(plat_unlink(file.c_str()), 0);
  EXPECT_EQ(plat_rmdir(dir.c_str()), 0);
  EXPECT_FALSE(exists("dir"));
}

TEST(NullNames, NameNothingInsteadOfEndingTheProcess) {
  PlatStat st{};
  // Cleared so that ENOENT can only come from the plat_open that follows.
  errno = 0;
  EXPECT_EQ(plat_open(nullptr, PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat_stat(nullptr, &st), -1);
  EXPECT_EQ(plat_unlink(nullptr), -1);
  EXPECT_EQ(plat_lock_create(nullptr), -1);
  EXPECT_EQ(plat_lock_open_unheld(nullptr), -1);
  EXPECT_EQ(plat_dir_open(nullptr), nullptr);
  char buf[16];
  EXPECT_EQ(plat_read_link(nullptr, buf, sizeof buf), 0u);
  EXPECT_EQ(plat_dlopen(nullptr), nullptr);
  // A size of 0 leaves no room for a result, so just the returned length is checked, and buf's
  // content does not matter.
  EXPECT_GT(plat_full_path(nullptr, buf, 0), 0u) << "a null name is the current directory's full path";
}

TEST(EmptyNames, OnlyTheDirectorySearchReadsThemAsTheCurrentDirectory) {
  PlatDirSearch* search = plat_dir_open("");
  ASSERT_NE(search, nullptr);
  PlatDirEntry entry;
  // An entry must come back, which shows that the empty name opened a directory that can be read,
  // not just a handle.
  EXPECT_TRUE(plat_dir_next(search, &entry));
  plat_dir_close(search);
  errno = 0;
  EXPECT_EQ(plat_open("", PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat_rmdir(""), -1);
}

}  // namespace
