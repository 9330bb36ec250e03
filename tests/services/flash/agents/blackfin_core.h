#pragma once
// A Blackfin core for the tests, which no emulator here runs: it decodes
// each instruction field by field as the Blackfin instruction set lays it
// out and executes the few formats that a block-CRC agent needs:
//
//   NOP        0000 0000 0000 0000
//   LDST       1001 sz W aop Z ptr reg: loads of 32, 16 and 8 bits through
//              a pointer register, [P++], [P--] or [P]
//   REGMV      0011 gd gs dst src: moves between data and pointer registers
//   COMP3op    0101 opc dst src1 src0: three-operand add, subtract, and, or,
//              xor of data registers, and pointer adds with a shift of 0 to 2
//   ALU2op     0100 00 opc src dst: the sign and zero extensions of the low
//              byte or halfword
//   LOGI2op    0100 1 opc uimm5 dst: shifts by an immediate
//   LoopSetup  1110 0000 1 rop c soffset / reg 00 eoffset: the zero-overhead
//              hardware loops 0 and 1
//
// Anything else (stores, jumps, the condition flag, the arithmetic flags,
// which are not kept) stops the run with a fault naming the unit, so an
// agent can use nothing that this core does not model. Memory is the RAM
// and flash of the map; an access outside them, or a misaligned one, is a
// fault as on the core. Units are fetched 16 bits at a time in the
// target's byte order, a 32-bit instruction as its high half first.
#include <array>

#include "agent_target.h"

namespace agent_test {

class BlackfinCore : public AgentTarget {
 public:
  BlackfinCore(bool big_endian, const MemoryMap& map);

  Family family() const override { return Family::blackfin; }
  bool big_endian() const override { return m_big_endian; }

  bool write(uint64_t address, std::span<const uint8_t> bytes) override;
  bool read(uint64_t address, std::span<uint8_t> bytes) override;
  // "R0" to "R7", "P0" to "P5", "SP", "FP", "LC0", "LT0", "LB0", "LC1",
  // "LT1", "LB1" and "pc".
  std::optional<uint64_t> read_register(std::string_view name) override;
  bool write_register(std::string_view name, uint64_t value) override;
  RunEnd run(uint64_t from, std::span<const uint64_t> breakpoints, uint64_t max_instructions) override;

  // Executes the instruction at pc; false, with the fault, when it is not
  // one this core covers or its access fails.
  bool step(std::string& fault);

 private:
  struct Loop {
    uint32_t top = 0;     // LT
    uint32_t bottom = 0;  // LB
    uint32_t count = 0;   // LC
  };

  uint32_t* register_named(std::string_view name);
  std::vector<uint8_t>* memory_at(uint64_t address, size_t n, size_t& offset);
  bool fetch(uint32_t address, uint16_t& unit);
  bool load(uint32_t address, unsigned bytes, uint32_t& value, std::string& fault);

  bool load_store(uint16_t iw, std::string& fault);
  bool register_move(uint16_t iw, std::string& fault);
  bool three_operand(uint16_t iw);
  bool two_operand(uint16_t iw, std::string& fault);
  bool shift_immediate(uint16_t iw, std::string& fault);
  bool loop_setup(uint16_t iw0, uint16_t iw1, std::string& fault);
  void end_of_instruction(uint32_t address, uint32_t next);

  bool m_big_endian;
  std::vector<uint8_t> m_ram;
  std::vector<uint8_t> m_flash;
  std::array<uint32_t, 8> m_data{};     // R0-R7
  std::array<uint32_t, 8> m_pointer{};  // P0-P5, SP, FP
  std::array<Loop, 2> m_loops{};
  uint32_t m_pc = 0;
};

}  // namespace agent_test
