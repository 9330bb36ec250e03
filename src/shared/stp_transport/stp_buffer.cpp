#include "stp_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "indgen.h"

namespace {

// Storage of the size whose bytes are not cleared: the buffers only ever
// show bytes that were written. The allocation cells clear what they hand
// out, but a block that realloc grows keeps its new part as it is. Small
// storage is taken cleared: clearing it costs less than a second allocation.
constexpr int64_t kClearedBelow = 4096;

char* unclearedStorage(int64_t size) {
  if (size < kClearedBelow) return static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(size), 1));
  return static_cast<char*>(gen_hook_realloc(gen_hook_zalloc(1, 1), size));
}

}  // namespace

STPBuffer STPBuffer::make(int32_t size) { return STPBuffer{0, 0, size, size, unclearedStorage(size)}; }

void STPBuffer::releaseStorage() {
  gen_hook_free(storage);
  storage = nullptr;
}

void STPBuffer::renew() {
  gen_hook_free(storage);
  *this = make(initialSize);
}

// Pending bytes at the front already: the storage grows in place where it
// can, and is copied once where it cannot. Pending bytes further on: they
// alone are copied once, to the front of new storage.
void STPBuffer::moveToNewStorage(int64_t wanted) {
  const int64_t size = wanted < INT32_MAX ? wanted : INT32_MAX;
  if (start == 0) {
    storage = static_cast<char*>(gen_hook_realloc(storage, size));
  } else {
    char* fresh = unclearedStorage(size);
    if (pending > 0) std::memcpy(fresh, storage + start, static_cast<size_t>(pending));
    gen_hook_free(storage);
    storage = fresh;
  }
  capacity = static_cast<int32_t>(size);
  start = 0;
}

void STPBuffer::compactOrGrow(int64_t wanted) {
  if (start > 0 && wanted <= capacity) {
    std::memmove(storage, storage + start, static_cast<size_t>(pending));
    start = 0;
  } else {
    moveToNewStorage(wanted);
  }
}

void STPBuffer::shrinkEmpty() {
  start = 0;
  if (capacity <= STP_SHRINK_SIZE) return;
  storage = static_cast<char*>(gen_hook_realloc(storage, STP_SHRINK_SIZE));
  capacity = STP_SHRINK_SIZE;
}

char* STPBuffer::handOff(int32_t span, int32_t keep, int32_t* given) {
  char* old = storage;
  int64_t oldCapacity = capacity;
  const int32_t rest = pending - span;
  const int64_t size = std::max<int64_t>(std::min(capacity, STP_SHRINK_SIZE), int64_t{rest} + initialSize);
  storage = unclearedStorage(size);
  if (rest > 0) std::memcpy(storage, old + span, static_cast<size_t>(rest));
  capacity = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  start = 0;
  pending = rest;
  if (oldCapacity < keep || oldCapacity > 2 * int64_t{keep}) {
    old = static_cast<char*>(gen_hook_realloc(old, keep));
    oldCapacity = keep;
  }
  *given = static_cast<int32_t>(oldCapacity);
  return old;
}
