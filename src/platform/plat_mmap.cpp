/*
 * Maps and unmaps ranges of open files through mmap, reporting a failed mapping as null rather
 * than MAP_FAILED.
 */
#include "plat_mmap.h"

#include <cerrno>
#include <sys/mman.h>

uint64_t plat_alloc_granularity() { return 0x10000; }

void* plat_map_view(int fd, uint64_t offset, uint64_t length, bool writable, bool copy) {
  if (length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  // A copy is private to the process, so it gets PROT_WRITE even when writable is false.
  int prot = PROT_READ | ((writable || copy) ? PROT_WRITE : 0);
  void* base = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, static_cast<off_t>(offset));
  return base == MAP_FAILED ? nullptr : base;
}

int plat_unmap_view(void* base, uint64_t length) { return ::munmap(base, length); }
