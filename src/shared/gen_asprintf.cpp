/*
 * Builds a formatted string of unknown length in one pass over the arguments. gen_vasprintf puts a
 * GenAsBuf on the stack, and the formatter feeds it through gen_asbuf_putc and asbuf_span, which
 * both end in gen_asbuf_append. The sink fills its inline array first and then a growing heap
 * block, so the text is the inline bytes followed by the heap bytes. At the end both parts are
 * joined in a new block and the heap part is freed.
 */
#include "gen_asprintf.h"

#include <cstring>

#include "genout.h"
#include "indgen.h"

namespace {

constexpr int32_t kInlineSize = static_cast<int32_t>(sizeof(GenAsBuf::inline_part));

// Makes room for `rest` more heap bytes: the capacity grows to twice the sum
// of the request and the old capacity. A total beyond the 32-bit counts ends
// the process like any other allocation that cannot be satisfied.
void asbuf_reserve(GenAsBuf* sink, int32_t rest) {
  // Adding in 64 bits keeps two large counts from overflowing before the limit is tested.
  const int64_t needed = static_cast<int64_t>(sink->heap_count) + rest;
  if (needed <= sink->heap_capacity) return;
  if (needed > INT32_MAX) gen_out_of_memory(static_cast<uint64_t>(needed));
  // With 200 bytes full and 50 more wanted, the new capacity is 2 * (50 + 200) = 500. The cap at
  // INT32_MAX still covers the request, which was checked above.
  int64_t capacity = 2 * (static_cast<int64_t>(rest) + sink->heap_capacity);
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  sink->heap_part = static_cast<char*>(gen_realloc_array(sink->heap_part, static_cast<uint64_t>(capacity), 1));
  sink->heap_capacity = static_cast<int32_t>(capacity);
}

}  // namespace

int gen_asbuf_append(GenAsBuf* sink, const char* bytes, int n) {
  if (n <= 0) return 0;
  int32_t taken = 0;
  // The heap part is used only once the inline part is full, which keeps the bytes in order. At
  // 1000 inline bytes, a piece of 100 puts 24 inline and 76 on the heap.
  if (sink->inline_count < kInlineSize) {
    taken = kInlineSize - sink->inline_count;
    if (taken > n) taken = n;
    std::memcpy(sink->inline_part + sink->inline_count, bytes, static_cast<size_t>(taken));
    sink->inline_count += taken;
  }
  const int32_t rest = n - taken;
  if (rest > 0) {
    asbuf_reserve(sink, rest);
    std::memcpy(sink->heap_part + sink->heap_count, bytes + taken, static_cast<size_t>(rest));
    sink->heap_count += rest;
  }
  return n;
}

int gen_asbuf_putc(int ch, void* sink) {
  const char byte = static_cast<char>(ch);
  return gen_asbuf_append(static_cast<GenAsBuf*>(sink), &byte, 1);
}

namespace {

// Runs of characters for the allocated form; a run longer than an int
// count takes several appends.
void asbuf_span(const char* bytes, size_t n, void* sink) {
  for (; n > 0;) {
    const int piece = n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
    gen_asbuf_append(static_cast<GenAsBuf*>(sink), bytes, piece);
    bytes += piece;
    n -= static_cast<size_t>(piece);
  }
}

int format_checked(void* sink, const char* caller, GenOutputFn output, GenSpanFn span, const char* format,
                   va_list args) {
  if (!format) {
    gen_error("[%s]: Format was NULL (illegal).", caller);
    return 0;
  }
  if (!sink) {
    gen_error("[%s]: buf was NULL (illegal).", caller);
    return 0;
  }
  va_list cursor;
  // A va_list parameter may have decayed to a pointer where the type is an array, so its address
  // would have the wrong type; a local copy can be passed by address.
  va_copy(cursor, args);
  gen_vformat_spans(sink, output, span, format, &cursor, nullptr);
  va_end(cursor);
  return 1;
}

}  // namespace

int gen_format_checked(void* sink, const char* caller, GenOutputFn output, const char* format, va_list args) {
  return format_checked(sink, caller, output, nullptr, format, args);
}

char* gen_vasprintf(const char* format, va_list args) {
  GenAsBuf sink;
  sink.inline_count = 0;
  sink.heap_part = nullptr;
  sink.heap_count = 0;
  sink.heap_capacity = 0;
  // The sink is not null here, so this fails only for a null format, before any heap part exists.
  if (!format_checked(&sink, "gen_asprintf", gen_asbuf_putc, asbuf_span, format, args)) return nullptr;
  const uint64_t length = static_cast<uint64_t>(sink.inline_count) + static_cast<uint64_t>(sink.heap_count);
  char* text = static_cast<char*>(gen_hook_zalloc(1, length + 1));
  if (text) {
    std::memcpy(text, sink.inline_part, static_cast<size_t>(sink.inline_count));
    // Without a spill heap_part is still null, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (sink.heap_count > 0) std::memcpy(text + sink.inline_count, sink.heap_part, static_cast<size_t>(sink.heap_count));
    text[length] = '\0';
  }
  // Reached whether or not the final block was obtained, so the spill is released when null is
  // returned as well.
  gen_hook_free(sink.heap_part);
  return text;
}

char* gen_asprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vasprintf(format, args);
  va_end(args);
  return text;
}
