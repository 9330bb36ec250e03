#pragma once
// Failures injected into the raw file calls of the platform layer for the
// lifetime of the object: reads or writes that fail once a number of bytes
// has passed, reads that end early, renames that fail. The calls are counted.
#include <cstddef>

#include "plat_file.h"

class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // Reads pass `bytes` bytes in all, then fail with err, or with err 0 end
  // the file early (every further read gives 0).
  void fail_reads_after(size_t bytes, int err);
  // Writes take `bytes` bytes in all, then fail with err.
  void fail_writes_after(size_t bytes, int err);
  // The next `times` renames fail with err (-1: all of them).
  void fail_renames(int err, int times);

  int reads = 0;
  int writes = 0;
  int renames = 0;

 private:
  static long read(int fd, void* data, size_t n);
  static long write(int fd, const void* data, size_t n);
  static int rename(const char* from, const char* to);

  PlatFileOps saved_;
  bool read_limited_ = false;
  size_t read_room_ = 0;
  int read_err_ = 0;
  bool write_limited_ = false;
  size_t write_room_ = 0;
  int write_err_ = 0;
  int rename_err_ = 0;
  int rename_failures_ = 0;
  static FileFaults* active_;
};
