/*
 * Opens, serves and closes connections between a host and the services in this module, over
 * buffers shared within one process. The table builds a transport, an endpoint and a listener for
 * each connection and files them under a number, by which the other entry points find them again.
 * Input is read from two places, driveIdle and the listener's onReadable, and both end in the
 * transport's handleRead. markStaticInitDone has to run before initializeService can succeed.
 */
#include "so_entry.h"

#include <type_traits>

#include "genout.h"
#include "indgen.h"
#include "indgeninit.h"
#include "service_factory.h"
#include "ut_idle.h"

// The loader calls through its own function type, which cannot be compared across the module
// boundary at run time, so a changed signature must fail the build here.
static_assert(std::is_same_v<decltype(&initializeService), SharedObjectInitializeFn>,
              "the module's initializeService is what the loader calls");

int32_t staticInitDone = 0;
SharedObjectServiceTable* sharedObjectServices = nullptr;

void markStaticInitDone() { staticInitDone = 1; }

// ---- HostFuncListener -------------------------------------------------------------------

HostFuncListener::HostFuncListener(HostWakeFn wake, int32_t wakeArgument, STPTransport* transport)
    : m_wake(wake), m_wakeArgument(wakeArgument), m_transport(transport) {
  // The listener needs its own reference: the entry releases the endpoint first, and the transport
  // has to last until the listener is deleted.
  m_transport->addRef();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addSocketListener(this);
}

HostFuncListener::~HostFuncListener() {
  m_transport->release();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeSocketListener(this);
}

void HostFuncListener::onReadable(int) {
  // The host is woken on every call, with or without input; only the read depends on the transport
  // wanting it.
  m_wake(m_wakeArgument);
  if (m_transport->wantsRead()) m_transport->handleRead();
}

// ---- SharedObjectServiceEntry ----------------------------------------------------------

SharedObjectServiceEntry::SharedObjectServiceEntry(STPSpecClass* service, HostFuncListener* listener,
                                                   HostWakeFn wake, int32_t wakeArgument)
    : m_service(service), m_listener(listener), m_wake(wake), m_wakeArgument(wakeArgument) {
  m_service->addRef();
}

// The host lets go of the connection: the service is disconnected and its
// transport, which reads the host's buffers, closed first, so that a
// handler of it still waiting (for the answer to a nested request, which
// can no longer come) ends its wait and neither reads nor sends more.
SharedObjectServiceEntry::~SharedObjectServiceEntry() {
  m_service->disconnect();
  if (STPTransport* transport = m_service->getTransport()) transport->close(nullptr);
  m_service->release();
  // Comes last, because its destructor gives up the listener's transport reference and takes it
  // off the notifier.
  delete m_listener;
}

// ---- SharedObjectServiceTable ----------------------------------------------------------

SharedObjectServiceTable::~SharedObjectServiceTable() {
  for (UTNumberedPointer<SharedObjectServiceEntry>& slot : m_entries) delete slot.pointer;
}

int32_t SharedObjectServiceTable::addService(const char* serviceName, int32_t* hostStart, int32_t* hostPending,
                                             int32_t* hostCapacity, char** hostStorage,
                                             STPDataReadyCallback hostReady, int32_t hostReadyArgument,
                                             int32_t** serviceStart, int32_t** servicePending,
                                             int32_t** serviceCapacity, char*** serviceStorage,
                                             STPDataReadyCallback* serviceReady, int32_t* serviceReadyArgument,
                                             HostWakeFn wake, int32_t wakeArgument) {
  if (!globalServiceFactoryList) return -1;
  // Fields the host does not give leave nothing to join.
  if (!serviceStart || !servicePending || !serviceCapacity || !serviceStorage || !serviceReady ||
      !serviceReadyArgument) {
    return -1;
  }
  // The creation reference belongs to this function, which releases it on the failure path as well
  // as after success.
  STPTransport* t = new STPTransport(STP_TRANSPORT_INITIAL_SIZE);
  const bool joined =
      t->useSharedBuffers(hostStart, hostPending, hostCapacity, hostStorage, hostReady, hostReadyArgument);
  // The two directions cross: the transport was given the host's buffer fields above, and here the
  // host is given those of the transport.
  t->getWriteBuffer(serviceStart, servicePending, serviceCapacity, serviceStorage);
  ServiceFactory* factory = nullptr;
  STPSpecClass* conn = nullptr;
  // The tests stop at the first failure, so an endpoint is created only once the buffers are
  // joined and the factory is found, and a failure leaves just the transport to release.
  if (!joined || !t->getDataReadyCallback(serviceReady, serviceReadyArgument) ||
      !(factory = globalServiceFactoryList->findByName(serviceName)) ||
      !(conn = factory->createInstance(t, 2, 1))) {
    t->release();
    return -1;
  }
  // Taken only after the last step that can return -1, so failed attempts leave no gaps in the
  // numbers.
  const int32_t number = ++m_lastConnection;
  HostFuncListener* listener = new HostFuncListener(wake, wakeArgument, t);
  m_entries.insert({number, new SharedObjectServiceEntry(conn, listener, wake, wakeArgument)});
  conn->release();
  t->release();
  // Endpoint: 1 from creation, 2 with the entry, 1 after the release. Transport: 1 from creation,
  // 2 with the endpoint, 3 with the listener, 2 after the release.
  gen_assert(conn->getRefCount() == 1, "conn->getNumRefs() == 1", __FILE__, __LINE__, 0);
  gen_assert(t->getRefCount() == 2, "t->getRefCount() == 2", __FILE__, __LINE__, 0);
  return number;
}

bool SharedObjectServiceTable::removeService(int32_t connection) {
  if (m_entries.find(connection) == m_entries.end()) return false;
  // Relies on find having moved the match to the root of the splay tree, so no other lookup may
  // come between find and eraseRoot.
  SharedObjectServiceEntry* entry = m_entries.root()->entry.pointer;
  // Unlinked before the delete, so a lookup made during the teardown no longer finds the entry.
  m_entries.eraseRoot();
  delete entry;
  return true;
}

SharedObjectServiceEntry* SharedObjectServiceTable::findEntry(int32_t connection) {
  auto* found = m_entries.find(connection);
  return found == m_entries.end() ? nullptr : found->entry.pointer;
}

STPSpecClass* SharedObjectServiceTable::findService(int32_t connection) {
  SharedObjectServiceEntry* entry = findEntry(connection);
  return entry ? entry->getService() : nullptr;
}

STPTransport* SharedObjectServiceTable::findTransport(int32_t connection) {
  STPSpecClass* service = findService(connection);
  return service ? service->getTransport() : nullptr;
}

void SharedObjectServiceTable::driveIdle(int32_t connection) {
  SharedObjectServiceEntry* entry = findEntry(connection);
  STPSpecClass* service = entry ? entry->getService() : nullptr;
  STPTransport* t = service ? service->getTransport() : nullptr;
  if (!t || !t->wantsRead()) return;
  t->handleRead();
  if (t->hasQueuedOutput()) entry->wakeHost();
}

// ---- Entry points ---------------------------------------------------------------------------

int32_t initializeService(const char* service, int32_t* hostStart, int32_t* hostPending, int32_t* hostCapacity,
                          char** hostStorage, STPDataReadyCallback hostReady, int32_t hostReadyArgument,
                          int32_t** serviceStart, int32_t** servicePending, int32_t** serviceCapacity,
                          char*** serviceStorage, STPDataReadyCallback* serviceReady, int32_t* serviceReadyArgument,
                          HostWakeFn wake, int32_t wakeArgument, const char* fileName) {
  if (!staticInitDone) {
    gen_error("_init not called in shared object.\n");
    return -1;
  }
  threadTraceAttached = 1;
  gen_init_so(fileName, 0, 2);
  // The table stays even if addService then fails, so it can be empty; the next connection still
  // gets number 1.
  if (!sharedObjectServices) sharedObjectServices = new SharedObjectServiceTable;
  return sharedObjectServices->addService(service, hostStart, hostPending, hostCapacity, hostStorage, hostReady,
                                          hostReadyArgument, serviceStart, servicePending, serviceCapacity,
                                          serviceStorage, serviceReady, serviceReadyArgument, wake, wakeArgument);
}

bool negotiate(int32_t connection) {
  STPSpecClass* service = sharedObjectServices ? sharedObjectServices->findService(connection) : nullptr;
  if (!service) return false;
  service->negotiate(nullptr, nullptr);
  return service->isNegotiated();
}

void driveIdle(int32_t connection) {
  if (sharedObjectServices) sharedObjectServices->driveIdle(connection);
}

void shutdownService(int32_t connection) {
  if (!sharedObjectServices) return;
  sharedObjectServices->removeService(connection);
  // Also reached for an unknown number: the table stays while other connections are open, and goes
  // if a failed set-up had left it empty.
  if (sharedObjectServices->size() > 0) return;
  delete sharedObjectServices;
  sharedObjectServices = nullptr;
}
