/*
 * Reads lines, words and whole files, recognises archive and ELF headers, and copies files to
 * streams. The line and word readers work on C streams and fill a buffer that the caller keeps,
 * with its capacity, from call to call. The whole-file readers and the copying go through
 * descriptors and save errno around the cleanup, so that the caller sees the error of the step
 * that failed. Text mode shares one line-end translation between copying and slurping.
 */
#include "gen_filecontents.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "gen_filestat.h"
#include "gen_fswrap.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"

namespace {

constexpr int kLineStep = 248;
constexpr int kWordStep = 250;
constexpr int kCopyBlock = 8192;
// Room added when a file read whole turns out longer than its status said.
constexpr int64_t kGrowStep = 4096;

// The next character, or EOF at the end of the file or on a read error;
// *failed tells the two apart.
int next_char(FILE* stream, bool* failed) {
  int c = std::getc(stream);
  if (c == EOF) *failed = std::ferror(stream) != 0;
  return c;
}

// Makes room for one more character and the terminator at len. The line
// buffer grows to 248, then to twice its capacity plus 8.
bool line_room(char** buffer, int* capacity, int len) {
  // Two free bytes are needed, for the character and the terminator: a capacity of 248 takes the
  // character at index 246 as it is, while index 247 makes the buffer grow.
  if (*buffer && *capacity - len > 1) return true;
  int old = *buffer ? *capacity : 0;
  // Beyond this limit, doubling and adding 8 would overflow an int.
  if (old > (INT_MAX - 8) / 2) return false;
  int grown = old == 0 ? kLineStep : old * 2 + 8;
  *buffer = static_cast<char*>(gen_hook_realloc(*buffer, grown));
  if (!*buffer) return false;
  *capacity = grown;
  return true;
}

// Keeps the same rule as line_room but grows by a fixed 250 bytes, giving 250, 500, 750.
bool word_room(char** buffer, int* capacity, int len) {
  if (*buffer && *capacity - len > 1) return true;
  int old = *buffer ? *capacity : 0;
  if (old > INT_MAX - kWordStep) return false;
  *buffer = static_cast<char*>(gen_hook_realloc(*buffer, old + kWordStep));
  if (!*buffer) return false;
  *capacity = old + kWordStep;
  return true;
}

// The runtime's white-space test, vertical tab included.
bool is_rt_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool begins_with(const char* bytes, size_t n, const char* text, size_t len) {
  return n >= len && std::memcmp(bytes, text, len) == 0;
}

// The first four bytes decide whether the data resembles an archive at all. A complete header then
// gives its kind, a header with "\r\n" is reported as an error, and anything else that began like
// one is partial.
int header_kind(const char* bytes, size_t n, const char* name) {
  static const char* const headers[] = {"!<arch>\n", "<aiaff>\n", "!<elfa>\n", "!<arch64>\n"};
  static const char* const cr_forms[] = {"!<arch>\r\n", "!<elfa>\r\n", "<aiaff>\r\n", "!<arch64>\r\n"};
  bool near = false;
  for (const char* h : headers) near = near || begins_with(bytes, n, h, 4);
  if (!near) return GEN_ARCHIVE_NONE;
  for (int i = 0; i < 4; ++i) {
    // The index is added to the first kind, so the order of headers must match the order of the
    // GEN_ARCHIVE values.
    if (begins_with(bytes, n, headers[i], std::strlen(headers[i]))) return GEN_ARCHIVE_AR + i;
  }
  for (const char* h : cr_forms) {
    if (!begins_with(bytes, n, h, std::strlen(h))) continue;
    gen_error(
        "archive file '%s' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n) and is unusable.\n"
        "\tNOTE: This can be caused by some Windows archive managers, which\n\tcan corrupt binary files unless "
        "automatic CR/LF conversion is\n\texplicitly disabled.\n",
        name ? name : "<unknown>");
    return GEN_ARCHIVE_CRLF;
  }
  return GEN_ARCHIVE_PARTIAL;
}

// Reads up to n bytes at the stream's position and puts the position back.
size_t peek_bytes(FILE* stream, char* bytes, size_t n) {
  int64_t pos = gen_ftell64(stream);
  size_t got = std::fread(bytes, 1, n, stream);
  // When the position could not be told, nothing is put back and the bytes read stay consumed.
  if (pos >= 0) gen_fseek64(stream, pos, SEEK_SET);
  return got;
}

// Text-mode translation: "\r\n" becomes "\n". A '\r' at the end of one block
// waits in *pending_cr for the next; out may be data when nothing is pending.
int64_t fold_crlf(const char* data, int64_t n, char* out, bool* pending_cr) {
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    // A '\r' is written only once the next byte proves not to be '\n': "a\r\nb" becomes "a\nb",
    // and "\r\r\n" becomes "\r\n". A '\r' still pending after the last block is left for the
    // caller to write.
    if (*pending_cr && data[i] != '\n') out[k++] = '\r';
    *pending_cr = data[i] == '\r';
    if (!*pending_cr) out[k++] = data[i];
  }
  return k;
}

bool write_stream(FILE* stream, const char* data, int64_t n) {
  return n == 0 || std::fwrite(data, 1, static_cast<size_t>(n), stream) == static_cast<size_t>(n);
}

int copy_to_stream(const char* path, FILE* stream, bool text) {
  if (!stream) return -1;
  int fd = gen_open(path, PLAT_O_RDONLY, 0);
  if (fd < 0) return -1;
  // Two areas of 8193 bytes, one to read into and one for the folded text. The extra byte is
  // needed because a '\r' pending from the previous block can come out ahead of 8192 ordinary
  // bytes.
  char* block = static_cast<char*>(gen_hook_zalloc(2, kCopyBlock + 1));
  char* folded = block + kCopyBlock + 1;
  bool pending_cr = false;
  int result = 0;
  int64_t total = 0;
  for (;;) {
    long n = plat_read_retry(fd, block, kCopyBlock);
    if (n < 0) result = -1;
    if (n <= 0) break;
    total += n;
    const char* out = block;
    int64_t len = n;
    if (text) {
      len = fold_crlf(block, n, folded, &pending_cr);
      out = folded;
    }
    if (!write_stream(stream, out, len)) {
      result = -1;
      break;
    }
  }
  PlatStat st{};
  // Reading less than the size in the file's status counts as a failure, even though no read
  // reported an error. A file that has grown meanwhile is accepted.
  if (result == 0 && plat_fstat(fd, &st) == 0 && st.size > total) result = -1;
  if (result == 0 && pending_cr && !write_stream(stream, "\r", 1)) result = -1;
  // Flushing brings out write errors that the stream's buffering would otherwise hide until after
  // this function has returned success.
  if (result == 0 && std::fflush(stream) != 0) result = -1;
  int saved = errno;
  plat_close(fd);
  gen_hook_free(block);
  errno = saved;
  return result;
}

// Null means that no bytes were read, as with an empty file. A file that cannot be read ends in
// gen_fatal instead.
char* slurp(const char* path, bool text) {
  int size = gen_file_size(path);
  char* block = nullptr;
  int64_t n = -1;
  if (size >= 0) {
    block = static_cast<char*>(gen_hook_zalloc(1, static_cast<uint64_t>(size) + 1));
    n = gen_read_file_into(path, block, size);
  }
  if (n > 0) {
    bool pending_cr = false;
    // Folding in place works because nothing is pending at the start, so the output position never
    // passes the input position.
    if (text) n = fold_crlf(block, n, block, &pending_cr);
    // This '\r' was one of the bytes read, so putting it back stays within size and leaves the
    // extra byte for the terminator.
    if (pending_cr) block[n++] = '\r';
    block[n] = 0;
    return block;
  }
  gen_hook_free(block);
  if (n == 0) return nullptr;
  gen_fatal(1, "Cannot open file '%s'\n", path ? path : "");
}

}  // namespace

// Ends a line at "\n", "\r\n" or a lone '\r' and leaves the line end out. A last line without a
// line end is still returned; a read error gives null even when part of a line was read.
char* gen_getline(FILE* stream, char** buffer, int* capacity) {
  if (!stream || !buffer || !capacity) return nullptr;
  bool failed = false;
  int len = 0;
  for (;;) {
    int c = next_char(stream, &failed);
    if (c == EOF) {
      if (failed || len == 0) return nullptr;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      int after = next_char(stream, &failed);
      // Text followed by a final '\r' is still a line, but a '\r' that is the file's last byte on
      // an otherwise empty line gives null.
      if (after == EOF && (failed || len == 0)) return nullptr;
      // The character after a lone '\r' belongs to the next line, so it goes back to the stream.
      if (after != EOF && after != '\n' && std::ungetc(after, stream) == EOF) return nullptr;
      break;
    }
    if (!line_room(buffer, capacity, len)) return nullptr;
    (*buffer)[len++] = static_cast<char>(c);
  }
  // An empty line stores no character, so line_room may not have allocated anything yet and the
  // terminator would have no place.
  if (!*buffer) {
    *buffer = static_cast<char*>(gen_hook_zalloc(1, static_cast<uint64_t>(*capacity) + kLineStep));
    *capacity += kLineStep;
  }
  (*buffer)[len] = 0;
  return *buffer;
}

// The result can point past leading blanks inside *buffer, so the caller must free *buffer and not
// the returned pointer.
char* gen_getline_clean(FILE* stream, char** buffer, int* capacity, int skip_empty, int cut_comments) {
  for (;;) {
    char* line = gen_getline(stream, buffer, capacity);
    if (!line) return nullptr;
    while (*line == ' ' || *line == '\t') ++line;
    if (cut_comments) {
      char* hash = std::strchr(line, '#');
      // The comment is cut before the trailing blanks are trimmed, so "  a b  # x" gives "a b".
      if (hash) *hash = 0;
    }
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) line[--n] = 0;
    if (!skip_empty || n > 0) return line;
  }
}

char* gen_getword(FILE* stream, char** buffer, int* capacity) {
  if (!stream || !buffer || !capacity) return nullptr;
  bool failed = false;
  int c;
  do {
    c = next_char(stream, &failed);
  } while (c != EOF && gen_isspace(c));
  int len = 0;
  // The white space that ends a word is consumed with it, so a caller cannot tell afterwards
  // whether a line ended there.
  for (; c != EOF && !gen_isspace(c); c = next_char(stream, &failed)) {
    if (!word_room(buffer, capacity, len)) return nullptr;
    (*buffer)[len++] = static_cast<char>(c);
  }
  if (failed || len == 0) return nullptr;
  (*buffer)[len] = 0;
  return *buffer;
}

// Unlike gen_getline, this keeps the '\n' and returns an empty string at the end of the file. Null
// stands for a missing stream, a read error or a line that could not be stored.
char* gen_read_line_alloc(FILE* stream) {
  if (!stream) return nullptr;
  char* block = static_cast<char*>(gen_hook_zalloc(1, 1));
  int64_t size = 1024;
  int64_t pos = 0;
  for (;;) {
    size *= 2;
    if (size - pos > INT_MAX) break;
    char* grown = static_cast<char*>(gen_hook_realloc(block, size));
    if (!grown) break;
    block = grown;
    // This byte is the last one fgets can fill with text. If it is still 0 the line ended earlier,
    // and if it is '\n' the line just fitted; otherwise there is more to read. With size 2048 that
    // is index 2046, and the next round continues at 2047, over the terminator.
    block[size - 2] = 0;
    block[pos] = 0;
    if (!std::fgets(block + pos, static_cast<int>(size - pos), stream)) {
      if (std::ferror(stream)) break;
      return block;
    }
    if (block[size - 2] == 0 || block[size - 2] == '\n') return block;
    pos = size - 1;
  }
  gen_hook_free(block);
  return nullptr;
}

int gen_archive_kind(FILE* stream, const char* name) {
  if (!stream) return GEN_ARCHIVE_NONE;
  char bytes[12] = {};
  // Eleven bytes cover the longest text tested, "!<arch64>\r\n".
  size_t n = peek_bytes(stream, bytes, 11);
  return header_kind(bytes, n, name);
}

int gen_is_elf_stream(FILE* stream) {
  if (!stream) return 0;
  char bytes[4];
  return peek_bytes(stream, bytes, 4) == 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0;
}

int gen_count_lines(const char* path) {
  FILE* f = gen_fopen(path, "rt");
  if (!f) return 0;
  int lines = 0;
  int last = EOF;
  for (int c; (c = std::getc(f)) != EOF; last = c) {
    if (c == '\n') ++lines;
  }
  // A last line without '\n' counts too: "a\nb" has two lines, an empty file none.
  if (last != EOF && last != '\n') ++lines;
  gen_fclose(f);
  return lines;
}

// Returns the number of bytes read, or a negative value when the file does not open. No terminator
// is added, so callers that want a string allocate room for it and set it themselves.
int64_t gen_read_file_into(const char* path, void* buffer, int64_t count) {
  int fd = gen_open(path, PLAT_O_RDONLY, 0);
  if (fd < 0) return fd;
  int64_t done = count > 0 ? plat_read_full(fd, buffer, static_cast<size_t>(count)) : 0;
  int saved = errno;
  plat_close(fd);
  errno = saved;
  return done;
}

char* gen_slurp_file(const char* path) { return slurp(path, false); }

char* gen_slurp_text_file(const char* path) { return slurp(path, true); }

int gen_open_regular_file(const char* path) {
  // Without the non-blocking flag, opening a FIFO that has no writer would hang before its type
  // could be checked. The check uses the open descriptor, so it applies to the very file that will
  // be read.
  int fd = gen_open(path, PLAT_O_RDONLY | PLAT_O_NONBLOCK, 0);
  if (fd < 0) return -1;
  PlatStat st{};
  if (plat_fstat(fd, &st) == 0 && plat_mode_is_regular(st.mode)) return fd;
  plat_close(fd);
  char* shown = gen_strdup_printable(path);
  gen_warning("%s is not a regular file: it is not read\n", shown);
  gen_hook_free(shown);
  // Set last, because the warning and the free may change errno.
  errno = EINVAL;
  return -1;
}

int gen_read_whole_file(const char* path, void** out, int64_t* size_out) {
  if (size_out) *size_out = 0;
  if (!out) return -1;
  *out = nullptr;
  int fd = gen_open_regular_file(path);
  if (fd < 0) return -1;
  PlatStat st{};
  const int64_t announced = plat_fstat(fd, &st) == 0 && st.size > 0 ? st.size : 0;
  int64_t room = announced;
  int64_t size = 0;
  char* block = static_cast<char*>(gen_hook_zalloc(1, static_cast<uint64_t>(room) + 1));
  for (;;) {
    // A full block must grow even when the announced size has been reached, since only a read that
    // returns 0 proves the end. For 100 announced bytes, room goes from 100 to 4296 before that
    // read.
    if (size == room) {
      // Room for what the status did not announce: the file is read on.
      room = room * 2 + kGrowStep;
      block = static_cast<char*>(gen_hook_realloc(block, static_cast<uint64_t>(room) + 1));
    }
    long n = plat_read_retry(fd, block + size, static_cast<size_t>(room - size));
    if (n <= 0) {
      // A file that ends before the size its status gave was not read whole.
      if (n < 0 || size < announced) size = -1;
      // Reaching the end of a file sets no errno, so a file cut short gets one here.
      if (n == 0 && size < 0) errno = EIO;
      break;
    }
    size += n;
  }
  int saved = errno;
  plat_close(fd);
  errno = saved;
  if (size < 0) {
    gen_hook_free(block);
    return -1;
  }
  block[size] = 0;
  *out = block;
  if (size_out) *size_out = size;
  return 0;
}

char* gen_read_first_line(const char* path) {
  FILE* f = gen_fopen(path, "rt");
  if (!f) return nullptr;
  char* buffer = nullptr;
  int capacity = 0;
  char* line = gen_getline(f, &buffer, &capacity);
  gen_fclose(f);
  // On success the line is the start of buffer, so the caller owns and frees it; on failure a
  // partly filled buffer would leak without this.
  if (!line) gen_hook_free(buffer);
  return line;
}

char* gen_read_first_line_of(const char* dir, const char* name, const char* sub, const char* default_value) {
  char* path;
  if (name && sub) {
    path = gen_path_join3(dir, name, sub);
  } else if (name || sub) {
    path = gen_path_join(dir, name ? name : sub);
  } else {
    path = gen_strdup(dir);
  }
  char* line = gen_read_first_line(path);
  gen_hook_free(path);
  // The default is duplicated so that the caller can free the result either way. An empty first
  // line is returned as it is and does not bring in the default.
  return line ? line : gen_strdup(default_value);
}

char** gen_split_words(const char* text, int* count_out) {
  if (count_out) *count_out = 0;
  if (!text || !*text) return nullptr;
  int count = 0;
  for (const char* p = text; *p; ++p) {
    // A word starts at a non-space that is first in the text or follows a space, so " ab c" counts
    // 2. The second pass below finds the same words.
    if (!is_rt_space(*p) && (p == text || is_rt_space(p[-1]))) ++count;
  }
  if (count_out) *count_out = count;
  // The zeroed spare slots leave the array null-terminated, also for text of nothing but spaces,
  // which gives an empty array and not null.
  char** words = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count) + 2, sizeof(char*)));
  int i = 0;
  for (const char* p = text; *p;) {
    while (*p && is_rt_space(*p)) ++p;
    const char* start = p;
    while (*p && !is_rt_space(*p)) ++p;
    if (p > start) words[i++] = gen_strndup(start, p - start);
  }
  return words;
}

char** gen_read_words(const char* path, int* count_out) {
  if (count_out) *count_out = 0;
  int size = path ? gen_file_size(path) : -1;
  if (size < 0) return nullptr;
  char* block = static_cast<char*>(gen_hook_zalloc(1, static_cast<uint64_t>(size) + 3));
  int64_t n = gen_read_file_into(path, block, size);
  // A failed read is treated as empty text, which makes the result null with a count of 0.
  block[n > 0 ? n : 0] = 0;
  char** words = gen_split_words(block, count_out);
  gen_hook_free(block);
  return words;
}

void gen_free_string_array(char** array, int count) {
  if (!array) return;
  for (int i = 0; i < count; ++i) gen_hook_free(array[i]);
  // The array goes last because it holds the pointers to the strings.
  gen_hook_free(array);
}

int gen_file_appendf(const char* path, const char* format, ...) {
  FILE* f = gen_fopen(path, "at");
  if (!f) return -1;
  va_list args;
  va_start(args, format);
  int written = gen_vfprintf(f, format, args);
  va_end(args);
  bool failed = written < 0 || std::ferror(f);
  // The close comes first in the condition, so it happens even after a failed write; its own
  // failure counts because buffered text may be written only then.
  return (gen_fclose(f) != 0 || failed) ? -1 : 0;
}

int gen_copy_file_to_stream(const char* path, FILE* stream) { return copy_to_stream(path, stream, false); }

int gen_copy_text_file_to_stream(const char* path, FILE* stream) { return copy_to_stream(path, stream, true); }
