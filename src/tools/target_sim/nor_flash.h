#pragma once
// The serial NOR flash behind the Quad-SPI module. It takes whole commands
// as the module delivers them at the end of their transfer: the opcode, the
// 3-byte address of the commands that carry one, the bytes sent and room
// for the bytes it answers.
//
//   0x9F  identification: the configured id bytes, then 0
//   0x06  write enable: sets WEL (ignored while busy)
//   0xD8  block erase at the address: the block reads 0xFF after the erase
//         time; needs WEL, ignored while busy
//   0x05  status: bit 0 WIP (an operation in progress), bit 1 WEL; repeated
//         for every byte asked
//   0x02  page program at the address: the bytes go into the 256-byte page,
//         the address wrapping within it as NOR pages do (of more than 256
//         bytes only the last 256 count); bits are only cleared (new = old
//         AND data); takes effect after the program time; needs WEL,
//         ignored while busy
// Other opcodes are ignored and answered with 0xFF (nothing drives the
// line). WEL stays set while a program or erase runs and is cleared, with
// WIP, when it ends. Addresses wrap at the flash's size.
//
// Time: an operation's effect and the end of WIP happen at its end time;
// sync(now) applies what has ended by then, and next_event tells when the
// running operation ends.
#include <cstdint>
#include <span>
#include <vector>

#include "sim_clock.h"
#include "sim_config.h"

namespace target_sim {

class NorFlash {
 public:
  static constexpr uint8_t cmd_read_id = 0x9F, cmd_write_enable = 0x06, cmd_block_erase = 0xD8,
                           cmd_read_status = 0x05, cmd_page_program = 0x02;
  static constexpr uint8_t status_wip = 0x01, status_wel = 0x02;
  static constexpr uint32_t page_bytes = 256;

  NorFlash(const FlashConfig& config, FaultSet faults);

  // Whether the opcode is followed by a 3-byte address.
  static bool takes_address(uint8_t opcode);

  // Carries out a command that the module finished sending at time now.
  void command(uint64_t now, uint8_t opcode, uint32_t address, std::span<const uint8_t> sent,
               std::span<uint8_t> answer);

  // Applies the running operation if it has ended by now.
  void sync(uint64_t now) {
    if (m_wip && m_busy_until <= now) finish();
  }
  // When the running operation ends (never: none, or one that never ends).
  uint64_t next_event() const { return m_busy_until; }
  // Counts every change of state that a status read or a read of the
  // contents could see.
  uint64_t version() const { return m_version; }

  uint8_t status() const;
  uint32_t size() const { return static_cast<uint32_t>(m_contents.size()); }
  // The cells as they are now (an operation still running has not changed them).
  std::span<const uint8_t> contents() const { return m_contents; }
  std::span<uint8_t> contents() { return m_contents; }

 private:
  enum class Pending { none, erase, program };

  void start(uint64_t now, Pending kind, uint32_t address, uint64_t busy_ns);
  void finish();

  std::vector<uint8_t> m_contents;
  uint32_t m_block_size;
  std::vector<uint8_t> m_jedec_id;
  uint64_t m_program_ns;
  uint64_t m_erase_ns;
  FaultSet m_faults;

  bool m_wel = false;
  bool m_wip = false;
  uint64_t m_busy_until = never;
  Pending m_pending = Pending::none;
  uint32_t m_pending_address = 0;
  std::vector<uint8_t> m_page;  // the page buffer of a pending program: 0xFF where not sent
  uint64_t m_version = 0;
};

}  // namespace target_sim
