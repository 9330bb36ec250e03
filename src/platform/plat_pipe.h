#pragma once
// Anonymous pipes and the descriptor calls the pipe wrappers need.
#include <cstdint>
#include <cstdio>

// A pipe with both ends close-on-exec: fds[0] reads, fds[1] writes. False on
// failure. A size above 0 asks the system for that capacity.
bool plat_pipe(int fds[2], int size);

// A close-on-exec duplicate, or -1.
int plat_dup(int fd);

// True when a read would not block: bytes are waiting, the writer is gone,
// or the descriptor is in error.
bool plat_fd_readable(int fd);

// The descriptor under a stream, or -1.
int plat_stream_fd(FILE* stream);
