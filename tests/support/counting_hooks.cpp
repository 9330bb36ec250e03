#include "counting_hooks.h"

CountingHooks* CountingHooks::active_ = nullptr;

CountingHooks::CountingHooks() : saved_(gen_alloc_hooks) {
  active_ = this;
  gen_alloc_hooks = {zalloc, realloc, release};
}

CountingHooks::~CountingHooks() {
  gen_alloc_hooks = saved_;
  active_ = nullptr;
}

void* CountingHooks::zalloc(uint64_t count, uint64_t size) {
  ++active_->zallocs;
  active_->last_count = count;
  active_->last_size = size;
  active_->bytes += count * size;
  return active_->fail_zalloc ? nullptr : active_->saved_.zalloc(count, size);
}

void* CountingHooks::realloc(void* block, int64_t size) {
  ++active_->reallocs;
  active_->bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
  return active_->saved_.realloc(block, size);
}

void CountingHooks::release(void* block) {
  ++active_->frees;
  active_->saved_.release(block);
}
