/*
 * Moves bytes from a socket into a kernel pipe and on to another socket with splice, or reads them
 * into memory instead. A pipe is opened, filled, drained or read, and closed in the end, while
 * held follows the bytes that were reported as moved. Each move goes through plat_kpipe_ops, is
 * repeated by retrying after EINTR, and has its result and errno turned into a PlatMoveResult by
 * outcome. held is changed without a lock, so threads must not share a pipe unguarded.
 */
#include "plat_kpipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "plat_error.h"
#include "plat_signal.h"

namespace {

int raw_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK); }
int raw_set_size(int fd, int size) { return ::fcntl(fd, F_SETPIPE_SZ, size); }
long raw_splice(int from, int to, size_t n) {
  // The offsets are null because neither sockets nor pipes have a position.
  return ::splice(from, nullptr, to, nullptr, n, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
}
long raw_read(int fd, void* data, size_t n) { return ::read(fd, data, n); }

constexpr PlatKernelPipeOps default_ops = {raw_pipe, raw_set_size, raw_splice, raw_read};

constexpr int32_t kFallbackMaxSize = 65536;

int32_t read_max_size() {
  FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r");
  if (!file) return kFallbackMaxSize;
  long value = 0;
  const bool read = std::fscanf(file, "%ld", &value) == 1;
  std::fclose(file);
  if (!read || value < kFallbackMaxSize) return kFallbackMaxSize;
  // The cap of 1073741823 leaves room for the system to round a size up to the next power of two
  // and still fit an int.
  return value > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(value);
}

PlatMoveResult failed() {
  // errno is read first, before another call can change it.
  const uint32_t error = plat_socket_error_from_errno(errno);
  plat_set_last_error(error);
  return PlatMoveResult{PlatMoveKind::FAILED, 0, error};
}

// The outcome of one call that moves bytes: 0 is the peer's close.
PlatMoveResult outcome(long result) {
  if (result > 0) return PlatMoveResult{PlatMoveKind::MOVED, result, 0};
  // n must be above 0 in the calls below: a request for no bytes also returns 0 and would be taken
  // for a close.
  if (result == 0) return PlatMoveResult{PlatMoveKind::CLOSED, 0, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    plat_set_last_error(PLAT_WSAEWOULDBLOCK);
    return PlatMoveResult{PlatMoveKind::WOULD_BLOCK, 0, PLAT_WSAEWOULDBLOCK};
  }
  return failed();
}

template <class Call>
long retrying(Call call) {
  long r = call();
  while (r < 0 && errno == EINTR) r = call();
  return r;
}

// Without this a negative n would turn into a huge size_t.
size_t clamp(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

}  // namespace

PlatKernelPipeOps plat_kpipe_ops = default_ops;

void plat_kpipe_ops_reset() { plat_kpipe_ops = default_ops; }

int32_t plat_kpipe_max_size() {
  // Initialised once, also when several threads come here first; a later change of the system's
  // limit is not seen.
  static const int32_t max_size = read_max_size();
  return max_size;
}

bool plat_kpipe_open(PlatKernelPipe* pipe, int32_t capacity) {
  int fds[2];
  if (plat_kpipe_ops.pipe(fds) != 0) {
    // Called for its effect on the last-error cell; the result it returns is not needed.
    failed();
    return false;
  }
  const int32_t wanted = capacity < plat_kpipe_max_size() ? capacity : plat_kpipe_max_size();
  // The system may round up and returns the size it set: with 4096-byte pages, 100000 gives
  // 131072.
  const int granted = wanted > 0 ? plat_kpipe_ops.setSize(fds[1], wanted) : -1;
  if (granted < wanted) {
    // A grant that is too small is no failed call and sets no errno, so one is supplied.
    if (granted >= 0) errno = ENOMEM;
    failed();
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  *pipe = PlatKernelPipe{fds[0], fds[1], granted, 0};
  return true;
}

void plat_kpipe_close(PlatKernelPipe* pipe) {
  // -1 marks an end as closed, so closing the same record twice does no harm.
  if (pipe->readEnd >= 0) ::close(pipe->readEnd);
  if (pipe->writeEnd >= 0) ::close(pipe->writeEnd);
  *pipe = PlatKernelPipe{-1, -1, 0, 0};
}

PlatMoveResult plat_kpipe_fill(PlatKernelPipe* pipe, PlatSocket socket, int64_t n) {
  const PlatMoveResult r =
      outcome(retrying([&] { return plat_kpipe_ops.splice(static_cast<int>(socket), pipe->writeEnd, clamp(n)); }));
  if (r.kind == PlatMoveKind::MOVED) pipe->held += r.bytes;
  return r;
}

PlatMoveResult plat_kpipe_drain(PlatKernelPipe* pipe, PlatSocket socket, int64_t n) {
  // Writing to a socket whose peer has gone raises SIGPIPE, so the guard must be in place before
  // the splice.
  PlatSigpipeGuard guard;
  const PlatMoveResult r =
      outcome(retrying([&] { return plat_kpipe_ops.splice(pipe->readEnd, static_cast<int>(socket), clamp(n)); }));
  // With the other outcomes nothing left the pipe, so the caller can try again with the same
  // bytes.
  if (r.kind == PlatMoveKind::MOVED) pipe->held -= r.bytes;
  return r;
}

PlatMoveResult plat_kpipe_read(PlatKernelPipe* pipe, void* data, int64_t n) {
  // The write end is still open in this process, so an empty pipe gives WOULD_BLOCK and not
  // CLOSED.
  const PlatMoveResult r = outcome(retrying([&] { return plat_kpipe_ops.read(pipe->readEnd, data, clamp(n)); }));
  if (r.kind == PlatMoveKind::MOVED) pipe->held -= r.bytes;
  return r;
}
