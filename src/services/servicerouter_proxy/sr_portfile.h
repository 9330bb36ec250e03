#pragma once
// The service router's port file and its lock. A router publishes the TCP
// port it listens on in the file "svc" (or "svc_ZONE") of the temporary
// directory, as two lines "Port = N" and "Pid = P"; a process that looks for
// a running router locks the file, reads it, and believes the port only
// while the recorded process lives.
//
// The file names the router whose connection decides what a plugin runs
// and loads, so a port file and its lock file count only when they belong
// to the user this process runs as and neither group nor others may write
// them. A file that fails that test is refused with a warning naming it and
// the reason; the reader then reports no router, the lock calls fail, and
// the writer leaves a foreign file alone instead of replacing it.
//
// Every function takes the zone (may be null), the program id and the
// router directory that select the files; only the zone shapes the names
// here. Each name exists in two variants that are always equal on this
// system; a function works on the second only when it differs.
#include <cstdint>

#include "gen_lockfile.h"

// The lock waits of the files: a reader waits up to this long for the lock,
// and a lock older than the stale age is broken.
constexpr int SR_LOCK_WAIT_SECONDS = 20;
constexpr int SR_LOCK_STALE_SECONDS = 60;

// The zone part of a router file name: a new copy of the zone. Without a
// zone it prints the error "Non-IDE app attemp to call zoneNameToFileName"
// and gives null. The program id, the directory and the variant do not
// change the result.
char* zoneNameToFileName(const char* zone, const char* programId, const char* directory, int variant);
// A new copy of the temporary directory (gen_tempdir_hook asked without a
// hint).
char* serviceRouterTempDir();
// The temporary directory joined with "svc", plus "_" and the zone part when
// that is given and not empty. A new text.
char* serviceRouterFileName(const char* zonePart);

// Whether a router file may be believed.
enum class SRFileTrust {
  kAbsent,   // no such name
  kTrusted,  // a regular file of this user that group and others cannot write
  kRefused,  // anything else; a warning said why
};
// The test, on the name itself (a symbolic link is refused, not followed).
SRFileTrust srCheckRouterFile(const char* path);

// The port of a live router recorded in the port file, else 0. A port file
// that is refused counts as none.
int readServiceRouterPort(const char* zone, const char* programId, const char* directory);
// Deletes the port file under both names; results are ignored.
void removeServiceRouterFiles(const char* zone, const char* programId, const char* directory);

// The record through which the two lock calls talk; the caller clears it.
struct ServiceRouterFileLock {
  bool locked1;
  bool locked2;
  GenLockHandle* handle1;
  GenLockHandle* handle2;
};
// Locks the port file's names, waiting up to SR_LOCK_WAIT_SECONDS and
// breaking locks older than SR_LOCK_STALE_SECONDS. The answer is the outcome
// of the last lock attempted; a first lock that was taken stays recorded
// when the second fails. A lock file that is refused fails the lock.
bool lockServiceRouterFiles(ServiceRouterFileLock* lock, const char* zone, const char* programId,
                            const char* directory);
// Releases each lock whose flag is set; true when every release succeeded
// (also when none was held). The flags stay as they are.
bool unlockServiceRouterFiles(ServiceRouterFileLock* lock);

// The writer of a router: the constructor writes the port file (the
// temporary directory made first, mode 0750), with the process's own id,
// under both names. Each file is written beside its name and renamed over
// it, so that a reader never sees half a file and the name never leads the
// write into a file planted there; a name held by a file of another user is
// left alone with a warning. It takes no lock. The destructor frees the
// names; it neither unlocks nor removes.
class ServiceRouterPortFile {
 public:
  ServiceRouterPortFile(int32_t port, const char* zone, const char* programId, const char* directory);
  ~ServiceRouterPortFile();
  ServiceRouterPortFile(const ServiceRouterPortFile&) = delete;
  ServiceRouterPortFile& operator=(const ServiceRouterPortFile&) = delete;

  // Whether the constructor wrote every file.
  bool written() const { return m_written; }
  // Nested locking of both names, never waiting: only the first of nested
  // calls takes the locks, and only the unlock that brings the count to 0
  // releases them. *lockFailed (which may be null) reports a system failure
  // or a refused lock file rather than a lock that another process holds.
  bool lock(bool* lockFailed);
  bool unlock();
  int32_t lockCount() const { return m_lockCount; }
  // Deletes the file under both names.
  void remove();

 private:
  bool writeName(const char* name, int32_t port);

  GenLockHandle* m_lockHandle1 = nullptr;
  GenLockHandle* m_lockHandle2 = nullptr;
  int32_t m_lockCount = 0;
  char* m_zonePart1 = nullptr;
  char* m_zonePart0 = nullptr;  // null when it equals m_zonePart1
  bool m_written = false;
};
