#pragma once
#include <cstdint>

// Thread storage with numbered slots, in the manner of the system's TLS
// indexes: a slot holds one pointer per thread, null until set.
constexpr uint32_t PLAT_TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

uint32_t plat_tls_alloc();
void plat_tls_free(uint32_t index);
void* plat_tls_get(uint32_t index);
bool plat_tls_set(uint32_t index, void* value);
