#include "stp_buffer.h"

#include <climits>
#include <cstring>

#include "indgen.h"

namespace {

char* newStorage(int64_t size) { return static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(size), 1)); }

}  // namespace

STPBuffer STPBuffer::make(int32_t size) { return STPBuffer{0, 0, size, size, newStorage(size)}; }

void STPBuffer::releaseStorage() {
  gen_hook_free(storage);
  storage = nullptr;
}

void STPBuffer::renew() {
  gen_hook_free(storage);
  *this = make(initialSize);
}

void STPBuffer::moveToNewStorage(int64_t wanted) {
  const int64_t size = wanted < INT32_MAX ? wanted : INT32_MAX;
  char* fresh = newStorage(size);
  if (pending > 0) std::memcpy(fresh, storage + start, static_cast<size_t>(pending));
  gen_hook_free(storage);
  storage = fresh;
  capacity = static_cast<int32_t>(size);
  start = 0;
}

void STPBuffer::shrinkEmpty() {
  start = 0;
  if (capacity <= STP_SHRINK_SIZE) return;
  gen_hook_free(storage);
  storage = newStorage(STP_SHRINK_SIZE);
  capacity = STP_SHRINK_SIZE;
}
