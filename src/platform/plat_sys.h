#pragma once
// Process priority, CPU-time limit and facts about the machine.
#include <cstdint>

// Idle (lowest) priority when idle is set, else normal; false on failure.
bool plat_set_idle_priority(bool idle);

// Limits the CPU time of the process and of the children it starts
// afterwards; false on failure.
bool plat_set_cpu_time_limit(uint64_t seconds);

// Waits up to ms for one of the descriptors to be readable: the number of
// readable ones, 0 on time-out, -1 on failure.
int plat_wait_readable(const int* fds, int count, uint32_t ms);

// Bytes free to the caller on the volume of path; false on failure.
bool plat_disk_free_bytes(const char* path, uint64_t* bytes);

// Physical memory in bytes, 0 when unknown.
uint64_t plat_physical_memory();

// Processors online, at least 1.
int plat_processor_count();

// The file-system type name of the volume of path (e.g. "ext4"), copied
// into buffer; false when it cannot be told.
bool plat_file_system_name(const char* path, char* buffer, int size);
