#pragma once
// The Quad-SPI module as the flash driver and its program agent use it.
// Registers (32-bit accesses only, at the module's base):
//   0x000 MCR   read/write; writing bit 10 (0x400) empties the receive
//               buffer, bit 11 (0x800) the transmit buffer; both read as 0
//   0x100 SFAR  flash address of the next command; its low 24 bits are sent
//   0x104 ICR   writing starts a command: bits 31..16 the number of data
//               bytes, bits 15..0 the command code; reads back
//   0x154 TBDR  writing queues one word of program data (bits 31..24 go out
//               first); reads 0
//   0x15C SR    read-only: bit 0 busy, bit 16 received data not yet taken,
//               bit 27 transmit buffer full
//   0x160 FR    flags, write 1 to clear: bit 0 a command finished, bit 6 a
//               command was written while busy and dropped, bit 16 data
//               arrived in the receive buffer, bit 17 received bytes were
//               lost to a full buffer, bit 26 a TBDR word was lost to a full
//               buffer; clearing bit 16 also clears SR bit 16
// The receive window shows the receive buffer: byte i of the received data
// at window offset i (a 32-bit read at offset 0 gives the first byte in
// bits 31..24), 0 past the bytes received.
//
// A command sends its opcode, then a 3-byte address for 0xD8 and 0x02, then
// its data bytes, one byte every qspi_byte_ns. Page program (0x02) takes its
// data from the transmit buffer, a word at a time, and waits with busy set
// while the buffer is empty (no underrun is modelled). Every other command
// receives its data bytes, appended to the receive buffer when the command
// ends. The flash carries the command out when the module has finished it.
// A command written while one runs is dropped; a code above 0xFF is no
// flash opcode and runs without reaching the flash.
//
// Until the pins are connected (see set_connected) commands run for their
// time but reach nothing: the flash sees none and nothing is received.
#include <cstdint>
#include <span>
#include <vector>

#include "nor_flash.h"
#include "sim_clock.h"
#include "sim_config.h"

namespace target_sim {

class QuadSpi {
 public:
  static constexpr uint32_t reg_mcr = 0x000, reg_sfar = 0x100, reg_icr = 0x104, reg_tbdr = 0x154,
                            reg_sr = 0x15C, reg_fr = 0x160;
  static constexpr uint32_t block_bytes = 0x200;  // the span the module's registers occupy
  static constexpr uint32_t mcr_clear_rx = 0x400, mcr_clear_tx = 0x800;
  static constexpr uint32_t sr_busy = 1u << 0, sr_rx_ready = 1u << 16, sr_tx_full = 1u << 27;
  static constexpr uint32_t fr_done = 1u << 0, fr_dropped = 1u << 6, fr_rx_data = 1u << 16,
                            fr_rx_lost = 1u << 17, fr_tx_lost = 1u << 26;

  QuadSpi(const Config& config, NorFlash& flash);

  // Whether offset (from the base) is one of the registers above.
  static constexpr bool is_register(uint32_t offset) {
    return offset == reg_mcr || offset == reg_sfar || offset == reg_icr || offset == reg_tbdr || offset == reg_sr ||
           offset == reg_fr;
  }
  // Register access at time now; the offset must be a register's.
  uint32_t read(uint64_t now, uint32_t offset);
  // False for a register that takes no writes (SR).
  bool write(uint64_t now, uint32_t offset, uint32_t value);

  // Byte i of the receive window.
  uint8_t rx_byte(uint64_t now, uint32_t index) {
    sync(now);
    return index < m_rx.size() ? m_rx[index] : 0;
  }
  uint32_t rx_bytes_held() const { return static_cast<uint32_t>(m_rx.size()); }

  // The pins reach the flash (or stop reaching it) from time now.
  void set_connected(uint64_t now, bool connected);

  // Runs the module up to time now: words shifted out, commands ended.
  void sync(uint64_t now) {
    if (now >= next_event()) advance(now);
  }
  // The next time at which sync would change something (never: nothing
  // scheduled; a command waiting for data waits for a write). Every call
  // leaves the module with nothing to run before then.
  uint64_t next_event() const {
    if (m_phase == Phase::header || m_phase == Phase::receive) return m_phase_end;
    return m_phase == Phase::send && m_shifting ? m_phase_end : never;
  }
  // Counts every change of state that a register read could see.
  uint64_t version() const { return m_version; }

  void reset();

 private:
  enum class Phase { idle, header, receive, send };

  void advance(uint64_t now);
  void start_command(uint64_t now, uint32_t icr);
  void finish_command(uint64_t at);
  void clear_rx();
  uint32_t status() const;
  bool tx_full() const { return m_tx.size() * 4 >= m_tx_capacity; }

  NorFlash& m_flash;
  uint32_t m_tx_capacity;
  uint32_t m_rx_capacity;
  uint64_t m_byte_ns;
  FaultSet m_faults;
  bool m_connected;

  uint32_t m_mcr = 0, m_sfar = 0, m_icr = 0, m_fr = 0;
  bool m_rx_ready = false;
  std::vector<uint32_t> m_tx;  // queued words, oldest first
  std::vector<uint8_t> m_rx;

  // The running command.
  Phase m_phase = Phase::idle;
  uint8_t m_opcode = 0;
  bool m_to_flash = true;  // a code above 0xFF is no flash opcode: it reaches nothing
  uint32_t m_address = 0;
  uint32_t m_data_bytes = 0;
  // End of the header, of the reception, or of the word being shifted; in
  // the send phase with no word on the line, when the line became free.
  uint64_t m_phase_end = never;
  bool m_shifting = false;  // send phase: m_word is on the line until m_phase_end
  uint32_t m_word = 0;
  std::vector<uint8_t> m_sent;
  std::vector<uint8_t> m_answer;  // the flash's answer to the command that ended last
  uint64_t m_version = 0;
};

}  // namespace target_sim
