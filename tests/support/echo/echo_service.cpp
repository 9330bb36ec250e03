/*
 * Plays both ends of the Echo conversation and supplies the notifier pass that keeps connections
 * moving. A nested request makes the service send a ping and wait in send_ping for the client's
 * reply, which then becomes the service's own answer. The factory passes its observer on to each
 * service it creates.
 */
#include "echo_service.h"

#include <string>

#include "gen_string.h"
#include "indgen.h"
#include "ut_idle.h"

EchoService::EchoService(STPTransport* transport, int32_t localRN, int32_t remoteRN, EchoObserver* observer)
    : m_observer(observer) {
  setTransport(transport, localRN, remoteRN, 0);
}

void EchoService::msg_echo(const char* text, int32_t number, char*& echoed_text, int32_t& echoed_number) {
  echoed_text = gen_strdup(text ? text : "");
  echoed_number = number;
}

void EchoService::msg_nested(const char* text, char*& answer) {
  char* pong = nullptr;
  STPStatus status;
  send_ping(text, &pong, nullptr, &status);
  // The observer may drop this endpoint, so the lines below use only locals and no member.
  if (m_observer) m_observer->handlerBusy(this);
  answer = status.code == 0 && pong ? pong : gen_strdup("no answer");
  // A ping that failed but still left a string is freed here; a pong that became the answer is
  // left for the caller.
  if (answer != pong) gen_hook_free(pong);
}

EchoServiceFactory::EchoServiceFactory(int32_t maxInstances, EchoObserver* observer)
    : ServiceFactory(kEchoServiceName, maxInstances, true), m_observer(observer) {}

STPSpecClass* EchoServiceFactory::create(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  auto* service = new EchoService(transport, localRN, remoteRN, m_observer);
  ++m_created;
  if (m_observer) m_observer->serviceCreated(service);
  return service;
}

void EchoClient::msg_ping(const char* text, char*& answer) {
  if (m_observer) m_observer->handlerBusy(this);
  answer = gen_strdup(("pong " + std::string(text ? text : "")).c_str());
}

void NotifierRetryHandler::wait() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  notifier->notifyIdle(false);
  notifier->notifyTimers(true);
  notifier->notifySocketActivity(STP_SERVICE_WAIT_MS, true, true);
}
