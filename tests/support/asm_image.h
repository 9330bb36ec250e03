#pragma once
// What the build made of one VLE source (cmake/vle_asm.cmake): its bytes,
// the GNU disassembler's lines for them and its symbols.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DisLine {
  uint32_t address;
  std::vector<uint8_t> bytes;
  // The instruction's text with blanks collapsed and a trailing <symbol>
  // dropped; "" where the disassembler found no instruction.
  std::string text;
};

class AsmImage {
 public:
  // Loads name.bin, name.dis and name.sym from dir; a missing file fails
  // the test.
  AsmImage(const std::string& dir, const std::string& name);

  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  const std::vector<DisLine>& lines() const { return m_lines; }
  // The symbol's offset in the section; fails the test when it is missing.
  uint32_t symbol(const std::string& name) const;
  // The big-endian 16-bit unit at an offset.
  uint16_t unit(uint32_t offset) const;

 private:
  std::vector<uint8_t> m_bytes;
  std::vector<DisLine> m_lines;
  std::map<std::string, uint32_t> m_symbols;
};

// The first blank-separated word of an instruction's text.
std::string mnemonic_of(const std::string& text);
