#pragma once
// Reading text and whole files: lines and words into a growing buffer,
// configuration lines without blanks and comments, first lines of marker
// files, whole files into memory, words of a text, archive and ELF headers,
// line counts, appending formatted text and copying a file to a stream.
// Default mode opens untranslated; text mode reads "\r\n" as "\n".
#include <cstdint>
#include <cstdio>

// Archive kinds of gen_archive_kind.
enum : int {
  GEN_ARCHIVE_PARTIAL = 0,  // the first 4 bytes of a header, no full one
  GEN_ARCHIVE_NONE = 1,
  GEN_ARCHIVE_AR = 2,       // "!<arch>\n"
  GEN_ARCHIVE_AIAFF = 3,    // "<aiaff>\n"
  GEN_ARCHIVE_ELFA = 4,     // "!<elfa>\n"
  GEN_ARCHIVE_AR64 = 5,     // "!<arch64>\n"
  GEN_ARCHIVE_CRLF = 6,     // a header with "\r\n": damaged by translation
};

// The line readers keep a growing block (*buffer, null at first) and its
// capacity (*capacity, 0 at first) between calls; the caller frees the block
// once at the end. They return null at the end of the file or on a read
// error, so that a line cut by an error never passes as a whole one, and
// for a null stream.
//
// One line without its separator ("\n", "\r\n" or "\r").
char* gen_getline(FILE* stream, char** buffer, int* capacity);
// One line without leading and trailing blanks, cut at '#' with cut_comments,
// blank lines passed over with skip_empty. Points into the buffer.
char* gen_getline_clean(FILE* stream, char** buffer, int* capacity, int skip_empty, int cut_comments);
// One word between white space; the white space after it is consumed.
char* gen_getword(FILE* stream, char** buffer, int* capacity);
// One line, "\n" included, in a new block; "" at the end of the file; null
// for a null stream or on a read error.
char* gen_read_line_alloc(FILE* stream);

int gen_archive_kind(FILE* stream, const char* name);
int gen_is_elf_stream(FILE* stream);

// The number of lines, a last line without "\n" included; 0 for an empty or
// unreadable file.
int gen_count_lines(const char* path);
// Reads up to count bytes of the file: the number read, or a negative result
// when the open or a read fails.
int64_t gen_read_file_into(const char* path, void* buffer, int64_t count);
// The whole file as a new NUL-terminated string; null for an empty file. A
// file that cannot be read ends the process ("Cannot open file '%s'").
char* gen_slurp_file(const char* path);
char* gen_slurp_text_file(const char* path);
// Opens a file that is to be read as a whole for reading, without waiting
// at it: what is not a regular file (a FIFO, a device such as /dev/zero, a
// directory) is refused with a warning naming it, errno EINVAL. The
// descriptor, or -1 (a missing file without a message).
int gen_open_regular_file(const char* path);
// The whole of a regular file (gen_open_regular_file), read to its end, so
// that a file whose status reports no size (the system's /proc files) is
// read too, in a new block with a terminating NUL after it: 0, or -1 with
// *out null when it cannot be opened or read, or ends before that size.
int gen_read_whole_file(const char* path, void** out, int64_t* size_out);
char* gen_read_first_line(const char* path);
// The first line of dir/name/sub (name and sub optional), or a copy of
// default_value.
char* gen_read_first_line_of(const char* dir, const char* name, const char* sub, const char* default_value);

// Words as a new null-terminated array of new strings (room for count + 2
// entries); null for null or empty text. Free with gen_free_string_array.
char** gen_split_words(const char* text, int* count_out);
char** gen_read_words(const char* path, int* count_out);
void gen_free_string_array(char** array, int count);

// Appends formatted text to the file: 0, or -1 when it cannot be opened or
// written.
int gen_file_appendf(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies the file to the stream and flushes it: 0, or -1 when the file cannot
// be opened or read or the stream cannot be written.
int gen_copy_file_to_stream(const char* path, FILE* stream);
int gen_copy_text_file_to_stream(const char* path, FILE* stream);
