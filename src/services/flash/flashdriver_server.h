#pragma once
// The FlashDriver server classes: FlashDriver_Server, the base of every
// concrete flash driver's endpoint, bound to its transport as it is made;
// the idle-connection retry handler that it owns; and the generic factory
// that hands the creation of FlashDriver servers to a creator object.
#include <cstdint>

#include "flashdriver_server_impl.h"
#include "service_factory.h"
#include "stp_retry.h"

// A retry handler with a time limit that gives up as soon as its endpoint
// is down in both directions, and whose wait step runs one round of the
// global event notifier: the idlers, the timers due, and one wait of at
// most the wait step for sockets, handles and window messages, dispatched.
class IdleConnRetryHandler : public TimeoutSTPRetryHandler {
 public:
  // On the endpoint's transport; the endpoint is watched, not counted.
  IdleConnRetryHandler(STPSpecClass* endpoint, int32_t limitMs, int32_t waitMs);

  // False, with the trace text "bool IdleConnRetryHandler::retryOp():
  // Connection down" (category "retryOp"), once the endpoint is down;
  // otherwise the STP handler's answer.
  bool retryOp() override;
  void wait() override;

  int32_t getWaitStep() const { return m_waitMs; }

 private:
  int32_t m_waitMs;
  STPSpecClass* m_endpoint;
};

class FlashDriver_Server : public FlashDriver_server_Impl {
 public:
  static constexpr int32_t kIdleLimitMs = 10000;
  static constexpr int32_t kIdleWaitMs = 500;

  // Bound to the transport under the endpoint numbers (log id 0) before the
  // constructor returns; then the idle-connection handler is made for it.
  // The handler is never installed: every wait of the endpoint uses the
  // endpoint's default retry handler.
  FlashDriver_Server(STPTransport* transport, int32_t localRN, int32_t remoteRN);
  ~FlashDriver_Server() override;

  void onConnectionDown() override;

  IdleConnRetryHandler* getIdleRetryHandler() const { return m_idleRetryHandler; }

 private:
  IdleConnRetryHandler* m_idleRetryHandler;
};

// What FlashDriver_ServiceFactory hands creation to: its first virtual
// operation makes a FlashDriver server on the transport under the endpoint
// numbers, or answers null.
class FlashDriver_ServerCreator {
 public:
  virtual STPSpecClass* createServer(STPTransport* transport, int32_t localRN, int32_t remoteRN) = 0;

 protected:
  ~FlashDriver_ServerCreator() = default;
};

// A registered, unlimited factory whose creations are the creator's. It
// belongs to the loadable module: constructing one elsewhere (isSharedObject
// false) ends the process with the assertion of "isSharedObject".
class FlashDriver_ServiceFactory : public ServiceFactory {
 public:
  FlashDriver_ServiceFactory(FlashDriver_ServerCreator* creator, const char* name);
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override;

 private:
  FlashDriver_ServerCreator* m_creator;
};
