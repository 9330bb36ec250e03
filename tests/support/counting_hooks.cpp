/*
 * Swaps the global allocation hooks for static wrappers that find the live object through
 * m_active, count each call and normally pass it to the saved hooks.
 */
#include "counting_hooks.h"

CountingHooks* CountingHooks::m_active = nullptr;

CountingHooks::CountingHooks() : m_saved(gen_alloc_hooks) {
  m_active = this;
  gen_alloc_hooks = {zalloc, realloc, release};
}

CountingHooks::~CountingHooks() {
  gen_alloc_hooks = m_saved;
  m_active = nullptr;
}

void* CountingHooks::zalloc(uint64_t count, uint64_t size) {
  ++m_active->zallocs;
  m_active->last_count = count;
  m_active->last_size = size;
  m_active->bytes += count * size;
  // A refused request is already counted above.
  return m_active->fail_zalloc ? nullptr : m_active->m_saved.zalloc(count, size);
}

void* CountingHooks::realloc(void* block, int64_t size) {
  ++m_active->reallocs;
  // Casting a negative size would add a huge number.
  m_active->bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
  return m_active->m_saved.realloc(block, size);
}

void CountingHooks::release(void* block) {
  ++m_active->frees;
  m_active->m_saved.release(block);
}
