/*
 * Interprets Blackfin code held in two byte vectors that stand for RAM and flash. The run loop
 * checks the breakpoints and the limit and then steps; a step fetches a unit, picks the handler by
 * its leading bits, and on success lets end_of_instruction move pc on or back to a loop's top. The
 * handlers share the register arrays, the two loops and m_pc, which holds the current
 * instruction's address until the step has succeeded. A failure is passed up as false with a text,
 * and pc stays at the instruction that caused it.
 */
#include "blackfin_core.h"

#include <cstdio>
#include <cstring>

namespace agent_test {

namespace {

// Field of `bits` bits at bit `at` (0 the lowest).
constexpr unsigned field(uint32_t word, unsigned at, unsigned bits) { return (word >> at) & ((1u << bits) - 1); }

// The handlers pass m_pc as the address, which is right because pc has not moved yet while they
// run.
std::string unit_fault(const char* what, uint16_t iw, uint32_t pc) {
  char text[96];
  std::snprintf(text, sizeof text, "%s 0x%04x at 0x%08x", what, iw, pc);
  return text;
}

// The first argument is a phrase that the size completes, as in "a misaligned 2-byte access at
// 0x00100801".
std::string access_fault(const char* what, unsigned bytes, uint32_t address) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %u-byte access at 0x%08x", what, bytes, address);
  return text;
}

constexpr unsigned kGroupData = 0;
constexpr unsigned kGroupPointer = 1;

}  // namespace

// The vectors start zeroed, and 0x0000 is a NOP, so a run that leaves its code inside memory goes
// on through NOPs until a breakpoint, the limit or the end of the region.
BlackfinCore::BlackfinCore(bool big_endian, const MemoryMap& map)
    : AgentTarget(map), m_big_endian(big_endian), m_ram(map.ram_size), m_flash(map.flash_size) {}

// Finds the region that holds the whole range; one that crosses a region's end is refused, not
// split. The offset is set only when a region is found.
std::vector<uint8_t>* BlackfinCore::memory_at(uint64_t address, size_t n, size_t& offset) {
  const struct {
    uint64_t base;
    std::vector<uint8_t>* bytes;
  } regions[] = {{map().ram, &m_ram}, {map().flash, &m_flash}};
  for (const auto& r : regions) {
    // Testing n against the size first keeps the subtraction from wrapping. For a region of
    // 0x10000 bytes and n = 4, the last offset accepted is 0xFFFC.
    if (address >= r.base && n <= r.bytes->size() && address - r.base <= r.bytes->size() - n) {
      offset = static_cast<size_t>(address - r.base);
      return r.bytes;
    }
  }
  return nullptr;
}

bool BlackfinCore::write(uint64_t address, std::span<const uint8_t> bytes) {
  size_t offset = 0;
  std::vector<uint8_t>* memory = memory_at(address, bytes.size(), offset);
  // The range is checked as a whole before the copy, so a refused write changes nothing.
  if (!memory) return false;
  std::memcpy(memory->data() + offset, bytes.data(), bytes.size());
  return true;
}

bool BlackfinCore::read(uint64_t address, std::span<uint8_t> bytes) {
  size_t offset = 0;
  std::vector<uint8_t>* memory = memory_at(address, bytes.size(), offset);
  if (!memory) return false;
  std::memcpy(bytes.data(), memory->data() + offset, bytes.size());
  return true;
}

// Returns a pointer into the core's own state, which lets reading and writing share one list of
// names; nullptr means the name is unknown.
uint32_t* BlackfinCore::register_named(std::string_view name) {
  if (name == "pc") return &m_pc;
  // SP and FP take slots 6 and 7 because the 3-bit pointer fields of the instructions reach them
  // by those numbers. "P6" and "P7" are not accepted as names.
  if (name == "SP") return &m_pointer[6];
  if (name == "FP") return &m_pointer[7];
  if (name.size() == 2 && name[1] >= '0' && name[1] <= '7') {
    const unsigned n = static_cast<unsigned>(name[1] - '0');
    if (name[0] == 'R') return &m_data[n];
    if (name[0] == 'P' && n <= 5) return &m_pointer[n];
  }
  // For the loop registers the last character picks the loop and the middle one the field: "LB1"
  // is the bottom of loop 1.
  if (name.size() == 3 && name[0] == 'L' && (name[2] == '0' || name[2] == '1')) {
    Loop& loop = m_loops[static_cast<size_t>(name[2] - '0')];
    if (name[1] == 'C') return &loop.count;
    if (name[1] == 'T') return &loop.top;
    if (name[1] == 'B') return &loop.bottom;
  }
  return nullptr;
}

std::optional<uint64_t> BlackfinCore::read_register(std::string_view name) {
  const uint32_t* r = register_named(name);
  return r ? std::optional<uint64_t>(*r) : std::nullopt;
}

bool BlackfinCore::write_register(std::string_view name, uint64_t value) {
  uint32_t* r = register_named(name);
  if (r) *r = static_cast<uint32_t>(value);
  return r != nullptr;
}

bool BlackfinCore::fetch(uint32_t address, uint16_t& unit) {
  uint8_t b[2];
  // No fault text is set here; step words it, since it knows which half of an instruction was
  // wanted.
  if ((address & 1) || !read(address, b)) return false;
  unit = m_big_endian ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
  return true;
}

bool BlackfinCore::load(uint32_t address, unsigned bytes, uint32_t& value, std::string& fault) {
  uint8_t b[4];
  // The size is also the divisor, so it must be 1, 2 or 4. Alignment is tested before the range,
  // so an address that breaks both rules is reported as misaligned.
  if (address % bytes != 0) {
    fault = access_fault("a misaligned", bytes, address);
    return false;
  }
  if (!read(address, std::span(b, bytes))) {
    fault = access_fault("an outside-memory", bytes, address);
    return false;
  }
  value = 0;
  // The bytes 80 01 give 0x0180 on a little-endian target and 0x8001 on a big-endian one. Bits
  // above the access size stay 0, and load_store extends the sign where asked.
  for (unsigned i = 0; i < bytes; ++i) value |= uint32_t{b[i]} << (8 * (m_big_endian ? bytes - 1 - i : i));
  return true;
}

// LDST: 1001 sz(2) W aop(2) Z ptr(3) reg(3). Loads only (W 0); aop 00
// [P++], 01 [P--], 10 [P] (11 is another format); sz 00 32 bits (Z 0 into a
// data register, Z 1 into a pointer register), 01 16 bits and 10 8 bits (Z
// 0 zero-extended, Z 1 sign-extended, into a data register).
bool BlackfinCore::load_store(uint16_t iw, std::string& fault) {
  const unsigned sz = field(iw, 10, 2);
  const unsigned w = field(iw, 9, 1);
  const unsigned aop = field(iw, 7, 2);
  const unsigned z = field(iw, 6, 1);
  const unsigned ptr = field(iw, 3, 3);
  const unsigned reg = field(iw, 0, 3);
  // Refused before any register changes. 0x9300 ends here because its W bit is set.
  if (w != 0 || aop == 3 || sz == 3) {
    fault = unit_fault("a store or load form this core does not cover:", iw, m_pc);
    return false;
  }
  const unsigned bytes = sz == 0 ? 4 : sz == 1 ? 2 : 1;
  uint32_t value = 0;
  // The access uses the pointer as it was before the update below, and a failed load returns with
  // the pointer untouched.
  if (!load(m_pointer[ptr], bytes, value, fault)) return false;
  // The narrow signed type makes the widening copy the top bit: 0x8001 becomes 0xFFFF8001.
  if (sz == 1 && z) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  if (sz == 2 && z) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  if (aop == 0) m_pointer[ptr] += bytes;
  if (aop == 1) m_pointer[ptr] -= bytes;
  // The register is written after the pointer update, so when a pointer load names the same
  // register twice, as in 0x9040, the loaded word is what remains.
  if (sz == 0 && z) {
    m_pointer[reg] = value;
  } else {
    m_data[reg] = value;
  }
  return true;
}

// REGMV: 0011 gd(3) gs(3) dst(3) src(3); groups 0 (R0-R7) and 1 (P0-P5,
// SP, FP).
bool BlackfinCore::register_move(uint16_t iw, std::string& fault) {
  const unsigned gd = field(iw, 9, 3);
  const unsigned gs = field(iw, 6, 3);
  const unsigned dst = field(iw, 3, 3);
  const unsigned src = field(iw, 0, 3);
  // The fields can name groups up to 7, but just two register arrays exist here. 0x3211 has gd 1,
  // gs 0, dst 2 and src 1, so it copies R1 to P2.
  if (gd > kGroupPointer || gs > kGroupPointer) {
    fault = unit_fault("a register group this core does not cover:", iw, m_pc);
    return false;
  }
  const uint32_t value = gs == kGroupData ? m_data[src] : m_pointer[src];
  (gd == kGroupData ? m_data : m_pointer)[dst] = value;
  return true;
}

// COMP3op: 0101 opc(3) dst(3) src1(3) src0(3). opc 0 to 4: data registers,
// dst = src0 + src1, src0 - src1, &, |, ^; opc 5 to 7: pointer registers,
// dst = src0 + (src1 << 0, 1 or 2).
bool BlackfinCore::three_operand(uint16_t iw) {
  const unsigned opc = field(iw, 9, 3);
  const unsigned dst = field(iw, 6, 3);
  const unsigned src1 = field(iw, 3, 3);
  const unsigned src0 = field(iw, 0, 3);
  // 0x5E91 has opc 7, dst 2, src1 2 and src0 1: with P1 = 0x100 and P2 = 0x20, P2 becomes 0x100 +
  // (0x20 << 2) = 0x180. Since each of the eight opc values has a meaning, this handler needs no
  // fault.
  if (opc >= 5) {
    m_pointer[dst] = m_pointer[src0] + (m_pointer[src1] << (opc - 5));
    return true;
  }
  const uint32_t a = m_data[src0];
  const uint32_t b = m_data[src1];
  // Here opc is 0 to 4, which matches the order of the entries. The arithmetic is unsigned and
  // wraps, so 5 - 7 gives 0xFFFFFFFE.
  const uint32_t results[] = {a + b, a - b, a & b, a | b, a ^ b};
  m_data[dst] = results[opc];
  return true;
}

// ALU2op: 0100 00 opc(4) src(3) dst(3). Covered: opc 10 dst = src.L (X),
// 11 src.L (Z), 12 src.B (X), 13 src.B (Z).
bool BlackfinCore::two_operand(uint16_t iw, std::string& fault) {
  const unsigned opc = field(iw, 6, 4);
  const unsigned src = field(iw, 3, 3);
  const unsigned dst = field(iw, 0, 3);
  const uint32_t v = m_data[src];
  switch (opc) {
    case 10:
      // With v = 0x1234FF80 the four cases give 0xFFFFFF80, 0xFF80, 0xFFFFFF80 and 0x80 in turn.
      m_data[dst] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
      return true;
    case 11:
      m_data[dst] = v & 0xFFFF;
      return true;
    case 12:
      m_data[dst] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
      return true;
    case 13:
      m_data[dst] = v & 0xFF;
      return true;
    default:
      fault = unit_fault("an ALU2op this core does not cover:", iw, m_pc);
      return false;
  }
}

// LOGI2op: 0100 1 opc(3) uimm5(5) dst(3). Covered: opc 5 dst >>>= uimm5,
// 6 dst >>= uimm5, 7 dst <<= uimm5 (the bit tests and changes, 0 to 4, need
// the condition flag).
bool BlackfinCore::shift_immediate(uint16_t iw, std::string& fault) {
  const unsigned opc = field(iw, 8, 3);
  // Five bits keep the count at 0 to 31, below the register width, where a C++ shift is defined.
  const unsigned n = field(iw, 3, 5);
  const unsigned dst = field(iw, 0, 3);
  uint32_t& d = m_data[dst];
  switch (opc) {
    case 5:
      // The signed type makes the shift copy the sign bit: 0x80001234 >> 4 gives 0xF8000123, where
      // the logical shift of opc 6 would give 0x08000123.
      d = static_cast<uint32_t>(static_cast<int32_t>(d) >> n);
      return true;
    case 6:
      d >>= n;
      return true;
    case 7:
      d <<= n;
      return true;
    default:
      fault = unit_fault("a LOGI2op this core does not cover:", iw, m_pc);
      return false;
  }
}

// LoopSetup: 1110 0000 1 rop(2) c soffset(4) / reg(4) 00 eoffset(10).
// Loop c's top is this instruction + 2 * soffset, its bottom + 2 * eoffset;
// rop 00 leaves LC alone, 01 sets it to the pointer register reg, 11 to
// that register >> 1.
bool BlackfinCore::loop_setup(uint16_t iw0, uint16_t iw1, std::string& fault) {
  const unsigned rop = field(iw0, 5, 2);
  const unsigned c = field(iw0, 4, 1);
  const unsigned soffset = field(iw0, 0, 4);
  const unsigned reg = field(iw1, 12, 4);
  const unsigned eoffset = field(iw1, 0, 10);
  // Only eight pointer registers exist, so reg above 7 would index past the array.
  if (rop == 2 || reg > 7 || field(iw1, 10, 2) != 0) {
    fault = unit_fault("a LoopSetup this core does not cover, second half", iw1, m_pc);
    return false;
  }
  Loop& loop = m_loops[c];
  loop.top = m_pc + 2 * soffset;
  // The bottom is the address of the loop's last instruction, not the one after it. For 0xE0F2
  // 0x2005 at 0x00100000 with P2 = 9, the top is 0x00100004, the bottom 0x0010000A and the count 9
  // >> 1 = 4.
  loop.bottom = m_pc + 2 * eoffset;
  if (rop == 1) loop.count = m_pointer[reg];
  if (rop == 3) loop.count = m_pointer[reg] >> 1;
  return true;
}

// After the instruction at `address`: at the bottom of a loop whose count
// is not 0 the count goes down, and while it stays above 0 the loop goes
// round again. Loop 0 is tried first.
void BlackfinCore::end_of_instruction(uint32_t address, uint32_t next) {
  m_pc = next;
  for (Loop& loop : m_loops) {
    if (loop.count == 0 || address != loop.bottom) continue;
    // With a count of 2 the first pass leaves 1 and jumps to the top; the second leaves 0 and
    // falls through to next. A count of 0 was skipped above, so it never wraps and the body runs
    // once.
    if (--loop.count != 0) m_pc = loop.top;
    return;
  }
}

bool BlackfinCore::step(std::string& fault) {
  const uint32_t at = m_pc;
  uint16_t iw0 = 0;
  if (!fetch(at, iw0)) {
    fault = access_fault("an instruction fetch as a misaligned or outside-memory", 2, at);
    return false;
  }
  // The patterns tested below do not overlap, so their order does not matter; a new format must
  // keep that or be placed with care.
  bool done = false;
  uint32_t next = at + 2;
  if (iw0 == 0x0000) {
    done = true;
  } else if ((iw0 & 0xFF80) == 0xE080) {
    uint16_t iw1 = 0;
    next = at + 4;
    done = fetch(at + 2, iw1) && loop_setup(iw0, iw1, fault);
    // loop_setup words its own fault while fetch does not, so an empty text means the second half
    // could not be read. This needs fault to be empty when step is called.
    if (!done && fault.empty()) fault = unit_fault("no second half for", iw0, at);
  } else if ((iw0 & 0xF000) == 0x9000) {
    done = load_store(iw0, fault);
  } else if ((iw0 & 0xF000) == 0x3000) {
    done = register_move(iw0, fault);
  } else if ((iw0 & 0xF000) == 0x5000) {
    done = three_operand(iw0);
  } else if ((iw0 & 0xFC00) == 0x4000) {
    done = two_operand(iw0, fault);
  } else if ((iw0 & 0xF800) == 0x4800) {
    done = shift_immediate(iw0, fault);
  } else {
    fault = unit_fault("an instruction this core does not cover:", iw0, at);
  }
  if (done) end_of_instruction(at, next);
  return done;
}

RunEnd BlackfinCore::run(uint64_t from, std::span<const uint64_t> breakpoints, uint64_t max_instructions) {
  RunEnd end;
  // Only pc is set; data, pointer and loop registers keep what the caller or an earlier run left
  // in them.
  m_pc = static_cast<uint32_t>(from);
  for (uint64_t n = 0;; ++n) {
    // Breakpoints are tested before the limit and before the step, so one at the start address
    // ends the run with nothing executed, and one reached by the last permitted instruction still
    // counts.
    for (uint64_t at : breakpoints) end.at_breakpoint = end.at_breakpoint || at == m_pc;
    if (end.at_breakpoint) break;
    if (n == max_instructions) {
      end.fault = "no breakpoint reached within the instruction limit";
      break;
    }
    // The step writes its reason straight into the result, which is empty until then because a
    // successful step leaves it alone.
    if (!step(end.fault)) break;
  }
  end.pc = m_pc;
  return end;
}

}  // namespace agent_test
