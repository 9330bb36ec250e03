#pragma once
// The MPC560xS driver's requests run against the simulated target, with the
// wire peer as the host (SimHost): the server made on its transport, a
// request helper that reads the reply, short forms of the host's trace
// steps, and the flash's state as the tests look at it. The driver's
// 5-second waits run on a fake clock that each target access moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "flashdriver_test_endpoints.h"
#include "sim_host.h"

namespace flash_test {

using wirepeer::AsciiWriter;

inline constexpr uint32_t kBlock = 64u << 10;

inline std::string rd(uint64_t address, unsigned bits = 32) { return "read " + hex(address) + "/" + std::to_string(bits); }
inline std::string wr(uint64_t address, uint64_t value, unsigned bits = 32) {
  return "write " + hex(address) + "/" + std::to_string(bits) + "=" + hex(value);
}

inline std::string blockFields(int32_t block, bool einfo_set = true) {
  return AsciiWriter()
      .putInt64("bi", SimHost::kBi)
      .putInt("block", static_cast<uint32_t>(block))
      .putInt("einfo_set", einfo_set ? 1 : 0)
      .text();
}

// A reply as the test reads it.
struct Reply {
  wirepeer::AsciiBody body;
  uint32_t flag(const char* name) const { return body.u32(name).value_or(0xEE); }
  int32_t einfoId() const {
    const wirepeer::AsciiValue* e = body.field("einfo");
    return e ? static_cast<int32_t>(e->u32("id").value_or(0xEE)) : 0xEE;
  }
  std::string einfoText() const {
    const wirepeer::AsciiValue* e = body.field("einfo");
    const wirepeer::AsciiValue* s = e ? e->field("str") : nullptr;
    return !s ? "<missing>" : s->isNull() ? "<null>" : s->text;
  }
};

// The exception registers of a PowerPC core, in the order the agent runner
// reads them.
inline const std::vector<std::string> kPowerPcExceptionRegisters = {
    "msr", "esr", "srr0", "srr1", "csrr0", "csrr1", "ivpr", "dear", "dbsr", "tsr", "mcsr", "mcar"};

class DriverOnSim : public stp_test::CallStateTest {
 protected:
  void start(const target_sim::Config& config) {
    host = std::make_unique<SimHost>(j.peer, config);
    host->clock = &clock;
    j.negotiate();
  }
  void startWithFlashImage(const target_sim::Config& config) {
    start(config);
    image.resize(config.flash.size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    ASSERT_TRUE(host->target().load_flash(image).ok());
  }

  Reply request(const std::string& name, const std::string& fields) {
    return Reply{sendRequest(j.peer, name, fields)};
  }
  Reply detect(uint64_t base) { return Reply{sendRequest(j.peer, "detect", detectFields(base))}; }
  Reply blockRequest(const char* name, int32_t block, bool einfo_set = true) {
    return Reply{sendRequest(j.peer, name, blockFields(block, einfo_set))};
  }
  Reply startErase(int32_t block, bool einfo_set = true) { return blockRequest("start_block_erase", block, einfo_set); }
  Reply eraseDone(int32_t block, bool einfo_set = true) { return blockRequest("block_erase_done", block, einfo_set); }
  // Polls, letting simulated time pass between polls as a client waits.
  Reply pollUntilDone(int32_t block, uint64_t step_ns, int max_polls) {
    Reply r = eraseDone(block);
    for (int i = 0; i < max_polls && r.flag("done") == 0; ++i) {
      host->target().advance_ns(step_ns);
      r = eraseDone(block);
    }
    return r;
  }
  // An erase of the block that the flash accepts and never finishes.
  void startEndlessErase(int32_t block) {
    target_sim::Config config = target_sim::default_config();
    config.faults.add(target_sim::Fault::erase_timeout);
    startWithFlashImage(config);
    detected();
    ASSERT_EQ(startErase(block).einfoId(), 0);
  }
  void detected() {
    const Reply r = detect(0x80000000);
    ASSERT_EQ(r.flag("detected"), 1u);
    host->trace.clear();
  }
  // The flash's blocks that differ from the image loaded.
  std::vector<int> changedBlocks() {
    std::vector<int> out;
    const auto flash = host->target().flash_contents();
    for (size_t b = 0; b * kBlock < image.size(); ++b) {
      if (!std::equal(image.begin() + b * kBlock, image.begin() + (b + 1) * kBlock, flash.begin() + b * kBlock)) {
        out.push_back(static_cast<int>(b));
      }
    }
    return out;
  }
  bool blockErased(int block) {
    const auto flash = host->target().flash_contents();
    return std::all_of(flash.begin() + block * kBlock, flash.begin() + (block + 1) * kBlock,
                       [](uint8_t v) { return v == 0xFF; });
  }
  // The registers read after the agent runner's read of pc, in order: the
  // stall register and the exception registers of a failed run.
  std::vector<std::string> readsAfterPc() const {
    std::vector<std::string> names;
    bool afterPc = false;
    for (const std::string& r : host->requests("target_regread")) {
      const std::string name = wirepeer::parseAscii(r).string("regname").value_or("");
      if (afterPc) names.push_back(name);
      afterPc = afterPc || name == "pc";
    }
    return names;
  }

  FakeClock clock;
  flash_test::Mpc560xsWithPeer j;
  std::unique_ptr<SimHost> host;
  std::vector<uint8_t> image;
};

}  // namespace flash_test
