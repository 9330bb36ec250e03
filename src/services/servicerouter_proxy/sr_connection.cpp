/*
 * Holds the router client's service connections through reference counts and finishes, in idle
 * passes, the negotiations that other plugins asked for. A request enters the Negotiator's queue
 * once its announcement is sent; an idle pass then reads the service's state, tells the factory
 * and moves the entry from the proxy's pending list to its active one, or drops it. Destroying an
 * entry gives back the service, the shared-object connection and the direct listener, which
 * accepts its peer on socket events.
 */
#include "sr_connection.h"

#include <string>

#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "service_factory.h"
#include "servicerouter_proxy.h"
#include "so_connection.h"
#include "ut_idle.h"
#include "varlo.h"

// ---- ConnectionEntry ---------------------------------------------------------------------

ConnectionEntry::ConnectionEntry(STPSpecClass* service, bool isSharedObject, int32_t peerPluginId, bool isIncoming,
                                 SharedObjectConnection* sharedObjectConnection,
                                 DirectConnect_STPSocketListener* directListener)
    : m_service(service),
      m_peerPluginId(peerPluginId),
      m_isSharedObject(isSharedObject),
      m_isIncoming(isIncoming),
      m_sharedObjectConnection(sharedObjectConnection),
      m_directListener(directListener) {
  m_service->addRef();
}

ConnectionEntry::~ConnectionEntry() {
  m_service->release();
  delete m_sharedObjectConnection;
  if (m_directListener) {
    // The listener can outlive this entry, since onReadable() holds a reference of its own while
    // it runs, so the transport is closed here explicitly. The close comes first because the
    // release may delete the listener through which the transport is reached.
    m_directListener->getTransport()->close(nullptr);
    m_directListener->release();
  }
}

// ---- DirectConnect_STPSocketListener ----------------------------------------------------------

DirectConnect_STPSocketListener::DirectConnect_STPSocketListener(STPTransport* transport, ServiceRouter_Proxy* proxy,
                                                                 STPLog*)
    : STPSocketListener(transport), m_proxy(proxy) {
  m_proxy->addRef();
}

DirectConnect_STPSocketListener::~DirectConnect_STPSocketListener() {
  if (m_refCount != 0) gen_fatal(1, "Improper use of reference counting on DirectConnect object.\n");
  gen_hook_free(m_expectedPeer);
  m_proxy->release();
}

void DirectConnect_STPSocketListener::release() {
  if (--m_refCount <= 0) {
    // The destructor ends the process on a count other than 0, so a count that fell below 0 is
    // brought back to 0 before the delete.
    m_refCount = 0;
    delete this;
  }
}

void DirectConnect_STPSocketListener::expectPeer(const char* address) {
  gen_hook_free(m_expectedPeer);
  m_expectedPeer = address ? gen_strdup(address) : nullptr;
}

void DirectConnect_STPSocketListener::onReadable(int) {
  // Keeps the listener alive should its owner release it during the read: the count goes from 1 to
  // 2, such a release leaves 1, and the release at the end deletes it. Without this, accept()
  // could run on a deleted object.
  addRef();
  getTransport()->handleRead(nullptr);
  if (getTransport()->isListening()) accept();
  release();
}

// The outcome goes to the client's log of the moment: a log the client
// replaced since the listener was made is gone.
void DirectConnect_STPSocketListener::accept() {
  STPStatus status;
  const bool accepted = getTransport()->tryAccept(true, &status);
  std::string text = "Accepted direct connection.\n";
  // An error code counts as a failure even when tryAccept answers true. Code 5 with the text
  // "refused" gives "Failed to accept direct connection: Error code 5: refused."; a plain false
  // with code 0 gives the sentence without details.
  if (status.code != 0 || !accepted) {
    text = "Failed to accept direct connection";
    if (status.code != 0) text += ": Error code " + std::to_string(status.code);
    if (status.code != 0 && status.text && *status.text) text += std::string(": ") + status.text;
    text += ".\n";
  }
  if (STPLog* log = m_proxy->getLog()) {
    log->logStart(m_proxy);
    log->append(text.c_str());
    log->logEnd(m_proxy);
  }
}

// ---- ServiceConnRetryHandler ------------------------------------------------------------------

namespace {

// Limits below 1 are raised to 1 before the offset is added: 0 and -5 both give 1000001, while 250
// gives 1000250.
int32_t exactMilliseconds(int32_t limitMs) { return 1000000 + (limitMs < 1 ? 1 : limitMs); }

}  // namespace

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass* watched, int32_t limitMs, ServiceRouter_Proxy* proxy)
    : STPRetryHandler(proxy->getTransport(), exactMilliseconds(limitMs)), m_watched(watched) {}

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass* watched, int32_t limitMs, STPTransport* transport)
    : STPRetryHandler(transport, exactMilliseconds(limitMs)), m_watched(watched) {}

bool ServiceConnRetryHandler::retryOp() {
  // Tested before the base class, so a dead connection ends the wait even with time left. With no
  // watched service the base class alone decides.
  if (m_watched && m_watched->isDown()) {
    varlo_log_text("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

// ---- Negotiator -------------------------------------------------------------------------------

Negotiator::~Negotiator() {
  if (!m_queue.empty()) unregister();
}

void Negotiator::unregister() {
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeIdler(this);
}

void Negotiator::startNegotiation(STPSpecClass* service, int32_t requesterPluginId, ServiceFactory* factory) {
  if (m_queue.empty()) {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addIdler(this);
  }
  STPStatus status;
  service->sendNegotiate(false, nullptr, &status);
  if (status.code != 0) {
    gen_warning("failed to negotiate - %s\n", status.text ? status.text : "");
    return;
  }
  m_queue.push_back({service, requesterPluginId, factory});
}

bool Negotiator::settle(const NegotiationRequest& request) {
  STPSpecClass* service = request.service;
  // Down is tested before negotiated, so a service that finished its negotiation and then went
  // down is dropped.
  if (service->isDown()) {
    request.factory->connectionDone(service);
    m_proxy->removePendingConnection(service);
  } else if (service->isNegotiated()) {
    // Told while the entry is still listed (see msg_ConnectionRequestedEvent).
    request.factory->connectionDone(service);
    ConnectionEntry* entry = m_proxy->takePendingConnection(service);
    // The state is read again because the factory's callback may have taken the service down. A
    // null entry skips both branches, and the request still counts as settled.
    if (entry && !service->isDown()) {
      m_proxy->appendActiveEntry(entry);
      m_proxy->countClient();
    } else if (entry) {
      m_proxy->destroyConnectionEntry(entry);
    }
  } else {
    return false;
  }
  // Gives back the creation reference that the request took over; the service must not be used
  // after this.
  service->release();
  m_proxy->noteConnectionsChanged();
  return true;
}

void Negotiator::idle(IdleNotifier*) {
  // A request stays queued while settle() runs, so a factory that starts another negotiation from
  // connectionDone finds the queue non-empty and does not add the idler again. Appending to a
  // std::list leaves the iterator valid, and the new request is reached in this same pass.
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    const NegotiationRequest request = *it;
    it = settle(request) ? m_queue.erase(it) : std::next(it);
  }
  if (m_queue.empty()) unregister();
}
