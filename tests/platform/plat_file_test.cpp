#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "plat_file.h"
#include "scratch_dir.h"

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
  EXPECT_EQ(plat_write_all(2, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  plat_file_ops_reset();
}

// A scripted read or write call: each call takes the next step, a count of
// bytes to move (0: the end of the file, or a write that takes nothing) or
// an error; past the script every call moves all it is given.
struct Step {
  long bytes;
  int err;
};
std::vector<Step> script;
size_t script_calls = 0;

long scripted(size_t n) {
  if (script_calls++ >= script.size()) return static_cast<long>(n);
  Step step = script[script_calls - 1];
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  return step.bytes < static_cast<long>(n) ? step.bytes : static_cast<long>(n);
}
long scripted_read(int, void* data, size_t n) {
  long r = scripted(n);
  if (r > 0) std::memset(data, 'r', static_cast<size_t>(r));
  return r;
}
long scripted_write(int, const void*, size_t n) { return scripted(n); }

struct RetryCase {
  const char* name;
  std::vector<Step> steps;
  PlatRetry retry;
  int64_t result;  // for 10 bytes asked
  int err;         // errno after a result below 10
  size_t calls;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

const RetryCase kReadCases[] = {
    {"ShortReadsAreContinued", {{3, 0}, {3, 0}, {4, 0}}, PLAT_RETRY_EINTR, 10, 0, 3},
    {"TheEndOfTheFileEndsTheRead", {{3, 0}, {0, 0}}, PLAT_RETRY_EINTR, 3, 0, 2},
    {"InterruptedReadsAreRepeated", {{0, EINTR}, {0, EINTR}, {5, 0}}, PLAT_RETRY_EINTR, 10, 0, 4},
    {"OtherErrorsEndTheRead", {{4, 0}, {0, EIO}}, PLAT_RETRY_EINTR, -1, EIO, 2},
    {"EinvalEndsTheReadByDefault", {{0, EINVAL}}, PLAT_RETRY_EINTR, -1, EINVAL, 1},
    {"ABoundedRuleRepeatsItsErrorToo", {{0, EINVAL}, {0, EINTR}, {10, 0}}, {2, EINVAL}, 10, 0, 3},
    {"ABoundedRuleGivesUp", {{0, EINVAL}, {0, EINVAL}, {0, EINVAL}, {10, 0}}, {2, EINVAL}, -1, EINVAL, 3},
};

class ReadFull : public ::testing::TestWithParam<RetryCase> {
 protected:
  void TearDown() override { plat_file_ops_reset(); }
};

TEST_P(ReadFull, FollowsTheRetryRule) {
  const RetryCase& c = GetParam();
  script = c.steps;
  script_calls = 0;
  plat_file_ops.read = scripted_read;
  char buffer[10] = {};
  int64_t r = plat_read_full(3, buffer, sizeof buffer, c.retry);
  int err = errno;
  EXPECT_EQ(r, c.result);
  if (r < 10) {
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(script_calls, c.calls);
  if (r > 0) {
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(r)), std::string(static_cast<size_t>(r), 'r'));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFull, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRetry, MakesOneReadRepeatedByTheRule) {
  script = {{0, EINTR}, {4, 0}, {4, 0}};
  script_calls = 0;
  plat_file_ops.read = scripted_read;
  char buffer[10];
  EXPECT_EQ(plat_read_retry(3, buffer, sizeof buffer), 4);
  EXPECT_EQ(script_calls, 2u);
  script = {{0, EINTR}, {0, EINTR}};
  script_calls = 0;
  EXPECT_EQ(plat_read_retry(3, buffer, sizeof buffer, PlatRetry{1, 0}), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(script_calls, 2u);
  plat_file_ops_reset();
}

TEST(WriteAll, AWriteThatTakesNothingEndsWithENOSPC) {
  script = {{4, 0}, {0, EINTR}, {0, 0}};
  script_calls = 0;
  plat_file_ops.write = scripted_write;
  EXPECT_EQ(plat_write_all(3, "0123456789", 10), 4);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(script_calls, 3u);
  plat_file_ops_reset();
}

bool inheritable(FILE* stream) { return (::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC) == 0; }

// Reopening a stream onto another file keeps whether its descriptor passes to
// child processes: a standard stream redirected to a log stays inherited, a
// stream of the library's own stays private.
TEST(PlatFreopen, KeepsTheStreamsInheritance) {
  ScratchDir dir("plat_file");
  std::string a = dir.path("a"), b = dir.path("b"), c = dir.path("c");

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
}

}  // namespace
