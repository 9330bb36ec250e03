/*
 * Finds who holds the other end of a local TCP connection by reading /proc. The socket's two
 * addresses are looked up in /proc/net/tcp with their roles swapped, since the peer's entry lists
 * the peer's end as local. That entry gives the user and the socket's inode, which is then
 * searched for among the open descriptors of running processes.
 */
#include "plat_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One line of the kernel's table of IPv4 TCP sockets: addresses as the
// kernel prints them (the address word in network order, the port in host
// order), the owner's user and the socket's inode.
struct TcpEntry {
  uint32_t localAddress;
  uint32_t localPort;
  uint32_t remoteAddress;
  uint32_t remotePort;
  unsigned state;
  uint32_t uid;
  unsigned long inode;
};

constexpr unsigned kEstablished = 1;

// Succeeds only when all seven stored fields are read, so the table's heading line is rejected.
// Fields marked with * are skipped and not counted.
bool parseEntry(const char* line, TcpEntry* e) {
  return std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &e->localAddress,
                     &e->localPort, &e->remoteAddress, &e->remotePort, &e->state, &e->uid, &e->inode) == 7;
}

// The entry whose local end is `local` and whose remote end is `remote`.
bool findEntry(const PlatSocketAddress& local, const PlatSocketAddress& remote, TcpEntry* found) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return false;
  char line[512];
  bool ok = false;
  while (!ok && std::fgets(line, sizeof line, table)) {
    TcpEntry e;
    ok = parseEntry(line, &e) && e.state == kEstablished && ntohl(e.localAddress) == local.ipv4 && e.localPort == local.port &&
         ntohl(e.remoteAddress) == remote.ipv4 && e.remotePort == remote.port;
    if (ok) *found = e;
  }
  std::fclose(table);
  return ok;
}

bool holdsSocket(const char* pidName, const char* wanted) {
  char dirName[300];
  std::snprintf(dirName, sizeof dirName, "/proc/%s/fd", pidName);
  DIR* dir = ::opendir(dirName);
  if (!dir) return false;
  bool held = false;
  while (dirent* entry = held ? nullptr : ::readdir(dir)) {
    char linkName[600];
    char target[64];
    std::snprintf(linkName, sizeof linkName, "%s/%s", dirName, entry->d_name);
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink(linkName, target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      held = std::strcmp(target, wanted) == 0;
    }
  }
  ::closedir(dir);
  return held;
}

int processHolding(unsigned long inode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "socket:[%lu]", inode);
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  int pid = -1;
  while (dirent* entry = pid > 0 ? nullptr : ::readdir(proc)) {
    char* end = nullptr;
    const long value = std::strtol(entry->d_name, &end, 10);
    // Only names that are wholly a positive number are processes. A match sets pid, which ends the
    // walk, so the first holder found is reported.
    if (value > 0 && *end == 0 && holdsSocket(entry->d_name, wanted)) pid = static_cast<int>(value);
  }
  ::closedir(proc);
  return pid;
}

}  // namespace

bool plat_socket_peer_owner(PlatSocket socket, uint32_t* uid, int* pid) {
  PlatSocketAddress local;
  PlatSocketAddress peer;
  if (!plat_socket_local_address(socket, &local) || !plat_socket_peer_address(socket, &peer)) return false;
  TcpEntry entry;
  if (!findEntry(peer, local, &entry)) return false;
  *uid = entry.uid;
  if (pid) *pid = processHolding(entry.inode);
  return true;
}
