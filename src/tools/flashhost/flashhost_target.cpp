/*
 * Carries the Target interface over to target_sim: an access becomes one simulator call, and
 * from() turns the simulator's status into a TargetStatus by taking over its error text.
 * Construction goes through create, and the object then owns its simulator. Memory accesses, runs
 * and waits share that one simulator, whose clock counts in nanoseconds while this interface
 * counts in milliseconds.
 */
#include "flashhost_target.h"

#include <cstdio>

namespace flashhost {

namespace {

TargetStatus from(const target_sim::Status& s) { return {s.error}; }

constexpr uint64_t kNsPerMs = 1'000'000;

}  // namespace

std::unique_ptr<SimulatedTarget> SimulatedTarget::create(const target_sim::Config& config, std::string& error) {
  std::unique_ptr<target_sim::SimTarget> sim = target_sim::SimTarget::create(config, &error);
  if (!sim) return nullptr;
  return std::unique_ptr<SimulatedTarget>(new SimulatedTarget(std::move(sim)));
}

std::span<const uint8_t> SimulatedTarget::flash_contents() {
  // The sync has to come before the span is taken, or the bytes could lag behind simulated time.
  m_sim->bus().sync();
  return m_sim->flash_contents();
}

std::string SimulatedTarget::cpu_string() const { return m_sim->cpu_string(); }
bool SimulatedTarget::big_endian() const { return m_sim->big_endian(); }
uint64_t SimulatedTarget::ram_base() const { return m_sim->config().ram_base; }
uint32_t SimulatedTarget::ram_bytes() const { return m_sim->config().ram_size; }
uint64_t SimulatedTarget::flash_base() const { return m_sim->config().flash_base; }
uint64_t SimulatedTarget::flash_bytes() const { return m_sim->config().flash.size; }

std::string SimulatedTarget::describe() const {
  const target_sim::Config& c = m_sim->config();
  char text[200];
  std::snprintf(text, sizeof text, "simulated part 0x%04x (MIDR1 0x%08x, cpu %s), %u KiB of serial flash at 0x%08x",
                c.midr1 >> 16, c.midr1, c.cpu_string.c_str(), c.flash.size >> 10, c.flash_base);
  return text;
}

TargetStatus SimulatedTarget::read(uint64_t address, unsigned bits, uint64_t& value) {
  // The simulator fills a 32-bit word, widened here with zero upper bits; value is overwritten
  // even when the access fails.
  uint32_t word = 0;
  TargetStatus s = from(m_sim->read(address, bits, word));
  value = word;
  return s;
}

TargetStatus SimulatedTarget::write(uint64_t address, unsigned bits, uint64_t value) {
  return from(m_sim->write(address, bits, value));
}

TargetStatus SimulatedTarget::read_bytes(uint64_t address, std::span<uint8_t> out) {
  return from(m_sim->read_bytes(address, out));
}

TargetStatus SimulatedTarget::write_bytes(uint64_t address, std::span<const uint8_t> bytes) {
  return from(m_sim->write_bytes(address, bytes));
}

TargetStatus SimulatedTarget::read_register(std::string_view name, uint64_t& value) {
  uint32_t word = 0;
  TargetStatus s = from(m_sim->read_register(name, word));
  value = word;
  return s;
}

TargetStatus SimulatedTarget::write_register(std::string_view name, uint64_t value) {
  return from(m_sim->write_register(name, value));
}

TargetStatus SimulatedTarget::set_breakpoint(uint64_t address, unsigned bits, uint32_t& id) {
  return from(m_sim->set_breakpoint(address, bits, id));
}

TargetStatus SimulatedTarget::clear_breakpoint(uint32_t id) { return from(m_sim->clear_breakpoint(id)); }

TargetStatus SimulatedTarget::run(uint64_t start, uint32_t timeout_ms, RunReport& report) {
  report = RunReport{};
  // Start addresses must fit in 32 bits and be even, so 0x40000001 and 0x100000000 are both
  // refused before the simulator runs, with report left at its defaults.
  if (start > UINT32_MAX || (start & 1)) {
    char text[80];
    std::snprintf(text, sizeof text, "0x%llx is not an instruction address", static_cast<unsigned long long>(start));
    return {text};
  }
  target_sim::RunLimits limits;
  // The 64-bit constant makes the product 64-bit: 5000 ms gives 5,000,000,000 ns, which 32 bits
  // could not hold.
  limits.time_ns = timeout_ms * kNsPerMs;
  const target_sim::RunResult r = m_sim->run(static_cast<uint32_t>(start), limits);
  report.pc = r.pc;
  report.text = target_sim::describe(r);
  switch (r.reason) {
    case target_sim::StopReason::breakpoint:
      report.stop = RunStop::breakpoint;
      break;
    case target_sim::StopReason::exception:
      report.stop = RunStop::exception;
      break;
    // RunStop has no value for an instruction limit, so it counts as a timeout; report.text still
    // describes the simulator's own result.
    case target_sim::StopReason::timeout:
    case target_sim::StopReason::instruction_limit:
      report.stop = RunStop::timeout;
      break;
  }
  return {};
}

// Division drops the part millisecond: 1,999,999 ns reads as 1.
uint64_t SimulatedTarget::now_ms() const { return m_sim->now_ns() / kNsPerMs; }

void SimulatedTarget::wait_ms(uint32_t ms) { m_sim->advance_ns(ms * kNsPerMs); }

}  // namespace flashhost
