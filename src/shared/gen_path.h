/*
 * Declares the string-level path helpers that the program search and the root list build on:
 * callers test a path's form, split or join it, and normalise the outcome. Reading is independent
 * of the separator setting, since gen_is_sep accepts both characters whatever gen_path_separator
 * holds. That variable is one setting for the whole process, so changing it affects later joins
 * and full normalisation everywhere.
 */
#pragma once
// Path operations on plain 8-bit strings: joins, normalisation, components,
// extensions and relations. Both '/' and '\' are read as separators; built
// paths use the process-wide separator.

// The separator that joins insert and full normalisation writes: '/' here.
extern char gen_path_separator;
char gen_set_path_separator(char c);

// Whether c separates path components: '/' or '\'.
inline bool gen_is_sep(char c) { return c == '/' || c == '\\'; }

bool gen_path_is_absolute(const char* path);
int gen_is_abs_path(const char* path);
int gen_is_absolute(const char* path);
int gen_path_is_rooted(const char* path);
// gen_find_in_path uses this test to choose between searching "PATH" and resolving the name as a
// path.
int gen_is_bare_name(const char* name);
int gen_is_leaf_name(const char* name);
int gen_is_leaf_only(const char* name);
int gen_basename_is(const char* path, const char* name);
int gen_path_equal_nocase(const char* a, const char* b);
int gen_filename_equal(const char* a, const char* b);
int gen_path_is_child(const char* dir, const char* path);
int gen_path_is_inside(const char* dir, const char* path);
bool gen_path_ends_with(const char* path, const char* tail, int exact);
int gen_same_stem(const char* a, const char* b);

// The joined text is a new block that the caller releases with gen_hook_free.
char* gen_path_join(const char* dir, const char* name);
char* gen_path_join_flagged(const char* dir, const char* name, int flag);
char* gen_path_join_free(char* dir, const char* name);
char* gen_path_join_rel(const char* dir, const char* name);
char* gen_path_join_rel_free(char* dir, const char* name);
char* gen_path_join_rel3(const char* a, const char* b, const char* c);
char* gen_path_join3(const char* a, const char* b, const char* c);
char* gen_path_join4(const char* a, const char* b, const char* c, const char* d);
char* gen_path_derive(const char* dir, const char* path, const char* suffix, const char* ext);

// Can return null, so os_form_of puts "." in its place; a returned text is freed by the caller.
char* gen_dirname(const char* path);
char* gen_path_dirname(const char* path);
const char* gen_basename(const char* path);
const char* gen_path_leaf(const char* path);
const char* gen_path_leaf_name(const char* path);
const char* gen_path_first_sep(const char* path);
char* gen_path_first_component(const char* path);
int gen_path_depth(const char* path);

// gen_program_exists reads a null result as a name without an extension.
const char* gen_path_ext(const char* path);
int gen_has_ext(const char* path, const char* ext);
int gen_path_has_ext(const char* path, const char* ext);
char* gen_replace_ext(const char* path, const char* ext);
char* gen_basename_with_ext(const char* path, const char* ext);
char* gen_add_ext(const char* name, const char* ext);
int gen_stem_length(const char* name);
char* gen_symbol_file_name(const char* path);

// Normalises in place; mode 1 is full normalisation, mode 0 folds only.
void gen_path_normalize_mode(char* path, unsigned char mode);
// Needs writable text, so callers holding a const path copy it first, as normalized_copy does.
void gen_path_normalize(char* path);
void gen_path_clean(char* path);
void gen_path_fold(char* path);
char* gen_path_relative(const char* dir, const char* target, int retry, int max_up);
