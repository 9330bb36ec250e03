// The endpoint test module: it carries the STP layers whole, so that each
// loaded copy has its own transports, id map, call contexts and counters.
#include "stp_endpoint_module.h"

#include <algorithm>
#include <cstring>

#include "indgen.h"
#include "plat_export.h"
#include "probe_interface.h"

namespace {

// Both pointers are set by probe_open and used unchecked by the entry points below, so probe_open
// must come first. They hold one pair at a time: close it before opening another.
STPTransport* g_transport = nullptr;
probe::AsciiEndpoint* g_endpoint = nullptr;

}  // namespace

PLAT_EXPORT int probe_open(int localRN, int remoteRN) {
  g_transport = new STPTransport();
  g_endpoint = new probe::AsciiEndpoint();
  g_endpoint->setTransport(g_transport, localRN, remoteRN, 0);
  return g_transport->getId();
}

// Hands out the addresses of this transport's own fields, not copies of their values, so they are
// of use only while the transport lives.
PLAT_EXPORT void probe_fields(ProbeFields* out) {
  g_transport->getWriteBuffer(&out->start, &out->pending, &out->capacity, &out->storage);
  g_transport->getDataReadyCallback(&out->ready, &out->argument);
}

PLAT_EXPORT int probe_attach(const ProbeFields* other) {
  return g_transport->useSharedBuffers(other->start, other->pending, other->capacity, other->storage, other->ready,
                                       other->argument);
}

PLAT_EXPORT int probe_send_negotiate() {
  STPStatus status;
  g_endpoint->sendNegotiate(true, nullptr, &status);
  return status.code;
}

PLAT_EXPORT int probe_negotiate() {
  STPStatus status;
  g_endpoint->negotiate(nullptr, &status);
  return status.code;
}

PLAT_EXPORT int probe_await_tags() {
  STPStatus status;
  g_endpoint->awaitTags(nullptr, &status);
  return status.code;
}

PLAT_EXPORT int probe_ask(const char* text, char* answer, int size) {
  STPStatus status;
  char* got = nullptr;
  g_endpoint->send_ask(text, &got, nullptr, &status);
  // The answer is copied into the caller's buffer and the original freed here, so no block passes
  // from one copy's allocator to another. strncpy leaves a cut text without an end, hence the
  // explicit zero: size 4 turns "hello" into "hel". A null answer becomes an empty text.
  if (size > 0) {
    std::strncpy(answer, got ? got : "", static_cast<size_t>(size) - 1);
    answer[size - 1] = '\0';
  }
  gen_hook_free(got);
  return status.code;
}

PLAT_EXPORT int probe_nested(int depth, int* sum) {
  STPStatus status;
  g_endpoint->send_nested(depth, sum, nullptr, &status);
  return status.code;
}

PLAT_EXPORT int probe_depths(int* out, int size) {
  const std::vector<int32_t>& depths = g_endpoint->messageDepths;
  // The result is the number of depths copied, at most size, not the number recorded.
  const int n = std::min(size, static_cast<int>(depths.size()));
  std::copy(depths.begin(), depths.begin() + n, out);
  return n;
}

PLAT_EXPORT int probe_message_depth() { return stpGetMessageDepth(); }

// Undoes probe_open, the endpoint before the transport it was set on, and clears both pointers so
// that probe_open can start afresh.
PLAT_EXPORT void probe_close() {
  g_endpoint->release();
  g_transport->release();
  g_endpoint = nullptr;
  g_transport = nullptr;
}
