#pragma once
#include <cstddef>
#include <cstdint>

// Writes all n bytes to the descriptor without buffering. Each attempt sets
// errno to 0 first and is repeated while it fails with EINTR. Returns the
// number of bytes written, or -1 when a write fails for another reason.
int64_t plat_write_fd(int fd, const void* data, size_t n);

// plat_write_fd on descriptor 2.
int64_t plat_write_stderr(const void* data, size_t n);

// The raw write call behind plat_write_fd, replaceable by tests that must
// inject EINTR or a short write. Returns the previous function.
using PlatWriteFn = long (*)(int fd, const void* data, size_t n);
PlatWriteFn plat_set_write_function(PlatWriteFn fn);
