#pragma once
// Time limits on the 32-bit tick count (ut_get_tickcount), which wraps
// after about 49.7 days: a limit is measured as the unsigned difference
// between now and its start, so that no sum can overflow and the wrap
// between start and now does not matter.
#include <cstdint>

namespace svc_router {

// The tick count now, as an unsigned value.
uint32_t svcTickNow();
// Milliseconds from start to now.
uint32_t svcElapsedMs(uint32_t start, uint32_t now);
// Whether limitMs (0 or more) have passed since start.
bool svcDeadlinePassed(uint32_t start, int32_t limitMs);
// Milliseconds left of limitMs since start, 0 once it has passed.
int32_t svcMsLeft(uint32_t start, int32_t limitMs);

}  // namespace svc_router
