/*
 * Checks how lock files are named, taken, waited for, broken when stale and released. The tests
 * build the expected file contents byte by byte and compare them with what the lock code writes,
 * or plant such bytes to stand for a holder that has died. Where another process matters, a forked
 * child takes the lock and reports through a pipe, and stays until the test sends it a byte.
 * Waiting and file ages run on a fake clock, so sleeps are counted and not slept through. The
 * fixture releases whatever locks a test still holds, because the list of held locks belongs to
 * the whole process.
 */
#include "gen_lockfile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_clock.h"
#include "fake_trace_host.h"
#include "file_faults.h"
#include "indgen.h"
#include "plat_file.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using ::testing::HasSubstr;

namespace {

// Lowest byte first, whatever the byte order of the machine: 13 becomes 0D 00 00 00.
Bytes le32(uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}

// A lock file as the format lays it out: pid, length, text with its NUL.
Bytes lock_bytes(uint32_t pid, const std::string& id) {
  // The stored length counts the closing NUL, so the 12 characters of "Disk1234abcd" are written
  // as 13.
  Bytes b = le32(pid);
  Bytes n = le32(static_cast<uint32_t>(id.size() + 1));
  b.insert(b.end(), n.begin(), n.end());
  b.insert(b.end(), id.begin(), id.end());
  b.push_back(0);
  return b;
}

// The contents expected when a process on this machine holds the lock: the serial goes into the id
// as lower-case hex without padding. The longest id is "Disk" plus 16 digits plus the NUL, 21
// bytes, which fits the buffer.
Bytes own_lock_bytes(uint32_t pid) {
  uint64_t serial = 0;
  gen_get_disk_id(&serial);
  char id[32];
  std::snprintf(id, sizeof id, "Disk%llx", static_cast<unsigned long long>(serial));
  return lock_bytes(pid, id);
}

// A file that cannot be opened reads as no bytes, so a comparison with real lock contents then
// fails.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier contents. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the next step looks at it.
void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
  // The child leaves by _exit, because a plain exit would run at-exit handlers copied from the
  // test process. The wait matters too: until it is reaped, an ended child still occupies its pid
  // and looks like an existing process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Gives -1 for a child that was killed by a signal, so a crash differs from every normal exit
// code.
int wait_exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A helper process that runs a function and then ends without running the
// at-exit handlers; the function talks to the test through two pipes.
struct Child {
  pid_t pid = -1;
  // The parent's ends of the two pipes: it writes to the first and reads from the second. finish
  // closes both.
  int to_child = -1;
  int from_child = -1;

  // Forks, runs the body in the child and returns the parent's view of it. The _exit after the
  // body skips the at-exit release, so a lock the body still holds stays behind as a file; the
  // tests for dead holders depend on that. If a pipe cannot be made, the result keeps pid -1.
  static Child run(const std::function<void(int in, int out)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    c.to_child = down[1];
    c.from_child = up[0];
    return c;
  }
  // Blocks until the child sends one int (it does so once it has acted).
  int receive() const {
    // A child that ends without reporting closes its end, the read returns 0 bytes, and the result
    // is -1 instead of a hang.
    int v = -1;
    return ::read(from_child, &v, sizeof v) == sizeof v ? v : -1;
  }
  // The negation uses the result of write, which a cast to void alone does not do for compilers
  // that warn about ignored results. A failed write is accepted, since the child may have ended
  // already.
  void send(char c = 'x') const { (void)!::write(to_child, &c, 1); }
  // Lets the child end (other children may hold copies of the pipe, so the
  // child is told by a byte rather than by the end of the pipe).
  int finish() {
    // The byte must go out before the wait: a child still blocked in wait_byte would otherwise
    // never end, and the parent would wait for it forever.
    send();
    ::close(to_child);
    ::close(from_child);
    return wait_exit_code(pid);
  }
};

void send_int(int fd, int v) { (void)!::write(fd, &v, sizeof v); }
// Returns on a byte and also at the end of the pipe; racing_winners uses the second as its
// starting signal.
void wait_byte(int fd) {
  char c;
  (void)!::read(fd, &c, 1);
}

// Lock ages and waits run on the fake clock, set to the current time of day:
// files that the lock code writes are then never older than the clock says,
// and a test gives a file an age by make_old.
class LockFile : public ScratchTest {
 protected:
  void SetUp() override {
    m_clock.setUnixSeconds(static_cast<int64_t>(std::time(nullptr)));
    // A child that has ended already must not end the test when told to end.
    m_previousSigpipe = ::signal(SIGPIPE, SIG_IGN);
  }
  // The loop ends because each unlock takes its handle off the held list. Tests may therefore
  // return early with a lock in hand and the next test still starts with none.
  void TearDown() override {
    while (GenLockHandle* h = gen_held_locks()) gen_unlockfile(h);
    plat_file_ops_reset();
    ::signal(SIGPIPE, m_previousSigpipe);
  }
  bool exists(const std::string& name) const { return fs::exists(root() / name); }
  // Makes the file `seconds` old by the clock.
  void make_old(const std::string& file, int seconds) {
    // Counted back from the fake clock, not the system time, because the ages under test are
    // measured by that clock.
    time_t then = static_cast<time_t>(m_clock.unixSeconds() - seconds);
    timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }

  FakeClock m_clock;
  void (*m_previousSigpipe)(int) = SIG_DFL;
};

// Only a dot after the last separator starts an extension, so "a.b/svc" keeps its directory name.
// A separator at the very end becomes an underscore, unless it sits inside the extension, as in
// "x.ab:", and disappears with it. "svc.lock._rlock" yields "svc.lock.lock", the lock that guards
// the breaking of svc.lock.
TEST(LockFileName, ReplacesTheExtensionAndATrailingSeparator) {
  struct Case {
    const char* path;
    const char* lock;
  } cases[] = {
      {"svc.txt", "svc.lock"},
      {"svc", "svc.lock"},
      {"dir\\", "dir_.lock"},
      {"dir/", "dir_.lock"},
      {"C:", "C_.lock"},
      {"a.b/svc", "a.b/svc.lock"},
      {"svc.lock._rlock", "svc.lock.lock"},
      {"x.abcdefgh:", "x.lock"},
      {"x.ab:", "x.lock"},
  };
  for (const Case& c : cases) {
    char* lock = gen_lockfile_name(c.path);
    EXPECT_STREQ(lock, c.lock) << c.path;
    // The name is allocated for the caller, who gives it back through gen_hook_free.
    gen_hook_free(lock);
  }
  EXPECT_EQ(gen_lockfile_name(nullptr), nullptr);
}

TEST_F(LockFile, HoldsThePidLengthAndDiskIdAndUnlockDeletesIt) {
  uint64_t saved = gen_disk_serial;
  // A fixed serial makes the id a known text, so the file can be compared with literal bytes. The
  // old value is put back because the serial is shared by the whole process.
  gen_disk_serial = 0x1234ABCD;
  GenLockHandle* h = nullptr;
  bool failed = true;
  ASSERT_TRUE(gen_lockfile(path("svc.txt").c_str(), &h, 0, 60, &failed));
  gen_disk_serial = saved;
  EXPECT_FALSE(failed);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(h->path), path("svc.lock"));
  EXPECT_EQ(gen_held_locks(), h);

  Bytes expected = le32(static_cast<uint32_t>(::getpid()));
  // Twelve characters of "Disk1234abcd" plus the NUL make 13.
  for (unsigned char c : {13, 0, 0, 0}) expected.push_back(c);
  for (char c : std::string("Disk1234abcd")) expected.push_back(static_cast<unsigned char>(c));
  expected.push_back(0);
  EXPECT_EQ(read_bytes(path("svc.lock")), expected);
  struct stat st;
  ASSERT_EQ(::stat(path("svc.lock").c_str(), &st), 0);
  // Allows no permission bit outside 0644, while a stricter umask may remove some: 0600 passes,
  // 0664 leaves 0020 and fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);

  EXPECT_TRUE(gen_unlockfile(h));
  EXPECT_FALSE(exists("svc.lock"));
  EXPECT_EQ(gen_held_locks(), nullptr);
  EXPECT_FALSE(gen_unlockfile(nullptr));
}

// Each attempt traces the path and then its outcome, while an unlock traces just one text. Two
// attempts and one unlock therefore give five entries.
TEST_F(LockFile, TracesTheLockedPathAndTheOutcome) {
  fake_trace::HostOptions options;
  options.with_emit = true;
  fake_trace::install(options);
  GenLockHandle* h = nullptr;
  GenLockHandle* other = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &other, 0, -1));
  EXPECT_TRUE(gen_unlockfile(h));
  std::vector<std::string> texts;
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    EXPECT_EQ(call.category.value_or(""), "gen_lockfile");
    texts.push_back(call.text.value_or(""));
  }
  // The texts were copied out above, so the host can be removed before they are compared.
  fake_trace::reset();
  EXPECT_EQ(texts, (std::vector<std::string>{path("svc"), "locked", path("svc"), "lock failed", "unlocked"}));
}

TEST_F(LockFile, WaitZeroMakesOneAttemptWithoutSleeping) {
  GenLockHandle* h = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  // Starts as a real handle to show that a refused attempt sets it to null. The failed flag starts
  // as true for the same reason: a lock that is merely busy must clear it.
  GenLockHandle* other = h;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &other, 0, -1, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(m_clock.sleeps(), 0);
  EXPECT_EQ(read_bytes(path("svc.lock")), own_lock_bytes(static_cast<uint32_t>(::getpid())));
}

// 20 seconds at one try per 100 ms make 200 sleeps. The file is at most 20 seconds old when the
// wait runs out, below the limit of 60, so age does not come into play.
TEST_F(LockFile, PositiveWaitRetriesEveryHundredMillisecondsUntilItRunsOut) {
  GenLockHandle* h = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  GenLockHandle* other = nullptr;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &other, 20, 60, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(m_clock.sleeps(), 200);
  EXPECT_EQ(m_clock.lastSleepMs(), GEN_LOCKFILE_RETRY_MS);
}

TEST_F(LockFile, PositiveWaitTakesTheLockOnceItIsReleased) {
  GenLockHandle* h = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  m_clock.onSleep([&] {
    // Releases the lock during the 30th sleep, three seconds into the wait. The next try must
    // succeed, so a 31st sleep would mean that the release was missed.
    if (m_clock.sleeps() == 30) gen_unlockfile(h);
  });
  GenLockHandle* other = nullptr;
  EXPECT_TRUE(gen_lockfile_basic(path("svc").c_str(), &other, 20, 60));
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(m_clock.sleeps(), 30);
}

TEST_F(LockFile, EndlessWaitRetriesUntilTheHolderLetsGo) {
  GenLockHandle* h = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  // Far beyond any positive wait, the endless wait still goes on.
  m_clock.onSleep([&] {
    // Each sleep adds an hour to the clock. The stale age of -1 turns breaking by age off, so the
    // file does not become stale however far the clock runs, and only the release in the fifth
    // sleep ends the wait.
    m_clock.advance(3600 * 1000);
    if (m_clock.sleeps() == 5) gen_unlockfile(h);
  });
  GenLockHandle* other = nullptr;
  bool failed = true;
  EXPECT_TRUE(gen_lockfile(path("svc").c_str(), &other, -1, -1, &failed));
  EXPECT_FALSE(failed);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(m_clock.sleeps(), 5);
}

// An error that waiting cannot cure ends the call at once with the failed flag set, unlike a busy
// lock, which is retried.
TEST_F(LockFile, SystemErrorsFailAtOnceEvenWithAnEndlessWait) {
  write_bytes(path("plain_file"), {1});
  struct Case {
    std::string path;
    int error;
  };
  std::vector<Case> cases = {{path("missing/svc.txt"), ENOENT}, {path("plain_file/svc.txt"), ENOTDIR}};
  // Root is not bound by the permission bits, so the case without write permission only works for
  // other users.
  if (::geteuid() != 0) {
    fs::create_directory(root() / "readonly");
    fs::permissions(root() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({path("readonly/svc.txt"), EACCES});
  }
  for (const Case& c : cases) {
    // A marker address that is compared but never followed. On a system error the handle keeps its
    // old value, whereas a busy lock sets it to null.
    GenLockHandle* untouched = reinterpret_cast<GenLockHandle*>(&cases);
    GenLockHandle* h = untouched;
    bool failed = false;
    bool taken = gen_lockfile(c.path.c_str(), &h, -1, 60, &failed);
    // Saved at once, because the checks that follow may change errno.
    int error = errno;
    EXPECT_FALSE(taken) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_TRUE(failed) << c.path;
    EXPECT_EQ(h, untouched) << "the handle is left alone: " << c.path;
  }
  EXPECT_EQ(m_clock.sleeps(), 0);
  GenLockHandle* h = nullptr;
  bool failed = false;
  EXPECT_FALSE(gen_lockfile(nullptr, &h, -1, 60, &failed));
  EXPECT_TRUE(failed);
}

// Breaking a stale lock first takes a second lock on the lock file, then deletes the stale file.
// Here that deletion fails: the guard must still be removed, which is the second unlink call, and
// the endless wait must not retry.
TEST_F(LockFile, AStaleLockThatCannotBeDeletedFailsWithAWarning) {
  write_bytes(path("svc.lock"), own_lock_bytes(static_cast<uint32_t>(ended_pid())));
  GenLockHandle* h = nullptr;
  bool failed = false;
  StderrCapture err;
  FileFaults faults;
  faults.fail(FileFaults::kUnlink, EACCES);  // the stale file's; the lock of the lock goes as usual
  EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &h, -1, -1, &failed));
  int error = errno;
  EXPECT_EQ(faults.calls(FileFaults::kUnlink), 2);
  EXPECT_THAT(err.take(), HasSubstr("Unable to remove stale lock file: " + path("svc.lock") +
                                    " (errno=" + std::to_string(EACCES) + ")"));
  EXPECT_TRUE(failed);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(exists("svc.lock"));
  EXPECT_FALSE(exists("svc.lock.lock")) << "the lock of the lock is released";
  EXPECT_EQ(m_clock.sleeps(), 0);
}

TEST_F(LockFile, ALockOfTheLockThatCannotBeMadeFailsTheAttempt) {
  // The lock file's name just fits, the name of its lock's lock does not.
  std::string stem(248, 's');
  // With 248 letters the lock file's name has 253 characters and the guard's has 258, on either
  // side of the usual limit of 255 for one name. The stale file can therefore exist while its
  // guard cannot be created.
  write_bytes(path(stem + ".lock"), own_lock_bytes(static_cast<uint32_t>(ended_pid())));
  GenLockHandle* h = nullptr;
  bool failed = false;
  StderrCapture err;
  EXPECT_FALSE(gen_lockfile(path(stem).c_str(), &h, -1, -1, &failed));
  int error = errno;
  EXPECT_THAT(err.take(), HasSubstr("Unable to remove stale lock file: " + path(stem + ".lock") +
                                    " (errno=" + std::to_string(ENAMETOOLONG) + ")"));
  EXPECT_TRUE(failed);
  EXPECT_EQ(error, ENAMETOOLONG);
  EXPECT_TRUE(exists(stem + ".lock"));
  EXPECT_EQ(m_clock.sleeps(), 0);
}

// Stands in for write: it stores nothing and reports half the bytes as written.
long short_write(int, const void*, size_t n) { return static_cast<long>(n / 2); }

// The file exists before its contents are written, so a failed write must remove it again; a
// leftover would block later attempts.
TEST_F(LockFile, AContentWriteThatFallsShortFailsAndLeavesNoFile) {
  plat_file_ops.write = short_write;
  GenLockHandle* h = nullptr;
  bool failed = false;
  EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &h, -1, -1, &failed));
  plat_file_ops_reset();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(exists("svc.lock"));
  EXPECT_EQ(m_clock.sleeps(), 0);
}

// The file is an hour old and the limit is 60 seconds, yet the running child keeps its lock. The
// later test with the parent's pid shows the contrast: there the process runs but does not hold
// the file, and age breaks it.
TEST_F(LockFile, ALiveHolderIsNeverBrokenHoweverOldItsFile) {
  std::string target = path("svc.txt");
  Child holder = Child::run([&](int in, int out) {
    GenLockHandle* h = nullptr;
    send_int(out, gen_lockfile_basic(target.c_str(), &h, 0, -1) ? 1 : 0);
    wait_byte(in);
  });
  ASSERT_EQ(holder.receive(), 1);
  make_old(path("svc.lock"), 3600);
  Bytes before = read_bytes(path("svc.lock"));

  GenLockHandle* h = nullptr;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(target.c_str(), &h, 0, 60, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(read_bytes(path("svc.lock")), before);
  EXPECT_EQ(before, own_lock_bytes(static_cast<uint32_t>(holder.pid)));
  // The child is let go last, so it holds the lock during the attempt and the comparison.
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(LockFile, AHolderThatEndsWithoutUnlockingIsBrokenByTheNextAttempt) {
  std::string target = path("svc.txt");
  Child holder = Child::run([&](int, int out) {
    GenLockHandle* h = nullptr;
    send_int(out, gen_lockfile_basic(target.c_str(), &h, 0, -1) ? 1 : 0);
  });
  ASSERT_EQ(holder.receive(), 1);
  // Reaping the child comes before the new attempt, so that its pid no longer belongs to a
  // process. The stale age of -1 then proves that the holder's end alone is enough to break the
  // lock.
  EXPECT_EQ(holder.finish(), 0);
  ASSERT_EQ(read_bytes(path("svc.lock")), own_lock_bytes(static_cast<uint32_t>(holder.pid)));

  GenLockHandle* h = nullptr;
  bool failed = true;
  EXPECT_TRUE(gen_lockfile(target.c_str(), &h, 0, -1, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_bytes(path("svc.lock")), own_lock_bytes(static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(exists("svc.lock.lock")) << "the lock of the lock is released";
  EXPECT_EQ(m_clock.sleeps(), 0);
}

TEST_F(LockFile, ADeadHolderIsNotBrokenWhileTheLockOfTheLockIsHeld) {
  write_bytes(path("svc.lock"), own_lock_bytes(static_cast<uint32_t>(ended_pid())));
  GenLockHandle* guard = nullptr;
  // This name maps to svc.lock.lock, so the test itself holds the guard that a breaker needs. The
  // dead holder's file stays until the guard is released.
  ASSERT_TRUE(gen_lockfile_basic(path("svc.lock._rlock").c_str(), &guard, 0, -1));
  GenLockHandle* h = nullptr;
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  EXPECT_TRUE(exists("svc.lock"));
  EXPECT_TRUE(gen_unlockfile(guard));
  EXPECT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
}

// A pid means something only next to the disk id of this machine. Although the process has ended,
// a foreign id leaves age as the one ground for breaking: not with -1, not while the file is
// fresh, but at 100 seconds against a limit of 60.
TEST_F(LockFile, AForeignDiskIdIsTestedOnlyForItsAge) {
  uint32_t dead = static_cast<uint32_t>(ended_pid());
  write_bytes(path("svc.lock"), lock_bytes(dead, "Diskfeedbeef0"));
  GenLockHandle* h = nullptr;
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &h, 0, 60));
  EXPECT_TRUE(exists("svc.lock"));

  make_old(path("svc.lock"), 100);
  StderrCapture err;
  EXPECT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, 60));
  EXPECT_THAT(err.take(), HasSubstr("Breaking lock from pid " + std::to_string(dead) + ", on " + path("svc.lock") +
                                    ". It is 100 seconds old.\n"));
}

TEST_F(LockFile, AnUnheldFileOlderThanTheAgeIsBrokenEvenWhenItsProcessRuns) {
  // The parent process is running but never took this lock. At 66 seconds the file survives a
  // limit of -1 and one of 100, and is broken at 60.
  write_bytes(path("svc.lock"), own_lock_bytes(static_cast<uint32_t>(::getppid())));
  make_old(path("svc.lock"), 61 + 5);
  GenLockHandle* h = nullptr;
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  EXPECT_FALSE(gen_lockfile_basic(path("svc").c_str(), &h, 0, 100));
  StderrCapture err;
  EXPECT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, 60));
  EXPECT_THAT(err.take(), HasSubstr("Breaking lock from pid " + std::to_string(::getppid())));
  EXPECT_EQ(read_bytes(path("svc.lock")), own_lock_bytes(static_cast<uint32_t>(::getpid())));
}

TEST_F(LockFile, DamagedLockFilesCountAsCorruptAndBreakOnlyByAge) {
  uint32_t dead = static_cast<uint32_t>(ended_pid());
  // The length field reads 0xFFFFFFF0, which is -16 if taken as a signed number; neither reading
  // matches the file.
  Bytes huge_length = le32(dead);
  for (unsigned char c : {0xF0, 0xFF, 0xFF, 0xFF}) huge_length.push_back(c);
  // Claims 20 bytes of id where two follow.
  Bytes length_beyond_end = le32(dead);
  for (unsigned char c : Bytes{20, 0, 0, 0, 'D', 'i'}) length_beyond_end.push_back(c);
  Bytes zero_length = le32(dead);
  for (int i = 0; i < 4; ++i) zero_length.push_back(0);
  struct Case {
    const char* what;
    Bytes contents;
    // The first two files are too short to hold a pid, so their warning names only the path. The
    // others have a whole pid, which the warning gives even though the id after it is unusable.
    const char* warning;
  } cases[] = {
      {"3 bytes", {1, 2, 3}, "Breaking lock on "},
      {"empty", {}, "Breaking lock on "},
      {"huge length", huge_length, "Breaking lock from pid "},
      {"length beyond the end", length_beyond_end, "Breaking lock from pid "},
      {"zero length", zero_length, "Breaking lock from pid "},
  };
  for (const Case& c : cases) {
    write_bytes(path("svc.lock"), c.contents);
    GenLockHandle* h = nullptr;
    bool failed = true;
    // Without an age limit the damaged file stays, even where it names a dead process, and it
    // counts as busy, not as an error.
    EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &h, 0, -1, &failed)) << c.what;
    EXPECT_FALSE(failed) << c.what;
    EXPECT_FALSE(gen_lockfile(path("svc").c_str(), &h, 0, 60, &failed)) << c.what;
    EXPECT_TRUE(exists("svc.lock")) << c.what;

    make_old(path("svc.lock"), 100);
    StderrCapture err;
    EXPECT_TRUE(gen_lockfile(path("svc").c_str(), &h, 0, 60, &failed)) << c.what;
    std::string text = err.take();
    EXPECT_THAT(text, HasSubstr(c.warning)) << c.what;
    if (std::string(c.warning) == "Breaking lock on ") {
      EXPECT_THAT(text, HasSubstr("Breaking lock on " + path("svc.lock") + ". It is more than 60 seconds old.\n"));
    }
    // Clears the lock so that the next case can plant its own file.
    EXPECT_TRUE(gen_unlockfile(h));
  }
}

// Children that all find the same stale lock file at the same moment: each
// that takes the lock keeps it until every child has reported.
int racing_winners(const std::string& target, int stale_age, int children) {
  // Nothing is ever written to this pipe. A child waiting on it wakes when the last copy of the
  // write end is closed, and as each child closes its own copy first, the parent's close after the
  // loop releases them together.
  int start[2];
  if (::pipe(start) != 0) return -1;
  std::vector<Child> racers;
  for (int i = 0; i < children; ++i) {
    racers.push_back(Child::run([&](int in, int out) {
      // Hides the warnings of the children that break the lock.
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(start[1]);
      wait_byte(start[0]);
      GenLockHandle* h = nullptr;
      bool taken = gen_lockfile_basic(target.c_str(), &h, 0, stale_age);
      send_int(out, taken ? static_cast<int>(::getpid()) : 0);
      wait_byte(in);
    }));
  }
  ::close(start[0]);
  ::close(start[1]);  // every child starts now
  int winners = 0;
  int winner = 0;
  // All reports are collected before any child is told to end, so a winner cannot go away while
  // another child is still trying. Losers send 0 and a child that failed to report reads as -1;
  // neither counts.
  for (Child& c : racers) {
    int r = c.receive();
    if (r > 0) {
      ++winners;
      winner = r;
    }
  }
  char* lock_path = gen_lockfile_name(target.c_str());
  Bytes held = read_bytes(lock_path);
  gen_hook_free(lock_path);
  for (Child& c : racers) c.finish();
  return winners == 1 && held == own_lock_bytes(static_cast<uint32_t>(winner)) ? 1 : winners;
}

// The planted holder is dead and the age limit is off, so the children compete to break the lock
// for that reason alone. Repeating the race gives different timings a chance.
TEST_F(LockFile, ChildrenRacingToBreakADeadHoldersLockGiveOneHolder) {
  for (int round = 0; round < 15; ++round) {
    write_bytes(path("svc.lock"), own_lock_bytes(static_cast<uint32_t>(ended_pid())));
    EXPECT_EQ(racing_winners(path("svc"), -1, 8), 1) << "round " << round;
    EXPECT_FALSE(exists("svc.lock.lock"));
    // The winner ends without unlocking, so its file has to be removed before the next round.
    fs::remove(root() / "svc.lock");
  }
}

TEST_F(LockFile, ChildrenRacingToBreakAnOldLockGiveOneHolder) {
  for (int round = 0; round < 15; ++round) {
    // The pid is this running process, but the disk id is foreign, so only the age of an hour
    // makes the lock breakable.
    write_bytes(path("svc.lock"), lock_bytes(static_cast<uint32_t>(::getpid()), "Diskother"));
    make_old(path("svc.lock"), 3600);
    EXPECT_EQ(racing_winners(path("svc"), 60, 8), 1) << "round " << round;
    fs::remove(root() / "svc.lock");
  }
}

TEST_F(LockFile, LocksStillHeldAreReleasedAtExit) {
  std::string a = path("a.txt"), b = path("b.txt");
  // The forked child exits with 7 only if both files exist just before the end, which proves that
  // the at-exit handler removed them. Reusing one handle variable does no harm, as the held list
  // still knows both locks.
  EXPECT_EXIT(
      {
        GenLockHandle* h = nullptr;
        gen_lockfile_basic(a.c_str(), &h, 0, -1);
        gen_lockfile_basic(b.c_str(), &h, 0, -1);
        std::exit(fs::exists(root() / "a.lock") && fs::exists(root() / "b.lock") ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_FALSE(exists("a.lock"));
  EXPECT_FALSE(exists("b.lock"));
}

TEST_F(LockFile, ReleaseAtExitEmptiesTheListAndMakesReleaseANoOp) {
  // Runs in a child because the call replaces the release hook for the whole process, which would
  // affect later tests. The child leaves by _exit, so the at-exit handlers have no part in the
  // result.
  EXPECT_EXIT(
      {
        GenLockHandle* h = nullptr;
        gen_lockfile_basic(path("a").c_str(), &h, 0, -1);
        gen_unlock_all_file_locks();
        bool ok = gen_alloc_hooks.release == gen_free_noop && gen_held_locks() == nullptr && !exists("a.lock");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LockFile, AForkedChildThatExitsLeavesItsParentsLockInPlace) {
  GenLockHandle* h = nullptr;
  ASSERT_TRUE(gen_lockfile_basic(path("svc").c_str(), &h, 0, -1));
  pid_t child = ::fork();
  // A plain exit on purpose: the child has a copy of the held list and runs the at-exit handlers,
  // which must not delete the parent's file.
  if (child == 0) std::exit(0);
  ASSERT_EQ(wait_exit_code(child), 0);
  EXPECT_TRUE(exists("svc.lock"));
  std::string target = path("svc");
  // A second process then tries the lock, to show that it is still in force and not just that its
  // file remains.
  Child other = Child::run([&](int, int out) {
    GenLockHandle* mine = nullptr;
    send_int(out, gen_lockfile_basic(target.c_str(), &mine, 0, -1) ? 1 : 0);
  });
  EXPECT_EQ(other.receive(), 0);
  other.finish();
  EXPECT_TRUE(gen_unlockfile(h));
  EXPECT_FALSE(exists("svc.lock"));
}

}  // namespace
