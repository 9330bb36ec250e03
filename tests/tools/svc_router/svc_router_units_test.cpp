// The router's command line and its time limits on the wrapping tick count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "svc_router_deadline.h"
#include "svc_router_options.h"

namespace svc_router {
namespace {

// The tests pin down how the router's arguments turn into options and how time limits behave when
// the tick count wraps. Each command line is a row of a table: the arguments, whether they are
// accepted, and the resulting options or the exact error text. One parameterised test runs every
// row. The deadline tests set a fake clock, take a start tick from it and check the remaining time
// just before and at the limit.
struct OptionCase {
  // The name becomes part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::string> args;
  // When this is false only the error text is compared, and the option values in the row do not
  // matter.
  bool ok;
  int32_t port;
  std::string zone;
  bool idle;
  bool verbose;
  // Empty for an accepted command line, since the parser must then leave the error text untouched.
  std::string error;
  // The default lets rows without shared objects leave this field out.
  std::map<std::string, std::string> sharedObjects = {};
};

// GoogleTest finds this function through the type's namespace and prints the row's name in
// messages instead of its raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class RouterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RouterOptions, ParseAsWritten) {
  const OptionCase& c = GetParam();
  Options options;
  std::string error;
  EXPECT_EQ(parseOptions(c.args, &options, &error), c.ok);
  EXPECT_EQ(error, c.error);
  // The return value and the error text have been checked for both outcomes by now; the options
  // are compared only after success.
  if (!c.ok) return;
  EXPECT_EQ(options.port, c.port);
  EXPECT_EQ(options.zone, c.zone);
  EXPECT_EQ(options.exitWhenIdle, c.idle);
  EXPECT_EQ(options.verbose, c.verbose);
  EXPECT_EQ(options.sharedObjects, c.sharedObjects);
}

// The rows sit at the edges of each rule: 65535 is accepted and 65536 is not, and "0000000080" is
// refused although its value is 80. A service given twice keeps the later module, so Echo ends up
// as echo2.so. "..so" is refused because it contains "..", even though it names no directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterOptions,
    ::testing::Values(
        OptionCase{"none", {}, true, 0, "", false, false, ""},
        OptionCase{"all", {"--port", "4000", "--zone", "z-1.a_b", "--exit-when-idle", "-v"}, true, 4000, "z-1.a_b",
                   true, true, ""},
        OptionCase{"highest_port", {"--port", "65535"}, true, 65535, "", false, false, ""},
        OptionCase{"port_too_high", {"--port", "65536"}, false, 0, "", false, false,
                   "--port takes a TCP port from 0 to 65535, not \"65536\""},
        OptionCase{"port_negative", {"--port", "-1"}, false, 0, "", false, false,
                   "--port takes a TCP port from 0 to 65535, not \"-1\""},
        OptionCase{"port_long", {"--port", "0000000080"}, false, 0, "", false, false,
                   "--port takes a TCP port from 0 to 65535, not \"0000000080\""},
        OptionCase{"port_missing", {"--port"}, false, 0, "", false, false, "--port needs a value"},
        OptionCase{"zone_with_separator", {"--zone", "../x"}, false, 0, "", false, false,
                   "--zone takes a name of letters, digits, '-', '_' and '.', not \"../x\""},
        OptionCase{"zone_dots", {"--zone", ".."}, false, 0, "", false, false,
                   "--zone takes a name of letters, digits, '-', '_' and '.', not \"..\""},
        OptionCase{"shared_objects",
                   {"--shared-object", "Echo=echomod.so", "--shared-object", "Flash=f.so", "--shared-object",
                    "Echo=echo2.so"},
                   true,
                   0,
                   "",
                   false,
                   false,
                   "",
                   {{"Echo", "echo2.so"}, {"Flash", "f.so"}}},
        OptionCase{"shared_object_without_module", {"--shared-object", "Echo="}, false, 0, "", false, false,
                   "--shared-object takes SERVICE=MODULE, not \"Echo=\""},
        OptionCase{"shared_object_without_equals", {"--shared-object", "echomod.so"}, false, 0, "", false, false,
                   "--shared-object takes SERVICE=MODULE, not \"echomod.so\""},
        OptionCase{"shared_object_with_directory", {"--shared-object", "Echo=/tmp/evil.so"}, false, 0, "", false,
                   false,
                   "--shared-object: the module \"/tmp/evil.so\" must be a bare file name, without a directory "
                   "or \"..\""},
        OptionCase{"shared_object_with_dots", {"--shared-object", "Echo=..so"}, false, 0, "", false, false,
                   "--shared-object: the module \"..so\" must be a bare file name, without a directory or \"..\""},
        OptionCase{"shared_object_missing", {"--shared-object"}, false, 0, "", false, false,
                   "--shared-object needs a value"},
        OptionCase{"unknown", {"--daemon"}, false, 0, "", false, false, "unknown argument \"--daemon\" (see --help)"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Limits measured across the wrap of the tick count, on the fake clock.
TEST(RouterDeadline, HoldsAcrossTheWrapOfTheTickCount) {
  FakeClock clock(INT32_MAX - 10);
  // From INT32_MAX - 10 the signed count turns negative after 11 ms, and from -20 it passes zero
  // after 20 ms, where the unsigned count wraps. Starting at 0 is the plain case without a wrap.
  for (int32_t startTick : {INT32_MAX - 10, -20, 0}) {
    clock.setTick(startTick);
    // Held unsigned, the difference of two ticks stays right across the wrap. From 2147483637 the
    // count reaches 2147513637 after 30000 ms, which as a signed number would be negative.
    const uint32_t start = svcTickNow();
    EXPECT_FALSE(svcDeadlinePassed(start, 30000));
    EXPECT_EQ(svcMsLeft(start, 30000), 30000);
    clock.advance(29999);
    // One millisecond before the limit it has not passed and 1 is left. At exactly 30000 it has
    // passed and 0 is left, so the two functions agree at the boundary.
    EXPECT_FALSE(svcDeadlinePassed(start, 30000)) << startTick;
    EXPECT_EQ(svcMsLeft(start, 30000), 1);
    clock.advance(1);
    EXPECT_TRUE(svcDeadlinePassed(start, 30000)) << startTick;
    EXPECT_EQ(svcMsLeft(start, 30000), 0);
  }
}

TEST(RouterDeadline, ALimitNearTheTopOfTheRangeDoesNotOverflow) {
  FakeClock clock(INT32_MAX - 5);
  const uint32_t start = svcTickNow();
  EXPECT_FALSE(svcDeadlinePassed(start, INT32_MAX));
  EXPECT_EQ(svcMsLeft(start, INT32_MAX), INT32_MAX);
  clock.advance(100);
  // The start tick plus this limit would not fit in a signed 32-bit number. After 100 ms the time
  // left must be 2147483547, although the tick count itself has wrapped to negative in between.
  EXPECT_EQ(svcMsLeft(start, INT32_MAX), INT32_MAX - 100);
  EXPECT_TRUE(svcDeadlinePassed(start, 0));
  // A negative limit counts as already passed, and the time left is 0 rather than a negative
  // number.
  EXPECT_TRUE(svcDeadlinePassed(start, -5));
  EXPECT_EQ(svcMsLeft(start, -5), 0);
}

}  // namespace
}  // namespace svc_router
