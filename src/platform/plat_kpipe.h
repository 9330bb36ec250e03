#pragma once
// Kernel pipe buffers: bytes moved from one socket into a pipe and later
// from the pipe into another socket, without passing through this
// process's memory (splice(2)). A relay holds a large packet there until
// the whole of it has arrived.
//
// Results are those of a non-blocking socket call: the bytes moved, would
// block, the peer closed, or failed with the socket error number for errno
// (PLAT_WSA*, plat_error.h), which is also left in the last-error cell.
#include <cstddef>
#include <cstdint>

#include "plat_socket.h"

// The system calls of this module, replaceable in tests (a refused
// F_SETPIPE_SZ, a full descriptor table); each is one plain call, -1 with
// errno set on failure.
struct PlatKernelPipeOps {
  int (*pipe)(int fds[2]);                                              // pipe2(2), non-blocking, close-on-exec
  int (*setSize)(int fd, int size);                                     // fcntl(fd, F_SETPIPE_SZ, size)
  long (*splice)(int from, int to, size_t n);                           // splice(2), non-blocking, move
  long (*read)(int fd, void* data, size_t n);                           // read(2)
};
extern PlatKernelPipeOps plat_kpipe_ops;
void plat_kpipe_ops_reset();

struct PlatKernelPipe {
  int readEnd;
  int writeEnd;
  int32_t capacity;  // the size the system granted: its slots of pages, which
                     // hold about as many bytes, not exactly
  int64_t held;      // bytes in the pipe
};

enum class PlatMoveKind : uint8_t { MOVED, WOULD_BLOCK, CLOSED, FAILED };

struct PlatMoveResult {
  PlatMoveKind kind;
  int64_t bytes;
  uint32_t error;
};

// The largest capacity a pipe may be given (/proc/sys/fs/pipe-max-size,
// read once; 65536 when it cannot be read).
int32_t plat_kpipe_max_size();
// A new non-blocking pipe enlarged to at least `capacity` bytes (at most
// plat_kpipe_max_size). False, with nothing left open, when the pipe
// cannot be made or the system refuses the size.
bool plat_kpipe_open(PlatKernelPipe* pipe, int32_t capacity);
// Closes both ends; the bytes held are gone.
void plat_kpipe_close(PlatKernelPipe* pipe);
// One move of at most n bytes from the socket into the pipe. Would block
// when the socket has nothing or the pipe is full.
PlatMoveResult plat_kpipe_fill(PlatKernelPipe* pipe, PlatSocket socket, int64_t n);
// One move of at most n held bytes from the pipe into the socket; never
// raises SIGPIPE. Would block when the socket takes nothing.
PlatMoveResult plat_kpipe_drain(PlatKernelPipe* pipe, PlatSocket socket, int64_t n);
// One read of at most n held bytes into memory.
PlatMoveResult plat_kpipe_read(PlatKernelPipe* pipe, void* data, int64_t n);
