/*
 * Makes a list of directory trees (nodes) look like one tree: node 0 is where files are created
 * and changed, and the later nodes supply what it lacks. gen_viewpathing reads the switches and
 * the node list from the environment and turns the mapping on or off; V_resolve then turns a path
 * into the one to open, copying a lower file up to node 0 before a write. Relative paths are
 * resolved against a tracked current directory, which V_set_cwd must keep up to date. The state is
 * process-wide. Mapped paths are new texts that the caller frees, while V_node, V_alternate_root
 * and V_current_dir lend pointers into the state.
 */
#include "gen_viewpath.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "gen_envtime.h"
#include "gen_number.h"
#include "gen_path.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"

namespace {

// Sizes the arrays on the stack. V_compath and V2_compath count the components against it before
// they split a path, because split_components itself does not check.
constexpr int kMaxComponents = 128;
constexpr size_t kCopyBlock = 8192;
constexpr int32_t kPermissionBits = 0777;
constexpr int32_t kOwnerWrite = 0200;
constexpr int32_t kOwnerAll = 0700;
constexpr GenMessageCode kFatalWithErrno = GEN_MSG_WITH_ERRNO + GEN_MSG_FATAL;

// The process-wide state; the active flag and the node count live in the
// cells gen_vp_active and gen_vp_node_count.
struct ViewpathState {
  // 1 until mode 2 is accepted by gen_viewpathing.
  int slow = 1;
  int debug = 0;
  // Bit 0 makes V_get_vpath ignore the alternate root.
  int options = 0;
  char** nodes = nullptr;
  // The first list entry as it was written, kept when its full path reads differently, so that
  // paths using either spelling are recognised.
  char* alternate_root = nullptr;
  // Set when the list came from NVSRPATH: the nodes are then pairs of source and target, not
  // layers.
  int srcroot = 0;
  char* cwd = nullptr;
  // V_reset does not set this back to 1, so the list is read once per process.
  int list_unread = 1;
};
ViewpathState vp;

// V_compath's answer for an empty path, whose own buffer may have no room for ".". It is shared
// and must not be freed.
char empty_result[] = ".";

// Keeps "no lower file" apart from "a lower file that could not be copied": V_resolve goes on
// after the first and fails after the second.
enum class CopyResult { copied, nothing_to_copy, failed };

char fold_sep(char c) { return c == '\\' ? '/' : ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c); }
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool exists(const char* path) { return V_raw_access(path, 0) == 0; }
// Reads errno, so it must directly follow the failed exists call.
bool missing_error() { return errno == ENOENT || errno == ENOTDIR; }

void debug_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_info(const char* format, ...) {
  if (!vp.debug) return;
  va_list args;
  va_start(args, format);
  gen_vmessage_code(GEN_MSG_INFO, format, args);
  va_end(args);
}

// Takes ownership of text. The old text is freed first, so text must not point into it.
void replace_text(char** cell, char* text) {
  gen_hook_free(*cell);
  *cell = text;
}

// Needs a size of at least 1: with 0, size - 1 would wrap round and nothing would be cut.
void copy_cut(char* buffer, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

const char* node0() { return gen_vp_node_count > 0 ? vp.nodes[0] : nullptr; }

// The path made absolute against the tracked current directory.
char* absolute_tracked(const char* path) {
  // An absolute path is copied as it stands; only a joined one is compacted, so "x/../y" in /w
  // gives /w/y.
  if (gen_path_is_absolute(path)) return gen_strdup(path);
  char* joined = gen_path_join(vp.cwd, path);
  V_compath(joined);
  return joined;
}

// What follows node and its separators in path, compared without case and
// with '/' equal to '\'; null when path does not lie under node.
const char* under_nocase(const char* node, const char* path) {
  // With node /src/A, the path /SRC/a/x.c gives "x.c". A path shorter than the node stops at its
  // NUL, which matches no character of the node.
  size_t i = 0;
  for (; node[i]; ++i) {
    if (fold_sep(node[i]) != fold_sep(path[i])) return nullptr;
  }
  // The match must end at a component border: /src/ab does not lie under /src/a. A node that
  // itself ends in a separator has the border already.
  if (path[i] && !gen_is_sep(path[i]) && !(i > 0 && gen_is_sep(node[i - 1]))) return nullptr;
  while (gen_is_sep(path[i])) ++i;
  return path + i;
}

// The same with exact characters and only '/' as separator.
const char* under_exact(const char* node, const char* path) {
  size_t n = std::strlen(node);
  if (std::strncmp(node, path, n) != 0) return nullptr;
  if (path[n] && path[n] != '/' && !(n > 0 && node[n - 1] == '/')) return nullptr;
  while (path[n] == '/') ++n;
  return path + n;
}

// The exact prefix test: what follows node and its one '/' in path.
const char* under_prefix(const char* node, const char* path) {
  size_t n = std::strlen(node);
  if (std::strncmp(node, path, n) != 0) return nullptr;
  if (path[n] == '/') return path + n + 1;
  if (path[n] == 0 || (n > 0 && node[n - 1] == '/')) return path + n;
  return nullptr;
}

const char* rest_or_dot(const char* rest) { return *rest ? rest : "."; }

// The first of nodes 1..n-1 joined with the path's relative part that exists,
// or whose existence test fails for a reason other than absence.
char* lower_candidate(const char* path) {
  char* rel = V_relative_part(path);
  if (!rel) return nullptr;
  char* found = nullptr;
  for (int i = 1; i < gen_vp_node_count && !found; ++i) {
    char* candidate = gen_path_join(vp.nodes[i], rel);
    // A candidate that fails with, say, a permission error is returned all the same, so that the
    // caller's open reports that error and a deeper node's file does not quietly take its place.
    if (exists(candidate) || !missing_error()) {
      found = candidate;
    } else {
      gen_hook_free(candidate);
    }
  }
  gen_hook_free(rel);
  if (found) debug_info("Located file: %s", found);
  return found;
}

// Stricter than lower_candidate: an existence test that fails for whatever reason counts as not
// there.
bool exists_in_lower(const char* path) {
  char* rel = V_relative_part(path);
  bool found = false;
  for (int i = 1; rel && i < gen_vp_node_count && !found; ++i) {
    char* candidate = gen_path_join(vp.nodes[i], rel);
    found = exists(candidate);
    gen_hook_free(candidate);
  }
  gen_hook_free(rel);
  return found;
}

bool copy_blocks(int in, int out) {
  char block[kCopyBlock];
  for (;;) {
    int64_t n = gen_read(in, block, sizeof block);
    if (n == 0) return true;
    // A short write also ends the copy as failed.
    if (n < 0 || gen_write(out, block, static_cast<uint64_t>(n)) != n) return false;
  }
}

// Makes the missing directory of a node-0 path (one level) when a lower node
// has it; false when no node has it, so that there is nothing to copy.
bool make_parent_in_root(const char* path) {
  char* dir = gen_dirname(path);
  bool missing = dir && !exists(dir);
  bool available = !missing || exists_in_lower(dir);
  // The result is not looked at: if the directory could not be made, creating the file in
  // copy_into_root fails and reports it.
  if (missing && available) V_mkdir_keep_mode(dir);
  gen_hook_free(dir);
  return available;
}

// Copies the lower node's file into the missing node-0 path. The copy gets
// the source's permission bits plus owner write, so that it can be changed.
CopyResult copy_into_root(const char* path) {
  if (!make_parent_in_root(path)) return CopyResult::nothing_to_copy;
  char* source = lower_candidate(path);
  if (!source) return CopyResult::nothing_to_copy;
  int in = V_raw_open(source, PLAT_O_RDONLY | PLAT_O_BINARY, 0);
  int saved = errno;
  // The open's errno is kept across the free, since V_resolve hands it on to its caller.
  gen_hook_free(source);
  errno = saved;
  if (in < 0) return CopyResult::failed;
  GenStat st;
  int out = -1;
  if (V_raw_fstat(in, &st) == 0) {
    // The node-0 name is missing: it is made new, never reached through a
    // link planted there (which could lead out of the tree).
    int perm = (st.mode & kPermissionBits) | kOwnerWrite;
    // A source of mode 0444 asks for 0644 here.
    out = V_raw_open(path, PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_EXCL | PLAT_O_NOFOLLOW | PLAT_O_BINARY, perm);
  }
  if (out < 0) {
    saved = errno;
    plat_close(in);
    errno = saved;
    return CopyResult::failed;
  }
  bool ok = copy_blocks(in, out);
  saved = errno;
  if (ok) debug_info("Copied file to %s", path);
  if (!ok && vp.debug) gen_message_code(kFatalWithErrno, "Unable to copy file to %s", path);
  plat_close(in);
  plat_close(out);
  // A partial copy left behind would pass the next existence test in V_resolve and hide the
  // complete lower file.
  if (!ok) V_raw_unlink(path);
  errno = saved;
  return ok ? CopyResult::copied : CopyResult::failed;
}

bool is_dot(const char* c, size_t n) { return n == 1 && c[0] == '.'; }
bool is_dotdot(const char* c, size_t n) { return n == 2 && c[0] == '.' && c[1] == '.'; }

// The '/'-separated components of a path, in a copy that the caller frees.
struct Components {
  char* text = nullptr;
  // These point into text, so they hold only until text is freed.
  const char* start[kMaxComponents];
  size_t len[kMaxComponents];
  int count = 0;
};

int count_components(const char* path) {
  int n = 0;
  for (const char* q = path; *q; ++q) {
    // A component starts at a character other than '/' that is first or follows a '/': "/a//b/"
    // has 2.
    if (*q != '/' && (q == path || q[-1] == '/')) ++n;
  }
  return n;
}

void split_components(const char* path, Components* c) {
  c->text = gen_strdup(path);
  for (char* q = c->text; *q;) {
    while (*q == '/') ++q;
    if (!*q) break;
    char* end = q;
    while (*end && *end != '/') ++end;
    c->start[c->count] = q;
    c->len[c->count++] = static_cast<size_t>(end - q);
    q = end;
  }
}

// Writes the kept components back over path, after a leading '/' when
// rooted; returns the length written.
size_t write_components(char* path, bool rooted, const char* const* start, const size_t* len, int n) {
  // Writing over path is possible because the components lie in a separate copy, and the result is
  // never longer than the old path: it holds some of the same components with single separators.
  size_t pos = 0;
  if (rooted) path[pos++] = '/';
  for (int i = 0; i < n; ++i) {
    if (i > 0) path[pos++] = '/';
    std::memmove(path + pos, start[i], len[i]);
    pos += len[i];
  }
  path[pos] = 0;
  return pos;
}

}  // namespace

void V_get_vpath() {
  if (!vp.list_unread) return;
  vp.list_unread = 0;
  gen_vp_node_count = 0;
  replace_text(&vp.alternate_root, nullptr);
  const char* value = V_getenv_vpath();
  // NVSRPATH counts only when NVPATH gives no value.
  if (!value && (value = gen_getenv_opt("NVSRPATH"))) vp.srcroot = 1;
  // A copy, because the loop cuts the list into entries in place.
  char* text = gen_strdup(value ? value : "");
  vp.nodes = static_cast<char**>(gen_hook_zalloc(V_MAX_NODES, sizeof(char*)));
  char* p = text;
  // Entries beyond V_MAX_NODES are ignored.
  while (*p && gen_vp_node_count < V_MAX_NODES) {
    char* entry = p;
    // Steps over a drive prefix so that its ':' does not end the entry: "c:/x;d:/y" gives "c:/x"
    // and "d:/y".
    if (is_ascii_alnum(p[0]) && p[1] == ':' && gen_is_sep(p[2])) p += 3;
    while (*p && *p != ':' && *p != ';') ++p;
    if (*p) *p++ = 0;
    char* node = gen_os_fullpath(entry);
    vp.nodes[gen_vp_node_count++] = node;
    debug_info("Adding viewpath node %d: %s", gen_vp_node_count, node);
    // Only the first entry can give an alternate root, and only when it is absolute and its full
    // path differs.
    if (gen_vp_node_count > 1 || !gen_path_is_absolute(entry) || std::strcmp(entry, node) == 0) continue;
    if (vp.options & 1) {
      debug_info("Ignoring alternate root: %s", entry);
    } else {
      vp.alternate_root = gen_strdup(entry);
      debug_info("Using alternate root: %s", entry);
    }
  }
  gen_hook_free(text);
}

void V_reset() {
  // Needs the old node count, so the count is cleared only after this.
  for (int i = 0; vp.nodes && i < gen_vp_node_count; ++i) gen_hook_free(vp.nodes[i]);
  gen_hook_free(vp.nodes);
  vp.nodes = nullptr;
  replace_text(&vp.cwd, nullptr);
  replace_text(&vp.alternate_root, nullptr);
  gen_vp_node_count = 0;
  gen_vp_active = 0;
}

// Mode 0 turns viewpathing off, 1 on (slow), 2 on (fast); other values report an error and turn it
// off. TVN_VP_OFF overrides modes 1 and 2, and TVN_VP_SLOW turns 2 into 1. The debug variable is
// read before the messages that depend on it, and the caller's errno is preserved.
void gen_viewpathing(int mode) {
  int saved = errno;
  if (const char* xsw = gen_getenv_opt("TVN_VP_XSW")) vp.options = static_cast<int>(gen_strtoul(xsw, nullptr, 10));
  if (gen_getenv_opt("TVN_VP_DEBUG")) vp.debug = 1;
  if (mode != 0 && gen_getenv_opt("TVN_VP_OFF")) {
    debug_info("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.", "TVN_VP_OFF");
    mode = 0;
  }
  if (mode == 2 && gen_getenv_opt("TVN_VP_SLOW")) {
    debug_info("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.", "TVN_VP_SLOW");
    mode = 1;
  }
  if (mode == 1 || mode == 2) {
    debug_info(mode == 1 ? "Viewpathing support is ON (SLOW)." : "Viewpathing support is ON (FAST).");
    vp.slow = mode == 1 ? 1 : 0;
    // A call while already active changes just the slow flag; nodes and tracked directory stay.
    if (!gen_vp_active) {
      V_get_vpath();
      // With an empty list viewpathing stays inactive, although the message above said ON.
      if (gen_vp_node_count > 0) {
        replace_text(&vp.cwd, gen_os_fullpath("."));
        gen_vp_active = 1;
      }
    }
  } else {
    if (mode != 0) gen_error("Illegal viewpath option passed to gen_viewpathing");
    debug_info("Viewpathing support is OFF.");
    V_reset();
  }
  errno = saved;
}

const char* V_getenv_vpath() { return gen_getenv_opt("NVPATH"); }

char** gen_getviewpathnodes(int* count, int) {
  gen_error("[gen_getviewpathnodes]: not implemented");
  if (count) *count = 0;
  return nullptr;
}

char* V_fullpath(const char* text, char* buffer, size_t size) {
  if (!text || !buffer || size == 0) return nullptr;
  // While viewpathing is active the text is copied unchanged; otherwise the full path is used, or
  // the text when there is none. Either is cut to size - 1 characters.
  char* full = gen_vp_active ? nullptr : gen_os_fullpath(text);
  copy_cut(buffer, size, full ? full : text);
  gen_hook_free(full);
  return buffer;
}

// The arguments must end with a null char pointer. Texts that do not fit are cut: "abc" and "defg"
// in 6 bytes give "abcde".
char* V_concat(char* buffer, size_t size, ...) {
  if (!buffer || size == 0) return buffer;
  va_list args;
  va_start(args, size);
  size_t pos = 0;
  while (const char* text = va_arg(args, const char*)) {
    // pos never exceeds size - 1, so copy_cut gets at least 1 byte, even when the buffer is full.
    copy_cut(buffer + pos, size - pos, text);
    pos += std::strlen(buffer + pos);
  }
  va_end(args);
  buffer[pos] = 0;
  return buffer;
}

// Compacts in place by text alone, without looking at links: "a/./b/../c" becomes "a/c". A ".."
// with nothing before it to remove stays, so "../x" and "/.." are unchanged. A path with too many
// components is reported and returned as it was.
char* V_compath(char* path) {
  if (!path) return nullptr;
  if (!*path) return empty_result;
  if (count_components(path) > kMaxComponents) {
    gen_error("[V_compath]: too many directory components for \"%s\"", path);
    return path;
  }
  Components c;
  split_components(path, &c);
  const char* kept[kMaxComponents];
  size_t len[kMaxComponents];
  int n = 0;
  for (int i = 0; i < c.count; ++i) {
    if (is_dot(c.start[i], c.len[i])) continue;
    if (is_dotdot(c.start[i], c.len[i]) && n > 0 && !is_dotdot(kept[n - 1], len[n - 1])) {
      --n;
      continue;
    }
    kept[n] = c.start[i];
    len[n++] = c.len[i];
  }
  // Nothing is left of "a/..", for example. The path was not empty, so its buffer has the 2 bytes
  // for ".".
  if (write_components(path, path[0] == '/', kept, len, n) == 0) std::strcpy(path, ".");
  gen_hook_free(c.text);
  return path;
}

// For absolute paths, and unlike V_compath it removes only the first stretch of "." and "..":
// "/a/../b/./c" becomes "/b/./c".
char* V2_compath(char* path) {
  if (!path) return nullptr;
  if (path[0] != '/') {
    gen_message_code(kFatalWithErrno, "INTERNAL ERROR: libvp: chdir: compath2: (1) [%s] not absolute path", path);
    gen_exit_hook(1);
    return path;
  }
  if (count_components(path) > kMaxComponents) {
    gen_error("[V2_compath]: too many directory components for \"%s\"", path);
    return path;
  }
  Components c;
  split_components(path, &c);
  const char* kept[kMaxComponents];
  size_t len[kMaxComponents];
  int n = 0;
  bool removed = false, frozen = false;
  for (int i = 0; i < c.count; ++i) {
    const char* s = c.start[i];
    size_t l = c.len[i];
    bool dotdot_pops = is_dotdot(s, l) && n > 0 && !is_dotdot(kept[n - 1], len[n - 1]);
    if (!frozen && (is_dot(s, l) || dotdot_pops)) {
      if (dotdot_pops) --n;
      removed = true;
      continue;
    }
    // The first ordinary component after a removal ends the compaction; what follows is kept as
    // written.
    if (!is_dotdot(s, l) && removed) frozen = true;
    kept[n] = s;
    len[n++] = l;
  }
  write_components(path, true, kept, len, n);
  gen_hook_free(c.text);
  return path;
}

int V_mkdir_keep_mode(const char* path) {
  if (!path) return -1;
  GenStat st;
  bool existed = gen_stat_exact(path, &st) == 0;
  // V_stat also looks in the lower nodes, so a directory new to node 0 takes its mode from there:
  // 0555 becomes 0755. With no model the mode is 0777 and the chmod below is skipped.
  bool known = existed || V_stat(path, &st) == 0;
  // A directory copied from a read-only lower tree stays usable in node 0.
  int mode = known ? ((st.mode & kPermissionBits) | kOwnerAll) : kPermissionBits;
  int r = gen_mkdir(path, mode);
  // The creation mask applies as to any directory made here.
  if (r == 0 && !existed && known) plat_chmod(path, static_cast<unsigned>(mode) & ~plat_umask());
  return r;
}

// A new text: the path below node 0 or below the alternate root, "." for the root itself, null for
// a path outside both.
char* V_relative_part(const char* path) {
  if (!path || !node0()) return nullptr;
  char* abs = absolute_tracked(path);
  const char* rest = under_nocase(node0(), abs);
  if (!rest && vp.alternate_root) rest = under_nocase(vp.alternate_root, abs);
  char* result = rest ? gen_strdup(rest_or_dot(rest)) : nullptr;
  gen_hook_free(abs);
  return result;
}

char* V_resolve(const char* path, int kind) {
  if (!path) return nullptr;
  if (!gen_vp_active || gen_vp_node_count == 0) return gen_strdup(path);
  // With source pairs the kind plays no part: nothing is copied.
  if (vp.srcroot) return V_map_srcroot(path);
  char* p = V_map_caret(path);
  if (!p) p = gen_strdup(path);
  // A new file belongs in node 0 whatever the lower nodes hold, and a file already found needs no
  // mapping.
  if (kind == V_KIND_CREATE || exists(p)) return p;
  if (kind == V_KIND_WRITE) {
    // A lower file that cannot be copied must not be hidden by a new empty
    // node-0 file: the open that needed the copy fails instead.
    if (copy_into_root(p) != CopyResult::failed) return p;
    int saved = errno;
    gen_hook_free(p);
    errno = saved;
    return nullptr;
  }
  char* found = lower_candidate(p);
  // Found nowhere: the unmapped name goes back, so the caller's open reports it as missing.
  if (!found) return p;
  gen_hook_free(p);
  return found;
}

char* V_map_srcroot(const char* path) {
  if (!path) return nullptr;
  char* abs = gen_path_is_absolute(path) ? gen_strdup(path) : gen_path_join(vp.cwd, path);
  // Nodes 0 and 1 form a pair, then 2 and 3; a last node without a partner is ignored. With /s1,
  // /d1, /s2, /d2 the path /s2/x is looked up as /d2/x. When no pair fits, the absolute path is
  // the result.
  for (int i = 0; i + 1 < gen_vp_node_count; i += 2) {
    char* rel = gen_path_relative(vp.nodes[i], abs, 0, 3);
    if (!rel) continue;
    char* candidate = gen_path_join(vp.nodes[i + 1], rel);
    gen_hook_free(rel);
    if (exists(candidate) || !missing_error()) {
      debug_info("Located file: %s", candidate);
      gen_hook_free(abs);
      return candidate;
    }
    gen_hook_free(candidate);
  }
  return abs;
}

// Returns 0 only when a copy was made. The node-0 file must not exist yet, as the copy is created
// exclusively.
int V_copy_to_root(const char* path) {
  if (!path || !gen_viewpath_active()) return -1;
  return copy_into_root(path) == CopyResult::copied ? 0 : -1;
}

int V_stat(const char* path, GenStat* st) {
  if (!path || !st) return -1;
  char* mapped = V_map_caret(path);
  const char* p = mapped ? mapped : path;
  int r = gen_stat_exact(p, st);
  if (r == -1 && gen_vp_active && node0()) {
    char* abs = absolute_tracked(p);
    // Exact characters here, unlike V_relative_part, and the alternate root is not tried.
    const char* rest = under_exact(node0(), abs);
    const char* rel = rest ? rest_or_dot(rest) : nullptr;
    for (int i = 1; rel && i < gen_vp_node_count && r < 0; ++i) {
      char* candidate = gen_path_join(vp.nodes[i], rel);
      r = gen_stat_exact(candidate, st);
      gen_hook_free(candidate);
    }
    gen_hook_free(abs);
  }
  gen_hook_free(mapped);
  return r;
}

// Changes only the tracked directory. An absolute path is stored as given; a relative one is
// joined to the old directory and compacted.
void V_set_cwd(const char* path) {
  if (!path) return;
  if (path[0] == '/') {
    replace_text(&vp.cwd, gen_strdup(path));
    return;
  }
  char* joined = gen_path_join(vp.cwd, path);
  V_compath(joined);
  replace_text(&vp.cwd, joined);
}

// With nodes /a and /b, /b/x gives /a/x and /a/x comes back as it is. Existence is not tested, and
// a path under no node gives null.
char* V_map_to_root(const char* path) {
  if (!path || !node0()) return nullptr;
  char* full = gen_vp_active ? gen_strdup(path) : gen_os_fullpath(path);
  char* result = nullptr;
  if (under_prefix(node0(), full)) {
    result = full;
    full = nullptr;
  }
  for (int i = 1; !result && i < gen_vp_node_count; ++i) {
    if (const char* rest = under_prefix(vp.nodes[i], full)) result = gen_path_join(node0(), rest);
  }
  gen_hook_free(full);
  return result;
}

// Looks just one node further: with /a, /b and /c, /a/x gives /b/x if that exists, and null
// otherwise, even when /c/x exists.
char* V_map_to_next(const char* path) {
  if (!path || !node0()) return nullptr;
  char* full = gen_vp_active ? gen_strdup(path) : gen_os_fullpath(path);
  char* result = nullptr;
  for (int i = 0; !result && i + 1 < gen_vp_node_count; ++i) {
    const char* rest = under_prefix(vp.nodes[i], full);
    if (!rest) continue;
    char* candidate = gen_path_join(vp.nodes[i + 1], rest);
    if (exists(candidate)) {
      result = candidate;
    } else {
      gen_hook_free(candidate);
    }
  }
  gen_hook_free(full);
  return result;
}

// "^" stands for node 0 and "^/x" for x below it; "^x" is an ordinary name. Null means there was
// nothing to map, and V_resolve and V_stat then use the path as given.
char* V_map_caret(const char* path) {
  if (!path || path[0] != '^' || (path[1] != 0 && path[1] != '/') || !gen_viewpath_active()) return nullptr;
  return path[1] ? gen_path_join(node0(), path + 2) : gen_strdup(node0());
}

// The text stays owned by the node list and is gone after V_reset.
const char* V_node(int index) { return (index >= 0 && index < gen_vp_node_count) ? vp.nodes[index] : nullptr; }

int V_is_slow() { return vp.slow; }

int V_is_srcroot() { return vp.srcroot; }

const char* V_alternate_root() { return vp.alternate_root; }

// Lent text, freed by the next V_set_cwd or V_reset; null before a directory is set.
const char* V_current_dir() { return vp.cwd; }
