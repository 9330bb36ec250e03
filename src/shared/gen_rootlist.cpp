/*
 * Parses directory lists into two parallel arrays and uses them to turn paths into root-relative
 * names. gen_set_root_dirs and gen_add_root_dirs fill the process-wide arrays through
 * gen_root_dirs_parse; a lookup then tries each root's primary and alternate form with
 * gen_root_relative. Slot i of both arrays describes the same root, and a null entry follows the
 * last one. written_forms links the two halves: the parse records whether roots were kept as
 * written, and the lookup uses it to decide how to treat a relative path. The state is shared and
 * has no locking.
 */
#include "gen_rootlist.h"

#include <cstring>

#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "gen_viewpath.h"
#include "indgen.h"

namespace {

// Room kept after the roots of a parse: the most it adds and the end marker.
constexpr int kFreshEntries = GEN_ROOT_DIRS_PER_PARSE + 1;
// Leaves some slack beyond one full parse, so that a few small additions can follow without
// another reallocation.
constexpr int kGrowEntries = GEN_ROOT_DIRS_PER_PARSE + 10;

char** roots = nullptr;
char** alternates = nullptr;
int root_count = 0;
int root_capacity = 0;
// Nonzero when the last parse kept roots as written instead of in full form.
int written_forms = 0;
int use_viewpath = 0;

bool is_field_sep(char c) { return c == ';' || c == ','; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Makes an array hold `entries` pointers, keeping the first `keep` and
// clearing the rest.
char** grow(char** array, int keep, int entries) {
  size_t bytes = static_cast<size_t>(entries) * sizeof(char*);
  char** grown = array ? static_cast<char**>(gen_hook_realloc(array, static_cast<int64_t>(bytes)))
                       : static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(entries), sizeof(char*)));
  // Clears everything after the kept roots, so unused alternates read as null.
  std::memset(grown + keep, 0, static_cast<size_t>(entries - keep) * sizeof(char*));
  return grown;
}

// Fields of the text, one more than its separators, counted while the total
// stays below the most one parse adds.
int count_fields(const char* text) {
  // The count stops at 128, the same limit the parse puts on added roots.
  int fields = 1;
  for (const char* p = text; *p; ++p) {
    if (is_field_sep(*p) && fields < GEN_ROOT_DIRS_PER_PARSE) ++fields;
  }
  return fields;
}

int* new_map(const char* text, int* map_size) {
  int fields = count_fields(text);
  int* map = static_cast<int*>(gen_hook_zalloc(static_cast<uint64_t>(fields), sizeof(int)));
  for (int i = 0; i < fields; ++i) map[i] = GEN_ROOT_MAP_NEW;
  if (map_size) *map_size = fields;
  return map;
}

// Stops at one character, so "/" survives while "/src//" becomes "/src".
void strip_trailing_seps(char* field) {
  size_t n = std::strlen(field);
  while (n > 1 && gen_is_sep(field[n - 1])) field[--n] = 0;
}

int find_root(char** primary, int count, const char* field) {
  for (int i = 0; i < count; ++i) {
    if (gen_strequal(primary[i], field)) return i;
  }
  return -1;
}

char* full_form(const char* field) {
  char buffer[V_PATH_ROOM];
  const char* full = V_fullpath(field, buffer, sizeof buffer);
  // Copies the result because it may lie in the local buffer; when no full form is found, the
  // field itself serves.
  return gen_strdup(full ? full : field);
}

bool same_char(char a, char b, bool fold) {
  // Setting bit 0x20 makes 'A' (0x41) equal to 'a' (0x61).
  return fold ? (static_cast<unsigned char>(a) | 0x20) == (static_cast<unsigned char>(b) | 0x20) : a == b;
}

}  // namespace

int gen_root_dirs_parse(const char* text, int normalise, char*** primary, char*** alternate, int* written,
                        int use_full_form, int start, int* capacity, int** map, int* map_size) {
  // A text without fields gives an empty map, never what the caller held.
  if (map) *map = nullptr;
  if (map_size) *map_size = 0;
  if (!primary || !alternate) return 0;
  if (!text || !*text) {
    // Roots already held stay; an empty list is cleared.
    if (start > 0) return start;
    gen_free_and_null(reinterpret_cast<void**>(primary));
    gen_free_and_null(reinterpret_cast<void**>(alternate));
    if (capacity) *capacity = 0;
    if (written) *written = 0;
    return 0;
  }
  // Room for a full parse and the end marker is secured up front, so the loop needs no bounds
  // check. With capacity 138, start 5 leaves 133 and is enough; start 10 leaves 128, below 129,
  // and grows to 148.
  if (!capacity || *capacity - start < kFreshEntries) {
    int entries = start + (capacity ? kGrowEntries : kFreshEntries);
    *primary = grow(*primary, start, entries);
    *alternate = grow(*alternate, start, entries);
    if (capacity) *capacity = entries;
  }
  if (written) *written = 0;
  int size = 0;
  int* field_map = map ? new_map(text, &size) : nullptr;
  if (map) *map = field_map;
  if (map_size) *map_size = size;
  const int limit = start + GEN_ROOT_DIRS_PER_PARSE;
  int count = start;
  char* copy = gen_strdup(text);
  char* field = copy;
  // index counts every field, empty ones included, to stay in step with the map, while count moves
  // only when a root is added.
  for (int index = 0; field && count < limit; ++index) {
    char* end = field;
    while (*end && !is_field_sep(*end)) ++end;
    char* next = *end ? end + 1 : nullptr;
    *end = 0;
    strip_trailing_seps(field);
    // Entries are written only for fields the map has room for.
    int* entry = (field_map && index < size) ? &field_map[index] : nullptr;
    if (!*field) {
      if (entry) *entry = GEN_ROOT_MAP_EMPTY;
      field = next;
      continue;
    }
    int repeated = -1;
    char* form;
    if (use_full_form) {
      form = full_form(field);
    } else {
      // Repeats are looked for only when a map is wanted; without one they are appended again.
      // From start 0, "a;b;;a" gives the map -1, -1, -2, 0 and two roots.
      if (field_map) repeated = find_root(*primary, count, field);
      form = gen_strdup(field);
      if (written) *written = 1;
    }
    // Keeps the original spelling as a second form to match; the comparison comes before
    // normalising, so a change made there creates no alternate.
    char* alt = (gen_path_is_absolute(field) && std::strcmp(field, form) != 0) ? gen_strdup(field) : nullptr;
    if (normalise) gen_path_normalize(form);
    int slot = repeated >= 0 ? repeated : count++;
    if (repeated >= 0) {
      // The slot of a repeated root is refilled below, so its old texts are released first.
      gen_hook_free((*primary)[slot]);
      gen_hook_free((*alternate)[slot]);
      if (entry) *entry = repeated;
    }
    (*primary)[slot] = form;
    (*alternate)[slot] = alt;
    field = next;
  }
  gen_hook_free(copy);
  (*primary)[count] = nullptr;
  (*alternate)[count] = nullptr;
  return count;
}

int gen_set_root_dirs(const char* text, int normalise) {
  // Releasing first leaves null arrays and zero capacity, so the parse starting at 0 allocates new
  // ones.
  gen_free_root_dirs();
  root_count = gen_root_dirs_parse(text, normalise, &roots, &alternates, &written_forms, 1, 0, &root_capacity,
                                   nullptr, nullptr);
  return root_count;
}

int gen_add_root_dirs(const char* text, int normalise, char keep, int** map, int* map_size) {
  if (!keep) gen_free_root_dirs();
  int before = root_count;
  root_count = gen_root_dirs_parse(text, normalise, &roots, &alternates, &written_forms, 0, root_count,
                                   &root_capacity, map, map_size);
  // Counts only the new roots; repeats found through the map do not add to it.
  return root_count - before;
}

char* gen_path_relative_to_root_dirs(const char* path, int* index) {
  return gen_root_dirs_relative(path, index, roots, alternates, root_count, -1);
}

char* gen_root_dirs_relative(const char* path, int* index, char** primary, char** alternate, int n, int override) {
  int saved = written_forms;
  // gen_root_dirs_lookup reads this shared flag, so the override is in force only for this call
  // and is undone before returning.
  if (override >= 0) written_forms = override;
  if (index) *index = -1;
  char* result = nullptr;
  if (path && use_viewpath && gen_viewpath_active()) {
    if (index) *index = 0;
    result = V_relative_part(path);
  } else if (path && n > 0) {
    result = gen_root_dirs_lookup(primary, alternate, n, path, index);
  }
  if (override >= 0) written_forms = saved;
  return result;
}

char* gen_root_dirs_lookup(char** primary, char** alternate, int n, const char* path, int* index) {
  if (index) *index = -1;
  if (!path || !primary) return nullptr;
  // Full-form roots can only match a complete path, so a relative one is first joined to the
  // current directory. Roots kept as written are compared with the path as given.
  char* p = (!written_forms && !gen_path_is_absolute(path)) ? gen_path_join(gen_getcwd(), path) : gen_strdup(path);
  char* result = nullptr;
  // The first match in list order wins, not the longest: with roots "/a" and "/a/b", "/a/b/c"
  // gives "b/c" and index 0.
  for (int i = 0; i < n && !result; ++i) {
    result = gen_root_relative(primary[i], p);
    if (!result && alternate) result = gen_root_relative(alternate[i], p);
    if (result && index) *index = i;
  }
  gen_hook_free(p);
  return result;
}

char* gen_root_relative(const char* root, const char* path) {
  if (!root || !path) return nullptr;
  // Case is ignored only for roots with a drive; other roots must match exactly.
  const bool fold = gen_has_drive_root(root) != 0;
  const char* r = root;
  const char* p = path;
  while (*r && *p && same_char(*r, *p, fold)) {
    ++r;
    ++p;
  }
  // A root that ends in a separator ("/", "C:\") holds what follows it.
  const bool root_ends_in_sep = r > root && gen_is_sep(r[-1]);
  while (gen_is_sep(*r)) ++r;
  // Root text left over means that the path differs or ends above the root.
  if (*r) return nullptr;
  if (!*p) return gen_strdup(".");
  if (gen_is_sep(*p)) {
    while (gen_is_sep(*p)) ++p;
    return gen_strdup(*p ? p : ".");
  }
  // Reached when the path goes on without a separator: "/srcx" is not under "/src", but "x" is
  // what follows the root "/".
  return root_ends_in_sep ? gen_strdup(p) : nullptr;
}

int gen_has_drive_root(const char* text) {
  if (!text || !is_letter(text[0])) return 0;
  if (text[1] == ':' && text[2] == 0) return 1;
  const char* colon = std::strstr(text, ":\\");
  if (!colon) return 0;
  // The colon must belong to the first component: "C:\src" passes, while a ":\" after an earlier
  // backslash does not.
  for (const char* q = text; q < colon; ++q) {
    if (*q == '\\') return 0;
  }
  return 1;
}

int* gen_root_dirs_use_viewpath() {
  use_viewpath = 1;
  // Callers get the address of the flag itself and can switch it off again through it.
  return &use_viewpath;
}

// Lends out the live arrays: they stay owned here, and later set, add or free calls can invalidate
// them.
int gen_get_root_dirs(char*** primary, char*** alternate) {
  if (primary) *primary = roots;
  if (alternate) *alternate = alternates;
  return root_count;
}

void gen_free_root_dirs() {
  for (int i = 0; i < root_count; ++i) {
    gen_hook_free(roots[i]);
    gen_hook_free(alternates[i]);
  }
  gen_free_and_null(reinterpret_cast<void**>(&roots));
  gen_free_and_null(reinterpret_cast<void**>(&alternates));
  root_count = 0;
  root_capacity = 0;
}
