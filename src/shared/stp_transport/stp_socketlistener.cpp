/*
 * Connects a reference-counted transport to the global notifier, which asks through this listener
 * what the transport wants and has it read, write or parse when ready. The transport's state
 * decides the answers; the listener keeps none of its own.
 */
#include "stp_socketlistener.h"

#include "ut_idle.h"

STPSocketListener::STPSocketListener(STPTransport* transport) : m_transport(transport) {
  // The reference comes before the registration, so the notifier never sees a listener without a
  // held transport.
  m_transport->addRef();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addSocketListener(this);
}

STPSocketListener::~STPSocketListener() {
  // Unregistered before the release, since the notifier's calls go straight to the transport.
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeSocketListener(this);
  m_transport->release();
}

bool STPSocketListener::hasSocket() { return !m_transport->isDown() && !m_transport->isInProcess(); }

int64_t STPSocketListener::getSocket() { return m_transport->getSocket(); }

bool STPSocketListener::wantsRead() { return m_transport->wantsRead(); }

bool STPSocketListener::wantsWrite() { return m_transport->needsWrite(); }

bool STPSocketListener::hasBufferedWork() { return m_transport->hasPendingWork(); }

bool STPSocketListener::isFinished() { return m_transport->isDown(); }

// The index is ignored, as the listener has a single socket.
void STPSocketListener::onReadable(int) { m_transport->handleRead(nullptr); }

void STPSocketListener::onWritable(int) { m_transport->handleWrite(nullptr); }

void STPSocketListener::processBufferedWork() { m_transport->parsePackets(nullptr); }

void STPSocketListener::finish() {
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeSocketListener(this);
}
