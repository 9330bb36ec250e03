/*
 * Walks one directory through a caller-held iterator and builds a listing, a recursive file search
 * and an emptiness test on that walk. Opening only checks and copies the directory name; the
 * system search starts at the first read. Each read replaces the current name, path and directory
 * flag, and the filtered step repeats it until an entry passes. Filters must be set after the
 * open, which clears the whole record.
 */
#include "gen_diriter.h"

#include <cstring>

#include "gen_filecontents.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "indgen.h"

namespace {

bool is_dot_name(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

bool is_vcs_dir_name(const char* name) { return !std::strcmp(name, "CVS") || !std::strcmp(name, ".svn"); }

// Directories and plain files have separate filters: the extension is not tested on directories,
// so they still come through when one is set.
bool passes(const GenDirIter* it) {
  if (it->is_dir) {
    if (it->skip_dirs) return false;
    if (it->skip_dots && is_dot_name(it->name)) return false;
    return !(it->skip_vcs && is_vcs_dir_name(it->name));
  }
  if (it->skip_files) return false;
  return !it->ext_filter || gen_has_ext(it->name, it->ext_filter);
}

}  // namespace

bool gen_diriter_open(GenDirIter* it, const char* directory) {
  // Nothing is freed here, so an iterator in use must be closed before it is opened again.
  std::memset(it, 0, sizeof *it);
  if (!directory || gen_isdir(directory) == 0) return false;
  it->directory = gen_strdup(directory);
  it->skip_dots = 1;
  return true;
}

void gen_diriter_set_filter(GenDirIter* it, int skip_files, const char* ext) {
  it->skip_files = skip_files ? 1 : 0;
  gen_strassign(&it->ext_filter, ext);
}

void gen_diriter_set_options(GenDirIter* it, int skip_dirs, int skip_dots, int skip_vcs) {
  it->skip_dirs = skip_dirs ? 1 : 0;
  it->skip_dots = skip_dots ? 1 : 0;
  it->skip_vcs = skip_vcs ? 1 : 0;
}

const char* gen_diriter_read(GenDirIter* it) {
  it->name = nullptr;
  it->is_dir = 0;
  gen_hook_free(it->path);
  it->path = nullptr;
  if (!it->directory) return nullptr;
  // The entry record, not the handle, marks the search as started, so a search that failed to open
  // is not tried again on later reads.
  if (!it->find_data) {
    it->find_data = static_cast<PlatDirEntry*>(gen_hook_zalloc(1, sizeof(PlatDirEntry)));
    it->find_handle = plat_dir_open(it->directory);
  }
  if (!plat_dir_next(it->find_handle, it->find_data)) return nullptr;
  it->name = it->find_data->name;
  it->path = gen_path_join_rel(it->directory, it->name);
  it->is_dir = (it->find_data->attributes & PLAT_DIR_ATTR_DIRECTORY) ? 1 : 0;
  return it->name;
}

const char* gen_diriter_next(GenDirIter* it) {
  while (gen_diriter_read(it)) {
    if (passes(it)) return it->name;
  }
  return nullptr;
}

void gen_diriter_close(GenDirIter* it) {
  gen_hook_free(it->directory);
  gen_hook_free(it->ext_filter);
  gen_hook_free(it->find_data);
  gen_hook_free(it->path);
  plat_dir_close(it->find_handle);
  std::memset(it, 0, sizeof *it);
}

int gen_dir_entries(const char* directory, char*** out) {
  if (out) *out = nullptr;
  GenDirIter it;
  if (!gen_diriter_open(&it, directory)) {
    gen_diriter_close(&it);
    return 0;
  }
  it.skip_dots = 0;
  int count = 0;
  int room = 32;
  char** list = out ? static_cast<char**>(gen_hook_zalloc(room + 1, sizeof(char*))) : nullptr;
  while (gen_diriter_next(&it)) {
    // The array has room + 1 slots, which keeps one for the closing null: at 32 entries it grows
    // to 65 slots.
    if (list && count == room) {
      room *= 2;
      list = static_cast<char**>(gen_realloc_array(list, room + 1, sizeof(char*)));
    }
    if (list) list[count] = gen_strdup(it.path);
    ++count;
  }
  gen_diriter_close(&it);
  if (list) {
    list[count] = nullptr;
    *out = list;
  }
  return count;
}

char* gen_find_file_recursive(const char* directory, const char* name, int mode, int recurse) {
  // The pointer comparison rejects a name with a directory part, because its base name starts
  // further along the string.
  if (!name || gen_basename(name) != name || !directory || gen_isdir(directory) == 0) return nullptr;
  char* found = gen_path_join(directory, name);
  if (gen_access(found, mode) == 0 && gen_isdir(found) == 0) return found;
  gen_hook_free(found);
  if (!recurse) return nullptr;
  found = nullptr;
  GenDirIter it;
  gen_diriter_open(&it, directory);
  // Only directories are wanted here. Open has already turned on the skipping of "." and "..",
  // without which the recursion would enter the same directory again.
  gen_diriter_set_filter(&it, 1, nullptr);
  while (!found && gen_diriter_next(&it)) found = gen_find_file_recursive(it.path, name, mode, recurse);
  gen_diriter_close(&it);
  return found;
}

bool gen_dir_is_empty(const char* directory) {
  GenDirIter it;
  // Only "." and ".." are filtered out, so a "CVS" directory makes the directory count as filled.
  bool empty = gen_diriter_open(&it, directory) && !gen_diriter_next(&it);
  gen_diriter_close(&it);
  return empty;
}

bool gen_dir_is_empty2(const char* directory) { return gen_dir_is_empty(directory); }
