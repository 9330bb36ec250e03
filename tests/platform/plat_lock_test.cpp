#include "plat_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class PlatLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "plat_lock_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    name_ = (root_ / "svc.lock").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string name_;
};

TEST_F(PlatLock, CreateIsExclusiveAndHoldsTheFlockUntilRelease) {
  int fd = plat_lock_create(name_.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_lock_create(name_.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_EQ(plat_lock_open_unheld(name_.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  EXPECT_EQ(plat_lock_release(fd, name_.c_str()), 0);
  EXPECT_FALSE(fs::exists(name_));
}

TEST_F(PlatLock, AFileWithoutHolderCanBeExaminedByOneProcessAtATime) {
  int fd = ::open(name_.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int examiner = plat_lock_open_unheld(name_.c_str());
  ASSERT_GE(examiner, 0);
  EXPECT_EQ(plat_lock_open_unheld(name_.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(examiner);
  EXPECT_EQ(plat_lock_open_unheld((root_ / "none.lock").string().c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A lock name taken by something that is no file (a FIFO left by a foreign
// tool) is examined without waiting for a writer that never comes.
TEST_F(PlatLock, ExaminingAFifoDoesNotWait) {
  ASSERT_EQ(::mkfifo(name_.c_str(), 0644), 0);
  EXPECT_EXIT(
      {
        ::alarm(5);
        int fd = plat_lock_open_unheld(name_.c_str());
        std::exit(fd >= 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatLock, UnlinkSameLeavesAFileThatTookTheNamesPlace) {
  int old_fd = ::open(name_.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(::unlink(name_.c_str()), 0);
  EXPECT_EQ(plat_lock_unlink_same(old_fd, name_.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  int new_fd = plat_lock_create(name_.c_str());
  ASSERT_GE(new_fd, 0);
  EXPECT_EQ(plat_lock_unlink_same(old_fd, name_.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::exists(name_));
  // Releasing the old descriptor closes it without touching the new file.
  EXPECT_EQ(plat_lock_release(old_fd, name_.c_str()), 0);
  EXPECT_TRUE(fs::exists(name_));

  EXPECT_EQ(plat_lock_unlink_same(new_fd, name_.c_str()), 0);
  EXPECT_FALSE(fs::exists(name_));
  ::close(new_fd);
}

TEST_F(PlatLock, CreateFailsWithTheSystemsReasonAndReadsBackslashesAsSeparators) {
  EXPECT_EQ(plat_lock_create((root_ / "missing" / "svc.lock").string().c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  std::string backslashed = root_.string() + "\\svc.lock";
  int fd = plat_lock_create(backslashed.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs::exists(name_));
  EXPECT_EQ(plat_lock_release(fd, backslashed.c_str()), 0);
  EXPECT_FALSE(fs::exists(name_));
}

TEST_F(PlatLock, VolumeSerialIsTheDeviceNumber) {
  struct stat st;
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  uint64_t serial = 0;
  ASSERT_TRUE(plat_volume_serial(root_.c_str(), &serial));
  EXPECT_EQ(serial, static_cast<uint64_t>(st.st_dev));
  EXPECT_FALSE(plat_volume_serial((root_ / "missing").c_str(), &serial));
}

}  // namespace
