#pragma once
// The files that flashhost reads and writes for its user: the image of
// program and verify, the simulated flash's initial contents (--sim-image)
// and its contents at exit (--sim-dump).
//
// Reading: a file is opened without waiting (a FIFO without a writer would
// hold the open for ever) and refused, naming it, unless it is a regular
// file; its size is checked against what the caller takes before a byte is
// read.
//
// Writing: the bytes go to a new file beside the destination, which is then
// renamed over it. A run that reads the destination meanwhile sees the old
// contents or the new, never a mixture, and a symbolic link in the
// destination's place is replaced, never followed onto another file.
//
// Sharing a state file: when --sim-image and --sim-dump name the same file,
// a run holds an exclusive lock on it from before its read until after its
// rename, so that two runs over one state file take turns and neither loses
// the other's work. A run that finds the lock held says so and waits; once
// it has the lock it checks that the name still names the file it locked
// (the holder may have renamed its new state in) and else starts again on
// the new file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flashhost_console.h"
#include "plat_file.h"

namespace flashhost {

// A regular file open for reading. Closing it drops its lock.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the file, closing the one open before; "" or why not (the
  // system's reason, or "not a regular file"), for the caller to name it.
  std::string open(const std::string& path);
  void close();
  bool is_open() const { return m_fd >= 0; }
  uint64_t size() const { return static_cast<uint64_t>(m_stat.size); }
  // Whether the name (its final symbolic link not followed, when nofollow
  // is set) names the file open here.
  bool named_by(const std::string& path, bool nofollow) const;
  // Takes the file's exclusive lock, waiting when wait is set; false when
  // it is held (without waiting) or cannot be had.
  bool lock(bool wait);
  // The whole file, as long as it was when opened; "" or why not.
  std::string read_all(std::vector<uint8_t>& bytes);

 private:
  int m_fd = -1;
  PlatStat m_stat{};
};

// Writes bytes to path through a new file beside it that is renamed over
// it, keeping the permission bits of a regular file it replaces; "" or why
// not ("cannot write F: reason").
std::string replace_file(const std::string& path, std::span<const uint8_t> bytes);

// The simulated flash's state files of one run.
class SimStateFiles {
 public:
  // Reads the image file ("" for none) of at most limit bytes into bytes,
  // under the lock when the dump ("" for none) names the same file, which
  // it then holds until save or destruction. "" or why not.
  std::string load(const std::string& image, const std::string& dump, uint64_t limit, Console& console,
                   std::vector<uint8_t>& bytes);
  // Writes the dump, then drops the lock; "" or why not.
  std::string save(std::span<const uint8_t> bytes);

 private:
  InputFile m_image;
  std::string m_dump;
};

}  // namespace flashhost
