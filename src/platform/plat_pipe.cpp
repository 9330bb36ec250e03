/*
 * Creates, duplicates and polls descriptors for pipes.
 */
#include "plat_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "plat_wait.h"

bool plat_pipe(int fds[2], int size) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The result is ignored: if the size is refused, the pipe still works at its existing capacity.
  if (size > 0) fcntl(fds[1], F_SETPIPE_SZ, size);
  return true;
}

// Starting at 3 keeps duplicates off the standard stream numbers.
int plat_dup(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool plat_fd_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return plat_poll_retrying(nullptr, &entry, 1, 0) > 0;
}

int plat_stream_fd(FILE* stream) { return stream ? fileno(stream) : -1; }
