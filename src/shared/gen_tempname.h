#pragma once
// The temporary directory and names in it that nobody uses yet. Names carry
// the process id in base 32 and a process-wide counter; each candidate is
// tested for existence before it is handed out. Only gen_mkstemp and
// gen_create_tempfile create a file (exclusively, mode 0600) and
// gen_make_temp_dir a directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The replaceable temporary-directory hook: hint directory (may be null) in,
// directory out. The result belongs to the library.
using GenTempdirFn = const char* (*)(const char* hint);
extern GenTempdirFn gen_tempdir_hook;

// TMP, TEMP (each when set, not empty and accessible), the hint (remembered
// as a copy), the system's temporary root, ".". Without a hint the
// directory found last is returned again.
const char* gen_gettempdir(const char* hint);

// The process id that names are built from; replaceable for tests.
extern int (*gen_tempname_getpid)();
// The name counter: 0 at start, then 1 to 0xFFFFF and round again.
extern uint32_t gen_tempname_counter;
constexpr uint32_t GEN_TEMPNAME_COUNTER_MAX = 0xFFFFF;

// Seven base-32 digits of a process id, from bit 30 down (no NUL).
void gen_tempname_pid_digits(uint32_t pid, char* out);
// A counter value in base 32 without leading zeros (1 to 4 digits, no NUL);
// returns the number of digits.
int gen_tempname_counter_digits(uint32_t value, char* out);

// Fills buffer 1 (allocated through the allocation hooks when null; the
// caller frees it) with a free name in dir ending in suffix 1; buffers 2
// and 3, when given, receive the names with suffixes 2 and 3 (2 under the
// mirror directory of gen_tempname_mirrored). Each given buffer comes with
// its size in bytes, and a name that does not fit its buffer is never
// written: the call then gives null. A leading '.' of a suffix is skipped.
// Returns buffer 1, or null when no free name was found.
char* gen_tempname(const char* dir, char* buf1, size_t size1, const char* suffix1, char* buf2, size_t size2,
                   const char* suffix2, char* buf3, size_t size3, const char* suffix3);
char* gen_tempname_hooked(const char* dir, char* buf1, size_t size1, const char* suffix1, char* buf2, size_t size2,
                          const char* suffix2, char* buf3, size_t size3, const char* suffix3);
char* gen_tempname_in(const char* dir, char* buf, size_t size, const char* suffix);
char* gen_tempname_mirrored(const char* dir, char* buf, size_t size, const char* suffix, const char* mirror_dir,
                            const char* suffix2);
// In the directory of path (the current one when it has none), or in the
// temporary directory for null. A new name, or null.
char* gen_tempname_near(const char* path, const char* suffix);

// "tv" + 4 upper-case hex digits of the low 16 bits of the process id + two
// letters or digits, in the temporary directory; a new name, or null when
// all 1296 are taken.
char* gen_temp_name_pid(const char* hint);
// Creates a directory under a gen_temp_name_pid name with the permission
// bits; the new name, or null.
char* gen_make_temp_dir(const char* hint, int mode);

// Creates a new file under a new name with the suffix, where
// gen_tempname_near puts the name (beside path, or in the temporary
// directory for null): exclusively, never through a symbolic link planted at
// the name, mode 0600, open for writing. A name taken meanwhile (EEXIST)
// gives the next name, a few times. The descriptor and in *name_out the name
// (new), or -1 (errno set) and null.
int gen_create_tempfile(const char* path, const char* suffix, char** name_out);

// Replaces the template's trailing "XXXXXX" and creates that file
// exclusively, read-write, mode 0600 (three tries). The descriptor, or -1.
int gen_mkstemp(char* templ);
FILE* gen_mkstemp_stream(char* templ, const char* mode);
