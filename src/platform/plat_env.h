#pragma once
#include <cstdint>

// The environment. Names and values are plain 8-bit texts.
const char* plat_getenv(const char* name);

// Puts a "name=value" text into the environment; the text becomes part of
// the environment and must stay valid. Returns false on failure.
bool plat_putenv(char* assignment);

// The version of the system this stands in for: the NT family (platform id
// 2), version 10.0. Returns false when it cannot be told.
bool plat_os_version(uint32_t* platform_id, uint32_t* major, uint32_t* minor);
