#pragma once
// Directory searches: the entries of one directory, one at a time, in the
// order the system gives them ("." and ".." included). Names handed in may
// use '\' or '/' as separator.
#include <cstdint>

// Attribute bits of an entry, with the values of the system this stands in
// for. A symbolic link carries PLAT_DIR_ATTR_LINK and never the directory
// bit, so that walks do not follow links into other trees.
constexpr uint32_t PLAT_DIR_ATTR_DIRECTORY = 0x10;
constexpr uint32_t PLAT_DIR_ATTR_NORMAL = 0x80;
constexpr uint32_t PLAT_DIR_ATTR_LINK = 0x400;

// The size of an entry name, terminator included.
constexpr int PLAT_DIR_NAME_SIZE = 260;

// One found entry.
struct PlatDirEntry {
  uint32_t attributes;
  char name[PLAT_DIR_NAME_SIZE];
};

struct PlatDirSearch;

// Starts a search of the directory ("" is the current directory); null with
// errno set when it cannot be read.
PlatDirSearch* plat_dir_open(const char* dir);
// Fills the next entry; false at the end or on a failure. A name that does
// not fit in the entry is skipped.
bool plat_dir_next(PlatDirSearch* search, PlatDirEntry* entry);
// Ends the search; null is ignored.
void plat_dir_close(PlatDirSearch* search);

// Removes an empty directory; 0 or -1 with errno set.
int plat_rmdir(const char* dir);
