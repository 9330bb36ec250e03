#pragma once
// Mapped views of open files.
#include <cstdint>

// The granularity that a view's start offset is aligned to: 64 KiB, as on the
// system this stands in for.
uint64_t plat_alloc_granularity();

// Maps length bytes of the open file from offset (a multiple of the
// granularity). Writable views write through to the file unless copy is set,
// which gives private copy-on-write pages (writable even over a read-only
// descriptor). Returns the view's base, or null with errno set.
void* plat_map_view(int fd, uint64_t offset, uint64_t length, bool writable, bool copy);

// Unmaps a view made by plat_map_view; 0 or -1 with errno set.
int plat_unmap_view(void* base, uint64_t length);
