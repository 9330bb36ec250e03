/*
 * Tests file access through a viewpath of three trees, where a read falls through to the lower
 * nodes while a change lands in node 0 and leaves the lower file as it was. The fixture builds the
 * trees, and the test bodies then run in child processes, so the environment, current directory,
 * umask and replaced file operations they set do not reach the next test. The trees, the variables
 * and the directory must be in place before gen_viewpathing() is called. The suite runs once for
 * each of two modes, and the last test makes the same kind of calls with viewpathing off.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gen_envtime.h"
#include "gen_viewpath.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "plat_file.h"
#include "child_check.h"
#include "message_capture.h"
#include "scratch_dir.h"
#include "owned_text.h"

namespace fs = std::filesystem;

namespace {

std::string read_stream(FILE* f) {
  std::string s;
  // The character is held in an int so that the byte 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

// Makes a single read of at most 64 bytes, which is enough for the short texts of the fixture. A
// failed read and an empty file both give "", so a check for "" cannot tell them apart.
std::string read_fd(int fd) {
  char buf[64];
  long n = plat_read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The mask drops the set-id and sticky bits, and fs::status() follows a link to its target.
unsigned permissions(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; }

// Three trees: n0 (the working tree) over n1 over n2. The child switches
// viewpathing on in the mode under test with its current directory in n0.
class ThreeTrees : public ::testing::TestWithParam<int>, protected ScratchDir {
 protected:
  // The contents tell which node served a read: both.txt holds "zero" in n0 and "lower" in n1, and
  // the other files exist in one node only.
  void SetUp() override {
    // n0 gets no subdirectory here, so a sub or dir1 found in it later was made by the calls under
    // test. dir1 exists in both lower nodes, sub only in n2.
    for (const char* d : {"n0", "n1/dir1", "n1/both", "n2/sub/inner", "n2/dir1"}) mkdir(d);
    write("n1/only1.txt", "one");
    write("n2/only2.txt", "two");
    write("n2/sub/deep.txt", "deep");
    write("n0/both.txt", "zero");
    write("n1/both.txt", "lower");
    write("n2/dir1/f.txt", "f");
    write("n1/lowfile", "file");
    write("n2/ro.txt", "read only");
    fs::permissions(root() / "n2/ro.txt", fs::perms(0444));
  }
  // Gives back the write permission that a test or SetUp() took away, so that the scratch tree can
  // be removed even if a child ended before restoring n2/sub. The error_code form keeps a failure
  // here from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root() / "n2/ro.txt", fs::perms(0644), ec);
    fs::permissions(root() / "n2/sub", fs::perms(0755), ec);
  }
  // Parameter 1 is the slow mode and 2 the fast one; start() hands the same number to
  // gen_viewpathing().
  bool slow() const { return GetParam() == 1; }

  // In the child: the environment for the three trees, then switch on.
  void start() const {
    // Blanks settings inherited from the shell that runs the tests, so that only the parameter and
    // the NVPATH set below decide the outcome.
    for (const char* v : {"NVSRPATH", "TVN_VP_DEBUG", "TVN_VP_OFF", "TVN_VP_SLOW", "TVN_VP_XSW"}) gen_setenv(v, "");
    // The nodes are listed from the top down, n0:n1:n2, and this order decides which file wins
    // when several nodes hold the same name.
    gen_setenv("NVPATH", (path("n0") + ":" + path("n1") + ":" + path("n2")).c_str());
    // With n0 as the current directory, a relative name such as only2.txt means the same as its
    // full path below n0.
    plat_chdir(path("n0").c_str());
    gen_viewpathing(GetParam());
  }
};

TEST_P(ThreeTrees, ReadsFindTheLowerNodesButNodeZeroWins) {
  // Tries absolute, relative and "^/" names. A name that no node has still resolves for reading,
  // to its node-0 path, and the caller frees each resolved string with gen_hook_free(). The last
  // check shows that reading leaves no copies in n0.
  RUN_IN_CHILD({
    start();
    CHILD_CHECK(gen_viewpath_active() == 1 && V_is_slow() == (slow() ? 1 : 0));
    FILE* f = gen_fopen(path("n0/only2.txt").c_str(), "r");
    CHILD_CHECK(f && read_stream(f) == "two");
    if (f) gen_fclose(f);
    f = gen_fopen("sub/deep.txt", "rb");
    CHILD_CHECK(f && read_stream(f) == "deep");
    if (f) gen_fclose(f);
    int fd = gen_open("only1.txt", PLAT_O_RDONLY, 0);
    CHILD_CHECK(fd >= 0 && read_fd(fd) == "one");
    if (fd >= 0) plat_close(fd);
    f = gen_fopen("both.txt", "r");
    CHILD_CHECK(f && read_stream(f) == "zero");
    if (f) gen_fclose(f);
    f = gen_fopen("nothing.txt", "r");
    CHILD_CHECK(f == nullptr && errno == ENOENT);
    char* r = V_resolve(path("n0/nothing.txt").c_str(), V_KIND_READ);
    CHILD_CHECK(r && std::string(r) == path("n0/nothing.txt"));
    gen_hook_free(r);
    r = V_resolve("only2.txt", V_KIND_READ);
    CHILD_CHECK(r && std::string(r) == path("n2/only2.txt"));
    gen_hook_free(r);
    f = gen_fopen("^/only2.txt", "r");
    CHILD_CHECK(f && read_stream(f) == "two");
    if (f) gen_fclose(f);
    CHILD_CHECK(!fs::exists(path("n0/only2.txt")) && !fs::exists(path("n0/only1.txt")));
  });
}

TEST_P(ThreeTrees, AccessAndStatFallBackToTheLowerNodes) {
  // Write modes 2 and 6 succeed for a file that only a lower node has, in line with opens for
  // update, which copy such a file up first. The expected sizes are the lengths of the fixture
  // texts: 3 for "two" and "one", 4 for "deep". A null path or result pointer gives -1.
  RUN_IN_CHILD({
    start();
    for (int mode : {0, 1, 2, 4, 6}) CHILD_CHECK(gen_access("only2.txt", mode) == 0);
    CHILD_CHECK(gen_access("^/only1.txt", 4) == 0);
    CHILD_CHECK(gen_access_read(path("n0/sub/deep.txt").c_str(), 6) == 0);
    CHILD_CHECK(gen_access("nothing.txt", 2) == -1 && errno == ENOENT);
    CHILD_CHECK(gen_access("nothing.txt", 4) == -1 && errno == ENOENT);
    CHILD_CHECK(gen_access(nullptr, 0) == -1);
    GenStat st;
    CHILD_CHECK(gen_stat("only2.txt", &st) == 0 && st.size == 3 && (st.mode & GEN_S_IFMT) == GEN_S_IFREG);
    CHILD_CHECK(gen_stat("sub", &st) == 0 && (st.mode & GEN_S_IFMT) == GEN_S_IFDIR);
    CHILD_CHECK(gen_stat("nothing.txt", &st) == -1);
    CHILD_CHECK(gen_stat("only2.txt", nullptr) == -1);
    CHILD_CHECK(gen_file_size("sub/deep.txt") == 4);
    CHILD_CHECK(gen_file_size("nothing.txt") == -1);
    CHILD_CHECK(V_stat(path("n0/sub/deep.txt").c_str(), &st) == 0 && st.size == 4);
    CHILD_CHECK(V_stat("^/only1.txt", &st) == 0 && st.size == 3);
    CHILD_CHECK(V_stat(path("n0/none").c_str(), &st) == -1);
  });
}

TEST_P(ThreeTrees, AppendAndReadWriteCopyIntoNodeZeroInBothModes) {
  // Appending "X" to the copy of "two" gives "twoX" in n0 while n2 keeps "two". Copying
  // sub/deep.txt makes the parent n0/sub but not its other entry, inner. dir1/new.txt is in no
  // node, so nothing is copied, yet its parent is made because lower nodes have dir1.
  RUN_IN_CHILD({
    start();
    FILE* f = gen_fopen("only2.txt", "a");
    CHILD_CHECK(f != nullptr);
    if (f) {
      std::fputs("X", f);
      // Closing writes out the buffered "X", which must be on disk before the contents are
      // compared.
      gen_fclose(f);
    }
    CHILD_CHECK(read("n0/only2.txt") == "twoX");
    CHILD_CHECK(read("n2/only2.txt") == "two");
    int fd = gen_open("only1.txt", PLAT_O_RDWR, 0);
    CHILD_CHECK(fd >= 0 && read_fd(fd) == "one");
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(read("n0/only1.txt") == "one");
    f = gen_fopen("sub/deep.txt", "r+");
    CHILD_CHECK(f && read_stream(f) == "deep");
    if (f) gen_fclose(f);
    CHILD_CHECK(fs::is_directory(path("n0/sub")) && read("n0/sub/deep.txt") == "deep");
    CHILD_CHECK(!fs::exists(path("n0/sub/inner")));
    f = gen_fopen("dir1/new.txt", "a");
    CHILD_CHECK(f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK(fs::exists(path("n0/dir1/new.txt")));
  });
}

TEST_P(ThreeTrees, WriteOnlyOpensCopyOnlyInSlowMode) {
  // The open has no truncate flag, so the result shows whether a copy was made: slow mode leaves
  // "one" in n0, fast mode a new empty file. Mode "w" empties the file either way, so only its
  // existence is checked. Resolving for creation returns the name unchanged and does not make
  // n0/sub.
  RUN_IN_CHILD({
    start();
    int fd = gen_open("only1.txt", PLAT_O_WRONLY | PLAT_O_CREAT, 0644);
    CHILD_CHECK(fd >= 0);
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(read("n0/only1.txt") == (slow() ? "one" : ""));
    FILE* f = gen_fopen("only2.txt", "w");
    CHILD_CHECK(f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK(fs::exists(path("n0/only2.txt")) && read("n2/only2.txt") == "two");
    char* r = V_resolve("sub/deep.txt", V_KIND_CREATE);
    CHILD_CHECK(r && std::string(r) == "sub/deep.txt");
    gen_hook_free(r);
    CHILD_CHECK(!fs::exists(path("n0/sub")));
  });
}

TEST_P(ThreeTrees, CopiesAddOwnerWriteOnly) {
  // The source has mode 0444, and adding owner write gives 0644: 0200 is set, 0022 stays clear and
  // the read bits survive. V_copy_to_root() takes the node-0 name of the file, and gives -1 when
  // no node has it.
  RUN_IN_CHILD({
    start();
    FILE* f = gen_fopen("ro.txt", "a");
    CHILD_CHECK(f != nullptr);
    if (f) gen_fclose(f);
    unsigned mode = permissions(path("n0/ro.txt"));
    CHILD_CHECK((mode & 0200) != 0);
    CHILD_CHECK((mode & 0022) == 0);
    CHILD_CHECK((mode & 0444) == 0444);
    CHILD_CHECK(V_copy_to_root(path("n0/lowfile").c_str()) == 0);
    CHILD_CHECK(read("n0/lowfile") == "file");
    CHILD_CHECK(V_copy_to_root(path("n0/none").c_str()) == -1);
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
  // Each failure gets its own child. If the copy fails, the open must not go on to create an empty
  // file in n0, even with PLAT_O_CREAT, because that file would hide the lower one from later
  // reads. fresh.txt exists in no node and needs no copy, so it opens despite the broken
  // operation.
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "read fails" : "write fails");
    RUN_IN_CHILD({
      start();
      if (reads) {
        // Replaced only after start(), so that switching viewpathing on still runs with the real
        // operations.
        plat_file_ops.read = failing_read;
      } else {
        plat_file_ops.write = failing_write;
      }
      errno = 0;
      FILE* f = gen_fopen("only2.txt", "a");
      CHILD_CHECK(f == nullptr);
      CHILD_CHECK(errno == (reads ? EIO : ENOSPC));
      int fd = gen_open("only1.txt", PLAT_O_RDWR | PLAT_O_CREAT, 0644);
      CHILD_CHECK(fd == -1);
      CHILD_CHECK(V_copy_to_root(path("n0/only1.txt").c_str()) == -1);
      CHILD_CHECK(!fs::exists(path("n0/only2.txt")) && !fs::exists(path("n0/only1.txt")));
      CHILD_CHECK(read("n2/only2.txt") == "two");
      f = gen_fopen("fresh.txt", "a");
      CHILD_CHECK(f != nullptr);
      if (f) gen_fclose(f);
      CHILD_CHECK(fs::exists(path("n0/fresh.txt")));
      // A reopen that needed the copy fails like a failed open: the stream is
      // closed and its descriptor released.
      FILE* reopened = gen_fopen("fresh.txt", "r");
      CHILD_CHECK(reopened != nullptr);
      int reopened_fd = reopened ? ::fileno(reopened) : -1;
      CHILD_CHECK(reopened && gen_freopen("only2.txt", "a", reopened) == nullptr);
      CHILD_CHECK(::fcntl(reopened_fd, F_GETFD) == -1 && errno == EBADF);
      CHILD_CHECK(!fs::exists(path("n0/only2.txt")));
      plat_file_ops_reset();
    });
  }
}

TEST_P(ThreeTrees, LowerFileOfFourGiBIsNotCopied) {
  write("n1/big", "");
  // 0x100000000 is 4294967296, one more than the largest unsigned 32-bit value. Resizing an empty
  // file reaches that size without writing the data, and on file systems with sparse files it
  // takes almost no space. Appending needs a copy and fails with ERANGE, while reading opens the
  // lower file in place.
  fs::resize_file(path("n1/big"), 0x100000000ull);
  RUN_IN_CHILD({
    start();
    CHILD_CHECK(gen_fopen("big", "a") == nullptr && errno == ERANGE);
    CHILD_CHECK(!fs::exists(path("n0/big")));
    FILE* f = gen_fopen("big", "rb");
    CHILD_CHECK(f != nullptr);
    if (f) gen_fclose(f);
  });
}

TEST_P(ThreeTrees, FailedCopyIsReportedOnlyWhileDebugging) {
  // Repeats the steps of start() because start() would blank TVN_VP_DEBUG. The capture begins
  // after the switch-on, so it holds only messages from the opens. The failed copy is reported at
  // the fatal level with the errno flag added, yet gen_fopen() returns null and the process goes
  // on.
  RUN_IN_CHILD({
    gen_setenv("TVN_VP_DEBUG", "1");
    for (const char* v : {"NVSRPATH", "TVN_VP_OFF", "TVN_VP_SLOW", "TVN_VP_XSW"}) gen_setenv(v, "");
    gen_setenv("NVPATH", (path("n0") + ":" + path("n1") + ":" + path("n2")).c_str());
    plat_chdir(path("n0").c_str());
    gen_viewpathing(GetParam());
    MessageCapture messages;
    FILE* f = gen_fopen("only1.txt", "a");
    if (f) gen_fclose(f);
    CHILD_CHECK(messages.contains(GEN_MSG_INFO, "Located file: " + path("n1/only1.txt")));
    CHILD_CHECK(messages.contains(GEN_MSG_INFO, std::string("Copied file to only1.txt")));
    plat_file_ops.write = failing_write;
    CHILD_CHECK(gen_fopen("only2.txt", "a") == nullptr);
    CHILD_CHECK(messages.contains(GEN_MSG_WITH_ERRNO + GEN_MSG_FATAL, "Unable to copy file to only2.txt"));
    plat_file_ops_reset();
  });
}

TEST_P(ThreeTrees, CreateMakesAMissingParentThatALowerNodeHas) {
  // The parent dir1 is made in n0 because a lower node has it; nowhere is in no node, so the call
  // fails with ENOENT and makes nothing. Of the requested 0777, the bits in 0177 must be gone,
  // which leaves at most owner read and write, 0600.
  RUN_IN_CHILD({
    start();
    int fd = gen_creat("dir1/new.txt", 0777);
    CHILD_CHECK(fd >= 0);
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(fs::is_directory(path("n0/dir1")) && fs::exists(path("n0/dir1/new.txt")));
    CHILD_CHECK((permissions(path("n0/dir1/new.txt")) & 0177) == 0);
    CHILD_CHECK(gen_creat("nowhere/new.txt", 0600) == -1 && errno == ENOENT);
    CHILD_CHECK(!fs::exists(path("n0/nowhere")));
    fd = gen_creat("^/top.txt", 0600);
    CHILD_CHECK(fd >= 0 && fs::exists(path("n0/top.txt")));
    if (fd >= 0) plat_close(fd);
    CHILD_CHECK(gen_creat(nullptr, 0600) == -1);
  });
}

TEST_P(ThreeTrees, UnlinkNeverRemovesALowerFile) {
  // EPERM marks a file that exists only below n0, ENOENT one that no node has. Removing both.txt
  // deletes the n0 file alone, so the n1 file of that name comes into view for later reads.
  RUN_IN_CHILD({
    start();
    CHILD_CHECK(gen_unlink("only2.txt") == -1 && errno == EPERM);
    CHILD_CHECK(fs::exists(path("n2/only2.txt")));
    CHILD_CHECK(gen_unlink("nothing.txt") == -1 && errno == ENOENT);
    CHILD_CHECK(gen_unlink("both.txt") == 0);
    CHILD_CHECK(!fs::exists(path("n0/both.txt")) && fs::exists(path("n1/both.txt")));
    CHILD_CHECK(gen_unlink(nullptr) == -1);
  });
}

TEST_P(ThreeTrees, ChdirIntoALowerDirectoryMakesItInNodeZero) {
  // Entering a lower directory makes an empty counterpart in n0 and moves there, so the process
  // never sits in a lower node. f.txt is then found in n2/dir1 although n1/dir1 also exists and
  // lacks it, so the search does not stop at the first node that has the directory.
  RUN_IN_CHILD({
    start();
    CHILD_CHECK(gen_chdir("dir1") == 0);
    CHILD_CHECK(fs::is_directory(path("n0/dir1")));
    CHILD_CHECK(fs::current_path() == fs::path(path("n0/dir1")));
    CHILD_CHECK(V_current_dir() && std::string(V_current_dir()) == path("n0/dir1"));
    FILE* f = gen_fopen("f.txt", "r");
    CHILD_CHECK(f && read_stream(f) == "f");
    if (f) gen_fclose(f);
    CHILD_CHECK(gen_chdir("..") == 0 && std::string(V_current_dir()) == path("n0"));
    CHILD_CHECK(gen_chdir("lowfile") == -1 && errno == ENOTDIR);
    CHILD_CHECK(gen_chdir("nothing") == -1 && errno == ENOENT);
    CHILD_CHECK(gen_chdir("") == -1);
    CHILD_CHECK(gen_chdir(nullptr) == -1);
    CHILD_CHECK(gen_chdir("^/sub") == 0 && fs::current_path() == fs::path(path("n0/sub")));
    CHILD_CHECK(fs::is_directory(path("n0/sub")) && !fs::exists(path("n0/sub/inner")));
  });
}

TEST_P(ThreeTrees, ReadOnlyLowerDirectoryStaysWritableInNodeZero) {
  // The new n0/sub needs full owner access, or deep.txt could not be created in it: 0555 with 0700
  // added is 0755, which still has no write bit for group or others.
  RUN_IN_CHILD({
    fs::permissions(path("n2/sub"), fs::perms(0555));
    start();
    FILE* f = gen_fopen("sub/deep.txt", "a");
    CHILD_CHECK(f != nullptr);
    if (f) gen_fclose(f);
    CHILD_CHECK((permissions(path("n0/sub")) & 0700) == 0700);
    CHILD_CHECK((permissions(path("n0/sub")) & 0022) == 0);
    fs::permissions(path("n2/sub"), fs::perms(0755));
  });
}

// A link planted at the missing node-0 name of a lower file must not lead
// the copy out of the tree: the copy fails, and so does the open.
TEST_P(ThreeTrees, ACopyIntoNodeZeroNeverFollowsALinkPlantedThere) {
  // The link's target does not exist, so a lookup that follows the link sees only1.txt as missing
  // in n0, and an ordinary creating open would make outside.txt. Both the absent target and the
  // untouched link are therefore checked.
  RUN_IN_CHILD({
    fs::create_symlink(path("outside.txt"), path("n0/only1.txt"));
    start();
    FILE* f = gen_fopen("only1.txt", "a");
    CHILD_CHECK(f == nullptr);
    CHILD_CHECK(!fs::exists(path("outside.txt")));
    CHILD_CHECK(fs::is_symlink(path("n0/only1.txt")));
  });
}

// A directory made in node 0 takes the lower directory's bits less the
// creation mask, as every directory made here does.
TEST_P(ThreeTrees, ADirectoryMadeInNodeZeroKeepsTheUmask) {
  // fs::permissions() sets exactly 0777 whatever the mask, and the umask is fixed so that the
  // result does not depend on who runs the test: 0777 less 022 is 0755. The bits come from
  // n1/dir1, which lies above n2/dir1.
  RUN_IN_CHILD({
    fs::permissions(path("n1/dir1"), fs::perms(0777));
    ::umask(022);
    start();
    CHILD_CHECK(gen_chdir("dir1") == 0);
    CHILD_CHECK(permissions(path("n0/dir1")) == 0755);
  });
}

TEST_P(ThreeTrees, MappingBetweenNodes) {
  // Mapping to the root swaps the node's prefix for n0, even for a name that does not exist, and
  // gives null outside the trees. Mapping to the next node looks just one step down: n0/only2.txt
  // gives null because n1 lacks it, although n2 has it.
  RUN_IN_CHILD({
    start();
    CHILD_CHECK(take(V_map_to_root(path("n2/sub/deep.txt").c_str())) == path("n0/sub/deep.txt"));
    CHILD_CHECK(take(V_map_to_root(path("n0/x").c_str())) == path("n0/x"));
    CHILD_CHECK(take(V_map_to_root("/elsewhere/x")) == "<null>");
    CHILD_CHECK(take(V_map_to_next(path("n0/only1.txt").c_str())) == path("n1/only1.txt"));
    CHILD_CHECK(take(V_map_to_next(path("n1/dir1").c_str())) == path("n2/dir1"));
    CHILD_CHECK(take(V_map_to_next(path("n0/only2.txt").c_str())) == "<null>");
  });
}

// Runs every ThreeTrees test twice, and the suffix Slow or Fast in the test name shows which mode
// failed.
INSTANTIATE_TEST_SUITE_P(Modes, ThreeTrees, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "Slow" : "Fast"; });

// The other tests switch viewpathing on in their children only, so it is still off in this
// process.
TEST(ViewpathFilesInactive, PlainCallsWithGuards) {
  ScratchDir scratch;
  const fs::path& dir = scratch.root();
  std::string file = (dir / "f").string();
  std::ofstream(file) << "abc";
  // Mode 1 succeeds although a file made by ofstream has no execute permission, so gen_access()
  // does not treat 1 as a plain execute check.
  EXPECT_EQ(gen_access(file.c_str(), 1), 0);
  EXPECT_EQ(gen_access((dir / "none").string().c_str(), 0), -1);
  EXPECT_EQ(gen_file_size(file.c_str()), 3);
  FILE* f = gen_fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "abc");
  EXPECT_EQ(gen_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_fopen(file.c_str(), nullptr), nullptr);
  // A null mode must be refused before the stream is touched, because the next call reopens the
  // same f.
  EXPECT_EQ(gen_freopen(file.c_str(), nullptr, f), nullptr);
  f = gen_freopen(file.c_str(), "r", f);
  ASSERT_NE(f, nullptr);
  gen_fclose(f);
  int fd = gen_creat((dir / "g").string().c_str(), 0777);
  ASSERT_GE(fd, 0);
  plat_close(fd);
  // The limit to owner read and write holds without a viewpath too.
  EXPECT_EQ(permissions(dir / "g") & 0177, 0u);
  EXPECT_EQ(gen_unlink((dir / "g").string().c_str()), 0);
  EXPECT_EQ(gen_open(nullptr, PLAT_O_RDONLY, 0), -1);
  fs::remove_all(dir);
}

}  // namespace
