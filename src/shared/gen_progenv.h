#pragma once
// Questions about the process and its surroundings: where the program
// lives, program search, source trees, user and host names, the home and
// current directories, full paths and path relations. Most answers are
// computed once and kept for the life of the process; cached texts belong to
// the library, every other text returned is new and belongs to the caller.
#include <cstdint>

// Program location.
// An existing program file: gen_exe_exists (the name, or the name with
// ".exe" when it has no extension), or, since programs here carry no
// extension, the bare name itself.
int gen_program_exists(const char* name);
const char* gen_getprogdir();
const char* gen_setprogdir(const char* dir);
char* gen_find_in_path(const char* name, bool try_progdir, bool os_form);
char* gen_find_program_dir(const char* name, bool try_progdir, bool os_form);
char* gen_read_redirect(const char* dir, const char* marker);
void gen_prepend_progdir_to_path();
// The executable file of the process, at any length; null when unknown.
char* gen_executable_path();

// Source trees: a build directory beside the sources.
int gen_is_source_tree(const char* dir);
int gen_dir_is_source_tree(const char* dir);
int gen_in_source_tree();
int gen_progdir_is_source_tree();

// Names and hashes.
char* gen_getusername();
uint32_t gen_strhash_rot7(const char* text);
char* gen_hashed_name(const char* text, int n, bool hash_tail);
char* gen_hashed_name64(const char* text);
const char* gen_gethostname_raw();
// Null when the machine's name cannot be had.
const char* gen_gethostname(bool use_cache);
const char* gen_os_version_name(int slot);
// The version text for a platform id, version and service-pack text (null
// for none); new text.
char* gen_os_version_text(uint32_t platform_id, uint32_t major, uint32_t minor, const char* service_pack);

// Home and current directory.
const char* gen_gethomedir();
const char* gen_gethome();
// Ends the process (code 1) when the current directory cannot be had.
const char* gen_getcwd();
const char* gen_dot_dir();

// Paths.
char* gen_fullpath(const char* path);
char* gen_path_resolve(const char* dir, const char* path);
bool gen_path_within(const char* path, const char* dir);
// Copies the next ';'-separated element of list into buffer (n characters
// and a terminating zero, so buffer holds n + 1 bytes).
const char* gen_next_path_element(const char* list, char* buffer, int n);
int gen_move_file_transacted(const char* from, const char* to);
