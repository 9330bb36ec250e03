/*
 * Runs file helpers against real files in a scratch directory and checks both what they return and
 * what they leave on disk: existence, comparison, times, modes, directory trees, deletion, moves
 * and copies. Some tests put a FileFaults object in scope, which makes chosen reads, writes or
 * renames fail so that error paths can be reached on a healthy disk. The table kCopies sends four
 * copy functions through the same tests, and its copies_mode flag selects the mode expected of the
 * target. The viewpath test works in a child process, because it changes the environment and the
 * current directory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "capture_stderr.h"
#include "child_check.h"
#include "gen_envtime.h"
#include "gen_filecontents.h"
#include "file_faults.h"
#include "gen_fileops.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_viewpath.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// p() keeps its string in m_held, so the pointer it returns lasts only until the next p() call. A
// call that needs two names therefore takes one from p() and the other from path(), whose
// temporary string lives until the end of the full expression.
class FileOps : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return m_dir.path(name); }
  const char* p(const std::string& name) {
    m_held = m_dir.path(name);
    return m_held.c_str();
  }
  // Gives -1 when the stat fails, which cannot be mistaken for one of the positive times the tests
  // set.
  int64_t mtime(const std::string& name) const {
    GenStat st;
    return gen_stat_exact(path(name).c_str(), &st) == 0 ? st.mtime : -1;
  }
  ScratchDir m_dir;
  std::string m_held;
};

// Bytes that differ from block to block, so that a lost or repeated block shows.
std::string pattern(size_t n) {
  // Byte 0 is 'a' and byte 1 is 'h'. Byte 8192 is 'p', because 57344 + 1 leaves 15 modulo 26, so
  // the second block starts differently from the first.
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 8192) % 26);
  return s;
}

TEST_F(FileOps, ExistenceKeepsErrnoAndExeLookupAddsExe) {
  m_dir.write("tool.exe", "");
  m_dir.write("run.sh", "");
  m_dir.mkdir("dir.exe");
  // An unusual value shows that neither a hit nor a miss disturbs errno.
  errno = 1234;
  EXPECT_TRUE(gen_path_exists(path("tool.exe").c_str()));
  EXPECT_FALSE(gen_path_exists(path("missing").c_str()));
  EXPECT_EQ(errno, 1234);
  // Only tool.exe exists, so this 1 depends on the added suffix, while run.sh is found under its
  // own name. A directory called dir.exe gives 0, and -1 means that neither run nor run.exe is
  // there.
  EXPECT_EQ(gen_exe_exists(path("tool").c_str()), 1);
  EXPECT_EQ(gen_exe_exists(path("run.sh").c_str()), 1);
  EXPECT_EQ(gen_exe_exists(path("dir").c_str()), 0);
  EXPECT_EQ(gen_exe_exists(path("run").c_str()), -1);
  EXPECT_EQ(gen_exe_exists(""), -1);
  EXPECT_EQ(gen_exe_exists(nullptr), -1);
  EXPECT_EQ(gen_symlinks_supported(), 0);
  char buf[8];
  EXPECT_EQ(gen_readlink(path("tool.exe").c_str(), buf, 8), -1);
  EXPECT_EQ(gen_unsupported_op(), -1);
}

TEST(GenIsVcsName, ExactNamesOnly) {
  for (const char* yes : {"CVS", "kvd.log", ".svn"}) EXPECT_TRUE(gen_is_vcs_name(yes)) << yes;
  for (const char* no : {"cvs", "CVS/", ".git", "", "x.svn"}) EXPECT_FALSE(gen_is_vcs_name(no)) << no;
  EXPECT_FALSE(gen_is_vcs_name(nullptr));
}

TEST(GenSameFile, ComparesFullNamesWithoutCase) {
  std::string cwd = fs::current_path().string();
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"x/./y", "x/y", true},   {"X/Y", "x/y", true},  {"x/y/", "x/y", true}, {"x/z/../y", "x\\y", true},
      {"x/y", "x/yy", false}, {"x", "y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gen_same_file(c.a, c.b), c.same) << c.a << " " << c.b;
  // A relative name is completed with the current directory before the comparison, so it can equal
  // an absolute one.
  EXPECT_TRUE(gen_same_file((cwd + "/x").c_str(), "x"));
  // Two null names count as the same file, but a null name never matches the real name tried next.
  EXPECT_TRUE(gen_same_file(nullptr, nullptr));
  EXPECT_FALSE(gen_same_file(nullptr, "x"));
  EXPECT_EQ(gen_same_path("a/b", "a/./b"), 1);
  EXPECT_EQ(gen_same_file_quick("a/b", "a/c/../b"), 1);
  EXPECT_EQ(gen_same_file_quick("a/b", "a/c"), 0);
}

TEST_F(FileOps, FilesDifferComparesSizeThenBlocks) {
  m_dir.write("e1", "");
  m_dir.write("e2", "");
  // 20000 bytes span three blocks of 8192.
  std::string big = pattern(20000);
  m_dir.write("big1", big);
  m_dir.write("big2", big);
  // Offset 17000 lies in the third block, which starts at 16384. The size stays the same, so only
  // a comparison that reads that far can find the difference.
  big[17000] ^= 1;
  m_dir.write("big3", big);
  m_dir.write("short", "abc");
  EXPECT_EQ(gen_files_differ(p("e1"), path("e2").c_str()), 0);
  EXPECT_EQ(gen_files_differ(p("big1"), path("big2").c_str()), 0);
  EXPECT_EQ(gen_files_differ(p("big1"), path("big3").c_str()), 1);
  // Declared after the earlier comparisons so that their reads are not counted. Sizes of 20000 and
  // 3 bytes already settle the answer, so no read may happen.
  FileFaults faults;
  EXPECT_EQ(gen_files_differ(p("big1"), path("short").c_str()), 1);
  EXPECT_EQ(faults.reads, 0);
}

TEST_F(FileOps, FilesDifferReportsUnopenableFiles) {
  m_dir.write("a", "x");
  for (bool missing_first : {true, false}) {
    // Kept in a string of its own because the expected message is built from it after the call.
    std::string missing = path("missing");
    StderrCapture err;
    int r = missing_first ? gen_files_differ(missing.c_str(), path("a").c_str())
                          : gen_files_differ(path("a").c_str(), missing.c_str());
    EXPECT_EQ(r, -1);
    EXPECT_NE(err.take().find("Could not open file: " + missing), std::string::npos);
  }
}

TEST_F(FileOps, FilesDifferGivesUpOnPersistentReadErrors) {
  m_dir.write("a", "same");
  m_dir.write("b", "same");
  // EINVAL is tried again ten times, other errors are not.
  for (int err : {EINVAL, EIO}) {
    FileFaults faults;
    faults.fail_reads_after(0, err);
    EXPECT_EQ(gen_files_differ(p("a"), path("b").c_str()), -1);
    // For EINVAL that is one first try plus ten more, 11 reads in total. The total also shows that
    // the other file is not read once the first one has failed.
    EXPECT_EQ(faults.reads, err == EINVAL ? 11 : 1) << err;
  }
  FileFaults faults;
  // Four bytes is the length of one file, so here the error comes after some data has been
  // delivered. The result must still be -1 and not a verdict on the bytes seen so far.
  faults.fail_reads_after(4, EIO);
  EXPECT_EQ(gen_files_differ(p("a"), path("b").c_str()), -1);
}

TEST_F(FileOps, TimesCompareSetAndCopy) {
  m_dir.write("old", "");
  m_dir.write("new", "");
  // The third argument is the modification time. With a last argument of 0 the given times are
  // used.
  ASSERT_EQ(gen_set_file_times(p("old"), 1000, 2000, 0), 0);
  ASSERT_EQ(gen_set_file_times(p("new"), 1000, 3000, 0), 0);
  EXPECT_EQ(mtime("old"), 2000);
  EXPECT_EQ(gen_is_newer(p("new"), path("old").c_str()), 1);
  EXPECT_EQ(gen_is_newer(p("old"), path("new").c_str()), 0);
  // Equal times do not count as newer.
  EXPECT_EQ(gen_is_newer(p("old"), path("old").c_str()), 0);
  // The two missing cases differ: a missing second file makes the first one newer, while a missing
  // first file is an error.
  EXPECT_EQ(gen_is_newer(p("old"), path("missing").c_str()), 1);
  EXPECT_EQ(gen_is_newer(p("missing"), path("old").c_str()), -1);
  EXPECT_EQ(gen_modified_after(p("old"), 1999), 1);
  // The comparison is strict, so a file modified at exactly 2000 is not modified after 2000.
  EXPECT_EQ(gen_modified_after(p("old"), 2000), 0);
  EXPECT_EQ(gen_modified_after(p("missing"), 0), -1);

  // Covers both calls below: errno must survive a successful copy of the times as well as a failed
  // one.
  errno = 4321;
  EXPECT_EQ(gen_copy_file_times(p("new"), path("old").c_str()), 0);
  EXPECT_EQ(mtime("old"), 3000);
  EXPECT_EQ(gen_copy_file_times(p("missing"), path("old").c_str()), -1);
  EXPECT_EQ(errno, 4321);

  // With a last argument of 1 the two zero times are ignored and the file gets a current time,
  // which is far above 3000.
  ASSERT_EQ(gen_set_file_times(p("old"), 0, 0, 1), 0);
  EXPECT_GT(mtime("old"), 3000);
  EXPECT_EQ(gen_set_file_times(nullptr, 0, 0, 1), -1);
}

TEST_F(FileOps, TouchCreatesOrRefreshesAndKeepsTheMode) {
  EXPECT_EQ(gen_touch(p("new")), 0);
  EXPECT_TRUE(m_dir.exists("new"));
  m_dir.write("ro", "keep");
  // Puts the time far in the past, so that the refresh shows without waiting for the clock to
  // advance.
  gen_set_file_times(p("ro"), 5, 5, 0);
  m_dir.set_mode("ro", 0444);
  EXPECT_EQ(gen_touch(p("ro")), 0);
  EXPECT_GT(mtime("ro"), 5);
  EXPECT_EQ(m_dir.mode("ro"), 0444u);
  EXPECT_EQ(m_dir.read("ro"), "keep");
  // The missing parent directory is not created on the way.
  EXPECT_EQ(gen_touch(p("missing/x")), -1);
}

TEST_F(FileOps, FileModeFillsAZeroModeArgument) {
  m_dir.write("f", "");
  m_dir.set_mode("f", 0640);
  int mode = 0;
  EXPECT_EQ(gen_file_mode(p("f"), &mode), 0640);
  EXPECT_EQ(mode, 0640);
  // A mode that is already non-zero is the caller's choice and stays, although the return value
  // still reports the mode of the file.
  mode = 0700;
  EXPECT_EQ(gen_file_mode(p("f"), &mode), 0640);
  EXPECT_EQ(mode, 0700);
  mode = 0;
  EXPECT_EQ(gen_file_mode(p("missing"), &mode), 0);
  // For a missing file the return value is 0, but the zero argument is still filled, with the
  // default 0664.
  EXPECT_EQ(mode, 0664);
  EXPECT_EQ(gen_file_mode(p("f"), nullptr), 0640);
}

TEST_F(FileOps, PermissionHelpersChangeTheirBitsAndKeepOwnerRead) {
  // An arg of 0 means that the helper starts from the file's own mode; any other arg replaces it
  // as the base. Removing read from 0777 clears 0444, giving 0333, and then puts owner read back,
  // giving 0733. Adding write to a given 0404 sets 0220 and gives 0624, whatever the file had
  // before.
  const struct {
    const char* label;
    int (*helper)(const char*, int);
    int start, arg;
    unsigned expected;
  } cases[] = {
      {"remove read", gen_chmod_remove_read, 0777, 0, 0733},
      {"remove read of given mode", gen_chmod_remove_read, 0600, 0644, 0600},
      {"remove write", gen_chmod_remove_write, 0777, 0, 0555},
      {"remove write keeps owner read", gen_chmod_remove_write, 0644, 0, 0444},
      {"add read", gen_chmod_add_read, 0200, 0, 0640},
      {"add write", gen_chmod_add_write, 0444, 0, 0664},
      {"add read write", gen_chmod_add_read_write, 0400, 0, 0660},
      {"add write to given mode", gen_chmod_add_write, 0400, 0404, 0624},
      {"owner write", gen_chmod_owner_write, 0666, 0, 0644},
      {"owner write of read-only", gen_chmod_owner_write, 0444, 0, 0644},
  };
  for (const auto& c : cases) {
    m_dir.write("f", "");
    m_dir.set_mode("f", c.start);
    // The return value is the file's mode before the change, even in the rows that pass another
    // base mode.
    EXPECT_EQ(c.helper(p("f"), c.arg), c.start) << c.label;
    EXPECT_EQ(m_dir.mode("f"), c.expected) << c.label;
    EXPECT_NE(m_dir.mode("f") & 0400, 0u) << c.label;
  }
  // A missing file gives 0, which none of the start modes above can be confused with.
  EXPECT_EQ(gen_chmod_add_write(p("missing"), 0), 0);
}

TEST_F(FileOps, MakeExecutableAndCopyMode) {
  m_dir.write("s", "");
  m_dir.set_mode("s", 0644);
  EXPECT_EQ(gen_make_executable(p("s")), 0644);
  // Execute is added for owner and group only: 0644 with 0110 set is 0754.
  EXPECT_EQ(m_dir.mode("s"), 0754u);
  m_dir.write("t", "");
  m_dir.set_mode("t", 0600);
  // The target comes first and the source second. The result is the mode that was copied, or 0 if
  // the source is missing, and then the target keeps its mode.
  EXPECT_EQ(gen_copy_file_mode(path("t").c_str(), p("s")), 0754);
  EXPECT_EQ(m_dir.mode("t"), 0754u);
  EXPECT_EQ(gen_copy_file_mode(path("t").c_str(), p("missing")), 0);
  EXPECT_EQ(m_dir.mode("t"), 0754u);
}

TEST_F(FileOps, MkdirChainsCreateMissingParents) {
  for (char sep : {'/', '\\'}) {
    std::string base = std::string("chain") + (sep == '/' ? "1" : "2");
    // Joins the last parts with the separator under test. The check below always uses forward
    // slashes, so a backslash must really have split the name into directories.
    std::string chain = path(base) + sep + "b" + sep + "c";
    EXPECT_EQ(gen_mkdir_p(chain.c_str(), 0777), 0);
    EXPECT_TRUE(fs::is_directory(path(base + "/b/c"))) << sep;
    // A chain that already exists is a success.
    EXPECT_EQ(gen_mkdir_p(chain.c_str(), 0777), 0);
  }
  // This function answers 1 for success and 0 for failure, unlike gen_mkdir_p with its 0 and -1.
  EXPECT_EQ(gen_mkdir_tree(p("tree/x/y"), 0777), 1);
  EXPECT_TRUE(fs::is_directory(path("tree/x/y")));
  EXPECT_EQ(gen_mkdir_tree(p("tree/x/y"), 0777), 1);
  // With an empty name there is nothing to create, which counts as success.
  EXPECT_EQ(gen_mkdir_tree("", 0777), 1);
  m_dir.write("file", "");
  EXPECT_EQ(gen_mkdir_tree(p("file/sub"), 0777), 0);
  // The name exists but is a plain file, so it cannot stand in for the directory asked for.
  EXPECT_EQ(gen_mkdir_tree(p("file"), 0777), 0);
  EXPECT_EQ(gen_mkdir_p(p("file/sub"), 0777), -1);
}

TEST_F(FileOps, ForceUnlinkDeletesReadOnlyFilesButNoDirectory) {
  m_dir.write("ro", "");
  m_dir.set_mode("ro", 0444);
  EXPECT_EQ(gen_force_unlink(p("ro")), 0);
  EXPECT_FALSE(m_dir.exists("ro"));
  m_dir.mkdir("d");
  EXPECT_EQ(gen_force_unlink(p("d")), -1);
  EXPECT_TRUE(m_dir.exists("d"));
  EXPECT_EQ(gen_force_unlink(p("missing")), -1);
  EXPECT_EQ(gen_force_unlink(nullptr), -1);
}

TEST_F(FileOps, RemoveTreeDeletesContentsAndOptionallyItself) {
  for (const char* f : {"t/a", "t/sub/b", "t/sub/deep/c", "t/.hidden"}) m_dir.write(f, "x");
  m_dir.set_mode("t/sub/b", 0444);
  // With a second argument of 0 the directory itself stays and only its contents go, including the
  // hidden file and the read-only one.
  EXPECT_EQ(gen_remove_tree(p("t"), 0), 0);
  EXPECT_TRUE(fs::is_directory(path("t")));
  EXPECT_TRUE(fs::is_empty(path("t")));
  m_dir.write("t/again", "");
  EXPECT_EQ(gen_remove_tree_all(p("t")), 0);
  EXPECT_FALSE(m_dir.exists("t"));
  // A missing directory is an error only when it was itself to be removed; when it was merely to
  // be emptied, there is nothing left to do.
  EXPECT_EQ(gen_remove_tree(p("missing"), 1), -1);
  EXPECT_EQ(gen_remove_tree(p("missing"), 0), 0);
  m_dir.write("e/x", "");
  EXPECT_EQ(gen_empty_dir(p("e")), 0);
  EXPECT_TRUE(fs::is_empty(path("e")));
}

TEST_F(FileOps, RemoveTreeRemovesLinksWithoutFollowingThem) {
  m_dir.write("outside/keep", "precious");
  m_dir.write("t/f", "");
  // One link leads to a directory and the other to a file, since following either of them could
  // destroy data outside the tree.
  fs::create_directory_symlink(path("outside"), path("t/dirlink"));
  fs::create_symlink(path("outside/keep"), path("t/filelink"));
  EXPECT_EQ(gen_remove_tree_all(p("t")), 0);
  EXPECT_FALSE(m_dir.exists("t"));
  EXPECT_EQ(m_dir.read("outside/keep"), "precious");
}

TEST_F(FileOps, RemoveFilesByExtensionAndExceptions) {
  // Writes all five files again, so that each removal starts from the same tree whatever the one
  // before it deleted.
  auto lay_out = [&] {
    for (const char* f : {"r/a.c", "r/b.C", "r/c.h", "r/d", "r/sub/e.c"}) m_dir.write(f, "");
  };
  auto left = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path("r"))) {
      names.insert(fs::relative(e.path(), path("r")).string());
    }
    return names;
  };
  lay_out();
  // The extension is compared without case, so b.C goes along with a.c. The search does not
  // descend, so sub/e.c stays.
  EXPECT_EQ(gen_remove_files_with_ext(p("r"), ".c"), 0);
  EXPECT_EQ(left(), (std::set<std::string>{"c.h", "d", "sub", "sub/e.c"}));
  lay_out();
  // The null in the middle does not end the list of exceptions: r/a.c after it is still spared.
  EXPECT_EQ(gen_remove_files_except(p("r"), path("r/d").c_str(), nullptr, path("r/a.c").c_str()), 0);
  EXPECT_EQ(left(), (std::set<std::string>{"a.c", "d", "sub", "sub/e.c"}));
  lay_out();
  EXPECT_EQ(gen_remove_files(p("r")), 0);
  EXPECT_EQ(left(), (std::set<std::string>{"sub", "sub/e.c"}));
}

TEST_F(FileOps, MoveFileRenamesAndRefusesDirectories) {
  m_dir.write("s", "data");
  EXPECT_EQ(gen_move_file(p("s"), path("t").c_str()), 0);
  EXPECT_EQ(m_dir.read("t"), "data");
  EXPECT_FALSE(m_dir.exists("s"));
  m_dir.mkdir("d");
  // A directory is refused both as target and as source, and t must survive all the refused moves.
  EXPECT_EQ(gen_move_file(p("t"), path("d").c_str()), -1);
  EXPECT_EQ(gen_move_file(p("d"), path("x").c_str()), -1);
  EXPECT_EQ(gen_move_file("", path("x").c_str()), -1);
  EXPECT_TRUE(m_dir.exists("t"));
}

TEST_F(FileOps, MoveFileKeepsTheTargetWhenTheSourceIsAtFault) {
  m_dir.write("t", "target");
  EXPECT_EQ(gen_move_file(p("missing"), path("t").c_str()), -1);
  EXPECT_EQ(m_dir.read("t"), "target");

  m_dir.write("s", "source");
  FileFaults faults;
  // EXDEV is not caused by the existing target, so deleting that target would lose data and gain
  // nothing. Both files must stay and errno must still hold the reason.
  faults.fail(FileFaults::kRename, EXDEV, -1);
  EXPECT_EQ(gen_move_file(p("s"), path("t").c_str()), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(m_dir.read("t"), "target");
  EXPECT_EQ(m_dir.read("s"), "source");
}

TEST_F(FileOps, MoveFileRetriesAfterDeletingABlockingTarget) {
  m_dir.write("s", "source");
  m_dir.write("t", "target");
  FileFaults faults;
  // Only the first rename fails. The target is then deleted and the second rename succeeds, which
  // makes the two calls counted below.
  faults.fail(FileFaults::kRename, EACCES, 1);
  EXPECT_EQ(gen_move_file(p("s"), path("t").c_str()), 0);
  EXPECT_EQ(faults.calls(FileFaults::kRename), 2);
  EXPECT_EQ(m_dir.read("t"), "source");
}

TEST_F(FileOps, MoveOrCopyCopiesAcrossDevicesThenDeletesTheSource) {
  std::string bytes = pattern(30000);
  m_dir.write("s", bytes);
  m_dir.set_mode("s", 0750);
  FileFaults faults;
  // Refusing the rename forces the data through the copying path.
  faults.fail(FileFaults::kRename, EXDEV, -1);
  EXPECT_EQ(gen_move_or_copy(p("s"), path("t").c_str()), 0);
  EXPECT_EQ(m_dir.read("t"), bytes);
  EXPECT_EQ(m_dir.mode("t"), 0750u);
  EXPECT_FALSE(m_dir.exists("s"));
}

TEST_F(FileOps, MoveOrCopyKeepsTheSourceWhenTheCopyFails) {
  std::string bytes = pattern(30000);
  const struct {
    const char* label;
    bool fail_read;
    // An error of 0 together with fail_read makes the data end early without any error code. The
    // copy then has to notice that it received only 10000 of 30000 bytes.
    int err;
  } cases[] = {{"read error", true, EIO}, {"early end", true, 0}, {"write error", false, ENOSPC}};
  for (const auto& c : cases) {
    m_dir.write("s", bytes);
    // Created anew for each row, so that the limits of one case do not carry over into the next.
    FileFaults faults;
    faults.fail(FileFaults::kRename, EXDEV, -1);
    if (c.fail_read) {
      faults.fail_reads_after(10000, c.err);
    } else {
      faults.fail_writes_after(10000, c.err);
    }
    EXPECT_EQ(gen_move_or_copy(p("s"), path("t").c_str()), -1) << c.label;
    EXPECT_EQ(m_dir.read("s"), bytes) << c.label;
    // The bytes written before the failure must not remain as a target that looks complete.
    EXPECT_FALSE(m_dir.exists("t")) << c.label;
  }
}

TEST_F(FileOps, MoveFilesByExtensionOrAll) {
  // Each file holds its own name, so the contents show which source ended up in the target.
  for (const char* f : {"src/a.c", "src/b.C", "src/c.h"}) m_dir.write(f, f);
  m_dir.mkdir("src/sub");
  m_dir.mkdir("dst");
  // The extension is given without its dot here, and it is again matched without case.
  EXPECT_EQ(gen_move_files(p("src"), path("dst").c_str(), "c"), 0);
  EXPECT_EQ(m_dir.read("dst/a.c"), "src/a.c");
  EXPECT_TRUE(m_dir.exists("dst/b.C"));
  EXPECT_TRUE(m_dir.exists("src/c.h"));
  // The star takes every remaining file but leaves the subdirectory where it is.
  EXPECT_EQ(gen_move_files(p("src"), path("dst").c_str(), "*"), 0);
  EXPECT_TRUE(m_dir.exists("dst/c.h"));
  EXPECT_TRUE(m_dir.exists("src/sub"));
  EXPECT_FALSE(m_dir.exists("dst/sub"));
  // A null extension succeeds without moving c.h back.
  EXPECT_EQ(gen_move_files(p("dst"), path("src").c_str(), nullptr), 0);
  EXPECT_TRUE(m_dir.exists("dst/c.h"));
}

using CopyFn = int (*)(const char*, const char*);

// One row per copy function. The flag copies_mode tells whether a target is expected to end with
// the source's mode.
struct CopyVariant {
  const char* name;
  CopyFn copy;
  bool copies_mode;
};

const CopyVariant kCopies[] = {
    {"raw", gen_copy_file_raw, false},
    {"copy", gen_copy_file, true},
    {"full", gen_copy_file_full, true},
    {"force", gen_copy_file_force, true},
};

TEST_F(FileOps, CopiesCopyEveryBlockAndTheModeWhereAsked) {
  // Three full blocks and a short one of 5 bytes, 24581 in all, so that losing the tail would
  // show.
  std::string bytes = pattern(8192 * 3 + 5);
  m_dir.write("s", bytes);
  m_dir.set_mode("s", 0751);
  for (const CopyVariant& v : kCopies) {
    std::string target = std::string("t_") + v.name;
    m_dir.write(target, "old contents that are longer than nothing");
    // Differs from the source's 0751, so that a copied mode can be told from a kept one.
    m_dir.set_mode(target, 0640);
    ASSERT_EQ(v.copy(p("s"), path(target).c_str()), 0) << v.name;
    EXPECT_EQ(m_dir.read(target), bytes) << v.name;
    EXPECT_EQ(m_dir.mode(target), v.copies_mode ? 0751u : 0640u) << v.name;
  }
}

// The names in the scratch directory, to see that no temporary copy stays.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(FileOps, FailedCopiesReportFailureAndLeaveNoPartialTarget) {
  std::string bytes = pattern(30000);
  m_dir.write("s", bytes);
  for (const CopyVariant& v : kCopies) {
    for (bool existing : {false, true}) {
      // 0 is a read error, 1 an early end of the data, 2 a write error and 3 a failing rename.
      for (int fault : {0, 1, 2, 3}) {
        // Each round needs a known start, and the round that ends in continue leaves its finished
        // target behind.
        fs::remove(path("t"));
        if (existing) {
          m_dir.write("t", "previous");
          m_dir.set_mode("t", 0640);
        }
        {
          // The inner block ends the life of the faults before the results are checked and before
          // the next round lays out its files.
          FileFaults faults;
          if (fault == 0) faults.fail_reads_after(8192, EIO);
          if (fault == 1) faults.fail_reads_after(8192, 0);
          // 8292 bytes reach into the second block, so part of the data has already been written
          // when the error comes.
          if (fault == 2) faults.fail_writes_after(8192 + 100, ENOSPC);
          if (fault == 3) faults.fail(FileFaults::kRename, EIO);
          int r = v.copy(p("s"), path("t").c_str());
          if (fault == 3 && !existing) {
            // A new target is written in place: no rename to fail.
            EXPECT_EQ(r, 0) << v.name;
            continue;
          }
          EXPECT_EQ(r, -1) << v.name << fault;
        }
        if (existing) {
          // An existing plain target is replaced only by a final rename of a complete copy, so any
          // earlier failure leaves its contents and mode as they were.
          EXPECT_EQ(m_dir.read("t"), "previous") << v.name << fault;
          EXPECT_EQ(m_dir.mode("t"), 0640u) << v.name << fault;
        } else {
          EXPECT_FALSE(m_dir.exists("t")) << v.name << fault;
        }
        std::set<std::string> expected = {"s"};
        if (existing) expected.insert("t");
        // Comparing the whole listing also catches a temporary copy under a name the test does not
        // know.
        EXPECT_EQ(names_in(m_dir.root()), expected) << v.name << fault;
        EXPECT_EQ(m_dir.read("s"), bytes);
      }
    }
  }
}

// A target that is a link: the file behind it is written in place, but a
// copy that sets the mode never widens that file's mode (it did not create
// the file), and never sets a mode by name. A new target gets the source's
// bits exactly.
TEST_F(FileOps, CopiesThroughALinkNeverWidenTheModeOfTheFileBehindIt) {
  m_dir.write("s", "source");
  m_dir.set_mode("s", 0777);
  for (const CopyVariant& v : kCopies) {
    m_dir.write("secret", "old");
    m_dir.set_mode("secret", 0600);
    // The link and the file behind it are set up afresh for each function, because the one before
    // has already overwritten the contents.
    fs::remove(path("link"));
    fs::create_symlink(path("secret"), path("link"));
    ASSERT_EQ(v.copy(p("s"), path("link").c_str()), 0) << v.name;
    EXPECT_EQ(m_dir.read("secret"), "source") << v.name;
    EXPECT_EQ(m_dir.mode("secret"), 0600u) << v.name;
    EXPECT_TRUE(fs::is_symlink(path("link"))) << v.name;
    std::string fresh = std::string("new_") + v.name;
    ASSERT_EQ(v.copy(p("s"), path(fresh).c_str()), 0) << v.name;
    // A mode of exactly 0777 shows that the umask takes no bits away. The raw copy does not take
    // over the source's mode and leaves its new file open to the owner only.
    EXPECT_EQ(m_dir.mode(fresh), v.copies_mode ? 0777u : 0600u) << v.name;
  }
}

TEST_F(FileOps, CopiesRefuseMissingSourcesDirectoriesAndTheSourceItself) {
  m_dir.write("s", "keep me");
  m_dir.mkdir("d");
  // Two different names for one file: comparing names would not reveal it, and truncating the
  // target would wipe out the source.
  fs::create_hard_link(path("s"), path("hard"));
  for (const CopyVariant& v : kCopies) {
    EXPECT_EQ(v.copy(p("missing"), path("t").c_str()), -1) << v.name;
    EXPECT_FALSE(m_dir.exists("t")) << v.name;
    EXPECT_EQ(v.copy(p("d"), path("t").c_str()), -1) << v.name;
    EXPECT_FALSE(m_dir.exists("t")) << v.name;
    EXPECT_EQ(v.copy(p("s"), path("s").c_str()), -1) << v.name;
    EXPECT_EQ(v.copy(p("s"), path("hard").c_str()), -1) << v.name;
    EXPECT_EQ(m_dir.read("s"), "keep me") << v.name;
    EXPECT_EQ(v.copy(p("s"), path("d").c_str()), -1) << v.name;
    EXPECT_TRUE(fs::is_directory(path("d"))) << v.name;
  }
}

TEST_F(FileOps, ForcedCopyFallsBackToErrnoOfItsStage) {
  // Cleared so that the ENOENT seen afterwards must come from the call.
  errno = 0;
  EXPECT_EQ(gen_copy_file_force(nullptr, path("t").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  m_dir.write("s", "x");
  errno = 0;
  EXPECT_EQ(gen_copy_file_force(p("s"), path("missing_dir/t").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// With viewpathing on, a file that exists only in a lower node is read
// through the viewpath, copied into node 0, and never deleted from below.
TEST_F(FileOps, FilesOfALowerViewpathNodeAreReadButNotDeleted) {
  m_dir.write("n1/marker", "line\nrest\n");
  m_dir.mkdir("n0");
  // The order matters: n0 is listed first and so becomes node 0, with n1 below it.
  std::string nodes = path("n0") + ":" + path("n1");
  std::string n0 = path("n0");
  // Environment, current directory and viewpath state belong to the whole process, so the child
  // keeps later tests unaffected. The child enters n0 first, where marker does not exist, so each
  // successful read must have found it in n1. Deleting it is refused with EPERM.
  RUN_IN_CHILD({
    gen_setenv("NVPATH", nodes.c_str());
    fs::current_path(n0);
    gen_viewpathing(1);
    char* line = gen_read_first_line("marker");
    CHILD_CHECK(line && std::string(line) == "line");
    gen_hook_free(line);
    char* all = gen_slurp_file("marker");
    CHILD_CHECK(all && std::string(all) == "line\nrest\n");
    gen_hook_free(all);
    CHILD_CHECK(gen_path_exists("marker"));
    CHILD_CHECK(gen_copy_file("marker", "copy") == 0);
    CHILD_CHECK(fs::exists(n0 + "/copy"));
    CHILD_CHECK(gen_force_unlink("marker") == -1);
    CHILD_CHECK(errno == EPERM);
  });
  // The child's file changes outlive it, so the parent can check that the lower node is intact and
  // that the copy landed in node 0.
  EXPECT_EQ(m_dir.read("n1/marker"), "line\nrest\n");
  EXPECT_EQ(m_dir.read("n0/copy"), "line\nrest\n");
}

}  // namespace
