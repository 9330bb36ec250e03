/*
 * Interprets VLE code from a start address until a breakpoint, a limit or an exception. run looks
 * up each instruction in a cache of decoded RAM units, or has fetch read it through the bus and
 * decode it, then execute changes the registers and counts cycles. Loads and stores in RAM bypass
 * the bus but must still raise its version and drop overwritten decoded units. Time and pc are
 * kept in run's locals and written back before the bus, the loop skipping or the caller reads
 * them. At backward branches skip_polling moves time over iterations that would change nothing.
 */
#include "vle_core.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>

namespace target_sim {

using vle::Insn;
using vle::Op;

namespace {

constexpr uint32_t xer_so = 0x80000000, xer_ca = 0x20000000;
constexpr uint32_t esr_illegal = 0x08000000;
constexpr uint32_t mcsr_fetch = 0x10, mcsr_read = 0x08, mcsr_write = 0x04;
// The one MSR bit that survives an exception here.
constexpr uint32_t msr_me = 0x1000;
// Numbers of 16-byte vector slots: 1 stands for offset 0x10 and 6 for offset 0x60 from the base in
// IVPR.
constexpr unsigned vector_machine_check = 1, vector_program = 6;

// In the order of Reg from pc on, because names and registers are converted by position. RAM_VLE
// comes last and has no cell in special_cell.
constexpr const char* special_names[] = {"pc",    "lr",    "ctr",  "xer",  "cr",   "msr",  "esr",
                                         "srr0",  "srr1",  "csrr0", "csrr1", "ivpr", "dear", "dbsr",
                                         "tsr",   "mcsr",  "mcar", "RAM_VLE"};

// The sizes must be compared first, since std::equal reads as many characters of b as a has. Only
// ASCII letters are folded, whatever the locale.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

uint32_t rotl(uint32_t v, unsigned n) {
  n &= 31;
  // A count of 0 is taken apart because a shift by 32 is undefined.
  return n ? (v << n) | (v >> (32 - n)) : v;
}

// Bits mb..me, numbered from the most significant bit, wrapping when mb > me.
uint32_t mask(unsigned mb, unsigned me) {
  // For mb 24, me 31 the two halves are 0xFF and 0xFFFFFFFF, and their common bits give 0xFF. For
  // mb 30, me 1 they are 0x3 and 0xC0000000, joined to 0xC0000003.
  uint32_t from = 0xFFFFFFFFu >> mb;
  uint32_t to = 0xFFFFFFFFu << (31 - me);
  return mb <= me ? (from & to) : (from | to);
}

// The low six bits of the count matter: 32 to 63 clear the result, while 64 shifts by 0. Masking
// with 31 keeps the C++ shift defined.
uint32_t shift_left(uint32_t v, uint32_t n) { return (n & 0x3F) > 31 ? 0 : v << (n & 31); }
uint32_t shift_right(uint32_t v, uint32_t n) { return (n & 0x3F) > 31 ? 0 : v >> (n & 31); }

// Arithmetic shift right by n (0..63); carry when a negative value loses 1 bits.
uint32_t shift_arith(uint32_t v, uint32_t n, bool& carry) {
  int32_t s = static_cast<int32_t>(v);
  n &= 0x3F;
  // Every value bit is shifted out and the sign fills the word. A negative value has at least its
  // sign bit set, so it always carries.
  if (n > 31) {
    carry = s < 0;
    return s < 0 ? 0xFFFFFFFFu : 0;
  }
  // -3 shifted by 1 loses a 1 bit and gives -2 with carry; -4 gives -2 without.
  carry = s < 0 && n != 0 && (v & ((1u << n) - 1)) != 0;
  return static_cast<uint32_t>(s >> n);
}

int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// The cell of a register other than a GPR, in the order of Reg; null for
// ram_vle. Regs is CoreRegisters, const or not.
template <class Regs>
auto special_cell(Regs& r, Reg reg) -> decltype(&r.pc) {
  // Must follow the order of Reg and special_names.
  decltype(&r.pc) cells[] = {&r.pc,   &r.lr,    &r.ctr,   &r.xer,  &r.cr,   &r.msr,  &r.esr,  &r.srr0, &r.srr1,
                             &r.csrr0, &r.csrr1, &r.ivpr, &r.dear, &r.dbsr, &r.tsr, &r.mcsr, &r.mcar};
  // For a GPR the difference wraps to a large number, so it gives null like ram_vle.
  unsigned i = static_cast<unsigned>(reg) - static_cast<unsigned>(Reg::pc);
  return i < std::size(cells) ? cells[i] : nullptr;
}
// Counts from the most significant bit: bit(0) is 0x80000000 and bit(31) is 1.
uint32_t bit(unsigned n) { return 0x80000000u >> n; }

uint32_t load_be(const uint8_t* p, unsigned bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] << 8 | p[1]);
    // The top byte is made unsigned before its shift, since as an int a value of 0x80 or more
    // would not fit.
    default: return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  }
}

void store_be(uint8_t* p, unsigned bytes, uint32_t value) {
  switch (bytes) {
    case 1:
      p[0] = static_cast<uint8_t>(value);
      break;
    case 2:
      p[0] = static_cast<uint8_t>(value >> 8);
      p[1] = static_cast<uint8_t>(value);
      break;
    default:
      p[0] = static_cast<uint8_t>(value >> 24);
      p[1] = static_cast<uint8_t>(value >> 16);
      p[2] = static_cast<uint8_t>(value >> 8);
      p[3] = static_cast<uint8_t>(value);
      break;
  }
}

// The GPRs an instruction may write (a superset): its first register
// operand unless it only reads it (stores, compares, moves to other
// registers) or has none (branches), the base of an update form, and from
// the first register up for a load multiple.
uint32_t gpr_writes(const Insn& i) {
  switch (i.op) {
    case Op::invalid:
    case Op::se_illegal:
    case Op::se_isync:
    case Op::se_blr:
    case Op::se_blrl:
    case Op::se_bctr:
    case Op::se_bctrl:
    case Op::se_bc:
    case Op::se_b:
    case Op::e_b:
    case Op::e_bc:
    case Op::se_mtlr:
    case Op::se_mtctr:
    case Op::mtspr:
    case Op::mtcrf:
    case Op::mtmsr:
    case Op::se_cmp:
    case Op::se_cmpl:
    case Op::se_cmph:
    case Op::se_cmphl:
    case Op::se_cmpli:
    case Op::se_cmpi:
    case Op::se_btsti:
    case Op::e_cmp16i:
    case Op::e_cmpl16i:
    case Op::e_cmph16i:
    case Op::e_cmphl16i:
    case Op::e_cmpi:
    case Op::e_cmpli:
    case Op::cmp:
    case Op::cmpl:
    case Op::se_stb:
    case Op::se_sth:
    case Op::se_stw:
    case Op::e_stb:
    case Op::e_sth:
    case Op::e_stw:
    case Op::stbx:
    case Op::sthx:
    case Op::stwx:
    case Op::e_stmw:
      return 0;
    case Op::e_stbu:
    case Op::e_sthu:
    case Op::e_stwu:
      // A store only reads rd, but the update form writes the new address to its base.
      return 1u << i.ra;
    case Op::e_lbzu:
    case Op::e_lhzu:
    case Op::e_lhau:
    case Op::e_lwzu:
      return 1u << i.rd | 1u << i.ra;
    case Op::e_lmw:
      // For rd 29 this is 0xE0000000, that is r29 to r31.
      return ~0u << i.rd;
    default:
      // An operation that writes other registers needs a case of its own. Left to this default,
      // its changes could go unnoticed in Loop::same_registers and a loop that still makes
      // progress could be skipped.
      return 1u << i.rd;
  }
}

}  // namespace

std::optional<Reg> reg_by_name(std::string_view name) {
  if (name.size() >= 2 && (name[0] == 'r' || name[0] == 'R')) {
    std::string_view digits = name.substr(1);
    // At most two digits and no leading zero, so "r7" is accepted while "r07" falls through to the
    // special names and is not found.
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
  // The one number a text may show: the time for a time-out, the instruction count for the limit.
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
      // Empty for an illegal instruction, which is raised with AccessError::none; the colon is
      // then left out as well.
      std::string detail = access_error_text(r.access_error, r.fault_address, r.fault_bits);
      std::snprintf(text, sizeof text, "%s at 0x%08x%s%s", what, r.fault_pc, detail.empty() ? "" : ": ",
                    detail.c_str());
      break;
    }
  }
  return text;
}

// The core keeps a raw pointer to the bus's RAM bytes, so the bus must outlive it and its RAM must
// not be resized.
VleCore::VleCore(TargetBus& bus, SimClock& clock, const Timing& timing)
    : m_bus(bus),
      m_clock(clock),
      m_cycle_ns(timing.core_cycle_ns),
      m_ram(bus.ram().data()),
      m_ram_base(bus.ram_base()),
      m_ram_size(bus.ram_size()) {}

uint32_t VleCore::get(Reg reg) const {
  unsigned n = static_cast<unsigned>(reg);
  if (n < 32) return m_regs.gpr[n];
  const uint32_t* cell = special_cell(m_regs, reg);
  // The register without a cell, ram_vle, always reads as 1, and set refuses it.
  return cell ? *cell : 1;
}

bool VleCore::set(Reg reg, uint32_t value) {
  unsigned n = static_cast<unsigned>(reg);
  uint32_t* cell = n < 32 ? &m_regs.gpr[n] : special_cell(m_regs, reg);
  if (!cell) return false;
  *cell = value;
  return true;
}

// The state the interrupt leaves, but for the instruction's address in SRR0
// or CSRR0, which run saves.
VleCore::Step VleCore::exception(CoreException kind, uint32_t address, AccessError error, unsigned bytes) {
  // Kept in members because execute returns only a Step; run copies them into its RunResult.
  m_fault = kind;
  m_fault_address = address;
  m_fault_error = error;
  m_fault_bits = bytes * 8;
  unsigned vector = vector_machine_check;
  if (kind == CoreException::illegal_instruction) {
    // The old MSR has to be saved, here or in CSRR1, before it is cut down below.
    m_regs.srr1 = m_regs.msr;
    m_regs.esr = esr_illegal;
    vector = vector_program;
  } else {
    m_regs.csrr1 = m_regs.msr;
    m_regs.mcar = address;
    // Causes add up in MCSR over several exceptions, whereas ESR is overwritten each time.
    m_regs.mcsr |= kind == CoreException::fetch_error ? mcsr_fetch
                  : kind == CoreException::read_error ? mcsr_read
                                                      : mcsr_write;
  }
  m_regs.msr &= msr_me;
  // With IVPR 0x40001000 an illegal instruction gives 0x40001060. The low 8 bits of IVPR are
  // ignored. run ends with pc at this address and does not execute the handler.
  m_vector = (m_regs.ivpr & 0xFFFFFF00u) | (vector << 4);
  return Step::exception;
}

// Loads and stores within RAM go straight to its bytes; a store there drops
// the decoded units it overwrites. Everything else goes through the bus at
// the clock's time.
inline bool VleCore::load(uint32_t address, unsigned bytes, uint32_t& value, uint32_t& cycles, uint64_t now) {
  // Each access costs a cycle on top of the instruction's own, even when it fails.
  ++cycles;
  uint32_t offset = address - m_ram_base;
  // An address below RAM wraps to a large offset and fails the first test. The space left is
  // compared with bytes, because offset + bytes could overflow.
  if (offset < m_ram_size && m_ram_size - offset >= bytes) {
    value = load_be(m_ram + offset, bytes);
    return true;
  }
  // The bus works at the clock's time, which lags behind run's local time until it is stored here.
  m_clock.now_ns = now;
  uint32_t from_bus = 0;
  bool done = load_from_bus(address, bytes, from_bus);
  value = from_bus;
  return done;
}

inline bool VleCore::store(uint32_t address, unsigned bytes, uint32_t value, uint32_t& cycles, uint64_t now) {
  ++cycles;
  uint32_t offset = address - m_ram_base;
  if (offset < m_ram_size && m_ram_size - offset >= bytes) {
    store_be(m_ram + offset, bytes, value);
    // Without this count a loop whose only effect is on RAM would look unchanged to skip_polling.
    m_bus.ram_stored();
    // Without this, code that rewrites itself would go on running from its old decoded form.
    forget_code(offset, bytes);
    return true;
  }
  m_clock.now_ns = now;
  return store_to_bus(address, bytes, value);
}

bool VleCore::load_from_bus(uint32_t address, unsigned bytes, uint32_t& value) {
  AccessError e = m_bus.read(address, bytes, value);
  if (e == AccessError::none) return true;
  // Raises the exception here, so a caller that gets false only has to return Step::exception.
  exception(CoreException::read_error, address, e, bytes);
  return false;
}

bool VleCore::store_to_bus(uint32_t address, unsigned bytes, uint32_t value) {
  AccessError e = m_bus.write(address, bytes, value);
  if (e == AccessError::none) return true;
  exception(CoreException::write_error, address, e, bytes);
  return false;
}

// Drops every decoded unit that overlaps bytes offset.. of RAM: those that
// start in them and a 32-bit one that starts just before. Only lines that
// hold a unit of this run's need looking at.
void VleCore::forget_code(uint32_t offset, unsigned bytes) {
  uint32_t end = offset + bytes - 1;
  // fetch marks the line of a unit's first and of its last byte, so a unit that reaches in from
  // the line before is noticed too.
  if (m_code_lines[offset / code_line] != m_generation && m_code_lines[end / code_line] != m_generation) return;
  // A 4-byte unit covering offset starts at offset - 3 at the earliest. A 4-byte store at 0x100
  // clears the entries 0x7E to 0x81, the units at 0xFC to 0x102. Dropping one too many only costs
  // another decode. Generation 0 is never current.
  uint32_t first = offset < 3 ? 0 : (offset - 3) >> 1;
  for (uint32_t i = first; i <= end >> 1; ++i) m_decoded[i].generation = 0;
}

void VleCore::compare(unsigned field, bool less, bool greater) {
  // The four bits are less, greater, equal and a copy of XER's SO. Equal is what remains when
  // neither flag is given.
  uint32_t bits = (less ? 8u : greater ? 4u : 2u) | ((m_regs.xer & xer_so) ? 1u : 0u);
  // Field 0 is the top four bits of CR. "Less" in field 1 is 8 shifted by 24, or 0x08000000.
  unsigned shift = 28 - 4 * field;
  m_regs.cr = (m_regs.cr & ~(0xFu << shift)) | bits << shift;
}

void VleCore::record(uint32_t result) { compare(0, s32(result) < 0, s32(result) > 0); }

// next_pc comes in as the address after the instruction, and only branches change it. cycles grows
// with each load and store. Cases that break have succeeded; those that can fault return their
// Step themselves.
inline VleCore::Step VleCore::execute(const Insn& i, uint32_t pc, uint32_t& next_pc, uint32_t& cycles,
                                      uint64_t now) {
  // A reference to the first operand, which may be the same register as ra or rb. The lambdas
  // below read at the time of the call, so each case must take its inputs before it writes d.
  uint32_t& d = m_regs.gpr[i.rd];
  // The other operands, read only by the instructions that take them.
  auto a = [&] { return m_regs.gpr[i.ra]; };
  auto b = [&] { return m_regs.gpr[i.rb]; };
  auto base = [&] { return i.ra == 0 ? 0 : a(); };  // (RA|0) of the 32-bit loads and stores
  // Unsigned arithmetic wraps, so adding a negative immediate such as -8, 0xFFFFFFF8, subtracts 8
  // as intended.
  const uint32_t imm = static_cast<uint32_t>(i.imm);
  uint32_t value = 0;
  bool carry = false;
  auto set_carry = [&](bool c) { m_regs.xer = c ? m_regs.xer | xer_ca : m_regs.xer & ~xer_ca; };
  auto result = [&](uint32_t v) {
    d = v;
    if (i.rc) record(v);
  };
  auto load_to = [&](uint32_t ea, unsigned bytes, bool sign) {
    uint32_t loaded;
    // On failure the target register keeps its old value.
    if (!load(ea, bytes, loaded, cycles, now)) return false;
    d = sign && bytes == 2 ? static_cast<uint32_t>(static_cast<int16_t>(loaded)) : loaded;
    return true;
  };
  auto load_update = [&](unsigned bytes, bool sign) {
    // The address is taken before the load, which may overwrite the base. The base is updated only
    // after success, so a faulting access leaves it as it was.
    uint32_t ea = a() + imm;
    if (!load_to(ea, bytes, sign)) return Step::exception;
    m_regs.gpr[i.ra] = ea;
    return Step::next;
  };
  auto store_update = [&](unsigned bytes) {
    uint32_t ea = a() + imm;
    // Stored before the base is updated: when both operands are the same register, as in pushing a
    // stack frame with r1, its old value goes to memory.
    if (!store(ea, bytes, d, cycles, now)) return Step::exception;
    m_regs.gpr[i.ra] = ea;
    return Step::next;
  };
  auto ok = [](bool done) { return done ? Step::next : Step::exception; };

  switch (i.op) {
    case Op::invalid:
    case Op::se_illegal: return exception(CoreException::illegal_instruction, pc, AccessError::none);
    case Op::se_isync: break;
    case Op::se_blr: next_pc = m_regs.lr & ~1u; break;
    // The target must be read from LR before LR receives the return address.
    case Op::se_blrl: next_pc = m_regs.lr & ~1u; m_regs.lr = pc + 2; break;
    case Op::se_bctr: next_pc = m_regs.ctr & ~1u; break;
    case Op::se_bctrl: next_pc = m_regs.ctr & ~1u; m_regs.lr = pc + 2; break;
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
    case Op::se_mfar: d = b(); break;
    case Op::se_add: d += b(); break;
    case Op::se_mullw: d *= b(); break;
    case Op::se_sub: d -= b(); break;
    // The reverse of se_sub: the first operand is what is subtracted.
    case Op::se_subf: d = b() - d; break;
    case Op::se_cmp: compare(0, s32(d) < s32(b()), s32(d) > s32(b())); break;
    case Op::se_cmpl: compare(0, d < b(), d > b()); break;
    // Only the low halves count, signed here and unsigned in the next case.
    case Op::se_cmph: compare(0, int16_t(d) < int16_t(b()), int16_t(d) > int16_t(b())); break;
    case Op::se_cmphl: compare(0, uint16_t(d) < uint16_t(b()), uint16_t(d) > uint16_t(b())); break;
    case Op::se_addi: d += imm; break;
    case Op::se_cmpli: compare(0, d < imm, d > imm); break;
    case Op::se_subi: result(d - imm); break;
    case Op::se_cmpi: compare(0, s32(d) < i.imm, s32(d) > i.imm); break;
    // 5 gives 0x1F. 0 stands for all 32 ones, which the shift could not produce.
    case Op::se_bmaski: d = imm == 0 ? 0xFFFFFFFFu : (1u << imm) - 1; break;
    case Op::se_andi: d &= imm; break;
    case Op::se_srw: d = shift_right(d, b()); break;
    case Op::se_sraw: d = shift_arith(d, b(), carry); set_carry(carry); break;
    case Op::se_slw: d = shift_left(d, b()); break;
    case Op::se_or: d |= b(); break;
    case Op::se_andc: d &= ~b(); break;
    case Op::se_and: result(d & b()); break;
    case Op::se_li: d = imm; break;
    case Op::se_bclri: d &= ~bit(imm); break;
    case Op::se_bgeni: d = bit(imm); break;
    case Op::se_bseti: d |= bit(imm); break;
    // A set bit shows as "greater" and a clear one as "equal", so a following branch can test
    // either.
    case Op::se_btsti: compare(0, false, (d & bit(imm)) != 0); break;
    case Op::se_srwi: d >>= imm; break;
    case Op::se_srawi: d = shift_arith(d, imm, carry); set_carry(carry); break;
    case Op::se_slwi: d <<= imm; break;
    case Op::se_lbz: return ok(load_to(a() + imm, 1, false));
    case Op::se_lhz: return ok(load_to(a() + imm, 2, false));
    case Op::se_lwz: return ok(load_to(a() + imm, 4, false));
    case Op::se_stb: return ok(store(a() + imm, 1, d, cycles, now));
    case Op::se_sth: return ok(store(a() + imm, 2, d, cycles, now));
    case Op::se_stw: return ok(store(a() + imm, 4, d, cycles, now));
    // bo tells which state of the CR bit takes the branch. The displacement counts from the branch
    // itself, not from the next instruction.
    case Op::se_bc: if (cr_bit(i.bi) == (i.bo != 0)) next_pc = pc + imm; break;
    case Op::se_b:
      if (i.lk) m_regs.lr = pc + 2;
      next_pc = pc + imm;
      break;
    case Op::e_b:
      if (i.lk) m_regs.lr = pc + 4;
      next_pc = pc + imm;
      break;
    case Op::e_bc: {
      bool taken;
      if (i.bo >= 2) {
        // CTR is lowered first and then tested: bo 2 branches while it is not 0, bo 3 when it has
        // become 0. A CTR of 1 thus ends a bo 2 loop, and a CTR of 0 wraps to 0xFFFFFFFF and
        // branches.
        --m_regs.ctr;
        taken = (m_regs.ctr != 0) == (i.bo == 2);
      } else {
        taken = cr_bit(i.bi) == (i.bo != 0);
      }
      // LR is written whether or not the branch is taken.
      if (i.lk) m_regs.lr = pc + 4;
      if (taken) next_pc = pc + imm;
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
    case Op::e_add16i: d = a() + imm; break;
    case Op::e_addi: result(a() + imm); break;
    // a + imm leaves 32 bits exactly when a > ~imm: for imm 1 only a = 0xFFFFFFFF carries. The
    // carry is worked out first because d may be the register a.
    case Op::e_addic: set_carry(a() > ~imm); result(a() + imm); break;
    case Op::e_mulli: d = a() * imm; break;
    // Carry means no borrow. For 5 - 3 the sum is 0xFFFFFFFC + 5 + 1 = 0x100000002, which carries;
    // for 5 - 6 it is 0xFFFFFFFF, which does not.
    case Op::e_subfic: set_carry(uint64_t{~a()} + imm + 1 > 0xFFFFFFFFu); result(imm - a()); break;
    case Op::e_andi: result(a() & imm); break;
    case Op::e_ori: result(a() | imm); break;
    case Op::e_xori: result(a() ^ imm); break;
    case Op::e_cmpi: compare(i.crf, s32(d) < i.imm, s32(d) > i.imm); break;
    case Op::e_cmpli: compare(i.crf, d < imm, d > imm); break;
    case Op::e_lbz: return ok(load_to(base() + imm, 1, false));
    case Op::e_lhz: return ok(load_to(base() + imm, 2, false));
    case Op::e_lha: return ok(load_to(base() + imm, 2, true));
    case Op::e_lwz: return ok(load_to(base() + imm, 4, false));
    case Op::e_stb: return ok(store(base() + imm, 1, d, cycles, now));
    case Op::e_sth: return ok(store(base() + imm, 2, d, cycles, now));
    case Op::e_stw: return ok(store(base() + imm, 4, d, cycles, now));
    case Op::e_lbzu: return load_update(1, false);
    case Op::e_lhzu: return load_update(2, false);
    case Op::e_lhau: return load_update(2, true);
    case Op::e_lwzu: return load_update(4, false);
    case Op::e_stbu: return store_update(1);
    case Op::e_sthu: return store_update(2);
    case Op::e_stwu: return store_update(4);
    case Op::e_lmw: {
      // Computed once, since the loads may overwrite the base register on their way up to r31.
      const uint32_t ea = base() + imm;
      for (unsigned r = i.rd, k = 0; r < 32; ++r, ++k) {
        // A fault part of the way leaves the registers loaded so far changed.
        if (!load(ea + 4 * k, 4, value, cycles, now)) return Step::exception;
        m_regs.gpr[r] = value;
      }
      break;
    }
    case Op::e_stmw: {
      const uint32_t ea = base() + imm;
      for (unsigned r = i.rd, k = 0; r < 32; ++r, ++k) {
        if (!store(ea + 4 * k, 4, m_regs.gpr[r], cycles, now)) return Step::exception;
      }
      break;
    }
    // With sh 8, mb 24 and me 31, 0x12345678 rotates to 0x34567812 and yields its former top byte,
    // 0x12.
    case Op::e_rlwinm: d = rotl(a(), i.sh) & mask(i.mb, i.me); break;
    case Op::e_rlwimi: {
      uint32_t m = mask(i.mb, i.me);
      // Bits outside the mask keep what d held.
      d = (rotl(a(), i.sh) & m) | (d & ~m);
      break;
    }
    case Op::add: result(a() + b()); break;
    case Op::subf: result(b() - a()); break;
    case Op::neg: result(0u - a()); break;
    case Op::mullw: result(a() * b()); break;
    case Op::and_: result(a() & b()); break;
    case Op::andc: result(a() & ~b()); break;
    case Op::nor: result(~(a() | b())); break;
    case Op::eqv: result(~(a() ^ b())); break;
    case Op::xor_: result(a() ^ b()); break;
    case Op::orc: result(a() | ~b()); break;
    case Op::or_: result(a() | b()); break;
    case Op::nand: result(~(a() & b())); break;
    case Op::slw: result(shift_left(a(), b())); break;
    case Op::srw: result(shift_right(a(), b())); break;
    case Op::sraw: value = shift_arith(a(), b(), carry); set_carry(carry); result(value); break;
    case Op::srawi: value = shift_arith(a(), i.sh, carry); set_carry(carry); result(value); break;
    case Op::extsb: result(static_cast<uint32_t>(static_cast<int8_t>(a()))); break;
    case Op::extsh: result(static_cast<uint32_t>(static_cast<int16_t>(a()))); break;
    case Op::e_slwi: result(a() << i.sh); break;
    case Op::e_srwi: result(a() >> i.sh); break;
    case Op::e_rlwi: result(rotl(a(), i.sh)); break;
    case Op::e_rlw: result(rotl(a(), b())); break;
    case Op::cmp: compare(i.crf, s32(d) < s32(b()), s32(d) > s32(b())); break;
    case Op::cmpl: compare(i.crf, d < b(), d > b()); break;
    // 1 selects XER and 8 LR; any other number is taken as CTR.
    case Op::mfspr: d = i.imm == 1 ? m_regs.xer : i.imm == 8 ? m_regs.lr : m_regs.ctr; break;
    case Op::mtspr: (i.imm == 1 ? m_regs.xer : i.imm == 8 ? m_regs.lr : m_regs.ctr) = d; break;
    case Op::mfcr: d = m_regs.cr; break;
    case Op::mtcrf:
      for (unsigned field = 0; field < 8; ++field) {
        uint32_t m = 0xF0000000u >> (4 * field);
        // The highest of the eight mask bits stands for field 0: an imm of 0x80 copies just the
        // top four bits of d.
        if (imm & (0x80u >> field)) m_regs.cr = (m_regs.cr & ~m) | (d & m);
      }
      break;
    case Op::mfmsr: d = m_regs.msr; break;
    case Op::mtmsr: m_regs.msr = d; break;
    case Op::lbzx: return ok(load_to(base() + b(), 1, false));
    case Op::lhzx: return ok(load_to(base() + b(), 2, false));
    case Op::lwzx: return ok(load_to(base() + b(), 4, false));
    case Op::stbx: return ok(store(base() + b(), 1, d, cycles, now));
    case Op::sthx: return ok(store(base() + b(), 2, d, cycles, now));
    case Op::stwx: return ok(store(base() + b(), 4, d, cycles, now));
  }
  return Step::next;
}

void VleCore::new_generation() {
  if (m_decoded.empty()) {
    // One entry for each halfword, as instructions start at even addresses. The extra entry keeps
    // the vector from being empty, so it is allocated only at the first run.
    m_decoded.resize(m_ram_size / 2 + 1);
    m_code_lines.resize(m_ram_size / code_line + 1);
  }
  // Raising the number makes every cached unit stale at once. When it wraps, old entries could
  // match again, so they are cleared, and 0 stays reserved for dropped units.
  if (++m_generation == 0) {
    for (Decoded& d : m_decoded) d.generation = 0;
    std::fill(m_code_lines.begin(), m_code_lines.end(), 0);
    m_generation = 1;
  }
}

// Fetches and decodes the instruction at pc, for the cache when it lies
// wholly in RAM, is not corrupted and holds no breakpoint (so that a cached
// unit never needs the breakpoint search); null, with the fetch error
// raised, when the fetch fails.
const VleCore::Decoded* VleCore::fetch(uint32_t pc, bool corrupt, std::span<const uint32_t> breakpoints) {
  uint32_t fault_address = pc;
  AccessError error = AccessError::unmapped;
  uint16_t first = 0, second = 0;
  // An odd pc is not fetched at all and keeps the error unmapped from above.
  if ((pc & 1) == 0) {
    error = m_bus.fetch(pc, first);
    if (corrupt) first = 0;
    if (error == AccessError::none && vle::is_32bit(first)) {
      // If only the second half cannot be fetched, the fault is reported at its address, not at
      // pc.
      fault_address = pc + 2;
      error = m_bus.fetch(pc + 2, second);
    }
  }
  if (error != AccessError::none) {
    exception(CoreException::fetch_error, fault_address, error, 2);
    return nullptr;
  }
  Insn insn = vle::decode(first, second);
  uint32_t offset = pc - m_ram_base;
  // The breakpoint test matters for a run that starts on a breakpoint: uncached, the instruction
  // is searched for again when a loop comes back to it, and the run stops there.
  bool cacheable = !corrupt && offset < m_ram_size && m_ram_size - offset >= insn.size &&
                   std::find(breakpoints.begin(), breakpoints.end(), pc) == breakpoints.end();
  if (!cacheable) {
    // A single slot, overwritten by the next uncached fetch; run uses the result before it fetches
    // again.
    m_uncached = {m_generation, gpr_writes(insn), insn};
    return &m_uncached;
  }
  m_code_lines[offset / code_line] = m_generation;
  m_code_lines[(offset + insn.size - 1) / code_line] = m_generation;
  Decoded& d = m_decoded[offset >> 1];
  d = {m_generation, gpr_writes(insn), insn};
  return &d;
}

// The state at the last backward branch: the registers an instruction can
// change (the others change only at an exception, which ends the run), what
// the bus's reads could see, and the time.
struct VleCore::Loop {
  bool valid = false;
  std::array<uint32_t, 32> gpr{};
  uint32_t pc = 0, lr = 0, ctr = 0, xer = 0, cr = 0, msr = 0;
  uint64_t version = 0;
  uint64_t time = 0;
  uint64_t executed = 0;

  // Whether the registers are as they were kept, which they replace. Of the
  // GPRs only those written since (the mask `written`) can differ. Each is
  // taken a word at a time, as the instructions stored it.
  bool same_registers(const CoreRegisters& r, uint32_t written) {
    bool same = valid;
    // At the first backward branch nothing has been kept yet, so all 32 registers are copied.
    if (!valid) written = ~0u;
    // Each round handles the lowest set bit and then clears it.
    for (uint32_t m = written; m != 0; m &= m - 1) {
      unsigned n = static_cast<unsigned>(std::countr_zero(m));
      uint32_t v = r.gpr[n];
      same = same && v == gpr[n];
      // Copied even after a difference was found, or the next comparison would use a mix of old
      // and new registers.
      gpr[n] = v;
    }
    auto keep = [&same](uint32_t& kept, uint32_t v) {
      same = same && v == kept;
      kept = v;
    };
    keep(pc, r.pc);
    keep(lr, r.lr);
    keep(ctr, r.ctr);
    keep(xer, r.xer);
    keep(cr, r.cr);
    keep(msr, r.msr);
    valid = true;
    return same;
  }
};

// At a backward branch, with the clock and pc up to date. When one whole
// iteration since the last one changed nothing the loop can see (the same
// registers and bus version), each further one repeats it until a device
// event falls due or a limit is reached, and the core moves on by as many;
// returns how many instructions it passed over.
inline uint64_t VleCore::skip_polling(Loop& loop, uint32_t written, uint64_t deadline, uint64_t executed,
                                      uint64_t max_instructions) {
  // Called first and in every case, because it also refreshes the kept registers.
  bool same = loop.same_registers(m_regs, written);
  uint64_t now = m_clock.now_ns;
  // Device changes that fell due during the iteration must be in the version before it is
  // compared.
  m_bus.sync();
  uint64_t version = m_bus.version();
  uint64_t passed = 0;
  // Time must have moved on, as its difference is the divisor in pass_iterations.
  if (same && loop.version == version && now > loop.time) {
    passed = pass_iterations(now - loop.time, executed - loop.executed, deadline, executed, max_instructions);
    now = m_clock.now_ns;
  }
  // Kept as of after the skip, so that the next comparison again measures one iteration that was
  // really executed.
  loop.version = version;
  loop.time = now;
  loop.executed = executed + passed;
  return passed;
}

// Moves the clock on by as many whole iterations as fit before the next
// device event and the limits; returns the instructions passed over.
uint64_t VleCore::pass_iterations(uint64_t iteration_ns, uint64_t iteration_count, uint64_t deadline,
                                  uint64_t executed, uint64_t max_instructions) {
  uint64_t now = m_clock.now_ns;
  uint64_t limit = std::min(m_bus.next_event(), deadline);
  // From 1000 to a limit of 1950 with iterations of 300, k is 3 and the clock goes to 1900; the
  // rest is executed normally, so the event is met at the right instruction. A limit already
  // reached gives 0 instead of a wrapped difference.
  uint64_t k = limit > now ? (limit - now) / iteration_ns : 0;
  // With 60 instructions left and 7 in an iteration, at most 8 iterations are passed. The count is
  // at least 1, as the branch itself belongs to it.
  if (max_instructions != never) k = std::min(k, (max_instructions - executed) / iteration_count);
  m_clock.now_ns += k * iteration_ns;
  return k * iteration_count;
}

RunResult VleCore::run(uint32_t start, const RunLimits& limits, std::span<const uint32_t> breakpoints,
                       bool corrupt_start) {
  const uint64_t begin = m_clock.now_ns;
  const uint64_t deadline = time_add(begin, limits.time_ns);
  const uint64_t max_instructions = limits.instructions;
  uint64_t executed = 0, skipped = 0;
  uint64_t check_at = 0;  // the count of instructions at which the limits are looked at again
  uint32_t fault_pc = 0;
  uint32_t written = 0;  // GPRs written since the last backward branch
  Loop loop;
  // Between runs RAM may be written through the bus without forget_code, and breakpoints may
  // change, so no decoded unit may outlive a run.
  new_generation();
  // Taken only now, since new_generation may have just allocated the cache.
  const Decoded* const decoded = m_decoded.data();
  const uint32_t generation = m_generation, ram_base = m_ram_base, ram_size = m_ram_size;
  const uint64_t cycle_ns = m_cycle_ns;
  m_fault = CoreException::none;
  m_fault_address = 0;
  m_fault_error = AccessError::none;
  m_fault_bits = 0;
  // The clock and pc live here; the clock's and the registers' copies are
  // brought up to date where anything else reads them.
  uint64_t now = begin;
  uint32_t pc = start;

  auto stop = [&](StopReason reason) {
    m_clock.now_ns = now;
    m_regs.pc = pc;
    RunResult r;
    r.reason = reason;
    r.pc = pc;
    r.exception = m_fault;
    r.fault_pc = fault_pc;
    r.fault_address = m_fault_address;
    r.access_error = m_fault_error;
    r.fault_bits = m_fault_bits;
    // Includes the skipped instructions, which are also given apart.
    r.instructions = executed;
    r.skipped = skipped;
    r.elapsed_ns = now - begin;
    r.registers = m_regs;
    return r;
  };

  // The first instruction is never in the cache of the new generation, so
  // the breakpoint search below sees every instruction but that one.
  for (bool first = true;; first = false) {
    const uint32_t offset = pc - ram_base;
    const Decoded* unit = offset < ram_size && decoded[offset >> 1].generation == generation ? &decoded[offset >> 1]
                                                                                              : nullptr;
    // A cached unit has no breakpoint, so only uncached ones are searched. The first instruction
    // is exempt, which lets a run go on from the breakpoint it stopped at. A breakpoint takes
    // precedence over a limit reached at the same time.
    if (!unit && !first && std::find(breakpoints.begin(), breakpoints.end(), pc) != breakpoints.end()) {
      return stop(StopReason::breakpoint);
    }
    if (executed >= check_at) {
      if (executed >= max_instructions) return stop(StopReason::instruction_limit);
      if (now >= deadline) return stop(StopReason::timeout);
      check_at = executed + 1 + within_limits(now, deadline, max_instructions - executed);
    }

    uint32_t next_pc = pc;
    uint32_t cycles = 1;
    // Stays so when the fetch fails, and the failed instruction still counts and costs one cycle.
    Step step = Step::exception;
    if (!unit) {
      m_clock.now_ns = now;
      unit = fetch(pc, corrupt_start && first, breakpoints);
    }
    if (unit) {
      next_pc = pc + unit->insn.size;
      written |= unit->writes;
      step = execute(unit->insn, pc, next_pc, cycles, now);
    }
    ++executed;
    now = time_add(now, cycles * cycle_ns);
    if (step == Step::exception) {
      // The interrupt saves the instruction's address.
      (m_fault == CoreException::illegal_instruction ? m_regs.srr0 : m_regs.csrr0) = pc;
      fault_pc = pc;
      // The result's pc is thus the handler's address, while fault_pc names the instruction.
      pc = m_vector;
      return stop(StopReason::exception);
    }
    // A branch to itself counts as backward, so a one-instruction wait loop can be skipped too.
    const bool backward = next_pc <= pc;
    pc = next_pc;
    if (backward) {
      m_clock.now_ns = now;
      m_regs.pc = pc;
      uint64_t passed = skip_polling(loop, written, deadline, executed, max_instructions);
      // The kept registers are now current, so the record of changes starts afresh.
      written = 0;
      if (passed != 0) {
        executed += passed;
        skipped += passed;
        now = m_clock.now_ns;
        // Time has jumped, so the earlier forecast no longer holds and the limits are checked
        // before the next instruction.
        check_at = executed;
      }
    }
  }
}

// How many instructions after this one surely start before the deadline
// (each takes at most 1 + 32 cycles) and stay within the instructions left.
uint64_t VleCore::within_limits(uint64_t now, uint64_t deadline, uint64_t instructions_left) const {
  constexpr uint64_t most_cycles = 33;
  // Keeps the product below from overflowing; 0 means the limits are checked before every
  // instruction.
  if (m_cycle_ns > never / most_cycles) return 0;
  uint64_t by_time = (deadline - now) / (m_cycle_ns * most_cycles);
  // With cycles of 10 ns an instruction takes at most 330 ns, so 1000 ns left give 3 and the
  // result is 2 after this one. The caller has already checked both limits, so at least one
  // instruction is left and the subtraction cannot wrap.
  return by_time == 0 ? 0 : std::min(by_time, instructions_left) - 1;
}

}  // namespace target_sim
