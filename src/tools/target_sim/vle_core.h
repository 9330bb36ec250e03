#pragma once
// The PowerPC VLE core (integer instructions only, always in supervisor
// state) running code from the target's bus. A run starts at an address and
// goes on until the core reaches a breakpoint, its time or instruction
// limit, or an exception.
//
// Breakpoints stop the core before the instruction at their address runs;
// one at the run's start address does not stop its first instruction (the
// debugger steps past it, as it does when resuming from one).
//
// Exceptions are caught at their vector, as a debugger set to catch them
// does: the core saves its state as the interrupt would and stops with pc
// at the vector, (IVPR & 0xFFFFFF00) + 16 * n:
//   illegal instruction  program interrupt (n = 6): SRR0 the instruction,
//                        SRR1 the MSR, ESR 0x08000000 (illegal)
//   bus error            machine check (n = 1): CSRR0 the instruction,
//                        CSRR1 the MSR, MCAR the address; MCSR gains 0x10
//                        for a fetch, 0x08 for a load, 0x04 for a store
// (an instruction fetched at an odd address is a fetch error). The MSR then
// keeps only its ME bit (0x1000). Any unit outside the covered set counts as
// an illegal instruction. XER's carry is set by e_addic, e_subfic and the
// algebraic shifts; SO only by the debugger or mtxer, and copied into CR0
// and compare results.
//
// Timing: each instruction takes one core cycle and one more for each bus
// access it makes; the clock advances after the instruction. A loop that
// only polls (the same registers at the same place again, with no write in
// between and no device event due) is not run iteration by iteration: the
// core moves on by whole iterations to just before the next device event
// or its limits, exactly where running it would have left it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim_clock.h"
#include "target_bus.h"
#include "vle_decode.h"

namespace target_sim {

struct CoreRegisters {
  std::array<uint32_t, 32> gpr{};
  uint32_t pc = 0, lr = 0, ctr = 0, xer = 0, cr = 0, msr = 0;
  uint32_t esr = 0, srr0 = 0, srr1 = 0, csrr0 = 0, csrr1 = 0, ivpr = 0, dear = 0, dbsr = 0, tsr = 0, mcsr = 0,
           mcar = 0;
  bool operator==(const CoreRegisters&) const = default;
};

// The registers by number: r0..r31 are 0..31. ram_vle is the debugger's
// read-only indication that code in RAM is VLE code (always 1).
enum class Reg : uint8_t {
  pc = 32, lr, ctr, xer, cr, msr, esr, srr0, srr1, csrr0, csrr1, ivpr, dear, dbsr, tsr, mcsr, mcar, ram_vle,
};
inline constexpr unsigned reg_count = static_cast<unsigned>(Reg::ram_vle) + 1;
inline Reg gpr(unsigned n) { return static_cast<Reg>(n); }

// Names as a debugger writes them: "r0".."r31", "pc", "lr", "ctr", "xer",
// "cr", "msr", "esr", "srr0", "srr1", "csrr0", "csrr1", "ivpr", "dear",
// "dbsr", "tsr", "mcsr", "mcar", "RAM_VLE"; ASCII case is ignored.
std::optional<Reg> reg_by_name(std::string_view name);
std::string reg_name(Reg reg);

struct RunLimits {
  uint64_t time_ns = never;       // simulated time the run may take
  uint64_t instructions = never;  // instructions it may execute
};

enum class StopReason { breakpoint, timeout, instruction_limit, exception };
enum class CoreException { none, illegal_instruction, fetch_error, read_error, write_error };

struct RunResult {
  StopReason reason = StopReason::timeout;
  uint32_t pc = 0;  // the breakpoint, the next instruction, or the exception's vector
  CoreException exception = CoreException::none;
  uint32_t fault_pc = 0;       // the instruction that raised the exception
  uint32_t fault_address = 0;  // the address of a bus error
  AccessError access_error = AccessError::none;
  unsigned fault_bits = 0;  // the width of the access that failed
  uint64_t instructions = 0;
  uint64_t skipped = 0;  // of the instructions, those passed over in polling loops
  uint64_t elapsed_ns = 0;
  CoreRegisters registers;
};

// One line on how a run ended: "breakpoint at 0x40000100", "time-out after
// 20000000000 ns at 0x40000010", "illegal instruction at 0x40000000", ...
std::string describe(const RunResult& result);

class VleCore {
 public:
  VleCore(TargetBus& bus, SimClock& clock, const Timing& timing);

  CoreRegisters& registers() { return m_regs; }
  const CoreRegisters& registers() const { return m_regs; }
  // A register by number; ram_vle reads 1 and takes no writes.
  uint32_t get(Reg reg) const;
  bool set(Reg reg, uint32_t value);

  // Runs from start. With corrupt_start the unit at start reads as
  // se_illegal whatever memory holds.
  RunResult run(uint32_t start, const RunLimits& limits, std::span<const uint32_t> breakpoints, bool corrupt_start);

  // Registers to their reset values (all 0).
  void reset() { m_regs = CoreRegisters{}; }

 private:
  enum class Step { next, exception };
  struct Loop;
  // A decoded instruction with the GPRs it may write (a mask by number). In
  // the cache of RAM it holds while its generation is the run's: every run
  // starts a new one, so that code the debugger wrote and the run's own
  // breakpoints are seen, and a store to RAM drops the units it overwrites.
  struct alignas(32) Decoded {
    uint32_t generation = 0;
    uint32_t writes = 0;
    vle::Insn insn;
  };

  void new_generation();
  const Decoded* fetch(uint32_t pc, bool corrupt, std::span<const uint32_t> breakpoints);
  void forget_code(uint32_t offset, unsigned bytes);
  // The instruction at pc; a load or store that leaves RAM reaches the bus
  // at time now.
  [[gnu::always_inline]] inline Step execute(const vle::Insn& insn, uint32_t pc, uint32_t& next_pc, uint32_t& cycles,
                                             uint64_t now);
  Step exception(CoreException kind, uint32_t address, AccessError error, unsigned bytes = 0);
  [[gnu::always_inline]] inline bool load(uint32_t address, unsigned bytes, uint32_t& value, uint32_t& cycles,
                                          uint64_t now);
  [[gnu::always_inline]] inline bool store(uint32_t address, unsigned bytes, uint32_t value, uint32_t& cycles,
                                           uint64_t now);
  bool load_from_bus(uint32_t address, unsigned bytes, uint32_t& value);
  bool store_to_bus(uint32_t address, unsigned bytes, uint32_t value);
  void record(uint32_t result);
  void compare(unsigned field, bool less, bool greater);
  bool cr_bit(unsigned bi) const { return (m_regs.cr >> (31 - bi)) & 1; }
  [[gnu::always_inline]] inline uint64_t skip_polling(Loop& loop, uint32_t written, uint64_t deadline,
                                                      uint64_t executed, uint64_t max_instructions);
  uint64_t within_limits(uint64_t now, uint64_t deadline, uint64_t instructions_left) const;
  uint64_t pass_iterations(uint64_t iteration_ns, uint64_t iteration_count, uint64_t deadline, uint64_t executed,
                           uint64_t max_instructions);

  TargetBus& m_bus;
  SimClock& m_clock;
  uint64_t m_cycle_ns;
  CoreRegisters m_regs;
  // The exception an instruction raised, for the run's result.
  CoreException m_fault = CoreException::none;
  uint32_t m_fault_address = 0;
  AccessError m_fault_error = AccessError::none;
  unsigned m_fault_bits = 0;
  uint32_t m_vector = 0;  // where the exception goes
  // RAM as the core reaches it directly, its decoded units by halfword, and
  // by line of code_line bytes the last generation that decoded a unit there.
  static constexpr uint32_t code_line = 64;
  uint8_t* m_ram;
  uint32_t m_ram_base;
  uint32_t m_ram_size;
  std::vector<Decoded> m_decoded;
  std::vector<uint32_t> m_code_lines;
  uint32_t m_generation = 0;
  Decoded m_uncached;  // an instruction from outside RAM, or at a breakpoint
};

}  // namespace target_sim
