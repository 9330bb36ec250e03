#pragma once
// The root-directory list: a process-wide list of directories against which
// a path becomes a root-relative name. A list text holds fields separated by
// ';' or ','. Each root has a primary form (its full form, or as written)
// and an alternate form (as written, when absolute and different). Texts
// handed to callers are new blocks that the caller frees.

// At most this many roots are added by one parse.
constexpr int GEN_ROOT_DIRS_PER_PARSE = 128;

// Duplicate-map entries besides the index of a repeated root.
constexpr int GEN_ROOT_MAP_NEW = -1;
constexpr int GEN_ROOT_MAP_EMPTY = -2;

int gen_set_root_dirs(const char* text, int normalise);
// Appends (or, without keep, replaces) roots as written. With map, *map gets
// a new array of one entry per field (the first 128 fields at most) and
// *map_size its length; the caller frees the array.
int gen_add_root_dirs(const char* text, int normalise, char keep, int** map, int* map_size);
char* gen_path_relative_to_root_dirs(const char* path, int* index);
char* gen_root_dirs_relative(const char* path, int* index, char** primary, char** alternate, int n, int override);
char* gen_root_dirs_lookup(char** primary, char** alternate, int n, const char* path, int* index);
char* gen_root_relative(const char* root, const char* path);
int gen_has_drive_root(const char* text);
// Parses text into the arrays behind the first `start` roots; returns the
// new count. Without a capacity the arrays are allocated afresh.
int gen_root_dirs_parse(const char* text, int normalise, char*** primary, char*** alternate, int* written_forms,
                        int use_full_form, int start, int* capacity, int** map, int* map_size);
int* gen_root_dirs_use_viewpath();
int gen_get_root_dirs(char*** primary, char*** alternate);
void gen_free_root_dirs();
