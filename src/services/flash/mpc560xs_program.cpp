/*
 * Programs a buffer in target memory into the serial flash by running an agent on the target. The
 * bank set-up comes first, then the argument checks, then the module and the flash chip must both
 * be idle, and only then does the agent start. One RoutineRecord carries the first failure through
 * these steps, and each step returns early once it has failed. Addresses are cut to 32 bits before
 * the checks and the agent use them.
 */
#include "mpc560xs_program.h"

#include "agent_runner.h"
#include "mpc560xs_detect.h"
#include "mpc560xs_program_agent.h"
#include "mpc560xs_qspi.h"
#include "mpc560xs_state.h"

namespace {

constexpr int32_t kCallerError = 4;
constexpr int32_t kTargetFailure = -1;
constexpr uint64_t kPageMask = 0xFF;
constexpr uint32_t kFullPageCommand = 0x01000000 | FLASH_CMD_PAGE_PROGRAM;  // 256 data bytes

uint32_t low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The chip-ready poll: the flash's status read until it shows no write in
// progress, for at most 5 s. False when a step failed or the flash stayed
// busy (then recorded as "SPI flash chip not ready").
bool wait_chip_ready(QspiPort& port, uint64_t rx_data_addr) {
  RoutineRecord& record = port.record();
  // A failed step also returns true, which ends the polling at once instead of repeating it until
  // the time limit; the record checked after the loop tells that case from a ready chip.
  const bool ready = poll_for_seconds([&] {
    port.set_mcr_bits(QSPI_MCR_CLEAR_RX);
    port.write(QSPI_ICR, FLASH_CMD_READ_STATUS);
    if (record.failed() || !port.wait_not_busy()) return true;
    const uint32_t word = static_cast<uint32_t>(host_target_read(port.target(), rx_data_addr, 32, record.call()));
    return record.failed() || (word & FLASH_STATUS_WIP_IN_WORD) == 0;
  });
  if (record.failed()) return false;
  if (!ready) record.fail(kTargetFailure, "SPI flash chip not ready");
  return ready;
}

// The agent's registers hold 32-bit values: the buffer's and the flash's
// addresses as the low halves of what the client sent.
void run_program_agent(TargetHandle ti, uint32_t start, uint32_t end, uint32_t flash,
                       const MPC560xS_SPIFlash_ArchInfo& state, RoutineRecord& record) {
  const uint32_t length = end - start;
  // The length is split into 256-byte pages in r18 and the remainder in r17's count field: 0x234
  // bytes give r18 = 2 and a count of 0x34, and an exact multiple of 256 gives a count of 0.
  const AgentRegister registers[] = {
      {"r1", end, true},
      {"r2", kFullPageCommand, false},
      {"r3", flash, true},
      {"r4", start, true},
      {"r5", state.qspi_reg_base(), true},
      {"r6", FLASH_CMD_WRITE_ENABLE, true},
      {"r7", QSPI_SR_BUSY, true},
      {"r8", QSPI_SR_TX_FULL, true},
      {"r11", 0, true},
      {"r12", FLASH_CMD_READ_STATUS, true},
      {"r15", low32(state.rx_data_addr()), true},
      {"r17", (length & 0xFF) << 16 | FLASH_CMD_PAGE_PROGRAM, false},
      {"r18", length >> 8, false},
      {"r19", 0, false},
      {"r22", 0, false},
  };
  // Zero-initialising leaves addresses_given at 0, so the runner knows that start_addr and
  // finish_addr were not set here.
  DriverAgentDescriptor agent{};
  agent.agent_size = static_cast<int32_t>(mpc560xs_program_agent_size);
  agent.safe_length = agent.agent_size;
  run_agent(ti, mpc560xs_program_agent, agent, 16, registers, "r3", record.call());
  record.failed();  // keeps the run's failure
}

}  // namespace

void mpc560xs_copy_to_flash(BankHandle bi, int32_t, uint64_t buf_start_addr, uint64_t buf_end_addr,
                            uint64_t flash_start_addr, EInfoBuffer* einfo) {
  if (!mpc560xs_ensure_bank_setup(bi, einfo)) return;
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  const uint32_t start = low32(buf_start_addr);
  const uint32_t end = low32(buf_end_addr);
  if (flash_start_addr & kPageMask) {
    return record.fail(kCallerError, "The flash programming address is not aligned to the start of the buffer");
  }
  // Must precede the length checks, because the unsigned end - start would wrap to a huge length.
  if (end < start) return record.fail(kCallerError, "The flash program buffer ends before it starts");
  if ((end - start) % 4 != 0) return record.fail(kCallerError, "The flash program buffer is not a multiple of 32 bits");
  // An empty buffer succeeds without touching the module, though the bank set-up may already have
  // run.
  if (end == start) return;

  QspiPort port(ti, state.qspi_reg_base(), record);
  port.set_mcr_bits(QSPI_MCR_CLEAR_TX);
  const uint32_t sr = port.read(QSPI_SR);
  if (record.failed()) return;
  if (sr & QSPI_SR_BUSY) return record.fail(kTargetFailure, "The Quad SPI module is busy");
  if (!wait_chip_ready(port, state.rx_data_addr())) return;
  run_program_agent(ti, start, end, low32(flash_start_addr), state, record);
}
