#include "service_factory.h"

#include <cstring>

#include "gen_string.h"
#include "indgen.h"
#include "servicerouter_proxy.h"

ServiceFactoryList* globalServiceFactoryList = nullptr;
bool anyServiceCreated = false;
bool isSharedObject = true;

namespace {

// Releases the router client object when the image that holds it is
// unloaded (or the process ends with it still there), so that each load of
// a module does not leave one behind. Made before the first factory has
// been constructed, it is destroyed after every factory.
struct RouterClientOwner {
  ~RouterClientOwner() {
    if (!globalServiceRouterProxy) return;
    globalServiceRouterProxy->release();
    globalServiceRouterProxy = nullptr;
  }
};

// The first factory of the process creates the router client object
// (kept in globalServiceRouterProxy); it connects nothing here.
void createRouterClientIfNone() {
  static RouterClientOwner owner;
  if (!globalServiceRouterProxy) globalServiceRouterProxy = new ServiceRouter_Proxy;
}

// Gives the list back when the image that holds it is unloaded (or the
// process ends), so that each load of a module does not leave one behind.
// Made while the first registered factory is constructed, it is destroyed
// after that factory and every later one.
struct FactoryListOwner {
  ~FactoryListOwner() {
    delete globalServiceFactoryList;
    globalServiceFactoryList = nullptr;
  }
};

void makeFactoryList() {
  static FactoryListOwner owner;
  globalServiceFactoryList = new ServiceFactoryList;
}

}  // namespace

ServiceFactory::ServiceFactory(const char* name, int32_t maxInstances, bool registerFactory)
    : m_name(gen_strdup(name)), m_maxInstances(maxInstances) {
  createRouterClientIfNone();
  if (!registerFactory) return;
  if (!globalServiceFactoryList) makeFactoryList();
  globalServiceFactoryList->append(this);
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t maxInstances)
    : m_name(gen_strdup(name)), m_maxInstances(maxInstances) {
  proxy->addServiceFactory(this, nullptr);
}

ServiceFactory::~ServiceFactory() { gen_hook_free(m_name); }

bool ServiceFactory::canCreateInstance(STPTransport*, int32_t, int32_t) {
  return m_maxInstances == -1 || m_instanceCount < m_maxInstances;
}

void ServiceFactory::connectionDone(STPSpecClass*) {}

STPSpecClass* ServiceFactory::createInstance(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  if (!canCreateInstance(transport, localRN, remoteRN)) return nullptr;
  STPSpecClass* endpoint = create(transport, localRN, remoteRN);
  if (endpoint) {
    anyServiceCreated = true;
    m_created = true;
  }
  return endpoint;
}

bool ServiceFactory::anyInstanceCreated() { return anyServiceCreated; }

ServiceFactory* ServiceFactoryList::findByName(const char* name) const {
  if (!name) return nullptr;
  for (UTList<ServiceFactory*>::Node* node = m_list.first(); node; node = node->nextNode()) {
    const char* own = node->value->getName();
    if (own && std::strcmp(own, name) == 0) return node->value;
  }
  return nullptr;
}
