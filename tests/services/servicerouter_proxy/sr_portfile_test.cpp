// The router's port file and its lock: names, the exact text the writer
// leaves, what the reader believes, the lock calls between two processes
// and the nested lock count. Lock waits and ages run on the fake clock.
#include "sr_portfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "gen_tempname.h"
#include "indgen.h"
#include "message_capture.h"
#include "plat_file.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace fs = std::filesystem;

namespace {

// The temporary directory that the router files use, for the life of a case.
std::string tempDir;
// The returned pointer belongs to tempDir and is good only until that string changes. Cases assign
// tempDir to move the router files to another directory halfway through.
const char* testTempDir(const char*) { return tempDir.c_str(); }

// Takes over a string allocated by the library, copying it before the free; null becomes "(null)".
std::string owned(char* text) {
  std::string s = text ? text : "(null)";
  gen_hook_free(text);
  return s;
}

// Every file status read through the seam reports another owner.
class ForeignOwner {
 public:
  // The replacement functions capture nothing, so they reach the real ones through the static
  // m_real. Only one object may exist at a time: a second would store the replacements in m_real,
  // and they would then call themselves.
  ForeignOwner() : m_saved(plat_file_ops) {
    m_real = m_saved;
    plat_file_ops.lstat = [](const char* name, PlatStat* out) { return shifted(m_real.lstat(name, out), out); };
    plat_file_ops.fstat = [](int fd, PlatStat* out) { return shifted(m_real.fstat(fd, out), out); };
  }
  // Puts the real functions back, so a status read after the object's scope shows the true owner
  // again.
  ~ForeignOwner() { plat_file_ops = m_saved; }
  ForeignOwner(const ForeignOwner&) = delete;
  ForeignOwner& operator=(const ForeignOwner&) = delete;

 private:
  // Changes the owner only when the call succeeded, since otherwise there is no status to change.
  // The warnings are therefore expected to name geteuid() + 1.
  static int shifted(int result, PlatStat* out) {
    if (result == 0) out->uid += 1;
    return result;
  }
  PlatFileOps m_saved;
  static inline PlatFileOps m_real{};
};

// Gives the id of a process that has ended. The wait matters: until the child is reaped, its id
// still counts as an existing process.
pid_t endedPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class PortFile : public ScratchTest {
 protected:
  void SetUp() override {
    tempDir = root().string();
    m_saved = gen_tempdir_hook;
    gen_tempdir_hook = testTempDir;
    // The fake clock starts at the real time because files created by the cases get real time
    // stamps, and a lock's age is the difference between the two.
    m_clock.setUnixSeconds(static_cast<int64_t>(std::time(nullptr)));
  }
  // Drops the locks that a failed case left behind, so they cannot reach the next one. The loop
  // relies on each unlock taking its handle off the list of held locks.
  void TearDown() override {
    while (GenLockHandle* h = gen_held_locks()) gen_unlockfile(h);
    gen_tempdir_hook = m_saved;
  }
  std::string portText(int port, int pid) {
    return "Port = " + std::to_string(port) + "\nPid = " + std::to_string(pid) + "\n";
  }
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the file an age by the clock.
  void makeOld(const std::string& name, int seconds) {
    // Counted back from the fake clock, not the real one, because staleness is judged by the fake
    // clock.
    const time_t then = static_cast<time_t>(m_clock.unixSeconds() - seconds);
    timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimes(path(name).c_str(), times), 0);
  }

  FakeClock m_clock;
  GenTempdirFn m_saved = nullptr;
};

TEST_F(PortFile, NamesJoinTheTemporaryDirectorySvcAndTheZone) {
  MessageCapture messages;
  EXPECT_EQ(owned(serviceRouterFileName("z1")), path("svc_z1"));
  EXPECT_EQ(owned(serviceRouterFileName("")), path("svc"));
  EXPECT_EQ(owned(serviceRouterFileName(nullptr)), path("svc"));
  EXPECT_EQ(owned(zoneNameToFileName("z1", "prog", "/dir", 0)), "z1");
  // With a zone given, no complaint is made; this is checked before the null zone below draws one.
  EXPECT_TRUE(messages.lines.empty());
  EXPECT_EQ(owned(zoneNameToFileName(nullptr, "prog", "/dir", 1)), "(null)");
  EXPECT_EQ(messages.lines, std::vector<std::string>{"3:Non-IDE app attemp to call zoneNameToFileName"});
  EXPECT_EQ(owned(serviceRouterTempDir()), tempDir);
}

TEST_F(PortFile, TheWriterLeavesExactlyPortAndPidAndNothingElse) {
  ServiceRouterPortFile writer(4321, "z1", "prog", nullptr);
  EXPECT_TRUE(writer.written());
  EXPECT_EQ(read("svc_z1"), portText(4321, ::getpid()));
  // The mask 022 covers the write bits of group and others. The reader refuses a file with either
  // bit, so the writer must not leave one.
  EXPECT_EQ(mode("svc_z1") & 022, 0u);
  // The full listing shows that neither a lock file nor any temporary file stays behind.
  EXPECT_EQ(names(), std::vector<std::string>{"svc_z1"});
  // The reader accepts the file because the process it names, this one, is alive.
  EXPECT_EQ(readServiceRouterPort("z1", "prog", nullptr), 4321);
  writer.remove();
  EXPECT_FALSE(exists("svc_z1"));
}

TEST_F(PortFile, AWriterWithoutAZoneWritesSvcAndNamesTheZoneErrorForEachVariant) {
  MessageCapture messages;
  ServiceRouterPortFile writer(77, nullptr, nullptr, nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"svc"});
  EXPECT_EQ(read("svc"), portText(77, ::getpid()));
  // Making one writer asks for the name twice, so the message comes twice, and the writer still
  // falls back to plain "svc".
  EXPECT_EQ(std::count(messages.lines.begin(), messages.lines.end(),
                       "3:Non-IDE app attemp to call zoneNameToFileName"),
            2);
}

TEST_F(PortFile, TheWriterReplacesAnOldFileAndMakesTheDirectory) {
  // The old file has an extra line and loose permissions. Both must be gone at the end, which
  // shows that the file is replaced as a whole and not edited.
  write("svc_z1", "Port = 1\nPid = 1\nExtra = 5\n");
  set_mode("svc_z1", 0666);
  // Neither "sub" nor "dir" exists yet, so the writer has to make both levels.
  tempDir = path("sub/dir");
  ServiceRouterPortFile writer(99, "z1", nullptr, nullptr);
  EXPECT_TRUE(writer.written());
  EXPECT_EQ(read("sub/dir/svc_z1"), portText(99, ::getpid()));
  tempDir = root().string();
  ServiceRouterPortFile again(98, "z1", nullptr, nullptr);
  EXPECT_EQ(read("svc_z1"), portText(98, ::getpid()));
  EXPECT_EQ(mode("svc_z1") & 022, 0u);
}

// An expected port of 0 means that no usable router was found.
struct ReadCase {
  const char* name;
  std::string text;  // "PID" stands for a live process, "DEAD" for one that has ended
  int expected;
  const char* warning;  // the start of a warning that must be given, or null
};

// GoogleTest calls this to print a parameter; without it a failure would show the raw contents of
// the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PortFileRead : public PortFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PortFileRead, BelievesOnlyAWholeFileOfALiveRouter) {
  const ReadCase& c = GetParam();
  std::string text = c.text;
  for (auto [word, pid] : {std::pair<std::string, pid_t>{"DEAD", endedPid()}, {"PID", ::getpid()}}) {
    // Searches from the start after each replacement. The loop ends because the digits put in can
    // never contain the word being replaced.
    for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), std::to_string(pid));
  }
  write("svc_z1", text);
  MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), c.expected);
  if (c.warning) {
    bool found = false;
    // The captured lines have text in front of the warning, so it is searched for inside each
    // line. A row with a null warning makes no claim about messages.
    for (const std::string& line : messages.lines) found = found || line.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << "no warning \"" << c.warning << "\"";
  }
}

// Order, blanks and empty lines do not matter, but both attributes must be present and be numbers.
// 70000 lies above 65535, the highest port. The case names become part of the test names, so they
// must be unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortFileRead,
    ::testing::Values(ReadCase{"live", "Port = 5000\nPid = PID\n", 5000, nullptr},
                      ReadCase{"reordered_and_spaced", "  Pid=PID\n\n Port =  6001 \n", 6001, nullptr},
                      ReadCase{"dead_router", "Port = 5000\nPid = DEAD\n", 0, nullptr},
                      ReadCase{"no_pid", "Port = 5000\n", 0, "missing required int32 attribute \"Pid\""},
                      ReadCase{"no_port", "Pid = PID\n", 0, "missing required int32 attribute \"Port\""},
                      ReadCase{"port_minus_one", "Port = -1\nPid = PID\n", 0, nullptr},
                      ReadCase{"port_zero", "Port = 0\nPid = PID\n", 0, nullptr},
                      ReadCase{"port_too_high", "Port = 70000\nPid = PID\n", 0, nullptr},
                      ReadCase{"pid_zero", "Port = 5000\nPid = 0\n", 0, nullptr},
                      ReadCase{"port_text", "Port = \"5000\"\nPid = PID\n", 0, nullptr},
                      ReadCase{"garbage", "Port = = {\n\x01\xff", 0, nullptr},
                      ReadCase{"empty", "", 0, nullptr}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(PortFile, AMissingFileIsNoRouterAndDrawsNoTrustWarning) {
  MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0);
  // Other messages are allowed; only the refusal that begins with "Not using" would be wrong,
  // since there is no file to distrust.
  for (const std::string& line : messages.lines) EXPECT_EQ(line.find("Not using"), std::string::npos) << line;
}

TEST_F(PortFile, AFileOthersMayWriteIsRefusedWithItsMode) {
  write("svc_z1", portText(5000, ::getpid()));
  // 0666 lets group and others write, 0620 only the group and 0602 only others, so each bit is
  // shown to be enough for a refusal.
  for (unsigned loose : {0666u, 0620u, 0602u}) {
    set_mode("svc_z1", loose);
    MessageCapture messages;
    EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0) << std::oct << loose;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Not using the service router file %s: group or others may write it (mode %03o).\n",
                  path("svc_z1").c_str(), loose);
    EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, expected)) << expected;
  }
  // Others may read the file as long as only the owner can write it.
  set_mode("svc_z1", 0644);
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 5000);
}

TEST_F(PortFile, AFileOfAnotherUserIsRefusedThroughTheFileSeam) {
  write("svc_z1", portText(5000, ::getpid()));
  MessageCapture messages;
  {
    ForeignOwner foreign;
    EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0);
  }
  const std::string expected = "Not using the service router file " + path("svc_z1") + ": it belongs to user " +
                               std::to_string(::geteuid() + 1) + ", not to this user (" +
                               std::to_string(::geteuid()) + ").\n";
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, expected)) << expected;
  // The same file is accepted once the real owner is visible again, so the owner alone caused the
  // refusal.
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 5000);
}

TEST_F(PortFile, AFileChownedToAnotherUserIsRefused) {
  // Giving a file away needs root, so elsewhere the case is skipped; the case above covers the
  // same rule through the replaced status calls.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  write("svc_z1", portText(5000, ::getpid()));
  ASSERT_EQ(::chown(path("svc_z1").c_str(), 65534, 65534), 0);
  MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0);
  EXPECT_FALSE(messages.lines.empty());
}

TEST_F(PortFile, ALinkOrAFifoIsNotAPortFileAndTheReadDoesNotWait) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The watchdog
  // turns such a hang into a failure.
  Watchdog watchdog(std::chrono::seconds(30), "a read of a FIFO port file");
  write("real", portText(5000, ::getpid()));
  // The link leads to a file that would be accepted under its own name, so it is refused for being
  // a link and not for its contents.
  fs::create_symlink(path("real"), path("svc_z1"));
  MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0);
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "Not using the service router file " + path("svc_z1") +
                                                     ": it is not a regular file.\n"));
  fs::remove(path("svc_z1"));
  ASSERT_EQ(::mkfifo(path("svc_z1").c_str(), 0600), 0);
  EXPECT_EQ(readServiceRouterPort("z1", nullptr, nullptr), 0);
}

TEST_F(PortFile, TheWriterLeavesAFileOfAnotherUserAlone) {
  write("svc_z1", "Port = 1\nPid = 1\n");
  MessageCapture messages;
  {
    // The writer is made and destroyed while the owner looks foreign, so its whole life is covered
    // by the checks that follow.
    ForeignOwner foreign;
    ServiceRouterPortFile writer(4321, "z1", nullptr, nullptr);
    EXPECT_FALSE(writer.written());
  }
  EXPECT_EQ(read("svc_z1"), "Port = 1\nPid = 1\n");
  EXPECT_EQ(names(), std::vector<std::string>{"svc_z1"});
  const std::string expected = "Not replacing the service router file " + path("svc_z1") + ": it belongs to user " +
                               std::to_string(::geteuid() + 1) + ", not to this user (" +
                               std::to_string(::geteuid()) + ").\n";
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, expected)) << expected;
}

TEST_F(PortFile, RemoveDeletesTheFile) {
  write("svc_z1", "Port = 1\n");
  removeServiceRouterFiles("z1", nullptr, nullptr);
  EXPECT_FALSE(exists("svc_z1"));
  // Removing a file that is already gone must do no harm.
  removeServiceRouterFiles("z1", nullptr, nullptr);
}

TEST_F(PortFile, LockingTakesTheLockFileOfThePortFileAndUnlockingDropsIt) {
  ServiceRouterFileLock lock{};
  ASSERT_TRUE(lockServiceRouterFiles(&lock, "z1", nullptr, nullptr));
  EXPECT_TRUE(lock.locked1);
  EXPECT_FALSE(lock.locked2);
  EXPECT_NE(lock.handle1, nullptr);
  EXPECT_TRUE(exists("svc_z1.lock"));
  EXPECT_TRUE(unlockServiceRouterFiles(&lock));
  EXPECT_FALSE(exists("svc_z1.lock"));
  // Unlocking leaves locked1 set. The field records what was taken and cannot tell whether the
  // lock is still held.
  EXPECT_TRUE(lock.locked1);
  ServiceRouterFileLock none{};
  // With no lock recorded there is nothing to release, and that counts as success.
  EXPECT_TRUE(unlockServiceRouterFiles(&none));
  // A free lock is taken at the first try, without a wait.
  EXPECT_EQ(m_clock.sleeps(), 0);
}

TEST_F(PortFile, ALockFileOfAnotherUserFailsTheLockAtOnce) {
  write("svc_z1.lock", "");
  MessageCapture messages;
  ForeignOwner foreign;
  ServiceRouterFileLock lock{};
  EXPECT_FALSE(lockServiceRouterFiles(&lock, "z1", nullptr, nullptr));
  EXPECT_FALSE(lock.locked1);
  // No sleep means no retry: waiting could not change the owner, so the call gives up at once.
  EXPECT_EQ(m_clock.sleeps(), 0);
  ServiceRouterPortFile writer(1, "z1", nullptr, nullptr);
  bool failed = false;
  EXPECT_FALSE(writer.lock(&failed));
  // lock returns false both when the lock is busy and when it cannot be used. failed tells them
  // apart and is true only for the second.
  EXPECT_TRUE(failed);
  EXPECT_EQ(writer.lockCount(), 0);
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "Not using the service router file " + path("svc_z1.lock") +
                                                     ": it belongs to user " + std::to_string(::geteuid() + 1) +
                                                     ", not to this user (" + std::to_string(::geteuid()) +
                                                     ").\n"));
}

// A second process that holds the router's lock until told to let go.
class LockHolder {
 public:
  // Two pipes keep the processes in step with single bytes: "down" carries the order to let go,
  // "up" carries the child's answers. The child reports 'y' or 'n' after its lock attempt and then
  // blocks until the order comes.
  LockHolder() {
    int down[2], up[2];
    EXPECT_EQ(::pipe(down), 0);
    EXPECT_EQ(::pipe(up), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      ServiceRouterPortFile writer(1234, "z1", nullptr, nullptr);
      char c = writer.lock(nullptr) ? 'y' : 'n';
      (void)!::write(up[1], &c, 1);
      (void)!::read(down[0], &c, 1);
      writer.unlock();
      (void)!::write(up[1], &c, 1);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    m_to = down[1];
    m_from = up[0];
    // Starts at 0 so that a child that ends without answering counts as not holding the lock. The
    // read below blocks, so the constructor returns only after the child's attempt.
    char c = 0;
    (void)!::read(m_from, &c, 1);
    m_held = c == 'y';
  }
  bool held() const { return m_held; }
  // Returns after the child's second byte, which is sent once the lock has been dropped, so the
  // caller can try for it immediately. Call it before the object ends: the child waits for this
  // order, and the destructor waits for the child.
  void release() {
    char c = 'x';
    (void)!::write(m_to, &c, 1);
    (void)!::read(m_from, &c, 1);
  }
  ~LockHolder() {
    ::close(m_to);
    ::close(m_from);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }

 private:
  pid_t m_pid = -1;
  int m_to = -1;
  int m_from = -1;
  bool m_held = false;
};

TEST_F(PortFile, TwoProcessesTakeTheLockInTurn) {
  Watchdog watchdog(std::chrono::seconds(60), "a process holding the router lock");
  ::signal(SIGPIPE, SIG_IGN);
  LockHolder holder;
  ASSERT_TRUE(holder.held());
  ServiceRouterPortFile writer(4321, "z1", nullptr, nullptr);
  // Starts as true because the call must clear it: a lock held by another process is busy, not a
  // failure.
  bool failed = true;
  EXPECT_FALSE(writer.lock(&failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(writer.lockCount(), 0);
  // The writer tries once and returns, whereas the reader below keeps trying.
  EXPECT_EQ(m_clock.sleeps(), 0);

  // The reader waits its 20 seconds on the clock, then gives up.
  ServiceRouterFileLock lock{};
  EXPECT_FALSE(lockServiceRouterFiles(&lock, "z1", nullptr, nullptr));
  EXPECT_FALSE(lock.locked1);
  // 20 seconds are 20000 ms, and one sleep falls to each retry interval. The sleeps run on the
  // fake clock, so the case does not take that long.
  EXPECT_EQ(m_clock.sleeps(), SR_LOCK_WAIT_SECONDS * 1000 / GEN_LOCKFILE_RETRY_MS);

  holder.release();
  EXPECT_TRUE(lockServiceRouterFiles(&lock, "z1", nullptr, nullptr));
  // The lock also excludes a second holder inside the same process: the writer is refused until
  // the reader's lock is dropped.
  EXPECT_FALSE(writer.lock(&failed));
  EXPECT_TRUE(unlockServiceRouterFiles(&lock));
  EXPECT_TRUE(writer.lock(&failed));
  EXPECT_TRUE(writer.unlock());
}

TEST_F(PortFile, TheReaderWaitsForALockThatIsReleasedMeanwhile) {
  ServiceRouterPortFile writer(4321, "z1", nullptr, nullptr);
  ASSERT_TRUE(writer.lock(nullptr));
  // The holder lets go from inside the reader's own waiting loop, at the fifteenth sleep. Exactly
  // 15 sleeps afterwards show that the next try succeeded.
  m_clock.onSleep([&] {
    if (m_clock.sleeps() == 15) writer.unlock();
  });
  ServiceRouterFileLock lock{};
  EXPECT_TRUE(lockServiceRouterFiles(&lock, "z1", nullptr, nullptr));
  EXPECT_EQ(m_clock.sleeps(), 15);
  EXPECT_TRUE(unlockServiceRouterFiles(&lock));
}

TEST_F(PortFile, ALeftLockFileIsBrokenOnlyOnceItIsOlderThanSixtySeconds) {
  // A lock file of a live process that nobody holds open any more.
  ServiceRouterPortFile writer(4321, "z1", nullptr, nullptr);
  ASSERT_TRUE(writer.lock(nullptr));
  // The text comes from a real lock taken by this process. Written back after the unlock, it names
  // a live process although nobody holds the lock, so only age can free it.
  const std::string left = read("svc_z1.lock");
  ASSERT_TRUE(writer.unlock());
  write("svc_z1.lock", left);
  set_mode("svc_z1.lock", 0644);
  // At 59 seconds the file still counts as a busy lock, so the attempt is refused without being a
  // failure. At 61 seconds it is broken and the lock is taken.
  makeOld("svc_z1.lock", SR_LOCK_STALE_SECONDS - 1);
  bool failed = true;
  EXPECT_FALSE(writer.lock(&failed));
  EXPECT_FALSE(failed);
  makeOld("svc_z1.lock", SR_LOCK_STALE_SECONDS + 1);
  EXPECT_TRUE(writer.lock(&failed));
  EXPECT_TRUE(writer.unlock());
}

TEST_F(PortFile, NestedLocksAreReleasedByTheLastUnlock) {
  ServiceRouterPortFile writer(4321, "z1", nullptr, nullptr);
  ASSERT_TRUE(writer.lock(nullptr));
  ASSERT_TRUE(writer.lock(nullptr));
  EXPECT_EQ(writer.lockCount(), 2);
  // The first unlock only lowers the count from 2 to 1; the lock file stays until the count
  // reaches 0.
  EXPECT_TRUE(writer.unlock());
  EXPECT_EQ(writer.lockCount(), 1);
  EXPECT_TRUE(exists("svc_z1.lock"));
  ServiceRouterFileLock other{};
  // Pushes the clock on at every sleep, so the reader's wait runs out after fewer tries.
  m_clock.onSleep([&] { m_clock.advance(10000); });
  EXPECT_FALSE(lockServiceRouterFiles(&other, "z1", nullptr, nullptr));
  EXPECT_TRUE(writer.unlock());
  EXPECT_EQ(writer.lockCount(), 0);
  EXPECT_FALSE(exists("svc_z1.lock"));
  // The reader that was refused above now gets the lock, which shows that the last unlock really
  // freed it.
  EXPECT_TRUE(lockServiceRouterFiles(&other, "z1", nullptr, nullptr));
  EXPECT_TRUE(unlockServiceRouterFiles(&other));
}

}  // namespace
