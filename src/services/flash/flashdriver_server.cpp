/*
 * Ties a FlashDriver endpoint to its transport and to a retry handler that keeps the global
 * notifier running while it waits. The factory only forwards creation to its creator object.
 */
#include "flashdriver_server.h"

#include "indgen.h"
#include "ut_idle.h"
#include "varlo.h"

IdleConnRetryHandler::IdleConnRetryHandler(STPSpecClass* endpoint, int32_t limitMs, int32_t waitMs)
    : TimeoutSTPRetryHandler(endpoint ? endpoint->getTransport() : nullptr, limitMs),
      m_waitMs(waitMs),
      m_endpoint(endpoint) {}

bool IdleConnRetryHandler::retryOp() {
  if (m_endpoint && m_endpoint->isDown()) {
    varlo_log_text("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

void IdleConnRetryHandler::wait() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  // Without a notifier the step returns at once, with no delay.
  if (!notifier) return;
  notifier->notifyIdle(false);
  notifier->notifyTimers(true);
  notifier->notifySocketActivity(m_waitMs, true, true);
}

FlashDriver_Server::FlashDriver_Server(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  // The transport must be set first, because the handler's constructor fetches it from this
  // endpoint.
  setTransport(transport, localRN, remoteRN, 0);
  m_idleRetryHandler = new IdleConnRetryHandler(this, kIdleLimitMs, kIdleWaitMs);
}

FlashDriver_Server::~FlashDriver_Server() { delete m_idleRetryHandler; }

void FlashDriver_Server::onConnectionDown() {}

FlashDriver_ServiceFactory::FlashDriver_ServiceFactory(FlashDriver_ServerCreator* creator, const char* name)
    : ServiceFactory(name, -1, true), m_creator(creator) {
  GEN_ASSERT(isSharedObject);
}

STPSpecClass* FlashDriver_ServiceFactory::create(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  return m_creator->createServer(transport, localRN, remoteRN);
}
