// Programming 1 MiB through the loaded module on the simulated target, one
// copy_to_flash request per 64 KiB block as flashhost makes them (the data
// already in target RAM), and for comparison per 16 KiB and 4 KiB. Reported
// per request, in microseconds:
//   nested_per_request  the service's nested requests: the same for any size,
//                       since one agent run programs every page (the first
//                       request of a run adds the bank set-up's)
//   request_us          the whole request
//   sim_us              the simulator's part of it
//   client_us           the rest of the client's handling of the nested
//                       requests: decoding, answering, encoding the replies
//   module_us           what remains: the module, with the transport between
//                       the two
// Aim: module_us per 64 KiB block at most 0.1 % of a real block's
// programming time (about 180 ms), so at most 180 us.
//
// The split is read on the steady clock: everything runs on this one thread
// and the in-process transport makes no system call, so the time of each
// part is its CPU time; reading the CPU-time clock itself costs a system
// call (about a microsecond), which at two readings per nested request
// would weigh on the module's share.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "flashhost_client.h"
#include "flashhost_console.h"
#include "flashhost_run.h"
#include "flashhost_service.h"
#include "flashhost_state.h"
#include "flashhost_target.h"

namespace {

using namespace flashhost;

constexpr uint64_t kFlashBase = 0x80000000;
constexpr uint32_t kBlockBytes = 64u << 10;
constexpr uint32_t kTotalBytes = 1u << 20;
// Past the agent and its table, as flashhost loads its buffer.
constexpr uint64_t kBufferOffset = 512 + 1024;

double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time spent inside a scope, added to a total.
class CpuScope {
 public:
  explicit CpuScope(double& total) : m_total(total), m_start(now_us()) {}
  ~CpuScope() { m_total += now_us() - m_start; }
  CpuScope(const CpuScope&) = delete;
  CpuScope& operator=(const CpuScope&) = delete;

 private:
  double& m_total;
  double m_start;
};

// The simulated target, the time spent in it measured.
class TimedTarget : public Target {
 public:
  explicit TimedTarget(SimulatedTarget& sim) : m_sim(sim) {}
  double sim_us = 0;

  std::string cpu_string() const override { return m_sim.cpu_string(); }
  bool big_endian() const override { return m_sim.big_endian(); }
  unsigned pointer_bits() const override { return m_sim.pointer_bits(); }
  uint64_t ram_base() const override { return m_sim.ram_base(); }
  uint32_t ram_bytes() const override { return m_sim.ram_bytes(); }
  uint64_t flash_base() const override { return m_sim.flash_base(); }
  uint64_t flash_bytes() const override { return m_sim.flash_bytes(); }
  std::string describe() const override { return m_sim.describe(); }
  TargetStatus read(uint64_t address, unsigned bits, uint64_t& value) override {
    CpuScope s(sim_us);
    return m_sim.read(address, bits, value);
  }
  TargetStatus write(uint64_t address, unsigned bits, uint64_t value) override {
    CpuScope s(sim_us);
    return m_sim.write(address, bits, value);
  }
  TargetStatus read_bytes(uint64_t address, std::span<uint8_t> out) override {
    CpuScope s(sim_us);
    return m_sim.read_bytes(address, out);
  }
  TargetStatus write_bytes(uint64_t address, std::span<const uint8_t> bytes) override {
    CpuScope s(sim_us);
    return m_sim.write_bytes(address, bytes);
  }
  TargetStatus read_register(std::string_view name, uint64_t& value) override {
    CpuScope s(sim_us);
    return m_sim.read_register(name, value);
  }
  TargetStatus write_register(std::string_view name, uint64_t value) override {
    CpuScope s(sim_us);
    return m_sim.write_register(name, value);
  }
  TargetStatus set_breakpoint(uint64_t address, unsigned bits, uint32_t& id) override {
    CpuScope s(sim_us);
    return m_sim.set_breakpoint(address, bits, id);
  }
  TargetStatus clear_breakpoint(uint32_t id) override {
    CpuScope s(sim_us);
    return m_sim.clear_breakpoint(id);
  }
  TargetStatus run(uint64_t start, uint32_t timeout_ms, RunReport& report) override {
    CpuScope s(sim_us);
    return m_sim.run(start, timeout_ms, report);
  }
  uint64_t now_ms() const override { return m_sim.now_ms(); }
  void wait_ms(uint32_t ms) override { m_sim.wait_ms(ms); }

 private:
  SimulatedTarget& m_sim;
};

// flashhost's client, counting the nested requests it handles and the
// time spent handling them.
class MeasuredClient : public FlashHostClient {
 public:
  using FlashHostClient::FlashHostClient;
  uint64_t nested = 0;
  double handling_us = 0;

 protected:
  void beforeHandler() override {
    ++nested;
    if (m_depth++ == 0) m_start = now_us();
  }
  void afterHandler() override {
    if (--m_depth == 0) handling_us += now_us() - m_start;
  }

 private:
  int m_depth = 0;
  double m_start = 0;
};

void BM_ProgramOneMiBThroughTheModule(benchmark::State& st) {
  std::string error;
  std::unique_ptr<SimulatedTarget> sim = SimulatedTarget::create(target_sim::default_config(), error);
  if (!sim) return st.SkipWithError(error.c_str());
  TimedTarget target(*sim);
  ClientState state([&target] { return target.now_ms(); });
  const uint64_t ti = state.add_target(target);
  const uint64_t bi = state.add_bank(ti, 0, kFlashBase);
  Console console([](Stream, std::string_view) {}, false, false);
  MeasuredClient* client = new MeasuredClient(state, console);
  {
    std::unique_ptr<ServiceConnection> connection = connect_module(MPC560XS_MODULE_PATH, *client, error);
    if (!connection) return st.SkipWithError(error.c_str());
    FlashService service(*client);
    DetectAnswer detected;
    ChipAnswer chip;
    const ChipDirs dirs{FLASH_CONFIG_DIR, FLASH_CONFIG_DIR, FLASH_CONFIG_DIR};
    if (!service.detect(kFlashBase, bi, detected).ok() || !detected.detected ||
        !service.find_chip_in_db(ti, 0, dirs, detected, chip).ok() || !chip.device_detected) {
      return st.SkipWithError("the flash was not detected");
    }

    const uint32_t piece = static_cast<uint32_t>(st.range(0));
    std::vector<uint8_t> data(piece);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const std::vector<uint8_t> erased(kTotalBytes, 0xFF);
    const uint64_t buffer = sim->ram_base() + kBufferOffset;
    double request_us = 0;
    double handling_us = 0;
    double sim_us = 0;
    uint64_t nested = 0;
    uint64_t requests = 0;
    for (auto _ : st) {
      st.PauseTiming();
      sim->sim().load_flash(erased);
      st.ResumeTiming();
      for (uint32_t offset = 0; offset < kTotalBytes; offset += piece) {
        st.PauseTiming();
        sim->write_bytes(buffer, data);
        const uint64_t nested0 = client->nested;
        const double handling0 = client->handling_us;
        const double sim0 = target.sim_us;
        st.ResumeTiming();
        double one = 0;
        Outcome outcome;
        {
          CpuScope s(one);
          outcome = service.copy_to_flash(bi, static_cast<int32_t>(offset / kBlockBytes), buffer, buffer + piece,
                                          kFlashBase + offset);
        }
        if (!outcome.ok()) return st.SkipWithError(outcome.error.c_str());
        request_us += one;
        handling_us += client->handling_us - handling0;
        sim_us += target.sim_us - sim0;
        nested += client->nested - nested0;
        ++requests;
      }
    }
    const double n = static_cast<double>(requests);
    st.counters["nested_per_request"] = static_cast<double>(nested) / n;
    st.counters["request_us"] = request_us / n;
    st.counters["client_us"] = (handling_us - sim_us) / n;
    st.counters["sim_us"] = sim_us / n;
    st.counters["module_us"] = (request_us - handling_us) / n;
    st.SetBytesProcessed(static_cast<int64_t>(requests) * piece);
  }
  client->release();
}
BENCHMARK(BM_ProgramOneMiBThroughTheModule)->Arg(kBlockBytes)->Arg(16u << 10)->Arg(4u << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
