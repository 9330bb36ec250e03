#pragma once
// Helpers shared by the fuzz targets: a quiet library (messages formatted and
// dropped, an exit turned into an abort so that it counts as a fault), checks
// of the properties that a reader promises, a scratch directory per process
// for the readers of files, a cursor over the input bytes, and a child
// process for behaviour that happens once per process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Sets up the library for fuzzing; every target calls it first (later calls
// do nothing). Messages are formatted through the library and dropped,
// unless FUZZ_MESSAGES is set in the environment; fatal ones are printed.
// An exit of the library aborts: a reader must never end the process.
void fuzz_init();

// Aborts, printing the check, when ok is false. A check whose name is listed
// in the environment variable FUZZ_SKIP_CHECKS (names separated by ',') is
// not made, so that a fuzzing run can get past a fault already reported.
void fuzz_check(bool ok, const char* name, const char* text, const char* file, int line);
#define FUZZ_CHECK(name, cond) fuzz_check((cond), (name), #cond, __FILE__, __LINE__)

// The process's scratch directory (absolute, made on first use, removed at
// exit) and files in it by leaf name; fuzz_write_file gives the file's path.
const std::string& fuzz_scratch_dir();
std::string fuzz_scratch_path(const std::string& leaf);
std::string fuzz_write_file(const std::string& leaf, std::string_view bytes);
void fuzz_remove_file(const std::string& leaf);
bool fuzz_file_exists(const std::string& leaf);

// The parts of the input between occurrences of the separator (one part
// when it does not occur).
std::vector<std::string_view> fuzz_split(const uint8_t* data, size_t size, std::string_view separator);

// The next line of text (without its '\n'), taken off the front.
std::string_view fuzz_next_line(std::string_view& text);

// A text of the library (released here) as a string; "" for null.
std::string fuzz_take(char* text);

// The locale of the multibyte character functions: "C.UTF-8" or "C".
void fuzz_set_utf8_locale(bool utf8);

// The pieces of a NUL-separated text as C strings (an empty last piece is
// dropped), and the null-terminated pointer array over them.
struct FuzzArgs {
  explicit FuzzArgs(std::string_view text);
  std::vector<std::string> texts;
  std::vector<char*> pointers;  // texts' data, then a null entry
};

// Reads an input as a script: small values taken from the front, the rest
// kept as data. Past the end every value is 0.
class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_at >= m_size; }
  uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
  uint32_t u32();
  std::string_view take(size_t n);
  std::string_view rest() { return take(m_size - m_at); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// While it lives, the library's allocation hooks note every block taken;
// at its end the blocks taken and not given back are released. For readers
// whose results are meant to live as long as the process (argument arrays),
// so that a long run does not grow without bound. Not nested.
class FuzzAllocationScope {
 public:
  FuzzAllocationScope();
  ~FuzzAllocationScope();
  FuzzAllocationScope(const FuzzAllocationScope&) = delete;
  FuzzAllocationScope& operator=(const FuzzAllocationScope&) = delete;
};

// Runs body in a child process, so that it starts from the state the
// process had before its once-per-process work; the child's coverage is
// added to this process's. A child that does not end with code 0 (a fault,
// a failed check, an exit, or no end within 20 seconds) aborts this process.
void fuzz_run_in_child(const std::function<void()>& body);
