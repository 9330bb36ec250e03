#pragma once
// Memory hooks, global object allocation, scratch buffers, fatal exits and
// assertions: the bottom of the utility library.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The three process-wide allocation cells. Every block the system takes is
// taken through zalloc or realloc and given back through release.
struct GenAllocHooks {
  void* (*zalloc)(uint64_t count, uint64_t size);
  void* (*realloc)(void* block, int64_t size);
  void (*release)(void* block);
};
extern GenAllocHooks gen_alloc_hooks;

inline void* gen_hook_zalloc(uint64_t count, uint64_t size) { return gen_alloc_hooks.zalloc(count, size); }
inline void* gen_hook_realloc(void* block, int64_t size) { return gen_alloc_hooks.realloc(block, size); }
inline void gen_hook_free(void* block) { gen_alloc_hooks.release(block); }

// Defaults of the cells, and the release function used once exit has begun.
void* gen_calloc(uint64_t count, uint64_t size);
void* gen_realloc(void* block, int64_t size);
void gen_free(void* block);
void gen_free_noop(void* block);

// Reallocation cell with count * size bytes; a product that does not fit a
// signed 64-bit size ends the process like an overflowing gen_calloc.
void* gen_realloc_array(void* block, uint64_t count, uint64_t size);
void gen_free_and_null(void** block_ptr);
void* gen_memdup(const void* source, uint64_t n);

// Writes n bytes to descriptor 2 without buffering, retrying on EINTR.
int64_t gen_write_stderr(const void* data, size_t n);

// Reports an allocation of `size` bytes that failed, without allocating or
// using stdio, and exits with code 3.
[[noreturn]] void gen_out_of_memory(uint64_t size);

// Scratch ring: buffers that no caller frees, valid for ring size - 1 calls.
// A ring size below 1 counts as 1.
void* gen_tmpbuf(int ring_size, uint64_t n);
void* gen_tmpbuf_zeroed(int ring_size, uint64_t n);
char* gen_tmpbuf_strdup(int ring_size, const char* text);

// The exit cell and the byte that says exit processing has begun.
using GenExitFn = void (*)(int code);
extern GenExitFn gen_exit_hook;
extern unsigned char gen_exiting;
// Default exit cell: the normal exit the first time (release becomes a
// no-op from then on), the immediate exit when entered again during exit.
[[noreturn]] void gen_exit_handler(int code);

// The [[noreturn]] functions end the process even when a replaced exit cell
// returns.
[[noreturn]] void gen_fatal(int exit_code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void gen_perror_exit(int exit_code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void gen_exit_success();
void gen_assertf(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
void gen_assert(int condition, const char* expression, const char* source_file, int line, int identifier);
void gen_default_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
int gen_note_event(const char* tag, int unused);
uint64_t* gen_assert_hook(uint64_t* word, const char* text);

#define GEN_ASSERT(expr) gen_assert((expr) ? 1 : 0, #expr, __FILE__, __LINE__, 0)
