/*
 * Turns PowerPC VLE machine code into Insn records and those records into assembler text. decode
 * builds one word from the two units or takes the first alone, then narrows by the top bits to a
 * group decoder, which picks the Op from a table or switch and fills in registers and immediate.
 * Bit patterns outside the covered set come back as Op::invalid with their size still set.
 * disassemble goes the other way: op_info maps the Op to a name and a Form, and the Form chooses
 * the operand layout. No state is kept between calls, so a new Op needs an enumerator, a decoder
 * entry and an op_info case that agree.
 */
#include "vle_decode.h"

#include <cstdio>

namespace target_sim::vle {

namespace {

// How an instruction's operands are written.
enum class Form : uint8_t {
  none,       // se_blr
  r,          // se_not r3
  rr,         // se_mr r3,r4            rd, rb
  r_imm,      // se_li r3,5             rd, imm
  rrr,        // add r3,r4,r5           rd, ra, rb
  rr2,        // neg r3,r4              rd, ra
  rr_imm,     // e_addi r3,r4,-1        rd, ra, imm
  rr_sh,      // srawi r3,r4,5          rd, ra, sh
  mem,        // e_lwz r3,4(r4)         rd, imm(ra), "0" for r0 as base
  se_mem,     // se_lwz r3,4(r4)        rd, imm(ra)
  memx,       // lwzx r3,r4,r5          rd, ra ("0" for r0), rb
  cmp_imm,    // e_cmpi cr0,r3,5        crf, rd, imm
  cmp,        // cmpw cr1,r3,r4         [crf,] rd, rb
  // Unlike cmp_imm, this layout leaves the CR field out of the text when it is cr0.
  rlw,        // e_rlwinm r3,r4,8,0,23  rd, ra, sh, mb, me
  branch,     // e_b 0x100
  bc32,       // e_beq cr1,0x100
  bc16,       // se_bne 0x100
  spr,        // mflr r3, mtctr r3
  mtcrf,      // mtcrf 128,r3
};

// The name carries no record dot; disassemble adds that from Insn::rc. The form decides which Insn
// fields reach the text, so a wrong form prints fields that the decoder left at zero.
struct OpInfo {
  const char* name;
  Form form;
};

// The switch has no default, which lets a compiler's switch warnings point out an Op without an
// entry. Some names differ from their enumerators: and_, or_ and xor_ dodge C++ keywords, and cmp
// and cmpl print as cmpw and cmplw.
constexpr OpInfo op_info(Op op) {
  switch (op) {
    case Op::invalid: return {"", Form::none};
    case Op::se_illegal: return {"se_illegal", Form::none};
    case Op::se_isync: return {"se_isync", Form::none};
    case Op::se_blr: return {"se_blr", Form::none};
    case Op::se_blrl: return {"se_blrl", Form::none};
    case Op::se_bctr: return {"se_bctr", Form::none};
    case Op::se_bctrl: return {"se_bctrl", Form::none};
    case Op::se_not: return {"se_not", Form::r};
    case Op::se_neg: return {"se_neg", Form::r};
    case Op::se_mflr: return {"se_mflr", Form::r};
    case Op::se_mtlr: return {"se_mtlr", Form::r};
    case Op::se_mfctr: return {"se_mfctr", Form::r};
    case Op::se_mtctr: return {"se_mtctr", Form::r};
    case Op::se_extzb: return {"se_extzb", Form::r};
    case Op::se_extsb: return {"se_extsb", Form::r};
    case Op::se_extzh: return {"se_extzh", Form::r};
    case Op::se_extsh: return {"se_extsh", Form::r};
    case Op::se_mr: return {"se_mr", Form::rr};
    case Op::se_mtar: return {"se_mtar", Form::rr};
    case Op::se_mfar: return {"se_mfar", Form::rr};
    case Op::se_add: return {"se_add", Form::rr};
    case Op::se_mullw: return {"se_mullw", Form::rr};
    case Op::se_sub: return {"se_sub", Form::rr};
    case Op::se_subf: return {"se_subf", Form::rr};
    case Op::se_cmp: return {"se_cmp", Form::rr};
    case Op::se_cmpl: return {"se_cmpl", Form::rr};
    case Op::se_cmph: return {"se_cmph", Form::rr};
    case Op::se_cmphl: return {"se_cmphl", Form::rr};
    case Op::se_addi: return {"se_addi", Form::r_imm};
    case Op::se_cmpli: return {"se_cmpli", Form::r_imm};
    case Op::se_subi: return {"se_subi", Form::r_imm};
    case Op::se_cmpi: return {"se_cmpi", Form::r_imm};
    case Op::se_bmaski: return {"se_bmaski", Form::r_imm};
    case Op::se_andi: return {"se_andi", Form::r_imm};
    case Op::se_srw: return {"se_srw", Form::rr};
    case Op::se_sraw: return {"se_sraw", Form::rr};
    case Op::se_slw: return {"se_slw", Form::rr};
    case Op::se_or: return {"se_or", Form::rr};
    case Op::se_andc: return {"se_andc", Form::rr};
    case Op::se_and: return {"se_and", Form::rr};
    case Op::se_li: return {"se_li", Form::r_imm};
    case Op::se_bclri: return {"se_bclri", Form::r_imm};
    case Op::se_bgeni: return {"se_bgeni", Form::r_imm};
    case Op::se_bseti: return {"se_bseti", Form::r_imm};
    case Op::se_btsti: return {"se_btsti", Form::r_imm};
    case Op::se_srwi: return {"se_srwi", Form::r_imm};
    case Op::se_srawi: return {"se_srawi", Form::r_imm};
    case Op::se_slwi: return {"se_slwi", Form::r_imm};
    case Op::se_lbz: return {"se_lbz", Form::se_mem};
    case Op::se_stb: return {"se_stb", Form::se_mem};
    case Op::se_lhz: return {"se_lhz", Form::se_mem};
    case Op::se_sth: return {"se_sth", Form::se_mem};
    case Op::se_lwz: return {"se_lwz", Form::se_mem};
    case Op::se_stw: return {"se_stw", Form::se_mem};
    case Op::se_bc: return {"se_bc", Form::bc16};
    case Op::se_b: return {"se_b", Form::branch};
    case Op::e_b: return {"e_b", Form::branch};
    case Op::e_bc: return {"e_bc", Form::bc32};
    case Op::e_li: return {"e_li", Form::r_imm};
    case Op::e_lis: return {"e_lis", Form::r_imm};
    case Op::e_add2i: return {"e_add2i", Form::r_imm};
    case Op::e_add2is: return {"e_add2is", Form::r_imm};
    case Op::e_cmp16i: return {"e_cmp16i", Form::r_imm};
    case Op::e_cmpl16i: return {"e_cmpl16i", Form::r_imm};
    case Op::e_cmph16i: return {"e_cmph16i", Form::r_imm};
    case Op::e_cmphl16i: return {"e_cmphl16i", Form::r_imm};
    case Op::e_mull2i: return {"e_mull2i", Form::r_imm};
    case Op::e_or2i: return {"e_or2i", Form::r_imm};
    case Op::e_or2is: return {"e_or2is", Form::r_imm};
    case Op::e_and2i: return {"e_and2i", Form::r_imm};
    case Op::e_and2is: return {"e_and2is", Form::r_imm};
    case Op::e_add16i: return {"e_add16i", Form::rr_imm};
    case Op::e_addi: return {"e_addi", Form::rr_imm};
    case Op::e_addic: return {"e_addic", Form::rr_imm};
    case Op::e_mulli: return {"e_mulli", Form::rr_imm};
    case Op::e_subfic: return {"e_subfic", Form::rr_imm};
    case Op::e_andi: return {"e_andi", Form::rr_imm};
    case Op::e_ori: return {"e_ori", Form::rr_imm};
    case Op::e_xori: return {"e_xori", Form::rr_imm};
    case Op::e_cmpi: return {"e_cmpi", Form::cmp_imm};
    case Op::e_cmpli: return {"e_cmpli", Form::cmp_imm};
    case Op::e_lbz: return {"e_lbz", Form::mem};
    case Op::e_stb: return {"e_stb", Form::mem};
    case Op::e_lha: return {"e_lha", Form::mem};
    case Op::e_lwz: return {"e_lwz", Form::mem};
    case Op::e_stw: return {"e_stw", Form::mem};
    case Op::e_lhz: return {"e_lhz", Form::mem};
    case Op::e_sth: return {"e_sth", Form::mem};
    case Op::e_lbzu: return {"e_lbzu", Form::mem};
    case Op::e_lhzu: return {"e_lhzu", Form::mem};
    case Op::e_lwzu: return {"e_lwzu", Form::mem};
    case Op::e_lhau: return {"e_lhau", Form::mem};
    case Op::e_stbu: return {"e_stbu", Form::mem};
    case Op::e_sthu: return {"e_sthu", Form::mem};
    case Op::e_stwu: return {"e_stwu", Form::mem};
    case Op::e_lmw: return {"e_lmw", Form::mem};
    case Op::e_stmw: return {"e_stmw", Form::mem};
    case Op::e_rlwinm: return {"e_rlwinm", Form::rlw};
    case Op::e_rlwimi: return {"e_rlwimi", Form::rlw};
    case Op::add: return {"add", Form::rrr};
    case Op::subf: return {"subf", Form::rrr};
    case Op::neg: return {"neg", Form::rr2};
    case Op::mullw: return {"mullw", Form::rrr};
    case Op::and_: return {"and", Form::rrr};
    case Op::andc: return {"andc", Form::rrr};
    case Op::nor: return {"nor", Form::rrr};
    case Op::eqv: return {"eqv", Form::rrr};
    case Op::xor_: return {"xor", Form::rrr};
    case Op::orc: return {"orc", Form::rrr};
    case Op::or_: return {"or", Form::rrr};
    case Op::nand: return {"nand", Form::rrr};
    case Op::slw: return {"slw", Form::rrr};
    case Op::srw: return {"srw", Form::rrr};
    case Op::sraw: return {"sraw", Form::rrr};
    case Op::srawi: return {"srawi", Form::rr_sh};
    case Op::extsb: return {"extsb", Form::rr2};
    case Op::extsh: return {"extsh", Form::rr2};
    case Op::e_slwi: return {"e_slwi", Form::rr_sh};
    case Op::e_srwi: return {"e_srwi", Form::rr_sh};
    case Op::e_rlwi: return {"e_rlwi", Form::rr_sh};
    case Op::e_rlw: return {"e_rlw", Form::rrr};
    case Op::cmp: return {"cmpw", Form::cmp};
    case Op::cmpl: return {"cmplw", Form::cmp};
    case Op::mfspr: return {"mfspr", Form::spr};
    case Op::mtspr: return {"mtspr", Form::spr};
    case Op::mfcr: return {"mfcr", Form::r};
    case Op::mtcrf: return {"mtcrf", Form::mtcrf};
    case Op::mfmsr: return {"mfmsr", Form::r};
    case Op::mtmsr: return {"mtmsr", Form::r};
    case Op::lbzx: return {"lbzx", Form::memx};
    case Op::lhzx: return {"lhzx", Form::memx};
    case Op::lwzx: return {"lwzx", Form::memx};
    case Op::stbx: return {"stbx", Form::memx};
    case Op::sthx: return {"sthx", Form::memx};
    case Op::stwx: return {"stwx", Form::memx};
  }
  // Reached for a value that matches no enumerator; it reads the same as Op::invalid.
  return {"", Form::none};
}

// The 4-bit register fields of the 16-bit forms name r0-r7 and r24-r31;
// the alternate fields name r8-r23.
uint8_t short_reg(uint32_t field) { return static_cast<uint8_t>(field < 8 ? field : field + 16); }
// Field 0 gives r8 and field 15 gives r23. The caller masks the field to four bits first.
uint8_t alt_reg(uint32_t field) { return static_cast<uint8_t>(field + 8); }

// Flipping the sign bit and subtracting it again copies it into all higher bits. With 8 bits, 0xFF
// becomes 0x7F, less 0x80 is 0xFFFFFFFF, so -1; 0x7F becomes 0xFF, less 0x80 is 0x7F again. The
// value must have no bits set above the given width, and the width must be 1 to 32. The arithmetic
// is unsigned so that the borrow wraps.
int32_t sign_extend(uint32_t value, unsigned bits) {
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((value ^ sign) - sign);
}

// Fields not set here keep the defaults of Insn. The size is set for Op::invalid too, so it still
// tells how many bytes the units took.
Insn make(Op op, uint8_t size) {
  Insn insn;
  insn.op = op;
  insn.size = size;
  return insn;
}

// The opcode moves up one hex digit for each register operand the instruction has: the lowest
// digit with none, the second with one, the third with two. For example 0x0143 takes entry 1 of
// the last table, se_mr, with rx = 3 and ry = 4, which prints as se_mr r3,r4. The range tests must
// stay in ascending order, since each relies on the smaller values being gone.
Insn decode_group0(uint16_t h) {
  uint8_t rx = short_reg(h & 0xF);
  uint8_t ry = short_reg((h >> 4) & 0xF);
  if (h < 0x0010) {
    static constexpr Op low[8] = {Op::se_illegal, Op::se_isync, Op::invalid, Op::invalid,
                                  Op::se_blr,     Op::se_blrl,  Op::se_bctr, Op::se_bctrl};
    // The table has eight entries while h can be up to 15 here, so 8 to 15 must not index it.
    return make(h < 8 ? low[h] : Op::invalid, 2);
  }
  if (h < 0x0100) {
    // Entry 0 is a placeholder: h is at least 0x10 here, so the index is 1 to 15.
    static constexpr Op one[16] = {Op::invalid,  Op::invalid,  Op::se_not,   Op::se_neg,
                                   Op::invalid,  Op::invalid,  Op::invalid,  Op::invalid,
                                   Op::se_mflr,  Op::se_mtlr,  Op::se_mfctr, Op::se_mtctr,
                                   Op::se_extzb, Op::se_extsb, Op::se_extzh, Op::se_extsh};
    Insn insn = make(one[(h >> 4) & 0xF], 2);
    insn.rd = rx;
    return insn;
  }
  static constexpr Op two[16] = {Op::invalid, Op::se_mr,   Op::se_mtar, Op::se_mfar,  Op::se_add,  Op::se_mullw,
                                 Op::se_sub,  Op::se_subf, Op::invalid, Op::invalid,  Op::invalid, Op::invalid,
                                 Op::se_cmp,  Op::se_cmpl, Op::se_cmph, Op::se_cmphl};
  Insn insn = make(two[(h >> 8) & 0xF], 2);
  insn.rd = rx;
  insn.rb = ry;
  // Just one side of these two moves lies in r8-r23: the target of se_mtar and the source of
  // se_mfar. 0x0234 is therefore se_mtar r12,r3, its low digit 4 meaning r12 rather than r4.
  if (insn.op == Op::se_mtar) insn.rd = alt_reg(h & 0xF);
  if (insn.op == Op::se_mfar) insn.rb = alt_reg((h >> 4) & 0xF);
  return insn;
}

// Shared by groups 2 and 6: three opcode bits, a five-bit immediate, a short register field. The
// table parameter is a reference to exactly eight entries, so the three-bit index stays in range.
// With offset_by_one the stored 0 to 31 stands for 1 to 32: 0x2043 stores 4 and decodes as se_addi
// r3,5.
Insn decode_imm5(uint16_t h, const Op (&ops)[8], bool offset_by_one) {
  Insn insn = make(ops[(h >> 9) & 7], 2);
  insn.rd = short_reg(h & 0xF);
  insn.imm = static_cast<int32_t>((h >> 4) & 0x1F) + (offset_by_one ? 1 : 0);
  return insn;
}

Insn decode_group2(uint16_t h) {
  static constexpr Op ops[8] = {Op::se_addi, Op::se_cmpli, Op::se_subi,   Op::se_subi,
                                Op::invalid, Op::se_cmpi,  Op::se_bmaski, Op::se_andi};
  unsigned sub = (h >> 9) & 7;
  // Sub-opcodes 0 to 3 (add, logical compare, both subtracts) hold their immediate less one; the
  // later ones hold it as it is.
  Insn insn = decode_imm5(h, ops, sub <= 3);
  // se_subi is in the table twice because its record form has a sub-opcode of its own, 3, rather
  // than a record bit.
  insn.rc = sub == 3;
  return insn;
}

Insn decode_group4(uint16_t h) {
  // This bit leaves seven bits for an unsigned immediate of 0 to 127: 0x4853 is se_li r3,5.
  // Without the bit, the same space holds the two-register operations below.
  if (h & 0x0800) {
    Insn insn = make(Op::se_li, 2);
    insn.rd = short_reg(h & 0xF);
    insn.imm = (h >> 4) & 0x7F;
    return insn;
  }
  static constexpr Op ops[8] = {Op::se_srw, Op::se_sraw, Op::se_slw, Op::invalid,
                                Op::se_or,  Op::se_andc, Op::se_and, Op::se_and};
  unsigned sub = (h >> 8) & 7;
  Insn insn = make(ops[sub], 2);
  insn.rd = short_reg(h & 0xF);
  insn.rb = short_reg((h >> 4) & 0xF);
  // Sub-opcodes 6 and 7 are both se_and; 7 is the one that records CR0.
  insn.rc = sub == 7;
  return insn;
}

// Bit numbers and shift counts are stored as they are, 0 to 31, hence no offset.
Insn decode_group6(uint16_t h) {
  static constexpr Op ops[8] = {Op::se_bclri, Op::se_bgeni,  Op::se_bseti, Op::se_btsti,
                                Op::se_srwi,  Op::se_srawi, Op::se_slwi,  Op::invalid};
  return decode_imm5(h, ops, false);
}

// The four-bit displacement counts units of the access size, so words reach 0 to 60 bytes and
// bytes 0 to 15. 0xC134 has index 4, scale 4 and stored displacement 1: se_lwz r3,4(r4). The data
// register sits in the second digit and the base in the lowest.
Insn decode_memory16(uint16_t h) {
  static constexpr Op ops[6] = {Op::se_lbz, Op::se_stb, Op::se_lhz, Op::se_sth, Op::se_lwz, Op::se_stw};
  static constexpr int scale[6] = {1, 1, 2, 2, 4, 4};
  // Relies on decode16 passing top digits 8 to 0xD alone; another digit would index past both
  // tables.
  unsigned index = (h >> 12) - 8;
  Insn insn = make(ops[index], 2);
  insn.rd = short_reg((h >> 4) & 0xF);
  insn.ra = short_reg(h & 0xF);
  insn.imm = ((h >> 8) & 0xF) * scale[index];
  return insn;
}

Insn decode_branch16(uint16_t h) {
  if ((h & 0x0800) == 0) {
    Insn insn = make(Op::se_bc, 2);
    // One bit says whether the condition bit must be set (1) or clear (0), and the two bits of bi
    // can name bits of CR0 alone. 0xE2FE has bo 0, bi 2 and offset -2 units, so it is se_bne to 4
    // bytes before the instruction.
    insn.bo = (h >> 10) & 1;
    insn.bi = (h >> 8) & 3;
    insn.imm = sign_extend(h & 0xFF, 8) * 2;
    return insn;
  }
  // Requires the two bits below 0x0800 to be zero, leaving 0xE8xx for se_b and 0xE9xx for the form
  // that sets LR.
  if ((h >> 9) != 0x74) return make(Op::invalid, 2);
  Insn insn = make(Op::se_b, 2);
  insn.lk = (h & 0x0100) != 0;
  insn.imm = sign_extend(h & 0xFF, 8) * 2;
  return insn;
}

// Top digits 1, 3, 5 and 7 do not arrive here, as decode sends them to decode32; 0xF falls to the
// default.
Insn decode16(uint16_t h) {
  switch (h >> 12) {
    case 0x0: return decode_group0(h);
    case 0x2: return decode_group2(h);
    case 0x4: return decode_group4(h);
    case 0x6: return decode_group6(h);
    case 0x8: case 0x9: case 0xA: case 0xB: case 0xC: case 0xD: return decode_memory16(h);
    case 0xE: return decode_branch16(h);
    default: return make(Op::invalid, 2);
  }
}

// Register fields of the 32-bit forms.
struct Fields {
  // The whole instruction, with its first unit in the upper half.
  uint32_t w;
  uint8_t f1() const { return (w >> 21) & 31; }  // RT or RS
  uint8_t f2() const { return (w >> 16) & 31; }  // RA
  uint8_t f3() const { return (w >> 11) & 31; }  // RB or SH
};

// Takes the registers in the order of the text, not of the encoding. Callers swap f1 and f2 for
// instructions whose target sits in the second field.
Insn with_regs(Op op, uint8_t rd, uint8_t ra, uint8_t rb = 0) {
  Insn insn = make(op, 4);
  insn.rd = rd;
  insn.ra = ra;
  insn.rb = rb;
  return insn;
}

Insn decode_d8(uint32_t w) {
  static constexpr Op ops[16] = {Op::e_lbzu, Op::e_lhzu,  Op::e_lwzu,  Op::e_lhau,  Op::e_stbu,  Op::e_sthu,
                                 Op::e_stwu, Op::invalid, Op::e_lmw,   Op::e_stmw,  Op::invalid, Op::invalid,
                                 Op::invalid, Op::invalid, Op::invalid, Op::invalid};
  Fields f{w};
  Insn insn = with_regs(ops[(w >> 8) & 0xF], f.f1(), f.f2());
  insn.imm = sign_extend(w & 0xFF, 8);
  // Also true for Op::invalid, which does no harm: the check below can only set the same value
  // again.
  bool update = insn.op != Op::e_lmw && insn.op != Op::e_stmw;
  // Stores are left out on purpose, since a store with update through its own data register is
  // valid; e_stwu r1,-16(r1) is the usual way to open a stack frame.
  bool load = insn.op == Op::e_lbzu || insn.op == Op::e_lhzu || insn.op == Op::e_lwzu || insn.op == Op::e_lhau;
  // Update forms with r0 as base, or loads into their own base, are invalid forms.
  if (update && (insn.ra == 0 || (load && insn.ra == insn.rd))) insn.op = Op::invalid;
  // e_lmw loads rd up to r31, so a base at or above rd would be overwritten by the load. With rd =
  // r29, base r28 is accepted and r30 is not. The other fields stay filled in, so op alone tells
  // that the result is invalid.
  if (insn.op == Op::e_lmw && insn.ra >= insn.rd) insn.op = Op::invalid;
  return insn;
}

Insn decode_sci8(uint32_t w) {
  Fields f{w};
  unsigned scl = (w >> 8) & 3;
  // An SCI8 immediate is one byte placed at byte position scl, with the other three bytes all
  // zeros or, with the fill bit, all ones. Byte 0x12 at position 1 gives 0x00001200 without fill
  // and 0xFFFF12FF with it.
  uint32_t value = (w & 0xFF) << (8 * scl);
  if (w & 0x400) value |= ~(0xFFu << (8 * scl));
  bool rc = (w & 0x800) != 0;
  Insn insn;
  switch ((w >> 12) & 0xF) {
    case 0x8: insn = with_regs(Op::e_addi, f.f1(), f.f2()); break;
    case 0x9: insn = with_regs(Op::e_addic, f.f1(), f.f2()); break;
    case 0xA:
      // e_mulli has no record form, and the encoding with the record bit set holds the compares.
      // There the first field is split: its upper three bits choose signed (0) or logical (1), its
      // lower two the CR field, so 5 means e_cmpli on cr1.
      if (!rc) {
        insn = with_regs(Op::e_mulli, f.f1(), f.f2());
      } else if ((f.f1() >> 2) <= 1) {
        insn = with_regs((f.f1() >> 2) == 0 ? Op::e_cmpi : Op::e_cmpli, f.f2(), 0);
        insn.crf = f.f1() & 3;
        // The bit was part of the opcode here; left set, it would put a dot after the compare's
        // name.
        rc = false;
      } else {
        return make(Op::invalid, 4);
      }
      break;
    case 0xB: insn = with_regs(Op::e_subfic, f.f1(), f.f2()); break;
    // From here on the logical operations have their target in the second field and their source
    // in the first, the reverse of the arithmetic ones above.
    case 0xC: insn = with_regs(Op::e_andi, f.f2(), f.f1()); break;
    case 0xD: insn = with_regs(Op::e_ori, f.f2(), f.f1()); break;
    case 0xE: insn = with_regs(Op::e_xori, f.f2(), f.f1()); break;
    default: return make(Op::invalid, 4);
  }
  insn.rc = rc;
  insn.imm = static_cast<int32_t>(value);
  // Kept because imm alone cannot tell the two cases apart: byte 0x80 at position 3 without fill
  // has the sign bit set, yet its text is 2147483648. sci8 reads this flag.
  insn.fill = (w & 0x400) != 0;
  return insn;
}

Insn decode_p28(uint32_t w) {
  Fields f{w};
  if ((w & 0x8000) == 0) {
    Insn insn = with_regs(Op::e_li, f.f1(), 0);
    // The 20 bits lie in three pieces: bits 11-15 in the RA slot, bits 16-19 just above the low
    // part, and bits 0-10 at the bottom. For 70000 (0x11170) the pieces are 2, 1 and 0x170.
    insn.imm = sign_extend(((w >> 16) & 0x1F) << 11 | ((w >> 11) & 0xF) << 16 | (w & 0x7FF), 20);
    return insn;
  }
  uint32_t a16 = ((w >> 21) & 0x1F) << 11 | (w & 0x7FF);  // I16A: immediate split around RA
  uint32_t l16 = ((w >> 16) & 0x1F) << 11 | (w & 0x7FF);  // I16L: immediate split around the target
  // The register is in the second field here and the top of the immediate in the first. The
  // logical compares pass false, so 0xFFFF stays 65535 instead of becoming -1.
  auto i16a = [&](Op op, bool is_signed) {
    Insn insn = with_regs(op, f.f2(), 0);
    insn.imm = is_signed ? sign_extend(a16, 16) : static_cast<int32_t>(a16);
    return insn;
  };
  // The immediate is 0 to 65535 as encoded. For e_lis, e_or2is and e_and2is it is not yet shifted
  // into the upper half, and the text shows it unshifted as well.
  auto i16l = [&](Op op) {
    Insn insn = with_regs(op, f.f1(), 0);
    insn.imm = static_cast<int32_t>(l16);
    return insn;
  };
  Insn insn;
  switch ((w >> 11) & 0x1F) {
    // No bit of the word asks for recording in this group: e_add2i, e_and2i and e_and2is do so by
    // definition, and the flag gives them their dot.
    case 0x11: insn = i16a(Op::e_add2i, true); insn.rc = true; break;
    case 0x12: insn = i16a(Op::e_add2is, true); break;
    case 0x13: insn = i16a(Op::e_cmp16i, true); break;
    case 0x14: insn = i16a(Op::e_mull2i, true); break;
    case 0x15: insn = i16a(Op::e_cmpl16i, false); break;
    case 0x16: insn = i16a(Op::e_cmph16i, true); break;
    case 0x17: insn = i16a(Op::e_cmphl16i, false); break;
    case 0x18: insn = i16l(Op::e_or2i); break;
    case 0x19: insn = i16l(Op::e_and2i); insn.rc = true; break;
    case 0x1A: insn = i16l(Op::e_or2is); break;
    case 0x1C: insn = i16l(Op::e_lis); break;
    case 0x1D: insn = i16l(Op::e_and2is); insn.rc = true; break;
    default: return make(Op::invalid, 4);
  }
  return insn;
}

Insn decode_p30(uint32_t w) {
  if ((w & 0x02000000) == 0) {
    Insn insn = make(Op::e_b, 4);
    // The lowest bit is LK, not part of the offset, so the mask drops it and the offset stays an
    // even number of bytes. No scaling by two is needed, unlike in the 16-bit branches.
    insn.imm = sign_extend(w & 0x01FFFFFE, 25);
    insn.lk = (w & 1) != 0;
    return insn;
  }
  if (((w >> 22) & 0xF) != 0x8) return make(Op::invalid, 4);
  Insn insn = make(Op::e_bc, 4);
  // Values 0 and 1 test a condition bit for clear or set; 2 and 3 count CTR down instead. The four
  // bits of bi are the CR field times four plus the bit within it, reaching cr0 to cr3. 0x7A120100
  // has bo 1 and bi 2: e_beq, 0x100 bytes ahead.
  insn.bo = (w >> 20) & 3;
  insn.bi = (w >> 16) & 0xF;
  insn.imm = sign_extend(w & 0xFFFE, 16);
  insn.lk = (w & 1) != 0;
  return insn;
}

// Primary opcode 31: the base-set forms that VLE keeps, and its own shifts.
Insn decode_p31(uint32_t w) {
  Fields f{w};
  bool rc = (w & 1) != 0;
  // Three operand orders share this opcode: arith has its target in the first field, logic and
  // shift in the second, and shift reads the third field as a count rather than a register.
  auto arith = [&](Op op) { Insn i = with_regs(op, f.f1(), f.f2(), f.f3()); i.rc = rc; return i; };
  auto logic = [&](Op op) { Insn i = with_regs(op, f.f2(), f.f1(), f.f3()); i.rc = rc; return i; };
  auto shift = [&](Op op) { Insn i = with_regs(op, f.f2(), f.f1()); i.sh = f.f3(); i.rc = rc; return i; };
  // These instructions have no third operand, so a non-zero third field makes the word invalid.
  // The caller passes the registers because neg has its target first and the sign extensions have
  // it second.
  auto unary = [&](Op op, uint8_t rd, uint8_t ra) {
    if (f.f3() != 0) return make(Op::invalid, 4);
    Insn i = with_regs(op, rd, ra);
    i.rc = rc;
    return i;
  };
  // For instructions without a record form, where a set lowest bit is an invalid encoding.
  auto no_rc = [&](Insn i) { return rc ? make(Op::invalid, 4) : i; };
  // All ten bits are compared, including the overflow bit of the arithmetic forms. An add that
  // asks for overflow recording reads as 266 + 512 = 778 and so falls to the default.
  switch ((w >> 1) & 0x3FF) {
    case 266: return arith(Op::add);
    case 40: return arith(Op::subf);
    case 235: return arith(Op::mullw);
    case 104: return unary(Op::neg, f.f1(), f.f2());
    case 28: return logic(Op::and_);
    case 60: return logic(Op::andc);
    case 124: return logic(Op::nor);
    case 284: return logic(Op::eqv);
    case 316: return logic(Op::xor_);
    case 412: return logic(Op::orc);
    case 444: return logic(Op::or_);
    case 476: return logic(Op::nand);
    case 24: return logic(Op::slw);
    case 536: return logic(Op::srw);
    case 792: return logic(Op::sraw);
    case 280: return logic(Op::e_rlw);
    case 824: return shift(Op::srawi);
    case 56: return shift(Op::e_slwi);
    case 568: return shift(Op::e_srwi);
    case 312: return shift(Op::e_rlwi);
    case 954: return unary(Op::extsb, f.f2(), f.f1());
    case 922: return unary(Op::extsh, f.f2(), f.f1());
    case 0:
    case 32: {
      if (w & 0x00600000) return make(Op::invalid, 4);  // only the 32-bit compare (L = 0)
      // Codes 0 and 32 differ in this one bit of the word (32 shifted left by one), which
      // separates signed from logical compare.
      Insn i = with_regs((w & 0x40) ? Op::cmpl : Op::cmp, f.f2(), 0, f.f3());
      i.crf = (w >> 23) & 7;
      return no_rc(i);
    }
    case 339:
    case 467: {
      // The SPR number is encoded with its two five-bit halves swapped, the low half first. Only
      // XER (1), LR (8) and CTR (9) pass the check below, and spr_text depends on that.
      uint32_t spr = f.f2() | uint32_t{f.f3()} << 5;
      if (spr != 1 && spr != 8 && spr != 9) return make(Op::invalid, 4);
      Insn i = with_regs((w & 0x100) ? Op::mtspr : Op::mfspr, f.f1(), 0);
      i.imm = static_cast<int32_t>(spr);
      return no_rc(i);
    }
    case 19:
      // The mask covers the second and third register fields, which this instruction does not use
      // and which must be zero; mfmsr and mtmsr below follow the same rule.
      return (w & 0x001FF800) ? make(Op::invalid, 4) : no_rc(with_regs(Op::mfcr, f.f1(), 0));
    case 144: {
      // These are the single bits on either side of the eight-bit field mask.
      if (w & 0x00100800) return make(Op::invalid, 4);
      Insn i = with_regs(Op::mtcrf, f.f1(), 0);
      i.imm = (w >> 12) & 0xFF;
      return no_rc(i);
    }
    case 83: return (w & 0x001FF800) ? make(Op::invalid, 4) : no_rc(with_regs(Op::mfmsr, f.f1(), 0));
    case 146: return (w & 0x001FF800) ? make(Op::invalid, 4) : no_rc(with_regs(Op::mtmsr, f.f1(), 0));
    // Indexed loads and stores share the arithmetic field order: data register, base, index. For
    // the stores rd is thus a source.
    case 87: return no_rc(arith(Op::lbzx));
    case 279: return no_rc(arith(Op::lhzx));
    case 23: return no_rc(arith(Op::lwzx));
    case 215: return no_rc(arith(Op::stbx));
    case 407: return no_rc(arith(Op::sthx));
    case 151: return no_rc(arith(Op::stwx));
    default: return make(Op::invalid, 4);
  }
}

Insn decode32(uint32_t w) {
  Fields f{w};
  auto d16 = [&](Op op) {
    Insn insn = with_regs(op, f.f1(), f.f2());
    insn.imm = sign_extend(w & 0xFFFF, 16);
    return insn;
  };
  switch (w >> 26) {
    // Primary opcode 6 holds two formats. Zero in bits 12-15 means an eight-bit displacement;
    // otherwise those bits are the SCI8 opcode.
    case 6: return (w & 0xF000) == 0 ? decode_d8(w) : decode_sci8(w);
    case 7: return d16(Op::e_add16i);
    case 12: return d16(Op::e_lbz);
    case 13: return d16(Op::e_stb);
    case 14: return d16(Op::e_lha);
    case 20: return d16(Op::e_lwz);
    case 21: return d16(Op::e_stw);
    case 22: return d16(Op::e_lhz);
    case 23: return d16(Op::e_sth);
    case 28: return decode_p28(w);
    case 29: {
      // The lowest bit chooses between the two operations here and is not a record bit, so rc
      // stays false. The target is in the second field.
      Insn insn = with_regs((w & 1) ? Op::e_rlwinm : Op::e_rlwimi, f.f2(), f.f1());
      insn.sh = f.f3();
      insn.mb = (w >> 6) & 31;
      insn.me = (w >> 1) & 31;
      return insn;
    }
    case 30: return decode_p30(w);
    case 31: return decode_p31(w);
    default: return make(Op::invalid, 4);
  }
}

std::string reg(unsigned r) { return "r" + std::to_string(r); }
// As a base in these address forms, r0 stands for the constant zero and not for the register's
// content, so the text shows 0.
std::string base(unsigned r) { return r == 0 ? "0" : reg(r); }
std::string num(int32_t v) { return std::to_string(v); }

// An SCI8 immediate as the disassembler widens it to 64 bits: the fill bit
// makes it negative, else it is unsigned.
std::string sci8(const Insn& i) {
  // The subtraction needs 64 bits. 0xFFFFFFFF with fill gives -1, but 0x12FFFFFF with fill gives
  // -3976200193, which no 32-bit integer holds.
  uint32_t v = static_cast<uint32_t>(i.imm);
  return std::to_string(i.fill ? static_cast<int64_t>(v) - (int64_t{1} << 32) : int64_t{v});
}

// The sum wraps modulo 2^32, so a negative offset works as unsigned: 0x100 with offset -4 gives
// 0xfc. The longest text is 10 characters plus the terminator, which fits the buffer.
std::string hex_target(uint32_t address, int32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", address + static_cast<uint32_t>(offset));
  return text;
}

std::string rlw_text(const Insn& i, const std::string& name) {
  std::string operands = reg(i.rd) + "," + reg(i.ra) + ",";
  if (i.op == Op::e_rlwinm) {
    // The order of these tests settles overlaps: with shift 0 and the full mask 0 to 31 all three
    // match, and the rotate alias wins. In the last one, me = 23 clears the 31 - 23 = 8 lowest
    // bits.
    if (i.mb == 0 && i.me == 31) return "e_rotlwi " + operands + num(i.sh);
    if (i.sh == 0 && i.me == 31) return "e_clrlwi " + operands + num(i.mb);
    if (i.sh == 0 && i.mb == 0) return "e_clrrwi " + operands + num(31 - i.me);
  }
  return name + " " + operands + num(i.sh) + "," + num(i.mb) + "," + num(i.me);
}

std::string branch32_text(const Insn& i, uint32_t address) {
  static constexpr const char* if_true[4] = {"lt", "gt", "eq", "so"};
  static constexpr const char* if_false[4] = {"ge", "le", "ne", "ns"};
  std::string name = "e_";
  std::string operands;
  // The counting branches ignore bi, so they print no CR field.
  if (i.bo >= 2) {
    name += i.bo == 2 ? "bdnz" : "bdz";
  } else {
    // With bi = 6 the field is 6 / 4 = 1 and the bit 6 & 3 = 2, giving e_beq cr1 when bo is 1. cr0
    // is left out of the text.
    name += std::string("b") + (i.bo ? if_true : if_false)[i.bi & 3];
    if (i.bi >= 4) operands = "cr" + num(i.bi / 4) + ",";
  }
  if (i.lk) name += "l";
  return name + " " + operands + hex_target(address, i.imm);
}

std::string branch16_text(const Insn& i, uint32_t address) {
  static constexpr const char* if_true[4] = {"lt", "gt", "eq", "so"};
  static constexpr const char* if_false[4] = {"ge", "le", "ne", "ns"};
  return std::string("se_b") + (i.bo ? if_true : if_false)[i.bi & 3] + " " + hex_target(address, i.imm);
}

std::string spr_text(const Insn& i) {
  // Any number other than 1 or 8 prints as ctr, which holds because decode_p31 lets through just
  // 1, 8 and 9.
  const char* name = i.imm == 1 ? "xer" : i.imm == 8 ? "lr" : "ctr";
  return std::string(i.op == Op::mfspr ? "mf" : "mt") + name + " " + reg(i.rd);
}

}  // namespace

Insn decode(uint16_t first, uint16_t second) {
  return is_32bit(first) ? decode32(uint32_t{first} << 16 | second) : decode16(first);
}

// Returns a string literal, so the pointer stays valid. Aliases such as mr or se_nop do not appear
// here; disassemble alone chooses them.
const char* mnemonic(Op op) { return op_info(op).name; }

std::string disassemble(const Insn& i, uint32_t address) {
  OpInfo info = op_info(i.op);
  // The dot comes from rc alone, so a decoder that leaves rc set by mistake changes the text. The
  // branch and SPR helpers build their own names and do not use this one.
  std::string name = std::string(info.name) + (i.rc ? "." : "");
  switch (info.form) {
    case Form::none:
      return i.op == Op::invalid ? "" : name;
    case Form::r:
      return name + " " + reg(i.rd);
    case Form::rr:
      // Just the r0,r0 pair is the no-op alias; se_or r3,r3 keeps its ordinary text.
      if (i.op == Op::se_or && i.rd == 0 && i.rb == 0) return "se_nop";
      return name + " " + reg(i.rd) + "," + reg(i.rb);
    case Form::r_imm:
      return name + " " + reg(i.rd) + "," + num(i.imm);
    case Form::rrr:
      // Or-ing a register with itself copies it, and nor-ing it with itself inverts it, hence the
      // two aliases. Both keep the record dot.
      if (i.op == Op::or_ && i.ra == i.rb) return std::string("mr") + (i.rc ? "." : "") + " " + reg(i.rd) + "," + reg(i.ra);
      if (i.op == Op::nor && i.ra == i.rb) return std::string("not") + (i.rc ? "." : "") + " " + reg(i.rd) + "," + reg(i.ra);
      return name + " " + reg(i.rd) + "," + reg(i.ra) + "," + reg(i.rb);
    case Form::rr2:
      return name + " " + reg(i.rd) + "," + reg(i.ra);
    case Form::rr_imm:
      if (i.op == Op::e_ori && !i.rc && i.rd == 0 && i.ra == 0 && i.imm == 0) return "e_nop";
      // This immediate is a plain signed 16-bit value with no fill flag. Sent through sci8, -1
      // would print as 4294967295.
      if (i.op == Op::e_add16i) return name + " " + reg(i.rd) + "," + reg(i.ra) + "," + num(i.imm);
      return name + " " + reg(i.rd) + "," + reg(i.ra) + "," + sci8(i);
    case Form::rr_sh:
      return name + " " + reg(i.rd) + "," + reg(i.ra) + "," + num(i.sh);
    case Form::mem:
      return name + " " + reg(i.rd) + "," + num(i.imm) + "(" + base(i.ra) + ")";
    case Form::se_mem:
      // The short forms use r0 as a real base register, so it prints as r0 and not as 0.
      return name + " " + reg(i.rd) + "," + num(i.imm) + "(" + reg(i.ra) + ")";
    case Form::memx:
      return name + " " + reg(i.rd) + "," + base(i.ra) + "," + reg(i.rb);
    case Form::cmp_imm:
      return name + " cr" + num(i.crf) + "," + reg(i.rd) + "," + sci8(i);
    case Form::cmp:
      return name + " " + (i.crf ? "cr" + num(i.crf) + "," : "") + reg(i.rd) + "," + reg(i.rb);
    case Form::rlw:
      return rlw_text(i, name);
    case Form::branch:
      return name + (i.lk ? "l" : "") + " " + hex_target(address, i.imm);
    case Form::bc32:
      return branch32_text(i, address);
    case Form::bc16:
      return branch16_text(i, address);
    case Form::spr:
      return spr_text(i);
    case Form::mtcrf:
      // A mask of 0xFF selects all eight CR fields, which has its own alias without the mask
      // operand.
      return i.imm == 0xFF ? "mtcr " + reg(i.rd) : name + " " + num(i.imm) + "," + reg(i.rd);
  }
  return "";
}

}  // namespace target_sim::vle
