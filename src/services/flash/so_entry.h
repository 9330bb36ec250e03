#pragma once
// The entry points of the loadable module and the registry of the
// connections that a host opens through them.
//
// initializeService opens one connection: an in-process transport joined to
// the host's buffers, and on it the service endpoint that the registered
// factory of the requested name creates (local endpoint number 2, remote
// 1), plus a listener on the global event notifier that wakes the host.
// negotiate, driveIdle and shutdownService act on a connection by its
// number. Numbers count up from 1 and are not reused while the registry
// lives; the registry goes with the last connection, so numbering starts
// again at 1 after that. A failed initializeService uses up no number.
//
// Reference counts once a connection is set up: the endpoint 1 (held by
// its registry entry), the transport 2 (the endpoint and the listener).
// Both are checked by fatal assertions.
#include <cstdint>

#include "plat_export.h"
#include "so_connection.h"
#include "stp_specclass.h"
#include "ut_listener.h"
#include "ut_splaytree.h"

// 1 once the module's first static initialiser has run.
extern int32_t staticInitDone;
void markStaticInitDone();

using HostWakeFn = void (*)(int32_t argument);

// Registered with the global event notifier for each hosted connection. It
// has no socket and always wants to read, so that a notifier pass that
// runs does not block and calls onReadable: the host is woken and pending
// input is read.
class HostFuncListener : public SocketListener {
 public:
  // Takes a reference on the transport and registers with the global
  // notifier (creating it).
  HostFuncListener(HostWakeFn wake, int32_t wakeArgument, STPTransport* transport);
  // Releases the transport and leaves the notifier, when it still exists.
  ~HostFuncListener() override;
  HostFuncListener(const HostFuncListener&) = delete;
  HostFuncListener& operator=(const HostFuncListener&) = delete;

  bool hasSocket() override { return false; }
  int64_t getSocket() override { return -1; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  // Wakes the host, then reads when the host has written.
  void onReadable(int index) override;
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}

 private:
  HostWakeFn m_wake;
  int32_t m_wakeArgument;
  STPTransport* m_transport;
};

// One hosted connection: holds one reference on the service endpoint and
// owns the listener.
class SharedObjectServiceEntry {
 public:
  SharedObjectServiceEntry(STPSpecClass* service, HostFuncListener* listener, HostWakeFn wake, int32_t wakeArgument);
  // Disconnects the service, closes its transport and releases it, then
  // deletes the listener.
  ~SharedObjectServiceEntry();
  SharedObjectServiceEntry(const SharedObjectServiceEntry&) = delete;
  SharedObjectServiceEntry& operator=(const SharedObjectServiceEntry&) = delete;

  STPSpecClass* getService() const { return m_service; }
  void wakeHost() { m_wake(m_wakeArgument); }

 private:
  STPSpecClass* m_service;
  HostFuncListener* m_listener;
  HostWakeFn m_wake;
  int32_t m_wakeArgument;
};

class SharedObjectServiceTable {
 public:
  SharedObjectServiceTable() = default;
  // Deletes every entry in number order.
  ~SharedObjectServiceTable();
  SharedObjectServiceTable(const SharedObjectServiceTable&) = delete;
  SharedObjectServiceTable& operator=(const SharedObjectServiceTable&) = delete;

  // Arguments 1 to 15 of initializeService: the new connection's number,
  // or -1 with everything made so far released.
  int32_t addService(const char* serviceName, int32_t* hostStart, int32_t* hostPending, int32_t* hostCapacity,
                     char** hostStorage, STPDataReadyCallback hostReady, int32_t hostReadyArgument,
                     int32_t** serviceStart, int32_t** servicePending, int32_t** serviceCapacity,
                     char*** serviceStorage, STPDataReadyCallback* serviceReady, int32_t* serviceReadyArgument,
                     HostWakeFn wake, int32_t wakeArgument);
  // False for a number that is not registered.
  bool removeService(int32_t connection);
  int32_t size() const { return m_entries.count(); }
  STPSpecClass* findService(int32_t connection);
  STPTransport* findTransport(int32_t connection);
  // Only when the host has written for the connection: reads and dispatches
  // it, then wakes the host if output for it is still queued.
  void driveIdle(int32_t connection);

 private:
  SharedObjectServiceEntry* findEntry(int32_t connection);

  int32_t m_lastConnection = 0;
  UTNumberMap<SharedObjectServiceEntry> m_entries;  // owned entries by connection number
};

// Made by the first initializeService that passes the static-initialisation
// check; deleted by shutdownService with its last connection.
extern SharedObjectServiceTable* sharedObjectServices;

// ---- Exported entry points ------------------------------------------------------------
// initializeService: the 16 arguments of SharedObjectInitializeFn; -1
// before static initialisation ("_init not called in shared object.\n" at
// level error), for a service name without a factory, or when the set-up
// fails. Before set-up it initialises the utility library with the
// module's file name (argument 16) as program path.
PLAT_EXPORT int32_t initializeService(const char* service, int32_t* hostStart, int32_t* hostPending,
                                      int32_t* hostCapacity, char** hostStorage, STPDataReadyCallback hostReady,
                                      int32_t hostReadyArgument, int32_t** serviceStart, int32_t** servicePending,
                                      int32_t** serviceCapacity, char*** serviceStorage,
                                      STPDataReadyCallback* serviceReady, int32_t* serviceReadyArgument,
                                      HostWakeFn wake, int32_t wakeArgument, const char* fileName);
// Sends the service's announcement and reads without a time limit until the
// host's has been handled or the transport fails; whether it was. False for
// an unknown number.
PLAT_EXPORT bool negotiate(int32_t connection);
PLAT_EXPORT void driveIdle(int32_t connection);
// Removes the connection; the registry goes with the last one.
PLAT_EXPORT void shutdownService(int32_t connection);
