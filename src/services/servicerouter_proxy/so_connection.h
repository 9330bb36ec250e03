#pragma once
// The loading side of a shared-object service connection: loads a service
// library, opens a connection with its initializeService over a pair of
// in-process buffers, binds one of this side's endpoints (the client
// endpoint) to it and negotiates. The library's output arrives through this
// side's data-ready callback, or through sharedObjectWake when the
// library's driveIdle finds output that this side has not taken.
//
// Each connection gets an id of its own (from 1; ids are never reused, and
// a set-up that fails once its transport exists still uses one up), under
// which it is registered for the wake function while it lives.
#include <cstdint>

#include "stp_specclass.h"

// The entry points of a shared-object service: initializeService with its
// 16 arguments (service name; the host write buffer's start offset, pending
// count, capacity and storage pointer; the host's data-ready callback and
// its argument; out: the service write buffer's four field addresses, the
// service's data-ready callback and its argument; the host's wake function
// and its argument; the library's file name as loaded), answering the
// connection number or -1; then negotiate, driveIdle and shutdownService
// on a connection number.
using SharedObjectInitializeFn = int32_t (*)(const char* service, int32_t* hostStart, int32_t* hostPending,
                                             int32_t* hostCapacity, char** hostStorage,
                                             STPDataReadyCallback hostReady, int32_t hostReadyArgument,
                                             int32_t** serviceStart, int32_t** servicePending,
                                             int32_t** serviceCapacity, char*** serviceStorage,
                                             STPDataReadyCallback* serviceReady, int32_t* serviceReadyArgument,
                                             void (*wake)(int32_t), int32_t wakeArgument, const char* fileName);
using SharedObjectNegotiateFn = bool (*)(int32_t connection);
using SharedObjectConnectionFn = void (*)(int32_t connection);

// How connect loads and waits. The defaults are those of a router's or a
// host's load by name: the name tried as given, then with ".dll" and with
// ".so" appended, and a negotiation wait without a time limit.
struct SharedObjectLoadOptions {
  // Only the name as given: a path that the user named loads that file or
  // nothing, never a file planted beside it under a longer name.
  bool exactName = false;
  // The longest wait in milliseconds for the library's announcement; -1
  // waits without limit.
  int32_t negotiationLimitMs = -1;
};

class SharedObjectConnection {
 public:
  SharedObjectConnection() = default;
  SharedObjectConnection(const SharedObjectConnection&) = delete;
  SharedObjectConnection& operator=(const SharedObjectConnection&) = delete;
  // Unregisters, closes the transport, calls the library's shutdownService
  // with the remote connection number when it was resolved (0 or -1 when
  // the set-up never got that far), then releases the client endpoint and
  // the transport.
  // The library stays loaded.
  virtual ~SharedObjectConnection();

  // Loads the library (the name, else with ".dll", else with ".so"
  // appended, unless options ask for the exact name), resolves its entry
  // points, opens the connection for the service name and negotiates the
  // client endpoint on it (local endpoint number 1, remote 2). True only
  // when both announcements have been handled; each failure after loading
  // is reported at level error (or warning, for a negotiation that fails or
  // runs out of time) before false.
  bool connect(const char* libraryName, const char* serviceName, STPSpecClass* client,
               const SharedObjectLoadOptions& options = {});

  STPTransport* getTransport() const { return m_transport; }
  // The name under which the library loaded; null before.
  const char* getLibraryFileName() const { return m_libraryFileName; }
  // The library's connection number: 0 before its initializeService, -1
  // after a refusal.
  int32_t getRemoteConnection() const { return m_remoteConnection; }
  int32_t getId() const { return m_id; }
  // How the negotiation ended: ok once it succeeded, STP_STATUS_TIMEOUT
  // when the library's announcement did not come within the limit.
  const STPStatus& getNegotiationStatus() const { return m_negotiation; }

 private:
  bool load(const char* libraryName, bool exactName);
  bool resolveEntryPoints();
  bool openConnection(const char* serviceName);
  bool negotiate(int32_t limitMs);

  STPTransport* m_transport = nullptr;
  STPSpecClass* m_client = nullptr;
  char* m_libraryFileName = nullptr;
  void* m_library = nullptr;
  int32_t m_remoteConnection = 0;
  int32_t m_id = 0;
  SharedObjectInitializeFn m_initializeService = nullptr;
  SharedObjectNegotiateFn m_negotiate = nullptr;
  SharedObjectConnectionFn m_shutdownService = nullptr;
  SharedObjectConnectionFn m_driveIdle = nullptr;
  STPStatus m_negotiation;
};

// The last id given out (0 before the first).
extern int32_t sharedObjectConnectionCounter;

// The registry of live connections by id (not owning). Registering an id
// again replaces the earlier connection.
void registerSharedObjectConnection(int32_t id, SharedObjectConnection* connection);
void unregisterSharedObjectConnection(int32_t id);
SharedObjectConnection* findSharedObjectConnection(int32_t id);

// The wake function handed to every loaded library, with the connection's
// id: reads and dispatches what the library has written, holding a
// reference on the transport meanwhile; nothing for an unknown id or when
// nothing is pending.
void sharedObjectWake(int32_t id);
