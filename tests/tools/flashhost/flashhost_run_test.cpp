// Whole runs of flashhost from its arguments to its exit code, with the fake
// driver connected in place of the module: usage errors and help, the
// module and chip-database places, the simulated flash loaded from and
// written to files (replaced, never rewritten in place or through a link,
// and taken in turns by runs that share one), files that are no regular
// files, and a connection that cannot be made.
#include "flashhost_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "flashhost_options.h"
#include "gen_bytes.h"
#include "plat_file.h"
#include "plat_lock.h"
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
  EXPECT_EQ(shown.err,
            "flashhost: --sim-dump: cannot write " + scratch.path("no/such/dir/out.bin") + ": No such file or directory\n");
}

// The dump is a new file renamed into place: a run that has the old state
// file open reads it whole, as it was, and never a file half rewritten.
TEST_F(Run, TheDumpReplacesTheStateFileInsteadOfRewritingIt) {
  const std::string state = scratch.write("state.bin", "the state before\n");
  scratch.set_mode("state.bin", 0640);
  std::ifstream before(state, std::ios::binary);
  EXPECT_EQ(run({"--sim-size", "64K", "--sim-image", state, "--sim-dump", state, "info"}), flashhost::kExitOk)
      << shown.err;
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "the state before\n");
  const std::string after = scratch.read("state.bin");
  ASSERT_EQ(after.size(), 0x10000u);
  EXPECT_EQ(after.substr(0, 17), "the state before\n");
  EXPECT_EQ(after.find_first_not_of('\xFF', 17), std::string::npos);
  EXPECT_EQ(scratch.mode("state.bin") & 0777, 0640u) << "the permissions of the file it replaces";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.root())) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{state}) << "no temporary file is left";
}

// A symbolic link planted in the dump's place is replaced by the dump; the
// file it points to is left alone.
TEST_F(Run, TheDumpReplacesASymbolicLinkWithoutFollowingIt) {
  const std::string victim = scratch.write("victim.txt", "not flashhost's\n");
  std::filesystem::create_symlink(victim, scratch.path("dump.bin"));
  EXPECT_EQ(run({"--sim-size", "64K", "--sim-dump", scratch.path("dump.bin"), "info"}), flashhost::kExitOk)
      << shown.err;
  EXPECT_EQ(scratch.read("victim.txt"), "not flashhost's\n");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch.path("dump.bin")));
  EXPECT_EQ(scratch.read("dump.bin"), std::string(0x10000, '\xFF'));
}

// Two runs over one state file take turns. The test holds the file's lock
// as another run would, sees the run wait for it, renames a new state in
// (what that other run leaves) and lets go: the run then reads the new
// state, not the one it found first, so that nothing the other run did is
// lost.
TEST_F(Run, ARunSharingItsStateFileWaitsForTheOtherAndReadsWhatItLeft) {
  const std::string state = scratch.write("state.bin", "the first state\n");
  const int other = plat_open(state.c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(plat_lock_file(other, false), 0);

  std::mutex lock;
  std::condition_variable changed;
  std::string err;
  bool finished = false;
  flashhost::Console console(
      [&](flashhost::Stream stream, std::string_view text) {
        if (stream != flashhost::Stream::err) return;
        std::lock_guard<std::mutex> guard(lock);
        err.append(text);
        changed.notify_all();
      },
      false, false);
  int code = -1;
  std::thread second([&] {
    code = flashhost::run_flashhost({"--sim-size", "64K", "--sim-image", state, "--sim-dump", state, "info"}, console,
                                    std::ref(connector));
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    changed.notify_all();
  });
  const std::string waiting = "flashhost: " + state + " is in use by another flashhost run; waiting for it to finish\n";
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return finished || err == waiting; });
    EXPECT_FALSE(finished) << "the run did not wait for the lock: " << err;
  }
  scratch.write("new.tmp", "the state the other run left\n");
  std::filesystem::rename(scratch.path("new.tmp"), state);
  plat_close(other);
  second.join();
  EXPECT_EQ(code, flashhost::kExitOk) << err;
  EXPECT_EQ(err, waiting);
  const std::string after = scratch.read("state.bin");
  ASSERT_EQ(after.size(), 0x10000u);
  EXPECT_EQ(after.substr(0, 29), "the state the other run left\n");
}

// What is no regular file is refused, naming it, before a byte is read; a
// FIFO without a writer would hold the open for ever.
TEST_F(Run, ImagesThatAreNoRegularFilesAreRefused) {
  const std::string fifo = scratch.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {{"--sim-image", fifo, "info"}, "flashhost: --sim-image: cannot read " + fifo + ": not a regular file\n"},
      {{"--sim-image", "/dev/zero", "info"}, "flashhost: --sim-image: cannot read /dev/zero: not a regular file\n"},
      {{"--sim-image", scratch.root().string(), "info"},
       "flashhost: --sim-image: cannot read " + scratch.root().string() + ": not a regular file\n"},
      {{"--chipdb", scratch.root().string(), "program", fifo},
       "flashhost: program: cannot open the image " + fifo + ": not a regular file\n"},
      {{"--chipdb", scratch.root().string(), "verify", "/dev/zero"},
       "flashhost: verify: cannot open the image /dev/zero: not a regular file\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    EXPECT_EQ(run(row.args), flashhost::kExitFailure);
    EXPECT_EQ(shown.err, row.error);
  }
}

TEST_F(Run, AnImageLargerThanTheFlashIsRefused) {
  const std::string in = scratch.write("big.bin", std::string((1u << 20) + 1, 'x'));
  EXPECT_EQ(run({"--sim-size", "1M", "--sim-image", in, "info"}), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: --sim-image: " + in + " is larger than the flash of 1048576 bytes\n");
  EXPECT_EQ(connector.driver, nullptr);
}

TEST_F(Run, AServiceThatCannotBeConnectedEndsTheRun) {
  auto refuse = [](const flashhost::ServiceSource&, FlashDriver_client_Impl&, std::string& error, uint32_t) {
    error = "no such file";
    return std::unique_ptr<flashhost::ServiceConnection>();
  };
  flashhost::Console console = shown.console();
  EXPECT_EQ(flashhost::run_flashhost({"--module", "/nowhere.so", "info"}, console, refuse), flashhost::kExitFailure);
  EXPECT_EQ(shown.err, "flashhost: cannot use the flash service /nowhere.so: no such file\n");
  EXPECT_EQ(flashhost::run_flashhost({"--router", "--router-port", "4000", "info"}, console, refuse),
            flashhost::kExitFailure);
  EXPECT_EQ(shown.err.substr(shown.err.find('\n') + 1),
            "flashhost: cannot use the flash service mpc560xsspiFlash_so through the service router on port 4000: "
            "no such file\n");
}

// With --router the connector is given the router, no module, and the
// service is named after the router it came through.
TEST_F(Run, TheRouterTakesThePlaceOfTheModule) {
  EXPECT_EQ(run({"--router", "--zone", "lab", "--timeout", "3", "info"}), flashhost::kExitOk) << shown.err;
  EXPECT_TRUE(connector.router.use);
  EXPECT_EQ(connector.router.zone, "lab");
  EXPECT_EQ(connector.module, "");
  EXPECT_EQ(connector.timeout_s, 3u);
  EXPECT_NE(shown.out.find("flash service mpc560xsspiFlash_so through the service router in zone lab\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(run({"--router", "info"}), flashhost::kExitOk) << shown.err;
  EXPECT_NE(shown.out.find("flash service mpc560xsspiFlash_so through the service router\n"), std::string::npos)
      << shown.out;
}

}  // namespace
}  // namespace flashhost_test
