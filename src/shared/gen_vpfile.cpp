#include "gen_vpfile.h"

#include <cerrno>

#include "gen_path.h"
#include "gen_string.h"
#include "gen_viewpath.h"
#include "indgen.h"

namespace {

constexpr int kRead = 4;
constexpr int kWrite = 2;
constexpr int kExecute = 1;
constexpr int kOwnerReadWrite = 0600;

bool missing_error() { return errno == ENOENT || errno == ENOTDIR; }

// The name a call works on: the node-0 name of a caret name, else a copy.
char* mapped_name(const char* path) {
  char* mapped = V_map_caret(path);
  return mapped ? mapped : gen_strdup(path);
}

int open_kind(int flags) {
  if ((flags & 3) == PLAT_O_RDWR || (flags & PLAT_O_APPEND)) return V_KIND_WRITE;
  if ((flags & 3) == PLAT_O_WRONLY) return V_is_slow() ? V_KIND_WRITE : V_KIND_CREATE;
  return V_KIND_READ;
}

int fopen_kind(const char* mode) {
  bool write_only = false;
  for (const char* c = mode; *c; ++c) {
    switch (*c) {
      case 'b': case 'c': case 'n': case 'r': case 't': break;
      case 'w': write_only = true; break;
      default: return V_KIND_WRITE;
    }
  }
  if (!write_only) return V_KIND_READ;
  return V_is_slow() ? V_KIND_WRITE : V_KIND_CREATE;
}

// The mode tested on nodes 1..n-1 for the path's relative part, until a test
// succeeds or fails for a reason other than absence; r when there is no
// relative part.
int access_lower(const char* path, int mode, int r) {
  char* rel = V_relative_part(path);
  for (int i = 1; rel && i < gen_vp_node_count; ++i) {
    char* candidate = gen_path_join(V_node(i), rel);
    r = V_raw_access(candidate, mode);
    gen_hook_free(candidate);
    if (r == 0 || !missing_error()) break;
  }
  int saved = errno;
  gen_hook_free(rel);
  errno = saved;
  return r;
}

int access_active(const char* path, int mode) {
  int r = V_raw_access(path, mode);
  if (r == 0 || !missing_error()) return r;
  if (!(mode & kWrite)) return access_lower(path, mode, r);
  // Writing a lower-node file copies it into node 0, so it counts as writable.
  int saved = errno;
  if (access_active(path, 0) == 0) return 0;
  errno = saved;
  return r;
}

int stat_active(const char* path, GenStat* st) {
  int r = V_raw_stat(path, st);
  if (r != -1) return r;
  char* rel = V_relative_part(path);
  for (int i = 1; rel && i < gen_vp_node_count && r < 0; ++i) {
    char* candidate = gen_path_join(V_node(i), rel);
    r = V_raw_stat(candidate, st);
    gen_hook_free(candidate);
  }
  int saved = errno;
  gen_hook_free(rel);
  errno = saved;
  return r;
}

// A failed create whose directory exists only in a lower node gets that
// directory made in node 0 (one level) and is tried again.
int creat_active(const char* path, int permission) {
  int r = V_raw_creat(path, permission);
  if (r >= 0) return r;
  int saved = errno;
  char* dir = gen_dirname(path);
  if (dir && V_raw_access(dir, 0) != 0 && gen_access(dir, 0) == 0) {
    r = V_mkdir_keep_mode(dir);
    if (r == 0) r = V_raw_creat(path, permission);
    saved = errno;
  }
  gen_hook_free(dir);
  errno = saved;
  return r;
}

int unlink_active(const char* path) {
  int r = V_raw_unlink(path);
  if (r >= 0) return r;
  int saved = errno;
  GenStat st;
  bool lower_only = gen_stat(path, &st) == 0 && V_raw_stat(path, &st) != 0;
  errno = lower_only ? EPERM : saved;
  return r;
}

int chdir_active(const char* path) {
  if (!*path) return -1;
  int r = V_raw_chdir(path);
  if (r == 0) {
    V_set_cwd(path);
    return r;
  }
  GenStat st;
  if (V_stat(path, &st) != 0) {
    errno = ENOENT;
  } else if ((st.mode & GEN_S_IFMT) != GEN_S_IFDIR) {
    errno = ENOTDIR;
  } else if (V_mkdir_keep_mode(path) != 0) {
    errno = EPERM;
  } else if ((r = V_raw_chdir(path)) == 0) {
    V_set_cwd(path);
  }
  return r;
}

// Runs call on the mapped name, freeing it after and keeping errno.
template <typename Call>
auto with_mapped(const char* path, Call call) {
  char* name = mapped_name(path);
  auto r = call(name);
  int saved = errno;
  gen_hook_free(name);
  errno = saved;
  return r;
}

// Runs call on the name that resolution gives for kind; null resolution (a
// lower file that could not be copied into node 0) fails the call.
template <typename Call, typename Failure>
auto with_resolved(const char* path, int kind, Call call, Failure failure) {
  char* name = V_resolve(path, kind);
  if (!name) return failure;
  auto r = call(name);
  int saved = errno;
  gen_hook_free(name);
  errno = saved;
  return r;
}

}  // namespace

int gen_access(const char* path, int mode) {
  if (!path) return -1;
  if (mode & kExecute) mode = (mode & ~kExecute) | kRead;
  if (!gen_viewpath_active()) return V_raw_access(path, mode);
  return with_mapped(path, [&](const char* p) { return access_active(p, mode); });
}

int gen_access_read(const char* path, int mode) { return gen_access(path, mode & ~kWrite); }

int gen_stat(const char* path, GenStat* st) {
  if (!path || !st) return -1;
  if (!gen_viewpath_active()) return V_raw_stat(path, st);
  return with_mapped(path, [&](const char* p) { return stat_active(p, st); });
}

int gen_open(const char* path, int flags, int permission) {
  if (!path) return -1;
  if (!gen_vp_active) return V_raw_open(path, flags, permission);
  return with_resolved(
      path, open_kind(flags), [&](const char* p) { return V_raw_open(p, flags, permission); }, -1);
}

FILE* gen_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  FILE* f = gen_vp_active ? with_resolved(
                                path, fopen_kind(mode), [&](const char* p) { return V_raw_fopen(p, mode); },
                                static_cast<FILE*>(nullptr))
                          : V_raw_fopen(path, mode);
  if (f) gen_set_stream_inheritable(f, 0);
  return f;
}

FILE* gen_freopen(const char* path, const char* mode, FILE* stream) {
  if (!path || !mode || !stream) return nullptr;
  if (!gen_vp_active) return V_raw_freopen(path, mode, stream);
  char* name = V_resolve(path, fopen_kind(mode));
  if (!name) {
    // As after a reopen that fails, the stream is closed: the caller is left
    // with nothing to close.
    int saved = errno;
    gen_fclose(stream);
    errno = saved;
    return nullptr;
  }
  FILE* f = V_raw_freopen(name, mode, stream);
  int saved = errno;
  gen_hook_free(name);
  errno = saved;
  return f;
}

int gen_creat(const char* path, int permission) {
  if (!path) return -1;
  permission &= kOwnerReadWrite;
  if (!gen_viewpath_active()) return V_raw_creat(path, permission);
  return with_mapped(path, [&](const char* p) { return creat_active(p, permission); });
}

int gen_unlink(const char* path) {
  if (!path) return -1;
  if (!gen_viewpath_active()) return V_raw_unlink(path);
  return with_mapped(path, [&](const char* p) { return unlink_active(p); });
}

int gen_chdir(const char* path) {
  gen_getcwd_reset();
  if (!path) return -1;
  if (!gen_viewpath_active()) return V_raw_chdir(path);
  return with_mapped(path, [&](const char* p) { return chdir_active(p); });
}

int gen_file_size(const char* path) {
  GenStat st;
  return gen_stat(path, &st) == 0 ? st.size : -1;
}
