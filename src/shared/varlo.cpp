/*
 * Sends typed trace events either to an emit function the host has registered or, without one,
 * into the calling thread's ring buffer as 32-bit words. The public log, scope and enter/exit
 * calls all end in varlo_emit, which picks between the two. The encoding path finds or creates the
 * buffer, claims it, writes the body and then publishes the new write position. Host callbacks
 * live in file-level pointers that registration fills; until then those pointers are null, and an
 * event that finds no buffer is dropped. Formatted calls first render their text locally or in a
 * block borrowed from the host.
 */
#include "varlo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_error.h"
#include "plat_thread.h"
#include "plat_time.h"

// Starts at depth 0, so its first begin event carries depth 1.
VarloScope varlo_stack_scope = {"Stack", 0};

namespace {

// The module's copies of the host's registration fields.
uint8_t own_active_byte = 0;
VarloCreateBufferFn create_buffer_fn = nullptr;
VarloTlsQueryFn tls_query_fn = nullptr;
// Never null: it falls back to own_active_byte, so the enter and exit events can write through it
// without a check.
uint8_t* active_byte = &own_active_byte;
VarloReleaseFn release_fn = nullptr;
VarloAllocFn alloc_fn = nullptr;
VarloEmitFn emit_fn = nullptr;

// Result of the one thread-storage query of the process.
bool tls_queried = false;
// Stays null until the query has run, and buffer_from_storage then reports no buffer.
uint32_t* tls_index_ptr = nullptr;
// May stay null after the query; plat_tls_get then reads the slot instead.
VarloTlsGetterFn tls_getter = nullptr;

// Keeps errno and the thread's last-error value across an event.
class ErrorKeeper {
 public:
  // Both values are captured at construction, so the object has to be declared before the first
  // call that could change them.
  ErrorKeeper() : m_errno(errno), m_lastError(plat_get_last_error()) {}
  // errno is restored last, so nothing plat_set_last_error does to it can survive.
  ~ErrorKeeper() {
    plat_set_last_error(m_lastError);
    errno = m_errno;
  }
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  int m_errno;
  uint32_t m_lastError;
};

// memcpy lets the record have any alignment; T has to be trivially copyable.
template <typename T>
T read_field(const unsigned char* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

VarloEventBuffer* buffer_from_storage() {
  if (tls_index_ptr == nullptr) return nullptr;
  // The index is read through the pointer on each lookup, so a value the host stores there later
  // is picked up.
  uint32_t index = *tls_index_ptr;
  void* found = tls_getter ? tls_getter(index) : plat_tls_get(index);
  return static_cast<VarloEventBuffer*>(found);
}

VarloEventBuffer* create_buffer() {
  if (create_buffer_fn == nullptr) return nullptr;
  VarloEventBuffer* buffer = create_buffer_fn();
  // The query waits for the first successful buffer creation and runs once. Later registrations do
  // not repeat it, so its index pointer and getter stay for the life of the process.
  if (buffer != nullptr && !tls_queried && tls_query_fn != nullptr) {
    tls_queried = true;
    tls_getter = nullptr;
    tls_query_fn(&tls_index_ptr, &tls_getter);
  }
  return buffer;
}

// The thread's buffer; `created` tells whether the host had to make it.
VarloEventBuffer* find_buffer(bool* created) {
  ErrorKeeper keep;
  VarloEventBuffer* buffer = buffer_from_storage();
  *created = buffer == nullptr;
  // `created` is already true here even if the host then returns null, so callers must test the
  // pointer first. The keeper restores the error values after create_buffer has run.
  return buffer ? buffer : create_buffer();
}

// Starts an event: claims the buffer (busy byte), wraps the ring when the
// write position is beyond the limit, writes a high-word record when the
// counter's upper half changed, then the low half. Returns the word after
// the time stamp, or null when the event is dropped.
uint32_t* varlo_begin_event(VarloEventBuffer** out) {
  bool created = false;
  VarloEventBuffer* buffer = find_buffer(&created);
  // A busy buffer from storage means this thread is already inside an event, for example when a
  // signal handler logs; the nested event is dropped before anything is changed. The busy byte of
  // a newly made buffer is ignored, since no event of ours can be open in it.
  if (buffer == nullptr || (!created && buffer->busy != 0)) return nullptr;
  buffer->busy = 1;
  // The check is made once per event, never in the middle of one. An event that starts exactly at
  // the limit still runs past it, which is why the host must leave VARLO_MAX_EVENT_BYTES of room
  // there.
  if (buffer->write_pos > buffer->limit) {
    buffer->wrap_end = buffer->write_pos;
    buffer->write_pos = buffer->start;
  }
  // Words are written through a local pointer; write_pos itself moves only when varlo_encode_event
  // has finished the event.
  uint32_t* w = buffer->write_pos;
  uint64_t tsc = plat_read_tsc();
  uint32_t high = static_cast<uint32_t>(tsc >> 32);
  // With high_word 1 and a counter of 0x200000005, the words 1, 3 and 5 are written and high_word
  // becomes 2.
  if (high != buffer->high_word) {
    *w++ = buffer->high_word;
    *w++ = VARLO_TYPE_HIGH_WORD;
    buffer->high_word = high;
  }
  *w++ = static_cast<uint32_t>(tsc);
  *out = buffer;
  return w;
}

// Packs a text 4 characters to a word, little-endian, up to `max_chars`
// characters; the last word holds the terminator and ends in a zero byte.
uint32_t* put_text(uint32_t* w, const char* text, size_t max_chars, uint32_t* byte_count) {
  // Reads at most max_chars bytes, so a longer text is cut and needs no terminator within that
  // range. The text must not be null.
  size_t length = strnlen(text, max_chars);
  // The extra word guarantees a terminator: "abc" takes one word, 0x00636261, while "abcd" takes
  // two, the second being 0. At the limits, 255 characters give 64 words and 16383 give 4096. The
  // byte count returned is therefore 4 times the words, padding included.
  size_t words = length / 4 + 1;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4 && i * 4 + b < length; ++b) {
      // The cast to unsigned char prevents sign extension: a byte 0xE9 in a signed char would
      // otherwise set all the higher bits of the word.
      word |= static_cast<uint32_t>(static_cast<unsigned char>(text[i * 4 + b])) << (8 * b);
    }
    *w++ = word;
  }
  *byte_count = static_cast<uint32_t>(words * 4);
  return w;
}

// Copies raw bits, so a float keeps its representation. Null data reads as 0, and any other
// pointer must have 4 readable bytes.
uint32_t read_u32(const void* data) {
  uint32_t value = 0;
  if (data != nullptr) std::memcpy(&value, data, sizeof value);
  return value;
}

// Needs 8 readable bytes, which is why callers with a narrower value widen it first.
uint64_t read_u64(const void* data) {
  uint64_t value = 0;
  if (data != nullptr) std::memcpy(&value, data, sizeof value);
  return value;
}

// Low half first: 0x1122334455667788 becomes 0x55667788, then 0x11223344.
uint32_t* put_u64(uint32_t* w, uint64_t value) {
  *w++ = static_cast<uint32_t>(value);
  *w++ = static_cast<uint32_t>(value >> 32);
  return w;
}

// The range tests here and below rely on the enum order: 6 to 11 are the 32-bit types and 12 to 17
// the 64-bit ones. A new type placed inside a range takes on its layout.
bool is_u32_value_type(uint32_t type) { return type >= VARLO_TYPE_INT && type <= VARLO_TYPE_FLOAT2; }
bool is_u64_value_type(uint32_t type) { return type >= VARLO_TYPE_U64 && type <= VARLO_TYPE_DOUBLE2; }
bool is_scope_type(uint32_t type) { return type == VARLO_TYPE_SCOPE_BEGIN || type == VARLO_TYPE_SCOPE_END; }

// Everything between the time stamp and the type word.
uint32_t* put_body(uint32_t* w, const char* category, const void* data, uint32_t type, uint32_t depth) {
  // Flag, enter and exit events have a fixed size and carry neither a category nor a length word.
  if (type == VARLO_TYPE_FLAG_SET || type == VARLO_TYPE_FLAG_CLEAR) {
    *w++ = read_u32(data);
    return w;
  }
  if (type == VARLO_TYPE_ENTER || type == VARLO_TYPE_EXIT) return put_u64(w, read_u64(data));
  uint32_t category_bytes = 0;
  w = put_text(w, category ? category : "", VARLO_MAX_CATEGORY_CHARS, &category_bytes);
  // The length word follows the data it describes. An int with category "ab" takes five words in
  // all: time stamp, category, value, 4, type.
  if (is_u32_value_type(type)) {
    *w++ = read_u32(data);
    *w++ = category_bytes;
    return w;
  }
  // Same layout as above with a two-word value.
  if (is_u64_value_type(type)) {
    w = put_u64(w, read_u64(data));
    *w++ = category_bytes;
    return w;
  }
  // Any type not handled above is treated as text. Null data leaves the length 0 and writes no
  // text words, whereas an empty string writes one zero word and has length 4.
  uint32_t text_bytes = 0;
  if (data != nullptr) w = put_text(w, static_cast<const char*>(data), VARLO_MAX_TEXT_CHARS, &text_bytes);
  *w++ = text_bytes << 16 | category_bytes;
  // Adds the last word of the largest event: 16384 text and 256 category bytes, plus six words for
  // the high-word record, time stamp, lengths, depth and type, make 16664 bytes.
  if (is_scope_type(type)) *w++ = depth;
  return w;
}

// The shared path of all formatted texts.
void emit_formatted(const char* category, uint32_t type, const char* format, va_list args, uint32_t depth) {
  if (format == nullptr) {
    varlo_emit(category, "(null)", type, depth);
    return;
  }
  // Passes the argument on without formatting or a length limit here; a null argument arrives as
  // null data. Reading it from a copy leaves the caller's list unconsumed.
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, args);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    varlo_emit(category, text, type, depth);
    return;
  }
  // Covers formatting as well as the host's allocation and release calls, all of which may change
  // the error values.
  ErrorKeeper keep;
  char local[128] = {};  // zeroed: a failed formatting leaves a defined prefix
  va_list first;
  // vsnprintf consumes its list, so each of the two passes works on its own copy.
  va_copy(first, args);
  int n = std::vsnprintf(local, sizeof local, format, first);
  va_end(first);
  local[sizeof local - 1] = '\0';
  // vsnprintf returns the full length it needed, without the terminator. A negative result is
  // treated as the longest text, so the second pass gets the largest block.
  size_t length = n < 0 ? VARLO_MAX_FORMATTED_CHARS : static_cast<size_t>(n);
  // 127 characters still fit with their terminator; 128 need a block.
  if (length < sizeof local) {
    varlo_emit(category, local, type, depth);
    return;
  }
  // A needed length of 20000 becomes 16384, giving a block of 16385 bytes. The encoder cuts at
  // 16383 characters, but an emit function receives the whole block.
  if (length > VARLO_MAX_FORMATTED_CHARS) length = VARLO_MAX_FORMATTED_CHARS;
  // Both host functions are required, because a block that could not be released must not be
  // taken.
  char* block = alloc_fn && release_fn ? static_cast<char*>(alloc_fn(length + 1, 1)) : nullptr;
  if (block == nullptr) {
    varlo_emit(category, local, type, depth);
    return;
  }
  // Zeroing gives the block defined contents even if the second formatting fails.
  std::memset(block, 0, length + 1);
  va_list second;
  va_copy(second, args);
  std::vsnprintf(block, length + 1, format, second);
  va_end(second);
  block[length] = '\0';
  varlo_emit(category, block, type, depth);
  // The block is released right after the emit call, so the text pointer is valid only during that
  // call.
  release_fn(block);
}

void scope_vopen(VarloScope* scope, const char* format, va_list args) {
  if (scope == nullptr) return;
  // Saturates instead of wrapping to 0, which would make the following ends do nothing. The depth
  // rises even if the event itself is dropped.
  if (scope->depth < UINT32_MAX) ++scope->depth;
  emit_formatted(scope->category, VARLO_TYPE_SCOPE_BEGIN, format, args, scope->depth);
}

void scope_vclose(VarloScope* scope, const char* format, va_list args) {
  if (scope == nullptr || scope->depth == 0) return;
  // Emitting before lowering gives a begin and its end the same depth: two nested scopes produce
  // 1, 2, 2, 1.
  emit_formatted(scope->category, VARLO_TYPE_SCOPE_END, format, args, scope->depth);
  --scope->depth;
}

}  // namespace

// Registration.

void VARLO_SharedLibraryRegistrationCallbackV2(const void* record) {
  if (record == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(record);
  uint8_t version = read_field<uint8_t>(bytes, offsetof(VarloRegistration, version));
  create_buffer_fn = read_field<VarloCreateBufferFn>(bytes, offsetof(VarloRegistration, create_buffer));
  tls_query_fn = read_field<VarloTlsQueryFn>(bytes, offsetof(VarloRegistration, tls_query));
  uint8_t* host_active = read_field<uint8_t*>(bytes, offsetof(VarloRegistration, active_byte));
  // A null pointer in the record selects the local byte and keeps active_byte usable.
  active_byte = host_active ? host_active : &own_active_byte;
  release_fn = read_field<VarloReleaseFn>(bytes, offsetof(VarloRegistration, release));
  alloc_fn = read_field<VarloAllocFn>(bytes, offsetof(VarloRegistration, alloc));
  // Records below version 3 are not read at this offset and leave emit_fn as it was.
  if (version >= 3) emit_fn = read_field<VarloEmitFn>(bytes, offsetof(VarloRegistration, emit));
}

int VARLO_GetSharedLibraryLoggingVersion() { return 4; }

// Sets only the two buffer callbacks; the allocation, release, emit and active-byte pointers keep
// their values.
void varlo_register_v1(VarloCreateBufferFn create_buffer, VarloTlsQueryFn tls_query) {
  create_buffer_fn = create_buffer;
  tls_query_fn = tls_query;
}

// Buffers and encoding.

VarloEventBuffer* varlo_thread_buffer() {
  bool created = false;
  VarloEventBuffer* buffer = find_buffer(&created);
  // Only a new buffer is cleared. One from storage may be in the middle of an event on this
  // thread, and its busy byte must stay set.
  if (buffer != nullptr && created) buffer->busy = 0;
  return buffer;
}

VarloEventBuffer* varlo_get_thread_buffer() { return varlo_thread_buffer(); }

void varlo_emit(const char* category, const void* data, uint32_t type, uint32_t depth) {
  if (emit_fn != nullptr) {
    // The host function may change the error values; varlo_encode_event has a keeper of its own.
    ErrorKeeper keep;
    emit_fn(category, data, type, depth);
    return;
  }
  varlo_encode_event(category, data, type, depth);
}

void varlo_encode_event(const char* category, const void* data, uint32_t type, uint32_t depth) {
  ErrorKeeper keep;
  VarloEventBuffer* buffer = nullptr;
  uint32_t* w = varlo_begin_event(&buffer);
  if (w == nullptr) return;
  w = put_body(w, category, data, type, depth);
  *w++ = type;
  // The position is published after the type word, so it never covers a half-written event. The
  // busy byte is cleared last; doing it earlier would let a nested event overwrite this one.
  buffer->write_pos = w;
  buffer->busy = 0;
}

// Texts and values.

void varlo_log_text(const char* category, const char* text) { varlo_log_string(category, text); }
void varlo_log_string(const char* category, const char* text) { varlo_emit(category, text, VARLO_TYPE_TEXT, 0); }
void varlo_log2_text(const char* category, const char* text) { varlo_event2_text(category, text); }
void varlo_event2_text(const char* category, const char* text) { varlo_emit(category, text, VARLO_TYPE_TEXT2, 0); }

void varlo_log_int(const char* category, int32_t value) { varlo_event_int(category, value); }
// The data pointer refers to the parameter, so it is valid only until varlo_emit returns. The same
// holds for the other value events.
void varlo_event_int(const char* category, int32_t value) { varlo_emit(category, &value, VARLO_TYPE_INT, 0); }
void varlo_log2_int(const char* category, int32_t value) { varlo_event2_int(category, value); }
void varlo_event2_int(const char* category, int32_t value) { varlo_emit(category, &value, VARLO_TYPE_INT2, 0); }
void varlo_log_int_b(const char* category, int32_t value) { varlo_event_int_b(category, value); }
void varlo_event_int_b(const char* category, int32_t value) { varlo_emit(category, &value, VARLO_TYPE_INT_B, 0); }
void varlo_log2_int_b(const char* category, int32_t value) { varlo_event2_int_b(category, value); }
void varlo_event2_int_b(const char* category, int32_t value) { varlo_emit(category, &value, VARLO_TYPE_INT2_B, 0); }

void varlo_log_float(const char* category, float value) { varlo_event_float(category, value); }
void varlo_event_float(const char* category, float value) { varlo_emit(category, &value, VARLO_TYPE_FLOAT, 0); }
void varlo_log2_float(const char* category, float value) { varlo_event2_float(category, value); }
void varlo_event2_float(const char* category, float value) { varlo_emit(category, &value, VARLO_TYPE_FLOAT2, 0); }

void varlo_log_u64(const char* category, uint64_t value) { varlo_event_u64(category, value); }
void varlo_event_u64(const char* category, uint64_t value) { varlo_emit(category, &value, VARLO_TYPE_U64, 0); }
void varlo_log2_u64(const char* category, uint64_t value) { varlo_event2_u64(category, value); }
void varlo_event2_u64(const char* category, uint64_t value) { varlo_emit(category, &value, VARLO_TYPE_U64_2, 0); }
void varlo_log_u64_b(const char* category, uint64_t value) { varlo_event_u64_b(category, value); }
void varlo_event_u64_b(const char* category, uint64_t value) { varlo_emit(category, &value, VARLO_TYPE_U64_B, 0); }
void varlo_log2_u64_b(const char* category, uint64_t value) { varlo_event2_u64_b(category, value); }
void varlo_event2_u64_b(const char* category, uint64_t value) {
  varlo_emit(category, &value, VARLO_TYPE_U64_2_B, 0);
}

void varlo_log_double(const char* category, double value) { varlo_event_double(category, value); }
void varlo_event_double(const char* category, double value) { varlo_emit(category, &value, VARLO_TYPE_DOUBLE, 0); }
void varlo_log2_double(const char* category, double value) { varlo_event2_double(category, value); }
void varlo_event2_double(const char* category, double value) {
  varlo_emit(category, &value, VARLO_TYPE_DOUBLE2, 0);
}

void varlo_log_int_flag(int32_t value, int flag) { varlo_event_int_flag(value, flag); }
void varlo_event_int_flag(int32_t value, int flag) {
  // Any nonzero flag selects the set type. The category is null because the encoded flag events
  // have no place for one.
  varlo_emit(nullptr, &value, flag ? VARLO_TYPE_FLAG_SET : VARLO_TYPE_FLAG_CLEAR, 0);
}

// Formatted texts.

void varlo_log_textf(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  varlo_vlog(category, format, args);
  va_end(args);
}

void varlo_log_vtextf(const char* category, const char* format, va_list args) { varlo_vlog(category, format, args); }

void varlo_logf(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  varlo_vlog(category, format, args);
  va_end(args);
}

// emit_formatted works on copies of args, so the list is still unconsumed when this returns; the
// caller remains responsible for va_end.
void varlo_vlog(const char* category, const char* format, va_list args) {
  emit_formatted(category, VARLO_TYPE_TEXT, format, args, 0);
}

void varlo_log2_textf(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  varlo_vlog2(category, format, args);
  va_end(args);
}

void varlo_log2_vtextf(const char* category, const char* format, va_list args) {
  varlo_vlog2(category, format, args);
}

void varlo_log2f(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  varlo_vlog2(category, format, args);
  va_end(args);
}

void varlo_vlog2(const char* category, const char* format, va_list args) {
  emit_formatted(category, VARLO_TYPE_TEXT2, format, args, 0);
}

// Scopes.

void varlo_scope_begin(VarloScope* scope, const char* text) { varlo_scope_open(scope, text); }

void varlo_scope_open(VarloScope* scope, const char* text) {
  if (scope == nullptr) return;
  // Same depth handling as scope_vopen, but the text goes out as given, so percent signs in it
  // have no effect.
  if (scope->depth < UINT32_MAX) ++scope->depth;
  varlo_emit(scope->category, text, VARLO_TYPE_SCOPE_BEGIN, scope->depth);
}

void varlo_scope_beginf(VarloScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  scope_vopen(scope, format, args);
  va_end(args);
}

void varlo_scope_vbeginf(VarloScope* scope, const char* format, va_list args) { scope_vopen(scope, format, args); }

void varlo_scope_openf(VarloScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  scope_vopen(scope, format, args);
  va_end(args);
}

void varlo_scope_vopenf(VarloScope* scope, const char* format, va_list args) { scope_vopen(scope, format, args); }

// The null text gives an end event without a message, encoded with a text length of 0.
void varlo_scope_end(VarloScope* scope) { varlo_scope_close_text(scope, nullptr); }

void varlo_scope_close(VarloScope* scope) { varlo_scope_close_text(scope, nullptr); }

void varlo_scope_end_text(VarloScope* scope, const char* text) { varlo_scope_close_text(scope, text); }

void varlo_scope_close_text(VarloScope* scope, const char* text) {
  // An unmatched end is ignored, which keeps the unsigned depth from wrapping below 0.
  if (scope == nullptr || scope->depth == 0) return;
  varlo_emit(scope->category, text, VARLO_TYPE_SCOPE_END, scope->depth);
  --scope->depth;
}

void varlo_scope_endf(VarloScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  scope_vclose(scope, format, args);
  va_end(args);
}

void varlo_scope_vendf(VarloScope* scope, const char* format, va_list args) { scope_vclose(scope, format, args); }

void varlo_scope_closef(VarloScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  scope_vclose(scope, format, args);
  va_end(args);
}

void varlo_scope_vclosef(VarloScope* scope, const char* format, va_list args) { scope_vclose(scope, format, args); }

// Function instrumentation.

__attribute__((noinline)) void varlo_event_enter() {
  // Widened to 64 bits because enter and exit events read 8 bytes from the data pointer.
  uint64_t address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  *active_byte = 1;
  varlo_emit(nullptr, &address, VARLO_TYPE_ENTER, 0);
}

__attribute__((noinline)) void varlo_event_exit() {
  uint64_t address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  *active_byte = 1;
  varlo_emit(nullptr, &address, VARLO_TYPE_EXIT, 0);
}

// Unlike varlo_event_exit, it leaves the active byte alone.
void varlo_event_exit_at(uint32_t value) {
  // The encoder reads 8 bytes for an exit event, so passing the address of the 32-bit parameter
  // would read beyond it.
  uint64_t widened = value;
  varlo_emit(nullptr, &widened, VARLO_TYPE_EXIT, 0);
}

// Host memory.

VarloTextHolder* varlo_host_strdup(const char* text) {
  // Uses two separate host blocks, one for the holder and one for the characters; the caller owns
  // both through the holder.
  if (text == nullptr || alloc_fn == nullptr) return nullptr;
  auto* holder = static_cast<VarloTextHolder*>(alloc_fn(1, sizeof(VarloTextHolder)));
  if (holder == nullptr) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(alloc_fn(length + 1, 1));
  if (copy == nullptr) {
    // The holder must not be left behind when the second allocation fails.
    if (release_fn != nullptr) release_fn(holder);
    return nullptr;
  }
  std::memcpy(copy, text, length + 1);
  holder->text = copy;
  holder->reserved = nullptr;
  return holder;
}

void varlo_host_free_holder(VarloTextHolder* holder) {
  // Without a release function nothing is freed and the holder stays intact.
  if (holder == nullptr || release_fn == nullptr) return;
  // The text goes first, because its pointer is stored in the holder.
  release_fn(holder->text);
  release_fn(holder);
}

void varlo_noop() {}
