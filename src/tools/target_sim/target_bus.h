#pragma once
// The target's address space, as both the core and the debugger reach it.
//   RAM            read/write, any width and alignment, big-endian
//   flash window   at flash_base, the flash's size: the cells as they are
//                  now, read-only (reads are not held back by a running
//                  operation nor by the set-up gate)
//   receive window at rx_window, the receive buffer's size, read-only
//   Quad-SPI       at qspi_base: its registers, 32-bit only
//   MIDR1, MIDR2   0xC3F90004, 0xC3F90008: 32-bit, read-only
//   clock and pad  the registers of the driver's set-up table, each at its
//   registers      own width, read/write, 0 after reset
// Every other address is unmapped. A register taken at a width other than
// its own, or at an address inside it, is a width error; a write to a
// read-only register or window is a read-only error. An access never
// crosses from one region into another.
//
// With needs_setup the Quad-SPI's pins reach the flash only while every
// clock and pad register holds its set-up value (the MCR value that the
// set-up also writes is not needed).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nor_flash.h"
#include "quad_spi.h"
#include "sim_clock.h"
#include "sim_config.h"

namespace target_sim {

enum class AccessError { none, unmapped, width, read_only };

// "no memory or register at 0x%08x", "0x%08x does not take %u-bit
// accesses", "0x%08x is read-only" (with the access's address and width).
std::string access_error_text(AccessError error, uint64_t address, unsigned bits);

inline constexpr uint32_t midr1_address = 0xC3F90004, midr2_address = 0xC3F90008;

// The clock and pad registers, in the order the driver's set-up writes
// them, with the value it writes.
struct SetupWrite {
  uint32_t address;
  unsigned bytes;
  uint32_t value;
};
std::span<const SetupWrite> clock_pad_setup();

class TargetBus {
 public:
  TargetBus(const Config& config, SimClock& clock, NorFlash& flash, QuadSpi& qspi);

  // Accesses of 1, 2 or 4 bytes at the clock's time.
  AccessError read(uint32_t address, unsigned bytes, uint32_t& value);
  AccessError write(uint32_t address, unsigned bytes, uint32_t value);
  // Byte arrays, within one memory region (RAM, or for reading also the
  // flash and receive windows).
  AccessError read_block(uint32_t address, std::span<uint8_t> out);
  AccessError write_block(uint32_t address, std::span<const uint8_t> bytes);
  // An instruction unit: from RAM or the flash window only.
  AccessError fetch(uint32_t address, uint16_t& unit);

  // Brings the Quad-SPI and the flash up to the clock's time.
  void sync() {
    if (m_clock.now_ns >= next_event()) sync_devices();
  }
  // The next time at which a device changes state by itself: before it, a
  // sync changes nothing.
  uint64_t next_event() const { return std::min(m_qspi.next_event(), m_flash.next_event()); }
  // Counts every change of state that a read could see: writes, and the
  // devices' own changes.
  uint64_t version() const { return m_writes + m_qspi.version() + m_flash.version(); }

  // Whether every clock and pad register holds its set-up value.
  bool setup_done() const;

  // The MCU's reset: the clock and pad registers and the Quad-SPI module.
  void reset();

  uint32_t ram_base() const { return m_ram_base; }
  uint32_t ram_size() const { return static_cast<uint32_t>(m_ram.size()); }
  // RAM's bytes, for the core's own loads, stores and fetches; the core
  // counts each store it makes there with ram_stored, as version requires.
  std::span<uint8_t> ram() { return m_ram; }
  void ram_stored() { ++m_writes; }

 private:
  enum class Region { none, ram, flash, rx, qspi, system };
  struct Hit {
    Region region;
    uint32_t offset;
  };

  Hit find(uint32_t address, uint32_t bytes) const;
  bool qspi_register(uint32_t address, unsigned bytes) const;
  void sync_devices();
  AccessError read_system(uint32_t address, unsigned bytes, uint32_t& value) const;
  AccessError write_system(uint32_t address, unsigned bytes, uint32_t value);
  AccessError register_access(uint32_t address, unsigned bytes, int& index) const;
  void update_connection();

  SimClock& m_clock;
  NorFlash& m_flash;
  QuadSpi& m_qspi;
  uint32_t m_ram_base, m_flash_base, m_rx_base, m_rx_size, m_qspi_base;
  uint32_t m_midr1, m_midr2;
  bool m_needs_setup;
  std::vector<uint8_t> m_ram;
  std::vector<uint32_t> m_setup_values;  // by the index of clock_pad_setup()
  uint64_t m_writes = 0;
};

}  // namespace target_sim
