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
  return std::strcmp(info.dli_fname, map->l_name) == 0 ? symbol : nullptr;
}

}  // namespace

ModuleHost::ModuleHost(Interface iface, int32_t localRN, int32_t remoteRN)
    : peer_(std::move(iface), localRN, remoteRN), link_(peer_.attachInProcess()) {
  link_.setDrive([this] { driveIdle(); });
}

ModuleHost::~ModuleHost() { shutdown(); }

bool ModuleHost::load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error_ = why ? why : "dlopen failed";
    return false;
  }
  void* entries[4] = {};
  const char* names[4] = {"initializeService", "shutdownService", "negotiate", "driveIdle"};
  for (int i = 0; i < 4; ++i) {
    entries[i] = ownSymbol(handle, names[i]);
    if (!entries[i]) {
      error_ = std::string("missing entry point ") + names[i];
      return false;
    }
  }
  initialize_ = reinterpret_cast<Initialize>(entries[0]);
  shutdown_ = reinterpret_cast<Connection>(entries[1]);
  negotiate_ = reinterpret_cast<Negotiate>(entries[2]);
  driveIdle_ = reinterpret_cast<Connection>(entries[3]);
  path_ = path;
  return true;
}

int ModuleHost::initialize(const std::string& serviceName) {
  if (!initialize_) return -1;
  const BufferFields own = link_.ownFields();
  BufferFields theirs;
  DataReady theirReady = nullptr;
  int theirArgument = 0;
  const int n = initialize_(serviceName.c_str(), own.start, own.pending, own.capacity, own.storage,
                            InProcessLink::readyCallback(), link_.id(), &theirs.start, &theirs.pending,
                            &theirs.capacity, &theirs.storage, &theirReady, &theirArgument,
                            InProcessLink::wakeCallback(), link_.id(), path_.c_str());
  if (n == -1) return -1;
  link_.attach(theirs, theirReady, theirArgument);
  connection_ = n;
  return n;
}

bool ModuleHost::negotiate(Millis limit) {
  if (connection_ <= 0 || peer_.sendNegotiate() == 0) return false;
  return negotiate_(connection_) && peer_.awaitNegotiate(limit);
}

void ModuleHost::driveIdle() {
  if (connection_ > 0) driveIdle_(connection_);
}

void ModuleHost::shutdown() {
  if (connection_ > 0) shutdown_(connection_);
  connection_ = 0;
  link_.close();
}

}  // namespace wirepeer
