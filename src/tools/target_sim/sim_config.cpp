/*
 * Supplies the fault names, the defaults of each kind of part and the checks on a changed
 * configuration. check_config tests the single values first and the address ranges last, and
 * returns the first complaint it meets as text.
 */
#include "sim_config.h"

#include <cstdio>

namespace target_sim {

namespace {

// Indexed by the value of Fault, so the order must match the enum. A fault added without a name
// here would leave a null pointer for fault_by_name to compare with.
constexpr const char* fault_names[fault_count] = {"qspi-busy", "flash-not-ready", "erase-timeout", "agent-stall",
                                                  "agent-corrupt"};

// The span of the system registers (MIDR, clock and pad registers) that
// no memory or module may cover.
constexpr uint32_t system_begin = 0xC3F80000, system_end = 0xC4000000;

// Zero needs its own test, because 0 & (0 - 1) is 0 as well.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// 64-bit, so that an end past 4 GiB shows instead of wrapping: 0xFFFFF000 + 0x2000 gives
// 0x100001000.
struct Span {
  const char* name;
  uint64_t begin;
  uint64_t size;
};

// The end is exclusive: 128 KiB at 0x40000000 and a span starting at 0x40020000 touch but do not
// overlap.
bool overlap(const Span& a, const Span& b) { return a.begin < b.begin + b.size && b.begin < a.begin + a.size; }

std::string check_spans(const Config& c) {
  // The 0x200 of the Quad-SPI module equals QuadSpi::block_bytes; the two must change together.
  const Span spans[] = {
      {"RAM", c.ram_base, c.ram_size},
      {"flash window", c.flash_base, c.flash.size},
      {"receive window", c.rx_window, c.rx_buffer_bytes},
      {"Quad-SPI module", c.qspi_base, 0x200},
      {"system registers", system_begin, system_end - system_begin},
  };
  for (const Span& s : spans) {
    if (s.begin + s.size > uint64_t{1} << 32) return std::string("the ") + s.name + " runs past 0xFFFFFFFF";
  }
  for (size_t i = 0; i < std::size(spans); ++i) {
    for (size_t j = i + 1; j < std::size(spans); ++j) {
      if (overlap(spans[i], spans[j])) return std::string("the ") + spans[i].name + " overlaps the " + spans[j].name;
    }
  }
  return "";
}

}  // namespace

const char* fault_name(Fault fault) {
  unsigned i = static_cast<unsigned>(fault);
  return i < fault_count ? fault_names[i] : "";
}

std::optional<Fault> fault_by_name(std::string_view name) {
  for (unsigned i = 0; i < fault_count; ++i) {
    if (name == fault_names[i]) return static_cast<Fault>(i);
  }
  return std::nullopt;
}

Config default_config(Part part) {
  Config c;
  c.part = part;
  if (part == Part::mpc560x) {
    c.midr1 = 0x56060000;
    c.midr2 = 0x00005300;
    c.qspi_base = 0xFFFA8000;
    c.rx_window = 0x87FFFFFC;
  } else {
    c.midr1 = 0x56340000;
    c.midr2 = 0x00004D00;
    c.qspi_base = 0xFFFA0000;
    c.rx_window = 0x90000000;
  }
  return c;
}

std::string check_config(const Config& c) {
  const FlashConfig& f = c.flash;
  // NorFlash wraps addresses and finds block starts with masks of size - 1 and block_size - 1,
  // which work for powers of two alone.
  if (!power_of_two(f.size) || f.size > (16u << 20)) return "the flash size must be a power of two up to 16 MiB";
  if (!power_of_two(f.block_size) || f.block_size < 256 || f.block_size > f.size) {
    return "the block size must be a power of two from 256 bytes to the flash size";
  }
  if (c.ram_size == 0) return "the RAM needs at least one byte";
  if (c.tx_buffer_bytes < 4 || c.tx_buffer_bytes > 4096 || c.tx_buffer_bytes % 4 != 0) {
    return "the transmit buffer must hold 4 to 4096 bytes, a multiple of 4";
  }
  if (c.rx_buffer_bytes < 4 || c.rx_buffer_bytes > 4096 || c.rx_buffer_bytes % 4 != 0) {
    return "the receive buffer must hold 4 to 4096 bytes, a multiple of 4";
  }
  // The module drops received bytes beyond its buffer, so a longer identification could not be
  // read whole by one command.
  if (f.jedec_id.size() > c.rx_buffer_bytes) return "the identification is longer than the receive buffer";
  if (c.breakpoints == 0) return "the core needs at least one breakpoint";
  if (c.timing.core_cycle_ns == 0) return "a core cycle must take time";
  if ((c.qspi_base & 3) != 0) return "the Quad-SPI base must be 4-byte aligned";
  return check_spans(c);
}

}  // namespace target_sim
