/*
 * Carries out a debugger's calls on the simulated MCU. A memory call first charges simulated time
 * and checks its address in begin or begin_single, then goes to the bus, whose AccessError becomes
 * the text of a Status. Register and breakpoint calls charge one access and work on the core or on
 * the breakpoint list, which run hands to the core as plain addresses. Loading and saving the
 * flash go straight to its cells and cost no simulated time.
 */
#include "target_sim.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace target_sim {

namespace {

// Both values are passed as unsigned long long, so a pattern may only use conversions such as %llu
// or %llx. A pattern with one conversion ignores b.
std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

bool valid_width(unsigned bits) { return bits == 8 || bits == 16 || bits == 32; }

}  // namespace

std::unique_ptr<SimTarget> SimTarget::create(const Config& config, std::string* error) {
  std::string problem = check_config(config);
  if (error) *error = problem;
  if (!problem.empty()) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<SimTarget>(new SimTarget(config));
}

// Members are built in the order of their declaration: the bus needs the clock, flash and
// Quad-SPI, and the core's constructor already asks the bus for its RAM.
SimTarget::SimTarget(const Config& config)
    : m_config(config),
      m_flash(config.flash, config.faults),
      m_qspi(config, m_flash),
      m_bus(config, m_clock, m_flash, m_qspi),
      m_core(m_bus, m_clock, config.timing) {}

Status SimTarget::access(AccessError error, uint64_t address, unsigned bits) {
  return {access_error_text(error, address, bits)};
}

// Charges the debugger's time for an access of `bytes` bytes (one access per
// 4 bytes, at least one) and gives its 32-bit start, unless the access
// leaves the 32-bit address space.
Status SimTarget::begin(uint64_t address, size_t bytes, uint32_t& start) {
  // Charged before any check, so a refused access costs time too. 0 bytes cost one access, 5 bytes
  // cost (5 + 3) / 4 = 2.
  debug_access(std::max<uint64_t>(1, (bytes + 3) / 4));
  start = static_cast<uint32_t>(address);
  // The address is tested first, or the subtraction would wrap. At 0xFFFFFFFC, 4 bytes still fit
  // and 5 do not.
  if (address > UINT32_MAX || bytes > uint64_t{UINT32_MAX} + 1 - address) {
    return access(AccessError::unmapped, address, 8);
  }
  return {};
}

// The same for one access of 8, 16 or 32 bits.
Status SimTarget::begin_single(uint64_t address, unsigned bits, uint32_t& start) {
  if (!valid_width(bits)) {
    debug_access();
    return {format("%llu-bit accesses are not supported", bits)};
  }
  return begin(address, bits / 8, start);
}

Status SimTarget::read(uint64_t address, unsigned bits, uint32_t& value) {
  value = 0;
  uint32_t start;
  Status s = begin_single(address, bits, start);
  return s.ok() ? access(m_bus.read(start, bits / 8, value), address, bits) : s;
}

Status SimTarget::write(uint64_t address, unsigned bits, uint64_t value) {
  uint32_t start;
  Status s = begin_single(address, bits, start);
  if (!s.ok()) return s;
  // Refused before the bus is reached, so no value is cut short: 0x100 at 8 bits leaves 1 after
  // the shift. The shift is at most 32 on a 64-bit value.
  if ((value >> bits) != 0) return {format("value 0x%llx does not fit %llu bits", value, bits)};
  return access(m_bus.write(start, bits / 8, static_cast<uint32_t>(value)), address, bits);
}

Status SimTarget::read_bytes(uint64_t address, std::span<uint8_t> out) {
  // A failed read leaves zeros in the caller's buffer, not its old contents.
  std::fill(out.begin(), out.end(), uint8_t{0});
  uint32_t start;
  Status s = begin(address, out.size(), start);
  return s.ok() ? access(m_bus.read_block(start, out), address, 8) : s;
}

Status SimTarget::write_bytes(uint64_t address, std::span<const uint8_t> bytes) {
  uint32_t start;
  Status s = begin(address, bytes.size(), start);
  return s.ok() ? access(m_bus.write_block(start, bytes), address, 8) : s;
}

// Time is charged for the bytes and not per unit: three units are 6 bytes, thus two accesses.
Status SimTarget::write_units(uint64_t address, std::span<const uint16_t> units) {
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (uint16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    bytes.push_back(static_cast<uint8_t>(u));
  }
  return write_bytes(address, bytes);
}

Status SimTarget::write_units(uint64_t address, std::span<const uint32_t> units) {
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 4);
  for (uint32_t u : units) {
    // shift is signed so that the loop can end at -8.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
  }
  return write_bytes(address, bytes);
}

Status SimTarget::read_register(std::string_view name, uint32_t& value) {
  value = 0;
  debug_access();
  std::optional<Reg> reg = reg_by_name(name);
  if (!reg) return {"no register named \"" + std::string(name) + "\""};
  value = m_core.get(*reg);
  return {};
}

Status SimTarget::write_register(std::string_view name, uint64_t value) {
  debug_access();
  std::optional<Reg> reg = reg_by_name(name);
  if (!reg) return {"no register named \"" + std::string(name) + "\""};
  if (value > UINT32_MAX) return {format("value 0x%llx does not fit a 32-bit register", value)};
  // Among the names reg_by_name knows, only RAM_VLE has no cell to write.
  if (!m_core.set(*reg, static_cast<uint32_t>(value))) return {"register " + reg_name(*reg) + " is read-only"};
  return {};
}

Status SimTarget::set_breakpoint(uint64_t address, unsigned bits, uint32_t& id) {
  id = 0;
  debug_access();
  if (bits != 16 && bits != 32) return {format("breakpoints take 16 or 32 bits, not %llu", bits)};
  if (address > UINT32_MAX || (address & 1)) {
    return {format("0x%08llx is not an instruction address", address)};
  }
  // Two breakpoints at the same address take two places.
  if (m_breakpoints.size() >= m_config.breakpoints) {
    return {format("no breakpoint left: the core has %llu", m_config.breakpoints)};
  }
  // An id is used up only once every check has passed. Since ids start at 1, the 0 set above marks
  // a failure.
  id = m_next_breakpoint_id++;
  m_breakpoints.push_back({id, static_cast<uint32_t>(address)});
  return {};
}

Status SimTarget::clear_breakpoint(uint32_t id) {
  debug_access();
  auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(), [&](const Breakpoint& b) { return b.id == id; });
  if (it == m_breakpoints.end()) return {format("no breakpoint with id %llu", id)};
  m_breakpoints.erase(it);
  return {};
}

RunResult SimTarget::run(uint32_t start, const RunLimits& limits) {
  std::vector<uint32_t> addresses;
  for (const Breakpoint& b : m_breakpoints) addresses.push_back(b.address);
  // With the agent_corrupt fault the core replaces the first code unit it fetches in this run by
  // 0.
  return m_core.run(start, limits, addresses, m_config.faults.has(Fault::agent_corrupt));
}

void SimTarget::reset() {
  m_core.reset();
  m_bus.reset();
  m_breakpoints.clear();
  m_next_breakpoint_id = 1;
}

Status SimTarget::load_flash(std::span<const uint8_t> image) {
  // Device changes already due are applied first, so that they cannot land on top of the new
  // image.
  m_bus.sync();
  if (image.size() > m_flash.size()) {
    return {format("an image of %llu bytes does not fit the flash of %llu bytes", image.size(), m_flash.size())};
  }
  auto cells = m_flash.contents();
  std::copy(image.begin(), image.end(), cells.begin());
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(image.size()), cells.end(), uint8_t{0xFF});
  return {};
}

Status SimTarget::load_flash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {"cannot read " + path};
  std::vector<uint8_t> image;
  char chunk[65536];
  // The last, shorter chunk makes read fail but still has a count, so it must be taken before the
  // loop ends.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    image.insert(image.end(), chunk, chunk + in.gcount());
    // Stops a huge file from being read whole; the size test below then refuses it.
    if (image.size() > m_flash.size()) break;
  }
  if (in.bad()) return {"cannot read " + path};
  if (image.size() > m_flash.size()) {
    return {path + format(" is larger than the flash of %llu bytes", m_flash.size())};
  }
  return load_flash(image);
}

Status SimTarget::save_flash(const std::string& path) {
  m_bus.sync();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto cells = m_flash.contents();
  out.write(reinterpret_cast<const char*>(cells.data()), static_cast<std::streamsize>(cells.size()));
  // Closing flushes the buffer, so the test after it also catches a failure of the last write, as
  // well as of the open.
  out.close();
  if (!out) return {"cannot write " + path};
  return {};
}

}  // namespace target_sim
