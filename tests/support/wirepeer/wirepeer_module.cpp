/*
 * Hosts a service module in the test process and plays the loader's part towards it. The calls
 * build on each other: load resolves the entry points, initialize swaps buffer fields and
 * callbacks and attaches the link, and negotiate exchanges announcements. A wait on the peer that
 * finds nothing to take calls driveIdle through the link's drive hook while output is still
 * untaken.
 */
#include "wirepeer_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace wirepeer {

namespace {

// The symbol when the library itself defines it (dlsym alone also finds
// the symbols of the libraries it depends on).
void* ownSymbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  link_map* map = nullptr;
  Dl_info info;
  if (!symbol || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !dladdr(symbol, &info) || !info.dli_fname) {
    return nullptr;
  }
  // A symbol inherited from a dependency resolves to that dependency's file name, which differs
  // from the name of the loaded library.
  return std::strcmp(info.dli_fname, map->l_name) == 0 ? symbol : nullptr;
}

}  // namespace

ModuleHost::ModuleHost(Interface iface, int32_t localRN, int32_t remoteRN)
    : m_peer(std::move(iface), localRN, remoteRN), m_link(m_peer.attachInProcess()) {
  m_link.setDrive([this] { driveIdle(); });
}

ModuleHost::~ModuleHost() { shutdown(); }

bool ModuleHost::load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    m_error = why ? why : "dlopen failed";
    return false;
  }
  void* entries[4] = {};
  const char* names[4] = {"initializeService", "shutdownService", "negotiate", "driveIdle"};
  for (int i = 0; i < 4; ++i) {
    entries[i] = ownSymbol(handle, names[i]);
    if (!entries[i]) {
      m_error = std::string("missing entry point ") + names[i];
      return false;
    }
  }
  // Stored only once all four names are resolved, so a failed load leaves the earlier pointers
  // unchanged.
  m_initialize = reinterpret_cast<Initialize>(entries[0]);
  m_shutdown = reinterpret_cast<Connection>(entries[1]);
  m_negotiate = reinterpret_cast<Negotiate>(entries[2]);
  m_driveIdle = reinterpret_cast<Connection>(entries[3]);
  m_path = path;
  return true;
}

int ModuleHost::initialize(const std::string& serviceName) {
  if (!m_initialize) return -1;
  const BufferFields own = m_link.ownFields();
  BufferFields theirs;
  DataReady theirReady = nullptr;
  int theirArgument = 0;
  const int n = m_initialize(serviceName.c_str(), own.start, own.pending, own.capacity, own.storage,
                            InProcessLink::readyCallback(), m_link.id(), &theirs.start, &theirs.pending,
                            &theirs.capacity, &theirs.storage, &theirReady, &theirArgument,
                            InProcessLink::wakeCallback(), m_link.id(), m_path.c_str());
  if (n == -1) return -1;
  // On a first connection a data-ready call made inside m_initialize takes nothing, because pull
  // needs the attachment made here; the bytes stay in the module's buffer for a later pull.
  m_link.attach(theirs, theirReady, theirArgument);
  m_connection = n;
  return n;
}

bool ModuleHost::negotiate(Millis limit) {
  // This side's announcement goes first, so it is already written when the module's negotiate
  // runs.
  if (m_connection <= 0 || m_peer.sendNegotiate() == 0) return false;
  return m_negotiate(m_connection) && m_peer.awaitNegotiate(limit);
}

void ModuleHost::driveIdle() {
  if (m_connection > 0) m_driveIdle(m_connection);
}

void ModuleHost::shutdown() {
  if (m_connection > 0) m_shutdown(m_connection);
  // Zeroed so that the destructor, after an explicit shutdown, does not call the module a second
  // time.
  m_connection = 0;
  m_link.close();
}

}  // namespace wirepeer
