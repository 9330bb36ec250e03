/*
 * Checks process and file helpers mostly against the real system: argument files, path hashes,
 * processor count, disk and memory figures, a CPU time limit and waiting on descriptors. The
 * argument-file tests cover a round trip: gen_make_atfile moves a list into a file that starts
 * with a removal marker, and gen_expand_atfiles puts the lines back into the vector and deletes
 * the file. Files live in a ScratchDir, and the waiting tests use a FakeClock so that elapsed time
 * is exact. Hooks and the umask are process-wide, so the test that changes them restores them
 * itself.
 */
#include "indgensys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cwd_scope.h"
#include "fake_clock.h"
#include "gen_filestat.h"
#include "gen_tempname.h"
#include "indgen.h"
#include "message_capture.h"
#include "plat_file.h"
#include "plat_pipe.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace {

// Copies a vector for comparison. A null entry inside the count becomes "(null)", so a bad result
// fails the comparison instead of crashing, and the entry at argc must be the closing null.
std::vector<std::string> strings_of(char** argv, int argc) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(argv[i] ? argv[i] : "(null)");
  EXPECT_EQ(argv[argc], nullptr);
  return out;
}

struct AtfileCase {
  const char* name;
  const char* contents;  // null: the file does not exist
  std::vector<std::string> args;  // "@@" marks the argument file
  std::vector<std::string> expected;
  // True where "-remove_atatfile" stands in the file or among the arguments; the marker itself
  // never appears in the expected list.
  bool removed;
};

// Line counts written out by hand from the file contents.
const AtfileCase kAtfileCases[] = {
    {"marker in file", "a\nb\n-remove_atatfile\n", {"prog", "@@", "x"}, {"prog", "a", "b", "x"}, true},
    {"no final line end", "a\nb", {"prog", "@@", "x"}, {"prog", "a", "b", "x"}, false},
    {"one line without line end", "a", {"prog", "@@"}, {"prog", "a"}, false},
    {"marker on the last line", "a\r\n-remove_atatfile", {"prog", "@@", "x"}, {"prog", "a", "x"}, true},
    {"blank lines and CRLF", "\r\n  a\r\n\n\n\tb c\r\n   \n", {"prog", "@@", "x"}, {"prog", "a", "b c", "x"}, false},
    {"marker beside", "a\n", {"prog", "-remove_atatfile", "@@", "y"}, {"prog", "a", "y"}, true},
    {"empty file", "", {"prog", "@@", "x"}, {"prog", "x"}, false},
    {"only blanks", "\n\n  \n", {"prog", "@@"}, {"prog"}, false},
    {"missing file", nullptr, {"prog", "@@", "x"}, {"prog", "@@", "x"}, false},
    {"nested stays", "@@other\n", {"prog", "@@", "x"}, {"prog", "@@other", "x"}, false},
};

TEST(GenExpandAtfiles, Table) {
  ScratchDir dir;
  for (const AtfileCase& c : kAtfileCases) {
    std::string file = dir.path("args.txt");
    // Rows that keep their file leave it for the next one. Without this the "missing file" row
    // would find the contents of an earlier row.
    std::filesystem::remove(file);
    if (c.contents) dir.write("args.txt", c.contents);
    // All strings are stored before any pointer is taken, because a growing vector moves its
    // strings and would leave earlier data() pointers dangling.
    std::vector<std::string> storage;
    for (const std::string& a : c.args) storage.push_back(a == "@@" ? "@@" + file : a);
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> expected = c.expected;
    // An expected "@@" stands for an argument left unexpanded and gets the real path. "@@other" is
    // not an exact match and stays as written.
    for (std::string& e : expected)
      if (e == "@@") e = "@@" + file;
    int count = -1;
    char** result = gen_expand_atfiles(argv.data(), static_cast<int>(storage.size()), &count);
    EXPECT_EQ(strings_of(result, count), expected) << c.name;
    EXPECT_EQ(std::filesystem::exists(file), c.contents && !c.removed) << c.name;
    // The result can be the very array passed in, which belongs to the vector here; only a new
    // array may be freed.
    if (result != argv.data()) gen_hook_free(result);
  }
}

// What is not a regular file is never waited at or read as empty: its "@@"
// argument stays, with a warning. A regular file whose status reports no
// size is read to its end.
TEST(GenExpandAtfiles, OnlyRegularFilesAreReadAndToTheirEnd) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // watchdog turns such a hang into a failure.
  Watchdog dog(std::chrono::seconds(30), "an argument file that is a FIFO");
  ScratchDir dir;
  std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pipe without a writer, a device that never ends, and a directory.
  for (const std::string& file : {fifo, std::string("/dev/zero"), dir.path("")}) {
    std::string arg = "@@" + file;
    char* argv[] = {const_cast<char*>("prog"), arg.data(), nullptr};
    MessageCapture messages;
    int count = 0;
    char** result = gen_expand_atfiles(argv, 2, &count);
    EXPECT_EQ(strings_of(result, count), (std::vector<std::string>{"prog", arg})) << file;
    EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, file + " is not a regular file: it is not read\n")) << file;
    if (result != argv) gen_hook_free(result);
  }
  // The kernel reports size 0 for this file although reading it yields the process name. The name
  // is read here first to know what the expansion must insert.
  std::ifstream comm_file("/proc/self/comm");
  std::string comm;
  std::getline(comm_file, comm);
  std::string arg = "@@/proc/self/comm";
  char* argv[] = {const_cast<char*>("prog"), arg.data(), nullptr};
  int count = 0;
  char** result = gen_expand_atfiles(argv, 2, &count);
  EXPECT_EQ(strings_of(result, count), (std::vector<std::string>{"prog", comm}));
  if (result != argv) gen_hook_free(result);
}

// "@@f" at index 1 gives way to "one" and "two", so the count goes from 3 to 4 and the index to 1
// + 2 - 1 = 2. A caller that then steps its index goes on at "z" and does not expand inserted
// lines again. The blank lines and the marker add nothing.
TEST(GenSpliceAtfile, IndexPointsAtTheLastInsertedLine) {
  ScratchDir dir;
  std::string file = dir.path("f");
  dir.write("f", "\n-remove_atatfile\none\n\ntwo\n");
  std::string args[] = {"p", "@@f", "z"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  int index = 1;
  int count = 3;
  char** result = gen_splice_atfile(file.c_str(), argv, &index, &count);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(strings_of(result, count), (std::vector<std::string>{"p", "one", "two", "z"}));
  EXPECT_EQ(index, 2);
  gen_hook_free(result);
}

TEST(GenMakeAtfile, LongListsMoveIntoAFileThatExpandsBack) {
  std::string args[] = {"alpha", "b c", "d"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  // The texts have 5 + 3 + 1 = 9 characters. A limit of 100 leaves the list alone, while 12 below
  // moves it into a file.
  gen_make_atfile(argv, 100);
  EXPECT_EQ(std::string(argv[0]), "alpha");
  gen_make_atfile(argv, 12);
  // The list is rewritten in place: its first entry becomes "@@" plus the file name and the second
  // the closing null.
  ASSERT_EQ(argv[1], nullptr);
  ASSERT_EQ(std::string(argv[0]).substr(0, 2), "@@");
  // Copied so that the name is still at hand after the expansion has removed the file.
  std::string file = argv[0] + 2;
  char* full[] = {const_cast<char*>("prog"), argv[0], nullptr};
  int count = 0;
  char** expanded = gen_expand_atfiles(full, 2, &count);
  EXPECT_EQ(strings_of(expanded, count), (std::vector<std::string>{"prog", "alpha", "b c", "d"}));
  EXPECT_FALSE(std::filesystem::exists(file));
  gen_hook_free(expanded);
  // This is the string gen_make_atfile allocated, shared with argv[0], so it is freed once and
  // only after the expansion has read it.
  gen_hook_free(full[1]);
}

// The hook is a plain function without a context argument, so the directory it answers has to be a
// global that keeps its storage alive.
std::string atfile_tempdir;
const char* atfile_tempdir_hook(const char*) { return atfile_tempdir.c_str(); }
int fixed_pid() { return 4242; }

// The argument file's name can be foreseen (process id and counter): a link
// planted at it, in the current or the temporary directory, is never
// followed, and the file is the caller's alone whatever the umask.
TEST(GenMakeAtfile, TheFileIsNewAndPrivateInTheTemporaryDirectory) {
  ScratchDir dir;
  atfile_tempdir = dir.mkdir("tmp");
  CwdScope here(dir.mkdir("here"));
  GenTempdirFn saved_hook = gen_tempdir_hook;
  int (*saved_pid)() = gen_tempname_getpid;
  uint32_t saved_counter = gen_tempname_counter;
  gen_tempdir_hook = atfile_tempdir_hook;
  gen_tempname_getpid = fixed_pid;
  // With the process id fixed and the counter at 0, the next name carries the number 1, which is
  // the name built below.
  gen_tempname_counter = 0;
  char digits[8] = {};
  gen_tempname_pid_digits(4242, digits);
  std::string foreseen = std::string("tv_") + digits + "1.tmp";
  // The links point to a file that does not exist. Writing through either of them would create
  // "victim", and that is what is checked afterwards.
  for (const char* place : {"tmp/", "here/"})
    std::filesystem::create_symlink(dir.path("victim"), dir.path(place + foreseen));
  // With an empty umask nothing strips permission bits, so mode 0600 can only come from how the
  // file is created.
  mode_t saved_mask = ::umask(0);
  std::string args[] = {"alpha", "b c"};
  char* argv[] = {args[0].data(), args[1].data(), nullptr};
  gen_make_atfile(argv, 1);
  ::umask(saved_mask);
  // Restored before the checks: a failing ASSERT leaves the function at once and would pass the
  // changed hooks on to later tests.
  gen_tempdir_hook = saved_hook;
  gen_tempname_getpid = saved_pid;
  gen_tempname_counter = saved_counter;
  EXPECT_FALSE(std::filesystem::exists(dir.path("victim")));
  ASSERT_EQ(std::string(argv[0]).substr(0, 2), "@@");
  std::string file = argv[0] + 2;
  EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(atfile_tempdir));
  EXPECT_EQ(dir.mode("tmp/" + std::filesystem::path(file).filename().string()), 0600u);
  // The marker goes first, so whoever expands the file also deletes it.
  EXPECT_EQ(dir.read("tmp/" + std::filesystem::path(file).filename().string()), "-remove_atatfile\nalpha\nb c\n");
  gen_hook_free(argv[0]);
}

// An empty list has room for its null entry only: nothing is written.
TEST(GenMakeAtfile, AnEmptyListStaysEmpty) {
  char* argv[] = {nullptr};
  gen_make_atfile(argv, 0);
  EXPECT_EQ(argv[0], nullptr);
}

// The expected values are computed here independently: a in base 47 over the first 15 bytes, b in
// base 53 and c in base 97 over the whole path. Unsigned arithmetic wraps at 32 bits, and the
// signed fields are cast to match.
TEST(GenPathHash, HashesTheAbsoluteForm) {
  const char* path = "/abcdefghij/klmnopqrs";  // 21 bytes: a uses the first 15
  GenPathHash* h = gen_path_hash3(path);
  ASSERT_NE(h, nullptr);
  uint32_t a = 0, b = 0, c = 0;
  std::string text = path;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (i < 15) a = a * 47u + byte;
    b = b * 53u + byte;
    c = c * 97u + byte;
  }
  EXPECT_EQ(static_cast<uint32_t>(h->a), a);
  EXPECT_EQ(static_cast<uint32_t>(h->b), b);
  EXPECT_EQ(static_cast<uint32_t>(h->c), c);
  // gen_path_hash3 answers the same storage on each of these calls, so a hash that must survive
  // the next call has to be copied.
  GenPathHash* copy = gen_path_hash_copy(h);
  EXPECT_TRUE(gen_path_hash_equal(copy, gen_path_hash("/abcdefghij/klmnopqrs")));
  // The same pointer comes back with new contents. Only the last byte differs, yet the hash no
  // longer equals the copy.
  EXPECT_EQ(gen_path_hash3("/abcdefghij/klmnopqrX"), h);
  EXPECT_FALSE(gen_path_hash_equal(copy, h));
  // The changed byte has index 18, beyond the 15 that enter a, so a stays the same. The call
  // stands left of && so that h is refilled before it is read.
  EXPECT_TRUE(gen_path_hash3("/abcdefghij/klmnopXrs") && h->a == static_cast<int32_t>(a));
  EXPECT_FALSE(gen_path_hash_equal(copy, nullptr));
  EXPECT_EQ(gen_path_hash_copy(nullptr), nullptr);
  gen_hook_free(copy);
}

// The system's count is taken with the variable unset and serves as the fallback for "0" and "-3".
// Hexadecimal is accepted: "0x10" gives 16.
TEST(GenNumHostProcessors, EnvironmentOverridesWhenPositive) {
  unsetenv("TVN_NUM_HOST_PROCESSORS");
  int system_count = gen_num_host_processors();
  EXPECT_GE(system_count, 1);
  setenv("TVN_NUM_HOST_PROCESSORS", "0x10", 1);
  EXPECT_EQ(gen_num_host_processors(), 16);
  setenv("TVN_NUM_HOST_PROCESSORS", "0", 1);
  EXPECT_EQ(gen_num_host_processors(), system_count);
  setenv("TVN_NUM_HOST_PROCESSORS", "-3", 1);
  EXPECT_EQ(gen_num_host_processors(), system_count);
  unsetenv("TVN_NUM_HOST_PROCESSORS");
}

TEST(GenSystemServices, FileSizeDiskMemoryAndStubs) {
  ScratchDir dir;
  std::string file = dir.path("t");
  dir.write("t", "0123456789");
  EXPECT_EQ(gen_truncate(file.c_str(), 4), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 4u);
  // Failure is told apart by the return value: -1 for truncating a missing file, and 0 free bytes
  // for a path that does not exist.
  EXPECT_EQ(gen_truncate(dir.path("none").c_str(), 1), -1);
  EXPECT_GT(gen_disk_free_bytes(dir.root().string().c_str()), 0u);
  EXPECT_EQ(gen_disk_free_bytes(dir.path("none/x").c_str()), 0u);
  EXPECT_GT(gen_total_physical_memory(), 0u);
  EXPECT_EQ(gen_is_mvfs(file.c_str()), 0);
  EXPECT_EQ(gen_is_mvfs(nullptr), 0);
  EXPECT_EQ(gen_set_idle_priority(0), 1);
  int x = 0;
  EXPECT_EQ(gen_noop_ptr(&x), &x);
  EXPECT_EQ(gen_u32_identity(0xdeadbeefu), 0xdeadbeefu);
  EXPECT_EQ(gen_stub_zero(), 0);
}

// The limit is on CPU time, so the child spins until the system stops it.
[[noreturn]] void spin_under_cpu_limit() {
  gen_set_cpu_time_limit(1);
  // volatile makes each increment a side effect, so the compiler may not drop the endless loop.
  volatile uint64_t n = 0;
  for (;;) n = n + 1;
}

// EXPECT_EXIT runs the statement in a child process, so both the limit and the fatal signal stay
// away from the test runner.
TEST(GenSetCpuTimeLimit, StopsTheProcessWhenItsTimeIsUsed) {
  EXPECT_EXIT(spin_under_cpu_limit(), ::testing::KilledBySignal(SIGXCPU), "");
}

// Only the first 64 sockets given are watched. With no time to wait, a wait
// that sees a readable one answers 1 (the clock stands still), one that sees
// none answers 0.
TEST(GenSelectReadWait, WatchesTheFirst64Sockets) {
  FakeClock clock;
  std::vector<int> ends;
  std::vector<int> readers;
  for (int i = 0; i < 70; ++i) {
    int fds[2];
    ASSERT_TRUE(plat_pipe(fds, 0));
    readers.push_back(fds[0]);
    // Pipe i has its reading end at 2 * i and its writing end at 2 * i + 1.
    ends.insert(ends.end(), {fds[0], fds[1]});
  }
  // Pipe 66 lies past the last watched index, 63, so its byte goes unnoticed. The byte then
  // written to pipe 63 is seen.
  ASSERT_EQ(plat_write(ends[2 * 66 + 1], "x", 1), 1);
  EXPECT_EQ(gen_select_read_wait(0, 70, readers.data()), 0u);
  ASSERT_EQ(plat_write(ends[2 * 63 + 1], "x", 1), 1);
  EXPECT_EQ(gen_select_read_wait(0, 70, readers.data()), 1u);
  for (int fd : ends) plat_close(fd);
}

// With nothing to watch the wait sleeps the whole time and says so.
TEST(GenSelectReadWait, NoSocketsSleepTheFullTime) {
  FakeClock clock;
  int none[3] = {-1, -1, -1};
  EXPECT_EQ(gen_select_read_wait(0, 3, none), 0u);
  EXPECT_EQ(gen_select_read_wait(250, 3, none), 250u);
  // A wait of 0 still counts as a sleep, hence two.
  EXPECT_EQ(clock.sleeps(), 2);
  EXPECT_EQ(clock.lastSleepMs(), 250);
}

// A readable pipe ends the wait at once: the answer is the time that passed
// by the clock, at least 1; a wait that ran out would answer the limit.
TEST(GenSelectReadWait, AReadableDescriptorEndsTheWait) {
  FakeClock clock;
  int fds[2];
  ASSERT_TRUE(plat_pipe(fds, 0));
  ASSERT_EQ(plat_write(fds[1], "x", 1), 1);
  // The leading -1 shows that an unused entry is skipped and does not end the list.
  int watched[2] = {-1, fds[0]};
  EXPECT_EQ(gen_select_read_wait(20000, 2, watched), 1u);
  plat_close(fds[0]);
  plat_close(fds[1]);
}

}  // namespace
