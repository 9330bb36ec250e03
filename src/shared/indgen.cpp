/*
 * Provides the allocation, exit and assertion base that other code stands on. Requests, including
 * those of operator new, go through the cells in gen_alloc_hooks, whose defaults end the process
 * instead of returning null on failure. Fatal paths report first and then leave through
 * gen_exit_hook, with an immediate exit behind it. Once the default exit handler has begun,
 * releasing becomes a no-op, so code running during exit can still use blocks that others have
 * given up.
 */
#include "indgen.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gen_format.h"
#include "genout.h"
#include "plat_file.h"
#include "plat_proc.h"

// Initialised with constants, so the cells work before dynamic initialisers run, some of which may
// already use operator new. Replace the three together: release receives blocks from both of the
// others.
GenAllocHooks gen_alloc_hooks = {gen_calloc, gen_realloc, gen_free};
GenExitFn gen_exit_hook = gen_exit_handler;
unsigned char gen_exiting = 0;

namespace {

// Ends the process through the exit cell; a replaced cell that returns is
// followed by the immediate exit, so callers may rely on not coming back.
[[noreturn]] void exit_through_hook(int code) {
  gen_exit_hook(code);
  plat_exit_now(code);
}

[[noreturn]] void overflow_exit(uint64_t count, uint64_t size) {
  gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count), static_cast<size_t>(size));
}

}  // namespace

// A zero count gives null, but a zero size does not: gen_calloc(0, 8) is null, while gen_calloc(8,
// 0) is a one-byte block.
void* gen_calloc(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  uint64_t total = 0;
  // A wrapped product would give a block that is too small: 2^33 items of 2^31 bytes make 2^64,
  // which wraps to 0.
  if (__builtin_mul_overflow(count, size, &total)) overflow_exit(count, size);
  // An empty request still gets a block of its own, so that it is never null.
  void* block = std::calloc(1, total == 0 ? 1 : total);
  if (!block) gen_out_of_memory(total);
  return block;
}

// A size of zero or less frees the block and returns null. A null block gets zeroed memory from
// the zalloc cell, but bytes added to an existing block are not zeroed.
void* gen_realloc(void* block, int64_t size) {
  if (size <= 0) {
    gen_hook_free(block);
    return nullptr;
  }
  if (!block) return gen_hook_zalloc(1, static_cast<uint64_t>(size));
  void* grown = std::realloc(block, static_cast<size_t>(size));
  if (!grown) gen_out_of_memory(static_cast<uint64_t>(size));
  return grown;
}

void gen_free(void* block) { std::free(block); }

void gen_free_noop(void*) {}

void* gen_realloc_array(void* block, uint64_t count, uint64_t size) {
  uint64_t total = 0;
  // The cell takes a signed size, so a total above INT64_MAX would turn negative and the default
  // cell would free the block instead of growing it.
  if (__builtin_mul_overflow(count, size, &total) || total > static_cast<uint64_t>(INT64_MAX)) {
    overflow_exit(count, size);
  }
  return gen_hook_realloc(block, static_cast<int64_t>(total));
}

void gen_free_and_null(void** block_ptr) {
  if (!block_ptr) return;
  gen_hook_free(*block_ptr);
  *block_ptr = nullptr;
}

void* gen_memdup(const void* source, uint64_t n) {
  if (!source) return nullptr;
  // With the default cell, n of 0 still yields a non-null block, so null means that the source was
  // null.
  void* copy = gen_hook_zalloc(1, n);
  if (copy && n > 0) std::memcpy(copy, source, n);
  return copy;
}

// ---- Global object allocation: zeroed, never null, never throws ----

namespace {

void* object_zalloc(size_t size) {
  void* block = gen_hook_zalloc(1, size == 0 ? 1 : size);
  // The default cell does not return null, but a replaced one may.
  if (!block) gen_out_of_memory(size);
  return block;
}

// Over-aligned objects: the zeroed block is over-allocated and the start of
// the underlying block is kept in the word just before the object.
void* object_zalloc_aligned(size_t size, std::align_val_t alignment) {
  size_t align = static_cast<size_t>(alignment);
  // At least word alignment, so that the pointer stored just before the object is aligned as well.
  if (align < sizeof(void*)) align = sizeof(void*);
  size_t total = 0;
  // Room for the object, the largest shift and the stored word: 40 bytes aligned to 64 take 40 +
  // 63 + 8 = 111.
  if (__builtin_add_overflow(size, align - 1 + sizeof(void*), &total)) gen_out_of_memory(size);
  char* raw = static_cast<char*>(object_zalloc(total));
  uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  // Rounds up, which relies on the alignment being a power of two. A raw block at 0x1010 gives
  // 0x1018 after the stored word, then 0x1040; the raw pointer goes to 0x1038, and the 40 bytes
  // end at 0x1068, within the block's end at 0x107F.
  start = (start + align - 1) & ~static_cast<uintptr_t>(align - 1);
  void** object = reinterpret_cast<void**>(start);
  object[-1] = raw;
  return object;
}

// Accepts only objects from object_zalloc_aligned, because it reads the word before them to find
// the block to release.
void object_free_aligned(void* object) {
  if (!object) return;
  gen_hook_free(static_cast<void**>(object)[-1]);
}

}  // namespace

void* operator new(size_t size) { return object_zalloc(size); }
void* operator new[](size_t size) { return object_zalloc(size); }
// The nothrow forms do not return null either: a failed allocation ends the process.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return object_zalloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return object_zalloc(size); }
void* operator new(size_t size, std::align_val_t al) { return object_zalloc_aligned(size, al); }
void* operator new[](size_t size, std::align_val_t al) { return object_zalloc_aligned(size, al); }
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return object_zalloc_aligned(size, al);
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return object_zalloc_aligned(size, al);
}

void operator delete(void* block) noexcept { gen_hook_free(block); }
void operator delete[](void* block) noexcept { gen_hook_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { gen_hook_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { gen_hook_free(block); }
void operator delete(void* block, size_t) noexcept { gen_hook_free(block); }
void operator delete[](void* block, size_t) noexcept { gen_hook_free(block); }
// Deletes with an alignment must take this path, since the object's address is not the start of
// its block.
void operator delete(void* block, std::align_val_t) noexcept { object_free_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { object_free_aligned(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { object_free_aligned(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { object_free_aligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { object_free_aligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { object_free_aligned(block); }

// ---- Out of memory: no allocation, no stdio ----

int64_t gen_write_stderr(const void* data, size_t n) { return plat_write_stderr(data, n); }

namespace {

void write_stderr_text(const char* text) { gen_write_stderr(text, std::strlen(text)); }

}  // namespace

void gen_out_of_memory(uint64_t size) {
  const char* name = gen_getprogname();
  if (name) {
    write_stderr_text(name);
    write_stderr_text(": ");
  }
  write_stderr_text("fatal: Out of memory (0x");
  char digits[17];
  // Fills from the lowest digit backwards and pads with zeros: for 0x1F, digits[15] is 'F',
  // digits[14] is '1' and the rest are '0'.
  for (int i = 15; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[size & 0xF];
    size >>= 4;
  }
  digits[16] = '\0';
  write_stderr_text(digits);
  write_stderr_text(" bytes requested)\n");
  gen_note_event("OUT_OF_MEM", 0);
  exit_through_hook(3);
}

// ---- Scratch ring ----

namespace {

struct TmpEntry {
  uint64_t size;
  void* buffer;
};

struct TmpRing {
  TmpEntry* entries;
  int capacity;
  int index;
};

// The index starts at -1 so that the first request, which advances it first, uses slot 0.
TmpRing tmp_ring = {nullptr, 0, -1};

// The ring grows but does not shrink, so a smaller ring size later still cycles through the full
// capacity.
void tmp_ring_reserve(int ring_size) {
  if (ring_size <= tmp_ring.capacity) return;
  tmp_ring.entries = static_cast<TmpEntry*>(
      gen_realloc_array(tmp_ring.entries, static_cast<uint64_t>(ring_size), sizeof(TmpEntry)));
  // Reallocation leaves the added entries unset; size 0 and a null buffer make gen_tmpbuf allocate
  // on their first use.
  std::memset(tmp_ring.entries + tmp_ring.capacity, 0,
              static_cast<size_t>(ring_size - tmp_ring.capacity) * sizeof(TmpEntry));
  tmp_ring.capacity = ring_size;
}

}  // namespace

void* gen_tmpbuf(int ring_size, uint64_t n) {
  // An empty request returns before the index moves and so uses up no slot.
  if (n == 0) return nullptr;
  if (n > static_cast<uint64_t>(INT64_MAX)) gen_out_of_memory(n);
  tmp_ring_reserve(ring_size < 1 ? 1 : ring_size);
  if (++tmp_ring.index >= tmp_ring.capacity) tmp_ring.index = 0;
  TmpEntry& entry = tmp_ring.entries[tmp_ring.index];
  // A buffer that is large enough is reused with its old bytes still in it, so callers must not
  // expect zeros; gen_tmpbuf_zeroed clears it.
  if (entry.size < n) {
    entry.buffer = gen_hook_realloc(entry.buffer, static_cast<int64_t>(n));
    entry.size = n;
  }
  return entry.buffer;
}

void* gen_tmpbuf_zeroed(int ring_size, uint64_t n) {
  void* buffer = gen_tmpbuf(ring_size, n);
  if (buffer) std::memset(buffer, 0, n);
  return buffer;
}

char* gen_tmpbuf_strdup(int ring_size, const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  // Counting the terminator makes the request at least 1, so an empty text still gets a buffer and
  // not null.
  char* copy = static_cast<char*>(gen_tmpbuf(ring_size, length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// ---- Exit ----

void gen_exit_handler(int code) {
  // Reached when code running during exit asks to exit again; starting the normal exit a second
  // time is avoided.
  if (gen_exiting) plat_exit_now(code);
  gen_exiting = 1;
  // Comes before plat_exit, so that releases made by destructors and exit handlers already do
  // nothing.
  gen_alloc_hooks.release = gen_free_noop;
  plat_exit(code);
}

void gen_fatal(int exit_code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Exit code 0 is no failure, so its message goes out as plain text.
  gen_vmessage_code(exit_code == 0 ? GEN_MSG_PLAIN : GEN_MSG_FATAL, format, args);
  va_end(args);
  exit_through_hook(exit_code);
}

void gen_perror_exit(int exit_code, const char* format, ...) {
  gen_note_event("PERROR_EXIT", 0);
  va_list args;
  va_start(args, format);
  // Nothing before this call changes errno, as gen_note_event just returns 0, so the value is
  // still the one the caller saw.
  gen_vmessage_code(GEN_MSG_WITH_ERRNO + GEN_MSG_FATAL, format, args);
  va_end(args);
  exit_through_hook(exit_code);
}

void gen_exit_success() { exit_through_hook(0); }

// ---- Assertions ----

namespace {

constexpr const char* kAssertHookText = "encountered an assertion failure";

// "assertion: " followed by the caller's format, as a new block.
char* assertion_format(const char* format) {
  static const char prefix[] = "assertion: ";
  size_t length = format ? std::strlen(format) : 0;
  // The prefix array is 12 bytes with its terminator. A format of 4 characters gives 16 bytes: 11
  // of prefix, 4 of format and a last byte that zalloc left at zero. A null format leaves the
  // prefix alone.
  char* joined = static_cast<char*>(gen_hook_zalloc(1, sizeof prefix + length));
  std::memcpy(joined, prefix, sizeof prefix - 1);
  if (length > 0) std::memcpy(joined + sizeof prefix - 1, format, length);
  return joined;
}

}  // namespace

void gen_assertf(bool condition, const char* format, ...) {
  if (condition) return;
  gen_note_event("GEN_ASSERT", 0);
  char* joined = assertion_format(format);
  va_list args;
  va_start(args, format);
  // The prefix holds no conversions, so the caller's arguments still match the joined format.
  gen_vmessage_code(GEN_MSG_PLAIN, joined, args);
  va_end(args);
  gen_hook_free(joined);
  gen_assert_hook(nullptr, kAssertHookText);
  exit_through_hook(1);
}

void gen_assert(int condition, const char* expression, const char* source_file, int line, int identifier) {
  if (condition) return;
  char id_text[32] = "";
  // An identifier of 7 adds "[7] " before "failed"; 0 leaves the text empty.
  if (identifier != 0) gen_snprintf(id_text, sizeof id_text, "[%d] ", identifier);
  const char* name = gen_getprogname();
  if (!name) name = "";
  const char* in = name[0] ? " in " : "";
  gen_note_event("ASSERT", 0);
  // A null expression or the literal text "x" counts as having nothing to show, so the shorter
  // message is used.
  if (expression && std::strcmp(expression, "x") != 0) {
    gen_default_message("Assertion (%s) %sfailed in '%s' on line %d%s%s", expression, id_text, source_file, line, in,
                        name);
  } else {
    gen_default_message("Assertion %sfailed in '%s' on line %d%s%s", id_text, source_file, line, in, name);
  }
  gen_assert_hook(nullptr, kAssertHookText);
  exit_through_hook(1);
}

void gen_default_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_default_message_hook(GEN_MSG_BARE, format, args);
  va_end(args);
}

// Has no effect; the calls before fatal exits merely pass a tag.
int gen_note_event(const char*, int) { return 0; }

// Clears the word if there is one. The assertion functions pass null, so for them it does nothing.
uint64_t* gen_assert_hook(uint64_t* word, const char*) {
  if (word) *word = 0;
  return word;
}
