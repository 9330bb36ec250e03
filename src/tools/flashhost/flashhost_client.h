#pragma once
// The FlashDriver client's answers to the service's 54 nested requests,
// over the client state (handles, per-bank state) and the targets it
// reaches, with the service's texts shown on the console.
//
// Rules every answer keeps:
//   - A handle the client did not issue is refused: the answer is the
//     preset (0, null, empty; an address 0xFFFFFFFFFFFFFFFF where the
//     answer is one), with einfo {4, text} when the request asks for error
//     information, and a warning on the console, since it is the service's
//     fault. refusals() counts them.
//   - einfo is filled only when einfo_set is 1: id -1 with the target's
//     text for a failed target access, 4 for an argument the client
//     refuses (a width, a size, a missing register name).
//   - Texts and arrays put into answers come from the allocation hooks and
//     the runtime heap as the generated dispatcher frees them.
//   - target_run reports a run that started as a success, however it ended:
//     the service tells a breakpoint from a stall or an exception by the pc
//     it reads afterwards. A run ends at the descriptor's time-out in target
//     time (kDefaultRunTimeoutMs when it gives none).
//   - A bank answers the layout of its erase-block regions (set_ebr); a
//     block outside every region has offset, size and page size 0 and the
//     invalid address. A region that set_ebr gives and the bank refuses is
//     warned about, and the first refusal is kept in the bank's state.
#include <cstdint>
#include <functional>

#include "flashdriver_client_impl.h"
#include "flashhost_console.h"
#include "flashhost_state.h"

namespace flashhost {

inline constexpr int32_t kDefaultRunTimeoutMs = 20000;
// The most bytes one target_readarray8 reads (the reply's text stays far
// below the largest packet).
inline constexpr int32_t kMaxReadArrayBytes = 1 << 20;
// The version of the client's side of the flash service interface.
inline constexpr int32_t kSvcFlashVersion = 1;

class FlashHostClient : public FlashDriver_client_Impl {
 public:
  FlashHostClient(ClientState& state, Console& console) : m_state(state), m_console(console) {}

  uint64_t refusals() const { return m_refusals; }

  void msg_bank_clear(uint64_t bi) override;
  void msg_block_erase_elapsed_s(uint64_t bi, int32_t block, int32_t& elapsed_s) override;
  void msg_block_touched(uint64_t bi, int32_t block, uint8_t& touched) override;
  void msg_f2_block_address(uint64_t bi, int32_t block, GAdr& address) override;
  void msg_f2_block_count(uint64_t bi, uint16_t& count) override;
  void msg_f2_block_offset(uint64_t bi, int32_t block, int32_t& offset) override;
  void msg_f2_block_size(uint64_t bi, int32_t block, int32_t& size) override;
  void msg_f2_block_valid(uint64_t bi, int32_t block, uint8_t& valid) override;
  void msg_f2_device_size(uint64_t bi, int32_t& size) override;
  void msg_get_agent_start_addr(uint64_t ti, GAdr& addr) override;
  void msg_get_arch_info(uint64_t bi, FlashDriverArray32& arch_info) override;
  void msg_get_base_address(uint64_t bi, GAdr& base_address) override;
  void msg_get_bi(uint64_t ti, int32_t bank, uint64_t& bi) override;
  void msg_get_blank_map(
      uint64_t bi, int32_t block, FlashDriverArray8& buffer, int32_t& bytes_copied) override;
  void msg_get_block_alignment(uint64_t ti, int32_t& block_alignment) override;
  void msg_get_block_buffer(
      uint64_t bi, int32_t block, FlashDriverArray8& buffer, int32_t& bytes_copied) override;
  void msg_get_block_erase_timeout_s(uint64_t bi, int32_t& timeout_s) override;
  void msg_get_chip_bits(uint64_t bi, int32_t& chip_bits) override;
  void msg_get_cpu_string(uint64_t ti, char*& cpu_string) override;
  void msg_get_device_bits(uint64_t bi, int32_t& device_bits) override;
  void msg_get_page_bytes(uint64_t bi, int32_t block, int32_t& page_bytes) override;
  void msg_get_target_ram_bytes(uint64_t ti, int32_t& bytes) override;
  void msg_get_ti(uint64_t bi, uint64_t& ti) override;
  void msg_get_timed_block(uint64_t bi, int32_t& block) override;
  void msg_is_bank_setup(uint64_t bi, uint8_t& setup) override;
  void msg_is_big_endian(uint64_t ti, uint8_t& big_endian) override;
  void msg_is_shadow_bank(uint64_t bi, uint8_t& shadow) override;
  void msg_log_message(uint64_t ti, const char* str) override;
  void msg_mark_bank_setup(uint64_t bi) override;
  void msg_print_string(
      uint64_t ti, int32_t bank, const char* str, uint8_t error, uint8_t verbose_only) override;
  void msg_set_arch_info(uint64_t bi, FlashDriverArray32 arch_info) override;
  void msg_set_big_endian(uint64_t ti, uint8_t big_endian) override;
  void msg_set_block_buffer(
      uint64_t bi, int32_t block, FlashDriverArray8 buffer, int32_t& bytes_copied) override;
  void msg_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s) override;
  void msg_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) override;
  void msg_set_ebr(
      uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count, int32_t block_size,
      uint8_t valid, int32_t page_bytes) override;
  void msg_set_erased_val(uint64_t bi, int32_t e_val) override;
  void msg_set_status_message(const char* status) override;
  void msg_start_block_timer(uint64_t bi, int32_t block) override;
  void msg_svc_flash_version(int32_t& version) override;
  void msg_target_clear_bp(uint64_t ti, int32_t bpid) override;
  void msg_target_pad_addr32(uint64_t ti, int32_t addr32, GAdr& address) override;
  void msg_target_ptr_bits(uint64_t ti, uint8_t einfo_set, EInfo& einfo, int32_t& bits) override;
  void msg_target_read(
      uint64_t ti, GAdr address, uint8_t bits, uint8_t einfo_set, EInfo& einfo, uint64_t& val) override;
  void msg_target_readarray8(
      uint64_t ti, GAdr address, int32_t size, FlashDriverArray8& data, uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_regread(
      uint64_t ti, const char* regname, uint8_t einfo_set, EInfo& einfo, uint64_t& val) override;
  void msg_target_regwrite(
      uint64_t ti, const char* regname, uint64_t data, uint8_t is_addr, uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_run(uint64_t ti, AgentDescriptor agent, uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_set_bp(
      uint64_t ti, GAdr address, int32_t bits, uint8_t einfo_set, EInfo& einfo, int32_t& id) override;
  void msg_target_write(
      uint64_t ti, GAdr address, uint8_t bits, uint64_t data, uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_writearray16(
      uint64_t ti, GAdr address, FlashDriverArray16 data, uint8_t instructions, uint8_t blockwrite,
      uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_writearray32(
      uint64_t ti, GAdr address, FlashDriverArray32 data, uint8_t instructions, uint8_t blockwrite,
      uint8_t einfo_set, EInfo& einfo) override;
  void msg_target_writearray8(
      uint64_t ti, GAdr address, FlashDriverArray8 data, uint8_t instructions, uint8_t blockwrite,
      uint8_t einfo_set, EInfo& einfo) override;
  void msg_unlock_blocks_enabled(uint64_t bi, uint8_t& unlock) override;

 private:
  TargetState* target_or_refuse(const char* request, uint64_t ti);
  BankState* bank_or_refuse(const char* request, uint64_t bi);
  // The refusal of a handle, with einfo {4, text} when einfo_set is 1.
  TargetState* target_for(const char* request, uint64_t ti, uint8_t einfo_set, EInfo& einfo);
  void refuse(const char* request, const char* kind, uint64_t handle, uint8_t einfo_set, EInfo* einfo);
  // einfo {id, text} when einfo_set is 1; a verbose note in every case.
  void fail(const char* request, uint8_t einfo_set, EInfo& einfo, int32_t id, const std::string& text);
  // One access of 8, 16 or 32 bits by op; what names the accesses refused
  // for another width ("reads", "writes").
  void access(const char* request, const char* what, uint64_t ti, unsigned bits, uint8_t einfo_set, EInfo& einfo,
              const std::function<TargetStatus(Target&)>& op);
  void write_units(const char* request, uint64_t ti, GAdr address, const void* units, int32_t count, unsigned width,
                   uint8_t einfo_set, EInfo& einfo);

  ClientState& m_state;
  Console& m_console;
  uint64_t m_refusals = 0;
};

}  // namespace flashhost
