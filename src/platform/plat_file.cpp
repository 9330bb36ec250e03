/*
 * Implements file, descriptor and path calls on POSIX. Most calls that take a name turn it into
 * the system's form with plat_os_name, and the basic operations then go through the replaceable
 * table plat_file_ops, whose default entries are the raw_ wrappers; others, such as chdir, chmod
 * and seeking, call the system directly. Whole-buffer reads and writes loop over call_retry, which
 * holds the rule for repeating a failed call, while single calls hand the result and errno
 * straight back. The table is a plain global without a lock, so it must not be changed while
 * another thread is in these calls.
 */
#include "plat_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plat_osname.h"

namespace {

void from_os_stat(const struct stat& st, PlatStat* out) {
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->mode = st.st_mode;
  // The system's link count can be wider than 32 bits, so it is narrowed to fit the record.
  out->links = static_cast<uint32_t>(st.st_nlink);
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  out->rdev = st.st_rdev;
  out->size = st.st_size;
  // Only whole seconds are taken; the fractions the system keeps are dropped.
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
  out->ctime = st.st_ctime;
}

long raw_write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
long raw_read(int fd, void* data, size_t n) { return ::read(fd, data, n); }
int raw_open(const char* name, int flags, unsigned mode) { return ::open(name, flags, mode); }
int raw_close(int fd) { return ::close(fd); }
FILE* raw_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }
int raw_rename(const char* from, const char* to) { return std::rename(from, to); }
int raw_unlink(const char* name) { return ::unlink(name); }
int raw_mkdir(const char* name, unsigned mode) { return ::mkdir(name, mode); }
int raw_flock(int fd, int operation) { return ::flock(fd, operation); }

// One status call of the system, its record taken into ours.
template <class Call>
int status(PlatStat* out, Call call) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  int r = call(&st);
  // On failure the caller's record is left as it was, so the result must be checked before the
  // record is read.
  if (r == 0) from_os_stat(st, out);
  return r;
}

int raw_stat(const char* name, PlatStat* out) {
  return status(out, [name](struct stat* st) { return ::stat(name, st); });
}
int raw_lstat(const char* name, PlatStat* out) {
  return status(out, [name](struct stat* st) { return ::lstat(name, st); });
}
int raw_fstat(int fd, PlatStat* out) {
  return status(out, [fd](struct stat* st) { return ::fstat(fd, st); });
}

// The entries are matched to PlatFileOps by position alone. stat and lstat have the same type, so
// swapping them would still compile.
constexpr PlatFileOps default_ops = {raw_write,  raw_read, raw_open,  raw_close,  raw_fopen, raw_rename,
                                     raw_unlink, raw_stat, raw_lstat, raw_fstat, raw_mkdir, raw_flock};

// One read or write call, repeated by the rule.
template <class Call>
long call_retry(PlatRetry retry, Call call) {
  // Counts the repeats, not the calls: with times = 2 there are at most three calls, with times =
  // 0 just one.
  for (int repeated = 0;; ++repeated) {
    // Cleared so that a result of 0 can be told apart from one that set a reason; plat_write_all
    // relies on this.
    errno = 0;
    long r = call();
    if (r >= 0 || (errno != EINTR && (retry.also == 0 || errno != retry.also))) return r;
    if (retry.times >= 0 && repeated >= retry.times) return r;
  }
}

// Every descriptor is opened close-on-exec (PLAT_O_NOINHERIT asks for what
// is done anyway): only what a spawn hands over reaches a child.
int os_open_flags(int flags) {
  int os = O_CLOEXEC;
  // The low two bits are one value, not two flags, so they are compared as a whole; 3 falls to
  // read-only. For example 0x0301 (write-only, create, truncate) becomes O_WRONLY | O_CREAT |
  // O_TRUNC with O_CLOEXEC. Flags without a line below, such as PLAT_O_TEXT and PLAT_O_BINARY, are
  // dropped.
  switch (flags & 3) {
    case PLAT_O_WRONLY: os |= O_WRONLY; break;
    case PLAT_O_RDWR: os |= O_RDWR; break;
    default: os |= O_RDONLY; break;
  }
  if (flags & PLAT_O_APPEND) os |= O_APPEND;
  if (flags & PLAT_O_CREAT) os |= O_CREAT;
  if (flags & PLAT_O_TRUNC) os |= O_TRUNC;
  if (flags & PLAT_O_EXCL) os |= O_EXCL;
  if (flags & PLAT_O_NOFOLLOW) os |= O_NOFOLLOW;
  if (flags & PLAT_O_NONBLOCK) os |= O_NONBLOCK;
  return os;
}

// fopen's mode with 'e' added, so that the stream is not inherited.
std::string noinherit_mode(const char* mode) {
  std::string m(mode);
  // "rb" becomes "rbe"; a mode that already has an 'e' stays as it is.
  if (m.find('e') == std::string::npos) m += 'e';
  return m;
}

}  // namespace

PlatFileOps plat_file_ops = default_ops;

void plat_file_ops_reset() { plat_file_ops = default_ops; }

long plat_read_retry(int fd, void* data, size_t n, PlatRetry retry) {
  return call_retry(retry, [&] { return plat_file_ops.read(fd, data, n); });
}

int64_t plat_read_full(int fd, void* data, size_t n, PlatRetry retry) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  // Each round asks only for what is still missing: with n = 10 and reads of 4 and 6 bytes, the
  // second starts at p + 4. Every round has its own count of repeats, and n = 0 makes no call at
  // all.
  while (done < n) {
    long r = plat_read_retry(fd, p + done, n - done, retry);
    // Bytes from earlier rounds are already in the buffer, but their number is not reported.
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t plat_write_all(int fd, const void* data, size_t n, PlatRetry retry) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    long r = call_retry(retry, [&] { return plat_file_ops.write(fd, p + done, n - done); });
    if (r < 0) return -1;
    if (r == 0) {
      // call_retry cleared errno, so a value other than 0 here came from the write itself and is
      // kept.
      if (errno == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

// Goes to descriptor 2 past the stdio buffers, so text still held in a buffered stream can appear
// after it.
int64_t plat_write_stderr(const void* data, size_t n) { return plat_write_all(2, data, n); }

long plat_read(int fd, void* data, size_t n) { return plat_file_ops.read(fd, data, n); }

long plat_write(int fd, const void* data, size_t n) { return plat_file_ops.write(fd, data, n); }

int plat_open(const char* name, int flags, unsigned mode) {
  // The temporary string lives until the whole call expression ends, so its c_str() stays valid
  // for the open.
  return plat_file_ops.open(plat_os_name(name).c_str(), os_open_flags(flags), mode);
}

int plat_close(int fd) { return plat_file_ops.close(fd); }

FILE* plat_fopen(const char* name, const char* mode) {
  return plat_file_ops.fopen(plat_os_name(name).c_str(), noinherit_mode(mode).c_str());
}

// The reopened stream keeps the inheritance its descriptor had, so that a
// standard stream redirected to a file still reaches child processes.
FILE* plat_freopen(const char* name, const char* mode, FILE* stream) {
  int fd = stream ? ::fileno(stream) : -1;
  // Must be asked before freopen, which closes the old descriptor and its flags with it. A null
  // stream or a failed query gives -1, which counts as not inherited.
  int fl = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
  bool inherited = fl >= 0 && (fl & FD_CLOEXEC) == 0;
  return std::freopen(plat_os_name(name).c_str(), inherited ? mode : noinherit_mode(mode).c_str(), stream);
}

int plat_creat(const char* name, unsigned mode) {
  return plat_file_ops.open(plat_os_name(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int plat_access(const char* name, int mode) { return ::access(plat_os_name(name).c_str(), mode); }

// A name too long for the system is entered in pieces below its limit, each
// ending before a separator; when a piece fails, the directory is put back.
int plat_chdir(const char* name) {
  std::string os = plat_os_name(name);
  if (::chdir(os.c_str()) == 0) return 0;
  // Only an overlong name is worth splitting; other failures would come back the same.
  if (errno != ENAMETOOLONG) return -1;
  // Keeps hold of the starting directory, because each piece entered below changes the directory
  // of the whole process.
  int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (back < 0) return -1;
  size_t start = 0;
  int r = 0;
  while (r == 0 && start < os.size()) {
    size_t end = os.size();
    if (end - start >= PATH_MAX) {
      // PATH_MAX counts the terminating null, so a piece may have PATH_MAX - 1 characters. With a
      // limit of 4096 and start 0, the search runs back from index 4095; a separator at 4090 gives
      // a piece of 4090 characters, and the next starts at 4091.
      size_t cut = os.rfind('/', start + PATH_MAX - 1);
      // No separator after start within reach means that a single component is over the limit, and
      // cutting at start itself would make an empty piece.
      if (cut == std::string::npos || cut <= start) {
        errno = ENAMETOOLONG;
        r = -1;
        break;
      }
      end = cut;
    }
    r = ::chdir(os.substr(start, end - start).c_str());
    // Steps over the separator at the cut; otherwise the next piece would begin with '/' and be
    // looked up from the root.
    start = end + 1;
  }
  int saved = errno;
  // When even the way back fails, that error replaces the first one, since the process is then
  // left in another directory. errno is saved because fchdir and close may overwrite it.
  if (r != 0 && ::fchdir(back) != 0) saved = errno;
  ::close(back);
  errno = saved;
  return r;
}

int plat_unlink(const char* name) { return plat_file_ops.unlink(plat_os_name(name).c_str()); }

int plat_mkdir(const char* name) { return plat_mkdir_mode(name, 0777); }

int plat_stat(const char* name, PlatStat* out) { return plat_file_ops.stat(plat_os_name(name).c_str(), out); }

int plat_lstat(const char* name, PlatStat* out) { return plat_file_ops.lstat(plat_os_name(name).c_str(), out); }

int plat_fstat(int fd, PlatStat* out) { return plat_file_ops.fstat(fd, out); }

bool plat_mode_is_regular(uint32_t mode) { return S_ISREG(mode); }

bool plat_is_terminal(int fd) { return isatty(fd) == 1; }

void plat_set_stream_inheritable(FILE* stream, bool inheritable) {
  if (!stream) return;
  int fd = ::fileno(stream);
  if (fd < 0) return;
  // The present flags are read first so that only the close-on-exec bit changes.
  int fl = ::fcntl(fd, F_GETFD);
  if (fl < 0) return;
  ::fcntl(fd, F_SETFD, inheritable ? (fl & ~FD_CLOEXEC) : (fl | FD_CLOEXEC));
}

int64_t plat_file_attributes(const char* name) {
  PlatStat st{};
  if (plat_stat(name, &st) != 0) return -1;
  // plat_stat follows symbolic links, so a link to a directory counts as a directory.
  return S_ISDIR(st.mode) ? PLAT_ATTR_DIRECTORY : 0x80;
}

std::string plat_current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    // ERANGE means that the buffer is too small and is doubled: 4096, 8192, 16384 and so on.
    // Another error, such as ENOENT for a removed directory, ends the search.
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// Works on the text alone, so the name need not exist and links are not resolved: "link/.." gives
// the directory that holds the link, where the kernel would go to the parent of the link's target.
// In /home/u, "../b/./c" becomes "/home/b/c".
size_t plat_full_path(const char* name, char* buf, size_t size) {
  std::string input = name ? name : "";
  // A null name counts as empty, and an empty one yields the current directory.
  if (input.empty() || !plat_is_sep(input[0])) {
    std::string joined = plat_current_dir();
    // This is the largest size_t, so a caller's test for a result not below size catches it too.
    if (joined.empty()) return static_cast<size_t>(-1);
    joined.push_back('/');
    joined.append(input);
    input.swap(joined);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < input.size()) {
    while (i < input.size() && plat_is_sep(input[i])) ++i;
    size_t j = i;
    while (j < input.size() && !plat_is_sep(input[j])) ++j;
    // Empty after a trailing separator; such a part is skipped below.
    std::string part = input.substr(i, j - i);
    if (part == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j;
  }
  std::string full;
  for (const std::string& p : parts) {
    full.push_back('/');
    full.append(p);
  }
  if (full.empty()) full.push_back('/');
  // Strictly below, to leave room for the terminating null: "/a/b" has length 4 and needs size 5.
  // Otherwise buf is untouched, and the result plus one is the size to try next.
  if (full.size() < size) std::memcpy(buf, full.c_str(), full.size() + 1);
  return full.size();
}

int plat_chmod(const char* name, unsigned mode) { return ::chmod(plat_os_name(name).c_str(), mode); }

int plat_fchmod(int fd, unsigned mode) { return ::fchmod(fd, mode); }

// Read where the kernel reports it, so that no other thread sees a changed
// mask; otherwise set and put back at once.
unsigned plat_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mask;
  }
  // The mask can only be had by setting one, so a file that another thread creates between these
  // two calls gets 022.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

int64_t plat_ftell64(FILE* stream) { return ::ftello(stream); }

int plat_fseek64(FILE* stream, int64_t offset, int whence) { return ::fseeko(stream, offset, whence); }

int64_t plat_lseek64(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }

int plat_ftruncate(int fd, int64_t length) { return ::ftruncate(fd, length); }

int plat_rename(const char* from, const char* to) {
  return plat_file_ops.rename(plat_os_name(from).c_str(), plat_os_name(to).c_str());
}

int plat_set_file_times(const char* name, int64_t atime, int64_t mtime, bool now) {
  struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  // A null array makes the system use the current time for both, and atime and mtime are then
  // ignored. Flags of 0 mean that a link is followed to its target.
  return ::utimensat(AT_FDCWD, plat_os_name(name).c_str(), now ? nullptr : times, 0);
}

int plat_mkdir_mode(const char* name, unsigned mode) { return plat_file_ops.mkdir(plat_os_name(name).c_str(), mode); }

// The stream takes over the descriptor, so fclose closes it as well.
FILE* plat_fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }
