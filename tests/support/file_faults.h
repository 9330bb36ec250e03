#pragma once
// Failures injected into the raw file calls of the platform layer
// (plat_file_ops) for the lifetime of the object: reads or writes that fail
// once a number of bytes has passed, reads that end early, and any of the
// other calls failing with a chosen error a number of times. Every call is
// counted. One injector at a time.
#include <cstddef>

#include "plat_file.h"
#include "staged_failures.h"

class FileFaults {
 public:
  // The calls whose failures are staged one by one.
  enum Call { kOpen, kClose, kRename, kUnlink, kStat, kLstat, kFstat, kMkdir, kFlock, kCallCount };

  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // Reads pass `bytes` bytes in all, then fail with err, or with err 0 end
  // the file early (every further read gives 0).
  void fail_reads_after(size_t bytes, int err);
  // Writes take `bytes` bytes in all, then fail with err.
  void fail_writes_after(size_t bytes, int err);
  // The next `times` calls of the kind fail with err (-1: all of them).
  void fail(Call call, int err, int times = 1) { m_staged.fail(call, err, times); }

  // How often the call was made while the injector was in place.
  int calls(Call call) const { return m_staged.calls(call); }
  int reads = 0;
  int writes = 0;

 private:
  template <Call C, auto Member, class... Args>
  static int staged(Args... args);
  static long read(int fd, void* data, size_t n);
  static long write(int fd, const void* data, size_t n);

  PlatFileOps m_saved;
  bool m_readLimited = false;
  size_t m_readRoom = 0;
  int m_readErr = 0;
  bool m_writeLimited = false;
  size_t m_writeRoom = 0;
  int m_writeErr = 0;
  StagedFailures<kCallCount> m_staged;
  static FileFaults* m_active;
};
