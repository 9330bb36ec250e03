/*
 * Paces and limits the blocking waits on an STP transport. Each wait step runs one service pass,
 * and the pacer compares the received byte count before and after it to decide whether to spin or
 * sleep. After the step, retryOp decides whether another pass may follow.
 */
#include "stp_retry.h"

#include <algorithm>

#include "gen_envtime.h"
#include "varlo.h"

namespace {

const char kRetryCategory[] = "retryOp";

int32_t timeoutCode(int32_t ms) {
  // The sum is taken in 64 bits and capped, since a large ms plus the base would overflow int32_t.
  return static_cast<int32_t>(std::min<int64_t>(int64_t{ms} + UT_RETRY_MSECS_BASE, INT32_MAX));
}

}  // namespace

// ---- Pacing -----------------------------------------------------------------------

void STPWaitPacer::passDone(const STPTransport& transport, int64_t receivedBefore) {
  if (!transport.isInProcess()) return;
  if (transport.bytesReceived() != receivedBefore) {
    m_idlePasses = 0;
    return;
  }
  // The first STP_WAIT_SPIN_PASSES (100) idle passes return at once; from the 101st on each
  // sleeps, until new bytes reset the count.
  if (m_idlePasses < STP_WAIT_SPIN_PASSES) {
    ++m_idlePasses;
    return;
  }
  gen_sleep_ms(STP_WAIT_SLEEP_MS);
}

void stpServicePass(STPTransport& transport, STPWaitPacer& pacer) {
  const int64_t before = transport.bytesReceived();
  transport.serviceOnce(STP_SERVICE_WAIT_MS, nullptr);
  pacer.passDone(transport, before);
}

// ---- Handlers --------------------------------------------------------------------

STPRetryHandler::STPRetryHandler(STPTransport* transport) : m_transport(transport) {}

STPRetryHandler::STPRetryHandler(STPTransport* transport, int32_t code) : RetryHandler(code), m_transport(transport) {}

void STPRetryHandler::start() {
  RetryHandler::start();
  // A handler may serve several waits; each starts with a full spin allowance.
  m_pacer.reset();
}

bool STPRetryHandler::retryOp() {
  if (!RetryHandler::retryOp()) return false;
  if (!m_transport || m_transport->isDown()) {
    varlo_log_text(kRetryCategory, "bool STPRetryHandler::retryOp(): Transport dead");
    return false;
  }
  if (!m_transport->getStatus()->ok()) {
    varlo_log_textf(kRetryCategory, "bool STPRetryHandler::retryOp(): Transport error: %s",
                    m_transport->getStatus()->text);
    return false;
  }
  return true;
}

void STPRetryHandler::wait() {
  if (m_transport) {
    stpServicePass(*m_transport, m_pacer);
  } else {
    gen_sleep_ms(STP_RETRY_PAUSE_MS);
  }
}

TimeoutSTPRetryHandler::TimeoutSTPRetryHandler(STPTransport* transport, int32_t ms)
    : STPRetryHandler(transport, timeoutCode(ms)) {
  // Without this, a code at or below the base would be read as a count of units, not as
  // milliseconds.
  if (ms <= 0) setTimeLimit(0);
}
