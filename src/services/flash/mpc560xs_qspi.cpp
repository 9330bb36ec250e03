/*
 * Reads and writes the module's 32-bit registers through host calls and reduces their failures to
 * one per routine. Each access takes its record from RoutineRecord::call; the outcome is looked at
 * when failed, fail or the next call runs. A run of accesses can therefore go unchecked until its
 * end.
 */
#include "mpc560xs_qspi.h"

#include <cstdarg>

#include "gen_envtime.h"
#include "gen_format.h"

namespace {

constexpr int32_t kTargetFailure = -1;

}  // namespace

int64_t seconds_now() { return gen_time(nullptr); }

// ---- RoutineRecord ----------------------------------------------------------------

EInfoBuffer* RoutineRecord::call() {
  // Collects the previous call's failure before the record is cleared; without this, a failure
  // nobody had asked about would be lost.
  failed();
  m_call = EInfoBuffer{};
  return &m_call;
}

bool RoutineRecord::failed() {
  if (m_call.id != 0) {
    keep(m_call);
    m_call = EInfoBuffer{};
  }
  return m_failed;
}

void RoutineRecord::fail(int32_t id, const char* format, ...) {
  EInfoBuffer failure{};
  failure.id = id;
  va_list args;
  va_start(args, format);
  gen_vsnprintf(failure.text, sizeof failure.text, format, args);
  va_end(args);
  // A host call's failure still waiting in m_call came earlier, so it is taken first and wins over
  // this one.
  failed();
  keep(failure);
}

void RoutineRecord::keep(const EInfoBuffer& failure) {
  if (m_failed) return;
  m_failed = true;
  if (m_caller && m_caller->id == 0) *m_caller = failure;
}

// ---- QspiPort -----------------------------------------------------------------------

uint32_t QspiPort::read(uint32_t reg) {
  return static_cast<uint32_t>(host_target_read(m_ti, m_base + reg, 32, m_record.call()));
}

void QspiPort::write(uint32_t reg, uint32_t value) { host_target_write(m_ti, m_base + reg, 32, value, m_record.call()); }

void QspiPort::set_mcr_bits(uint32_t bits) { write(QSPI_MCR, read(QSPI_MCR) | bits); }

bool QspiPort::wait_not_busy() {
  return wait_status(QSPI_SR_BUSY, false, "The Quad SPI module did not finish a command within %d seconds");
}

bool QspiPort::wait_received() {
  return wait_status(QSPI_SR_RX_READY, true, "The Quad SPI module received no data within %d seconds");
}

bool QspiPort::wait_status(uint32_t bit, bool set, const char* failure) {
  bool read_failed = false;
  const bool reached = poll_for_seconds([&] {
    const uint32_t sr = read(QSPI_SR);
    // A failed read must not be judged by sr, so it ends the polling; read_failed then keeps it
    // from counting as success.
    read_failed = m_record.failed();
    return read_failed || ((sr & bit) != 0) == set;
  });
  if (read_failed) return false;
  if (!reached) m_record.fail(kTargetFailure, failure, static_cast<int>(MPC560XS_POLL_SECONDS));
  return reached;
}
