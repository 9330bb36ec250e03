#pragma once
// The target that flashhost works on, as the FlashDriver client reaches it
// on the service's behalf: memory and registers, breakpoints, runs of
// downloaded code, the target's clock and the client's own waits.
//
// Every call reports failure as a TargetStatus whose text says what went
// wrong; nothing is thrown. Addresses are 64-bit as the service sends them;
// a target refuses what lies outside its address space.
//
// SimulatedTarget, the default, is the simulated MPC560xS of target_sim. Its
// clock is the simulation's: a wait moves simulated time on, so an erase
// that takes 150 ms on the chip costs no real time and every result is the
// same on a busy machine.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "target_sim.h"

namespace flashhost {

struct TargetStatus {
  std::string error;  // "" on success
  bool ok() const { return error.empty(); }
};

// How a run of target code ended: at a breakpoint, at its time limit, or
// at an exception that the debugger caught.
enum class RunStop { breakpoint, timeout, exception };

struct RunReport {
  RunStop stop = RunStop::timeout;
  uint64_t pc = 0;   // where the core stopped
  std::string text;  // one line on how the run ended
};

class Target {
 public:
  virtual ~Target() = default;

  // What the debugger reports for the core, for the service's classifier.
  virtual std::string cpu_string() const = 0;
  virtual bool big_endian() const = 0;
  virtual unsigned pointer_bits() const = 0;
  // RAM that downloaded code and data buffers may use.
  virtual uint64_t ram_base() const = 0;
  virtual uint32_t ram_bytes() const = 0;
  // Where the flash bank's contents read, and how many bytes of flash
  // there are.
  virtual uint64_t flash_base() const = 0;
  virtual uint64_t flash_bytes() const = 0;
  // One human line: what this target is.
  virtual std::string describe() const = 0;

  // One access of 8, 16 or 32 bits.
  virtual TargetStatus read(uint64_t address, unsigned bits, uint64_t& value) = 0;
  virtual TargetStatus write(uint64_t address, unsigned bits, uint64_t value) = 0;
  // Bytes in address order.
  virtual TargetStatus read_bytes(uint64_t address, std::span<uint8_t> out) = 0;
  virtual TargetStatus write_bytes(uint64_t address, std::span<const uint8_t> bytes) = 0;
  virtual TargetStatus read_register(std::string_view name, uint64_t& value) = 0;
  virtual TargetStatus write_register(std::string_view name, uint64_t value) = 0;
  // Instruction breakpoints of 16 or 32 bits; the id names one for clearing.
  virtual TargetStatus set_breakpoint(uint64_t address, unsigned bits, uint32_t& id) = 0;
  virtual TargetStatus clear_breakpoint(uint32_t id) = 0;
  // Runs from start until a breakpoint, timeout_ms of target time, or an
  // exception; the registers stay as the run left them. A run that could
  // not start is a failure; how a started run ended is in the report.
  virtual TargetStatus run(uint64_t start, uint32_t timeout_ms, RunReport& report) = 0;

  // The target's clock in milliseconds, and the client's wait on it.
  virtual uint64_t now_ms() const = 0;
  virtual void wait_ms(uint32_t ms) = 0;
};

class SimulatedTarget : public Target {
 public:
  // Null, with the reason in error, for a configuration the simulator
  // refuses.
  static std::unique_ptr<SimulatedTarget> create(const target_sim::Config& config, std::string& error);

  target_sim::SimTarget& sim() { return *m_sim; }
  // The flash's cells as they are now, any operation in flight brought up
  // to the present first.
  std::span<const uint8_t> flash_contents();

  std::string cpu_string() const override;
  bool big_endian() const override;
  unsigned pointer_bits() const override { return 32; }
  uint64_t ram_base() const override;
  uint32_t ram_bytes() const override;
  uint64_t flash_base() const override;
  uint64_t flash_bytes() const override;
  std::string describe() const override;

  TargetStatus read(uint64_t address, unsigned bits, uint64_t& value) override;
  TargetStatus write(uint64_t address, unsigned bits, uint64_t value) override;
  TargetStatus read_bytes(uint64_t address, std::span<uint8_t> out) override;
  TargetStatus write_bytes(uint64_t address, std::span<const uint8_t> bytes) override;
  TargetStatus read_register(std::string_view name, uint64_t& value) override;
  TargetStatus write_register(std::string_view name, uint64_t value) override;
  TargetStatus set_breakpoint(uint64_t address, unsigned bits, uint32_t& id) override;
  TargetStatus clear_breakpoint(uint32_t id) override;
  TargetStatus run(uint64_t start, uint32_t timeout_ms, RunReport& report) override;

  uint64_t now_ms() const override;
  void wait_ms(uint32_t ms) override;

 private:
  explicit SimulatedTarget(std::unique_ptr<target_sim::SimTarget> sim) : m_sim(std::move(sim)) {}
  std::unique_ptr<target_sim::SimTarget> m_sim;
};

}  // namespace flashhost
