/*
 * Maps the numbered slots straight onto pthread keys, the index being the key itself.
 */
#include "plat_thread.h"

#include <pthread.h>

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "TLS keys fit a 32-bit index");

uint32_t plat_tls_alloc() {
  pthread_key_t key;
  // No destructor is registered, so a pointer still in its slot when a thread exits is not freed
  // here.
  if (pthread_key_create(&key, nullptr) != 0) return PLAT_TLS_OUT_OF_INDEXES;
  return static_cast<uint32_t>(key);
}

void plat_tls_free(uint32_t index) { pthread_key_delete(static_cast<pthread_key_t>(index)); }

void* plat_tls_get(uint32_t index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

bool plat_tls_set(uint32_t index, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}
