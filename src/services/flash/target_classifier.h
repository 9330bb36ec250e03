#pragma once
// The target's processor class, worked out from what the client says of the
// target: its CPU text (get_cpu_string) and, for a few classes, a register
// read ("RAM_VLE", "ID"). Nothing is cached: each call asks the client
// again, one nested request and sometimes a second.
//
// Detection accepts only PowerPC VLE targets; the block CRC picks its target
// agent by class (and, for ARM, by sub-variant); the agent runner handles
// the ARM and Blackfin registers by class.
#include <cstdint>

#include "host_services.h"

// The processor class of a target.
using TargetArchClass = int32_t;
constexpr TargetArchClass TARGET_ARCH_MIPS = 0;
constexpr TargetArchClass TARGET_ARCH_POWERPC = 1;
constexpr TargetArchClass TARGET_ARCH_POWERPC_VLE = 2;
constexpr TargetArchClass TARGET_ARCH_COLDFIRE = 3;
constexpr TargetArchClass TARGET_ARCH_ARM = 4;
constexpr TargetArchClass TARGET_ARCH_BLACKFIN = 5;
constexpr TargetArchClass TARGET_ARCH_ID11 = 6;  // id code major 0x11; no agent
constexpr TargetArchClass TARGET_ARCH_MIPS_VARIANT = 7;
constexpr TargetArchClass TARGET_ARCH_ARM64 = 8;
constexpr TargetArchClass TARGET_ARCH_UNKNOWN = 9;

// The sub-variant when nothing more is known; the values acted on are
// those of ARM targets (3, 7, 9, 10, 12).
constexpr int32_t TARGET_SUB_UNKNOWN = 13;

// Classifies the target. Callers preset arch_class to TARGET_ARCH_UNKNOWN
// and sub to TARGET_SUB_UNKNOWN; an empty CPU text (also a failed
// get_cpu_string) sets the class to unknown and leaves sub as it was.
// The register reads carry no error record: a failed read counts as 0.
void classify_target(TargetHandle ti, TargetArchClass& arch_class, int32_t& sub);

// 0-9, a-f, A-F.
bool is_hex_digit(char c);
