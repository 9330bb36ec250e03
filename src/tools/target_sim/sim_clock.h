#pragma once
// The simulated clock: nanoseconds since the target was made. Every part
// of the model reads it and only the target and its core advance it, so a
// result never depends on how fast the host runs.
#include <cstdint>
#include <limits>

namespace target_sim {

inline constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

// a + b, held at `never` instead of wrapping.
inline uint64_t time_add(uint64_t a, uint64_t b) { return a > never - b ? never : a + b; }

struct SimClock {
  uint64_t now_ns = 0;
  void advance(uint64_t ns) { now_ns = time_add(now_ns, ns); }
};

}  // namespace target_sim
