/*
 * Carries out flash commands in two steps, since a program or erase takes effect later than it is
 * accepted. command first syncs to its own time and then decides by the WIP and WEL bits that
 * result. start merely records the operation and its end time; finish, reached through sync,
 * changes the cells and clears both bits.
 */
#include "nor_flash.h"

#include <algorithm>

namespace target_sim {

NorFlash::NorFlash(const FlashConfig& config, FaultSet faults)
    : m_contents(config.size, 0xFF),
      m_block_size(config.block_size),
      m_jedec_id(config.jedec_id),
      m_program_ns(config.page_program_ns),
      m_erase_ns(config.block_erase_ns),
      m_faults(faults),
      m_page(page_bytes, 0xFF) {}

bool NorFlash::takes_address(uint8_t opcode) { return opcode == cmd_block_erase || opcode == cmd_page_program; }

uint8_t NorFlash::status() const {
  bool busy = m_wip || m_faults.has(Fault::flash_not_ready);
  return static_cast<uint8_t>((busy ? status_wip : 0) | (m_wel ? status_wel : 0));
}

void NorFlash::command(uint64_t now, uint8_t opcode, uint32_t address, std::span<const uint8_t> sent,
                       std::span<uint8_t> answer) {
  sync(now);
  std::fill(answer.begin(), answer.end(), uint8_t{0xFF});
  bool busy = (status() & status_wip) != 0;
  // The mask wraps the address because the size is a power of two: with 8 MiB, 0x800010 becomes
  // 0x000010.
  address &= size() - 1;
  switch (opcode) {
    case cmd_read_id:
      for (size_t i = 0; i < answer.size(); ++i) answer[i] = i < m_jedec_id.size() ? m_jedec_id[i] : 0;
      break;
    case cmd_read_status:
      std::fill(answer.begin(), answer.end(), status());
      break;
    case cmd_write_enable:
      if (!busy && !m_wel) {
        m_wel = true;
        ++m_version;
      }
      break;
    case cmd_block_erase:
      if (!busy && m_wel) {
        // time_add holds the end time at never, so sync does not reach finish and WIP stays set.
        uint64_t ns = m_faults.has(Fault::erase_timeout) ? never : m_erase_ns;
        start(now, Pending::erase, address & ~(m_block_size - 1), ns);
      }
      break;
    case cmd_page_program:
      if (!busy && m_wel && !sent.empty()) {
        std::fill(m_page.begin(), m_page.end(), uint8_t{0xFF});
        // Four bytes sent to 0x10FE land at offsets 0xFE, 0xFF, 0x00 and 0x01 of the page at
        // 0x1000.
        for (size_t i = 0; i < sent.size(); ++i) m_page[(address + i) % page_bytes] = sent[i];
        start(now, Pending::program, address & ~(page_bytes - 1), m_program_ns);
      }
      break;
    default:
      break;
  }
}

void NorFlash::start(uint64_t now, Pending kind, uint32_t address, uint64_t busy_ns) {
  m_pending = kind;
  m_pending_address = address;
  m_wip = true;
  m_busy_until = time_add(now, busy_ns);
  ++m_version;
}

void NorFlash::finish() {
  if (m_pending == Pending::erase) {
    std::fill_n(m_contents.begin() + m_pending_address, m_block_size, uint8_t{0xFF});
  } else if (m_pending == Pending::program) {
    // Unsent bytes are 0xFF in the buffer and leave their cells alone; a cell of 0xF0 programmed
    // with 0x3C becomes 0x30.
    for (uint32_t i = 0; i < page_bytes; ++i) m_contents[m_pending_address + i] &= m_page[i];
  }
  m_pending = Pending::none;
  m_wip = false;
  m_wel = false;
  m_busy_until = never;
  ++m_version;
}

}  // namespace target_sim
