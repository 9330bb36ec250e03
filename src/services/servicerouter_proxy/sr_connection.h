#pragma once
// The records and helpers of the router client's service connections: the
// entry kept per connection, the listener of a direct connection (its own
// TCP socket between two plugins), a retry policy that gives up once its
// connection is down, and the idler that finishes the negotiation of
// connections that other plugins asked for.
#include <cstdint>
#include <list>

#include "stp_retry.h"
#include "stp_socketlistener.h"
#include "ut_listener.h"

class STPSpecClass;
class STPLog;
class ServiceFactory;
class ServiceRouter_Proxy;
class SharedObjectConnection;
class DirectConnect_STPSocketListener;

// One service connection of the client: it holds one reference on the
// service, owns the shared-object connection and holds the direct
// listener's creation reference.
class ConnectionEntry {
 public:
  ConnectionEntry(STPSpecClass* service, bool isSharedObject, int32_t peerPluginId, bool isIncoming,
                  SharedObjectConnection* sharedObjectConnection, DirectConnect_STPSocketListener* directListener);
  // Releases the service, deletes the shared-object connection, closes the
  // direct listener's transport and releases the listener.
  ~ConnectionEntry();
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;

  STPSpecClass* getService() const { return m_service; }
  int32_t getPluginId() const { return m_peerPluginId; }
  bool isSharedObject() const { return m_isSharedObject; }
  bool isIncoming() const { return m_isIncoming; }
  SharedObjectConnection* getSharedObjectConnection() const { return m_sharedObjectConnection; }
  DirectConnect_STPSocketListener* getDirectListener() const { return m_directListener; }

 private:
  STPSpecClass* m_service;
  int32_t m_peerPluginId;
  bool m_isSharedObject;
  bool m_isIncoming;
  SharedObjectConnection* m_sharedObjectConnection;
  DirectConnect_STPSocketListener* m_directListener;
};

// The socket listener of a direct connection; reference counted. It
// accepts the peer's connection (only from the peer it was told to expect,
// when told) and writes the outcome to the client's current log.
class DirectConnect_STPSocketListener : public STPSocketListener {
 public:
  // Takes a reference on the transport (the STPSocketListener part) and one
  // on the proxy; the count starts at 1.
  DirectConnect_STPSocketListener(STPTransport* transport, ServiceRouter_Proxy* proxy, STPLog* log);
  // A count other than 0 ends the process: "Improper use of reference
  // counting on DirectConnect object.\n", exit code 1.
  ~DirectConnect_STPSocketListener() override;

  void addRef() { ++m_refCount; }
  // The last reference deletes the listener.
  void release();
  int32_t getRefCount() const { return m_refCount; }

  // Only a peer at this address is adopted; another is refused and the
  // listener keeps listening. Null accepts any peer.
  void expectPeer(const char* address);

  // A pending accept is taken and logged ("Accepted direct connection.\n"
  // or "Failed to accept direct connection[: Error code %d[: %s]].\n").
  void onReadable(int index) override;

 private:
  void accept();

  ServiceRouter_Proxy* m_proxy;
  int32_t m_refCount = 1;
  char* m_expectedPeer = nullptr;
};

// A wait that concerns one service connection: it gives up as soon as that
// connection is down in both directions, and otherwise as its transport
// handler does. The limit is exact milliseconds (at least 1).
class ServiceConnRetryHandler : public STPRetryHandler {
 public:
  // On the client's router transport (connecting first; may be none).
  ServiceConnRetryHandler(STPSpecClass* watched, int32_t limitMs, ServiceRouter_Proxy* proxy);
  ServiceConnRetryHandler(STPSpecClass* watched, int32_t limitMs, STPTransport* transport);

  bool retryOp() override;
  bool reservedCheck() override { return false; }

 private:
  STPSpecClass* m_watched;
};

// Finishes, in idle passes, the negotiation of accepted connections that
// another plugin asked for, and moves each to the client's active list or
// drops it. Registered as an idler exactly while requests are queued.
class Negotiator : public Idler {
 public:
  explicit Negotiator(ServiceRouter_Proxy* proxy) : m_proxy(proxy) {}
  // Unregisters while requests are queued; releases nothing.
  ~Negotiator();
  Negotiator(const Negotiator&) = delete;
  Negotiator& operator=(const Negotiator&) = delete;

  // Sends the service's announcement without waiting and queues it; a send
  // that fails is warned about ("failed to negotiate - %s\n") and nothing
  // is queued. The request takes over the creation reference.
  void startNegotiation(STPSpecClass* service, int32_t requesterPluginId, ServiceFactory* factory);
  void idle(IdleNotifier* notifier) override;
  bool runsInNestedLoops() override { return false; }

  size_t queued() const { return m_queue.size(); }

 private:
  struct NegotiationRequest {
    STPSpecClass* service;
    int32_t requesterPluginId;
    ServiceFactory* factory;
  };
  // True when the request is settled (active or dropped).
  bool settle(const NegotiationRequest& request);
  void unregister();

  ServiceRouter_Proxy* m_proxy;
  std::list<NegotiationRequest> m_queue;
};
