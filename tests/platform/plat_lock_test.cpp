/*
 * Checks lock files, where both the existence of the name and a flock on the file mark a holder.
 * Creating takes the two together, examining opens an existing file only if nobody holds its
 * flock, and releasing removes the name and closes the descriptor. A flock belongs to the open
 * file description, so one process can play holder and rival by opening the file twice. The errno
 * tells the refusals apart: EEXIST for a taken name, EWOULDBLOCK for a held flock, ENOENT for a
 * name that is not there.
 */
#include "plat_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class PlatLock : public ScratchTest {
 protected:
  // Only forms the name; each test decides whether a file is there at the start.
  void SetUp() override { m_name = path("svc.lock"); }
  std::string m_name;
};

TEST_F(PlatLock, CreateIsExclusiveAndHoldsTheFlockUntilRelease) {
  int fd = plat_lock_create(m_name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_lock_create(m_name.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  // Without close-on-exec a program started by the holder would inherit the descriptor and keep
  // the flock after the holder has closed its own.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_EQ(plat_lock_open_unheld(m_name.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  EXPECT_EQ(plat_lock_release(fd, m_name.c_str()), 0);
  EXPECT_FALSE(fs::exists(m_name));
}

TEST_F(PlatLock, AFileWithoutHolderCanBeExaminedByOneProcessAtATime) {
  // A plain open takes no flock, so after the close the file looks like one whose holder ended
  // without removing it.
  int fd = ::open(m_name.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int examiner = plat_lock_open_unheld(m_name.c_str());
  ASSERT_GE(examiner, 0);
  // The examiner holds the flock itself, which shuts out a second one until it closes.
  EXPECT_EQ(plat_lock_open_unheld(m_name.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(examiner);
  EXPECT_EQ(plat_lock_open_unheld((root() / "none.lock").string().c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A lock name taken by something that is no file (a FIFO left by a foreign
// tool) is examined without waiting for a writer that never comes.
TEST_F(PlatLock, ExaminingAFifoDoesNotWait) {
  ASSERT_EQ(::mkfifo(m_name.c_str(), 0644), 0);
  // Runs in a child process. If the open waits, the alarm kills the child after five seconds, and
  // death by a signal does not match the expected exit code 0.
  EXPECT_EXIT(
      {
        ::alarm(5);
        int fd = plat_lock_open_unheld(m_name.c_str());
        std::exit(fd >= 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatLock, UnlinkSameLeavesAFileThatTookTheNamesPlace) {
  // Kept open after the unlink, so the inode stays in use and the file created later cannot get
  // the same inode number.
  int old_fd = ::open(m_name.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(::unlink(m_name.c_str()), 0);
  EXPECT_EQ(plat_lock_unlink_same(old_fd, m_name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  int new_fd = plat_lock_create(m_name.c_str());
  ASSERT_GE(new_fd, 0);
  EXPECT_EQ(plat_lock_unlink_same(old_fd, m_name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::exists(m_name));
  // Releasing the old descriptor closes it without touching the new file.
  EXPECT_EQ(plat_lock_release(old_fd, m_name.c_str()), 0);
  EXPECT_TRUE(fs::exists(m_name));

  // Removes only the name; the descriptor stays open and is closed separately.
  EXPECT_EQ(plat_lock_unlink_same(new_fd, m_name.c_str()), 0);
  EXPECT_FALSE(fs::exists(m_name));
  ::close(new_fd);
}

TEST_F(PlatLock, CreateFailsWithTheSystemsReasonAndReadsBackslashesAsSeparators) {
  EXPECT_EQ(plat_lock_create((root() / "missing" / "svc.lock").string().c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // To the system a backslash is an ordinary character, so without the conversion a file of
  // another name would appear and m_name would not exist. The release has to convert the name in
  // the same way.
  std::string backslashed = root().string() + "\\svc.lock";
  int fd = plat_lock_create(backslashed.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs::exists(m_name));
  EXPECT_EQ(plat_lock_release(fd, backslashed.c_str()), 0);
  EXPECT_FALSE(fs::exists(m_name));
}

// Two open file descriptions of one file: the second takes the flock only
// once the first has closed (flashhost's state-file test has a run wait for
// it).
TEST_F(PlatLock, LockFileWaitsForTheHolderOrSaysItIsHeld) {
  ASSERT_EQ(write("state.bin", "x"), path("state.bin"));
  // Two separate opens are needed, since a duplicated descriptor would share the first one's flock
  // and never be refused.
  const int holder = ::open(path("state.bin").c_str(), O_RDONLY);
  const int second = ::open(path("state.bin").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(plat_lock_file(holder, false), 0);
  EXPECT_EQ(plat_lock_file(second, false), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(holder);
  // Asks to wait, but returns at once as the holder has just closed; with the holder still open
  // this single thread would wait for ever.
  EXPECT_EQ(plat_lock_file(second, true), 0);
  ::close(second);
  EXPECT_EQ(plat_lock_file(-1, false), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PlatLock, VolumeSerialIsTheDeviceNumber) {
  struct stat st;
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  uint64_t serial = 0;
  ASSERT_TRUE(plat_volume_serial(root().c_str(), &serial));
  EXPECT_EQ(serial, static_cast<uint64_t>(st.st_dev));
  EXPECT_FALSE(plat_volume_serial((root() / "missing").c_str(), &serial));
}

}  // namespace
