// The built flashhost with --router against svc_router, both real
// processes: the router offers the flash service as the module
// (--shared-object), which flashhost then loads from the lib directory
// beside its own and drives exactly as when it loads the module itself.
// Detection reads the same through each way of naming the router; an image
// programmed through the router is in the simulated flash byte for byte and
// verifies; a router that is not there, one that does not offer the
// service, and one that names a module that does not load or never
// announces itself end the run with a failure and a message that says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace flashhost_test {
namespace {

namespace fs = std::filesystem;

constexpr char kService[] = "mpc560xsspiFlash_so";
constexpr char kZone[] = "flash";
constexpr char kFailed[] = "flashhost: cannot use the flash service mpc560xsspiFlash_so through the service router";

std::string offer(const std::string& module) { return std::string(kService) + "=" + module; }

std::string bytes_of(size_t n, unsigned seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 31 + seed + (i >> 9));
  return b;
}

class ThroughRouter : public ScratchTest {
 protected:
  // A router in the zone, or in none for "".
  std::unique_ptr<ChildProcess> router(std::vector<std::string> args, const std::string& zone = kZone) {
    if (!zone.empty()) args.insert(args.begin(), {"--zone", zone});
    return start_svc_router(SVC_ROUTER_PATH, args, root().string(), &port);
  }
  ChildRun flashhost(std::vector<std::string> args, const std::string& program = FLASHHOST_PATH) {
    args.insert(args.begin(), program);
    return run_child(args, root().string());
  }

  Watchdog m_watchdog{std::chrono::seconds(120), "a case with flashhost and svc_router"};
  int port = 0;
};

// Every way of naming the router reaches the service; what flashhost shows
// and its exit code are those of the run that loads the module itself.
TEST_F(ThroughRouter, DetectShowsWhatTheModuleShowsWithoutTheRouter) {
  const ChildRun direct = flashhost({"detect"});
  ASSERT_EQ(direct.code, 0) << direct.err;
  EXPECT_EQ(direct.out.rfind("Detected MPC5606S SPI Flash Module\nflash detected at 0x80000000\n", 0), 0u)
      << direct.out;
  auto inZone = router({"--shared-object", offer("mpc560xsspiFlash.so")});
  const int zonePort = port;
  auto withoutZone = router({"--shared-object", offer("mpc560xsspiFlash.so")}, "");
  const std::vector<std::vector<std::string>> ways = {
      {"--router", "--zone", kZone}, {"--router", "--router-port", std::to_string(zonePort)}, {"--router"}};
  for (std::vector<std::string> way : ways) {
    const std::string named = way.back();
    way.push_back("detect");
    const ChildRun routed = flashhost(way);
    EXPECT_EQ(routed.code, direct.code) << named << ": " << routed.err;
    EXPECT_EQ(routed.out, direct.out) << named;
    EXPECT_EQ(routed.err, direct.err) << named;
  }
}

// 70000 bytes from 0x80010000 cover block 1 and part of block 2; the dump
// of the simulated flash holds them, and verify, through the router again,
// passes on them and fails on other bytes.
TEST_F(ThroughRouter, AnImageProgrammedThroughTheRouterIsInTheFlashAndVerifies) {
  auto r = router({"--shared-object", offer("mpc560xsspiFlash.so")});
  const std::string image = bytes_of(70000, 5);
  const std::string imageFile = write("image.bin", image);
  const std::string dump = path("flash.bin");
  const ChildRun programmed = flashhost(
      {"--router", "--zone", kZone, "--sim-dump", dump, "program", imageFile, "--address", "0x80010000", "--verify"});
  ASSERT_EQ(programmed.code, 0) << programmed.err;
  EXPECT_EQ(programmed.err, "");
  EXPECT_EQ(programmed.out.rfind(
                "Detected MPC5606S SPI Flash Module\nprogrammed 70000 bytes at 0x80010000 in 2 blocks, verified (", 0),
            0u)
      << programmed.out;
  const std::string flash = read("flash.bin");
  ASSERT_EQ(flash.size(), 8u << 20);
  EXPECT_TRUE(flash.compare(0x10000, image.size(), image) == 0) << "the image is in the flash";
  EXPECT_EQ(flash.find_first_not_of('\xFF', 0x10000 + image.size()), std::string::npos);

  const ChildRun verified =
      flashhost({"--router", "--zone", kZone, "--sim-image", dump, "verify", imageFile, "--address", "0x80010000"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_EQ(verified.out, "Detected MPC5606S SPI Flash Module\nverified 70000 bytes at 0x80010000 in 2 blocks\n");
  const std::string other = write("other.bin", bytes_of(70000, 6));
  const ChildRun differs =
      flashhost({"--router", "--zone", kZone, "--sim-image", dump, "verify", other, "--address", "0x80010000"});
  EXPECT_EQ(differs.code, 1);
  EXPECT_NE(differs.err.find("flashhost: verify: "), std::string::npos) << differs.err;
}

// No router in the zone, none without a zone, and one that was killed and
// left its port file and its port behind.
TEST_F(ThroughRouter, WithoutARouterTheRunFailsSayingSo) {
  const ChildRun inZone = flashhost({"--router", "--zone", "none", "detect"});
  EXPECT_EQ(inZone.code, 1);
  EXPECT_EQ(inZone.out, "");
  EXPECT_EQ(inZone.err, std::string(kFailed) +
                            " in zone none: no service router runs (no port file of a live router at " +
                            path("svc_none") + ")\n");
  const ChildRun noZone = flashhost({"--router", "detect"});
  EXPECT_EQ(noZone.code, 1);
  EXPECT_EQ(noZone.err,
            std::string(kFailed) + ": no service router runs (no port file of a live router at " + path("svc") + ")\n");

  auto killed = router({"--shared-object", offer("mpc560xsspiFlash.so")});
  killed->signal(SIGKILL);
  EXPECT_EQ(killed->exitCode(), 128 + SIGKILL);
  ASSERT_TRUE(exists(std::string("svc_") + kZone)) << "the killed router's port file is left";
  const ChildRun stale = flashhost({"--router", "--zone", kZone, "detect"});
  EXPECT_EQ(stale.code, 1);
  EXPECT_NE(stale.err.find(std::string(kFailed) + " in zone flash: no service router runs"), std::string::npos)
      << stale.err;
  const ChildRun onPort = flashhost({"--router", "--router-port", std::to_string(port), "detect"});
  EXPECT_EQ(onPort.code, 1);
  EXPECT_EQ(onPort.err, std::string(kFailed) + " on port " + std::to_string(port) +
                            ": no service router listens on 127.0.0.1 port " + std::to_string(port) + "\n");
}

TEST_F(ThroughRouter, ARouterThatDoesNotOfferTheServiceEndsTheRun) {
  auto r = router({"--shared-object", "echo=echomodule.so"});
  const ChildRun run = flashhost({"--router", "--zone", kZone, "detect"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(kFailed) +
                         " in zone flash: the service router does not offer it: No plugin provides the service \"" +
                         kService + "\".\n");
}

// The module is looked for beside the program's modules only.
TEST_F(ThroughRouter, AModuleThatDoesNotLoadEndsTheRun) {
  auto r = router({"--shared-object", offer("nosuch.so")});
  const ChildRun run = flashhost({"--router", "--zone", kZone, "detect"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  const std::string lib = fs::path(MPC560XS_MODULE_PATH).parent_path().string();
  const std::string last = std::string(kFailed) +
                           " in zone flash: the module that the service router names for it does not load from " + lib +
                           "\n";
  ASSERT_GE(run.err.size(), last.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
}

// A module that takes the connection and never announces its interface is
// given up after --timeout, as when flashhost loads it itself. The program
// is a copy in bin/ of the scratch directory, beside lib/ with the module.
TEST_F(ThroughRouter, AModuleThatNeverAnnouncesItselfIsGivenUpInTime) {
  fs::create_directories(path("bin"));
  fs::create_directories(path("lib"));
  fs::copy_file(FLASHHOST_PATH, path("bin/flashhost"));
  fs::copy_file(FAKE_SERVICE_MODULE_PATH, path("lib/silent.so"));
  auto r = router({"--shared-object", offer("silent.so")});
  const ChildRun run = flashhost({"--router", "--zone", kZone, "--timeout", "1", "info"}, path("bin/flashhost"));
  EXPECT_EQ(run.code, 1);
  const std::string last =
      std::string(kFailed) +
      " in zone flash: its service did not connect and negotiate within 1 s (--timeout gives it longer)\n";
  ASSERT_GE(run.err.size(), last.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
}

}  // namespace
}  // namespace flashhost_test
