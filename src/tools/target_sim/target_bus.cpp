/*
 * Maps every access to one region of the target's address space and answers it with an
 * AccessError. find picks the region from the address; the read, write, block and fetch calls then
 * work on RAM's bytes, the flash cells, the receive buffer or a register. Before device state is
 * used, sync applies the device events that are due at the clock's time. A write to a clock or pad
 * register re-evaluates whether the flash pins are connected. Successful writes raise m_writes, a
 * part of version, from which the core's loop skipping learns that something changed.
 */
#include "target_bus.h"

#include <algorithm>
#include <cstdio>

namespace target_sim {

namespace {

// Each entry is address, width in bytes and set-up value. An entry's position is also its index in
// m_setup_values, so both must keep the same length and order.
constexpr SetupWrite setup_table[] = {
    {0xC3FE00A0, 4, 0x01400100}, {0xC3FE00C0, 4, 0x01300100}, {0xC3FDC080, 4, 0x000000FE},
    {0xC3FE037C, 1, 0x80},       {0xC3FE037D, 1, 0x83},       {0xC3FE037E, 1, 0x80},
    {0xC3FE0380, 4, 0x00000000}, {0xC3FE0388, 4, 0x03000000}, {0xC3FE038C, 4, 0x80000000},
    {0xC3FE0390, 4, 0x03000000}, {0xC3FE0394, 4, 0x80000000}, {0xC3FE0398, 4, 0x01000000},
    {0xC3F900E0, 2, 0x0A00},     {0xC3F900E2, 2, 0x0203},     {0xC3F90651, 1, 0x01},
    {0xC3F900E4, 2, 0x0203},     {0xC3F90652, 1, 0x01},       {0xC3F900E6, 2, 0x0703},
    {0xC3F900E8, 2, 0x0703},     {0xC3F900EA, 2, 0x0603},
};
// Negative, so that they cannot meet a position in setup_table; write_system takes any negative
// index as read-only.
constexpr int midr1_index = -2, midr2_index = -3;

// The lower bound has to be tested first, as the difference would wrap below base. The sum is made
// in 64 bits, so an access at the top of the address space cannot wrap into range. With size
// 0x10000, 4 bytes at offset 0xFFFE give 0x10002 and are refused.
bool within(uint32_t address, uint32_t bytes, uint32_t base, uint64_t size) {
  return address >= base && uint64_t{address} - base + bytes <= size;
}

uint32_t load_be(const uint8_t* p, unsigned bytes) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Fills from the last byte back, taking the low 8 bits each time, so bits beyond the width are
// dropped: 0x12345 in 2 bytes is stored as 0x23, 0x45.
void store_be(uint8_t* p, unsigned bytes, uint32_t value) {
  for (unsigned i = bytes; i-- > 0; value >>= 8) p[i] = static_cast<uint8_t>(value);
}

}  // namespace

std::span<const SetupWrite> clock_pad_setup() { return setup_table; }

// AccessError::none gives the empty string, which a Status reads as success. Addresses above 32
// bits are printed in full, as %08llx sets only a least width.
std::string access_error_text(AccessError error, uint64_t address, unsigned bits) {
  char text[80];
  unsigned long long a = address;
  switch (error) {
    case AccessError::unmapped:
      std::snprintf(text, sizeof text, "no memory or register at 0x%08llx", a);
      break;
    case AccessError::width:
      std::snprintf(text, sizeof text, "0x%08llx does not take %u-bit accesses", a, bits);
      break;
    case AccessError::read_only:
      std::snprintf(text, sizeof text, "0x%08llx is read-only", a);
      break;
    default:
      return "";
  }
  return text;
}

// The clock, flash and Quad-SPI are held by reference and must outlive the bus. RAM and the set-up
// registers start at 0.
TargetBus::TargetBus(const Config& config, SimClock& clock, NorFlash& flash, QuadSpi& qspi)
    : m_clock(clock),
      m_flash(flash),
      m_qspi(qspi),
      m_ram_base(config.ram_base),
      m_flash_base(config.flash_base),
      m_rx_base(config.rx_window),
      m_rx_size(config.rx_buffer_bytes),
      m_qspi_base(config.qspi_base),
      m_midr1(config.midr1),
      m_midr2(config.midr2),
      m_needs_setup(config.needs_setup),
      m_ram(config.ram_size, 0),
      m_setup_values(std::size(setup_table), 0) {}

TargetBus::Hit TargetBus::find(uint32_t address, uint32_t bytes) const {
  // The regions do not overlap; the Quad-SPI, which the core polls, comes early.
  if (within(address, bytes, m_ram_base, m_ram.size())) return {Region::ram, address - m_ram_base};
  // Only the first byte is tested here, and for the system registers below, so that a wrong width
  // on a register comes out as a width error. For RAM and the two windows the whole access must
  // fit, or it ends as unmapped.
  if (within(address, 1, m_qspi_base, QuadSpi::block_bytes)) return {Region::qspi, address - m_qspi_base};
  if (within(address, bytes, m_rx_base, m_rx_size)) return {Region::rx, address - m_rx_base};
  if (within(address, bytes, m_flash_base, m_flash.size())) return {Region::flash, address - m_flash_base};
  int index;
  if (register_access(address, 1, index) != AccessError::unmapped) return {Region::system, address};
  return {Region::none, 0};
}

// The system register that holds address, with the error of an access of
// that width there (none when it is the register's own address and width).
AccessError TargetBus::register_access(uint32_t address, unsigned bytes, int& index) const {
  // Sets index for any address inside the register, but gives none only for its exact address and
  // width. With MIDR1 at 0xC3F90004, a 4-byte access at 0xC3F90006 is a width error.
  auto check = [&](uint32_t base, unsigned size, int i) {
    if (address < base || address >= base + size) return AccessError::unmapped;
    index = i;
    return address == base && bytes == size ? AccessError::none : AccessError::width;
  };
  AccessError e = check(midr1_address, 4, midr1_index);
  if (e == AccessError::unmapped) e = check(midr2_address, 4, midr2_index);
  // Stops at the first register that contains the address, so a width error is kept and not
  // replaced by a later entry's unmapped.
  for (size_t i = 0; e == AccessError::unmapped && i < std::size(setup_table); ++i) {
    e = check(setup_table[i].address, setup_table[i].bytes, static_cast<int>(i));
  }
  return e;
}

AccessError TargetBus::read_system(uint32_t address, unsigned bytes, uint32_t& value) const {
  int index = 0;
  AccessError e = register_access(address, bytes, index);
  if (e != AccessError::none) return e;
  // The negative indices must be sorted out before the vector is indexed.
  value = index == midr1_index ? m_midr1 : index == midr2_index ? m_midr2 : m_setup_values[index];
  return AccessError::none;
}

AccessError TargetBus::write_system(uint32_t address, unsigned bytes, uint32_t value) {
  int index = 0;
  AccessError e = register_access(address, bytes, index);
  if (e != AccessError::none) return e;
  // Tested after the width, so a 16-bit write to MIDR1 is a width error and not a read-only one.
  if (index < 0) return AccessError::read_only;
  m_setup_values[index] = value;
  update_connection();
  return AccessError::none;
}

// Whether the access is a whole Quad-SPI register, which the core polls:
// it takes the short way.
bool TargetBus::qspi_register(uint32_t address, unsigned bytes) const {
  // For an address below the base the difference wraps to a large number, so one comparison checks
  // both ends of the block.
  return address - m_qspi_base < QuadSpi::block_bytes && bytes == 4 && QuadSpi::is_register(address - m_qspi_base);
}

AccessError TargetBus::read(uint32_t address, unsigned bytes, uint32_t& value) {
  if (qspi_register(address, bytes)) {
    sync();
    value = m_qspi.read(m_clock.now_ns, address - m_qspi_base);
    return AccessError::none;
  }
  // A failed read leaves 0, and the receive window's loop below needs 0 to shift its bytes into.
  value = 0;
  Hit hit = find(address, bytes);
  switch (hit.region) {
    case Region::ram:
      value = load_be(&m_ram[hit.offset], bytes);
      return AccessError::none;
    case Region::flash:
      sync();
      value = load_be(&m_flash.contents()[hit.offset], bytes);
      return AccessError::none;
    case Region::rx:
      sync();
      for (unsigned i = 0; i < bytes; ++i) value = value << 8 | m_qspi.rx_byte(m_clock.now_ns, hit.offset + i);
      return AccessError::none;
    case Region::qspi:
      if (bytes != 4 || !QuadSpi::is_register(hit.offset)) {
        // Rounding down to a multiple of 4 finds the register around the address: offset 0x0E is
        // looked up as 0x0C. If a register is there the access had the wrong width or start,
        // otherwise nothing is mapped.
        return QuadSpi::is_register(hit.offset & ~3u) ? AccessError::width : AccessError::unmapped;
      }
      sync();
      value = m_qspi.read(m_clock.now_ns, hit.offset);
      return AccessError::none;
    case Region::system:
      return read_system(address, bytes, value);
    default:
      return AccessError::unmapped;
  }
}

AccessError TargetBus::write(uint32_t address, unsigned bytes, uint32_t value) {
  if (qspi_register(address, bytes)) {
    sync();
    if (!m_qspi.write(m_clock.now_ns, address - m_qspi_base, value)) return AccessError::read_only;
    ++m_writes;
    return AccessError::none;
  }
  Hit hit = find(address, bytes);
  AccessError e = AccessError::none;
  switch (hit.region) {
    case Region::ram:
      store_be(&m_ram[hit.offset], bytes, value);
      break;
    case Region::flash:
    case Region::rx:
      return AccessError::read_only;
    case Region::qspi:
      if (bytes != 4 || !QuadSpi::is_register(hit.offset)) {
        return QuadSpi::is_register(hit.offset & ~3u) ? AccessError::width : AccessError::unmapped;
      }
      sync();
      if (!m_qspi.write(m_clock.now_ns, hit.offset, value)) return AccessError::read_only;
      break;
    case Region::system:
      e = write_system(address, bytes, value);
      break;
    default:
      return AccessError::unmapped;
  }
  // A refused write changes nothing and must not count.
  if (e == AccessError::none) ++m_writes;
  return e;
}

AccessError TargetBus::read_block(uint32_t address, std::span<uint8_t> out) {
  if (out.empty()) return AccessError::none;
  uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  // A length beyond 32 bits cannot fit any region and is answered as unmapped; the clamped count
  // above is then not used.
  Hit hit = out.size() > UINT32_MAX ? Hit{Region::none, 0} : find(address, bytes);
  switch (hit.region) {
    case Region::ram:
      std::copy_n(m_ram.begin() + hit.offset, out.size(), out.begin());
      return AccessError::none;
    case Region::flash:
      sync();
      std::copy_n(m_flash.contents().begin() + hit.offset, out.size(), out.begin());
      return AccessError::none;
    case Region::rx:
      sync();
      for (size_t i = 0; i < out.size(); ++i) out[i] = m_qspi.rx_byte(m_clock.now_ns, hit.offset + static_cast<uint32_t>(i));
      return AccessError::none;
    case Region::qspi:
    case Region::system:
      return AccessError::width;
    default:
      return AccessError::unmapped;
  }
}

AccessError TargetBus::write_block(uint32_t address, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return AccessError::none;
  Hit hit = bytes.size() > UINT32_MAX ? Hit{Region::none, 0} : find(address, static_cast<uint32_t>(bytes.size()));
  switch (hit.region) {
    case Region::ram:
      std::copy(bytes.begin(), bytes.end(), m_ram.begin() + hit.offset);
      // One count for the whole block is enough, since version only has to differ after a change.
      ++m_writes;
      return AccessError::none;
    case Region::flash:
    case Region::rx:
      return AccessError::read_only;
    case Region::qspi:
    case Region::system:
      return AccessError::width;
    default:
      return AccessError::unmapped;
  }
}

AccessError TargetBus::fetch(uint32_t address, uint16_t& unit) {
  unit = 0;
  Hit hit = find(address, 2);
  if (hit.region == Region::ram) {
    unit = static_cast<uint16_t>(m_ram[hit.offset] << 8 | m_ram[hit.offset + 1]);
    return AccessError::none;
  }
  if (hit.region == Region::flash) {
    sync();
    auto cells = m_flash.contents();
    unit = static_cast<uint16_t>(cells[hit.offset] << 8 | cells[hit.offset + 1]);
    return AccessError::none;
  }
  // The receive window and the registers are mapped but hold no code, hence a width error there
  // and unmapped elsewhere.
  return hit.region == Region::none ? AccessError::unmapped : AccessError::width;
}

void TargetBus::sync_devices() {
  m_qspi.sync(m_clock.now_ns);
  m_flash.sync(m_clock.now_ns);
}

bool TargetBus::setup_done() const {
  for (size_t i = 0; i < std::size(setup_table); ++i) {
    // A register whose set-up value is 0, such as 0xC3FE0380, matches straight after reset; the
    // others must be written first.
    if (m_setup_values[i] != setup_table[i].value) return false;
  }
  return true;
}

void TargetBus::update_connection() {
  if (m_needs_setup) m_qspi.set_connected(m_clock.now_ns, setup_done());
}

void TargetBus::reset() {
  // Device events already due take effect before the reset. The connection is worked out last,
  // from the cleared registers and after the module's own reset.
  sync();
  std::fill(m_setup_values.begin(), m_setup_values.end(), 0);
  m_qspi.reset();
  update_connection();
}

}  // namespace target_sim
