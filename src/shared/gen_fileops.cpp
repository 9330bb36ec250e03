#include "gen_fileops.h"

#include <cerrno>
#include <cstring>

#include "gen_diriter.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_tempname.h"
#include "gen_viewpath.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"
#include "plat_dir.h"
#include "plat_file.h"

namespace {

constexpr int kCopyBlock = 8192;
constexpr int kPermissionBits = 07777;
constexpr int kDefaultMode = 0664;
constexpr int kReadRetries = 10;

// Keeps errno across the calls of a scope.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : m_saved(errno) {}
  ~ErrnoKeeper() { errno = m_saved; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int m_saved;
};

// The full path of a name in a new string, one trailing separator dropped;
// null when it cannot be made or does not fit 5 times the name plus 1024.
char* full_name(const char* name) {
  size_t size = 5 * std::strlen(name) + 1024;
  char* buf = static_cast<char*>(gen_hook_zalloc(1, size));
  size_t n = plat_full_path(name, buf, size);
  if (n == static_cast<size_t>(-1) || n >= size) {
    gen_hook_free(buf);
    return nullptr;
  }
  if (n > 0 && gen_is_sep(buf[n - 1])) buf[n - 1] = 0;
  return buf;
}

int stat_of(const char* path, GenStat* st) { return path ? gen_stat_exact(path, st) : -1; }

int set_mode(const char* path, int mode) { return plat_chmod(path, static_cast<unsigned>(mode & kPermissionBits)); }

// Runs change on the mode (0: the file's own, or 0664) and sets the result;
// gives the file's mode before the change.
int change_mode(const char* path, int mode, int (*change)(int)) {
  if (!path) return 0;
  int old = gen_file_mode(path, &mode);
  set_mode(path, change(mode));
  return old;
}

// Reads of the copies and comparisons are repeated a bounded number of times
// while they are interrupted or refused with EINVAL.
constexpr PlatRetry kReadRetry = {kReadRetries, EINVAL};

// True when the target names the file already open as source_fd (the same
// file, a hard link or a link to it): copying would truncate the source.
bool is_same_file_as(int source_fd, const char* target) {
  PlatStat s{}, t{};
  return plat_fstat(source_fd, &s) == 0 && plat_stat(target, &t) == 0 && s.device == t.device &&
         s.inode == t.inode;
}

// Copies to the end of the file. A copy that ends before the source's size
// (the file ended early) fails like a read error. The library's reads and
// writes and the runtime's plain ones are the same calls here.
bool copy_blocks(int from, int to) {
  char block[kCopyBlock];
  int64_t total = 0;
  for (;;) {
    int64_t n = plat_read_retry(from, block, sizeof block, kReadRetry);
    if (n < 0) return false;
    if (n == 0) break;
    if (plat_write_all(to, block, static_cast<size_t>(n)) != n) return false;
    total += n;
  }
  PlatStat st{};
  if (plat_fstat(from, &st) == 0 && st.size > total) {
    errno = EIO;
    return false;
  }
  return true;
}

// Where a copy failed before any data moved, for the force variant's errno.
enum class CopyStage { none, open_source, create_target };

// The permission bits a copy gives its target: none (the target keeps what
// it has or gets on creation), or the source's.
struct CopyMode {
  bool from_source;
  int source_bits;
};

// The name that creating target works on: the node-0 name of a caret name.
char* creation_name(const char* target) {
  char* mapped = V_map_caret(target);
  return mapped ? mapped : gen_strdup(target);
}

// Whether an existing target is replaced whole by a renamed complete copy:
// a regular file (not a link) that may be written, in a directory that
// takes a new file. Its status goes to st.
bool replaceable(const char* name, PlatStat* st) {
  if (plat_lstat(name, st) != 0 || !plat_mode_is_regular(st->mode) || V_raw_access(name, 2) != 0) return false;
  char* dir = gen_dirname(name);
  bool writable = V_raw_access(dir && *dir ? dir : ".", 2) == 0;
  gen_hook_free(dir);
  return writable;
}

// Copies into a new file beside the target and renames it over the target
// once it is complete: a failed copy leaves the target as it was. The new
// file has the target's permission bits, or the source's when asked.
int copy_replacing(int from, const char* name, const PlatStat& target, CopyMode mode, CopyStage* failed_at) {
  char* temp = nullptr;
  int to = gen_create_tempfile(name, "cpy", &temp);
  if (to < 0) return -1;
  *failed_at = CopyStage::none;
  int bits = mode.from_source ? mode.source_bits : static_cast<int>(target.mode) & kPermissionBits;
  bool ok = copy_blocks(from, to) && plat_fchmod(to, static_cast<unsigned>(bits)) == 0;
  int saved = errno;
  if (plat_close(to) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && plat_rename(temp, name) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) V_raw_unlink(temp);
  gen_hook_free(temp);
  errno = saved;
  return ok ? 0 : -1;
}

// Copies onto the target in place (created, or truncated). A failure after
// the target was opened removes it, so that no partial target remains. The
// mode is set on the open file, never by name: a file the copy created gets
// the source's bits, a file it only wrote (one reached through a link, say)
// keeps at most the bits it had.
int copy_in_place(int from, const char* target, const char* name, bool force, CopyMode mode, CopyStage* failed_at) {
  PlatStat before{};
  bool existed = plat_stat(name, &before) == 0;
  int to = gen_creat(target, 0666);
  if (to < 0 && force) {
    gen_force_unlink(target);
    existed = false;
    to = gen_creat(target, 0666);
  }
  if (to < 0) return -1;
  *failed_at = CopyStage::none;
  bool ok = copy_blocks(from, to);
  int saved = errno;
  if (ok && mode.from_source) {
    int bits = existed ? mode.source_bits & static_cast<int>(before.mode) & kPermissionBits : mode.source_bits;
    plat_fchmod(to, static_cast<unsigned>(bits));
  }
  if (plat_close(to) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) return 0;
  gen_force_unlink(target);
  errno = saved;
  return -1;
}

// Copies source onto target, giving it the mode asked for. A failed copy
// leaves no partial target, and an existing target that can be replaced
// whole stays as it was.
int copy_core(const char* source, const char* target, bool force, bool take_mode, CopyStage* failed_at) {
  *failed_at = CopyStage::open_source;
  if (!source || !target) return -1;
  if (gen_isdir(source) == 1) {
    errno = EISDIR;
    return -1;
  }
  int from = gen_open(source, PLAT_O_RDONLY | PLAT_O_BINARY, 0);
  if (from < 0) return -1;
  *failed_at = CopyStage::create_target;
  if (is_same_file_as(from, target)) {
    plat_close(from);
    errno = EINVAL;
    return -1;
  }
  PlatStat source_st{};
  CopyMode mode{take_mode, 0};
  if (plat_fstat(from, &source_st) == 0) {
    mode.source_bits = static_cast<int>(source_st.mode) & kPermissionBits;
  } else {
    mode.from_source = false;
  }
  char* name = creation_name(target);
  PlatStat existing{};
  int r = replaceable(name, &existing) ? copy_replacing(from, name, existing, mode, failed_at)
                                       : copy_in_place(from, target, name, force, mode, failed_at);
  ErrnoKeeper keep;
  gen_hook_free(name);
  plat_close(from);
  return r;
}

// A rename that failed for a reason of the source: deleting the target
// cannot help it and would lose the target.
bool rename_failed_by_source(const char* source) {
  ErrnoKeeper keep;
  int err = errno;
  if (err == EXDEV || V_raw_access(source, 0) != 0) return true;
  if (err != EACCES && err != EPERM) return false;
  char* dir = gen_dirname(source);
  bool locked = V_raw_access(dir && *dir ? dir : ".", 2) != 0;
  gen_hook_free(dir);
  return locked;
}

int remove_files_matching(const char* dir, const char* ext, const char* const keep[3]) {
  GenDirIter it;
  if (gen_diriter_open(&it, dir)) {
    gen_diriter_set_filter(&it, 0, ext);
    gen_diriter_set_options(&it, 1, 1, 0);
    while (gen_diriter_next(&it)) {
      bool kept = false;
      for (int i = 0; keep && i < 3; ++i) kept = kept || (keep[i] && !std::strcmp(keep[i], it.path));
      if (!kept) gen_force_unlink(it.path);
    }
  }
  gen_diriter_close(&it);
  return 0;
}

int remove_read_bits(int m) { return m & 0733; }
int remove_write_bits(int m) { return m & 0555; }
int add_read_bits(int m) { return m | 0440; }
int add_write_bits(int m) { return m | 0220; }
int add_read_write_bits(int m) { return m | 0660; }
int owner_write_bits(int m) { return (m & 0555) | 0200; }

}  // namespace

bool gen_path_exists(const char* path) {
  ErrnoKeeper keep;
  return gen_access(path, 0) == 0;
}

int gen_exe_exists(const char* name) {
  if (!name || !*name) return -1;
  char* file = gen_path_ext(name) ? gen_strdup(name) : gen_strcat_new(name, ".exe");
  int64_t attrs = plat_file_attributes(file);
  gen_hook_free(file);
  if (attrs < 0) return -1;
  return (attrs & PLAT_ATTR_DIRECTORY) ? 0 : 1;
}

int gen_symlinks_supported() { return 0; }

int gen_readlink(const char*, char*, int) { return -1; }

int gen_unsupported_op() { return -1; }

bool gen_is_vcs_name(const char* name) {
  return name && (!std::strcmp(name, "CVS") || !std::strcmp(name, "kvd.log") || !std::strcmp(name, ".svn"));
}

bool gen_same_file(const char* a, const char* b) {
  if (!a || !b) return a == b;
  if (gen_strcasecmp(a, b) == 0) return true;
  char* fa = full_name(a);
  char* fb = full_name(b);
  bool same = fa && fb && std::strlen(fa) == std::strlen(fb) && gen_strcasecmp(fa, fb) == 0;
  gen_hook_free(fa);
  gen_hook_free(fb);
  return same;
}

int gen_same_path(const char* a, const char* b) { return gen_same_file(a, b) ? 1 : 0; }

int gen_same_file_quick(const char* a, const char* b) {
  const char* ba = gen_basename(a);
  const char* bb = gen_basename(b);
  if (ba && bb && *ba && *bb && gen_strcasecmp(ba, bb) != 0) return 0;
  return gen_same_path(a, b);
}

int gen_files_differ(const char* a, const char* b) {
  GenStat sa, sb;
  int fa = stat_of(a, &sa) == 0 ? gen_open(a, PLAT_O_RDONLY | PLAT_O_BINARY, 0) : -1;
  if (fa < 0) {
    gen_error("Could not open file: %s", a ? a : "");
    return -1;
  }
  int fb = stat_of(b, &sb) == 0 ? gen_open(b, PLAT_O_RDONLY | PLAT_O_BINARY, 0) : -1;
  if (fb < 0) {
    gen_error("Could not open file: %s", b ? b : "");
    plat_close(fa);
    return -1;
  }
  int result = sa.size64 != sb.size64 ? 1 : -2;
  char block_a[kCopyBlock];
  char block_b[kCopyBlock];
  while (result == -2) {
    int64_t n = plat_read_retry(fa, block_a, sizeof block_a, kReadRetry);
    if (n <= 0) {
      result = n == 0 ? 0 : -1;
    } else if (plat_read_full(fb, block_b, static_cast<size_t>(n), kReadRetry) != n) {
      result = -1;
    } else if (std::memcmp(block_a, block_b, static_cast<size_t>(n)) != 0) {
      result = 1;
    }
  }
  plat_close(fa);
  plat_close(fb);
  return result;
}

int gen_is_newer(const char* a, const char* b) {
  GenStat sa, sb;
  if (stat_of(a, &sa) != 0) return -1;
  if (stat_of(b, &sb) != 0) return 1;
  return sb.mtime < sa.mtime ? 1 : 0;
}

int gen_modified_after(const char* path, int64_t time) {
  GenStat st;
  if (stat_of(path, &st) != 0) return -1;
  return st.mtime > time ? 1 : 0;
}

int gen_set_file_times(const char* path, int64_t atime, int64_t mtime, int now) {
  return path ? plat_set_file_times(path, atime, mtime, now != 0) : -1;
}

int gen_copy_file_times(const char* source, const char* target) {
  ErrnoKeeper keep;
  GenStat st;
  if (stat_of(source, &st) != 0) return -1;
  return gen_set_file_times(target, st.atime, st.mtime, 0);
}

int gen_touch(const char* path) {
  if (!path) return -1;
  int fd = gen_open(path, PLAT_O_CREAT | PLAT_O_EXCL, 0666);
  if (fd >= 0) {
    plat_close(fd);
    return 0;
  }
  if (errno != EEXIST) return -1;
  errno = 0;
  int r = gen_set_file_times(path, 0, 0, 1);
  if (r == 0 || errno != EACCES) return r;
  int old = gen_chmod_add_read_write(path, 0);
  r = gen_set_file_times(path, 0, 0, 1);
  ErrnoKeeper keep;
  set_mode(path, old);
  return r;
}

int gen_file_mode(const char* path, int* mode) {
  GenStat st;
  bool known = stat_of(path, &st) == 0;
  int found = known ? st.mode & kPermissionBits : 0;
  if (mode && *mode == 0) *mode = known ? found : kDefaultMode;
  return found;
}

int gen_chmod_remove_read(const char* path, int mode) { return change_mode(path, mode, remove_read_bits); }

int gen_chmod_remove_write(const char* path, int mode) { return change_mode(path, mode, remove_write_bits); }

int gen_chmod_add_read(const char* path, int mode) { return change_mode(path, mode, add_read_bits); }

int gen_chmod_add_write(const char* path, int mode) { return change_mode(path, mode, add_write_bits); }

int gen_chmod_add_read_write(const char* path, int mode) { return change_mode(path, mode, add_read_write_bits); }

int gen_chmod_owner_write(const char* path, int mode) { return change_mode(path, mode, owner_write_bits); }

int gen_make_executable(const char* path) {
  if (!path) return 0;
  int old = gen_file_mode(path, nullptr);
  set_mode(path, old | 0110);
  return old;
}

int gen_copy_file_mode(const char* target, const char* source) {
  GenStat st;
  if (!target || stat_of(source, &st) != 0) return 0;
  int mode = st.mode & kPermissionBits;
  set_mode(target, mode);
  return mode;
}

int gen_mkdir_p(const char* path, int mode) {
  if (!path) return -1;
  char* dir = gen_dirname(path);
  if (dir && std::strcmp(dir, path) != 0 && gen_isdir(dir) <= 0) gen_mkdir_p(dir, mode);
  gen_hook_free(dir);
  return gen_mkdir(path, mode);
}

int gen_mkdir_tree(const char* path, int mode) {
  if (!path || !*path || gen_isdir(path) != 0) return 1;
  char* dir = gen_dirname(path);
  bool ok = !dir || !std::strcmp(dir, path) || gen_mkdir_tree(dir, mode);
  gen_hook_free(dir);
  return (ok && gen_mkdir(path, mode) == 0) ? 1 : 0;
}

int gen_force_unlink(const char* path) {
  if (gen_isdir(path) != 0) return -1;
  if (gen_unlink(path) == 0) return 0;
  int old = gen_chmod_add_read_write(path, 0);
  int r = gen_unlink(path);
  if (r != 0) {
    ErrnoKeeper keep;
    set_mode(path, old);
  }
  return r;
}

int gen_remove_tree(const char* dir, int remove_self) {
  if (!dir) return remove_self ? -1 : 0;
  GenDirIter it;
  if (gen_diriter_open(&it, dir)) {
    while (gen_diriter_next(&it)) {
      if (it.find_data->attributes & PLAT_DIR_ATTR_LINK) {
        gen_unlink(it.path);
      } else if (it.is_dir) {
        gen_remove_tree_all(it.path);
      } else {
        gen_force_unlink(it.path);
      }
    }
  }
  gen_diriter_close(&it);
  return remove_self ? plat_rmdir(dir) : 0;
}

int gen_remove_tree_all(const char* dir) { return gen_remove_tree(dir, 1); }

int gen_empty_dir(const char* dir) {
  gen_remove_tree(dir, 0);
  return 0;
}

int gen_remove_files(const char* dir) { return remove_files_matching(dir, nullptr, nullptr); }

int gen_remove_files_with_ext(const char* dir, const char* ext) {
  return ext ? remove_files_matching(dir, ext, nullptr) : 0;
}

int gen_remove_files_except(const char* dir, const char* keep1, const char* keep2, const char* keep3) {
  const char* const keep[3] = {keep1, keep2, keep3};
  return remove_files_matching(dir, nullptr, keep);
}

int gen_move_file(const char* source, const char* target) {
  if (!source || !target || gen_isdir(target) == 1 || gen_isdir(source) != 0) return -1;
  if (plat_rename(source, target) == 0) return 0;
  if (rename_failed_by_source(source)) return -1;
  gen_force_unlink(target);
  return plat_rename(source, target);
}

int gen_move_or_copy(const char* source, const char* target) {
  if (gen_move_file(source, target) == 0) return 0;
  if (gen_copy_file_full(source, target) != 0) return -1;
  gen_force_unlink(source);
  return 0;
}

int gen_move_files(const char* source_dir, const char* target_dir, const char* ext) {
  if (!ext) return 0;
  GenDirIter it;
  if (gen_diriter_open(&it, source_dir)) {
    gen_diriter_set_filter(&it, 0, std::strcmp(ext, "*") ? ext : nullptr);
    gen_diriter_set_options(&it, 1, 1, 0);
    while (gen_diriter_next(&it)) {
      char* target = gen_path_join(target_dir, gen_basename(it.path));
      gen_move_or_copy(it.path, target);
      gen_hook_free(target);
    }
  }
  gen_diriter_close(&it);
  return 0;
}

int gen_copy_file_raw(const char* source, const char* target) {
  CopyStage stage;
  return copy_core(source, target, false, false, &stage);
}

int gen_copy_file(const char* source, const char* target) {
  CopyStage stage;
  return copy_core(source, target, false, true, &stage);
}

int gen_copy_file_full(const char* source, const char* target) {
  CopyStage stage;
  return copy_core(source, target, false, true, &stage);
}

int gen_copy_file_force(const char* source, const char* target) {
  CopyStage stage;
  errno = 0;
  if (copy_core(source, target, true, true, &stage) == 0) return 0;
  if (errno == 0 && stage == CopyStage::open_source) errno = ENOENT;
  if (errno == 0 && stage == CopyStage::create_target) errno = EPERM;
  return -1;
}
