#pragma once
// The bytes of the process's heap that the C library's allocator has handed
// out and not had back. For comparing one process's heap at two moments.
#include <cstdint>

uint64_t heap_bytes_in_use();

// Whether that count follows the program's blocks: not under
// AddressSanitizer, which replaces the allocator (and whose runtime takes
// memory of its own at each load of a library).
bool heap_count_follows_library_loads();
