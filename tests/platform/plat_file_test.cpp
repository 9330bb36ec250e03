#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "plat_file.h"

namespace {

// A write function that fails with EINTR on every other call and writes at
// most three bytes at a time, recording what it was given.
std::string written;
int calls = 0;

long interrupting_write(int, const void* data, size_t n) {
  if (calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  size_t k = n < 3 ? n : 3;
  written.append(static_cast<const char*>(data), k);
  return static_cast<long>(k);
}

long failing_write(int, const void*, size_t) {
  errno = EBADF;
  return -1;
}

TEST(PlatWrite, RetriesInterruptedAndShortWritesUntilAllIsWritten) {
  written.clear();
  calls = 0;
  plat_file_ops.write = interrupting_write;
  EXPECT_EQ(plat_write_stderr("hello world", 11), 11);
  plat_file_ops_reset();
  EXPECT_EQ(written, "hello world");
  EXPECT_EQ(calls, 8);
}

TEST(PlatWrite, OtherErrorsEndTheWrite) {
  plat_file_ops.write = failing_write;
  EXPECT_EQ(plat_write_fd(2, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  plat_file_ops_reset();
}

}  // namespace
