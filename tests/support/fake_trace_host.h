#pragma once
// A stand-in for the debugger host of the trace client: per-thread ring
// buffers with room after the limit, a thread-storage slot, host memory with
// a failure switch, and an optional emit function that records every call.
// The registration record and buffer headers are built by raw byte offsets.
//
// The client asks the thread-storage question once per process; the answer
// (index pointer, and a getter when `with_getter` was set at that time) stays
// for the rest of the process. Tests that depend on the getter run in a
// child process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct VarloEventBuffer;

namespace fake_trace {

// Room after the limit: the largest event the client writes.
constexpr size_t kSlackBytes = 16664;

struct HostOptions {
  uint8_t version = 4;
  bool with_create = true;       // create-buffer and thread-storage query functions
  bool with_emit = false;        // the emit field of the record (read from version 3)
  bool with_getter = false;      // the query also hands back a getter
  bool with_memory = true;       // allocation and release functions
  bool with_active_byte = true;  // the host's active byte
  size_t ring_words = 1u << 16;  // words from the start to the limit
  uint8_t new_buffer_busy = 0;   // busy byte of a newly made buffer
  uint32_t new_buffer_high_word = 0;
  bool clobber_errors = false;   // every host function sets errno and the last error to 99
};

// The options of a host that takes events through its emit function.
inline HostOptions emitting_host() {
  HostOptions options;
  options.with_emit = true;
  return options;
}

// One call of the recording emit function.
struct EmitCall {
  std::optional<std::string> category;
  std::optional<std::string> text;  // for the text types (all but 1, 2, 6-17, 20, 21)
  std::vector<uint8_t> value;       // for the value types: the 4 or 8 bytes
  uint32_t type = 0;
  uint32_t depth = 0;
};

// The header fields of a buffer, read by their offsets.
struct BufferView {
  uint32_t* write_pos;
  uint8_t busy;
  uint32_t* start;
  uint32_t* limit;
  uint32_t high_word;
  uint32_t* wrap_end;
};

// The 64-byte registration record for these options.
std::vector<unsigned char> build_record(const HostOptions& options);

// Resets, then registers the record for these options.
void install(const HostOptions& options = {});

// Registers an all-null record (no host), frees every buffer, clears the
// calling thread's slot, the records and counters, restores the hardware
// counter and sets the shared "Stack" scope back to depth 0.
void reset();

// Buffers.
VarloEventBuffer* current_buffer();  // the calling thread's, from the slot
size_t buffers_created();
int query_calls();
int getter_calls();
void set_create_fails(bool fails);
BufferView view(const VarloEventBuffer* buffer);
void set_write_pos(VarloEventBuffer* buffer, uint32_t* position);
void set_busy(VarloEventBuffer* buffer, uint8_t busy);
void set_high_word(VarloEventBuffer* buffer, uint32_t high_word);
// The words from the start to the write position.
std::vector<uint32_t> words(const VarloEventBuffer* buffer);

// Host memory.
void set_alloc_fails(bool fails);
void set_alloc_fail_after(int successes);  // that many succeed, then all fail; -1: none fail
std::vector<std::pair<size_t, size_t>> alloc_calls();  // (count, size)
size_t live_blocks();
size_t bad_releases();

// The emit function's records.
std::vector<EmitCall> emitted();

uint8_t active_byte();
void set_active_byte(uint8_t value);

// The time-stamp counter: each read gives `first`, then `first + step`, ...
void set_tsc(uint64_t first, uint64_t step = 0);

}  // namespace fake_trace
