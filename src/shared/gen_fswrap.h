#pragma once
// File-system wrappers: 64-bit positions, stream calls that report failures
// as messages, the public entry points to the plain and the viewpath-aware
// open calls, and mapped views of files.
#include <cstdint>
#include <cstdio>

int64_t gen_ftell64(FILE* stream);
int gen_fseek64(FILE* stream, int64_t offset, int whence);
int64_t gen_lseek64(int fd, int64_t offset, int whence);

// In the reporting calls desc names the file in messages; null selects the
// message without a name. A failed open or seek ends the process (code 1).
FILE* gen_safe_fopen(const char* path, const char* desc, const char* mode);
int64_t gen_safe_fread(const char* desc, void* buffer, uint32_t size, uint32_t count, FILE* stream);
int64_t gen_safe_fread64(const char* desc, void* buffer, uint64_t size, uint64_t count, FILE* stream);
// Reads one block of n bytes into buffer, or into a new zero-filled buffer
// of n bytes when buffer is null, and returns the buffer. A read of fewer
// bytes is reported and gives null (a new buffer is freed again); no new
// buffer is made for more bytes than a seekable stream still holds.
void* gen_safe_fread_alloc(const char* desc, FILE* stream, void* buffer, uint64_t n);
int64_t gen_safe_fwrite(const char* desc, const void* data, uint32_t size, uint32_t count, FILE* stream);
int64_t gen_safe_fwrite64(const char* desc, const void* data, uint64_t size, uint64_t count, FILE* stream);
int gen_safe_fclose(const char* path, const char* desc, FILE* stream);
int gen_safe_fseek(const char* desc, FILE* stream, int32_t offset, int whence);
int gen_safe_fseek64(const char* desc, FILE* stream, int64_t offset, int whence);

int gen_creat_vp(const char* path, int permission);
int gen_open_vp(const char* path, int flags, int permission);
FILE* gen_fopen_vp(const char* path, const char* mode);
FILE* gen_freopen_vp(const char* path, const char* mode, FILE* stream);
int gen_creat_plain(const char* path, int permission);
int gen_open_plain(const char* path, int flags, int permission);
FILE* gen_fopen_plain(const char* path, const char* mode);
FILE* gen_freopen_plain(const char* path, const char* mode, FILE* stream);

// A mapped view: the mapped size and the view's base, which lies up to one
// allocation granule below the address handed out.
struct GenMappedView {
  int64_t size;
  void* base;
};

// Maps length bytes from offset (length 0: to the end of the file) and
// returns the address of offset, or null; *out gets the record that
// gen_munmap takes. A read-write view of a shorter file extends the file.
void* gen_mmap_file(const char* path, uint64_t length, int64_t offset, int read_only, int copy, GenMappedView** out);
void* gen_mmap_handle(int64_t handle, uint64_t length, int64_t offset, int read_only, int copy, GenMappedView** out);
int gen_munmap(GenMappedView* view);

// Placeholders for operations this platform does not offer.
int gen_stub_minus_one();
int gen_stub_neg1();
int gen_stub_false(const void* a, const void* b, const void* c, const void* d);
