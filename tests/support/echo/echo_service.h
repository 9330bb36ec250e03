#pragma once
// The Echo service of the service-connection tests, its factory and its
// client end.
//
// The service answers echo with the text and the number it was given. It
// answers nested with what the client answers to a ping of the same text,
// so that while it waits both ends are busy: the service in its handler,
// the client in its reply wait and then in its ping handler. An observer,
// when given, is told at those two moments, with the busy endpoint.
#include <cstdint>

#include "echo_client_impl.h"
#include "echo_service_impl.h"
#include "service_factory.h"
#include "stp_retry.h"

// The name under which the factory registers.
constexpr char kEchoServiceName[] = "Echo";

class EchoObserver {
 public:
  virtual ~EchoObserver() = default;
  // A new service endpoint of the factory.
  virtual void serviceCreated(STPSpecClass* service) = 0;
  // Inside a handler that waits on, or was called from, the other end: the
  // service's nested handler once the ping has come back, and the client's
  // ping handler. The endpoint may be dropped here.
  virtual void handlerBusy(STPSpecClass* endpoint) = 0;
};

class EchoService : public Echo_service_Impl {
 public:
  // Bound to the transport under the two numbers.
  EchoService(STPTransport* transport, int32_t localRN, int32_t remoteRN, EchoObserver* observer);

  void msg_echo(const char* text, int32_t number, char*& echoed_text, int32_t& echoed_number) override;
  // The client's answer to the ping; "no answer" when the ping failed.
  void msg_nested(const char* text, char*& answer) override;

 private:
  EchoObserver* m_observer;
};

// Registered for the process under kEchoServiceName.
class EchoServiceFactory : public ServiceFactory {
 public:
  // maxInstances as ServiceFactory takes it (-1: unlimited, 0: none).
  explicit EchoServiceFactory(int32_t maxInstances = -1, EchoObserver* observer = nullptr);

  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override;

  int32_t created() const { return m_created; }

 private:
  EchoObserver* m_observer;
  int32_t m_created = 0;
};

// Answers a ping with "pong " and the text.
class EchoClient : public Echo_client_Impl {
 public:
  explicit EchoClient(EchoObserver* observer = nullptr) : m_observer(observer) {}

  void msg_ping(const char* text, char*& answer) override;

 private:
  EchoObserver* m_observer;
};

// A wait whose step is a pass of the process's event notifier, so that
// every connection of the process (a direct connection being accepted,
// the negotiation of a connection another plugin asked for) moves on while
// a connection is asked for. Its limit is exact milliseconds.
class NotifierRetryHandler : public STPRetryHandler {
 public:
  NotifierRetryHandler(STPTransport* router, int32_t limitMs) : STPRetryHandler(router, 1000000 + limitMs) {}
  void wait() override;
};
