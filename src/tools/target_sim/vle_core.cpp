#include "vle_core.h"

#include <algorithm>
#include <cstdio>

namespace target_sim {

using vle::Insn;
using vle::Op;

namespace {

constexpr uint32_t xer_so = 0x80000000, xer_ca = 0x20000000;
constexpr uint32_t esr_illegal = 0x08000000;
constexpr uint32_t mcsr_fetch = 0x10, mcsr_read = 0x08, mcsr_write = 0x04;
constexpr uint32_t msr_me = 0x1000;
constexpr unsigned vector_machine_check = 1, vector_program = 6;

constexpr const char* special_names[] = {"pc",    "lr",    "ctr",  "xer",  "cr",   "msr",  "esr",
                                         "srr0",  "srr1",  "csrr0", "csrr1", "ivpr", "dear", "dbsr",
                                         "tsr",   "mcsr",  "mcar", "RAM_VLE"};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

uint32_t rotl(uint32_t v, unsigned n) {
  n &= 31;
  return n ? (v << n) | (v >> (32 - n)) : v;
}

// Bits mb..me, numbered from the most significant bit, wrapping when mb > me.
uint32_t mask(unsigned mb, unsigned me) {
  uint32_t from = 0xFFFFFFFFu >> mb;
  uint32_t to = 0xFFFFFFFFu << (31 - me);
  return mb <= me ? (from & to) : (from | to);
}

uint32_t shift_left(uint32_t v, uint32_t n) { return (n & 0x3F) > 31 ? 0 : v << (n & 31); }
uint32_t shift_right(uint32_t v, uint32_t n) { return (n & 0x3F) > 31 ? 0 : v >> (n & 31); }

// Arithmetic shift right by n (0..63); carry when a negative value loses 1 bits.
uint32_t shift_arith(uint32_t v, uint32_t n, bool& carry) {
  int32_t s = static_cast<int32_t>(v);
  n &= 0x3F;
  if (n > 31) {
    carry = s < 0;
    return s < 0 ? 0xFFFFFFFFu : 0;
  }
  carry = s < 0 && n != 0 && (v & ((1u << n) - 1)) != 0;
  return static_cast<uint32_t>(s >> n);
}

int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// The cell of a register other than a GPR, in the order of Reg; null for
// ram_vle. Regs is CoreRegisters, const or not.
template <class Regs>
auto special_cell(Regs& r, Reg reg) -> decltype(&r.pc) {
  decltype(&r.pc) cells[] = {&r.pc,   &r.lr,    &r.ctr,   &r.xer,  &r.cr,   &r.msr,  &r.esr,  &r.srr0, &r.srr1,
                             &r.csrr0, &r.csrr1, &r.ivpr, &r.dear, &r.dbsr, &r.tsr, &r.mcsr, &r.mcar};
  unsigned i = static_cast<unsigned>(reg) - static_cast<unsigned>(Reg::pc);
  return i < std::size(cells) ? cells[i] : nullptr;
}
uint32_t bit(unsigned n) { return 0x80000000u >> n; }

}  // namespace

std::optional<Reg> reg_by_name(std::string_view name) {
  if (name.size() >= 2 && (name[0] == 'r' || name[0] == 'R')) {
    std::string_view digits = name.substr(1);
    if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (digits.size() == 1 || digits[0] != '0')) {
      unsigned n = 0;
      for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
      if (n < 32) return gpr(n);
    }
  }
  for (unsigned i = 0; i < std::size(special_names); ++i) {
    if (same_name(name, special_names[i])) return static_cast<Reg>(static_cast<unsigned>(Reg::pc) + i);
  }
  return std::nullopt;
}

std::string reg_name(Reg reg) {
  unsigned n = static_cast<unsigned>(reg);
  if (n < 32) return "r" + std::to_string(n);
  return n < reg_count ? special_names[n - 32] : "";
}

std::string describe(const RunResult& r) {
  char text[200];
  unsigned long long n = r.reason == StopReason::timeout ? r.elapsed_ns : r.instructions;
  switch (r.reason) {
    case StopReason::breakpoint:
      std::snprintf(text, sizeof text, "breakpoint at 0x%08x", r.pc);
      break;
    case StopReason::timeout:
      std::snprintf(text, sizeof text, "time-out after %llu ns at 0x%08x", n, r.pc);
      break;
    case StopReason::instruction_limit:
      std::snprintf(text, sizeof text, "instruction limit of %llu reached at 0x%08x", n, r.pc);
      break;
    case StopReason::exception: {
      const char* what = r.exception == CoreException::illegal_instruction ? "illegal instruction"
                         : r.exception == CoreException::fetch_error      ? "instruction fetch error"
                         : r.exception == CoreException::read_error       ? "load error"
                                                                          : "store error";
      std::string detail = access_error_text(r.access_error, r.fault_address, r.fault_bits);
      std::snprintf(text, sizeof text, "%s at 0x%08x%s%s", what, r.fault_pc, detail.empty() ? "" : ": ",
                    detail.c_str());
      break;
    }
  }
  return text;
}

VleCore::VleCore(TargetBus& bus, SimClock& clock, const Timing& timing)
    : m_bus(bus), m_clock(clock), m_cycle_ns(timing.core_cycle_ns) {}

uint32_t VleCore::get(Reg reg) const {
  unsigned n = static_cast<unsigned>(reg);
  if (n < 32) return m_regs.gpr[n];
  const uint32_t* cell = special_cell(m_regs, reg);
  return cell ? *cell : 1;
}

bool VleCore::set(Reg reg, uint32_t value) {
  unsigned n = static_cast<unsigned>(reg);
  uint32_t* cell = n < 32 ? &m_regs.gpr[n] : special_cell(m_regs, reg);
  if (!cell) return false;
  *cell = value;
  return true;
}

VleCore::Step VleCore::exception(CoreException kind, uint32_t address, AccessError error, unsigned bytes) {
  m_fault = kind;
  m_fault_address = address;
  m_fault_error = error;
  m_fault_bits = bytes * 8;
  unsigned vector = vector_machine_check;
  if (kind == CoreException::illegal_instruction) {
    m_regs.srr0 = m_insn_pc;
    m_regs.srr1 = m_regs.msr;
    m_regs.esr = esr_illegal;
    vector = vector_program;
  } else {
    m_regs.csrr0 = m_insn_pc;
    m_regs.csrr1 = m_regs.msr;
    m_regs.mcar = address;
    m_regs.mcsr |= kind == CoreException::fetch_error ? mcsr_fetch
                  : kind == CoreException::read_error ? mcsr_read
                                                      : mcsr_write;
  }
  m_regs.msr &= msr_me;
  m_next_pc = (m_regs.ivpr & 0xFFFFFF00u) | (vector << 4);
  return Step::exception;
}

bool VleCore::load(uint32_t address, unsigned bytes, uint32_t& value, uint32_t& cycles) {
  ++cycles;
  AccessError e = m_bus.read(address, bytes, value);
  if (e == AccessError::none) return true;
  exception(CoreException::read_error, address, e, bytes);
  return false;
}

bool VleCore::store(uint32_t address, unsigned bytes, uint32_t value, uint32_t& cycles) {
  ++cycles;
  AccessError e = m_bus.write(address, bytes, value);
  if (e == AccessError::none) return true;
  exception(CoreException::write_error, address, e, bytes);
  return false;
}

void VleCore::compare(unsigned field, bool less, bool greater) {
  uint32_t bits = (less ? 8u : greater ? 4u : 2u) | ((m_regs.xer & xer_so) ? 1u : 0u);
  unsigned shift = 28 - 4 * field;
  m_regs.cr = (m_regs.cr & ~(0xFu << shift)) | bits << shift;
}

void VleCore::record(uint32_t result) { compare(0, s32(result) < 0, s32(result) > 0); }

VleCore::Step VleCore::execute(const Insn& i, uint32_t& cycles) {
  uint32_t& d = m_regs.gpr[i.rd];
  const uint32_t a = m_regs.gpr[i.ra];
  const uint32_t b = m_regs.gpr[i.rb];
  const uint32_t base = i.ra == 0 ? 0 : a;  // (RA|0) of the 32-bit loads and stores
  const uint32_t imm = static_cast<uint32_t>(i.imm);
  const uint32_t pc = m_insn_pc;
  uint32_t value = 0;
  bool carry = false;
  auto set_carry = [&](bool c) { m_regs.xer = c ? m_regs.xer | xer_ca : m_regs.xer & ~xer_ca; };
  auto result = [&](uint32_t v) {
    d = v;
    if (i.rc) record(v);
  };
  auto load_to = [&](uint32_t ea, unsigned bytes, bool sign) {
    if (!load(ea, bytes, value, cycles)) return false;
    if (sign && bytes == 2) value = static_cast<uint32_t>(static_cast<int16_t>(value));
    d = value;
    return true;
  };
  auto load_update = [&](unsigned bytes, bool sign) {
    uint32_t ea = a + imm;
    if (!load_to(ea, bytes, sign)) return Step::exception;
    m_regs.gpr[i.ra] = ea;
    return Step::next;
  };
  auto store_update = [&](unsigned bytes) {
    uint32_t ea = a + imm;
    if (!store(ea, bytes, d, cycles)) return Step::exception;
    m_regs.gpr[i.ra] = ea;
    return Step::next;
  };
  auto ok = [](bool done) { return done ? Step::next : Step::exception; };

  switch (i.op) {
    case Op::invalid:
    case Op::se_illegal: return exception(CoreException::illegal_instruction, pc, AccessError::none);
    case Op::se_isync: break;
    case Op::se_blr: m_next_pc = m_regs.lr & ~1u; break;
    case Op::se_blrl: m_next_pc = m_regs.lr & ~1u; m_regs.lr = pc + 2; break;
    case Op::se_bctr: m_next_pc = m_regs.ctr & ~1u; break;
    case Op::se_bctrl: m_next_pc = m_regs.ctr & ~1u; m_regs.lr = pc + 2; break;
    case Op::se_not: d = ~d; break;
    case Op::se_neg: d = 0u - d; break;
    case Op::se_mflr: d = m_regs.lr; break;
    case Op::se_mtlr: m_regs.lr = d; break;
    case Op::se_mfctr: d = m_regs.ctr; break;
    case Op::se_mtctr: m_regs.ctr = d; break;
    case Op::se_extzb: d &= 0xFF; break;
    case Op::se_extsb: d = static_cast<uint32_t>(static_cast<int8_t>(d)); break;
    case Op::se_extzh: d &= 0xFFFF; break;
    case Op::se_extsh: d = static_cast<uint32_t>(static_cast<int16_t>(d)); break;
    case Op::se_mr:
    case Op::se_mtar:
    case Op::se_mfar: d = b; break;
    case Op::se_add: d += b; break;
    case Op::se_mullw: d *= b; break;
    case Op::se_sub: d -= b; break;
    case Op::se_subf: d = b - d; break;
    case Op::se_cmp: compare(0, s32(d) < s32(b), s32(d) > s32(b)); break;
    case Op::se_cmpl: compare(0, d < b, d > b); break;
    case Op::se_cmph: compare(0, int16_t(d) < int16_t(b), int16_t(d) > int16_t(b)); break;
    case Op::se_cmphl: compare(0, uint16_t(d) < uint16_t(b), uint16_t(d) > uint16_t(b)); break;
    case Op::se_addi: d += imm; break;
    case Op::se_cmpli: compare(0, d < imm, d > imm); break;
    case Op::se_subi: result(d - imm); break;
    case Op::se_cmpi: compare(0, s32(d) < i.imm, s32(d) > i.imm); break;
    case Op::se_bmaski: d = imm == 0 ? 0xFFFFFFFFu : (1u << imm) - 1; break;
    case Op::se_andi: d &= imm; break;
    case Op::se_srw: d = shift_right(d, b); break;
    case Op::se_sraw: d = shift_arith(d, b, carry); set_carry(carry); break;
    case Op::se_slw: d = shift_left(d, b); break;
    case Op::se_or: d |= b; break;
    case Op::se_andc: d &= ~b; break;
    case Op::se_and: result(d & b); break;
    case Op::se_li: d = imm; break;
    case Op::se_bclri: d &= ~bit(imm); break;
    case Op::se_bgeni: d = bit(imm); break;
    case Op::se_bseti: d |= bit(imm); break;
    case Op::se_btsti: compare(0, false, (d & bit(imm)) != 0); break;
    case Op::se_srwi: d >>= imm; break;
    case Op::se_srawi: d = shift_arith(d, imm, carry); set_carry(carry); break;
    case Op::se_slwi: d <<= imm; break;
    case Op::se_lbz: return ok(load_to(a + imm, 1, false));
    case Op::se_lhz: return ok(load_to(a + imm, 2, false));
    case Op::se_lwz: return ok(load_to(a + imm, 4, false));
    case Op::se_stb: return ok(store(a + imm, 1, d, cycles));
    case Op::se_sth: return ok(store(a + imm, 2, d, cycles));
    case Op::se_stw: return ok(store(a + imm, 4, d, cycles));
    case Op::se_bc: if (cr_bit(i.bi) == (i.bo != 0)) m_next_pc = pc + imm; break;
    case Op::se_b:
      if (i.lk) m_regs.lr = pc + 2;
      m_next_pc = pc + imm;
      break;
    case Op::e_b:
      if (i.lk) m_regs.lr = pc + 4;
      m_next_pc = pc + imm;
      break;
    case Op::e_bc: {
      bool taken;
      if (i.bo >= 2) {
        --m_regs.ctr;
        taken = (m_regs.ctr != 0) == (i.bo == 2);
      } else {
        taken = cr_bit(i.bi) == (i.bo != 0);
      }
      if (i.lk) m_regs.lr = pc + 4;
      if (taken) m_next_pc = pc + imm;
      break;
    }
    case Op::e_li: d = imm; break;
    case Op::e_lis: d = imm << 16; break;
    case Op::e_add2i: result(d + imm); break;
    case Op::e_add2is: d += imm << 16; break;
    case Op::e_cmp16i: compare(0, s32(d) < i.imm, s32(d) > i.imm); break;
    case Op::e_cmpl16i: compare(0, d < imm, d > imm); break;
    case Op::e_cmph16i: compare(0, int16_t(d) < i.imm, int16_t(d) > i.imm); break;
    case Op::e_cmphl16i: compare(0, uint16_t(d) < imm, uint16_t(d) > imm); break;
    case Op::e_mull2i: d *= imm; break;
    case Op::e_or2i: d |= imm; break;
    case Op::e_or2is: d |= imm << 16; break;
    case Op::e_and2i: result(d & imm); break;
    case Op::e_and2is: result(d & (imm << 16)); break;
    case Op::e_add16i: d = a + imm; break;
    case Op::e_addi: result(a + imm); break;
    case Op::e_addic: set_carry(a > ~imm); result(a + imm); break;
    case Op::e_mulli: d = a * imm; break;
    case Op::e_subfic: set_carry(uint64_t{~a} + imm + 1 > 0xFFFFFFFFu); result(imm - a); break;
    case Op::e_andi: result(a & imm); break;
    case Op::e_ori: result(a | imm); break;
    case Op::e_xori: result(a ^ imm); break;
    case Op::e_cmpi: compare(i.crf, s32(d) < i.imm, s32(d) > i.imm); break;
    case Op::e_cmpli: compare(i.crf, d < imm, d > imm); break;
    case Op::e_lbz: return ok(load_to(base + imm, 1, false));
    case Op::e_lhz: return ok(load_to(base + imm, 2, false));
    case Op::e_lha: return ok(load_to(base + imm, 2, true));
    case Op::e_lwz: return ok(load_to(base + imm, 4, false));
    case Op::e_stb: return ok(store(base + imm, 1, d, cycles));
    case Op::e_sth: return ok(store(base + imm, 2, d, cycles));
    case Op::e_stw: return ok(store(base + imm, 4, d, cycles));
    case Op::e_lbzu: return load_update(1, false);
    case Op::e_lhzu: return load_update(2, false);
    case Op::e_lhau: return load_update(2, true);
    case Op::e_lwzu: return load_update(4, false);
    case Op::e_stbu: return store_update(1);
    case Op::e_sthu: return store_update(2);
    case Op::e_stwu: return store_update(4);
    case Op::e_lmw:
      for (unsigned r = i.rd, k = 0; r < 32; ++r, ++k) {
        if (!load(base + imm + 4 * k, 4, value, cycles)) return Step::exception;
        m_regs.gpr[r] = value;
      }
      break;
    case Op::e_stmw:
      for (unsigned r = i.rd, k = 0; r < 32; ++r, ++k) {
        if (!store(base + imm + 4 * k, 4, m_regs.gpr[r], cycles)) return Step::exception;
      }
      break;
    case Op::e_rlwinm: d = rotl(a, i.sh) & mask(i.mb, i.me); break;
    case Op::e_rlwimi: {
      uint32_t m = mask(i.mb, i.me);
      d = (rotl(a, i.sh) & m) | (d & ~m);
      break;
    }
    case Op::add: result(a + b); break;
    case Op::subf: result(b - a); break;
    case Op::neg: result(0u - a); break;
    case Op::mullw: result(a * b); break;
    case Op::and_: result(a & b); break;
    case Op::andc: result(a & ~b); break;
    case Op::nor: result(~(a | b)); break;
    case Op::eqv: result(~(a ^ b)); break;
    case Op::xor_: result(a ^ b); break;
    case Op::orc: result(a | ~b); break;
    case Op::or_: result(a | b); break;
    case Op::nand: result(~(a & b)); break;
    case Op::slw: result(shift_left(a, b)); break;
    case Op::srw: result(shift_right(a, b)); break;
    case Op::sraw: value = shift_arith(a, b, carry); set_carry(carry); result(value); break;
    case Op::srawi: value = shift_arith(a, i.sh, carry); set_carry(carry); result(value); break;
    case Op::extsb: result(static_cast<uint32_t>(static_cast<int8_t>(a))); break;
    case Op::extsh: result(static_cast<uint32_t>(static_cast<int16_t>(a))); break;
    case Op::e_slwi: result(a << i.sh); break;
    case Op::e_srwi: result(a >> i.sh); break;
    case Op::e_rlwi: result(rotl(a, i.sh)); break;
    case Op::e_rlw: result(rotl(a, b)); break;
    case Op::cmp: compare(i.crf, s32(d) < s32(b), s32(d) > s32(b)); break;
    case Op::cmpl: compare(i.crf, d < b, d > b); break;
    case Op::mfspr: d = i.imm == 1 ? m_regs.xer : i.imm == 8 ? m_regs.lr : m_regs.ctr; break;
    case Op::mtspr: (i.imm == 1 ? m_regs.xer : i.imm == 8 ? m_regs.lr : m_regs.ctr) = d; break;
    case Op::mfcr: d = m_regs.cr; break;
    case Op::mtcrf:
      for (unsigned field = 0; field < 8; ++field) {
        uint32_t m = 0xF0000000u >> (4 * field);
        if (imm & (0x80u >> field)) m_regs.cr = (m_regs.cr & ~m) | (d & m);
      }
      break;
    case Op::mfmsr: d = m_regs.msr; break;
    case Op::mtmsr: m_regs.msr = d; break;
    case Op::lbzx: return ok(load_to(base + b, 1, false));
    case Op::lhzx: return ok(load_to(base + b, 2, false));
    case Op::lwzx: return ok(load_to(base + b, 4, false));
    case Op::stbx: return ok(store(base + b, 1, d, cycles));
    case Op::sthx: return ok(store(base + b, 2, d, cycles));
    case Op::stwx: return ok(store(base + b, 4, d, cycles));
  }
  return Step::next;
}

// Fetches and decodes the instruction at pc, from the decoded RAM when it
// is still valid there.
AccessError VleCore::fetch(uint32_t pc, bool corrupt, Insn& insn, uint32_t& fault_address) {
  if (pc & 1) return AccessError::unmapped;
  uint32_t offset = pc - m_bus.ram_base();
  bool in_ram = pc >= m_bus.ram_base() && offset < m_bus.ram_size() && !corrupt;
  if (in_ram) {
    if (m_decoded.empty()) m_decoded.resize(m_bus.ram_size() / 2);
    Decoded& d = m_decoded[offset / 2];
    if (d.ram_version == m_bus.ram_version()) {
      insn = d.insn;
      return AccessError::none;
    }
  }
  uint16_t first = 0, second = 0;
  AccessError e = m_bus.fetch(pc, first);
  if (corrupt) first = 0;
  if (e == AccessError::none && vle::is_32bit(first)) {
    fault_address = pc + 2;
    e = m_bus.fetch(pc + 2, second);
  }
  if (e != AccessError::none) return e;
  insn = vle::decode(first, second);
  if (in_ram) m_decoded[offset / 2] = {m_bus.ram_version(), insn};
  return AccessError::none;
}

// The state at the head of the loop last closed by a backward branch.
struct VleCore::Loop {
  bool valid = false;
  CoreRegisters regs;
  uint64_t version = 0;
  uint64_t time = 0;
  uint64_t executed = 0;
};

void VleCore::skip_polling(Loop& loop, uint64_t deadline, uint64_t& executed, uint64_t& skipped,
                           uint64_t max_instructions) {
  m_bus.sync();
  uint64_t version = m_bus.version();
  uint64_t now = m_clock.now_ns;
  if (loop.valid && loop.version == version && now > loop.time && loop.regs == m_regs) {
    // One whole iteration changed nothing the loop can see: each further one
    // repeats it until a device event falls due or a limit is reached.
    uint64_t iteration_ns = now - loop.time;
    uint64_t iteration_count = executed - loop.executed;
    uint64_t limit = std::min(m_bus.next_event(), deadline);
    uint64_t k = limit > now ? (limit - now) / iteration_ns : 0;
    if (max_instructions != never) k = std::min(k, (max_instructions - executed) / iteration_count);
    m_clock.now_ns += k * iteration_ns;
    executed += k * iteration_count;
    skipped += k * iteration_count;
    now = m_clock.now_ns;
  }
  loop.valid = true;
  loop.regs = m_regs;
  loop.version = version;
  loop.time = now;
  loop.executed = executed;
}

RunResult VleCore::run(uint32_t start, const RunLimits& limits, std::span<const uint32_t> breakpoints,
                       bool corrupt_start) {
  const uint64_t begin = m_clock.now_ns;
  const uint64_t deadline = time_add(begin, limits.time_ns);
  uint64_t executed = 0, skipped = 0;
  Loop loop;
  m_regs.pc = start;
  m_fault = CoreException::none;
  m_fault_address = 0;
  m_fault_error = AccessError::none;
  m_fault_bits = 0;

  auto stop = [&](StopReason reason) {
    RunResult r;
    r.reason = reason;
    r.pc = m_regs.pc;
    r.exception = m_fault;
    r.fault_pc = reason == StopReason::exception ? m_insn_pc : 0;
    r.fault_address = m_fault_address;
    r.access_error = m_fault_error;
    r.fault_bits = m_fault_bits;
    r.instructions = executed;
    r.skipped = skipped;
    r.elapsed_ns = m_clock.now_ns - begin;
    r.registers = m_regs;
    return r;
  };

  for (bool first = true;; first = false) {
    const uint32_t pc = m_regs.pc;
    if (!first && std::find(breakpoints.begin(), breakpoints.end(), pc) != breakpoints.end()) {
      return stop(StopReason::breakpoint);
    }
    if (executed >= limits.instructions) return stop(StopReason::instruction_limit);
    if (m_clock.now_ns >= deadline) return stop(StopReason::timeout);

    m_insn_pc = pc;
    m_next_pc = pc;
    uint32_t cycles = 1;
    Step step;
    Insn insn;
    uint32_t fault_address = pc;
    AccessError e = fetch(pc, corrupt_start && pc == start, insn, fault_address);
    if (e != AccessError::none) {
      step = exception(CoreException::fetch_error, fault_address, e, 2);
    } else {
      m_next_pc = pc + insn.size;
      step = execute(insn, cycles);
    }
    ++executed;
    m_clock.advance(cycles * m_cycle_ns);
    m_regs.pc = m_next_pc;
    if (step == Step::exception) return stop(StopReason::exception);
    if (m_next_pc <= pc) skip_polling(loop, deadline, executed, skipped, limits.instructions);
  }
}

}  // namespace target_sim
