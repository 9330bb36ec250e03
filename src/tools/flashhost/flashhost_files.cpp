/*
 * Reads a file through one descriptor that also carries its lock, and writes one by filling a
 * temporary file and renaming it into place. SimStateFiles joins the two for a run: load opens and
 * reads the image, and save replaces the dump and then closes the image. That order matters,
 * because closing the descriptor drops the lock and would let a waiting run read the old state.
 * Failures travel as text, with an empty string for success.
 */
#include "flashhost_files.h"

#include <cerrno>
#include <cstring>

#include "plat_lock.h"
#include "plat_proc.h"

namespace flashhost {

namespace {

constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kPermissionBits = 07777;
// Names tried for the new file beside the destination before giving up.
constexpr int kNewFileNames = 100;

// Must be called before any other system call, since a later close or unlink may overwrite errno.
std::string reason() { return std::strerror(errno); }

bool same_file(const PlatStat& a, const PlatStat& b) { return a.device == b.device && a.inode == b.inode; }

// A new file beside path, created exclusively and not through a symbolic
// link; its descriptor, or -1 with errno set.
int create_beside(const std::string& path, std::string& created) {
  // Kept across calls, so a second file made by this process gets a new number, as in
  // state.bin.4711-0.tmp and then state.bin.4711-1.tmp.
  static int serial = 0;
  for (int i = 0; i < kNewFileNames; ++i) {
    created = path + "." + std::to_string(plat_getpid()) + "-" + std::to_string(serial++) + ".tmp";
    const int fd = plat_open(created.c_str(),
                             PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_EXCL | PLAT_O_NOFOLLOW | PLAT_O_BINARY,
                             kNewFileMode);
    // Only a name already taken is worth another try; an error such as a missing directory would
    // be the same for the next name.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

InputFile::~InputFile() { close(); }

std::string InputFile::open(const std::string& path) {
  close();
  m_fd = plat_open(path.c_str(), PLAT_O_RDONLY | PLAT_O_BINARY | PLAT_O_NONBLOCK, 0);
  if (m_fd < 0) return reason();
  std::string why;
  if (plat_fstat(m_fd, &m_stat) != 0) {
    why = reason();
  } else if (!plat_mode_is_regular(m_stat.mode)) {
    why = "not a regular file";
  }
  // The reason is already held in why, so closing here cannot disturb it, and a refused file
  // leaves the object closed.
  if (!why.empty()) close();
  return why;
}

void InputFile::close() {
  if (m_fd >= 0) plat_close(m_fd);
  m_fd = -1;
}

bool InputFile::named_by(const std::string& path, bool nofollow) const {
  PlatStat st{};
  const int r = nofollow ? plat_lstat(path.c_str(), &st) : plat_stat(path.c_str(), &st);
  // The descriptor is tested because m_stat keeps the values of the last file after close. Device
  // and inode are compared, so two spellings of a path or two hard links count as the same file.
  return m_fd >= 0 && r == 0 && same_file(st, m_stat);
}

bool InputFile::lock(bool wait) { return m_fd >= 0 && plat_lock_file(m_fd, wait) == 0; }

std::string InputFile::read_all(std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(size()));
  const int64_t n = plat_read_full(m_fd, bytes.data(), bytes.size());
  if (n < 0) return reason();
  // A file that grew is not an error: only the length recorded at open is asked for.
  if (static_cast<uint64_t>(n) != bytes.size()) return "it shrank while it was read";
  return "";
}

std::string replace_file(const std::string& path, std::span<const uint8_t> bytes) {
  PlatStat old{};
  // lstat looks at the name itself, so a symbolic link does not count as a regular file and its
  // target's permissions are not copied.
  const bool replaces_file = plat_lstat(path.c_str(), &old) == 0 && plat_mode_is_regular(old.mode);
  std::string created;
  const int fd = create_beside(path, created);
  if (fd < 0) return "cannot write " + path + ": " + reason();
  bool written = plat_write_all(fd, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  // Done before the rename, so the destination never shows the wrong permissions. The mask strips
  // the file type: 0100644 becomes 0644.
  if (written && replaces_file) written = plat_fchmod(fd, old.mode & kPermissionBits) == 0;
  std::string why = written ? "" : reason();
  // A close can report a write that failed late, so it counts as a failure too; an earlier reason
  // is kept.
  if (plat_close(fd) != 0 && written) {
    written = false;
    why = reason();
  }
  if (written && plat_rename(created.c_str(), path.c_str()) != 0) {
    written = false;
    why = reason();
  }
  if (written) return "";
  plat_unlink(created.c_str());
  return "cannot write " + path + ": " + why;
}

std::string SimStateFiles::load(const std::string& image, const std::string& dump, uint64_t limit,
                                Console& console, std::vector<uint8_t>& bytes) {
  m_dump = dump;
  bytes.clear();
  if (image.empty()) return "";
  // Each pass opens the name afresh, which also closes the file of the pass before and drops a
  // lock held on a file that has since been replaced.
  for (;;) {
    if (std::string why = m_image.open(image); !why.empty()) return "cannot read " + image + ": " + why;
    // The dump's final link is not followed, because saving replaces the link and leaves the image
    // behind it alone; such a run needs no lock.
    if (dump.empty() || !m_image.named_by(dump, true)) break;
    if (!m_image.lock(false)) {
      console.error("flashhost: " + image + " is in use by another flashhost run; waiting for it to finish");
      if (!m_image.lock(true)) return "cannot lock " + image + ": " + reason();
    }
    // The run that held the lock may have renamed its new state in.
    if (m_image.named_by(image, false)) break;
  }
  if (m_image.size() > limit) return image + " is larger than the flash of " + std::to_string(limit) + " bytes";
  if (std::string why = m_image.read_all(bytes); !why.empty()) return "cannot read " + image + ": " + why;
  return "";
}

std::string SimStateFiles::save(std::span<const uint8_t> bytes) {
  // With no dump there is nothing to write, and the call only drops the lock.
  std::string why = m_dump.empty() ? "" : replace_file(m_dump, bytes);
  m_image.close();
  return why;
}

}  // namespace flashhost
