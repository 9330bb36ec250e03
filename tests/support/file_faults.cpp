/*
 * Puts its own functions into the platform's file table and forwards to the saved ones unless a
 * failure is due. Reads and writes are limited by a budget of bytes, the other calls by the staged
 * failures of their kind. The table holds plain functions, so they reach the injector through
 * m_active.
 */
#include "file_faults.h"

#include <algorithm>
#include <cerrno>

FileFaults* FileFaults::m_active = nullptr;

// Each set of arguments makes a separate function with the signature of its table entry; Member
// picks the saved call to forward to.
template <FileFaults::Call C, auto Member, class... Args>
int FileFaults::staged(Args... args) {
  FileFaults* f = m_active;
  return f->m_staged.take(C) ? -1 : (f->m_saved.*Member)(args...);
}

FileFaults::FileFaults() : m_saved(plat_file_ops) {
  // Set before the table changes, since the replacements use it without a null check; the
  // destructor undoes the two in reverse order.
  m_active = this;
  plat_file_ops.read = read;
  plat_file_ops.write = write;
  plat_file_ops.open = staged<kOpen, &PlatFileOps::open, const char*, int, unsigned>;
  plat_file_ops.close = staged<kClose, &PlatFileOps::close, int>;
  plat_file_ops.rename = staged<kRename, &PlatFileOps::rename, const char*, const char*>;
  plat_file_ops.unlink = staged<kUnlink, &PlatFileOps::unlink, const char*>;
  plat_file_ops.stat = staged<kStat, &PlatFileOps::stat, const char*, PlatStat*>;
  plat_file_ops.lstat = staged<kLstat, &PlatFileOps::lstat, const char*, PlatStat*>;
  plat_file_ops.fstat = staged<kFstat, &PlatFileOps::fstat, int, PlatStat*>;
  plat_file_ops.mkdir = staged<kMkdir, &PlatFileOps::mkdir, const char*, unsigned>;
  plat_file_ops.flock = staged<kFlock, &PlatFileOps::flock, int, int>;
}

FileFaults::~FileFaults() {
  plat_file_ops = m_saved;
  m_active = nullptr;
}

void FileFaults::fail_reads_after(size_t bytes, int err) {
  m_readLimited = true;
  m_readRoom = bytes;
  m_readErr = err;
}

void FileFaults::fail_writes_after(size_t bytes, int err) {
  m_writeLimited = true;
  m_writeRoom = bytes;
  m_writeErr = err;
}

long FileFaults::read(int fd, void* data, size_t n) {
  FileFaults* f = m_active;
  ++f->reads;
  if (!f->m_readLimited) return f->m_saved.read(fd, data, n);
  if (f->m_readRoom == 0) {
    if (f->m_readErr == 0) return 0;
    errno = f->m_readErr;
    return -1;
  }
  // A read across the limit is cut short, and only the next one fails: with room for 10, reads of
  // 8 ask for 8, then 2, then fail. Only bytes really read use up the room.
  long r = f->m_saved.read(fd, data, std::min(n, f->m_readRoom));
  if (r > 0) f->m_readRoom -= static_cast<size_t>(r);
  return r;
}

long FileFaults::write(int fd, const void* data, size_t n) {
  FileFaults* f = m_active;
  ++f->writes;
  if (!f->m_writeLimited) return f->m_saved.write(fd, data, n);
  if (f->m_writeRoom == 0) {
    errno = f->m_writeErr;
    return -1;
  }
  long r = f->m_saved.write(fd, data, std::min(n, f->m_writeRoom));
  if (r > 0) f->m_writeRoom -= static_cast<size_t>(r);
  return r;
}
