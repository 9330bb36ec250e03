#pragma once
// Whole sends and receives over a blocking socket for the benchmarks: false
// once the socket fails or the peer has closed.
#include <cstddef>
#include <cstdint>

#include "plat_socket.h"

inline bool sendAll(PlatSocket socket, const void* data, size_t n) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const int64_t sent = plat_socket_send(socket, at, n);
    if (sent <= 0) return false;
    at += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

inline bool receiveAll(PlatSocket socket, void* data, size_t n) {
  auto* at = static_cast<uint8_t*>(data);
  while (n > 0) {
    const int64_t got = plat_socket_recv(socket, at, n);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}
