/*
 * Reads the allocator's own statistics, and settles at compile time whether AddressSanitizer makes
 * that count useless for comparisons.
 */
#include "heap_in_use.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IN_USE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IN_USE_SANITIZER 1
#endif
#endif

uint64_t heap_bytes_in_use() { return mallinfo2().uordblks; }

bool heap_count_follows_library_loads() {
#ifdef HEAP_IN_USE_SANITIZER
  return false;
#else
  return true;
#endif
}
