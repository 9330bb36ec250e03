#pragma once
// What a simulated MPC560xS is made of: the part it reports, where its RAM,
// serial-flash window, receive window and Quad-SPI module sit, the serial NOR
// flash behind the module, the timing of the model, and the faults it shows.
// default_config gives a usable configuration for either kind of part;
// check_config says why a changed one cannot be built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace target_sim {

// A 0x560x part (part number 0x5600..0x560F in MIDR1) has its Quad-SPI
// module at 0xFFFA8000 and its receive window at 0x87FFFFFC; any other part
// at 0xFFFA0000 and 0x90000000.
enum class Part { mpc560x, other };

// Faults the target can be made to show.
//   qspi_busy        the Quad-SPI module is stuck busy: SR bit 0 always
//                    reads 1 and no command is carried out
//   flash_not_ready  the flash never leaves its busy state: status reads show
//                    write-in-progress and program and erase are ignored
//   erase_timeout    a block erase is accepted but never finishes: the flash
//                    stays busy and the block keeps its contents
//   agent_stall      page-program commands never send their data: the module
//                    stays busy with the transmit buffer holding the words
//   agent_corrupt    the core meets an illegal instruction in place of the
//                    unit at a run's start address (the first unit of a
//                    downloaded agent), whatever RAM holds there
enum class Fault : unsigned { qspi_busy, flash_not_ready, erase_timeout, agent_stall, agent_corrupt };
inline constexpr unsigned fault_count = 5;

// The fault's name as a command line writes it ("qspi-busy", ...).
const char* fault_name(Fault fault);
std::optional<Fault> fault_by_name(std::string_view name);

class FaultSet {
 public:
  bool has(Fault fault) const { return (m_bits & bit(fault)) != 0; }
  void add(Fault fault) { m_bits |= bit(fault); }
  void remove(Fault fault) { m_bits &= ~bit(fault); }
  bool empty() const { return m_bits == 0; }

 private:
  static unsigned bit(Fault fault) { return 1u << static_cast<unsigned>(fault); }
  unsigned m_bits = 0;
};

struct FlashConfig {
  uint32_t size = 8u << 20;         // a power of two, at most 16 MiB (3-byte addresses)
  uint32_t block_size = 64u << 10;  // erase block: a power of two, from 256 bytes to size
  // Bytes the flash answers to 0x9F, in order; reads past them give 0.
  // The default: manufacturer 0x01, device 0x0216 (64 Mbit), then the
  // extended bytes (at +3 a length, +4 the sector architecture, +5 the
  // family).
  std::vector<uint8_t> jedec_id = {0x01, 0x02, 0x16, 0x4D, 0x00, 0x80};
  uint64_t page_program_ns = 700'000;     // busy time of one page program
  uint64_t block_erase_ns = 150'000'000;  // busy time of one block erase
};

// Simulated time counts nanoseconds from 0 when the target is made; nothing
// in the model reads the host's clock. It advances by:
//   - core_cycle_ns for every instruction the core executes, and once more
//     for each bus access the instruction makes (a load or store multiple
//     makes one per word);
//   - debug_access_ns for every access the debugger makes (memory, register
//     or breakpoint call; an array counts one access per 4 bytes);
//   - the client's own waits (SimTarget::advance_ns).
// The Quad-SPI module shifts one byte every qspi_byte_ns; the flash's
// program and erase take their busy times from FlashConfig.
struct Timing {
  uint64_t core_cycle_ns = 16;     // a core clock of 62.5 MHz
  uint64_t debug_access_ns = 1'000;
  uint64_t qspi_byte_ns = 400;     // a 20 MHz single-line serial clock
};

struct Config {
  Part part = Part::mpc560x;
  uint32_t midr1 = 0;  // read at 0xC3F90004; bits 31..16 the part number
  uint32_t midr2 = 0;  // read at 0xC3F90008
  uint32_t ram_base = 0x40000000;
  uint32_t ram_size = 128u << 10;  // room for a 64 KiB block and the agents
  uint32_t flash_base = 0x80000000;  // where the flash contents read through the bus
  uint32_t qspi_base = 0;
  uint32_t rx_window = 0;  // where the bytes received from the flash read
  uint32_t tx_buffer_bytes = 64;  // Quad-SPI transmit buffer, a multiple of 4
  uint32_t rx_buffer_bytes = 64;  // Quad-SPI receive buffer, also the window's size
  unsigned breakpoints = 4;       // instruction breakpoints the debugger can hold at once
  // The Quad-SPI's pins reach the flash only once the clock and pad
  // registers hold their set-up values; otherwise from the start.
  bool needs_setup = false;
  FaultSet faults;
  FlashConfig flash;
  Timing timing;
  std::string cpu_string = "id1080";  // what the debugger reports for the core
};

// The configuration of a part of that kind with every other value at its
// default: MIDR1 0x56060000 and MIDR2 0x00005300 for a 0x560x part,
// 0x56340000 and 0x00004D00 for the other; the Quad-SPI base and the
// receive window as the part has them.
Config default_config(Part part = Part::mpc560x);

// "" when a target can be built from the configuration, else what is wrong.
std::string check_config(const Config& config);

}  // namespace target_sim
