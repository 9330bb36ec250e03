// Whole runs of flashhost against the built module, loaded as the program
// loads it, on the simulated target with the sample chip database: a
// multi-block image programmed and verified, the flash's bytes outside the
// image kept, a changed image found out by verify, one block's CRC, and the
// agent's faults ending the run with the service's text (the faults that
// end in the driver's 5-second waits are tested on a fake clock with the
// driver). The flash is compared with the image byte for byte through the
// simulator's dump, and CRCs with the utility library's CRC-32, not with
// what flashhost computes. Besides, the module path loads exactly the file
// named, a chip database that is no regular file is refused, a module that
// never announces itself is given up in time, and loading the module again
// and again keeps the heap flat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "client_fixture.h"
#include "fake_clock.h"
#include "flashhost_options.h"
#include "flashhost_run.h"
#include "gen_bytes.h"
#include "heap_in_use.h"
#include "module_copy.h"
#include "plat_module.h"
#include "scratch_dir.h"

namespace flashhost_test {
namespace {

constexpr uint32_t kBlock = 64u << 10;
constexpr uint32_t kFlashBytes = 8u << 20;  // the flash the sample chip database knows

std::string bytes_of(size_t n, unsigned seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 29 + seed + (i >> 10));
  return b;
}

class WithModule : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args, const std::string& module = MPC560XS_MODULE_PATH,
          const std::string& chipdb = FLASH_CONFIG_DIR) {
    args.insert(args.begin(), {"--module", module, "--chipdb", chipdb});
    shown = Shown();
    flashhost::Console console = shown.console();
    return flashhost::run_flashhost(args, console, flashhost::connect_service);
  }

  Watchdog watchdog{std::chrono::seconds(120), "a run of flashhost against the module"};
  Shown shown;
  ScratchDir scratch{"flashhost_module"};
};

// 150000 bytes from 0x80018000: the second half of block 1, block 2 whole
// and the first part of block 3; the two blocks covered in part keep their
// other bytes.
TEST_F(WithModule, ProgramsAndVerifiesAMultiBlockImageKeepingTheBytesAroundIt) {
  const std::string before = scratch.write("before.bin", bytes_of(kFlashBytes, 1));
  const std::string image = bytes_of(150000, 2);
  const std::string imageFile = scratch.write("image.bin", image);
  const uint32_t offset = 0x18000;
  ASSERT_EQ(run({"--sim-image", before, "--sim-dump", scratch.path("after.bin"), "program", imageFile, "--address",
                 "0x80018000", "--verify"}),
            flashhost::kExitOk)
      << shown.err;
  EXPECT_NE(shown.out.find("programmed 150000 bytes at 0x80018000 in 3 blocks, verified"), std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.err, "");

  const std::string flash = scratch.read("after.bin");
  ASSERT_EQ(flash.size(), kFlashBytes);
  EXPECT_TRUE(flash.compare(offset, image.size(), image) == 0) << "the image is in the flash";
  const std::string old = bytes_of(kFlashBytes, 1);
  EXPECT_TRUE(flash.compare(0, offset, old, 0, offset) == 0) << "the bytes in front of it are kept";
  const size_t end = offset + image.size();
  EXPECT_TRUE(flash.compare(end, kFlashBytes - end, old, end, kFlashBytes - end) == 0)
      << "and so are those after it";

  // verify on the programmed flash: the image agrees; one changed byte
  // does not, and names its block.
  EXPECT_EQ(run({"--sim-image", scratch.path("after.bin"), "verify", imageFile, "--address", "0x80018000"}),
            flashhost::kExitOk)
      << shown.err;
  EXPECT_NE(shown.out.find("verified 150000 bytes at 0x80018000 in 3 blocks"), std::string::npos) << shown.out;
  std::string changed = image;
  changed[100000] ^= 0x40;  // at 0x800306a0, in block 3
  const std::string changedFile = scratch.write("changed.bin", changed);
  EXPECT_EQ(run({"--sim-image", scratch.path("after.bin"), "verify", changedFile, "--address", "0x80018000"}),
            flashhost::kExitFailure);
  EXPECT_NE(shown.err.find("verify: block 3 at 0x80030000 differs from the image"), std::string::npos)
      << shown.err;

  // One block's CRC, as the service computes it from the flash.
  EXPECT_EQ(run({"--sim-image", scratch.path("after.bin"), "crc", "--block", "2"}), flashhost::kExitOk)
      << shown.err;
  char line[80];
  std::snprintf(line, sizeof line, "block 2 at 0x80020000, 64 KiB: CRC-32 0x%08x\n",
                gen_crc32(flash.data() + 2 * kBlock, kBlock));
  EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
}

// --module names the file to load: when it is no library, a module planted
// beside it under that name with ".dll" or ".so" appended is not run.
TEST_F(WithModule, AModulePathThatIsNoLibraryFailsWithoutLoadingAFileBesideIt) {
  for (const char* suffix : {".dll", ".so"}) {
    SCOPED_TRACE(suffix);
    ModuleCopy planted(MPC560XS_MODULE_PATH, std::string("mod") + suffix);
    const std::string named = planted.dir() + "/mod";
    planted.write(named, "not a library\n");
    EXPECT_EQ(run({"info"}, named), flashhost::kExitFailure);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "flashhost: cannot use the flash service " + named + ": it does not load as a shared library\n");
  }
}

// A chip database that is a FIFO (whose open would wait for a writer), a
// device that never ends, or a file that includes one, is refused with a
// warning of the module that names it, and the command fails; each case
// with a module image of its own, since a module reads its database once.
TEST_F(WithModule, AChipDatabaseThatIsNoRegularFileFailsTheCommandWithoutWaiting) {
  const std::string fifo = scratch.path("fifo/flash/flash_chips_mpc560xs_spi.odb");
  scratch.mkdir("fifo/flash");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  scratch.mkdir("zero/flash");
  std::filesystem::create_symlink("/dev/zero", scratch.path("zero/flash/flash_chips_mpc560xs_spi.odb"));
  scratch.write("include/flash/flash_chips_mpc560xs_spi.odb", "%include \"/dev/zero\"\nmpc560xs_spi_chips { }\n");
  struct Row {
    const char* dir;
    std::string refused;
  };
  const Row rows[] = {{"fifo", fifo},
                      {"zero", scratch.path("zero/flash/flash_chips_mpc560xs_spi.odb")},
                      {"include", "/dev/zero"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    ModuleCopy module(MPC560XS_MODULE_PATH, std::string(row.dir) + ".so");
    StderrCapture module_output;
    EXPECT_EQ(run({"detect"}, module.path(), scratch.path(row.dir)), flashhost::kExitFailure);
    const std::string warnings = module_output.take();
    EXPECT_NE(warnings.find(row.refused + " is not a regular file: it is not read\n"), std::string::npos) << warnings;
    EXPECT_NE(shown.err.find("flashhost: detect: the chip database has no geometry for this flash"), std::string::npos)
        << shown.err;
  }
}

// A module that takes the connection but never announces its interface:
// flashhost gives up after --timeout seconds (10 by default) of the host's
// clock, a fake one here that each idle pass of the wait moves on.
TEST_F(WithModule, AModuleThatNeverAnnouncesItselfIsGivenUpAfterTheTimeout) {
  struct Row {
    std::vector<std::string> options;
    int32_t seconds;
  };
  const Row rows[] = {{{}, 10}, {{"--timeout", "3"}, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    ModuleCopy silent(FAKE_SERVICE_MODULE_PATH, "silent.so");
    FakeClock clock;
    const int32_t started = clock.now();
    std::vector<std::string> args = row.options;
    args.push_back("info");
    EXPECT_EQ(run(args, silent.path()), flashhost::kExitFailure);
    EXPECT_EQ(shown.err, "flashhost: cannot use the flash service " + silent.path() +
                             ": its service mpc560xsspiFlash_so did not announce its interface within " +
                             std::to_string(row.seconds) + " s (--timeout gives it longer)\n");
    EXPECT_GE(clock.now() - started, row.seconds * 1000);
    EXPECT_LT(clock.now() - started, row.seconds * 1000 + 1000);
  }
}

// A host that loads the module, connects, disconnects and unloads it again
// and again keeps its heap: what each load made (the library's start-up
// state, the service factory list) is given back at the unload.
TEST(ModuleReloads, LoadingAndUnloadingTheModuleKeepsTheHeapFlat) {
  if (!heap_count_follows_library_loads()) GTEST_SKIP() << "the sanitizer's runtime takes memory at each load";
  Watchdog watchdog{std::chrono::seconds(120), "loads of the module"};
  ModuleCopy copy(MPC560XS_MODULE_PATH, "reloaded.so");
  Shown shown;
  flashhost::Console console = shown.console();
  flashhost::ClientState state([] { return uint64_t{0}; });
  int failures = 0;
  auto cycle = [&] {
    void* handle = plat_dlopen(copy.path().c_str());
    auto* client = new flashhost::FlashHostClient(state, console);
    std::string error;
    if (!flashhost::connect_module(copy.path(), *client, error)) ++failures;
    client->release();
    // The loader's reference and this one.
    if (!plat_dlclose(handle) || !plat_dlclose(handle)) ++failures;
  };
  // The smallest growth of three runs of cycles: the dynamic loader grows a
  // table of its own now and then, a leak grows every run.
  constexpr int kWarmUp = 10;
  constexpr int kCycles = 30;
  for (int i = 0; i < kWarmUp; ++i) cycle();
  int64_t least = INT64_MAX;
  for (int run = 0; run < 3; ++run) {
    const int64_t before = static_cast<int64_t>(heap_bytes_in_use());
    for (int i = 0; i < kCycles; ++i) cycle();
    least = std::min(least, static_cast<int64_t>(heap_bytes_in_use()) - before);
  }
  EXPECT_EQ(failures, 0) << shown.err;
  // A leak of one block per cycle would show 16 bytes per cycle or more.
  EXPECT_LT(least, kCycles * 8) << least / kCycles << " bytes per cycle";
}

struct FaultRun {
  const char* fault;
  const char* text;
};

void PrintTo(const FaultRun& f, std::ostream* os) { *os << f.fault; }

class WithModuleFaults : public WithModule, public ::testing::WithParamInterface<FaultRun> {};

TEST_P(WithModuleFaults, EndTheProgramRunWithTheServicesText) {
  const FaultRun& f = GetParam();
  const std::string imageFile = scratch.write("image.bin", bytes_of(1000, 3));
  EXPECT_EQ(run({"--sim-fault", f.fault, "--sim-dump", scratch.path("after.bin"), "program", imageFile,
                 "--address", "0x80010000"}),
            flashhost::kExitFailure);
  EXPECT_NE(shown.err.find(f.text), std::string::npos) << shown.err;
  const std::string flash = scratch.read("after.bin");
  EXPECT_EQ(flash.find_first_not_of('\xFF', kBlock), std::string::npos) << "nothing was programmed";
}

INSTANTIATE_TEST_SUITE_P(
    Target, WithModuleFaults,
    ::testing::Values(FaultRun{"agent-stall", "program: block 1: copy_to_flash failed: The target agent stalled at "
                                              "flash address 0x80010100 (error -1)"},
                      FaultRun{"agent-corrupt", "program: block 1: copy_to_flash failed: The target agent "
                                                "encountered a hardware exception (error -1)"}),
    [](const ::testing::TestParamInfo<FaultRun>& info) {
      std::string name = info.param.fault;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace flashhost_test
