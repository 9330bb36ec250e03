#include "nor_flash.h"

#include <algorithm>

namespace target_sim {

NorFlash::NorFlash(const FlashConfig& config, FaultSet faults)
    : contents_(config.size, 0xFF),
      block_size_(config.block_size),
      jedec_id_(config.jedec_id),
      program_ns_(config.page_program_ns),
      erase_ns_(config.block_erase_ns),
      faults_(faults),
      page_(page_bytes, 0xFF) {}

bool NorFlash::takes_address(uint8_t opcode) { return opcode == cmd_block_erase || opcode == cmd_page_program; }

uint8_t NorFlash::status() const {
  bool busy = wip_ || faults_.has(Fault::flash_not_ready);
  return static_cast<uint8_t>((busy ? status_wip : 0) | (wel_ ? status_wel : 0));
}

void NorFlash::command(uint64_t now, uint8_t opcode, uint32_t address, std::span<const uint8_t> sent,
                       std::span<uint8_t> answer) {
  sync(now);
  std::fill(answer.begin(), answer.end(), uint8_t{0xFF});
  bool busy = (status() & status_wip) != 0;
  address &= size() - 1;
  switch (opcode) {
    case cmd_read_id:
      for (size_t i = 0; i < answer.size(); ++i) answer[i] = i < jedec_id_.size() ? jedec_id_[i] : 0;
      break;
    case cmd_read_status:
      std::fill(answer.begin(), answer.end(), status());
      break;
    case cmd_write_enable:
      if (!busy && !wel_) {
        wel_ = true;
        ++version_;
      }
      break;
    case cmd_block_erase:
      if (!busy && wel_) {
        uint64_t ns = faults_.has(Fault::erase_timeout) ? never : erase_ns_;
        start(now, Pending::erase, address & ~(block_size_ - 1), ns);
      }
      break;
    case cmd_page_program:
      if (!busy && wel_ && !sent.empty()) {
        std::fill(page_.begin(), page_.end(), uint8_t{0xFF});
        for (size_t i = 0; i < sent.size(); ++i) page_[(address + i) % page_bytes] = sent[i];
        start(now, Pending::program, address & ~(page_bytes - 1), program_ns_);
      }
      break;
    default:
      break;
  }
}

void NorFlash::start(uint64_t now, Pending kind, uint32_t address, uint64_t busy_ns) {
  pending_ = kind;
  pending_address_ = address;
  wip_ = true;
  busy_until_ = time_add(now, busy_ns);
  ++version_;
}

void NorFlash::sync(uint64_t now) {
  if (!wip_ || busy_until_ > now) return;
  if (pending_ == Pending::erase) {
    std::fill_n(contents_.begin() + pending_address_, block_size_, uint8_t{0xFF});
  } else if (pending_ == Pending::program) {
    for (uint32_t i = 0; i < page_bytes; ++i) contents_[pending_address_ + i] &= page_[i];
  }
  pending_ = Pending::none;
  wip_ = false;
  wel_ = false;
  busy_until_ = never;
  ++version_;
}

}  // namespace target_sim
