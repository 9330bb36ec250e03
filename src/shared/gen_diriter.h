#pragma once
// Directory iteration: a caller-held iterator that hands out the entries of
// one directory, filtered, in the order the system gives them; counting and
// listing entries, a depth-first search for a file name, the emptiness test.
#include <cstdint>

#include "plat_dir.h"

struct GenDirIter {
  char* directory;             // copy of the directory opened
  const char* name;            // current entry's name, inside find_data
  char* path;                  // current entry joined to directory
  uint8_t is_dir;              // current entry is a directory
  PlatDirEntry* find_data;     // allocated at the first read
  uint8_t skip_files;          // plain files are not returned
  uint8_t skip_dirs;           // directories are not returned
  uint8_t skip_dots;           // "." and ".." are not returned (set by open)
  uint8_t skip_vcs;            // directories "CVS" and ".svn" are not returned
  char* ext_filter;            // plain files only with this extension
  PlatDirSearch* find_handle;  // null until the first read, or when it failed
};

// Clears the record; false for a null directory or one that is missing or a
// plain file ("" is the current directory). Options go after the open.
bool gen_diriter_open(GenDirIter* it, const char* directory);
void gen_diriter_set_filter(GenDirIter* it, int skip_files, const char* ext);
void gen_diriter_set_options(GenDirIter* it, int skip_dirs, int skip_dots, int skip_vcs);
// The next entry's name, unfiltered, or null at the end. The name and the
// path stay valid until the next read or the close.
const char* gen_diriter_read(GenDirIter* it);
// The next entry that passes the filters, or null at the end.
const char* gen_diriter_next(GenDirIter* it);
// Frees what the iterator holds and clears it; also after a failed open.
void gen_diriter_close(GenDirIter* it);

// The number of entries, "." and ".." included. With out, a new
// null-terminated array of the entries' paths (null when the directory does
// not open); free it with gen_free_string_array.
int gen_dir_entries(const char* directory, char*** out);
// The first directory-joined name that is accessible with mode and is no
// directory: in directory itself, then, with recurse, depth first below it.
// The name must be a bare name. A new string, or null.
char* gen_find_file_recursive(const char* directory, const char* name, int mode, int recurse);
bool gen_dir_is_empty(const char* directory);
bool gen_dir_is_empty2(const char* directory);
