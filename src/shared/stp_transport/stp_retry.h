#pragma once
// The retry handlers of the STP waits and the wait protocol that every
// blocking wait of the layer runs (for a reply, for output to drain, for a
// sync packet; later for a client or the peer's negotiation).
//
// A wait never blocks the thread for longer than one service pass between
// its checks: at most STP_SERVICE_WAIT_MS in one poll over a socket, and in
// process one read step, so that the peer's nested requests are served
// while the caller waits. In process nothing blocks at all; a wait there
// spins for STP_WAIT_SPIN_PASSES passes that bring nothing and then sleeps
// STP_WAIT_SLEEP_MS through the clock seam (plat_time.h) after each such
// pass, so that a slow peer does not cost a whole core.
#include <cstdint>

#include "stp_transport.h"
#include "ut_retryhandler.h"

constexpr int32_t STP_WAIT_SPIN_PASSES = 100;
constexpr int32_t STP_WAIT_SLEEP_MS = 1;
// The wait step of a handler without a transport.
constexpr int32_t STP_RETRY_PAUSE_MS = 50;

// The pacing of one wait's passes over an in-process transport.
class STPWaitPacer {
 public:
  void reset() { m_idlePasses = 0; }
  // After one pass; receivedBefore is the transport's bytesReceived()
  // before it. Sleeps once the passes have brought nothing for long enough.
  void passDone(const STPTransport& transport, int64_t receivedBefore);

 private:
  int32_t m_idlePasses = 0;
};

// One pass of a wait without a retry handler: a service step of
// STP_SERVICE_WAIT_MS, paced.
void stpServicePass(STPTransport& transport, STPWaitPacer& pacer);

// The wait protocol. With a retry handler: start once, then passes of its
// wait step for as long as open() holds and the handler's retryOp, asked
// after each pass, allows another; finish once. Without one: paced service
// passes for as long as open() holds, without a time limit. open() answers
// whether the wait goes on: its goal is still open, the transport's status
// is ok and whatever else the particular wait requires.
template <class Open>
void stpRunWait(STPTransport& transport, RetryHandler* handler, Open open) {
  STPWaitPacer pacer;
  if (handler) handler->start();
  for (bool more = open(); more;) {
    if (handler) {
      handler->wait();
    } else {
      stpServicePass(transport, pacer);
    }
    more = open() && (!handler || handler->retryOp());
  }
  if (handler) handler->finish();
}

// The handler of STP waits: its wait step services its transport (none
// taken: the transport must outlive it), and it refuses further passes once
// the transport is down or in error.
class STPRetryHandler : public RetryHandler {
 public:
  // Without a limit: what every service endpoint uses by default.
  explicit STPRetryHandler(STPTransport* transport = nullptr);
  // The limit codes of RetryHandler: -1 one unit of 15000 ms, 1 to 1000000
  // that many units, above 1000000 the code less 1000000 in milliseconds.
  STPRetryHandler(STPTransport* transport, int32_t code);

  void start() override;
  // False when the base refuses, when there is no transport or it is down
  // ("Transport dead"), or when its status is not ok ("Transport error"),
  // each with its trace event of category "retryOp".
  bool retryOp() override;
  // One paced service step of STP_SERVICE_WAIT_MS on the transport; without
  // one, a pause of STP_RETRY_PAUSE_MS.
  void wait() override;

  STPTransport* getTransport() const { return m_transport; }

 private:
  STPTransport* m_transport;
  STPWaitPacer m_pacer;
};

// A handler with a limit of exactly ms milliseconds; 0 or less is a limit
// of 0: the wait makes one pass.
class TimeoutSTPRetryHandler : public STPRetryHandler {
 public:
  TimeoutSTPRetryHandler(STPTransport* transport, int32_t ms);
};
