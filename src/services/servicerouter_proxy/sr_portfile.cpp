/*
 * Turns a zone into one or two file names, and reads, writes, locks or deletes the files behind
 * them. Reading goes through an attribute reader whose open hook judges the file on the very
 * descriptor it then reads; writing builds the attributes in memory and renames a temporary file
 * into place. The free lock calls keep their state in a caller's record, while
 * ServiceRouterPortFile keeps its own handles and a nesting count. Reading, writing and deleting
 * take no lock, so a caller that needs a stable view locks first and unlocks last.
 */
#include "sr_portfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gen_envtime.h"
#include "gen_fileops.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_tempname.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_proc.h"
#include "ut_attrfile.h"
#include "ut_fileaccess.h"

namespace {

constexpr const char* kAttributeFileName = "Service Router";
// Serves as the default handed to the reader, so a recorded -1 counts as absent as well.
constexpr int32_t kMissing = -1;
constexpr int32_t kHighestPort = 65535;

enum class Problem { kNone, kForeign, kLoose, kNotRegular };

// The file type is tested first, so a directory or a link is reported as such whoever owns it. The
// mask 022 picks the write bits of group and others: 0644 leaves 0 and passes, 0664 leaves 020 and
// is kLoose.
Problem judge(const PlatStat& st) {
  if (!plat_mode_is_regular(st.mode)) return Problem::kNotRegular;
  if (st.uid != plat_getuid()) return Problem::kForeign;
  if ((st.mode & 022) != 0) return Problem::kLoose;
  return Problem::kNone;
}

// Says why the file is not believed; true when it is.
bool trusted(const char* path, const PlatStat& st) {
  switch (judge(st)) {
    case Problem::kNone:
      return true;
    case Problem::kForeign:
      gen_warning("Not using the service router file %s: it belongs to user %u, not to this user (%u).\n", path,
                  st.uid, plat_getuid());
      return false;
    case Problem::kLoose:
      gen_warning("Not using the service router file %s: group or others may write it (mode %03o).\n", path,
                  st.mode & 0777);
      return false;
    case Problem::kNotRegular:
      break;
  }
  gen_warning("Not using the service router file %s: it is not a regular file.\n", path);
  return false;
}

// The attribute reader's open: the file that is read is the file that was
// judged, opened without following a link and without waiting on a FIFO.
FILE* openTrusted(void*, const char* path, const char*) {
  int fd = plat_open(path, PLAT_O_RDONLY | PLAT_O_NOFOLLOW | PLAT_O_NONBLOCK, 0);
  if (fd < 0) {
    // With PLAT_O_NOFOLLOW a symbolic link as the last part of the path fails with ELOOP. Other
    // failures, such as an absent file, give no stream and no message.
    if (errno == ELOOP) gen_warning("Not using the service router file %s: it is not a regular file.\n", path);
    return nullptr;
  }
  PlatStat st;
  FILE* stream = nullptr;
  // Judging the open descriptor rather than the path leaves no moment in which the name could come
  // to mean another file. Once plat_fdopen succeeds the stream owns the descriptor; in the other
  // cases it is closed here.
  if (plat_fstat(fd, &st) == 0 && trusted(path, st)) stream = plat_fdopen(fd, "r");
  if (!stream) plat_close(fd);
  return stream;
}

// Reads the port file into the attribute file; false when it cannot be
// read or is refused.
bool readPortFile(AttributeFile& file, const char* name) { return name && file.readFile(name); }

// The port that a port file records for a live router, else 0.
int32_t livePort(AttributeFile& file) {
  // A missing Port is warned about by the reader and ends the function before Pid is asked for. A
  // port of 0 or 70000 gives 0 even while the recorded process lives.
  const int32_t port = file.getRequiredInt32("Port", kMissing);
  if (port == kMissing) return 0;
  const int32_t pid = file.getRequiredInt32("Pid", kMissing);
  if (pid == kMissing || port <= 0 || port > kHighestPort) return 0;
  return gen_process_alive(pid) ? port : 0;
}

// With a null zone the part is null and the name is the plain "svc" one. The caller frees the
// result.
char* fileNameOfVariant(const char* zone, const char* programId, const char* directory, int variant) {
  char* part = zoneNameToFileName(zone, programId, directory, variant);
  char* name = serviceRouterFileName(part);
  gen_hook_free(part);
  return name;
}

// Locks one name, refusing a lock file that may not be believed.
bool lockName(const char* name, GenLockHandle** handle, int wait, bool* failed) {
  *handle = nullptr;
  char* lockPath = gen_lockfile_name(name);
  // The lock file is judged here, not the port file it guards. One that does not exist yet is
  // kAbsent and passes, as it must for the first lock taken.
  const bool refused = srCheckRouterFile(lockPath) == SRFileTrust::kRefused;
  gen_hook_free(lockPath);
  if (refused) {
    if (failed) *failed = true;
    return false;
  }
  return gen_lockfile(name, handle, wait, SR_LOCK_STALE_SECONDS, failed);
}

}  // namespace

char* zoneNameToFileName(const char* zone, const char*, const char*, int) {
  if (!zone) {
    gen_error("Non-IDE app attemp to call zoneNameToFileName");
    return nullptr;
  }
  return gen_strdup(zone);
}

char* serviceRouterTempDir() { return gen_strdup(gen_tempdir_hook(nullptr)); }

char* serviceRouterFileName(const char* zonePart) {
  char* dir = serviceRouterTempDir();
  char* name = gen_path_join(dir, "svc");
  gen_hook_free(dir);
  if (zonePart && *zonePart) name = gen_strcat3_free(name, "_", zonePart);
  return name;
}

SRFileTrust srCheckRouterFile(const char* path) {
  PlatStat st;
  // Any failure of plat_lstat counts as absent, not just a missing name, and prints nothing.
  if (!path || plat_lstat(path, &st) != 0) return SRFileTrust::kAbsent;
  return trusted(path, st) ? SRFileTrust::kTrusted : SRFileTrust::kRefused;
}

int readServiceRouterPort(const char* zone, const char* programId, const char* directory) {
  FileAccessHooks hooks;
  hooks.openFileFn = openTrusted;
  char* name1 = fileNameOfVariant(zone, programId, directory, 1);
  // The hooks live on this stack frame, hence the false for ownership, and they are declared
  // before the readers so that they outlive them.
  AttributeFile first(kAttributeFileName, &hooks, false);
  int32_t port = 0;
  if (readPortFile(first, name1)) {
    // A first file that can be read settles the answer: when its process is dead the result is 0
    // and the second name is not tried.
    port = livePort(first);
  } else {
    char* name0 = fileNameOfVariant(zone, programId, directory, 0);
    AttributeFile second(kAttributeFileName, &hooks, false);
    if (name0 && name1 && std::strcmp(name0, name1) != 0 && readPortFile(second, name0)) port = livePort(second);
    gen_hook_free(name0);
  }
  gen_hook_free(name1);
  return port;
}

void removeServiceRouterFiles(const char* zone, const char* programId, const char* directory) {
  char* name1 = fileNameOfVariant(zone, programId, directory, 1);
  char* name0 = fileNameOfVariant(zone, programId, directory, 0);
  gen_unlink(name1);
  if (name0 && name1 && std::strcmp(name0, name1) != 0) gen_unlink(name0);
  gen_hook_free(name1);
  gen_hook_free(name0);
}

bool lockServiceRouterFiles(ServiceRouterFileLock* lock, const char* zone, const char* programId,
                            const char* directory) {
  char* name1 = fileNameOfVariant(zone, programId, directory, 1);
  char* name0 = fileNameOfVariant(zone, programId, directory, 0);
  bool result = lockName(name1, &lock->handle1, SR_LOCK_WAIT_SECONDS, nullptr);
  // Recorded before the second attempt, so that after a false result the caller can still release
  // the first lock with unlockServiceRouterFiles.
  lock->locked1 = result;
  if (result && name0 && name1 && std::strcmp(name0, name1) != 0) {
    result = lockName(name0, &lock->handle2, SR_LOCK_WAIT_SECONDS, nullptr);
    lock->locked2 = result;
  }
  gen_hook_free(name1);
  gen_hook_free(name0);
  return result;
}

bool unlockServiceRouterFiles(ServiceRouterFileLock* lock) {
  bool ok = true;
  if (lock->locked1 && !gen_unlockfile(lock->handle1)) ok = false;
  // The second release is tried even when the first one failed.
  if (lock->locked2 && !gen_unlockfile(lock->handle2)) ok = false;
  return ok;
}

ServiceRouterPortFile::ServiceRouterPortFile(int32_t port, const char* zone, const char* programId,
                                             const char* directory)
    : m_zonePart1(zoneNameToFileName(zone, programId, directory, 1)),
      m_zonePart0(zoneNameToFileName(zone, programId, directory, 0)) {
  // Afterwards a non-null m_zonePart0 means a second, different name, which is the test that the
  // other methods use. Without a zone both parts are null and the single file is "svc".
  if ((!m_zonePart0 && !m_zonePart1) || (m_zonePart0 && m_zonePart1 && std::strcmp(m_zonePart0, m_zonePart1) == 0)) {
    gen_hook_free(m_zonePart0);
    m_zonePart0 = nullptr;
  }
  char* dir = serviceRouterTempDir();
  gen_mkdir_p(dir, 0750);
  gen_hook_free(dir);
  char* name1 = serviceRouterFileName(m_zonePart1);
  m_written = writeName(name1, port);
  gen_hook_free(name1);
  if (m_zonePart0) {
    char* name0 = serviceRouterFileName(m_zonePart0);
    // The write stands before the &&, so a failure on the first name does not skip the second.
    m_written = writeName(name0, port) && m_written;
    gen_hook_free(name0);
  }
}

ServiceRouterPortFile::~ServiceRouterPortFile() {
  gen_hook_free(m_zonePart1);
  gen_hook_free(m_zonePart0);
}

bool ServiceRouterPortFile::writeName(const char* name, int32_t port) {
  PlatStat st;
  if (plat_lstat(name, &st) == 0 && st.uid != plat_getuid()) {
    gen_warning("Not replacing the service router file %s: it belongs to user %u, not to this user (%u).\n", name,
                st.uid, plat_getuid());
    return false;
  }
  AttributeFile file(kAttributeFileName, nullptr, false);
  file.addInt32("Port", port);
  file.addInt32("Pid", gen_getpid());
  char* temporary = nullptr;
  // The temporary file is made from the target's name because a rename replaces its target in one
  // step only within one file system.
  const int fd = gen_create_tempfile(name, "tmp", &temporary);
  FILE* stream = fd >= 0 ? plat_fdopen(fd, "w") : nullptr;
  bool ok = stream != nullptr;
  if (stream) {
    ok = file.write(stream);
    // Buffered data may reach the disk only at the close, so its result counts. The close stands
    // first in the expression so that it also happens after a failed write.
    ok = std::fclose(stream) == 0 && ok;
  } else if (fd >= 0) {
    plat_close(fd);
  }
  ok = ok && plat_rename(temporary, name) == 0;
  if (!ok) {
    if (temporary) gen_unlink(temporary);
    gen_error("failed when writing %s", name);
  }
  gen_hook_free(temporary);
  return ok;
}

bool ServiceRouterPortFile::lock(bool* lockFailed) {
  if (lockFailed) *lockFailed = false;
  // The count is raised before the locks are tried; a failure below sets it back to 0, so a later
  // call tries again.
  if (m_lockCount++ > 0) return true;
  m_lockHandle1 = nullptr;
  m_lockHandle2 = nullptr;
  char* name1 = serviceRouterFileName(m_zonePart1);
  bool ok = lockName(name1, &m_lockHandle1, 0, lockFailed);
  if (ok && m_zonePart0) {
    char* name0 = serviceRouterFileName(m_zonePart0);
    if (!gen_strequal(name0, name1)) {
      ok = lockName(name0, &m_lockHandle2, 0, lockFailed);
      // Both locks or none: the first is given back when the second cannot be had.
      if (!ok) gen_unlockfile(m_lockHandle1);
    }
    gen_hook_free(name0);
  }
  gen_hook_free(name1);
  if (!ok) {
    m_lockCount = 0;
    m_lockHandle1 = nullptr;
    m_lockHandle2 = nullptr;
  }
  return ok;
}

bool ServiceRouterPortFile::unlock() {
  // A call without a matching lock brings the count to -1; it is reset to 0, the handles are null,
  // and the answer is true.
  if (--m_lockCount > 0) return true;
  m_lockCount = 0;
  bool ok = true;
  if (m_lockHandle1 && !gen_unlockfile(m_lockHandle1)) ok = false;
  if (m_lockHandle2 && !gen_unlockfile(m_lockHandle2)) ok = false;
  m_lockHandle1 = nullptr;
  m_lockHandle2 = nullptr;
  return ok;
}

void ServiceRouterPortFile::remove() {
  char* name1 = serviceRouterFileName(m_zonePart1);
  gen_unlink(name1);
  gen_hook_free(name1);
  if (m_zonePart0) {
    char* name0 = serviceRouterFileName(m_zonePart0);
    gen_unlink(name0);
    gen_hook_free(name0);
  }
}
