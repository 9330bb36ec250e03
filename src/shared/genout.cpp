/*
 * Formats and prints the library's messages and gives callers printf-style output to streams and
 * new strings. The message functions gather their arguments into a va_list and pass through one
 * replaceable hook, whose default handler writes to stderr and gives the trace log a bounded copy.
 * Plain printing has a hook of its own, which by default also goes to stderr. Stream output runs
 * the shared formatter over a counting sink. The hooks and the program name and path are
 * process-wide state.
 */
#include "genout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen_format.h"
#include "indgen.h"
#include "varlo.h"

// Called without a null test, so a replacement must be a real function.
GenMessageHook gen_message_hook = gen_message_handler;
GenMessageHook gen_default_message_hook = gen_message_handler;
GenPrintHook gen_print_hook = gen_print_flush;

namespace {

constexpr const char* kUnknownCategory = "DOMESSAGE Unknown Code";

// Level words of levels 1 to 5; the other levels have none.
const char* level_word(GenMessageCode level) {
  static const char* const words[] = {nullptr, "disaster", "fatal", "error", "warning", "info"};
  return level < sizeof words / sizeof words[0] ? words[level] : nullptr;
}

// The copy of a message for the trace log: at most 4095 characters.
struct TraceCopy {
  static constexpr size_t kSize = 4096;
  char text[kSize];
  size_t length;
};

// Text past the room left is dropped, and no terminator is written: the handler adds it once all
// the parts are in. Length never passes 4095, which keeps the last byte free for it.
void trace_append(TraceCopy* copy, const char* text) {
  size_t room = TraceCopy::kSize - 1 - copy->length;
  size_t n = std::strlen(text);
  if (n > room) n = room;
  std::memcpy(copy->text + copy->length, text, n);
  copy->length += n;
}

void print_and_trace(TraceCopy* copy, const char* text) {
  std::fputs(text, stderr);
  trace_append(copy, text);
}

// The arguments are walked twice, for the stream and for the trace, and a va_list can be walked
// only once, so each pass takes its own copy. The length grows by what was stored, not by the full
// formatted length, so a cut text leaves it inside the buffer.
void format_and_trace(TraceCopy* copy, const char* format, va_list args) {
  va_list for_stream;
  va_copy(for_stream, args);
  gen_vfprintf(stderr, format, for_stream);
  va_end(for_stream);
  va_list for_trace;
  va_copy(for_trace, args);
  gen_vsnprintf(copy->text + copy->length, TraceCopy::kSize - copy->length, format, for_trace);
  va_end(for_trace);
  copy->length += std::strlen(copy->text + copy->length);
}

bool ends_in_newline(const char* format) {
  size_t n = std::strlen(format);
  return n > 0 && format[n - 1] == '\n';
}

char* prog_name = nullptr;
char* prog_path = nullptr;

// Replaces an owned string cell with a copy of the text (null stays null).
const char* set_owned_text(char** cell, const char* text) {
  // Copied before the old text is freed, so the text passed in may be the cell's own present
  // value. Pointers handed out earlier by the getters dangle after this.
  char* copy = text ? static_cast<char*>(gen_memdup(text, std::strlen(text) + 1)) : nullptr;
  gen_hook_free(*cell);
  *cell = copy;
  return copy;
}

}  // namespace

void gen_message_handler(GenMessageCode code, const char* format, va_list args) {
  // Taken first, because the flushing and printing below may change errno before its text is
  // looked up.
  const int saved_errno = errno;
  const bool want_errno_text = code > GEN_MSG_WITH_ERRNO;
  const GenMessageCode level = want_errno_text ? code - GEN_MSG_WITH_ERRNO : code;
  const char* word = level_word(level);
  TraceCopy copy;
  copy.length = 0;
  // Pending normal output goes out first, so the two streams keep their order when they share a
  // terminal.
  std::fflush(stdout);
  const char* name = gen_getprogname();
  if (name && name[0] && level != GEN_MSG_BARE) {
    print_and_trace(&copy, name);
    print_and_trace(&copy, ": ");
  }
  if (word) {
    print_and_trace(&copy, word);
    print_and_trace(&copy, ": ");
  }
  if (format) format_and_trace(&copy, format, args);
  // With errno at 0 there is no reason to add, and the message ends like a plain one.
  const bool clear_errno = want_errno_text && saved_errno != 0;
  if (clear_errno) {
    const char* reason = std::strerror(saved_errno);
    print_and_trace(&copy, ": ");
    print_and_trace(&copy, reason);
    std::fputc('\n', stderr);
  } else if (format && !ends_in_newline(format)) {
    // Added to stderr only; the trace copy goes without it.
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  copy.text[copy.length] = '\0';
  varlo_log_text(word ? word : kUnknownCategory, copy.text);
  // A reported errno is cleared, so a later message does not repeat the same reason; otherwise the
  // caller's value is put back.
  errno = clear_errno ? 0 : saved_errno;
}

void gen_vmessage_code(GenMessageCode code, const char* format, va_list args) { gen_message_hook(code, format, args); }

void gen_message_code(GenMessageCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_vmessage_code(code, format, args);
  va_end(args);
}

#define GEN_LEVEL_FUNCTION(name, code)     \
  void name(const char* format, ...) {     \
    va_list args;                          \
    va_start(args, format);                \
    gen_vmessage_code(code, format, args); \
    va_end(args);                          \
  }

GEN_LEVEL_FUNCTION(gen_error, GEN_MSG_ERROR)
GEN_LEVEL_FUNCTION(gen_error_errno, GEN_MSG_WITH_ERRNO + GEN_MSG_ERROR)
GEN_LEVEL_FUNCTION(gen_warning, GEN_MSG_WARNING)
GEN_LEVEL_FUNCTION(gen_info, GEN_MSG_INFO)
GEN_LEVEL_FUNCTION(gen_message, GEN_MSG_BARE)

#undef GEN_LEVEL_FUNCTION

const char* gen_getprogname() { return prog_name; }
const char* gen_setprogname(const char* name) { return set_owned_text(&prog_name, name); }
const char* gen_get_program_path() { return prog_path; }
const char* gen_set_program_path(const char* path) { return set_owned_text(&prog_path, path); }

namespace {

struct StreamSink {
  FILE* stream;
  int written;
};

int stream_putc(int ch, void* context) {
  StreamSink* sink = static_cast<StreamSink*>(context);
  if (std::fputc(ch, sink->stream) == EOF) return -1;
  ++sink->written;
  return ch;
}

void stream_span(const char* bytes, size_t n, void* context) {
  StreamSink* sink = static_cast<StreamSink*>(context);
  // A short write adds only the bytes that the stream took.
  sink->written += static_cast<int>(std::fwrite(bytes, 1, n, sink->stream));
}

}  // namespace

int gen_vfprintf(FILE* stream, const char* format, va_list args) {
  if (!stream || !format) return -1;
  StreamSink sink = {stream, 0};
  va_list cursor;
  // The formatter takes a pointer to the list. Where va_list is an array type, a parameter of that
  // type has decayed to a pointer and its address would have the wrong type, so a local copy is
  // passed.
  va_copy(cursor, args);
  gen_vformat_spans(&sink, stream_putc, stream_span, format, &cursor, nullptr);
  va_end(cursor);
  return sink.written;
}

int gen_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = gen_vfprintf(stream, format, args);
  va_end(args);
  return n;
}

// Formats twice: a pass without an output function counts, then the text is stored in a block of
// exactly that size. For "%d" with 42 the count is 2, the block 3 bytes and the terminator lands
// at index 2. The block comes from malloc, not the allocation hooks, so the caller releases it
// with free.
char* gen_vmprintf(const char* format, va_list args) {
  if (!format) return nullptr;
  va_list counting;
  va_copy(counting, args);
  int n = gen_vformat(nullptr, nullptr, format, counting);
  va_end(counting);
  if (n < 0) n = 0;
  const uint64_t size = static_cast<uint64_t>(n) + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) gen_out_of_memory(size);
  va_list storing;
  va_copy(storing, args);
  gen_vsnprintf(text, size, format, storing);
  va_end(storing);
  text[n] = '\0';
  return text;
}

char* gen_mprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vmprintf(format, args);
  va_end(args);
  return text;
}

void gen_print_flush(const char* format, va_list args) {
  gen_vfprintf(stderr, format, args);
  std::fflush(stderr);
}

void gen_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_print_hook(format, args);
  va_end(args);
}

char* gen_str64(char* buffer, int64_t value, char format_char) {
  // Room for the longest result: a sign and 19 digits, and the NUL.
  constexpr size_t kMaxText = 21;
  if (!buffer) gen_fatal(1, "gen_str64(): Buffer to fill is NULL");
  if (format_char == 'x') {
    // The cast shows negative values as two's complement: -1 gives sixteen f digits.
    std::snprintf(buffer, kMaxText, "%llx", static_cast<unsigned long long>(value));
  } else if (format_char == 'd') {
    std::snprintf(buffer, kMaxText, "%lld", static_cast<long long>(value));
  } else {
    gen_fatal(1, "gen_str64(): Unrecognized format character");
  }
  return buffer;
}
