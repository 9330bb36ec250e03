#pragma once
// Targets of the families whose CRC agents the driver carries, as the tests
// run the agents on them: target memory (RAM for the agent and its table,
// flash for the block), registers by the names the driver gives them, and
// a run from an address until the pc reaches a breakpoint. MIPS, PowerPC,
// ColdFire, ARM (in Thumb state) and 64-bit ARM are Unicorn engines of
// that CPU; Blackfin, which no emulator here runs, is the test interpreter
// of blackfin_core.h.
//
// Units (code, the CRC table) are stored in the target's byte order, as
// the client stores them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agent_test {

enum class Family { mips, powerpc, coldfire, arm, blackfin, arm64 };

const char* family_name(Family family);

struct MemoryMap {
  uint64_t ram = 0x00100000;
  uint32_t ram_size = 0x10000;
  uint64_t flash = 0x00400000;
  uint32_t flash_size = 0x20000;
};

// How a run ended.
struct RunEnd {
  bool at_breakpoint = false;
  uint64_t pc = 0;
  std::string fault;  // what stopped it otherwise
};

class AgentTarget {
 public:
  virtual ~AgentTarget() = default;

  virtual Family family() const = 0;
  virtual bool big_endian() const = 0;
  const MemoryMap& map() const { return m_map; }

  // False for an address range outside the target's memory.
  virtual bool write(uint64_t address, std::span<const uint8_t> bytes) = 0;
  virtual bool read(uint64_t address, std::span<uint8_t> bytes) = 0;
  // Registers by the driver's names ("r3", "d0", "a1", "P0", "R3", "pc",
  // and on ARM "CPSR"); nullopt or false for a name the target lacks.
  virtual std::optional<uint64_t> read_register(std::string_view name) = 0;
  virtual bool write_register(std::string_view name, uint64_t value) = 0;
  // Runs from `from` until the pc reaches one of the breakpoints (which
  // stops it before that instruction) or max_instructions have run. On
  // ARM the Thumb bit of CPSR says in which state the core starts.
  virtual RunEnd run(uint64_t from, std::span<const uint64_t> breakpoints, uint64_t max_instructions) = 0;

  // Units of 16 or 32 bits, in the target's byte order.
  bool write_units(uint64_t address, std::span<const uint16_t> units);
  bool write_units(uint64_t address, std::span<const uint32_t> units);

 protected:
  explicit AgentTarget(const MemoryMap& map) : m_map(map) {}

 private:
  MemoryMap m_map;
};

// A target of the family and byte order (nullptr with *error set when it
// cannot be made). 64-bit ARM and ColdFire are little- and big-endian
// only, respectively.
std::unique_ptr<AgentTarget> make_target(Family family, bool big_endian, const MemoryMap& map = {},
                                         std::string* error = nullptr);

}  // namespace agent_test
