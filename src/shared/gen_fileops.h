#pragma once
// File-system operations on whole files and directories: existence tests,
// comparing names and contents, times and permission bits, directory chains,
// deleting files and trees, moving and copying. Permission bits are Unix
// octal (owner, group, others: read 4, write 2, execute 1).
#include <cstdint>

// Kind and existence.
bool gen_path_exists(const char* path);  // keeps errno
// 1 for a file, 0 for a directory, -1 when missing or for null or "". A name
// without an extension is looked up with ".exe" appended.
int gen_exe_exists(const char* name);
int gen_symlinks_supported();
int gen_readlink(const char* path, char* buffer, int size);
int gen_unsupported_op();
// "CVS", "kvd.log" or ".svn".
bool gen_is_vcs_name(const char* name);

// Names and contents.
bool gen_same_file(const char* a, const char* b);
int gen_same_path(const char* a, const char* b);
int gen_same_file_quick(const char* a, const char* b);
// 0 same contents, 1 different, -1 when either cannot be opened or read.
int gen_files_differ(const char* a, const char* b);

// Times, in seconds.
// -1 when a has no status; 1 when b has none or is older than a; else 0.
int gen_is_newer(const char* a, const char* b);
// -1 without status; 1 when modified later than time; else 0.
int gen_modified_after(const char* path, int64_t time);
int gen_set_file_times(const char* path, int64_t atime, int64_t mtime, int now);
int gen_copy_file_times(const char* source, const char* target);  // keeps errno
// Creates the file, or sets its times to now: 0 or -1.
int gen_touch(const char* path);

// Permission bits. The file's permission bits (0 without status); a given
// *mode that holds 0 receives them (0664 without status).
int gen_file_mode(const char* path, int* mode);
// The changers take a mode (0: the file's own, or 0664) and return the mode
// the file had (0 without status). Every one keeps the owner's read bit.
int gen_chmod_remove_read(const char* path, int mode);   // clears group and others' read
int gen_chmod_remove_write(const char* path, int mode);  // clears every write bit
int gen_chmod_add_read(const char* path, int mode);
int gen_chmod_add_write(const char* path, int mode);
int gen_chmod_add_read_write(const char* path, int mode);
int gen_chmod_owner_write(const char* path, int mode);   // only the owner writes
int gen_make_executable(const char* path);
// Gives target the permission bits of source and returns them; 0 when source
// has no status.
int gen_copy_file_mode(const char* target, const char* source);

// Directories: missing parents first. gen_mkdir_p gives the last gen_mkdir's
// result, gen_mkdir_tree 1 on success (an existing directory included).
int gen_mkdir_p(const char* path, int mode);
int gen_mkdir_tree(const char* path, int mode);

// Deleting. gen_force_unlink also deletes a read-only file, never a directory.
int gen_force_unlink(const char* path);
// Deletes what dir holds, and with remove_self dir itself (the result of its
// removal; else 0). Symbolic links are removed, never followed.
int gen_remove_tree(const char* dir, int remove_self);
int gen_remove_tree_all(const char* dir);
int gen_empty_dir(const char* dir);
int gen_remove_files(const char* dir);
int gen_remove_files_with_ext(const char* dir, const char* ext);
int gen_remove_files_except(const char* dir, const char* keep1, const char* keep2, const char* keep3);

// Moving and copying: 0 or -1. A failed copy leaves no partial target behind,
// and a file is never copied onto itself. An existing regular target, in a
// directory that takes new files, is replaced by a complete copy renamed
// over it (a failed copy leaves it as it was; it keeps its permission bits
// unless the variant copies the source's); any other target is written in
// place. A copy sets permission bits on the file it has open, never by name,
// and never gives a file it did not create a bit that file did not have.
int gen_move_file(const char* source, const char* target);
// Moves, or copies and then deletes the source once the copy is complete.
int gen_move_or_copy(const char* source, const char* target);
// Every plain file of source_dir with extension ext ("*" for all) into
// target_dir.
int gen_move_files(const char* source_dir, const char* target_dir, const char* ext);
int gen_copy_file_raw(const char* source, const char* target);
// Both give the target the source's permission bits.
int gen_copy_file(const char* source, const char* target);
int gen_copy_file_full(const char* source, const char* target);
// Deletes a target that cannot be created and tries again; errno is ENOENT or
// EPERM for a failed open or create that left it 0.
int gen_copy_file_force(const char* source, const char* target);
