/*
 * Wraps the platform's file calls with null checks, retries of interrupted opens, 64-bit counts
 * and a status record whose size is measured by seeking. Status flows from plat_stat or plat_fstat
 * through gen_stat_from_crt into a GenStat, and V_raw_stat and V_raw_fstat then refuse sizes above
 * 4 GiB - 1. Directory tests and creation first bring the path into one form through
 * corrected_dir_path. The current-directory cache is shared state, held in one buffer that is
 * reused and grows when needed.
 */
#include "gen_filestat.h"

#include <cerrno>
#include <cstring>

#include "gen_path.h"
#include "genout.h"
#include "indgen.h"

int gen_vp_active = 0;
int gen_vp_node_count = 0;

namespace {

char* cwd_cache = nullptr;
size_t cwd_cache_room = 0;

constexpr int kOpenRetries = 10;
constexpr uint64_t kMaxCount32 = 0xFFFFFFFFull;
constexpr int64_t kMaxPlainSize = 0xFFFFFFFFll;

// Runs an open attempt again while it fails with EINTR, at most 10 more
// times; the error number is cleared before each attempt.
template <typename Attempt, typename Failed>
auto retry_open(Attempt attempt, Failed failed) {
  // A stale EINTR left by an earlier call would otherwise pass for the error of this attempt and
  // cause needless retries.
  errno = 0;
  auto r = attempt();
  for (int i = 0; i < kOpenRetries && failed(r) && errno == EINTR; ++i) {
    errno = 0;
    r = attempt();
  }
  return r;
}

// A count that does not fit 32 bits is reported and clamped to the largest
// count that does, so that a call of exactly 4 GiB still moves data.
uint64_t clamp_count(uint64_t count, const char* what) {
  if (count <= kMaxCount32) return count;
  gen_error("%s(): count exceeds unsigned 32-bit range", what);
  return kMaxCount32;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path as the directory test and creation see it: a drive or share root
// gets a trailing separator, any other path loses one trailing separator.
char* corrected_dir_path(const char* path) {
  size_t n = std::strlen(path);
  // Two spare bytes: one for the separator a root may gain, one for the NUL. The caller frees the
  // copy with gen_hook_free.
  char* copy = static_cast<char*>(gen_hook_zalloc(1, n + 2));
  std::memcpy(copy, path, n);
  // A single character such as "/" stays as it is, since stripping it would leave an empty path.
  if (n < 2) return copy;
  if (gen_is_volume_root(copy, static_cast<int>(n))) {
    // "C:" becomes "C:\" here and "C:\" is kept, while "C:\dir\" goes to the other branch and
    // becomes "C:\dir".
    if (!gen_is_sep(copy[n - 1])) copy[n] = '\\';
  } else if (gen_is_sep(copy[n - 1])) {
    copy[n - 1] = 0;
  }
  return copy;
}

int plain_stat_limited(int result, GenStat* record) {
  // The record is already filled at this point, so size64 holds the true size even though the call
  // fails with ERANGE.
  if (result == 0 && record->size64 > kMaxPlainSize) {
    errno = ERANGE;
    return -1;
  }
  return result;
}

}  // namespace

// The 32-bit size field keeps only the low bits: a file of 5 GiB shows 0x40000000 there and its
// full length in size64.
GenStat* gen_stat_from_crt(GenStat* out, const PlatStat* record) {
  std::memset(out, 0, sizeof *out);
  out->device = record->device;
  out->mode = static_cast<int32_t>(record->mode);
  out->links = static_cast<int32_t>(record->links);
  out->uid = static_cast<int32_t>(record->uid);
  out->gid = static_cast<int32_t>(record->gid);
  out->rdev = record->rdev;
  out->size = static_cast<int32_t>(record->size);
  out->atime = record->atime;
  out->mtime = record->mtime;
  out->ctime = record->ctime;
  out->inode = record->inode;
  out->size64 = record->size;
  return out;
}

// The record is cleared first and out is filled on failure too, so a caller must look at the
// result before using the fields.
int gen_stat_exact(const char* path, GenStat* out) {
  PlatStat record;
  std::memset(&record, 0, sizeof record);
  int r = path ? plat_stat(path, &record) : -1;
  if (!path) errno = EINVAL;
  // Only a regular file has a size to correct; opening a FIFO or a device
  // could block or act on the device.
  if (r == 0 && (record.mode & GEN_S_IFMT) == GEN_S_IFREG) {
    // The probe below may change errno although the status call succeeded, so the old value is put
    // back afterwards.
    int saved = errno;
    if (FILE* f = V_raw_fopen(path, "rb")) {
      // The end position replaces the recorded size when the two differ. If the open, the seek or
      // ftell fails, the recorded size stays.
      if (std::fseek(f, 0, SEEK_END) == 0) {
        long pos = std::ftell(f);
        if (pos >= 0 && pos != record.size) record.size = pos;
      }
      gen_fclose(f);
    }
    errno = saved;
  }
  gen_stat_from_crt(out, &record);
  return r;
}

// The size is the platform's own here: measuring it by a seek would move the caller's position in
// the file.
int gen_fstat(int fd, GenStat* out) {
  PlatStat record;
  std::memset(&record, 0, sizeof record);
  int r = plat_fstat(fd, &record);
  gen_stat_from_crt(out, &record);
  return r;
}

int64_t gen_file_size64(const char* path) {
  GenStat st;
  if (!path || gen_stat_exact(path, &st) != 0) return -1;
  return st.size64;
}

// At most 4294967295 bytes move in one call, so a caller with a larger count must continue with
// the rest.
int64_t gen_read(int fd, void* buffer, uint64_t count) {
  return plat_read(fd, buffer, clamp_count(count, "gen_read"));
}

int64_t gen_write(int fd, const void* data, uint64_t count) {
  return plat_write(fd, data, clamp_count(count, "gen_write"));
}

// For a null path, this and the other V_raw calls that take a path and return an int give -1
// without a platform call and leave errno as it was.
int V_raw_access(const char* path, int mode) { return path ? plat_access(path, mode) : -1; }

int V_raw_chdir(const char* path) { return path ? plat_chdir(path) : -1; }

int V_raw_creat(const char* path, int permission) {
  return path ? plat_creat(path, static_cast<unsigned>(permission)) : -1;
}

int V_raw_open(const char* path, int flags, int permission) {
  if (!path) return -1;
  return retry_open([&] { return plat_open(path, flags, static_cast<unsigned>(permission)); },
                    [](int fd) { return fd < 0; });
}

FILE* V_raw_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return retry_open([&] { return plat_fopen(path, mode); }, [](FILE* f) { return f == nullptr; });
}

FILE* V_raw_freopen(const char* path, const char* mode, FILE* stream) {
  if (!path || !mode || !stream) return nullptr;
  return retry_open([&] { return plat_freopen(path, mode, stream); }, [](FILE* f) { return f == nullptr; });
}

int V_raw_stat(const char* path, GenStat* record) {
  if (!path || !record) return -1;
  return plain_stat_limited(gen_stat_exact(path, record), record);
}

int V_raw_fstat(int fd, GenStat* record) {
  if (fd < 0 || !record) return -1;
  return plain_stat_limited(gen_fstat(fd, record), record);
}

int V_raw_unlink(const char* path) { return path ? plat_unlink(path) : -1; }

int V_raw_stub() { return -1; }

int gen_fclose(FILE* stream) {
  // During exit the stream is left unclosed and success is reported. A null stream counts as
  // closed too.
  if (!stream || gen_exiting) return 0;
  return std::fclose(stream);
}

void gen_set_stream_inheritable(FILE* stream, int flag) { plat_set_stream_inheritable(stream, flag != 0); }

// Gives 1 for a directory, 0 for anything else including a missing path, and -1 for null or "".
// Compare with 1, because -1 also counts as true in a condition.
int gen_isdir(const char* path) {
  if (!path || !*path) return -1;
  char* p = corrected_dir_path(path);
  int result;
  // With an active viewpath the attribute lookup is skipped, and -1 sends the test to the status
  // call. A failed lookup takes the same route.
  int64_t attrs = gen_viewpath_active() ? -1 : plat_file_attributes(p);
  if (attrs >= 0) {
    result = (attrs & PLAT_ATTR_DIRECTORY) ? 1 : 0;
  } else {
    GenStat st;
    result = (gen_stat_exact(p, &st) == 0 && (st.mode & GEN_S_IFMT) == GEN_S_IFDIR) ? 1 : 0;
  }
  gen_hook_free(p);
  return result;
}

int gen_isdir_int(const char* path) { return gen_isdir(path); }

int gen_isdir_in(const char* dir, const char* name) {
  char* path = gen_path_join_rel(dir, name);
  int result = gen_isdir(path);
  gen_hook_free(path);
  return result;
}

int gen_mkdir_raw(const char* path, int) {
  if (path) return plat_mkdir(path);
  errno = EINVAL;
  return -1;
}

int gen_mkdir(const char* path, int mode) {
  if (!path || !*path) return -1;
  char* p = corrected_dir_path(path);
  int r = gen_mkdir_raw(p, mode);
  // An existing directory counts as success, but an existing file of that name stays a failure.
  if (r != 0 && errno == EEXIST) r = gen_isdir(p) == 1 ? 0 : -1;
  gen_hook_free(p);
  return r;
}

const char* gen_cwd_cache() { return cwd_cache ? cwd_cache : ""; }

void gen_cwd_cache_set(const char* dir) {
  // Gives the cache back when the image that holds it is unloaded, so that
  // each load of a module does not leave one behind.
  struct CacheOwner {
    ~CacheOwner() {
      gen_hook_free(cwd_cache);
      cwd_cache = nullptr;
      cwd_cache_room = 0;
    }
  };
  static CacheOwner owner;
  size_t n = std::strlen(dir);
  // The room includes the NUL: with a room of 10, a directory of 9 bytes is stored in place and
  // one of 10 bytes gets a new buffer of 11.
  if (n >= cwd_cache_room) {
    gen_hook_free(cwd_cache);
    cwd_cache_room = n + 1;
    cwd_cache = static_cast<char*>(gen_hook_zalloc(1, cwd_cache_room));
  }
  std::memcpy(cwd_cache, dir, n + 1);
}

void gen_getcwd_reset() {
  // Only the text is emptied. The buffer and its room stay for the next gen_cwd_cache_set.
  if (cwd_cache) cwd_cache[0] = 0;
}

// Returns allocated memory that the caller must free. When the platform cannot resolve the path,
// the result is a plain copy of the input, so a non-null result does not prove that the path was
// resolved.
char* gen_os_fullpath(const char* path) {
  if (!path) return nullptr;
  // The first call only measures, so that a long result is never cut.
  size_t n = plat_full_path(path, nullptr, 0);
  char* result;
  if (n == static_cast<size_t>(-1)) {
    result = static_cast<char*>(gen_memdup(path, std::strlen(path) + 1));
  } else {
    result = static_cast<char*>(gen_hook_zalloc(1, n + 1));
    plat_full_path(path, result, n + 1);
  }
  // Raises a lower-case drive letter so that "c:\src" and "C:\src" come out alike. A text of just
  // two characters is left alone.
  if (std::strlen(result) > 2 && is_letter(result[0]) && result[1] == ':' && result[0] >= 'a') {
    result[0] = static_cast<char>(result[0] - 'a' + 'A');
  }
  return result;
}

bool gen_is_volume_root(const char* text, int n) {
  if (!text || n <= 0) return false;
  if (is_letter(text[0]) && n >= 2 && text[1] == ':') return n == 2 || n == 3;
  if (n < 2 || !gen_is_sep(text[0]) || !gen_is_sep(text[1])) return false;
  int first = -1;
  for (int i = 2; i < n; ++i) {
    if (gen_is_sep(text[i])) {
      first = i;
      break;
    }
  }
  // A share root needs a server and a share: "\\srv\" fails here because its separator ends the
  // text. "\\srv\share\" passes the loop below, which allows a further separator only at the last
  // position, so "\\srv\share\dir" fails there.
  if (first < 0 || first == n - 1) return false;
  for (int i = first + 1; i < n; ++i) {
    if (gen_is_sep(text[i]) && i != n - 1) return false;
  }
  return true;
}

// Both conditions must hold, so a set gen_vp_active without any node still counts as inactive.
int gen_viewpath_active() { return (gen_vp_active && gen_vp_node_count > 0) ? 1 : 0; }
