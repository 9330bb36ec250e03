#pragma once
// Lock files between processes. A lock file is created exclusively and its
// holder keeps an exclusive flock on it for as long as it holds the lock;
// the kernel drops that flock when the holder's descriptor closes, also when
// the holder dies. Anyone who deletes a lock file first takes the same
// flock and checks that the name still names the file it has open, so a
// deleter never removes a file that a live holder has, nor a newer file that
// took the place of the one it examined. Every system call goes through
// plat_file_ops (plat_file.h), so that tests can make any of them fail.
#include <cstdint>

// Creates the file exclusively (read-write, mode 0644, not inherited by
// child processes) and takes its flock, waiting for a process that is only
// examining the file. Returns the descriptor, or -1 with errno set: EEXIST
// when the name is taken, also when the new file was removed before its
// flock was had.
int plat_lock_create(const char* name);

// Opens an existing lock file read-only with its flock held, or -1 with
// errno set: EWOULDBLOCK when a live holder (or another examiner) has it.
// The open never waits, also when the name is a FIFO.
int plat_lock_open_unheld(const char* name);

// Deletes the file that fd has open, when the name still names it. Returns
// 0, or -1 with errno set: ENOENT when the name is gone or names another
// file.
int plat_lock_unlink_same(int fd, const char* name);

// Releases a held lock: deletes the file while the flock is still held,
// then closes. Returns the close's result.
int plat_lock_release(int fd, const char* name);

// Takes the exclusive flock of a file that fd has open, waiting for its
// holder when wait is set (an interrupted wait goes on). Returns 0, or -1
// with errno set: EWOULDBLOCK when another holds it and wait is not set.
// The flock is dropped when the descriptor closes.
int plat_lock_file(int fd, bool wait);

// The volume of a file or directory: its device number, or false.
bool plat_volume_serial(const char* name, uint64_t* serial);
