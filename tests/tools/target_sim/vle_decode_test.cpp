// The decoder against the GNU disassembler (powerpc-linux-gnu-objdump -d
// -M vle) on the same bytes: every 16-bit unit, a sample of 32-bit words
// under each primary opcode the decoder knows, and every form the core
// covers written out in assembly.
#include "vle_decode.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "asm_image.h"

namespace {

using target_sim::vle::decode;
using target_sim::vle::disassemble;
using target_sim::vle::Insn;
using target_sim::vle::is_32bit;
using target_sim::vle::Op;

uint32_t word_of(const DisLine& line) {
  return uint32_t{line.bytes[0]} << 24 | uint32_t{line.bytes[1]} << 16 | uint32_t{line.bytes[2]} << 8 | line.bytes[3];
}

Insn decode_line(const DisLine& line) {
  uint16_t first = static_cast<uint16_t>(line.bytes[0] << 8 | line.bytes[1]);
  uint16_t second = line.bytes.size() >= 4 ? static_cast<uint16_t>(line.bytes[2] << 8 | line.bytes[3]) : 0;
  return decode(first, second);
}

// Forms that the architecture leaves invalid and the disassembler still
// prints: update forms with r0 as base or loading their own base, and a load
// multiple whose base is among the registers loaded. The core rejects them.
bool invalid_form(uint32_t w) {
  if (w >> 26 != 6 || (w & 0xF000) != 0) return false;
  unsigned rt = (w >> 21) & 31, ra = (w >> 16) & 31, xo = (w >> 8) & 0xF;
  if (xo == 8) return ra >= rt;
  bool load = xo <= 3;
  return xo <= 6 && (ra == 0 || (load && ra == rt));
}

// Compares each line: where the decoder knows the instruction, the texts
// are equal; where the disassembler finds a mnemonic that the decoder
// produces elsewhere, the decoder must know it too (so no encoding of a
// covered form is missed).
void compare(const std::vector<DisLine>& lines, size_t bytes, bool (*skip)(const DisLine&)) {
  std::set<std::string> produced;
  std::vector<const DisLine*> unknown;
  size_t compared = 0, failures = 0;
  for (const DisLine& line : lines) {
    if (skip(line) || line.bytes.size() < bytes) continue;
    Insn insn = decode_line(line);
    ASSERT_EQ(insn.size, bytes) << std::hex << line.address;
    std::string ours = disassemble(insn, line.address);
    if (ours.empty()) {
      if (!line.text.empty()) unknown.push_back(&line);
      continue;
    }
    produced.insert(target_sim::vle::mnemonic(insn.op));
    produced.insert(mnemonic_of(ours));
    ++compared;
    if (ours != line.text && ++failures <= 40) {
      ADD_FAILURE() << std::hex << "at 0x" << line.address << ": ours \"" << ours << "\", objdump \"" << line.text
                    << "\"";
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(compared, 1000u);
  for (const DisLine* line : unknown) {
    if (produced.count(mnemonic_of(line->text)) && !(bytes == 4 && invalid_form(word_of(*line)))) {
      ADD_FAILURE() << std::hex << "0x" << line->address << " \"" << line->text << "\" is not decoded";
    }
  }
}

TEST(VleDecode, EveryWholeUnitAgreesWithTheDisassembler) {
  AsmImage image(TARGET_SIM_ASM_DIR, "decode16_all");
  // Units under test sit at 2, 6, 10, ...; the se_nop fillers in between.
  compare(image.lines(), 2, [](const DisLine& l) { return l.address % 4 != 2; });
}

TEST(VleDecode, SampledWordsAgreeWithTheDisassembler) {
  AsmImage image(TARGET_SIM_ASM_DIR, "decode32_sample");
  compare(image.lines(), 4, [](const DisLine& l) { return l.address == 0; });
}

TEST(VleDecode, LengthFollowsTheFirstUnitsTopBits) {
  for (uint32_t top = 0; top < 16; ++top) {
    bool wide = top == 1 || top == 3 || top == 5 || top == 7;
    EXPECT_EQ(is_32bit(static_cast<uint16_t>(top << 12 | 0x123)), wide) << top;
  }
}

TEST(VleDecode, EveryCoveredFormAppearsInTheFormsListAndAgrees) {
  AsmImage image(TARGET_SIM_ASM_DIR, "forms");
  std::set<Op> seen;
  for (const DisLine& line : image.lines()) {
    Insn insn = decode_line(line);
    EXPECT_EQ(insn.size, line.bytes.size()) << line.text;
    EXPECT_EQ(disassemble(insn, line.address), line.text) << std::hex << "at 0x" << line.address;
    seen.insert(insn.op);
  }
  EXPECT_EQ(seen.count(Op::invalid), 0u);
  std::ostringstream missing;
  for (int op = static_cast<int>(Op::invalid) + 1; op <= static_cast<int>(Op::stwx); ++op) {
    if (!seen.count(static_cast<Op>(op))) missing << target_sim::vle::mnemonic(static_cast<Op>(op)) << " ";
  }
  EXPECT_EQ(missing.str(), "");
}

}  // namespace
