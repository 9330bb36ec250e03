/*
 * Tests the layer below the file helpers: stat with 64-bit sizes, open, read and close, directory
 * checks and creation, volume roots and full path names. Some tests replace a function pointer in
 * plat_file_ops with a version that counts calls or fails on purpose, then compare the number of
 * calls with the expected one. Those pointers, the counters, gen_exiting and the viewpath
 * variables are global, so each has to be put back or reset before the next use.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "gen_filestat.h"
#include "indgen.h"

namespace fs = std::filesystem;

namespace {

// TearDown also runs after a failed ASSERT, so a replaced entry in plat_file_ops cannot leak into
// the next test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so afterwards tmpl holds the name of the
    // directory it created.
    std::string tmpl = (fs::temp_directory_path() / "gen_filestat_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    plat_file_ops_reset();
    fs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  void write_file(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  fs::path root_;
};

using FileStat = TempDir;

TEST_F(FileStat, FileOfFourGiBHasItsExactSizeButPlainStatRefusesIt) {
  const uint64_t four_gib = 0x100000000ull;
  write_file("big", "");
  // Growing the file by resizing writes no data, so on file systems with sparse files the 4 GiB
  // take up hardly any space.
  fs::resize_file(path("big"), four_gib);
  GenStat st;
  ASSERT_EQ(gen_stat_exact(path("big").c_str(), &st), 0);
  EXPECT_EQ(st.size64, static_cast<int64_t>(four_gib));
  // The narrower field keeps only the low 32 bits, which are all zero for exactly 4 GiB. A caller
  // that trusted it would take the file for empty, so the plain calls below fail with ERANGE
  // instead.
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(gen_file_size64(path("big").c_str()), static_cast<int64_t>(four_gib));

  errno = 0;
  EXPECT_EQ(V_raw_stat(path("big").c_str(), &st), -1);
  EXPECT_EQ(errno, ERANGE);
  int fd = V_raw_open(path("big").c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(V_raw_fstat(fd, &st), -1);
  EXPECT_EQ(errno, ERANGE);
  plat_close(fd);

  // One byte less is 0xFFFFFFFF, the largest size that 32 bits can hold, and the plain stat
  // accepts it.
  fs::resize_file(path("big"), four_gib - 1);
  EXPECT_EQ(V_raw_stat(path("big").c_str(), &st), 0);
  EXPECT_EQ(st.size64, static_cast<int64_t>(four_gib - 1));
}

int stream_opens;
FILE* counting_fopen(const char* name, const char* mode) {
  ++stream_opens;
  return std::fopen(name, mode);
}

// The size correction opens the file; only a regular file is opened, since
// opening a FIFO waits for a writer and opening a device may act on it.
TEST_F(FileStat, SizeCorrectionOpensOnlyRegularFiles) {
  write_file("f", "abc");
  plat_file_ops.fopen = counting_fopen;
  struct Row {
    std::string path;
    int opens;
  } rows[] = {{path("f"), 1}, {"/dev/null", 0}, {root_.string(), 0}};
  for (const Row& r : rows) {
    // Reset for each row, because the counter is shared by all calls of the replaced fopen.
    stream_opens = 0;
    GenStat st;
    EXPECT_EQ(gen_stat_exact(r.path.c_str(), &st), 0) << r.path;
    EXPECT_EQ(stream_opens, r.opens) << r.path;
  }
  GenStat st;
  ASSERT_EQ(gen_stat_exact(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.size64, 3);
}

TEST_F(FileStat, StatOfDirectoryAndMissingFile) {
  GenStat st;
  ASSERT_EQ(gen_stat_exact(root_.c_str(), &st), 0);
  EXPECT_EQ(st.mode & GEN_S_IFMT, GEN_S_IFDIR);
  EXPECT_EQ(gen_stat_exact(path("missing").c_str(), &st), -1);
  EXPECT_EQ(st.size64, 0);
  EXPECT_EQ(gen_file_size64(path("missing").c_str()), -1);
  // Fills the structure with non-zero bytes, so that the zeros found afterwards must have been
  // written by the failing call.
  std::memset(&st, 0xFF, sizeof st);
  errno = 0;
  EXPECT_EQ(gen_stat_exact(nullptr, &st), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(st.mode, 0);
  EXPECT_EQ(st.size64, 0);
  errno = 0;
  EXPECT_EQ(gen_mkdir_raw(nullptr, 0777), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(V_raw_stat(nullptr, &st), -1);
  EXPECT_EQ(V_raw_stat(path("missing").c_str(), nullptr), -1);
  EXPECT_EQ(V_raw_fstat(-1, &st), -1);
}

TEST_F(FileStat, ReadWithCountBeyond32BitsIsClampedNotEmpty) {
  write_file("five", "12345");
  int fd = V_raw_open(path("five").c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // A heap buffer: the kernel checks the whole announced range against the
  // address space, and the stack lies too near its top for 4 GiB.
  std::vector<char> heap(16);
  char* buf = heap.data();
  ::testing::internal::CaptureStderr();
  // Cut down to 32 bits this count would become 0 and the read would return nothing. Clamping it
  // to the 32-bit range still delivers the 5 bytes that are there.
  EXPECT_EQ(gen_read(fd, buf, 0x100000000ull), 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("gen_read(): count exceeds unsigned 32-bit range"), std::string::npos);
  // The vector starts out zeroed, so a terminating zero follows the 5 bytes read.
  EXPECT_STREQ(buf, "12345");
  plat_close(fd);
}

// A positive value counts down to the first success; a negative one never changes, so every open
// fails.
int eintr_failures_left;
int open_attempts;
int eintr_open(const char* name, int flags, unsigned mode) {
  ++open_attempts;
  if (eintr_failures_left != 0) {
    if (eintr_failures_left > 0) --eintr_failures_left;
    errno = EINTR;
    return -1;
  }
  return ::open(name, flags, mode);
}

TEST_F(FileStat, InterruptedOpenIsRetriedTenMoreTimesAtMost) {
  write_file("f", "x");
  plat_file_ops.open = eintr_open;
  struct Row {
    int failures;
    int expected_attempts;
    bool opens;
  } rows[] = {{0, 1, true}, {4, 5, true}, {10, 11, true}, {-1, 11, false}};
  // Four failures need 5 attempts, and after ten the 11th still succeeds. With endless failures
  // the 11th attempt is the last and the open fails.
  for (const Row& r : rows) {
    eintr_failures_left = r.failures;
    open_attempts = 0;
    int fd = V_raw_open(path("f").c_str(), PLAT_O_RDONLY, 0);
    EXPECT_EQ(open_attempts, r.expected_attempts) << r.failures;
    EXPECT_EQ(fd >= 0, r.opens) << r.failures;
    if (fd >= 0) plat_close(fd);
  }
}

TEST_F(FileStat, StreamCloseDoesNothingWhileExiting) {
  write_file("f", "x");
  FILE* f = V_raw_fopen(path("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  gen_exiting = 1;
  // Reports success but leaves the stream open, which the fgetc below proves by still reading from
  // it. The flag must be cleared first for the later gen_fclose to close it.
  EXPECT_EQ(gen_fclose(f), 0);
  gen_exiting = 0;
  EXPECT_EQ(std::fgetc(f), 'x');
  EXPECT_EQ(gen_fclose(f), 0);
  EXPECT_EQ(gen_fclose(nullptr), 0);
}

TEST_F(FileStat, DirectoryTestAndCreation) {
  write_file("file", "x");
  const std::string dir = root_.string();
  struct Row {
    std::string path;
    // 1 is a directory and 0 is a file or a missing name, while -1 means that no name was given.
    int isdir;
  } rows[] = {{"", -1}, {dir, 1}, {dir + "/", 1}, {dir + "\\", 1}, {path("file"), 0}, {path("missing"), 0}};
  for (const Row& r : rows) EXPECT_EQ(gen_isdir(r.path.c_str()), r.isdir) << r.path;
  EXPECT_EQ(gen_isdir(nullptr), -1);

  EXPECT_EQ(gen_mkdir(path("new").c_str(), 0777), 0);
  EXPECT_EQ(gen_isdir(path("new").c_str()), 1);
  // A directory that already exists counts as success, even with a trailing slash, but an existing
  // file does not.
  EXPECT_EQ(gen_mkdir((path("new") + "/").c_str(), 0777), 0);
  EXPECT_EQ(gen_mkdir(path("file").c_str(), 0777), -1);
  // Only the last part of the name is created; a missing parent is an error.
  EXPECT_EQ(gen_mkdir(path("missing/deeper").c_str(), 0777), -1);
}

TEST_F(FileStat, DirectoryTestOfANameUnderADirectory) {
  write_file("file", "x");
  ASSERT_EQ(gen_mkdir(path("sub").c_str(), 0777), 0);
  const std::string dir = root_.string();
  // An absolute name is used without dir, and an empty or null name tests dir itself. Only when
  // both are null is there nothing to test.
  struct Row {
    const char* dir;
    const char* name;
    int isdir;
  } rows[] = {
      {dir.c_str(), "sub", 1},     {dir.c_str(), "sub/", 1},      {dir.c_str(), "file", 0},
      {dir.c_str(), "missing", 0}, {dir.c_str(), dir.c_str(), 1}, {"", dir.c_str(), 1},
      {dir.c_str(), "", 1},        {dir.c_str(), nullptr, 1},     {nullptr, nullptr, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gen_isdir_in(r.dir, r.name), r.isdir) << (r.dir ? r.dir : "null") << " " << (r.name ? r.name : "null");
  }
}

TEST(VolumeRoot, DriveAndShareRoots) {
  struct Row {
    const char* text;
    bool root;
  } rows[] = {
      {"C:", true},           {"c:\\", true},           {"C:/", true},          {"C:\\x", false},
      {"\\\\srv\\share", true}, {"\\\\srv\\share\\", true}, {"//srv/share", true},  {"\\\\srv", false},
      {"\\\\srv\\", false},     {"\\\\", false},          {"\\\\srv\\share\\x", false}, {"x", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gen_is_volume_root(r.text, static_cast<int>(std::strlen(r.text))), r.root) << r.text;
  }
}

TEST(OsFullPath, RelativeNamesJoinTheCurrentDirectoryAndFold) {
  char* cwd = gen_os_fullpath(".");
  EXPECT_EQ(std::string(cwd), fs::current_path().string());
  char* p = gen_os_fullpath("a/./b/../c");
  EXPECT_EQ(std::string(p), fs::current_path().string() + "/a/c");
  // The backslash acts as a separator, the doubled slash collapses and the final .. cancels z,
  // which leaves /x/y.
  char* q = gen_os_fullpath("/x\\y//z/..");
  EXPECT_STREQ(q, "/x/y");
  // The caller owns the returned strings and releases them with gen_hook_free.
  gen_hook_free(cwd);
  gen_hook_free(p);
  gen_hook_free(q);
  EXPECT_EQ(gen_os_fullpath(nullptr), nullptr);
}

TEST(ViewpathActive, NeedsFlagAndNodes) {
  // Relies on both variables being zero at the start, which is why the test clears them again at
  // its end. The flag alone or the node count alone is not enough.
  EXPECT_EQ(gen_viewpath_active(), 0);
  gen_vp_active = 1;
  EXPECT_EQ(gen_viewpath_active(), 0);
  gen_vp_node_count = 2;
  EXPECT_EQ(gen_viewpath_active(), 1);
  gen_vp_active = 0;
  EXPECT_EQ(gen_viewpath_active(), 0);
  gen_vp_node_count = 0;
}

}  // namespace
