#include "gen_lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen_envtime.h"
#include "gen_filestat.h"
#include "gen_format.h"
#include "gen_path.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_lock.h"
#include "varlo.h"

uint64_t gen_disk_serial = 0;

namespace {

constexpr const char* kTrace = "gen_lockfile";

// "Disk" and 16 hexadecimal digits with the NUL take 21 bytes; a longer
// length word comes from a damaged file.
constexpr uint32_t kDiskIdMax = 64;
constexpr size_t kDiskIdRoom = 32;

GenLockHandle* held_list = nullptr;
bool exit_release_registered = false;

enum class Attempt { kTaken, kHeld, kFailed };

// What a lock file says about its holder. pid is -1 when it could not be
// read; id is null when the file is corrupt.
struct LockRecord {
  int32_t pid;
  bool pid_read;
  uint32_t length;
  char* id;
};

void trace(const char* text) { varlo_log_text(kTrace, text); }

void disk_id_text(char* out) {
  uint64_t serial = 0;
  gen_get_disk_id(&serial);
  gen_snprintf(out, kDiskIdRoom, "Disk%llx", static_cast<unsigned long long>(serial));
}

uint32_t get_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly n bytes unless the file ends or a read fails.
bool read_exact(int fd, void* buffer, size_t n) { return plat_read_full(fd, buffer, n) == static_cast<int64_t>(n); }

// Reads the record from the start of an open lock file. The length word is
// believed only when the file holds that many bytes behind it and no disk
// id can be longer.
LockRecord read_record(int fd) {
  LockRecord rec{-1, false, 0, nullptr};
  unsigned char word[4];
  if (plat_lseek64(fd, 0, SEEK_SET) != 0 || !read_exact(fd, word, 4)) return rec;
  rec.pid = static_cast<int32_t>(get_le32(word));
  rec.pid_read = true;
  if (!read_exact(fd, word, 4)) return rec;
  rec.length = get_le32(word);
  GenStat st;
  if (rec.length == 0 || rec.length > kDiskIdMax || gen_fstat(fd, &st) != 0 ||
      st.size64 < 8 + static_cast<int64_t>(rec.length)) {
    return rec;
  }
  char* id = static_cast<char*>(gen_hook_zalloc(1, rec.length + 1));
  if (read_exact(fd, id, rec.length)) {
    rec.id = id;
  } else {
    gen_hook_free(id);
  }
  return rec;
}

bool write_record(int fd, const char* id) {
  uint32_t length = static_cast<uint32_t>(std::strlen(id)) + 1;
  unsigned char record[8 + kDiskIdRoom];
  put_le32(record, static_cast<uint32_t>(gen_getpid()));
  put_le32(record + 4, length);
  std::memcpy(record + 8, id, length);
  errno = 0;
  return gen_write(fd, record, 8 + length) == 8 + static_cast<int64_t>(length);
}

// Deletes the lock file that fd has open; a file that is gone already, or
// whose name now belongs to another file, counts as deleted.
bool delete_lock_file(int fd, const char* lock_path, int* error) {
  if (plat_lock_unlink_same(fd, lock_path) == 0 || errno == ENOENT) return true;
  *error = errno;
  return false;
}

// The lock of the lock, taken while a dead holder's file is removed. A
// system failure (the directory cannot take the file) is kept in *error.
Attempt take_lock_of_lock(const char* lock_path, GenLockHandle** rlock, int* error) {
  char* name = gen_strcat_new(lock_path, "._rlock");
  bool failed = false;
  bool taken = gen_lockfile(name, rlock, 0, -1, &failed);
  if (failed) *error = errno;
  gen_hook_free(name);
  return taken ? Attempt::kTaken : failed ? Attempt::kFailed : Attempt::kHeld;
}

bool age_test(int fd, const char* lock_path, const LockRecord& rec, int stale_age, int* error) {
  GenStat st;
  if (gen_fstat(fd, &st) != 0) return true;
  int64_t age = gen_time(nullptr) - st.mtime;
  if (age <= stale_age) return true;
  if (rec.pid_read) {
    gen_warning("Breaking lock from pid %d%s, on %s. It is %lld seconds old.\n", rec.pid, "", lock_path,
                static_cast<long long>(age));
  } else {
    gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", lock_path, stale_age);
  }
  return delete_lock_file(fd, lock_path, error);
}

// The stale-lock test on an open, flocked lock file: false only when a
// stale file could not be deleted.
bool test_open_lock(int fd, const char* lock_path, const char* own_id, int stale_age, GenLockHandle** rlock,
                    int* error) {
  LockRecord rec = read_record(fd);
  bool dead_holder = rec.id && gen_strnequal(rec.id, own_id, rec.length) && !gen_process_alive(rec.pid);
  gen_hook_free(rec.id);
  if (dead_holder) {
    // A lock of the lock that cannot be made means that this stale file
    // cannot be removed either; one that another process holds is its turn.
    Attempt guard = take_lock_of_lock(lock_path, rlock, error);
    if (guard != Attempt::kTaken) return guard == Attempt::kHeld;
    LockRecord again = read_record(fd);
    gen_hook_free(again.id);
    if (!again.pid_read) return true;
    if (again.pid == rec.pid && again.length != 0) return delete_lock_file(fd, lock_path, error);
  }
  return stale_age == -1 || age_test(fd, lock_path, rec, stale_age, error);
}

// The lock file cannot be examined while its holder has it flocked: a lock
// that is held is never broken.
bool remove_stale_lock(const char* lock_path, const char* own_id, int stale_age, GenLockHandle** rlock, int* error) {
  int fd = plat_lock_open_unheld(lock_path);
  if (fd < 0) return true;
  bool ok = test_open_lock(fd, lock_path, own_id, stale_age, rlock, error);
  plat_close(fd);
  return ok;
}

void release_lock_of_lock(GenLockHandle* rlock) {
  if (rlock && !gen_unlockfile(rlock)) gen_warning("gen_lockfile: Not able to remove lock's lock");
}

// One attempt; a failure leaves its error number in *error.
Attempt attempt_lock(const char* lock_path, const char* own_id, int stale_age, int* fd, int* error) {
  GenLockHandle* rlock = nullptr;
  if (!remove_stale_lock(lock_path, own_id, stale_age, &rlock, error)) {
    gen_warning("Unable to remove stale lock file: %s (errno=%d)", lock_path, *error);
    varlo_log_textf(kTrace, "remove_stale_lock failed (errno=%d)", *error);
    release_lock_of_lock(rlock);
    return Attempt::kFailed;
  }
  Attempt result = Attempt::kHeld;
  *fd = plat_lock_create(lock_path);
  if (*fd >= 0) {
    result = Attempt::kTaken;
    if (!write_record(*fd, own_id)) {
      *error = errno ? errno : EIO;
      plat_lock_release(*fd, lock_path);
      *fd = -1;
      trace("create_lock_file failed");
      result = Attempt::kFailed;
    }
  } else if (errno != EEXIST) {
    *error = errno;
    trace("CreateFile failed");
    result = Attempt::kFailed;
  }
  release_lock_of_lock(rlock);
  return result;
}

GenLockHandle* new_handle(int fd, const char* lock_path) {
  size_t n = std::strlen(lock_path);
  auto* h = static_cast<GenLockHandle*>(gen_hook_zalloc(1, sizeof(GenLockHandle) + n + 1));
  h->handle = fd;
  h->owner_pid = gen_getpid();
  h->path = reinterpret_cast<char*>(h + 1);
  std::memcpy(h->path, lock_path, n + 1);
  h->next = held_list;
  held_list = h;
  if (!exit_release_registered) {
    exit_release_registered = true;
    std::atexit(gen_unlock_all_file_locks);
  }
  return h;
}

void unlist(GenLockHandle* handle) {
  for (GenLockHandle** p = &held_list; *p; p = &(*p)->next) {
    if (*p == handle) {
      *p = handle->next;
      return;
    }
  }
}

}  // namespace

char* gen_lockfile_name(const char* path) {
  if (!path) return nullptr;
  char* name = gen_replace_ext(path, "lock");
  size_t n = std::strlen(path);
  char last = n ? path[n - 1] : 0;
  // A trailing ':' can be part of the extension that was replaced; then it
  // is gone and the lock path may be shorter than the path.
  bool kept = n > 0 && n <= std::strlen(name) && name[n - 1] == last;
  if (kept && (last == '\\' || last == '/' || last == ':')) name[n - 1] = '_';
  return name;
}

bool gen_lockfile(const char* path, GenLockHandle** out, int wait, int stale_age, bool* failed) {
  bool failed_local = false;
  if (!failed) failed = &failed_local;
  *failed = false;
  if (!path || !*path) {
    *failed = true;
    if (out) *out = nullptr;
    return false;
  }
  char own_id[kDiskIdRoom];
  disk_id_text(own_id);
  char* lock_path = gen_lockfile_name(path);
  trace(path);
  int64_t start = wait > 0 ? gen_time(nullptr) : 0;
  int fd = -1;
  for (;;) {
    int error = 0;
    if (attempt_lock(lock_path, own_id, stale_age, &fd, &error) == Attempt::kFailed) {
      *failed = true;
      gen_hook_free(lock_path);
      errno = error;
      return false;
    }
    if (fd >= 0 || wait == 0) break;
    trace("sleep");
    gen_sleep_ms(GEN_LOCKFILE_RETRY_MS);
    if (wait > 0 && gen_time(nullptr) - start >= wait) break;
  }
  GenLockHandle* handle = fd >= 0 ? new_handle(fd, lock_path) : nullptr;
  if (out) {
    *out = handle;
  }
  trace(handle ? "locked" : "lock failed");
  gen_hook_free(lock_path);
  return handle != nullptr;
}

bool gen_lockfile_basic(const char* path, GenLockHandle** out, int wait, int stale_age) {
  return gen_lockfile(path, out, wait, stale_age, nullptr);
}

bool gen_unlockfile(GenLockHandle* handle) {
  if (!handle) return false;
  unlist(handle);
  int fd = static_cast<int>(handle->handle);
  bool ok = false;
  if (handle->handle >= 0 && handle->handle == fd) {
    ok = (handle->owner_pid == gen_getpid() ? plat_lock_release(fd, handle->path) : plat_close(fd)) == 0;
  }
  trace(ok ? "unlocked" : "failed to unlock");
  gen_hook_free(handle);
  return ok;
}

void gen_unlock_all_file_locks() {
  trace("gen_unlock_all_file_locks: called");
  GenLockHandle* list = held_list;
  held_list = nullptr;
  gen_alloc_hooks.release = gen_free_noop;
  while (list) {
    GenLockHandle* next = list->next;
    gen_unlockfile(list);
    list = next;
  }
  trace("gen_unlock_all_file_locks: returning");
}

GenLockHandle* gen_held_locks() { return held_list; }

bool gen_get_disk_id(uint64_t* serial) {
  if (gen_disk_serial == 0) {
    uint64_t s = 0;
    if (!plat_volume_serial("/", &s) || s == 0) {
      s = 0;
      plat_volume_serial(".", &s);
    }
    gen_disk_serial = s;
  }
  if (serial) *serial = gen_disk_serial;
  return gen_disk_serial != 0;
}
