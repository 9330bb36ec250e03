#pragma once
// The simulated MPC560xS as a debugger reaches it: memory and registers,
// breakpoints, runs of the core, the CPU text, reset, and its simulated
// time. A FlashDriver client answers the service's target requests with
// these calls one for one.
//
// Every call on memory, registers or breakpoints costs debug_access_ns of
// simulated time before it takes effect (an array one access per 4 bytes,
// at least one);
// advance_ns stands for the client's own waits. Failures come back as a
// Status whose text says what went wrong; nothing is thrown.
//
// Reset is the MCU's: the core's registers, the breakpoints, the clock and
// pad registers and the Quad-SPI module return to their reset state. RAM and
// the flash chip (its contents and any operation it is running) are left as
// they are, and time goes on.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nor_flash.h"
#include "quad_spi.h"
#include "sim_clock.h"
#include "sim_config.h"
#include "target_bus.h"
#include "vle_core.h"

namespace target_sim {

struct Status {
  std::string error;  // "" on success
  bool ok() const { return error.empty(); }
};

class SimTarget {
 public:
  // Null, with the reason in *error when given, for a configuration that
  // check_config refuses.
  static std::unique_ptr<SimTarget> create(const Config& config, std::string* error = nullptr);

  const Config& config() const { return m_config; }

  // Memory and registers of the bus. bits is 8, 16 or 32; a written value
  // must fit in it.
  Status read(uint64_t address, unsigned bits, uint32_t& value);
  Status write(uint64_t address, unsigned bits, uint64_t value);
  // Byte arrays, within one memory (RAM; for reading also the flash and
  // receive windows).
  Status read_bytes(uint64_t address, std::span<uint8_t> out);
  Status write_bytes(uint64_t address, std::span<const uint8_t> bytes);
  // Arrays of 16- or 32-bit units (code or data), stored in the target's
  // byte order (big-endian).
  Status write_units(uint64_t address, std::span<const uint16_t> units);
  Status write_units(uint64_t address, std::span<const uint32_t> units);

  // Core registers by name (see reg_by_name); values are 32-bit.
  Status read_register(std::string_view name, uint32_t& value);
  Status write_register(std::string_view name, uint64_t value);
  VleCore& core() { return m_core; }

  // Instruction breakpoints of 16 or 32 bits at an even address; ids count
  // up from 1 and are not reused before a reset. At most config.breakpoints
  // are set at once.
  Status set_breakpoint(uint64_t address, unsigned bits, uint32_t& id);
  Status clear_breakpoint(uint32_t id);
  size_t breakpoint_count() const { return m_breakpoints.size(); }

  // Runs the core from start until a breakpoint, a limit or an exception.
  // The registers stay as the run left them.
  RunResult run(uint32_t start, const RunLimits& limits);

  const std::string& cpu_string() const { return m_config.cpu_string; }
  bool big_endian() const { return true; }
  void reset();

  uint64_t now_ns() const { return m_clock.now_ns; }
  void advance_ns(uint64_t ns) { m_clock.advance(ns); }

  // The flash's contents: from a file (the cells past its end read 0xFF;
  // a file larger than the flash is refused) or from bytes, and to a file.
  Status load_flash(const std::string& path);
  Status load_flash(std::span<const uint8_t> image);
  Status save_flash(const std::string& path);
  std::span<const uint8_t> flash_contents() const { return m_flash.contents(); }

  NorFlash& flash() { return m_flash; }
  QuadSpi& qspi() { return m_qspi; }
  TargetBus& bus() { return m_bus; }

 private:
  explicit SimTarget(const Config& config);

  struct Breakpoint {
    uint32_t id;
    uint32_t address;
  };

  void debug_access(uint64_t count = 1) { m_clock.advance(m_config.timing.debug_access_ns * count); }
  Status access(AccessError error, uint64_t address, unsigned bits);
  Status begin(uint64_t address, size_t bytes, uint32_t& start);
  Status begin_single(uint64_t address, unsigned bits, uint32_t& start);

  Config m_config;
  SimClock m_clock;
  NorFlash m_flash;
  QuadSpi m_qspi;
  TargetBus m_bus;
  VleCore m_core;
  std::vector<Breakpoint> m_breakpoints;
  uint32_t m_next_breakpoint_id = 1;
};

}  // namespace target_sim
