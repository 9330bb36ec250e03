#include "mpc560xs_flash.h"

#include "mpc560xs_detect.h"
#include "mpc560xs_qspi.h"
#include "mpc560xs_state.h"

namespace {

constexpr int32_t kCallerError = 4;
constexpr int32_t kTargetFailure = -1;
constexpr int32_t kNoBlock = -1;
constexpr uint64_t kNoAddress = ~uint64_t{0};

// The word holding the flash's status byte for the bank's block, read
// through the module; false when a step failed or timed out.
bool read_flash_status(BankHandle bi, int32_t block, QspiPort& port, uint64_t rx_data_addr, uint32_t& word) {
  RoutineRecord& record = port.record();
  port.set_mcr_bits(QSPI_MCR_CLEAR_RX);
  port.write(QSPI_SFAR, static_cast<uint32_t>(host_f2_block_address(bi, block)));
  port.write(QSPI_ICR, FLASH_CMD_READ_STATUS);
  if (record.failed() || !port.wait_not_busy() || !port.wait_received()) return false;
  word = static_cast<uint32_t>(host_target_read(port.target(), rx_data_addr, 32, record.call()));
  port.write(QSPI_FR, port.read(QSPI_FR) | QSPI_FR_RX_TAKEN);
  return !record.failed();
}

// Still busy: the time-out check, when the bank has a time-out and this
// block is the one timed (the timer starts here when none is).
bool erase_timed_out(BankHandle bi, int32_t block, RoutineRecord& record) {
  const int32_t timeout_s = host_get_block_erase_timeout_s(bi);
  if (timeout_s <= 0) return false;
  const int32_t timed = host_get_timed_block(bi);
  if (timed == kNoBlock) {
    host_start_block_timer(bi, block);
    return false;
  }
  if (timed != block || host_block_erase_elapsed_s(bi, block) <= timeout_s) return false;
  record.fail(kTargetFailure, "Block %d erase timed out", block);
  host_start_block_timer(bi, kNoBlock);
  return true;
}

}  // namespace

void mpc560xs_start_block_erase(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  if (!mpc560xs_ensure_bank_setup(bi, einfo)) return;
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  const uint64_t address = host_f2_block_address(bi, block);
  if (address == kNoAddress) {
    record.fail(kCallerError, "Block %d has no flash address in the bank", block);
    return;
  }
  QspiPort port(ti, state.qspi_reg_base(), record);
  port.write(QSPI_SFAR, static_cast<uint32_t>(address));
  port.write(QSPI_ICR, FLASH_CMD_WRITE_ENABLE);
  if (record.failed() || !port.wait_not_busy()) return;
  port.write(QSPI_ICR, FLASH_CMD_BLOCK_ERASE);
  if (record.failed() || !port.wait_not_busy()) return;
  if (host_get_timed_block(bi) == kNoBlock) host_start_block_timer(bi, block);
}

bool mpc560xs_block_erase_done(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  QspiPort port(ti, state.qspi_reg_base(), record);
  uint32_t status = 0;
  if (read_flash_status(bi, block, port, state.rx_data_addr(), status) && (status & FLASH_STATUS_WIP_IN_WORD) == 0) {
    // A finished block stops its own timer: left running, it would keep the
    // next block's erase from being timed, and that erase could then never
    // time out.
    if (host_get_timed_block(bi) == block) host_start_block_timer(bi, kNoBlock);
    return true;
  }
  return erase_timed_out(bi, block, record);
}
