#include "so_connection.h"

#include "gen_shlib.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "stp_retry.h"
#include "ut_splaytree.h"

int32_t sharedObjectConnectionCounter = 0;

namespace {

using ConnectionMap = UTNumberMap<SharedObjectConnection>;

// Made at the first registration and never deleted.
ConnectionMap* sharedObjectConnections = nullptr;

// The entry points, in the order they are resolved, with the message for a
// missing one.
struct EntryPoint {
  const char* name;
  const char* missing;
};
constexpr EntryPoint kEntryPoints[] = {
    {"initializeService", "Failed to get pointer to initialize function.\n"},
    {"shutdownService", "Failed to get pointer to shutdownService function.\n"},
    {"negotiate", "Failed to get pointer to negotiate function.\n"},
    {"driveIdle", "Failed to get pointer to driveIdle function.\n"},
};

template <class Fn>
bool resolveEntryPoint(void* library, const EntryPoint& entry, Fn& out) {
  void* address = tvn_get_shared_library_func_ptr(library, entry.name);
  if (!address) {
    gen_error("%s", entry.missing);
    return false;
  }
  out = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

void registerSharedObjectConnection(int32_t id, SharedObjectConnection* connection) {
  if (!sharedObjectConnections) sharedObjectConnections = new ConnectionMap;
  ConnectionMap::Node* found = sharedObjectConnections->find(id);
  if (found != sharedObjectConnections->end()) {
    found->entry.pointer = connection;
    return;
  }
  sharedObjectConnections->insert({id, connection});
}

void unregisterSharedObjectConnection(int32_t id) {
  if (!sharedObjectConnections) return;
  if (sharedObjectConnections->find(id) != sharedObjectConnections->end()) sharedObjectConnections->eraseRoot();
}

SharedObjectConnection* findSharedObjectConnection(int32_t id) {
  if (!sharedObjectConnections) return nullptr;
  ConnectionMap::Node* found = sharedObjectConnections->find(id);
  return found == sharedObjectConnections->end() ? nullptr : found->entry.pointer;
}

void sharedObjectWake(int32_t id) {
  SharedObjectConnection* connection = findSharedObjectConnection(id);
  STPTransport* transport = connection ? connection->getTransport() : nullptr;
  if (!transport || !transport->wantsRead()) return;
  transport->addRef();
  transport->handleRead();
  transport->release();
}

// The transport is closed before the library lets go of its end: it reads
// the library's buffers, which the library may free, and a wait on it (for
// an answer the library can no longer give) ends.
SharedObjectConnection::~SharedObjectConnection() {
  unregisterSharedObjectConnection(m_id);
  gen_hook_free(m_libraryFileName);
  if (m_transport) m_transport->close(nullptr);
  if (m_shutdownService) m_shutdownService(m_remoteConnection);
  if (m_client) m_client->release();
  if (m_transport) m_transport->release();
}

bool SharedObjectConnection::connect(const char* libraryName, const char* serviceName, STPSpecClass* client,
                                     const SharedObjectLoadOptions& options) {
  m_client = client;
  m_client->addRef();
  if (!load(libraryName, options.exactName) || !resolveEntryPoints()) return false;
  m_transport = new STPTransport(STP_TRANSPORT_INITIAL_SIZE);
  m_id = ++sharedObjectConnectionCounter;
  return openConnection(serviceName) && negotiate(options.negotiationLimitMs);
}

bool SharedObjectConnection::load(const char* libraryName, bool exactName) {
  for (const char* suffix : {"", ".dll", ".so"}) {
    if (exactName && *suffix) break;
    char* name = gen_strcat_new(libraryName, suffix);
    m_library = tvn_open_shared_library(name, 0);
    if (m_library) {
      m_libraryFileName = name;
      return true;
    }
    gen_hook_free(name);
  }
  return false;
}

// In this order, stopping at the first that is missing; what was found
// before stays, so that the destructor shuts down what it can.
bool SharedObjectConnection::resolveEntryPoints() {
  return resolveEntryPoint(m_library, kEntryPoints[0], m_initializeService) &&
         resolveEntryPoint(m_library, kEntryPoints[1], m_shutdownService) &&
         resolveEntryPoint(m_library, kEntryPoints[2], m_negotiate) &&
         resolveEntryPoint(m_library, kEntryPoints[3], m_driveIdle);
}

bool SharedObjectConnection::openConnection(const char* serviceName) {
  int32_t* start = nullptr;
  int32_t* pending = nullptr;
  int32_t* capacity = nullptr;
  char** storage = nullptr;
  m_transport->getWriteBuffer(&start, &pending, &capacity, &storage);
  STPDataReadyCallback ready = nullptr;
  int32_t readyArgument = 0;
  if (!m_transport->getDataReadyCallback(&ready, &readyArgument)) return false;

  int32_t* theirStart = nullptr;
  int32_t* theirPending = nullptr;
  int32_t* theirCapacity = nullptr;
  char** theirStorage = nullptr;
  STPDataReadyCallback theirReady = nullptr;
  int32_t theirArgument = 0;
  m_remoteConnection = m_initializeService(serviceName, start, pending, capacity, storage, ready, readyArgument,
                                           &theirStart, &theirPending, &theirCapacity, &theirStorage, &theirReady,
                                           &theirArgument, &sharedObjectWake, m_id, m_libraryFileName);
  registerSharedObjectConnection(m_id, this);
  if (m_remoteConnection == -1) {
    gen_error("Unable to get handle to shared object transport.\n");
    return false;
  }
  if (!m_transport->useSharedBuffers(theirStart, theirPending, theirCapacity, theirStorage, theirReady,
                                     theirArgument)) {
    gen_error("Unable to initialize loopback pair.\n");
    return false;
  }
  m_client->setTransport(m_transport, 1, 2, 0);
  return true;
}

// Announces this side, has the library announce its own, and waits until
// that announcement has been handled, within the limit when there is one. A
// wait that ends without it (the transport failed, closed on what the
// library sent, or the limit passed) is a failed connection.
bool SharedObjectConnection::negotiate(int32_t limitMs) {
  STPStatus& status = m_negotiation;
  m_client->sendNegotiate(true, nullptr, &status);
  if (!status.ok()) {
    gen_warning("failed to negotiate - %s\n", status.text);
    return false;
  }
  if (!m_negotiate(m_remoteConnection)) {
    status.set(STP_STATUS_FAILED, "the library's negotiate refused");
    return false;
  }
  if (limitMs < 0) {
    m_client->awaitTags(nullptr, &status);
  } else {
    TimeoutSTPRetryHandler limit(m_transport, limitMs);
    m_client->awaitTags(&limit, &status);
    // The limited wait ends as a time-out also when the transport failed.
    if (!m_transport->getStatus()->ok()) m_transport->getStatus()->copyTo(&status);
  }
  if (m_client->isNegotiated()) {
    status.setOk();
    return true;
  }
  gen_warning("failed to negotiate - %s\n", status.text);
  return false;
}
