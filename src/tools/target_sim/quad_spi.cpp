#include "quad_spi.h"

#include <algorithm>

namespace target_sim {

QuadSpi::QuadSpi(const Config& config, NorFlash& flash)
    : flash_(flash),
      tx_capacity_(config.tx_buffer_bytes),
      rx_capacity_(config.rx_buffer_bytes),
      byte_ns_(config.timing.qspi_byte_ns),
      faults_(config.faults),
      connected_(!config.needs_setup) {}

bool QuadSpi::is_register(uint32_t offset) {
  switch (offset) {
    case reg_mcr:
    case reg_sfar:
    case reg_icr:
    case reg_tbdr:
    case reg_sr:
    case reg_fr:
      return true;
    default:
      return false;
  }
}

uint32_t QuadSpi::status() const {
  bool busy = phase_ != Phase::idle || faults_.has(Fault::qspi_busy);
  return (busy ? sr_busy : 0) | (rx_ready_ ? sr_rx_ready : 0) | (tx_full() ? sr_tx_full : 0);
}

uint32_t QuadSpi::read(uint64_t now, uint32_t offset) {
  sync(now);
  switch (offset) {
    case reg_mcr: return mcr_;
    case reg_sfar: return sfar_;
    case reg_icr: return icr_;
    case reg_sr: return status();
    case reg_fr: return fr_;
    default: return 0;
  }
}

bool QuadSpi::write(uint64_t now, uint32_t offset, uint32_t value) {
  sync(now);
  switch (offset) {
    case reg_mcr:
      if (value & mcr_clear_tx) tx_.clear();
      if (value & mcr_clear_rx) clear_rx();
      mcr_ = value & ~(mcr_clear_rx | mcr_clear_tx);
      break;
    case reg_sfar:
      sfar_ = value;
      break;
    case reg_icr:
      icr_ = value;
      start_command(now, value);
      break;
    case reg_tbdr:
      if (tx_full()) {
        fr_ |= fr_tx_lost;
        break;
      }
      tx_.push_back(value);
      if (phase_ == Phase::send && !shifting_) {
        phase_end_ = std::max(phase_end_, now);
        sync(now);
      }
      break;
    case reg_fr:
      fr_ &= ~value;
      if (value & fr_rx_data) rx_ready_ = false;
      break;
    default:
      return false;
  }
  ++version_;
  return true;
}

uint8_t QuadSpi::rx_byte(uint64_t now, uint32_t index) {
  sync(now);
  return index < rx_.size() ? rx_[index] : 0;
}

void QuadSpi::set_connected(uint64_t now, bool connected) {
  sync(now);
  connected_ = connected;
}

void QuadSpi::clear_rx() {
  rx_.clear();
  rx_ready_ = false;
  fr_ &= ~fr_rx_data;
}

void QuadSpi::start_command(uint64_t now, uint32_t icr) {
  if (phase_ != Phase::idle || faults_.has(Fault::qspi_busy)) {
    fr_ |= fr_dropped;
    return;
  }
  uint32_t code = icr & 0xFFFF;
  to_flash_ = code <= 0xFF;
  opcode_ = static_cast<uint8_t>(code);
  data_bytes_ = icr >> 16;
  address_ = sfar_ & 0xFFFFFF;
  uint32_t header = to_flash_ && NorFlash::takes_address(opcode_) ? 4 : 1;
  sent_.clear();
  shifting_ = false;
  phase_ = Phase::header;
  phase_end_ = time_add(now, header * byte_ns_);
}

void QuadSpi::finish_command(uint64_t at) {
  bool sends = phase_ == Phase::send;
  if (to_flash_ && connected_) {
    std::vector<uint8_t> answer(sends ? 0 : data_bytes_);
    flash_.command(at, opcode_, address_, sent_, answer);
    for (uint8_t byte : answer) {
      if (rx_.size() < rx_capacity_) {
        rx_.push_back(byte);
      } else {
        fr_ |= fr_rx_lost;
      }
    }
    if (!answer.empty()) {
      rx_ready_ = true;
      fr_ |= fr_rx_data;
    }
  }
  fr_ |= fr_done;
  phase_ = Phase::idle;
  phase_end_ = never;
  sent_.clear();
}

void QuadSpi::sync(uint64_t now) {
  for (;;) {
    switch (phase_) {
      case Phase::idle:
        return;
      case Phase::header:
        if (phase_end_ > now) return;
        if (to_flash_ && opcode_ == NorFlash::cmd_page_program) {
          phase_ = Phase::send;
        } else {
          phase_ = Phase::receive;
          phase_end_ = time_add(phase_end_, uint64_t{data_bytes_} * byte_ns_);
        }
        break;
      case Phase::receive:
        if (phase_end_ > now) return;
        finish_command(phase_end_);
        ++version_;
        break;
      case Phase::send:
        if (shifting_) {
          if (phase_end_ > now) return;
          for (int shift = 24; shift >= 0 && sent_.size() < data_bytes_; shift -= 8) {
            sent_.push_back(static_cast<uint8_t>(word_ >> shift));
          }
          shifting_ = false;
        }
        if (sent_.size() >= data_bytes_) {
          finish_command(phase_end_);
          ++version_;
          break;
        }
        if (tx_.empty() || faults_.has(Fault::agent_stall)) return;
        word_ = tx_.front();
        tx_.erase(tx_.begin());
        shifting_ = true;
        phase_end_ = time_add(phase_end_, std::min<uint64_t>(4, data_bytes_ - sent_.size()) * byte_ns_);
        ++version_;
        break;
    }
  }
}

uint64_t QuadSpi::next_event() const {
  switch (phase_) {
    case Phase::header:
    case Phase::receive:
      return phase_end_;
    case Phase::send:
      return shifting_ ? phase_end_ : never;
    default:
      return never;
  }
}

void QuadSpi::reset() {
  mcr_ = sfar_ = icr_ = fr_ = 0;
  rx_ready_ = false;
  tx_.clear();
  rx_.clear();
  sent_.clear();
  phase_ = Phase::idle;
  phase_end_ = never;
  shifting_ = false;
  ++version_;
}

}  // namespace target_sim
