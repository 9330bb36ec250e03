// Whole runs of flashhost from its arguments to its exit code, with the fake
// driver connected in place of the module: usage errors and help, the
// module and chip-database places, the simulated flash loaded from and
// written to files, and a connection that cannot be made.
#include "flashhost_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "flashhost_options.h"
#include "gen_bytes.h"
#include "scratch_dir.h"

namespace flashhost_test {
namespace {

class Run : public ::testing::Test {
 protected:
  int run(const std::vector<std::string>& args) {
    shown = Shown();
    flashhost::Console console = shown.console();
    return flashhost::run_flashhost(args, console, std::ref(connector));
  }

  Watchdog watchdog{std::chrono::seconds(120), "a run of flashhost against the fake driver"};
  Shown shown;
  FakeConnector connector;
  ScratchDir scratch{"flashhost_run"};
};

TEST_F(Run, HelpAndUsageErrors) {
  EXPECT_EQ(run({"--help"}), flashhost::kExitOk);
  EXPECT_EQ(shown.out, flashhost::help_text());
  EXPECT_EQ(run({"-h", "erase"}), flashhost::kExitOk);
  EXPECT_EQ(run({"erase"}), flashhost::kExitUsage);
  EXPECT_EQ(shown.err, "flashhost: erase needs --block N or --all\nTry 'flashhost --help' for more information.\n");
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(connector.driver, nullptr);  // nothing was connected
}

TEST_F(Run, InfoUsesTheModuleBesideTheProgramOrTheOneGiven) {
  EXPECT_EQ(run({"info"}), flashhost::kExitOk) << shown.err;
  const std::string tail = "/lib/mpc560xsspiFlash.so";
  ASSERT_GE(connector.module.size(), tail.size());
  EXPECT_EQ(connector.module.substr(connector.module.size() - tail.size()), tail);
  EXPECT_EQ(connector.module.find(".."), std::string::npos);
  EXPECT_EQ(run({"--module", "/opt/flash/m.so", "info"}), flashhost::kExitOk);
  EXPECT_EQ(connector.module, "/opt/flash/m.so");
  EXPECT_NE(shown.out.find("flash service /opt/flash/m.so\n"), std::string::npos) << shown.out;
  // A bare file name is the file in the working directory, not a library
  // that the loader's search path finds under that name.
  EXPECT_EQ(run({"--module", "m.so", "info"}), flashhost::kExitOk);
  EXPECT_EQ(connector.module, std::filesystem::current_path().string() + "/m.so");
  EXPECT_EQ(run({"--module", "lib/../m.so", "info"}), flashhost::kExitOk);
  EXPECT_EQ(connector.module, std::filesystem::current_path().string() + "/m.so");
}

TEST_F(Run, ChipDatabaseDirectoriesAreCheckedAndPassedOn) {
  EXPECT_EQ(run({"--chipdb", scratch.path("none"), "detect"}), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: --chipdb " + scratch.path("none") + ": no such directory\n");
  const std::string user = scratch.mkdir("user"), site = scratch.mkdir("site");
  EXPECT_EQ(run({"--chipdb", user, "--chipdb", site, "detect"}), flashhost::kExitOk) << shown.err;
  EXPECT_EQ(connector.driver->chip_dirs, (std::vector<std::string>{user, site, site}));
  // The test program lives neither in bin/ of the build nor in an
  // installation: no sample database to fall back on.
  EXPECT_EQ(run({"detect"}), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: no chip database found beside the program: give --chipdb DIR\n");
}

TEST_F(Run, SimulatedFlashFromAnImageAndToADump) {
  std::string bytes(0x10000 + 10, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  const std::string in = scratch.write("in.bin", bytes);
  const std::string out = scratch.path("out.bin");
  EXPECT_EQ(run({"--sim-image", in, "--sim-dump", out, "--chipdb", scratch.mkdir("db"), "crc", "--block", "0"}),
            flashhost::kExitOk)
      << shown.err;
  char line[80];
  std::snprintf(line, sizeof line, "block 0 at 0x80000000, 64 KiB: CRC-32 0x%08x\n", gen_crc32(bytes.data(), 0x10000));
  EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
  const std::string dumped = scratch.read("out.bin");
  ASSERT_EQ(dumped.size(), 8u << 20);
  EXPECT_EQ(dumped.substr(0, bytes.size()), bytes);
  EXPECT_EQ(dumped.find_first_not_of('\xFF', bytes.size()), std::string::npos);
}

TEST_F(Run, TheDumpIsWrittenAlsoAfterAFailure) {
  connector.configure = [](FakeDriver& d) { d.errors["block_crc"] = {-1, "no"}; };
  EXPECT_EQ(run({"--sim-dump", scratch.path("out.bin"), "--chipdb", scratch.mkdir("db"), "crc", "--block", "0"}),
            flashhost::kExitFailure);
  EXPECT_EQ(scratch.read("out.bin").size(), 8u << 20);
  EXPECT_EQ(run({"--sim-dump", scratch.path("no/such/dir/out.bin"), "info"}), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: --sim-dump: cannot write " + scratch.path("no/such/dir/out.bin") + "\n");
}

TEST_F(Run, AnImageLargerThanTheFlashIsRefused) {
  const std::string in = scratch.write("big.bin", std::string((1u << 20) + 1, 'x'));
  EXPECT_EQ(run({"--sim-size", "1M", "--sim-image", in, "info"}), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: --sim-image: " + in + " is larger than the flash of 1048576 bytes\n");
  EXPECT_EQ(connector.driver, nullptr);
}

TEST_F(Run, AServiceThatCannotBeConnectedEndsTheRun) {
  auto refuse = [](const std::string&, FlashDriver_client_Impl&, std::string& error, uint32_t) {
    error = "no such file";
    return std::unique_ptr<flashhost::ServiceConnection>();
  };
  flashhost::Console console = shown.console();
  EXPECT_EQ(flashhost::run_flashhost({"--module", "/nowhere.so", "info"}, console, refuse), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: cannot use the flash service /nowhere.so: no such file\n");
}

}  // namespace
}  // namespace flashhost_test
