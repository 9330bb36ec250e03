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
    : bus_(bus), clock_(clock), cycle_ns_(timing.core_cycle_ns) {}

uint32_t VleCore::get(Reg reg) const {
  unsigned n = static_cast<unsigned>(reg);
  if (n < 32) return regs_.gpr[n];
  const uint32_t* cell = special_cell(regs_, reg);
  return cell ? *cell : 1;
}

bool VleCore::set(Reg reg, uint32_t value) {
  unsigned n = static_cast<unsigned>(reg);
  uint32_t* cell = n < 32 ? &regs_.gpr[n] : special_cell(regs_, reg);
  if (!cell) return false;
  *cell = value;
  return true;
}

VleCore::Step VleCore::exception(CoreException kind, uint32_t address, AccessError error, unsigned bytes) {
  fault_ = kind;
  fault_address_ = address;
  fault_error_ = error;
  fault_bits_ = bytes * 8;
  unsigned vector = vector_machine_check;
  if (kind == CoreException::illegal_instruction) {
    regs_.srr0 = insn_pc_;
    regs_.srr1 = regs_.msr;
    regs_.esr = esr_illegal;
    vector = vector_program;
  } else {
    regs_.csrr0 = insn_pc_;
    regs_.csrr1 = regs_.msr;
    regs_.mcar = address;
    regs_.mcsr |= kind == CoreException::fetch_error ? mcsr_fetch
                  : kind == CoreException::read_error ? mcsr_read
                                                      : mcsr_write;
  }
  regs_.msr &= msr_me;
  next_pc_ = (regs_.ivpr & 0xFFFFFF00u) | (vector << 4);
  return Step::exception;
}

bool VleCore::load(uint32_t address, unsigned bytes, uint32_t& value, uint32_t& cycles) {
  ++cycles;
  AccessError e = bus_.read(address, bytes, value);
  if (e == AccessError::none) return true;
  exception(CoreException::read_error, address, e, bytes);
  return false;
}

bool VleCore::store(uint32_t address, unsigned bytes, uint32_t value, uint32_t& cycles) {
  ++cycles;
  AccessError e = bus_.write(address, bytes, value);
  if (e == AccessError::none) return true;
  exception(CoreException::write_error, address, e, bytes);
  return false;
}

void VleCore::compare(unsigned field, bool less, bool greater) {
  uint32_t bits = (less ? 8u : greater ? 4u : 2u) | ((regs_.xer & xer_so) ? 1u : 0u);
  unsigned shift = 28 - 4 * field;
  regs_.cr = (regs_.cr & ~(0xFu << shift)) | bits << shift;
}

void VleCore::record(uint32_t result) { compare(0, s32(result) < 0, s32(result) > 0); }

VleCore::Step VleCore::execute(const Insn& i, uint32_t& cycles) {
  uint32_t& d = regs_.gpr[i.rd];
  const uint32_t a = regs_.gpr[i.ra];
  const uint32_t b = regs_.gpr[i.rb];
  const uint32_t base = i.ra == 0 ? 0 : a;  // (RA|0) of the 32-bit loads and stores
  const uint32_t imm = static_cast<uint32_t>(i.imm);
  const uint32_t pc = insn_pc_;
  uint32_t value = 0;
  bool carry = false;
  auto set_carry = [&](bool c) { regs_.xer = c ? regs_.xer | xer_ca : regs_.xer & ~xer_ca; };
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
    regs_.gpr[i.ra] = ea;
    return Step::next;
  };
  auto store_update = [&](unsigned bytes) {
    uint32_t ea = a + imm;
    if (!store(ea, bytes, d, cycles)) return Step::exception;
    regs_.gpr[i.ra] = ea;
    return Step::next;
  };
  auto ok = [](bool done) { return done ? Step::next : Step::exception; };

  switch (i.op) {
    case Op::invalid:
    case Op::se_illegal: return exception(CoreException::illegal_instruction, pc, AccessError::none);
    case Op::se_isync: break;
    case Op::se_blr: next_pc_ = regs_.lr & ~1u; break;
    case Op::se_blrl: next_pc_ = regs_.lr & ~1u; regs_.lr = pc + 2; break;
    case Op::se_bctr: next_pc_ = regs_.ctr & ~1u; break;
    case Op::se_bctrl: next_pc_ = regs_.ctr & ~1u; regs_.lr = pc + 2; break;
    case Op::se_not: d = ~d; break;
    case Op::se_neg: d = 0u - d; break;
    case Op::se_mflr: d = regs_.lr; break;
    case Op::se_mtlr: regs_.lr = d; break;
    case Op::se_mfctr: d = regs_.ctr; break;
    case Op::se_mtctr: regs_.ctr = d; break;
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
    case Op::se_bc: if (cr_bit(i.bi) == (i.bo != 0)) next_pc_ = pc + imm; break;
    case Op::se_b:
      if (i.lk) regs_.lr = pc + 2;
      next_pc_ = pc + imm;
      break;
    case Op::e_b:
      if (i.lk) regs_.lr = pc + 4;
      next_pc_ = pc + imm;
      break;
    case Op::e_bc: {
      bool taken;
      if (i.bo >= 2) {
        --regs_.ctr;
        taken = (regs_.ctr != 0) == (i.bo == 2);
      } else {
        taken = cr_bit(i.bi) == (i.bo != 0);
      }
      if (i.lk) regs_.lr = pc + 4;
      if (taken) next_pc_ = pc + imm;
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
        regs_.gpr[r] = value;
      }
      break;
    case Op::e_stmw:
      for (unsigned r = i.rd, k = 0; r < 32; ++r, ++k) {
        if (!store(base + imm + 4 * k, 4, regs_.gpr[r], cycles)) return Step::exception;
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
    case Op::mfspr: d = i.imm == 1 ? regs_.xer : i.imm == 8 ? regs_.lr : regs_.ctr; break;
    case Op::mtspr: (i.imm == 1 ? regs_.xer : i.imm == 8 ? regs_.lr : regs_.ctr) = d; break;
    case Op::mfcr: d = regs_.cr; break;
    case Op::mtcrf:
      for (unsigned field = 0; field < 8; ++field) {
        uint32_t m = 0xF0000000u >> (4 * field);
        if (imm & (0x80u >> field)) regs_.cr = (regs_.cr & ~m) | (d & m);
      }
      break;
    case Op::mfmsr: d = regs_.msr; break;
    case Op::mtmsr: regs_.msr = d; break;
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
  uint32_t offset = pc - bus_.ram_base();
  bool in_ram = pc >= bus_.ram_base() && offset < bus_.ram_size() && !corrupt;
  if (in_ram) {
    if (decoded_.empty()) decoded_.resize(bus_.ram_size() / 2);
    Decoded& d = decoded_[offset / 2];
    if (d.ram_version == bus_.ram_version()) {
      insn = d.insn;
      return AccessError::none;
    }
  }
  uint16_t first = 0, second = 0;
  AccessError e = bus_.fetch(pc, first);
  if (corrupt) first = 0;
  if (e == AccessError::none && vle::is_32bit(first)) {
    fault_address = pc + 2;
    e = bus_.fetch(pc + 2, second);
  }
  if (e != AccessError::none) return e;
  insn = vle::decode(first, second);
  if (in_ram) decoded_[offset / 2] = {bus_.ram_version(), insn};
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
  bus_.sync();
  uint64_t version = bus_.version();
  uint64_t now = clock_.now_ns;
  if (loop.valid && loop.version == version && now > loop.time && loop.regs == regs_) {
    // One whole iteration changed nothing the loop can see: each further one
    // repeats it until a device event falls due or a limit is reached.
    uint64_t iteration_ns = now - loop.time;
    uint64_t iteration_count = executed - loop.executed;
    uint64_t limit = std::min(bus_.next_event(), deadline);
    uint64_t k = limit > now ? (limit - now) / iteration_ns : 0;
    if (max_instructions != never) k = std::min(k, (max_instructions - executed) / iteration_count);
    clock_.now_ns += k * iteration_ns;
    executed += k * iteration_count;
    skipped += k * iteration_count;
    now = clock_.now_ns;
  }
  loop.valid = true;
  loop.regs = regs_;
  loop.version = version;
  loop.time = now;
  loop.executed = executed;
}

RunResult VleCore::run(uint32_t start, const RunLimits& limits, std::span<const uint32_t> breakpoints,
                       bool corrupt_start) {
  const uint64_t begin = clock_.now_ns;
  const uint64_t deadline = time_add(begin, limits.time_ns);
  uint64_t executed = 0, skipped = 0;
  Loop loop;
  regs_.pc = start;
  fault_ = CoreException::none;
  fault_address_ = 0;
  fault_error_ = AccessError::none;
  fault_bits_ = 0;

  auto stop = [&](StopReason reason) {
    RunResult r;
    r.reason = reason;
    r.pc = regs_.pc;
    r.exception = fault_;
    r.fault_pc = reason == StopReason::exception ? insn_pc_ : 0;
    r.fault_address = fault_address_;
    r.access_error = fault_error_;
    r.fault_bits = fault_bits_;
    r.instructions = executed;
    r.skipped = skipped;
    r.elapsed_ns = clock_.now_ns - begin;
    r.registers = regs_;
    return r;
  };

  for (bool first = true;; first = false) {
    const uint32_t pc = regs_.pc;
    if (!first && std::find(breakpoints.begin(), breakpoints.end(), pc) != breakpoints.end()) {
      return stop(StopReason::breakpoint);
    }
    if (executed >= limits.instructions) return stop(StopReason::instruction_limit);
    if (clock_.now_ns >= deadline) return stop(StopReason::timeout);

    insn_pc_ = pc;
    next_pc_ = pc;
    uint32_t cycles = 1;
    Step step;
    Insn insn;
    uint32_t fault_address = pc;
    AccessError e = fetch(pc, corrupt_start && pc == start, insn, fault_address);
    if (e != AccessError::none) {
      step = exception(CoreException::fetch_error, fault_address, e, 2);
    } else {
      next_pc_ = pc + insn.size;
      step = execute(insn, cycles);
    }
    ++executed;
    clock_.advance(cycles * cycle_ns_);
    regs_.pc = next_pc_;
    if (step == Step::exception) return stop(StopReason::exception);
    if (next_pc_ <= pc) skip_polling(loop, deadline, executed, skipped, limits.instructions);
  }
}

}  // namespace target_sim
