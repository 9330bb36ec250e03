#pragma once
// Replaces the allocation hook cells for the lifetime of the object with
// wrappers that count the calls (and remember the last zeroed request)
// before handing them to the cells they replaced.
#include <cstdint>

#include "indgen.h"

class CountingHooks {
 public:
  CountingHooks();
  ~CountingHooks();
  CountingHooks(const CountingHooks&) = delete;
  CountingHooks& operator=(const CountingHooks&) = delete;

  int zallocs = 0;
  int reallocs = 0;
  int frees = 0;
  uint64_t last_count = 0;
  uint64_t last_size = 0;
  // The bytes asked for by the zeroed allocations and reallocations.
  uint64_t bytes = 0;
  // When set, the zeroed allocation answers null instead of allocating.
  bool fail_zalloc = false;

  int allocations() const { return zallocs + reallocs; }

 private:
  static void* zalloc(uint64_t count, uint64_t size);
  static void* realloc(void* block, int64_t size);
  static void release(void* block);

  GenAllocHooks m_saved;
  static CountingHooks* m_active;
};
