#pragma once
// Trace-logging client: typed events and scopes written to the host's
// per-thread buffers, or handed to the host's emit function.
//
// Events are 32-bit little-endian words. Each starts with the low half of the
// time-stamp counter and ends with its type word; a high-word record (the
// buffer's previous high word, then 3) precedes an event whose counter has a
// new upper half. Writing an event never blocks, never reports anything and
// leaves errno and the thread's last-error value as they were.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "plat_export.h"

// Event types.
enum : uint32_t {
  VARLO_TYPE_ENTER = 1,
  VARLO_TYPE_EXIT = 2,
  VARLO_TYPE_HIGH_WORD = 3,
  VARLO_TYPE_TEXT = 4,
  VARLO_TYPE_TEXT2 = 5,
  VARLO_TYPE_INT = 6,
  VARLO_TYPE_INT2 = 7,
  VARLO_TYPE_INT_B = 8,
  VARLO_TYPE_INT2_B = 9,
  VARLO_TYPE_FLOAT = 10,
  VARLO_TYPE_FLOAT2 = 11,
  VARLO_TYPE_U64 = 12,
  VARLO_TYPE_U64_2 = 13,
  VARLO_TYPE_U64_B = 14,
  VARLO_TYPE_U64_2_B = 15,
  VARLO_TYPE_DOUBLE = 16,
  VARLO_TYPE_DOUBLE2 = 17,
  VARLO_TYPE_SCOPE_BEGIN = 18,
  VARLO_TYPE_SCOPE_END = 19,
  VARLO_TYPE_FLAG_SET = 20,
  VARLO_TYPE_FLAG_CLEAR = 21,
};

// Text limits: a category fills at most 64 words, a message at most 4096.
constexpr size_t VARLO_MAX_CATEGORY_CHARS = 255;
constexpr size_t VARLO_MAX_TEXT_CHARS = 16383;
// Room the host leaves after a buffer's limit: the largest event in bytes.
constexpr size_t VARLO_MAX_EVENT_BYTES = 16664;
// Longest formatted text that borrows a host block.
constexpr size_t VARLO_MAX_FORMATTED_CHARS = 16384;

// Per-thread buffer header, owned by the host.
struct VarloEventBuffer {
  uint32_t* write_pos;  // next free word
  uint8_t busy;         // 1 while an event is being written
  uint8_t reserved1[7];
  uint32_t* start;      // first word of the ring
  uint32_t* limit;      // beyond it at the start of an event, the ring wraps
  uint32_t high_word;   // upper half of the counter last recorded here
  uint32_t reserved2;
  uint32_t* wrap_end;   // write position at the last wrap: end of older data
};
static_assert(offsetof(VarloEventBuffer, write_pos) == 0);
static_assert(offsetof(VarloEventBuffer, busy) == 8);
static_assert(offsetof(VarloEventBuffer, start) == 16);
static_assert(offsetof(VarloEventBuffer, limit) == 24);
static_assert(offsetof(VarloEventBuffer, high_word) == 32);
static_assert(offsetof(VarloEventBuffer, wrap_end) == 40);
static_assert(sizeof(VarloEventBuffer) == 48);

// The host's functions.
using VarloCreateBufferFn = VarloEventBuffer* (*)();
using VarloTlsGetterFn = void* (*)(uint32_t index);
using VarloTlsQueryFn = void (*)(uint32_t** index_ptr_out, VarloTlsGetterFn* getter_out);
using VarloReleaseFn = void (*)(void* block);
using VarloAllocFn = void* (*)(size_t count, size_t size);
using VarloEmitFn = void (*)(const char* category, const void* data, uint32_t type, uint32_t depth);

// Registration record passed by the host; read field by field at these offsets.
struct VarloRegistration {
  uint8_t version;  // the emit function is read only from version 3 on
  uint8_t reserved1[7];
  VarloCreateBufferFn create_buffer;
  VarloTlsQueryFn tls_query;
  uint8_t* active_byte;
  VarloReleaseFn release;
  VarloAllocFn alloc;
  void* reserved2;
  VarloEmitFn emit;
};
static_assert(offsetof(VarloRegistration, version) == 0);
static_assert(offsetof(VarloRegistration, create_buffer) == 8);
static_assert(offsetof(VarloRegistration, tls_query) == 16);
static_assert(offsetof(VarloRegistration, active_byte) == 24);
static_assert(offsetof(VarloRegistration, release) == 32);
static_assert(offsetof(VarloRegistration, alloc) == 40);
static_assert(offsetof(VarloRegistration, emit) == 56);
static_assert(sizeof(VarloRegistration) == 64);

// A text copied into host memory: the first pointer is the copy.
struct VarloTextHolder {
  char* text;
  void* reserved;
};
static_assert(sizeof(VarloTextHolder) == 16);

// A trace scope: begins minus ends, never below 0.
struct VarloScope {
  const char* category;
  uint32_t depth;
};

// The process-wide "Stack" scope shared by the message code and library loading.
extern VarloScope varlo_stack_scope;

// Registration. The record is read by the offsets above; a null record is
// ignored. A second call overwrites the cells.
PLAT_EXPORT void VARLO_SharedLibraryRegistrationCallbackV2(const void* record);
PLAT_EXPORT int VARLO_GetSharedLibraryLoggingVersion();
void varlo_register_v1(VarloCreateBufferFn create_buffer, VarloTlsQueryFn tls_query);

// The calling thread's buffer, from thread storage or newly made by the host
// (then with its busy byte cleared); null without one.
VarloEventBuffer* varlo_thread_buffer();
VarloEventBuffer* varlo_get_thread_buffer();

// One event: to the host's emit function when registered, otherwise encoded
// into the thread's buffer. Data is the text for text types, a pointer to the
// value for value types; for types 1 and 2 a pointer to a 64-bit value.
void varlo_emit(const char* category, const void* data, uint32_t type, uint32_t depth);
void varlo_encode_event(const char* category, const void* data, uint32_t type, uint32_t depth);

// Type 4 and type 5 texts.
void varlo_log_text(const char* category, const char* text);
void varlo_log_string(const char* category, const char* text);
void varlo_log2_text(const char* category, const char* text);
void varlo_event2_text(const char* category, const char* text);

// 32-bit integers, types 6 to 9.
void varlo_log_int(const char* category, int32_t value);
void varlo_event_int(const char* category, int32_t value);
void varlo_log2_int(const char* category, int32_t value);
void varlo_event2_int(const char* category, int32_t value);
void varlo_log_int_b(const char* category, int32_t value);
void varlo_event_int_b(const char* category, int32_t value);
void varlo_log2_int_b(const char* category, int32_t value);
void varlo_event2_int_b(const char* category, int32_t value);

// Single-precision floats, types 10 and 11.
void varlo_log_float(const char* category, float value);
void varlo_event_float(const char* category, float value);
void varlo_log2_float(const char* category, float value);
void varlo_event2_float(const char* category, float value);

// 64-bit integers, types 12 to 15.
void varlo_log_u64(const char* category, uint64_t value);
void varlo_event_u64(const char* category, uint64_t value);
void varlo_log2_u64(const char* category, uint64_t value);
void varlo_event2_u64(const char* category, uint64_t value);
void varlo_log_u64_b(const char* category, uint64_t value);
void varlo_event_u64_b(const char* category, uint64_t value);
void varlo_log2_u64_b(const char* category, uint64_t value);
void varlo_event2_u64_b(const char* category, uint64_t value);

// Double-precision floats, types 16 and 17.
void varlo_log_double(const char* category, double value);
void varlo_event_double(const char* category, double value);
void varlo_log2_double(const char* category, double value);
void varlo_event2_double(const char* category, double value);

// A bare value without category: type 20 with the flag set, 21 without.
void varlo_log_int_flag(int32_t value, int flag);
void varlo_event_int_flag(int32_t value, int flag);

// Formatted texts (C library formatting). A null format gives "(null)"; the
// format "%s" passes its argument through unformatted. Texts of 128
// characters or more borrow a host block (up to 16384 characters); without
// one the first 127 characters are written.
void varlo_log_textf(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_log_vtextf(const char* category, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_logf(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_vlog(const char* category, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_log2_textf(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_log2_vtextf(const char* category, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_log2f(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_vlog2(const char* category, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Scopes; all do nothing for a null scope. A begin raises the depth and
// emits type 18 with the new depth; an end above depth 0 emits type 19 with
// the current depth and lowers it; an end at depth 0 does nothing.
void varlo_scope_begin(VarloScope* scope, const char* text);
void varlo_scope_open(VarloScope* scope, const char* text);
void varlo_scope_beginf(VarloScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_scope_vbeginf(VarloScope* scope, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_scope_openf(VarloScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_scope_vopenf(VarloScope* scope, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_scope_end(VarloScope* scope);
void varlo_scope_close(VarloScope* scope);
void varlo_scope_end_text(VarloScope* scope, const char* text);
void varlo_scope_close_text(VarloScope* scope, const char* text);
void varlo_scope_endf(VarloScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_scope_vendf(VarloScope* scope, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void varlo_scope_closef(VarloScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_scope_vclosef(VarloScope* scope, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Function instrumentation: entry and exit with the caller's return address
// (both set the host's active byte), and an exit carrying a given value.
void varlo_event_enter();
void varlo_event_exit();
void varlo_event_exit_at(uint32_t value);

// A copy of the text in host memory, or null (null text, no host allocation
// function, or a failed allocation); released with varlo_host_free_holder.
VarloTextHolder* varlo_host_strdup(const char* text);
void varlo_host_free_holder(VarloTextHolder* holder);

void varlo_noop();
