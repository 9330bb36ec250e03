/*
 * Acts as the host side of the trace client: it hands over a record of function pointers, and the
 * client calls back through them for buffers, memory, the thread slot and event output. Each
 * callback notes what it was asked in the globals below, and the accessors at the end let a test
 * read those notes or stage failures. The mutex guards most of that shared state; the atomics and
 * the active byte are used without it. A test calls install first, which resets everything left by
 * an earlier one.
 */
#include "fake_trace_host.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "plat_error.h"
#include "plat_thread.h"
#include "plat_time.h"
#include "varlo.h"

namespace fake_trace {
namespace {

// Header offsets of the buffer and the registration record.
constexpr size_t kWritePos = 0, kBusy = 8, kStart = 16, kLimit = 24, kHighWord = 32, kWrapEnd = 40;
constexpr size_t kHeaderBytes = 48;
constexpr size_t kRecVersion = 0, kRecCreate = 8, kRecQuery = 16, kRecActive = 24, kRecRelease = 32,
                 kRecAlloc = 40, kRecEmit = 56, kRecordBytes = 64;

// The header is what the client sees as its VarloEventBuffer; it points into the ring, so the ring
// must not be resized once the buffer is made. Both live until reset.
struct Buffer {
  std::unique_ptr<uint64_t[]> header{new uint64_t[kHeaderBytes / 8]()};
  std::vector<uint32_t> ring;
};

std::mutex mutex;
HostOptions options;
std::vector<std::unique_ptr<Buffer>> buffers;
std::vector<EmitCall> emit_calls;
std::vector<std::pair<size_t, size_t>> allocations;
std::set<void*> live;
size_t bad_release_count = 0;
bool create_fails = false;
// Negative means no limit, 0 means every allocation fails, and a positive number counts down to 0.
int alloc_successes_left = -1;
int query_count = 0;
std::atomic<int> getter_count{0};
uint8_t host_active = 0;
uint32_t tls_index = PLAT_TLS_OUT_OF_INDEXES;
std::atomic<uint64_t> tsc_next{0};
std::atomic<uint64_t> tsc_step{0};

// Makes the index on first use and never frees it, because the client keeps the pointer to
// tls_index that host_query gives out.
uint32_t slot() {
  if (tls_index == PLAT_TLS_OUT_OF_INDEXES) tls_index = plat_tls_alloc();
  return tls_index;
}

// Real hosts change errno and the last error freely; so can this one.
void clobber() {
  if (!options.clobber_errors) return;
  errno = 99;
  plat_set_last_error(99);
}

// The type of the value decides how many bytes are written, so it must match the field: one byte
// at kBusy, four at kHighWord, a pointer at kWritePos.
template <typename T>
void put(void* base, size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

template <typename T>
T get(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
  return value;
}

VarloEventBuffer* host_create_buffer() {
  std::lock_guard<std::mutex> lock(mutex);
  clobber();
  if (create_fails) return nullptr;
  auto buffer = std::make_unique<Buffer>();
  // With the default 65536 words the ring holds 69702, as the slack adds 16664 / 4 = 4166. An
  // event begun just below the limit can therefore run past it and stay inside the vector. The
  // fill value makes words that were not written stand out.
  buffer->ring.assign(options.ring_words + kSlackBytes / 4, 0xDEADBEEFu);
  void* header = buffer->header.get();
  uint32_t* start = buffer->ring.data();
  put(header, kWritePos, start);
  put(header, kBusy, options.new_buffer_busy);
  put(header, kStart, start);
  put(header, kLimit, start + options.ring_words);
  put(header, kHighWord, options.new_buffer_high_word);
  put<uint32_t*>(header, kWrapEnd, nullptr);
  auto* result = static_cast<VarloEventBuffer*>(header);
  // Puts the buffer in the calling thread's slot, where host_getter and current_buffer look for
  // it.
  plat_tls_set(slot(), result);
  buffers.push_back(std::move(buffer));
  return result;
}

void* host_getter(uint32_t index) {
  ++getter_count;
  clobber();
  return plat_tls_get(index);
}

void host_query(uint32_t** index_ptr_out, VarloTlsGetterFn* getter_out) {
  std::lock_guard<std::mutex> lock(mutex);
  ++query_count;
  clobber();
  // Called for its effect: tls_index must hold a real index before its address is given out.
  slot();
  *index_ptr_out = &tls_index;
  if (options.with_getter) *getter_out = host_getter;
}

void* host_alloc(size_t count, size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  // Noted before the failure check, so alloc_calls also lists the requests that were refused.
  allocations.emplace_back(count, size);
  clobber();
  // After set_alloc_fail_after(2), two calls take the count from 2 to 0 and the third gives null.
  if (alloc_successes_left == 0) return nullptr;
  if (alloc_successes_left > 0) --alloc_successes_left;
  // A zero count or size is taken as 1, so that a request for (0, 16) gets 16 bytes and an empty
  // request still gets a block of its own.
  size_t bytes = (count == 0 ? 1 : count) * (size == 0 ? 1 : size);
  void* block = std::malloc(bytes);
  std::memset(block, 0xA5, bytes);  // host memory is not cleared
  live.insert(block);
  return block;
}

void host_release(void* block) {
  std::lock_guard<std::mutex> lock(mutex);
  clobber();
  // A pointer that is not live, such as null or a block released before, is counted and not freed,
  // so the test can report it without damage to the heap.
  if (live.erase(block) == 0) {
    ++bad_release_count;
    return;
  }
  std::free(block);
}

// The bytes behind a value of this type: 4 for type 8, 8 for type 12. For type 5 it gives 0, which
// host_emit takes to mean text.
size_t value_size(uint32_t type) {
  if ((type >= 6 && type <= 11) || type == 20 || type == 21) return 4;
  if (type == 1 || type == 2 || (type >= 12 && type <= 17)) return 8;
  return 0;
}

// Copies what the pointers lead to, so the record does not depend on the caller's memory after the
// call. A null category or text stays an empty optional, which a test can tell from an empty
// string.
void host_emit(const char* category, const void* data, uint32_t type, uint32_t depth) {
  EmitCall call;
  if (category != nullptr) call.category = category;
  size_t n = value_size(type);
  if (n != 0 && data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    call.value.assign(bytes, bytes + n);
  } else if (n == 0 && data != nullptr) {
    call.text = static_cast<const char*>(data);
  }
  call.type = type;
  call.depth = depth;
  std::lock_guard<std::mutex> lock(mutex);
  clobber();
  emit_calls.push_back(std::move(call));
}

// Gives the value before the step is added: after set_tsc(100, 5) the reads are 100, 105, 110.
uint64_t fake_tsc() { return tsc_next.fetch_add(tsc_step.load()); }

}  // namespace

// The record starts as zeros, so whatever an option leaves out is a null pointer to the client.
std::vector<unsigned char> build_record(const HostOptions& o) {
  std::vector<unsigned char> record(kRecordBytes, 0);
  void* base = record.data();
  put(base, kRecVersion, o.version);
  if (o.with_create) {
    put(base, kRecCreate, &host_create_buffer);
    put(base, kRecQuery, &host_query);
  }
  // The record carries the address of the byte, not its value, so set_active_byte can change it
  // after registration.
  if (o.with_active_byte) put(base, kRecActive, &host_active);
  if (o.with_memory) {
    put(base, kRecRelease, &host_release);
    put(base, kRecAlloc, &host_alloc);
  }
  if (o.with_emit) put(base, kRecEmit, &host_emit);
  return record;
}

void install(const HostOptions& o) {
  reset();
  {
    // The options must be in place before the callback, as the host functions read them. The lock
    // ends with this block because those functions take the same mutex, which cannot be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(mutex);
    options = o;
  }
  std::vector<unsigned char> record = build_record(o);
  VARLO_SharedLibraryRegistrationCallbackV2(record.data());
}

void reset() {
  HostOptions none;
  // The emit function and the getter are already off by default, so these three leave the record
  // without a pointer.
  none.with_create = none.with_memory = none.with_active_byte = false;
  std::vector<unsigned char> record = build_record(none);
  // The client is detached first, before the buffers and blocks it was using are freed below.
  VARLO_SharedLibraryRegistrationCallbackV2(record.data());
  plat_tls_set(slot(), nullptr);
  plat_set_tsc_function(nullptr);
  varlo_stack_scope.depth = 0;
  std::lock_guard<std::mutex> lock(mutex);
  options = HostOptions{};
  buffers.clear();
  emit_calls.clear();
  allocations.clear();
  for (void* block : live) std::free(block);
  live.clear();
  bad_release_count = 0;
  create_fails = false;
  alloc_successes_left = -1;
  query_count = 0;
  getter_count = 0;
  host_active = 0;
}

VarloEventBuffer* current_buffer() { return static_cast<VarloEventBuffer*>(plat_tls_get(slot())); }

size_t buffers_created() {
  std::lock_guard<std::mutex> lock(mutex);
  return buffers.size();
}

int query_calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return query_count;
}

int getter_calls() { return getter_count.load(); }

void set_create_fails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex);
  create_fails = fails;
}

BufferView view(const VarloEventBuffer* buffer) {
  return BufferView{get<uint32_t*>(buffer, kWritePos), get<uint8_t>(buffer, kBusy),
                    get<uint32_t*>(buffer, kStart),    get<uint32_t*>(buffer, kLimit),
                    get<uint32_t>(buffer, kHighWord),  get<uint32_t*>(buffer, kWrapEnd)};
}

void set_write_pos(VarloEventBuffer* buffer, uint32_t* position) { put(buffer, kWritePos, position); }
void set_busy(VarloEventBuffer* buffer, uint8_t busy) { put(buffer, kBusy, busy); }
void set_high_word(VarloEventBuffer* buffer, uint32_t high_word) { put(buffer, kHighWord, high_word); }

// Needs a write position at or after the start: one at start + 3 gives the first three words.
std::vector<uint32_t> words(const VarloEventBuffer* buffer) {
  BufferView v = view(buffer);
  return std::vector<uint32_t>(v.start, v.write_pos);
}

// Turning failures off also cancels a countdown that is still running.
void set_alloc_fails(bool fails) { set_alloc_fail_after(fails ? 0 : -1); }

void set_alloc_fail_after(int successes) {
  std::lock_guard<std::mutex> lock(mutex);
  alloc_successes_left = successes;
}

std::vector<std::pair<size_t, size_t>> alloc_calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return allocations;
}

size_t live_blocks() {
  std::lock_guard<std::mutex> lock(mutex);
  return live.size();
}

size_t bad_releases() {
  std::lock_guard<std::mutex> lock(mutex);
  return bad_release_count;
}

std::vector<EmitCall> emitted() {
  std::lock_guard<std::mutex> lock(mutex);
  return emit_calls;
}

uint8_t active_byte() { return host_active; }
void set_active_byte(uint8_t value) { host_active = value; }

void set_tsc(uint64_t first, uint64_t step) {
  tsc_next = first;
  tsc_step = step;
  // Switched in last, so that the first read already finds the new start and step.
  plat_set_tsc_function(fake_tsc);
}

}  // namespace fake_trace
