#include "gen_path.h"

#include <cstring>

#include "gen_envtime.h"
#include "gen_filestat.h"
#include "gen_string.h"
#include "indgen.h"

char gen_path_separator = '/';

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char fold_sep(char c) { return c == '\\' ? '/' : fold(c); }

char* copy_text(const char* s) { return s ? static_cast<char*>(gen_memdup(s, std::strlen(s) + 1)) : nullptr; }

// A new text made of up to three parts; null parts are skipped.
char* concat3(const char* a, const char* b, const char* c) {
  size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0, nc = c ? std::strlen(c) : 0;
  char* r = static_cast<char*>(gen_hook_zalloc(1, na + nb + nc + 1));
  if (na) std::memcpy(r, a, na);
  if (nb) std::memcpy(r + na, b, nb);
  if (nc) std::memcpy(r + na + nb, c, nc);
  return r;
}

const char* skip_dot(const char* ext) { return (ext && *ext == '.') ? ext + 1 : ext; }

void erase(char* p, size_t at, size_t n) { std::memmove(p + at, p + at + n, std::strlen(p + at + n) + 1); }

bool ends_component(char c) { return c == 0 || c == '/'; }

// Where the root of a fully normalised path ends: "//server" or "X:".
size_t full_root(char* p) {
  for (char* q = p; *q; ++q) {
    if (*q == '\\') *q = '/';
  }
  if (p[0] == '/' && p[1] == '/') {
    const char* next = std::strchr(p + 2, '/');
    return next ? static_cast<size_t>(next - p) : std::strlen(p);
  }
  if (is_letter(p[0]) && p[1] == ':') {
    if (p[0] >= 'a') p[0] = static_cast<char>(p[0] - 32);
    return 2;
  }
  return 0;
}

// Whether folding is needed: two of '.' and '/' next to each other.
bool needs_folding(const char* body) {
  const char* scan = (body[0] == '.' && body[1] == '/') ? body + 1 : body;
  for (const char* q = scan; q[0] && q[1]; ++q) {
    bool a = q[0] == '.' || q[0] == '/', b = q[1] == '.' || q[1] == '/';
    if (a && b) return true;
  }
  return false;
}

// Whether a leading component of n characters makes the path absolute
// although full normalisation finds no root in it: "~" (the home
// directory), or one whose ':' follows a character that is no drive letter.
bool reads_as_root(const char* p, size_t n) {
  return (n == 1 && p[0] == '~') || (n >= 2 && p[1] == ':' && !is_letter(p[0]));
}

bool is_dots(const char* p, size_t n, size_t dots) { return n == dots && (n < 1 || p[0] == '.') && (n < 2 || p[1] == '.'); }

// The components of the body that folding keeps, written back in place in
// one pass (the text never grows, so the write position never passes the
// read position), with what the rules make of each component in turn:
// - an empty component goes;
// - "." goes, unless nothing is kept yet (a leading "./" stays);
// - ".." takes away the last kept component when that is a name; a kept
//   leading "." becomes the ".."; otherwise it is kept (leading ".." steps
//   remain, and nothing folds away the first component of a path without a
//   root when it makes the path absolute, such as "~" or one with ':');
// - any other component is kept.
// The body keeps a trailing "/" when it had one and keeps a component. True
// when text at the body's start was removed, so that the body has a new
// first component.
class ComponentFolder {
 public:
  ComponentFolder(char* p, size_t body) : m_p(p), m_body(body), m_write(body) {}

  bool fold() {
    bool new_first = m_p[m_body] == '/';
    bool trailing = false;
    for (size_t read = m_body;;) {
      size_t end = read;
      while (m_p[end] != '\0' && m_p[end] != '/') ++end;
      if (m_p[end] == '\0') {
        trailing = end == read && read > m_body;
        if (take(read, end - read)) new_first = true;
        break;
      }
      if (take(read, end - read)) new_first = true;
      read = end + 1;
    }
    if (m_kept > 0 && trailing) m_p[m_write++] = '/';
    m_p[m_write] = '\0';
    return new_first;
  }

 private:
  // Takes the component of n characters at at; true when it removed the
  // first component kept.
  bool take(size_t at, size_t n) {
    const char* c = m_p + at;
    if (n == 0 || (is_dots(c, n, 1) && m_kept > 0)) return false;
    if (!is_dots(c, n, 2)) {
      // Only the path's own first component can stand as a root: one that
      // folding has brought to the front is a name like any other.
      if (at == 0) m_barrier = reads_as_root(c, n);
      keep(at, n);
      return false;
    }
    size_t top = topStart();
    const size_t top_length = m_write - top;
    const bool top_dot = m_kept == 1 && is_dots(m_p + top, top_length, 1);
    const bool top_stays = m_kept == 0 || is_dots(m_p + top, top_length, 2) || (m_kept == 1 && m_barrier);
    if (top_stays) {
      keep(at, n);
      return false;
    }
    drop(top);
    if (top_dot) keep(at, n);
    return m_kept == 0 || top_dot;
  }

  // A component that nothing before it has moved stays where it is.
  void keep(size_t at, size_t n) {
    if (m_kept > 0) m_p[m_write++] = '/';
    if (m_write != at) std::memmove(m_p + m_write, m_p + at, n);
    m_write += n;
    ++m_kept;
  }

  // Where the last kept component starts.
  size_t topStart() const {
    size_t top = m_write;
    while (top > m_body && m_p[top - 1] != '/') --top;
    return top;
  }

  void drop(size_t top) {
    m_write = top > m_body ? top - 1 : m_body;
    --m_kept;
  }

  char* m_p;
  size_t m_body;
  size_t m_write;
  size_t m_kept = 0;
  bool m_barrier = false;  // the first component kept stands like ".."
};

bool fold_components(char* p, size_t body) { return ComponentFolder(p, body).fold(); }

size_t first_component_length(const char* p) { return std::strcspn(p, "/"); }

// A path without a root that folding has given a new first component which
// reads as a root (one holding ':', such as "c:", or "~") keeps "./" before
// it, so that it stays relative and normalising it again changes nothing.
// There is room: the old first component was folded away with its "/..".
void keep_relative(char* p, size_t room) {
  size_t n = first_component_length(p);
  if (n == 0) return;
  bool root_like = std::memchr(p, ':', n) != nullptr || gen_path_is_absolute(p);
  size_t length = std::strlen(p);
  if (!root_like || length + 2 > room) return;
  std::memmove(p + 2, p, length + 1);
  p[0] = '.';
  p[1] = '/';
}

// A path's characters compared from the start with A-Z folded; returns the
// rest of path after dir, or null when dir is not a leading part of it.
const char* after_prefix_nocase(const char* dir, const char* path) {
  size_t i = 0;
  for (; dir[i]; ++i) {
    if (fold(dir[i]) != fold(path[i])) return nullptr;
  }
  return path + i;
}

char* relative_once(const char* dir, const char* target, int max_up) {
  if (!gen_path_is_absolute(dir) || !gen_path_is_absolute(target)) return nullptr;
  size_t i = 0, j = 0, last_d = 0, last_t = 0;
  for (;;) {
    char cd = fold_sep(dir[i]), ct = fold_sep(target[j]);
    if (cd == 0 && ct == 0) break;
    if (cd == ct) {
      if (cd == '/' && i != last_d) {
        last_d = i + 1;
        last_t = j + 1;
      }
      ++i;
      ++j;
      continue;
    }
    if (cd == 0 && ct == '/') {
      ++j;
    } else if (cd == '/' && ct == 0) {
      ++i;
    } else {
      i = last_d;
      j = last_t;
    }
    break;
  }
  if (i == 0 && j == 0) return nullptr;
  const char* rest_dir = dir + i;
  const char* rest_target = target + j;
  if (!*rest_dir) return copy_text(*rest_target ? rest_target : ".");
  if (max_up == 0) return nullptr;
  int n = gen_path_depth(rest_dir);
  if (n > max_up || gen_path_is_absolute(rest_dir)) return nullptr;
  char* up = copy_text("..");
  for (int k = 1; k < n; ++k) up = gen_path_join_free(up, "..");
  return gen_path_join_free(up, rest_target);
}

}  // namespace

char gen_set_path_separator(char c) {
  if (c == '/' || c == '\\') gen_path_separator = c;
  return gen_path_separator;
}

bool gen_path_is_absolute(const char* path) {
  if (!path || !*path) return false;
  if (gen_is_sep(path[0]) || path[1] == ':') return true;
  return path[0] == '~' && (path[1] == 0 || gen_is_sep(path[1]));
}

int gen_is_abs_path(const char* path) { return gen_path_is_absolute(path) ? 1 : 0; }

int gen_is_absolute(const char* path) { return gen_is_abs_path(path); }

int gen_path_is_rooted(const char* path) {
  if (!path || !*path) return 0;
  return (gen_is_sep(path[0]) || path[0] == '~' || path[1] == ':') ? 1 : 0;
}

int gen_is_bare_name(const char* name) { return (name && *name && gen_basename(name) == name) ? 1 : 0; }

int gen_is_leaf_name(const char* name) { return (name && *name && gen_path_leaf(name) == name) ? 1 : 0; }

int gen_is_leaf_only(const char* name) { return gen_is_leaf_name(name); }

int gen_basename_is(const char* path, const char* name) {
  const char* base = gen_basename(path);
  return (base && *base && name && std::strcmp(base, name) == 0) ? 1 : 0;
}

int gen_path_equal_nocase(const char* a, const char* b) {
  if (!a || !b) return 0;
  const char* rest = after_prefix_nocase(a, b);
  return (rest && !*rest) ? 1 : 0;
}

int gen_filename_equal(const char* a, const char* b) { return gen_strequal(a, b) ? 1 : 0; }

int gen_path_is_child(const char* dir, const char* path) {
  if (!dir || !path) return 0;
  const char* rest = after_prefix_nocase(dir, path);
  if (!rest) return 0;
  bool after_sep = *dir && gen_is_sep(dir[std::strlen(dir) - 1]);
  if (gen_is_sep(*rest)) {
    after_sep = true;
    while (gen_is_sep(*rest)) ++rest;
  }
  if (!after_sep && *dir) return 0;
  return std::strpbrk(rest, "/\\:") ? 0 : 1;
}

int gen_path_is_inside(const char* dir, const char* path) {
  if (!dir || !path) return 0;
  const char* rest = after_prefix_nocase(dir, path);
  if (!rest) return 0;
  return (gen_is_sep(*rest) || (*dir && gen_is_sep(dir[std::strlen(dir) - 1]))) ? 1 : 0;
}

bool gen_path_ends_with(const char* path, const char* tail, int exact) {
  if (!path || !tail) return false;
  const char sep[2] = {gen_path_separator, 0};
  char* p = concat3(sep, path, nullptr);
  char* t = concat3(sep, tail, nullptr);
  gen_path_normalize(p + 1);
  gen_path_normalize(t + 1);
  const char* ps = p[1] == gen_path_separator ? p + 1 : p;
  const char* ts = t[1] == gen_path_separator ? t + 1 : t;
  for (;;) {
    if (ts[1] == '.' && gen_is_sep(ts[2])) {
      ts += 2;
    } else if (ts[1] == '.' && ts[2] == '.' && gen_is_sep(ts[3])) {
      ts += 3;
    } else {
      break;
    }
  }
  size_t np = std::strlen(ps), nt = std::strlen(ts);
  bool match = false;
  if (nt <= np) {
    const char* end = ps + np - nt;
    match = exact ? std::strcmp(end, ts) == 0 : gen_path_equal_nocase(end, ts) != 0;
  }
  gen_hook_free(p);
  gen_hook_free(t);
  return match;
}

int gen_same_stem(const char* a, const char* b) {
  const char* ba = gen_basename(a);
  const char* bb = gen_basename(b);
  int na = gen_stem_length(ba), nb = gen_stem_length(bb);
  return (na == nb && std::memcmp(ba, bb, static_cast<size_t>(na)) == 0) ? 1 : 0;
}

char* gen_path_join(const char* dir, const char* name) {
  if (name && name[0] != '~' && gen_path_is_absolute(name)) return copy_text(name);
  if (!dir || !*dir) return copy_text(name);
  const char sep[2] = {gen_path_separator, 0};
  bool plain = !name || !*name || gen_is_sep(dir[std::strlen(dir) - 1]);
  char* text = concat3(dir, plain ? nullptr : sep, name);
  gen_path_normalize(text);
  if (!*text) {
    gen_hook_free(text);
    return copy_text(".");
  }
  return text;
}

char* gen_path_join_flagged(const char* dir, const char* name, int) { return gen_path_join(dir, name); }

char* gen_path_join_free(char* dir, const char* name) {
  char* r = gen_path_join(dir, name);
  gen_hook_free(dir);
  return r;
}

char* gen_path_join_rel(const char* dir, const char* name) {
  if (!name || !*name) return copy_text(dir);
  if (!dir || !*dir || gen_path_is_absolute(name)) return copy_text(name);
  return gen_path_join(dir, name);
}

char* gen_path_join_rel_free(char* dir, const char* name) {
  char* r = gen_path_join_rel(dir, name);
  gen_hook_free(dir);
  return r;
}

char* gen_path_join_rel3(const char* a, const char* b, const char* c) {
  return gen_path_join_rel_free(gen_path_join_rel(a, b), c);
}

char* gen_path_join3(const char* a, const char* b, const char* c) {
  return gen_path_join_free(gen_path_join_rel(a, b), c);
}

char* gen_path_join4(const char* a, const char* b, const char* c, const char* d) {
  return gen_path_join_free(gen_path_join_rel3(a, b, c), d);
}

char* gen_path_derive(const char* dir, const char* path, const char* suffix, const char* ext) {
  if (!path) return gen_path_join(dir, ext);
  const char* base = gen_basename(path);
  size_t stem = static_cast<size_t>(gen_stem_length(base));
  size_t nd = (dir && *dir) ? std::strlen(dir) + 1 : 0;
  size_t ns = suffix ? std::strlen(suffix) : 0, ne = ext ? std::strlen(ext) + 1 : 0;
  char* r = static_cast<char*>(gen_hook_zalloc(1, nd + stem + ns + ne + 1));
  char* w = r;
  if (nd) {
    std::memcpy(w, dir, nd - 1);
    w[nd - 1] = gen_path_separator;
    w += nd;
  }
  std::memcpy(w, base, stem);
  w += stem;
  if (ns) std::memcpy(w, suffix, ns);
  w += ns;
  if (ne) {
    *w = '.';
    std::memcpy(w + 1, ext, ne - 1);
  }
  if (dir) gen_path_normalize(r);
  return r;
}

char* gen_dirname(const char* path) {
  if (!path) return nullptr;
  const char* last = nullptr;
  for (const char* q = path; *q; ++q) {
    if (gen_is_sep(*q) || *q == ':') last = q;
  }
  if (!last) return nullptr;
  size_t cut = static_cast<size_t>(last - path);
  bool keep = last == path || *last == ':' || (cut > 0 && last[-1] == ':');
  char* r = static_cast<char*>(gen_memdup(path, cut + (keep ? 1 : 0) + 1));
  r[cut + (keep ? 1 : 0)] = 0;
  return r;
}

char* gen_path_dirname(const char* path) { return gen_dirname(path); }

const char* gen_basename(const char* path) {
  if (!path) return nullptr;
  const char* base = nullptr;
  for (const char* q = path; *q; ++q) {
    if (gen_is_sep(*q)) base = q + 1;
  }
  if (base) return base;
  return (is_letter(path[0]) && path[1] == ':') ? path + 2 : path;
}

const char* gen_path_leaf(const char* path) {
  if (!path) return nullptr;
  const char* leaf = path;
  for (const char* q = path; *q; ++q) {
    if (gen_is_sep(*q) || *q == ':') leaf = q + 1;
  }
  return leaf;
}

const char* gen_path_leaf_name(const char* path) { return gen_path_leaf(path); }

const char* gen_path_first_sep(const char* path) {
  if (!path) return nullptr;
  const char* q = path;
  while (gen_is_sep(*q)) ++q;
  for (const char* r = q; *r; ++r) {
    if (gen_is_sep(*r)) return r;
    if (*r == ':') return r + 1;
  }
  return q > path ? q - 1 : nullptr;
}

char* gen_path_first_component(const char* path) {
  if (!path) return nullptr;
  while (gen_is_sep(*path)) ++path;
  size_t n = 0;
  while (path[n] && !gen_is_sep(path[n])) {
    if (path[n++] == ':') break;
  }
  char* r = static_cast<char*>(gen_hook_zalloc(1, n + 1));
  std::memcpy(r, path, n);
  return r;
}

int gen_path_depth(const char* path) {
  if (!path || !*path) return 0;
  int count = gen_is_sep(path[0]) ? 0 : 1;
  size_t n = std::strlen(path);
  for (size_t i = 0; i < n; ++i) count += gen_is_sep(path[i]) ? 1 : 0;
  if (count >= 2 && gen_is_sep(path[n - 1])) --count;
  return count;
}

const char* gen_path_ext(const char* path) {
  const char* base = gen_basename(path);
  if (!base) return nullptr;
  const char* dot = std::strrchr(base, '.');
  if (!dot) return nullptr;
  const char* ext = dot + 1;
  if (!is_digit(*ext) || ext - path < 5) return ext;
  long k = static_cast<long>(std::strlen(path)) - 1;
  if (!is_digit(path[k])) return ext;
  // Versioned library names: ".so.N" or ".so.N.M" (likewise ".sa").
  while (k >= 4 && is_digit(path[k])) --k;
  if (k < 4 || path[k] != '.') return ext;
  if (is_digit(path[k - 1])) {
    --k;
    while (k >= 4 && is_digit(path[k])) --k;
    if (k < 4 || path[k] != '.') return ext;
  }
  if (path[k - 3] == '.' && path[k - 2] == 's') {
    if (path[k - 1] == 'o') return "so";
    if (path[k - 1] == 'a') return "sa";
  }
  return ext;
}

int gen_has_ext(const char* path, const char* ext) {
  const char* e = gen_path_ext(path);
  if (!e) return 0;
  return (!ext || gen_path_equal_nocase(e, skip_dot(ext))) ? 1 : 0;
}

int gen_path_has_ext(const char* path, const char* ext) { return gen_has_ext(path, ext); }

char* gen_replace_ext(const char* path, const char* ext) {
  ext = skip_dot(ext);
  if (!path) return copy_text(ext);
  const char* base = gen_basename(path);
  const char* dot = std::strrchr(base, '.');
  size_t keep = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  size_t ne = ext ? std::strlen(ext) + 1 : 0;
  char* r = static_cast<char*>(gen_hook_zalloc(1, keep + ne + 1));
  std::memcpy(r, path, keep);
  if (ext) {
    r[keep] = '.';
    std::memcpy(r + keep + 1, ext, ne - 1);
  }
  return r;
}

char* gen_basename_with_ext(const char* path, const char* ext) { return gen_replace_ext(gen_basename(path), ext); }

char* gen_add_ext(const char* name, const char* ext) {
  ext = skip_dot(ext);
  if (!name) return copy_text(ext);
  if (!ext) return copy_text(name);
  return concat3(name, ".", ext);
}

int gen_stem_length(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return static_cast<int>(dot ? dot - name : static_cast<long>(std::strlen(name)));
}

char* gen_symbol_file_name(const char* path) { return gen_replace_ext(path, gen_getenv("QUENTSYM", ".sym")); }

void gen_path_normalize_mode(char* path, unsigned char mode) {
  if (!path) return;
  size_t root = mode == 1 ? full_root(path) : 0;
  size_t body = root + (path[root] == '/' ? 1 : 0);
  if (needs_folding(path + body)) {
    size_t body_len = std::strlen(path + body);
    bool keep_trailing = body_len >= 2 && path[body + body_len - 1] == '/';
    size_t room = std::strlen(path);
    bool new_first = fold_components(path, body);
    while (path[root] == '/' && path[root + 1] == '.' && path[root + 2] == '.' && ends_component(path[root + 3])) {
      erase(path, root + 1, path[root + 3] ? 3 : 2);
    }
    size_t n = std::strlen(path);
    if (!keep_trailing && n > body + 1 && path[n - 1] == '/') path[n - 1] = 0;
    if (body == 0 && new_first) keep_relative(path, room);
  }
  if (mode == 1 && gen_path_separator != '/') {
    for (char* q = path; *q; ++q) {
      if (*q == '/') *q = gen_path_separator;
    }
  }
}

void gen_path_normalize(char* path) { gen_path_normalize_mode(path, 1); }

void gen_path_clean(char* path) { gen_path_normalize_mode(path, 1); }

void gen_path_fold(char* path) { gen_path_normalize_mode(path, 0); }

char* gen_path_relative(const char* dir, const char* target, int retry, int max_up) {
  if (!dir || !target) return nullptr;
  char* r = relative_once(dir, target, max_up);
  if (r || !retry) return r;
  char* full_dir = gen_os_fullpath(dir);
  char* full_target = gen_os_fullpath(target);
  r = relative_once(full_dir, full_target, max_up);
  gen_hook_free(full_dir);
  gen_hook_free(full_target);
  return r;
}
