// The headers that once defined their own error numbers, included together.
#include "plat_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <ostream>
#include <thread>

#include "plat_handle.h"
#include "plat_module.h"
#include "plat_spawn.h"
#include "plat_wait.h"

namespace {

// One row of the table: an errno value with the number that plat_error_from_errno has to give for
// it (system) and the one that plat_socket_error_from_errno has to give (socket). EACCES, for
// instance, becomes 5 in the one and 10013 in the other.
struct ErrnoCase {
  const char* name;
  int error;
  uint32_t system;
  uint32_t socket;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const ErrnoCase& c, std::ostream* out) { *out << c.name; }

// The numbers written out from the other system's tables.
const ErrnoCase kErrnoCases[] = {
    {"None", 0, 0, 0},
    {"ENOENT", ENOENT, 2, 10107},
    {"ENOTDIR", ENOTDIR, 2, 10107},
    {"EACCES", EACCES, 5, 10013},
    {"EPERM", EPERM, 5, 10013},
    {"EBADF", EBADF, 6, 10038},
    {"ENOTSOCK", ENOTSOCK, 6, 10038},
    {"ENOMEM", ENOMEM, 8, 10055},
    {"ENOBUFS", ENOBUFS, 8, 10055},
    {"EINVAL", EINVAL, 87, 10022},
    {"EFAULT", EFAULT, 87, 10014},
    {"EINTR", EINTR, 87, 10004},
    {"EAGAIN", EAGAIN, 87, 10035},
    {"EINPROGRESS", EINPROGRESS, 87, 10035},
    {"EMSGSIZE", EMSGSIZE, 87, 10040},
    {"EOPNOTSUPP", EOPNOTSUPP, 87, 10045},
    {"EADDRINUSE", EADDRINUSE, 87, 10048},
    {"ENETDOWN", ENETDOWN, 87, 10050},
    {"ENETRESET", ENETRESET, 87, 10052},
    {"ECONNABORTED", ECONNABORTED, 87, 10053},
    {"ECONNRESET", ECONNRESET, 87, 10054},
    {"EPIPE", EPIPE, 87, 10054},
    {"ENOTCONN", ENOTCONN, 87, 10057},
    {"ESHUTDOWN", ESHUTDOWN, 87, 10058},
    {"ETIMEDOUT", ETIMEDOUT, 87, 10060},
    {"ECONNREFUSED", ECONNREFUSED, 87, 10061},
    {"EHOSTUNREACH", EHOSTUNREACH, 87, 10065},
    {"EDOM", EDOM, 87, 10107},
};

class ErrnoTranslation : public ::testing::TestWithParam<ErrnoCase> {};

// Several errno values share a number, so the translation cannot be turned round: ECONNRESET and
// EPIPE both give 10054 on the socket side, and EAGAIN and EINPROGRESS both give 10035.
TEST_P(ErrnoTranslation, GivesTheSystemAndTheSocketNumber) {
  const ErrnoCase& c = GetParam();
  EXPECT_EQ(plat_error_from_errno(c.error), c.system);
  EXPECT_EQ(plat_socket_error_from_errno(c.error), c.socket);
}

// The row's name becomes the last part of the test's name, so a new row needs a name that is
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Errors, ErrnoTranslation, ::testing::ValuesIn(kErrnoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorNumbers, SocketNumbersAreThoseOfTheOtherSystem) {
  // The two arrays are matched by position, so a constant added here needs its number at the same
  // place in expected. PLAT_WSAEINPROGRESS is 10036 here although the errno EINPROGRESS translates
  // to 10035.
  const uint32_t numbers[] = {PLAT_WSAEWOULDBLOCK, PLAT_WSAEINTR,      PLAT_WSAEACCES,       PLAT_WSAEFAULT,
                              PLAT_WSAEINVAL,      PLAT_WSAEINPROGRESS, PLAT_WSAENOTSOCK,     PLAT_WSAEMSGSIZE,
                              PLAT_WSAEOPNOTSUPP,  PLAT_WSAEADDRINUSE, PLAT_WSAENETDOWN,     PLAT_WSAENETRESET,
                              PLAT_WSAECONNABORTED, PLAT_WSAECONNRESET, PLAT_WSAENOBUFS,     PLAT_WSAENOTCONN,
                              PLAT_WSAESHUTDOWN,   PLAT_WSAETIMEDOUT,  PLAT_WSAECONNREFUSED, PLAT_WSAEHOSTUNREACH,
                              PLAT_WSANOTINITIALISED};
  const uint32_t expected[] = {10035, 10004, 10013, 10014, 10022, 10036, 10038, 10040, 10045, 10048, 10050,
                               10052, 10053, 10054, 10055, 10057, 10058, 10060, 10061, 10065, 10093};
  // An ASSERT, because with unequal lengths the loop below would read past the end of the shorter
  // array.
  ASSERT_EQ(std::size(numbers), std::size(expected));
  for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, 2u);
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, 5u);
  EXPECT_EQ(PLAT_ERROR_INVALID_HANDLE, 6u);
  EXPECT_EQ(PLAT_ERROR_NOT_ENOUGH_MEMORY, 8u);
  EXPECT_EQ(PLAT_ERROR_INVALID_PARAMETER, 87u);
  EXPECT_EQ(PLAT_ERROR_MOD_NOT_FOUND, 126u);
  EXPECT_EQ(PLAT_ERROR_PROC_NOT_FOUND, 127u);
}

TEST(ErrorMessages, EveryNumberHasItsTextAndOthersAreUnknown) {
  EXPECT_STREQ(plat_error_message(0), "The operation completed successfully.");
  EXPECT_STREQ(plat_error_message(PLAT_ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
  EXPECT_STREQ(plat_error_message(PLAT_ERROR_MOD_NOT_FOUND), "The specified module could not be found.");
  EXPECT_STREQ(plat_error_message(PLAT_WSAECONNRESET), "An existing connection was forcibly closed by the remote host.");
  EXPECT_STREQ(plat_error_message(PLAT_WSAECONNREFUSED),
               "No connection could be made because the target machine actively refused it.");
  EXPECT_STREQ(plat_error_message(12345), "Unknown error.");
  // Ties the message table to the translation: a number that a row of kErrnoCases can produce must
  // have a text of its own, so a new row may need a new message too.
  for (const ErrnoCase& c : kErrnoCases) {
    EXPECT_STRNE(plat_error_message(c.system), "Unknown error.") << c.name;
    EXPECT_STRNE(plat_error_message(c.socket), "Unknown error.") << c.name;
  }
}

TEST(LastError, EachThreadHasItsOwnCell) {
  plat_set_last_error(PLAT_WSAECONNRESET);
  // Starts at 1 so that the 0 expected below can only come from the other thread's read of its
  // fresh cell.
  uint32_t seen_by_other = 1;
  std::thread other([&] {
    seen_by_other = plat_get_last_error();
    plat_set_last_error(PLAT_ERROR_ACCESS_DENIED);
  });
  // The join comes before both checks: it makes seen_by_other readable without a race, and it
  // ensures that the other thread has already stored its own error when this thread's cell is read
  // again.
  other.join();
  EXPECT_EQ(seen_by_other, 0u);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAECONNRESET);
  errno = EPERM;
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAECONNRESET) << "errno is a cell of its own";
}

}  // namespace
