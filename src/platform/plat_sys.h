#pragma once
// Process priority, CPU-time limit and facts about the machine.
#include <cstdint>

// Idle (lowest) priority when idle is set, else normal; false on failure.
bool plat_set_idle_priority(bool idle);

// Limits the CPU time of the process and of the children it starts
// afterwards; false on failure.
bool plat_set_cpu_time_limit(uint64_t seconds);

// The process's priority class in the other system's numbers, from the nice
// value: 0x20 normal (nice 0), 0x4000 below normal, 0x40 idle (nice 10 and
// more), 0x8000 above normal, 0x80 high (nice -10 and less).
uint32_t plat_priority_class();

// Bytes free to the caller on the volume of path; false on failure.
bool plat_disk_free_bytes(const char* path, uint64_t* bytes);

// Physical memory in bytes, 0 when unknown.
uint64_t plat_physical_memory();

// Processors online, at least 1.
int plat_processor_count();

// The file-system type name of the volume of path (e.g. "ext4"), copied
// into buffer; false when it cannot be told.
bool plat_file_system_name(const char* path, char* buffer, int size);
