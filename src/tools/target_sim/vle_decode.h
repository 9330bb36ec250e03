#pragma once
// Decoding of the PowerPC VLE instructions that the simulated core runs,
// and their text in the syntax of the GNU disassembler (its -M vle form,
// aliases included, one blank between the mnemonic and the operands).
//
// An instruction is one 16-bit unit, or two when the first unit's top four
// bits are 1, 3, 5 or 7. Units that are no instruction of the covered set decode as
// Op::invalid; the core treats them as illegal instructions.
#include <cstdint>
#include <string>

namespace target_sim::vle {

enum class Op : uint8_t {
  invalid,
  // 16-bit forms
  se_illegal, se_isync, se_blr, se_blrl, se_bctr, se_bctrl,
  se_not, se_neg, se_mflr, se_mtlr, se_mfctr, se_mtctr, se_extzb, se_extsb, se_extzh, se_extsh,
  se_mr, se_mtar, se_mfar, se_add, se_mullw, se_sub, se_subf, se_cmp, se_cmpl, se_cmph, se_cmphl,
  se_addi, se_cmpli, se_subi, se_cmpi, se_bmaski, se_andi,
  se_srw, se_sraw, se_slw, se_or, se_andc, se_and, se_li,
  se_bclri, se_bgeni, se_bseti, se_btsti, se_srwi, se_srawi, se_slwi,
  se_lbz, se_stb, se_lhz, se_sth, se_lwz, se_stw,
  se_bc, se_b,
  // 32-bit forms
  e_b, e_bc,
  e_li, e_lis, e_add2i, e_add2is, e_cmp16i, e_cmpl16i, e_cmph16i, e_cmphl16i, e_mull2i,
  e_or2i, e_or2is, e_and2i, e_and2is,
  e_add16i, e_addi, e_addic, e_mulli, e_subfic, e_andi, e_ori, e_xori, e_cmpi, e_cmpli,
  e_lbz, e_stb, e_lha, e_lwz, e_stw, e_lhz, e_sth,
  e_lbzu, e_lhzu, e_lwzu, e_lhau, e_stbu, e_sthu, e_stwu, e_lmw, e_stmw,
  e_rlwinm, e_rlwimi,
  add, subf, neg, mullw, and_, andc, nor, eqv, xor_, orc, or_, nand,
  slw, srw, sraw, srawi, extsb, extsh, e_slwi, e_srwi, e_rlwi, e_rlw,
  cmp, cmpl, mfspr, mtspr, mfcr, mtcrf, mfmsr, mtmsr,
  lbzx, lhzx, lwzx, stbx, sthx, stwx,
};

// One decoded instruction. Register fields hold GPR numbers (the 16-bit
// forms' short fields already widened), in the order the text shows them:
// rd the first register operand (the target, or a store's source), ra the
// second (a load's or store's base), rb the third.
struct Insn {
  Op op = Op::invalid;
  uint8_t size = 2;  // bytes
  uint8_t rd = 0, ra = 0, rb = 0;
  uint8_t crf = 0;  // compare's CR field
  uint8_t bo = 0, bi = 0;
  uint8_t sh = 0, mb = 0, me = 0;
  bool rc = false;  // records CR0
  bool lk = false;  // branch sets LR
  bool fill = false;  // an SCI8 immediate with its fill bit: the disassembler shows it as negative
  int32_t imm = 0;  // immediate, displacement, branch offset, SPR number or field mask
};

// Whether a unit starts a 32-bit instruction.
inline bool is_32bit(uint16_t first) { return (first & 0x9000) == 0x1000; }

// Decodes the instruction whose first unit is `first`; `second` is read only
// for 32-bit instructions.
Insn decode(uint16_t first, uint16_t second);

// The instruction's text as the disassembler prints it at `address`
// (branch targets are absolute); "" for Op::invalid.
std::string disassemble(const Insn& insn, uint32_t address);

// The mnemonic without the record dot ("se_add", "e_rlwinm").
const char* mnemonic(Op op);

}  // namespace target_sim::vle
