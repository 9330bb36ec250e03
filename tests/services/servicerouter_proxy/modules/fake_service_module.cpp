// A shared-object service that fails in the ways the loader must notice.
// It is written from the entry-point convention alone (no project code):
// it keeps its write buffer by hand and records its calls; a service of
// another name than those of fake_service_module.h never announces itself. Built twice:
// once with all four entry points, once (FAKE_SERVICE_WITHOUT_NEGOTIATE)
// without negotiate.
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_service_module.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string calls;

struct HostSide {
  void (*ready)(int) = nullptr;
  int argument = 0;
};

HostSide host;
bool silent = false;
int start = 0;
int pending = 0;
int capacity = 64;
char block[64];
char* storage = block;

}  // namespace

EXPORT const char* fake_service_calls() { return calls.c_str(); }

EXPORT int initializeService(const char* service, int*, int*, int*, char**, void (*hostReady)(int),
                             int hostArgument, int** ownStart, int** ownPending, int** ownCapacity,
                             char*** ownStorage, void (**ready)(int), int* argument, void (*)(int), int,
                             const char* file) {
  calls += std::string("initialize ") + service + " " + file + "\n";
  if (std::strcmp(service, fake_service::kRefuse) == 0) return -1;
  if (std::strcmp(service, fake_service::kNoBuffers) == 0) return 1;
  silent = std::strcmp(service, fake_service::kBrokenAnnouncement) != 0;
  host.ready = hostReady;
  host.argument = hostArgument;
  *ownStart = &start;
  *ownPending = &pending;
  *ownCapacity = &capacity;
  *ownStorage = &storage;
  *ready = [](int) {};
  *argument = 0;
  return 1;
}

#ifndef FAKE_SERVICE_WITHOUT_NEGOTIATE
EXPORT bool negotiate(int) {
  calls += "negotiate\n";
  if (silent) return true;
  std::memset(block, 0, sizeof block);
  const int32_t headerLength = 8;  // not a packet
  std::memcpy(block, &headerLength, sizeof headerLength);
  start = 0;
  pending = 44;
  host.ready(host.argument);
  return true;
}
#endif

EXPORT void driveIdle(int) {}

EXPORT void shutdownService(int n) { calls += "shutdown " + std::to_string(n) + "\n"; }
