#pragma once
// Lock files between processes. Locking a path creates its lock file (the
// path with the extension ".lock") exclusively and keeps it open and
// flocked; the file holds the holder's process id and disk id. A lock whose
// holder is gone (no flock on the file, and the recorded process ended), or
// that nobody holds and that is older than a given age, is broken. Every
// lock still held is released when the process exits normally.
//
// Lock-file contents, little-endian: the holder's process id (4 bytes), the
// length L of the disk id text with its NUL (4 bytes), the text "Disk%x" of
// the volume serial (L bytes).
#include <cstdint>

// A held lock: one block holding the record and, behind it, the lock path.
struct GenLockHandle {
  int64_t handle;       // descriptor of the open lock file
  GenLockHandle* next;  // the held list, newest first
  int32_t owner_pid;    // the process that took the lock
  char* path;           // the lock path, stored right behind the record
};

// The volume serial used in disk ids: 0 until found, then kept.
extern uint64_t gen_disk_serial;

// Milliseconds between attempts while waiting. Waits and lock ages are
// measured with gen_time and gen_sleep_ms, that is by the platform's clocks.
constexpr int GEN_LOCKFILE_RETRY_MS = 100;

// The lock path of a path: its extension replaced with ".lock"; a trailing
// '\', '/' or ':' becomes '_'. A new string, or null for null.
char* gen_lockfile_name(const char* path);

// Takes the lock of path. wait: -1 without limit, 0 one attempt, n > 0 up
// to n seconds; stale_age: -1 no age test, else seconds. On success the
// handle goes to *out; a lock held by another process that the wait did not
// outlast gives false with *out null. A system failure (no directory, no
// permission, a lock file that cannot be written, a stale lock that cannot
// be deleted) gives false at once, sets *failed (which may be null) and
// leaves its error number in errno.
bool gen_lockfile(const char* path, GenLockHandle** out, int wait, int stale_age, bool* failed);
bool gen_lockfile_basic(const char* path, GenLockHandle** out, int wait, int stale_age);

// Deletes the lock file, closes and frees the handle; false for null, for
// an invalid handle and when the close fails. A handle that a child process
// inherited through fork is only closed: the lock stays its parent's.
bool gen_unlockfile(GenLockHandle* handle);

// At-exit release of every held lock; the release hook of the allocation
// hooks becomes a no-op from then on.
void gen_unlock_all_file_locks();

// The held list, newest first.
GenLockHandle* gen_held_locks();

// The volume serial: the device of the root directory, else of the current
// directory; false when neither gives a non-zero value (*serial is then 0).
bool gen_get_disk_id(uint64_t* serial);
