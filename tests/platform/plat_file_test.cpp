#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

bool inheritable(FILE* stream) { return (::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC) == 0; }

// Reopening a stream onto another file keeps whether its descriptor passes to
// child processes: a standard stream redirected to a log stays inherited, a
// stream of the library's own stays private.
TEST(PlatFreopen, KeepsTheStreamsInheritance) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "plat_file_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::string a = tmpl + "/a", b = tmpl + "/b", c = tmpl + "/c";

  FILE* shared = std::fopen(a.c_str(), "w");
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(inheritable(shared));
  shared = plat_freopen(b.c_str(), "wt", shared);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(inheritable(shared));
  std::fclose(shared);

  FILE* own = plat_fopen(a.c_str(), "r");
  ASSERT_NE(own, nullptr);
  ASSERT_FALSE(inheritable(own));
  own = plat_freopen(c.c_str(), "w", own);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(inheritable(own));
  std::fclose(own);
  fs::remove_all(tmpl);
}

}  // namespace
