#pragma once
// Service factories: named objects that create one kind of service endpoint
// on a transport, and the process-wide list of the registered ones. The
// shared-object entry points look a factory up there by the service name a
// host asks for; the router client registers the listed names with a
// service router.
//
// The list never owns its factories and nothing removes one from it: a
// factory is registered for the life of the image that holds the list (the
// process's, or a module's until it is unloaded), when the list and its
// entries are given back.
#include <cstdint>

#include "stp_specclass.h"
#include "ut_list.h"

class ServiceRouter_Proxy;

class ServiceFactory {
 public:
  // A name (copied) and a maximum instance count (-1: unlimited). The first
  // factory of the process also brings the router client object into being;
  // with register set, the factory joins globalServiceFactoryList.
  ServiceFactory(const char* name, int32_t maxInstances, bool registerFactory);
  // A factory handed to that router client (addServiceFactory) instead of
  // joining the global list; it makes no router client.
  ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t maxInstances);
  ServiceFactory(const ServiceFactory&) = delete;
  ServiceFactory& operator=(const ServiceFactory&) = delete;

  // ---- Virtual operations, in their fixed order ---------------------------------
  // Frees the name; the factory stays in the list.
  virtual ~ServiceFactory();
  // True when the maximum is -1 or the instance count is below it.
  virtual bool canCreateInstance(STPTransport* transport, int32_t localRN, int32_t remoteRN);
  // A new endpoint bound to the transport, or null.
  virtual STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) = 0;
  // Once a created endpoint's negotiation has completed or its connection
  // has gone down; nothing here.
  virtual void connectionDone(STPSpecClass* endpoint);

  // canCreateInstance, then create; a created endpoint sets this factory's
  // created flag and anyServiceCreated. The instance count is never raised.
  STPSpecClass* createInstance(STPTransport* transport, int32_t localRN, int32_t remoteRN);

  const char* getName() const { return m_name; }
  int32_t getInstanceCount() const { return m_instanceCount; }
  bool hasCreatedInstance() const { return m_created; }
  static bool anyInstanceCreated();

 private:
  char* m_name;
  int32_t m_maxInstances;
  int32_t m_instanceCount = 0;
  bool m_created = false;
};

// The registered factories in registration order (not owned).
class ServiceFactoryList {
 public:
  ServiceFactoryList() = default;
  ServiceFactoryList(const ServiceFactoryList&) = delete;
  ServiceFactoryList& operator=(const ServiceFactoryList&) = delete;
  // Gives back the entries (not the factories).
  ~ServiceFactoryList() { m_list.clear(); }

  void append(ServiceFactory* factory) { m_list.append(factory); }
  UTList<ServiceFactory*>& getList() { return m_list; }
  // The first factory whose name equals the name byte for byte
  // (case-sensitive); null when none does or the name is null.
  ServiceFactory* findByName(const char* name) const;
  int32_t count() const { return m_list.count(); }

 private:
  UTList<ServiceFactory*> m_list;
};

// Made by the first factory constructed with registration; null before.
extern ServiceFactoryList* globalServiceFactoryList;
// Set once any factory has created an endpoint.
extern bool anyServiceCreated;
// True in the loadable module, and never changed: it selects the name of
// the module's service and is asserted by the FlashDriver factory.
extern bool isSharedObject;
