#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gen_envtime.h"
#include "gen_viewpath.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "plat_file.h"
#include "child_scenario.h"

namespace fs = std::filesystem;

namespace {

#define EXPECT_CHILD(scenario) EXPECT_EXIT(run_child_scenario(scenario), ::testing::ExitedWithCode(0), "")

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_stream(FILE* f) {
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

std::string read_fd(int fd) {
  char buf[64];
  long n = plat_read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

unsigned permissions(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; }

// Three trees: n0 (the working tree) over n1 over n2. The child switches
// viewpathing on in the mode under test with its current directory in n0.
class ThreeTrees : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vp_trees_" + std::to_string(gen_getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* d : {"n0", "n1/dir1", "n1/both", "n2/sub/inner", "n2/dir1"}) fs::create_directories(root_ / d);
    write("n1/only1.txt", "one");
    write("n2/only2.txt", "two");
    write("n2/sub/deep.txt", "deep");
    write("n0/both.txt", "zero");
    write("n1/both.txt", "lower");
    write("n2/dir1/f.txt", "f");
    write("n1/lowfile", "file");
    write("n2/ro.txt", "read only");
    fs::permissions(root_ / "n2/ro.txt", fs::perms(0444));
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "n2/ro.txt", fs::perms(0644), ec);
    fs::permissions(root_ / "n2/sub", fs::perms(0755), ec);
    fs::remove_all(root_, ec);
  }
  void write(const char* name, const std::string& text) const { std::ofstream(root_ / name, std::ios::binary) << text; }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  bool slow() const { return GetParam() == 1; }

  // In the child: the environment for the three trees, then switch on.
  void start() const {
    for (const char* v : {"NVSRPATH", "TVN_VP_DEBUG", "TVN_VP_OFF", "TVN_VP_SLOW", "TVN_VP_XSW"}) gen_setenv(v, "");
    gen_setenv("NVPATH", (at("n0") + ":" + at("n1") + ":" + at("n2")).c_str());
    plat_chdir(at("n0").c_str());
    gen_viewpathing(GetParam());
  }
  fs::path root_;
};

TEST_P(ThreeTrees, ReadsFindTheLowerNodesButNodeZeroWins) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    CHILD_CHECK(c, gen_viewpath_active() == 1 && V_is_slow() == (slow() ? 1 : 0));
    FILE* f = gen_fopen(at("n0/only2.txt").c_str(), "r");
    CHILD_CHECK(c, f && read_stream(f) == "two");
    if (f) gen_fclose(f);
    f = gen_fopen("sub/deep.txt", "rb");
    CHILD_CHECK(c, f && read_stream(f) == "deep");
    if (f) gen_fclose(f);
    int fd = gen_open("only1.txt", PLAT_O_RDONLY, 0);
    CHILD_CHECK(c, fd >= 0 && read_fd(fd) == "one");
    if (fd >= 0) plat_close(fd);
    f = gen_fopen("both.txt", "r");
    CHILD_CHECK(c, f && read_stream(f) == "zero");
    if (f) gen_fclose(f);
    f = gen_fopen("nothing.txt", "r");
    CHILD_CHECK(c, f == nullptr && errno == ENOENT);
    char* r = V_resolve(at("n0/nothing.txt").c_str(), V_KIND_READ);
    CHILD_CHECK(c, r && std::string(r) == at("n0/nothing.txt"));
    gen_hook_free(r);
    r = V_resolve("only2.txt", V_KIND_READ);
    CHILD_CHECK(c, r && std::string(r) == at("n2/only2.txt"));
    gen_hook_free(r);
    f = gen_fopen("^/only2.txt", "r");
    CHILD_CHECK(c, f && read_stream(f) == "two");
    if (f) gen_fclose(f);
    CHILD_CHECK(c, !fs::exists(at("n0/only2.txt")) && !fs::exists(at("n0/only1.txt")));
  });
}

TEST_P(ThreeTrees, AccessAndStatFallBackToTheLowerNodes) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    for (int mode : {0, 1, 2, 4, 6}) CHILD_CHECK(c, gen_access("only2.txt", mode) == 0);
    CHILD_CHECK(c, gen_access("^/only1.txt", 4) == 0);
    CHILD_CHECK(c, gen_access_read(at("n0/sub/deep.txt").c_str(), 6) == 0);
    CHILD_CHECK(c, gen_access("nothing.txt", 2) == -1 && errno == ENOENT);
    CHILD_CHECK(c, gen_access("nothing.txt", 4) == -1 && errno == ENOENT);
    CHILD_CHECK(c, gen_access(nullptr, 0) == -1);
    GenStat st;
    CHILD_CHECK(c, gen_stat("only2.txt", &st) == 0 && st.size == 3 && (st.mode & GEN_S_IFMT) == GEN_S_IFREG);
    CHILD_CHECK(c, gen_stat("sub", &st) == 0 && (st.mode & GEN_S_IFMT) == GEN_S_IFDIR);
    CHILD_CHECK(c, gen_stat("nothing.txt", &st) == -1);
    CHILD_CHECK(c, gen_stat("only2.txt", nullptr) == -1);
    CHILD_CHECK(c, gen_file_size("sub/deep.txt") == 4);
    CHILD_CHECK(c, gen_file_size("nothing.txt") == -1);
    CHILD_CHECK(c, V_stat(at("n0/sub/deep.txt").c_str(), &st) == 0 && st.size == 4);
    CHILD_CHECK(c, V_stat("^/only1.txt", &st) == 0 && st.size == 3);
    CHILD_CHECK(c, V_stat(at("n0/none").c_str(), &st) == -1);
  });
}

TEST_P(ThreeTrees, AppendAndReadWriteCopyIntoNodeZeroInBothModes) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    FILE* f = gen_fopen("only2.txt", "a");
    CHILD_CHECK(c, f != nullptr);
    if (f) {
      std::fputs("X", f);
      gen_fclose(f);
    }
    CHILD_CHECK(c, read_text(at("n0/only2.txt")) == "twoX");
    CHILD_CHECK(c, read_text(at("n2/only2.txt")) == "two");
    int fd = gen_open("only1.txt", PLAT_O_RDWR, 0);
    CHILD_CHECK(c, fd >= 0 && read_fd(fd) == "one");
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(c, read_text(at("n0/only1.txt")) == "one");
    f = gen_fopen("sub/deep.txt", "r+");
    CHILD_CHECK(c, f && read_stream(f) == "deep");
    if (f) gen_fclose(f);
    CHILD_CHECK(c, fs::is_directory(at("n0/sub")) && read_text(at("n0/sub/deep.txt")) == "deep");
    CHILD_CHECK(c, !fs::exists(at("n0/sub/inner")));
    f = gen_fopen("dir1/new.txt", "a");
    CHILD_CHECK(c, f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK(c, fs::exists(at("n0/dir1/new.txt")));
  });
}

TEST_P(ThreeTrees, WriteOnlyOpensCopyOnlyInSlowMode) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    int fd = gen_open("only1.txt", PLAT_O_WRONLY | PLAT_O_CREAT, 0644);
    CHILD_CHECK(c, fd >= 0);
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(c, read_text(at("n0/only1.txt")) == (slow() ? "one" : ""));
    FILE* f = gen_fopen("only2.txt", "w");
    CHILD_CHECK(c, f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK(c, fs::exists(at("n0/only2.txt")) && read_text(at("n2/only2.txt")) == "two");
    char* r = V_resolve("sub/deep.txt", V_KIND_CREATE);
    CHILD_CHECK(c, r && std::string(r) == "sub/deep.txt");
    gen_hook_free(r);
    CHILD_CHECK(c, !fs::exists(at("n0/sub")));
  });
}

TEST_P(ThreeTrees, CopiesAddOwnerWriteOnly) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    FILE* f = gen_fopen("ro.txt", "a");
    CHILD_CHECK(c, f != nullptr);
    if (f) gen_fclose(f);
    unsigned mode = permissions(at("n0/ro.txt"));
    CHILD_CHECK(c, (mode & 0200) != 0);
    CHILD_CHECK(c, (mode & 0022) == 0);
    CHILD_CHECK(c, (mode & 0444) == 0444);
    CHILD_CHECK(c, V_copy_to_root(at("n0/lowfile").c_str()) == 0);
    CHILD_CHECK(c, read_text(at("n0/lowfile")) == "file");
    CHILD_CHECK(c, V_copy_to_root(at("n0/none").c_str()) == -1);
  });
}

long failing_read(int, void*, size_t) {
  errno = EIO;
  return -1;
}

long failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_P(ThreeTrees, FailedCopyFailsTheOpenAndLeavesNoNodeZeroFile) {
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "read fails" : "write fails");
    EXPECT_CHILD([&](ChildChecks& c) {
      start();
      if (reads) {
        plat_file_ops.read = failing_read;
      } else {
        plat_file_ops.write = failing_write;
      }
      errno = 0;
      FILE* f = gen_fopen("only2.txt", "a");
      CHILD_CHECK(c, f == nullptr);
      CHILD_CHECK(c, errno == (reads ? EIO : ENOSPC));
      int fd = gen_open("only1.txt", PLAT_O_RDWR | PLAT_O_CREAT, 0644);
      CHILD_CHECK(c, fd == -1);
      CHILD_CHECK(c, V_copy_to_root(at("n0/only1.txt").c_str()) == -1);
      CHILD_CHECK(c, !fs::exists(at("n0/only2.txt")) && !fs::exists(at("n0/only1.txt")));
      CHILD_CHECK(c, read_text(at("n2/only2.txt")) == "two");
      f = gen_fopen("fresh.txt", "a");
      CHILD_CHECK(c, f != nullptr);
      if (f) gen_fclose(f);
      CHILD_CHECK(c, fs::exists(at("n0/fresh.txt")));
      // A reopen that needed the copy fails like a failed open: the stream is
      // closed and its descriptor released.
      FILE* reopened = gen_fopen("fresh.txt", "r");
      CHILD_CHECK(c, reopened != nullptr);
      int reopened_fd = reopened ? ::fileno(reopened) : -1;
      CHILD_CHECK(c, reopened && gen_freopen("only2.txt", "a", reopened) == nullptr);
      CHILD_CHECK(c, ::fcntl(reopened_fd, F_GETFD) == -1 && errno == EBADF);
      CHILD_CHECK(c, !fs::exists(at("n0/only2.txt")));
      plat_file_ops_reset();
    });
  }
}

TEST_P(ThreeTrees, LowerFileOfFourGiBIsNotCopied) {
  write("n1/big", "");
  fs::resize_file(at("n1/big"), 0x100000000ull);
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    CHILD_CHECK(c, gen_fopen("big", "a") == nullptr && errno == ERANGE);
    CHILD_CHECK(c, !fs::exists(at("n0/big")));
    FILE* f = gen_fopen("big", "rb");
    CHILD_CHECK(c, f != nullptr);
    if (f) gen_fclose(f);
  });
}

TEST_P(ThreeTrees, FailedCopyIsReportedOnlyWhileDebugging) {
  EXPECT_CHILD([&](ChildChecks& c) {
    gen_setenv("TVN_VP_DEBUG", "1");
    for (const char* v : {"NVSRPATH", "TVN_VP_OFF", "TVN_VP_SLOW", "TVN_VP_XSW"}) gen_setenv(v, "");
    gen_setenv("NVPATH", (at("n0") + ":" + at("n1") + ":" + at("n2")).c_str());
    plat_chdir(at("n0").c_str());
    gen_viewpathing(GetParam());
    MessageCapture messages;
    FILE* f = gen_fopen("only1.txt", "a");
    if (f) gen_fclose(f);
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Located file: " + at("n1/only1.txt")));
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, std::string("Copied file to only1.txt")));
    plat_file_ops.write = failing_write;
    CHILD_CHECK(c, gen_fopen("only2.txt", "a") == nullptr);
    CHILD_CHECK(c, messages.contains(GEN_MSG_WITH_ERRNO + GEN_MSG_FATAL, "Unable to copy file to only2.txt"));
    plat_file_ops_reset();
  });
}

TEST_P(ThreeTrees, CreateMakesAMissingParentThatALowerNodeHas) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    int fd = gen_creat("dir1/new.txt", 0777);
    CHILD_CHECK(c, fd >= 0);
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(c, fs::is_directory(at("n0/dir1")) && fs::exists(at("n0/dir1/new.txt")));
    CHILD_CHECK(c, (permissions(at("n0/dir1/new.txt")) & 0177) == 0);
    CHILD_CHECK(c, gen_creat("nowhere/new.txt", 0600) == -1 && errno == ENOENT);
    CHILD_CHECK(c, !fs::exists(at("n0/nowhere")));
    fd = gen_creat("^/top.txt", 0600);
    CHILD_CHECK(c, fd >= 0 && fs::exists(at("n0/top.txt")));
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(c, gen_creat(nullptr, 0600) == -1);
  });
}

TEST_P(ThreeTrees, UnlinkNeverRemovesALowerFile) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    CHILD_CHECK(c, gen_unlink("only2.txt") == -1 && errno == EPERM);
    CHILD_CHECK(c, fs::exists(at("n2/only2.txt")));
    CHILD_CHECK(c, gen_unlink("nothing.txt") == -1 && errno == ENOENT);
    CHILD_CHECK(c, gen_unlink("both.txt") == 0);
    CHILD_CHECK(c, !fs::exists(at("n0/both.txt")) && fs::exists(at("n1/both.txt")));
    CHILD_CHECK(c, gen_unlink(nullptr) == -1);
  });
}

TEST_P(ThreeTrees, ChdirIntoALowerDirectoryMakesItInNodeZero) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    CHILD_CHECK(c, gen_chdir("dir1") == 0);
    CHILD_CHECK(c, fs::is_directory(at("n0/dir1")));
    CHILD_CHECK(c, fs::current_path() == fs::path(at("n0/dir1")));
    CHILD_CHECK(c, V_current_dir() && std::string(V_current_dir()) == at("n0/dir1"));
    FILE* f = gen_fopen("f.txt", "r");
    CHILD_CHECK(c, f && read_stream(f) == "f");
    if (f) gen_fclose(f);
    CHILD_CHECK(c, gen_chdir("..") == 0 && std::string(V_current_dir()) == at("n0"));
    CHILD_CHECK(c, gen_chdir("lowfile") == -1 && errno == ENOTDIR);
    CHILD_CHECK(c, gen_chdir("nothing") == -1 && errno == ENOENT);
    CHILD_CHECK(c, gen_chdir("") == -1);
    CHILD_CHECK(c, gen_chdir(nullptr) == -1);
    CHILD_CHECK(c, gen_chdir("^/sub") == 0 && fs::current_path() == fs::path(at("n0/sub")));
    CHILD_CHECK(c, fs::is_directory(at("n0/sub")) && !fs::exists(at("n0/sub/inner")));
  });
}

TEST_P(ThreeTrees, ReadOnlyLowerDirectoryStaysWritableInNodeZero) {
  EXPECT_CHILD([&](ChildChecks& c) {
    fs::permissions(at("n2/sub"), fs::perms(0555));
    start();
    FILE* f = gen_fopen("sub/deep.txt", "a");
    CHILD_CHECK(c, f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK(c, (permissions(at("n0/sub")) & 0700) == 0700);
    CHILD_CHECK(c, (permissions(at("n0/sub")) & 0022) == 0);
    fs::permissions(at("n2/sub"), fs::perms(0755));
  });
}

TEST_P(ThreeTrees, MappingBetweenNodes) {
  EXPECT_CHILD([&](ChildChecks& c) {
    start();
    auto take = [](char* t) {
      std::string s = t ? t : "<null>";
      gen_hook_free(t);
      return s;
    };
    CHILD_CHECK(c, take(V_map_to_root(at("n2/sub/deep.txt").c_str())) == at("n0/sub/deep.txt"));
    CHILD_CHECK(c, take(V_map_to_root(at("n0/x").c_str())) == at("n0/x"));
    CHILD_CHECK(c, take(V_map_to_root("/elsewhere/x")) == "<null>");
    CHILD_CHECK(c, take(V_map_to_next(at("n0/only1.txt").c_str())) == at("n1/only1.txt"));
    CHILD_CHECK(c, take(V_map_to_next(at("n1/dir1").c_str())) == at("n2/dir1"));
    CHILD_CHECK(c, take(V_map_to_next(at("n0/only2.txt").c_str())) == "<null>");
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreeTrees, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "Slow" : "Fast"; });

TEST(ViewpathFilesInactive, PlainCallsWithGuards) {
  fs::path dir = fs::temp_directory_path() / ("vp_inactive_" + std::to_string(gen_getpid()));
  fs::create_directories(dir);
  std::string file = (dir / "f").string();
  std::ofstream(file) << "abc";
  EXPECT_EQ(gen_access(file.c_str(), 1), 0);
  EXPECT_EQ(gen_access((dir / "none").string().c_str(), 0), -1);
  EXPECT_EQ(gen_file_size(file.c_str()), 3);
  FILE* f = gen_fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "abc");
  EXPECT_EQ(gen_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_fopen(file.c_str(), nullptr), nullptr);
  EXPECT_EQ(gen_freopen(file.c_str(), nullptr, f), nullptr);
  f = gen_freopen(file.c_str(), "r", f);
  ASSERT_NE(f, nullptr);
  gen_fclose(f);
  int fd = gen_creat((dir / "g").string().c_str(), 0777);
  ASSERT_GE(fd, 0);
  plat_close(fd);
  EXPECT_EQ(permissions(dir / "g") & 0177, 0u);
  EXPECT_EQ(gen_unlink((dir / "g").string().c_str()), 0);
  EXPECT_EQ(gen_open(nullptr, PLAT_O_RDONLY, 0), -1);
  fs::remove_all(dir);
}

}  // namespace
