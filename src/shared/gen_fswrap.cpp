/*
 * Wraps stdio, descriptor and mapping calls so that failures become messages or end the process.
 * Block reads and writes go through read_items and write_items, which hand the item count back
 * even after they have reported a failure. Mapping goes from gen_mmap_file to gen_mmap_handle,
 * which settles the length with view_length, aligns the offset and returns an address inside the
 * view. The GenMappedView record made there belongs to the caller and must go to gen_munmap, since
 * the returned address alone is not enough to unmap.
 */
#include "gen_fswrap.h"

#include <cerrno>
#include <cstring>

#include "gen_filestat.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_mmap.h"

namespace {

constexpr int kExitCode = 1;

void report_read_failure(const char* desc) {
  if (desc) {
    gen_error_errno("Error reading from '%s'", desc);
  } else {
    gen_error_errno("Error reading from file");
  }
}

void report_write_failure(const char* desc) {
  if (desc) {
    gen_error_errno("Error writing to '%s'", desc);
  } else {
    gen_error_errno("Error writing to file");
  }
}

// A block read that reports a read of no items; asking for nothing is no
// failure.
int64_t read_items(const char* desc, void* buffer, uint64_t size, uint64_t count, FILE* stream) {
  size_t n = std::fread(buffer, size, count, stream);
  // A short read that got at least one item is not reported: 3 of 5 items simply returns 3, so
  // callers must compare the count themselves.
  if (n == 0 && size != 0 && count != 0) report_read_failure(desc);
  return static_cast<int64_t>(n);
}

int64_t write_items(const char* desc, const void* data, uint64_t size, uint64_t count, FILE* stream) {
  size_t n = std::fwrite(data, size, count, stream);
  // Stricter than read_items: writing 3 of 5 items is reported. With size 0, fwrite returns 0
  // whatever the count, so that case is excluded.
  if (n < count && size != 0) report_write_failure(desc);
  return static_cast<int64_t>(n);
}

// The bytes between the stream's position and its end, the position kept;
// the largest count when the stream cannot tell (a pipe).
uint64_t bytes_left(FILE* stream) {
  // The seeks are only a probe. Restoring errno keeps a pipe's failed seek from showing up as the
  // caller's error.
  int saved = errno;
  uint64_t left = UINT64_MAX;
  int64_t pos = gen_ftell64(stream);
  if (pos >= 0 && gen_fseek64(stream, 0, SEEK_END) == 0) {
    int64_t end = gen_ftell64(stream);
    // A position past the end leaves 0 bytes, since the unsigned difference would otherwise be
    // huge.
    if (end >= 0) left = end > pos ? static_cast<uint64_t>(end - pos) : 0;
    gen_fseek64(stream, pos, SEEK_SET);
  }
  errno = saved;
  return left;
}

uint64_t granularity() {
  // Queried on the first call only; later calls reuse the value.
  static const uint64_t value = plat_alloc_granularity();
  return value;
}

// The length a view needs: length 0 runs to the end of the file. A
// read-write view of a shorter file extends it, as the mapping would on the
// system this stands in for; a read-only view of one fails, since touching
// pages past the end would be fatal. Returns 0 for a view that cannot be
// made.
uint64_t view_length(int fd, uint64_t length, int64_t offset, int read_only) {
  PlatStat st;
  std::memset(&st, 0, sizeof st);
  if (plat_fstat(fd, &st) != 0) return 0;
  // For a file of 1000 bytes, offset 400 gives 600. An offset at or past the end gives 0, so an
  // empty file cannot be mapped this way.
  if (length == 0) return st.size > offset ? static_cast<uint64_t>(st.size - offset) : 0;
  // Keeps the sum below from overflowing. It relies on offset not being negative, which
  // gen_mmap_handle checks first.
  if (length > static_cast<uint64_t>(INT64_MAX - offset)) return 0;
  int64_t end = offset + static_cast<int64_t>(length);
  if (end <= st.size) return length;
  // With 1000 bytes in the file, 500 bytes at offset 800 end at 1300: a read-write view grows the
  // file to 1300, a read-only one fails.
  if (read_only || plat_ftruncate(fd, end) != 0) return 0;
  return length;
}

}  // namespace

int64_t gen_ftell64(FILE* stream) { return plat_ftell64(stream); }

int gen_fseek64(FILE* stream, int64_t offset, int whence) { return plat_fseek64(stream, offset, whence); }

int64_t gen_lseek64(int fd, int64_t offset, int whence) { return plat_lseek64(fd, offset, whence); }

FILE* gen_safe_fopen(const char* path, const char* desc, const char* mode) {
  // The first of these letters decides the wording: "wb" and "ab" report output, "r+" reports
  // input, and so does a null mode.
  const char* first = mode ? std::strpbrk(mode, "war") : nullptr;
  bool append = first && *first == 'a';
  const char* direction = (first && *first != 'r') ? "output" : "input";
  FILE* f = nullptr;
  // On Linux a directory can be opened for reading and fails only at the first read, so it is
  // refused here with a matching errno.
  if (gen_isdir(path) == 1) {
    errno = EISDIR;
  } else {
    f = gen_fopen_vp(path, mode);
  }
  if (f) {
    // C leaves the initial position of an append stream to the implementation. Seeking now makes a
    // position query before the first write give the file's size.
    if (append) gen_fseek64(f, 0, SEEK_END);
    return f;
  }
  if (desc) gen_perror_exit(kExitCode, "Unable to open %s '%s' for %s", desc, path, direction);
  gen_perror_exit(kExitCode, "Unable to open %s for %s", path, direction);
}

int64_t gen_safe_fread(const char* desc, void* buffer, uint32_t size, uint32_t count, FILE* stream) {
  // A null buffer is an error even for a count of 0, and its -1 differs from the 0 of a read that
  // got nothing.
  if (!buffer) {
    gen_error("internal: null buffer passed to gen_safe_fread");
    return -1;
  }
  return read_items(desc, buffer, size, count, stream);
}

int64_t gen_safe_fread64(const char* desc, void* buffer, uint64_t size, uint64_t count, FILE* stream) {
  if (!buffer) {
    gen_error("internal: null buffer passed to gen_safe_fread64");
    return -1;
  }
  return read_items(desc, buffer, size, count, stream);
}

void* gen_safe_fread_alloc(const char* desc, FILE* stream, void* buffer, uint64_t n) {
  if (!stream) return nullptr;
  // A count taken from a damaged file must not size a block that the read
  // cannot fill.
  if (!buffer && n > bytes_left(stream)) {
    report_read_failure(desc);
    return nullptr;
  }
  void* block = buffer ? buffer : gen_hook_zalloc(1, n);
  // The block is read as a single item of n bytes, so 99 of 100 bytes count as 0 items and are
  // reported. With n 0 nothing is read and the block is returned as it is.
  if (n == 0 || read_items(desc, block, n, 1, stream) == 1) return block;
  // A buffer from the caller stays the caller's and may hold part of the data.
  if (!buffer) gen_hook_free(block);
  return nullptr;
}

int64_t gen_safe_fwrite(const char* desc, const void* data, uint32_t size, uint32_t count, FILE* stream) {
  return write_items(desc, data, size, count, stream);
}

int64_t gen_safe_fwrite64(const char* desc, const void* data, uint64_t size, uint64_t count, FILE* stream) {
  return write_items(desc, data, size, count, stream);
}

int gen_safe_fclose(const char* path, const char* desc, FILE* stream) {
  int r = stream ? std::fclose(stream) : -1;
  if (r == 0) return 0;
  // Building the name can change errno, and the message below is about the failed close.
  int saved = errno;
  char* name = desc ? gen_mprintf("%s '%s'", desc, path ? path : "") : gen_mprintf("%s", path ? path : "");
  errno = saved;
  if (stream) {
    gen_error_errno("Error closing %s", name);
  } else {
    gen_error("Attempt to close NULL file %s", name);
  }
  gen_hook_free(name);
  return r;
}

int gen_safe_fseek(const char* desc, FILE* stream, int32_t offset, int whence) {
  int r = std::fseek(stream, offset, whence);
  if (r >= 0) return r;
  if (desc) gen_perror_exit(kExitCode, "seek failed to %d in '%s'", offset, desc);
  gen_perror_exit(kExitCode, "seek failed to %d in file", offset);
}

int gen_safe_fseek64(const char* desc, FILE* stream, int64_t offset, int whence) {
  int r = gen_fseek64(stream, offset, whence);
  if (r >= 0) return r;
  // Shown as unsigned hex, so an offset of -1 appears as 0xffffffffffffffff.
  unsigned long long shown = static_cast<unsigned long long>(offset);
  if (desc) gen_perror_exit(kExitCode, "seek failed to 0x%llx in '%s'", shown, desc);
  gen_perror_exit(kExitCode, "seek failed to 0x%llx in file", shown);
}

int gen_creat_vp(const char* path, int permission) { return gen_creat(path, permission); }

int gen_open_vp(const char* path, int flags, int permission) { return gen_open(path, flags, permission); }

FILE* gen_fopen_vp(const char* path, const char* mode) { return gen_fopen(path, mode); }

FILE* gen_freopen_vp(const char* path, const char* mode, FILE* stream) { return gen_freopen(path, mode, stream); }

// The plain calls go straight to the V_raw_ functions, while the _vp calls above go through
// gen_creat, gen_open, gen_fopen and gen_freopen.
int gen_creat_plain(const char* path, int permission) { return V_raw_creat(path, permission); }

int gen_open_plain(const char* path, int flags, int permission) { return V_raw_open(path, flags, permission); }

FILE* gen_fopen_plain(const char* path, const char* mode) { return V_raw_fopen(path, mode); }

FILE* gen_freopen_plain(const char* path, const char* mode, FILE* stream) {
  return V_raw_freopen(path, mode, stream);
}

void* gen_mmap_file(const char* path, uint64_t length, int64_t offset, int read_only, int copy, GenMappedView** out) {
  if (out) *out = nullptr;
  int fd = gen_open_vp(path, (read_only ? PLAT_O_RDONLY : PLAT_O_RDWR) | PLAT_O_BINARY, 0);
  if (fd < 0) return nullptr;
  void* view = gen_mmap_handle(fd, length, offset, read_only, copy, out);
  // The descriptor is closed whether or not the view was made, and errno still tells of the
  // mapping rather than of the close.
  int saved = errno;
  plat_close(fd);
  errno = saved;
  return view;
}

void* gen_mmap_handle(int64_t handle, uint64_t length, int64_t offset, int read_only, int copy, GenMappedView** out) {
  if (out) *out = nullptr;
  // A null out is refused because the view could then never be released. The 64-bit handle must
  // fit an int descriptor.
  if (!out || handle < 0 || handle > INT32_MAX || offset < 0) return nullptr;
  int fd = static_cast<int>(handle);
  // A mapping must start on a granule. With granules of 65536, offset 70000 gives r 4464: the map
  // starts at 65536, is 4464 bytes longer than asked, and the returned address is base + 4464.
  uint64_t r = static_cast<uint64_t>(offset) % granularity();
  length = view_length(fd, length, offset, read_only);
  if (length == 0) return nullptr;
  void* base = plat_map_view(fd, static_cast<uint64_t>(offset) - r, length + r, !read_only, copy != 0);
  if (!base) return nullptr;
  GenMappedView* view = static_cast<GenMappedView*>(gen_hook_zalloc(1, sizeof(GenMappedView)));
  // The size includes the r extra bytes, since unmapping works on the whole range from base.
  view->size = static_cast<int64_t>(length + r);
  view->base = base;
  *out = view;
  return static_cast<char*>(base) + r;
}

int gen_munmap(GenMappedView* view) {
  if (!view) return -1;
  int r = plat_unmap_view(view->base, static_cast<uint64_t>(view->size));
  // The record is freed even when unmapping fails, so it must not be passed in a second time.
  gen_hook_free(view);
  return r == 0 ? 0 : -1;
}

int gen_stub_minus_one() { return -1; }

int gen_stub_neg1() { return -1; }

int gen_stub_false(const void*, const void*, const void*, const void*) { return 0; }
