/*
 * Measures time limits as unsigned 32-bit tick differences; a negative limit counts as 0.
 */
#include "svc_router_deadline.h"

#include "ut_retryhandler.h"

namespace svc_router {

uint32_t svcTickNow() { return static_cast<uint32_t>(ut_get_tickcount()); }

// Unsigned subtraction stays right across a wrap: start 0xFFFFFF00 and now 0x10 give 0x110, 272
// ms.
uint32_t svcElapsedMs(uint32_t start, uint32_t now) { return now - start; }

bool svcDeadlinePassed(uint32_t start, int32_t limitMs) {
  return svcElapsedMs(start, svcTickNow()) >= static_cast<uint32_t>(limitMs < 0 ? 0 : limitMs);
}

int32_t svcMsLeft(uint32_t start, int32_t limitMs) {
  const uint32_t limit = static_cast<uint32_t>(limitMs < 0 ? 0 : limitMs);
  const uint32_t elapsed = svcElapsedMs(start, svcTickNow());
  return elapsed >= limit ? 0 : static_cast<int32_t>(limit - elapsed);
}

}  // namespace svc_router
