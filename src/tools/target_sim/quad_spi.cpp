/*
 * Moves one command at a time from its header through receive or send back to idle. Time passes
 * only when a caller brings it: accesses sync first, and advance then replays each step that is
 * due at its scheduled time, however late the call. start_command latches what the command needs,
 * and finish_command passes it to the flash and puts the answer into the receive buffer.
 */
#include "quad_spi.h"

#include <algorithm>

namespace target_sim {

QuadSpi::QuadSpi(const Config& config, NorFlash& flash)
    : m_flash(flash),
      m_tx_capacity(config.tx_buffer_bytes),
      m_rx_capacity(config.rx_buffer_bytes),
      m_byte_ns(config.timing.qspi_byte_ns),
      m_faults(config.faults),
      m_connected(!config.needs_setup) {}

uint32_t QuadSpi::status() const {
  bool busy = m_phase != Phase::idle || m_faults.has(Fault::qspi_busy);
  return (busy ? sr_busy : 0) | (m_rx_ready ? sr_rx_ready : 0) | (tx_full() ? sr_tx_full : 0);
}

uint32_t QuadSpi::read(uint64_t now, uint32_t offset) {
  sync(now);
  switch (offset) {
    case reg_mcr: return m_mcr;
    case reg_sfar: return m_sfar;
    case reg_icr: return m_icr;
    case reg_sr: return status();
    case reg_fr: return m_fr;
    default: return 0;
  }
}

bool QuadSpi::write(uint64_t now, uint32_t offset, uint32_t value) {
  sync(now);
  switch (offset) {
    case reg_mcr:
      if (value & mcr_clear_tx) m_tx.clear();
      if (value & mcr_clear_rx) clear_rx();
      m_mcr = value & ~(mcr_clear_rx | mcr_clear_tx);
      break;
    case reg_sfar:
      m_sfar = value;
      break;
    case reg_icr:
      m_icr = value;
      start_command(now, value);
      break;
    case reg_tbdr:
      if (tx_full()) {
        m_fr |= fr_tx_lost;
        break;
      }
      m_tx.push_back(value);
      if (m_phase == Phase::send && !m_shifting) {
        // The line was waiting for this word.
        m_phase_end = std::max(m_phase_end, now);
        advance(now);
      }
      break;
    case reg_fr:
      m_fr &= ~value;
      if (value & fr_rx_data) m_rx_ready = false;
      break;
    default:
      return false;
  }
  ++m_version;
  return true;
}

void QuadSpi::set_connected(uint64_t now, bool connected) {
  // Steps already due are finished under the old connection before it changes.
  sync(now);
  m_connected = connected;
}

void QuadSpi::clear_rx() {
  m_rx.clear();
  m_rx_ready = false;
  m_fr &= ~fr_rx_data;
}

void QuadSpi::start_command(uint64_t now, uint32_t icr) {
  if (m_phase != Phase::idle || m_faults.has(Fault::qspi_busy)) {
    m_fr |= fr_dropped;
    return;
  }
  uint32_t code = icr & 0xFFFF;
  m_to_flash = code <= 0xFF;
  m_opcode = static_cast<uint8_t>(code);
  m_data_bytes = icr >> 16;
  m_address = m_sfar & 0xFFFFFF;
  // The address counts as three more bytes: at 400 ns a byte, the header of a page program takes
  // 1600 ns, that of a status read 400 ns.
  uint32_t header = m_to_flash && NorFlash::takes_address(m_opcode) ? 4 : 1;
  m_sent.clear();
  m_shifting = false;
  m_phase = Phase::header;
  m_phase_end = time_add(now, header * m_byte_ns);
}

void QuadSpi::finish_command(uint64_t at) {
  bool sends = m_phase == Phase::send;
  if (m_to_flash && m_connected) {
    m_answer.assign(sends ? 0 : m_data_bytes, 0);
    m_flash.command(at, m_opcode, m_address, m_sent, m_answer);
    for (uint8_t byte : m_answer) {
      if (m_rx.size() < m_rx_capacity) {
        m_rx.push_back(byte);
      } else {
        m_fr |= fr_rx_lost;
      }
    }
    if (!m_answer.empty()) {
      m_rx_ready = true;
      m_fr |= fr_rx_data;
    }
  }
  // Set also for a command that did not reach the flash, so a driver waiting for the end is not
  // left hanging.
  m_fr |= fr_done;
  m_phase = Phase::idle;
  m_phase_end = never;
  m_sent.clear();
}

// Loops because one call may cross several steps. New end times are built on m_phase_end, not on
// now, so the timing does not depend on how often the module is synced.
void QuadSpi::advance(uint64_t now) {
  for (;;) {
    switch (m_phase) {
      case Phase::idle:
        return;
      case Phase::header:
        if (m_phase_end > now) return;
        if (m_to_flash && m_opcode == NorFlash::cmd_page_program) {
          m_phase = Phase::send;
        } else {
          m_phase = Phase::receive;
          m_phase_end = time_add(m_phase_end, uint64_t{m_data_bytes} * m_byte_ns);
        }
        break;
      case Phase::receive:
        if (m_phase_end > now) return;
        finish_command(m_phase_end);
        ++m_version;
        break;
      case Phase::send:
        if (m_shifting) {
          if (m_phase_end > now) return;
          // Stops at the byte count, so the last word may be used in part: of 6 data bytes, the
          // second word supplies bits 31..16, and its shift takes 800 ns.
          for (int shift = 24; shift >= 0 && m_sent.size() < m_data_bytes; shift -= 8) {
            m_sent.push_back(static_cast<uint8_t>(m_word >> shift));
          }
          m_shifting = false;
        }
        if (m_sent.size() >= m_data_bytes) {
          finish_command(m_phase_end);
          ++m_version;
          break;
        }
        if (m_tx.empty() || m_faults.has(Fault::agent_stall)) return;
        m_word = m_tx.front();
        m_tx.erase(m_tx.begin());
        m_shifting = true;
        m_phase_end = time_add(m_phase_end, std::min<uint64_t>(4, m_data_bytes - m_sent.size()) * m_byte_ns);
        ++m_version;
        break;
    }
  }
}

// The connection and the flash are left as they are, so an erase under way there goes on. The
// version counts up and is not zeroed, so the reset shows as a change.
void QuadSpi::reset() {
  m_mcr = m_sfar = m_icr = m_fr = 0;
  m_rx_ready = false;
  m_tx.clear();
  m_rx.clear();
  m_sent.clear();
  m_phase = Phase::idle;
  m_phase_end = never;
  m_shifting = false;
  ++m_version;
}

}  // namespace target_sim
