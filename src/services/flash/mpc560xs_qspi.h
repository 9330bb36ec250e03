#pragma once
// The MPC560xS Quad-SPI module as the driver routines drive it through the
// client, and the serial-flash commands they send through it.
//
// Error records. A driver routine keeps one RoutineRecord over the error
// record its caller gave (or none). Every host call that can carry error
// information is made with a record, so the routine sees a failed target
// access also when its caller asked for no error information. The first
// failure met is the one kept: it is copied into the caller's record at
// once, and nothing later, successful or not, replaces it.
//
// Time limits. The driver's own waits count whole seconds of the calendar
// clock (seconds_now, through the platform's clock seam) and give up after
// MPC560XS_POLL_SECONDS: the identification exchange, the waits on the
// module's status bits, the chip-ready poll. Reaching the bound of a status
// wait is a failure (id -1) of the routine.
#include <cstdint>

#include "host_services.h"

// Registers, as offsets from the module's base; all 32 bits wide.
constexpr uint32_t QSPI_MCR = 0x000;   // module configuration
constexpr uint32_t QSPI_SFAR = 0x100;  // flash address of the next command
constexpr uint32_t QSPI_ICR = 0x104;   // command: bits 31..16 data bytes, 15..0 code
constexpr uint32_t QSPI_TBDR = 0x154;  // transmit data
constexpr uint32_t QSPI_SR = 0x15C;    // status
constexpr uint32_t QSPI_FR = 0x160;    // flags

constexpr uint32_t QSPI_MCR_CLEAR_RX = 0x400;
constexpr uint32_t QSPI_MCR_CLEAR_TX = 0x800;
constexpr uint32_t QSPI_SR_BUSY = 1u << 0;
constexpr uint32_t QSPI_SR_RX_READY = 1u << 16;
constexpr uint32_t QSPI_SR_TX_FULL = 1u << 27;
constexpr uint32_t QSPI_FR_RX_TAKEN = 0x10000;

// ICR values of the flash commands.
constexpr uint32_t FLASH_CMD_READ_ID = 0x0006009F;      // 6 bytes of identification
constexpr uint32_t FLASH_CMD_WRITE_ENABLE = 0x00000006;
constexpr uint32_t FLASH_CMD_BLOCK_ERASE = 0x000000D8;  // at SFAR
constexpr uint32_t FLASH_CMD_READ_STATUS = 0x00010005;  // 1 byte
constexpr uint32_t FLASH_CMD_PAGE_PROGRAM = 0x02;       // | bytes << 16, at SFAR
// The write-in-progress flag of the status byte, as it stands in the
// 32-bit word read where received bytes appear (first byte in bits 31..24).
constexpr uint32_t FLASH_STATUS_WIP_IN_WORD = 1u << 24;

constexpr int64_t MPC560XS_POLL_SECONDS = 5;

// The calendar time in whole seconds.
int64_t seconds_now();

// Calls step until it answers true (then true) or until
// MPC560XS_POLL_SECONDS have passed since the first call (then false). The
// step runs at least once.
template <class Step>
bool poll_for_seconds(Step step) {
  const int64_t start = seconds_now();
  for (;;) {
    if (step()) return true;
    if (seconds_now() - start >= MPC560XS_POLL_SECONDS) return false;
  }
}

class RoutineRecord {
 public:
  // caller may be null. A failure it holds already stays there.
  explicit RoutineRecord(EInfoBuffer* caller) : m_caller(caller) {}
  RoutineRecord(const RoutineRecord&) = delete;
  RoutineRecord& operator=(const RoutineRecord&) = delete;

  // A cleared record for the next host call.
  EInfoBuffer* call();
  // Whether a failure has been met (the last call's record included).
  bool failed();
  // A failure of the routine's own; kept only when it is the first.
  void fail(int32_t id, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  void keep(const EInfoBuffer& failure);

  EInfoBuffer* m_caller;
  EInfoBuffer m_call{};
  bool m_failed = false;
};

// The Quad-SPI module of a target at a base, reached with a routine's record.
class QspiPort {
 public:
  QspiPort(TargetHandle ti, uint64_t base, RoutineRecord& record) : m_ti(ti), m_base(base), m_record(record) {}

  uint32_t read(uint32_t reg);
  void write(uint32_t reg, uint32_t value);
  // MCR read, then written back with the bits set.
  void set_mcr_bits(uint32_t bits);
  // Until SR bit 0 (busy) is clear, or until SR bit 16 (received data) is
  // set; false when a read failed or the time limit was reached (recorded
  // as "The Quad SPI module did not finish a command within 5 seconds" or
  // "The Quad SPI module received no data within 5 seconds").
  bool wait_not_busy();
  bool wait_received();

  TargetHandle target() const { return m_ti; }
  RoutineRecord& record() { return m_record; }

 private:
  bool wait_status(uint32_t bit, bool set, const char* failure);

  TargetHandle m_ti;
  uint64_t m_base;
  RoutineRecord& m_record;
};
