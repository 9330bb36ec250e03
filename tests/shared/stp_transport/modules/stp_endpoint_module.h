#pragma once
// The entry points of the endpoint test module: one probe endpoint on one
// in-process transport per loaded copy of the module.
#include <cstdint>

// One side's write-buffer fields and data-ready callback, for the other.
struct ProbeFields {
  int32_t* start;
  int32_t* pending;
  int32_t* capacity;
  char** storage;
  void (*ready)(int32_t);
  int32_t argument;
};

// The functions, resolved from a loaded copy.
struct ProbeModule {
  int (*open)(int localRN, int remoteRN);          // the transport's id in this copy
  void (*fields)(ProbeFields* out);
  int (*attach)(const ProbeFields* other);        // 1 when joined
  int (*sendNegotiate)();                          // status codes
  int (*negotiate)();
  int (*awaitTags)();
  int (*ask)(const char* text, char* answer, int size);
  int (*nested)(int depth, int* sum);
  int (*depths)(int* out, int size);               // message depths seen by the handlers
  int (*messageDepth)();
  void (*close)();
};
