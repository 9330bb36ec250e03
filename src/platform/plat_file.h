#pragma once
// Files and descriptors. Names handed to these calls may use '\' or '/' as
// separator: every '\' becomes '/' before the name reaches the system.
// Every descriptor and stream opened here is closed in child processes: a
// child gets only the descriptors that a spawn hands it as its standard
// handles, and streams marked with plat_set_stream_inheritable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Open flags, with the values of the Windows C runtime that callers use.
enum : int {
  PLAT_O_RDONLY = 0x0000,
  PLAT_O_WRONLY = 0x0001,
  PLAT_O_RDWR = 0x0002,
  PLAT_O_APPEND = 0x0008,
  PLAT_O_NOINHERIT = 0x0080,
  PLAT_O_CREAT = 0x0100,
  PLAT_O_TRUNC = 0x0200,
  PLAT_O_EXCL = 0x0400,
  PLAT_O_TEXT = 0x4000,
  PLAT_O_BINARY = 0x8000,
  // Not flags of that runtime: the open fails (ELOOP) when the name's last
  // component is a symbolic link; the open does not wait (a FIFO without a
  // writer), and neither do reads and writes on what is not a regular file.
  PLAT_O_NOFOLLOW = 0x100000,
  PLAT_O_NONBLOCK = 0x200000,
};

// Attribute bit of plat_file_attributes for a directory.
constexpr uint32_t PLAT_ATTR_DIRECTORY = 0x10;

// The status record as the system gives it, 64-bit throughout.
struct PlatStat {
  uint64_t device;
  uint64_t inode;
  uint32_t mode;
  uint32_t links;
  uint32_t uid;
  uint32_t gid;
  uint64_t rdev;
  int64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

// The seam of the file calls: every system call of this module and of
// plat_lock goes through this table, so that a test can make any one of them
// fail the way the system can (EINTR, a short read or write, a full disk, a
// failed rename, an unlink refused) without arranging the failure on a real
// file system, which root and a loaded machine would not reproduce. Tests
// replace entries and must restore the table (plat_file_ops_reset, or the
// FileFaults injector of the tests) before another thread uses it.
// Every entry is one plain system call: names in the system's form (see
// plat_os_name), the system's flags, -1 (or null) with errno set on failure,
// no retry.
struct PlatFileOps {
  long (*write)(int fd, const void* data, size_t n);               // write(2)
  long (*read)(int fd, void* data, size_t n);                      // read(2)
  int (*open)(const char* os_name, int os_flags, unsigned mode);   // open(2)
  int (*close)(int fd);                                            // close(2)
  FILE* (*fopen)(const char* os_name, const char* mode);           // fopen(3)
  int (*rename)(const char* os_from, const char* os_to);           // rename(2)
  int (*unlink)(const char* os_name);                              // unlink(2)
  int (*stat)(const char* os_name, PlatStat* out);                 // stat(2), following links
  int (*lstat)(const char* os_name, PlatStat* out);                // lstat(2), a link itself
  int (*fstat)(int fd, PlatStat* out);                             // fstat(2)
  int (*mkdir)(const char* os_name, unsigned mode);                // mkdir(2)
  int (*flock)(int fd, int os_operation);                          // flock(2)
};
extern PlatFileOps plat_file_ops;
void plat_file_ops_reset();

// How a failed read or write call is repeated: while it fails with EINTR, or
// with `also` when that is not 0, at most `times` more times (-1: without
// limit). errno is set to 0 before each call.
struct PlatRetry {
  int times;
  int also;
};
constexpr PlatRetry PLAT_RETRY_EINTR = {-1, 0};

// One read call, repeated by the rule: the bytes read (0 at the end of the
// file), or -1 with errno set.
long plat_read_retry(int fd, void* data, size_t n, PlatRetry retry = PLAT_RETRY_EINTR);

// Reads until n bytes are in or the file ends, each call repeated by the
// rule: the bytes read (fewer than n only at the end of the file), or -1 with
// errno set when a read fails.
int64_t plat_read_full(int fd, void* data, size_t n, PlatRetry retry = PLAT_RETRY_EINTR);

// Writes all n bytes without buffering, continuing after partial writes,
// each call repeated by the rule. Returns n; fewer when a write took nothing
// (errno is then ENOSPC); -1 with errno set when a write fails.
int64_t plat_write_all(int fd, const void* data, size_t n, PlatRetry retry = PLAT_RETRY_EINTR);
int64_t plat_write_stderr(const void* data, size_t n);

// One read or write call: the count of bytes moved, or -1 with errno set.
long plat_read(int fd, void* data, size_t n);
long plat_write(int fd, const void* data, size_t n);

// One attempt each; failures leave errno set (EINTR included).
int plat_open(const char* name, int flags, unsigned mode);
int plat_close(int fd);
FILE* plat_fopen(const char* name, const char* mode);
// Keeps whether the stream's descriptor passes to child processes.
FILE* plat_freopen(const char* name, const char* mode, FILE* stream);
int plat_creat(const char* name, unsigned mode);
int plat_access(const char* name, int mode);
// A name longer than the system takes at once is entered in pieces.
int plat_chdir(const char* name);
int plat_unlink(const char* name);
int plat_mkdir(const char* name);
int plat_stat(const char* name, PlatStat* out);
int plat_lstat(const char* name, PlatStat* out);
int plat_fstat(int fd, PlatStat* out);

// Whether a status record's mode is that of a regular file.
bool plat_mode_is_regular(uint32_t mode);

// Whether the descriptor is open on a terminal.
bool plat_is_terminal(int fd);

// Sets or clears whether the stream's descriptor passes to child processes.
void plat_set_stream_inheritable(FILE* stream, bool inheritable);

// Attribute bits of a name (PLAT_ATTR_DIRECTORY for a directory), or -1.
int64_t plat_file_attributes(const char* name);

// The process's current directory, however long; empty (errno set) when it
// cannot be had.
std::string plat_current_dir();

// The absolute form of a name, made textually: the current directory joined
// with a relative name, "." and ".." folded, separators made '/'. Returns the
// length of the result; it was stored only when that is below size.
size_t plat_full_path(const char* name, char* buf, size_t size);

// Sets the permission bits of a name, or of an open descriptor; 0 or -1
// with errno set.
int plat_chmod(const char* name, unsigned mode);
int plat_fchmod(int fd, unsigned mode);

// The process's file-mode creation mask.
unsigned plat_umask();

// 64-bit stream and descriptor positions: the position, or -1 with errno set;
// plat_fseek64 gives 0 or -1.
int64_t plat_ftell64(FILE* stream);
int plat_fseek64(FILE* stream, int64_t offset, int whence);
int64_t plat_lseek64(int fd, int64_t offset, int whence);

// Sets the length of an open file; 0 or -1 with errno set.
int plat_ftruncate(int fd, int64_t length);

// Renames a file, replacing an existing target file; 0 or -1 with errno set.
int plat_rename(const char* from, const char* to);

// Sets the access and modification times (seconds) of a name, or both to the
// current time when now is set; 0 or -1 with errno set.
int plat_set_file_times(const char* name, int64_t atime, int64_t mtime, bool now);

// Creates a directory with the given permission bits (less the umask).
int plat_mkdir_mode(const char* name, unsigned mode);
// A stream over an open descriptor, or null with errno set.
FILE* plat_fdopen(int fd, const char* mode);
