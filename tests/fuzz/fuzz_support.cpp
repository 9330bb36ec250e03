/*
 * Shared support for the fuzz targets: library hooks that turn an unexpected exit into an abort,
 * named checks, scratch files, input splitting, allocation tracking and runs in a child process. A
 * target calls fuzz_init first, so that the hooks are in place before library code runs. Failed
 * checks and failed children both end in abort, which the fuzzing engine sees as a crash. The
 * hooks, the tracking record and the scratch directory are process-wide state.
 */
#include "fuzz_support.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "gen_mbyte.h"
#include "genout.h"
#include "indgen.h"
#include "scratch_dir.h"

// The coverage counters of the instrumented code, present only in a build
// for the fuzzing engine.
extern "C" {
// Weak symbols resolve to null when no such section is linked in, which makes the counter total in
// fuzz_run_in_child 0.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace {

constexpr unsigned kChildSeconds = 20;

void drop_message(GenMessageCode code, const char* format, va_list args) {
  char* text = gen_vmprintf(format, args);
  if (code == GEN_MSG_FATAL || code == GEN_MSG_DISASTER) std::fprintf(stderr, "library message: %s\n", text);
  gen_hook_free(text);
}

void drop_print(const char* format, va_list args) { gen_hook_free(gen_vmprintf(format, args)); }

void abort_on_exit(int code) {
  std::fprintf(stderr, "fuzz: the library ended the process with code %d\n", code);
  std::abort();
}

// The variable holds check names separated by commas. Lengths are compared too, so an entry "a.b"
// does not skip a check named "a.bc".
bool skipped(const char* name) {
  const char* list = std::getenv("FUZZ_SKIP_CHECKS");
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; *p;) {
    const char* end = std::strchr(p, ',');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, name, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

ScratchDir& scratch() {
  static ScratchDir dir("fuzz");
  return dir;
}

// A signal can interrupt the wait, so EINTR retries; any other error gives -1, which the caller
// treats as a failed child.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The blocks taken within the allocation scope, and the hooks it replaced.
// The set itself is allocated with the replaced hooks' operator new, so it
// is kept outside the scope's own bookkeeping by a flag.
struct Tracking {
  GenAllocHooks outer{};
  std::unordered_set<void*>* live = nullptr;
  bool busy = false;
};
Tracking tracking;

void note(void* block) {
  if (!block || tracking.busy) return;
  tracking.busy = true;
  tracking.live->insert(block);
  tracking.busy = false;
}

// Tells whether the block was recorded within the scope, which tracked_realloc needs to decide who
// owns the moved block.
bool forget(void* block) {
  if (!block || tracking.busy) return false;
  tracking.busy = true;
  bool known = tracking.live->erase(block) > 0;
  tracking.busy = false;
  return known;
}

void* tracked_zalloc(uint64_t count, uint64_t size) {
  void* block = tracking.outer.zalloc(count, size);
  note(block);
  return block;
}

// A block taken before the scope stays the caller's when it moves.
void* tracked_realloc(void* block, int64_t size) {
  // The old address is dropped before the call, as it may be invalid afterwards. A null block is a
  // fresh allocation and is recorded as well.
  bool inside = forget(block);
  void* moved = tracking.outer.realloc(block, size);
  if (inside || !block) note(moved);
  return moved;
}

void tracked_release(void* block) {
  forget(block);
  tracking.outer.release(block);
}

}  // namespace

// Scopes must not nest: there is one tracking record, and a second scope would save the tracked
// functions as the outer ones, which would then call themselves.
FuzzAllocationScope::FuzzAllocationScope() {
  tracking.busy = true;
  tracking.live = new std::unordered_set<void*>;
  tracking.busy = false;
  tracking.outer = gen_alloc_hooks;
  gen_alloc_hooks = {tracked_zalloc, tracked_realloc, tracked_release};
}

FuzzAllocationScope::~FuzzAllocationScope() {
  // Restoring the hooks first keeps tracked_release from erasing entries of the set while the loop
  // walks it.
  gen_alloc_hooks = tracking.outer;
  for (void* block : *tracking.live) gen_hook_free(block);
  delete tracking.live;
  tracking.live = nullptr;
}

void fuzz_init() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!std::getenv("FUZZ_MESSAGES")) {
    gen_message_hook = drop_message;
    gen_print_hook = drop_print;
  }
  gen_exit_hook = abort_on_exit;
}

void fuzz_check(bool ok, const char* name, const char* text, const char* file, int line) {
  // The skip list is consulted only after a failure, so a passing check costs no environment
  // lookup.
  if (ok || skipped(name)) return;
  std::fprintf(stderr, "fuzz: check %s failed: %s (%s:%d)\n", name, text, file, line);
  std::abort();
}

const std::string& fuzz_scratch_dir() {
  static const std::string root = scratch().root().string();
  return root;
}

std::string fuzz_scratch_path(const std::string& leaf) { return fuzz_scratch_dir() + "/" + leaf; }

std::string fuzz_write_file(const std::string& leaf, std::string_view bytes) {
  const std::string path = fuzz_scratch_path(leaf);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::abort();
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

void fuzz_remove_file(const std::string& leaf) { std::remove(fuzz_scratch_path(leaf).c_str()); }

bool fuzz_file_exists(const std::string& leaf) { return scratch().exists(leaf); }

// The parts are views into data, which must outlive them. There is one part more than there are
// separators: an empty input gives one empty part, and a separator at the end gives an empty last
// part.
std::vector<std::string_view> fuzz_split(const uint8_t* data, size_t size, std::string_view separator) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = all.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(all.substr(0, at));
    all.remove_prefix(at + separator.size());
  }
  parts.push_back(all);
  return parts;
}

// Takes "a" from "a\nb" and leaves "b"; a last line without a newline takes all that remains, so
// loops over the text end.
std::string_view fuzz_next_line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Takes ownership of the text and frees it. Null becomes an empty string, so callers cannot tell
// the two apart.
std::string fuzz_take(char* text) {
  std::string s = text ? text : "";
  gen_hook_free(text);
  return s;
}

void fuzz_set_utf8_locale(bool utf8) {
  static int current = -1;
  // Starting at -1 makes the first call set the locale whichever is asked for; later calls act
  // only on a change.
  if (current == (utf8 ? 1 : 0)) return;
  current = utf8 ? 1 : 0;
  gen_setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C");
}

FuzzArgs::FuzzArgs(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\0');
    texts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Pointers are taken only once texts is complete, since growing the vector can move the strings
  // and their characters.
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
}

uint32_t FuzzBytes::u32() {
  uint32_t value = 0;
  // The first byte is the lowest: 01 02 00 00 gives 0x0201, or 513.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
  return value;
}

std::string_view FuzzBytes::take(size_t n) {
  // Clips to what is left: with 8 of 10 bytes read, take(5) gives 2. This also keeps m_at from
  // passing m_size.
  if (n > m_size - m_at) n = m_size - m_at;
  std::string_view part(reinterpret_cast<const char*>(m_data) + m_at, n);
  m_at += n;
  return part;
}

void fuzz_run_in_child(const std::function<void()>& body) {
  const size_t counters = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  static uint8_t* shared = nullptr;
  if (counters > 0 && !shared) {
    void* block = ::mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) std::abort();
    shared = static_cast<uint8_t*>(block);
  }
  // Output still buffered at the fork would be written by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(kChildSeconds);
    body();
    // The child leaves through _exit, which flushes no streams and runs no static destructors, so
    // pending output is written here.
    std::fflush(nullptr);
    if (counters > 0) std::memcpy(shared, __start___sancov_cntrs, counters);
    ::_exit(0);
  }
  int status = wait_child(pid);
  // A child killed by a signal, including the alarm after kChildSeconds, did not exit normally and
  // fails here too.
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "fuzz: the child process failed (status 0x%x)\n", static_cast<unsigned>(status));
    std::abort();
  }
  for (size_t i = 0; i < counters; ++i) {
    // The child began with a copy of the parent's counters, so the larger value is kept instead of
    // a sum: 3 here and 5 there gives 5, not 8.
    if (shared[i] > __start___sancov_cntrs[i]) __start___sancov_cntrs[i] = shared[i];
  }
}
