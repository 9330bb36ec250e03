#pragma once
// A connected pair of local stream sockets for the life of a test: end[0]
// is the one watched, end[1] the one written; send() puts one byte on its
// way to end[0]. An end set to PLAT_INVALID_SOCKET is not closed again.
#include <gtest/gtest.h>

#include "plat_socket.h"

struct SocketPair {
  PlatSocket end[2] = {PLAT_INVALID_SOCKET, PLAT_INVALID_SOCKET};
  SocketPair() { EXPECT_TRUE(plat_socket_pair(end)); }
  ~SocketPair() {
    for (PlatSocket socket : end) {
      if (socket != PLAT_INVALID_SOCKET) plat_socket_close(socket);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void send(char byte = 'x') { ASSERT_EQ(plat_socket_send(end[1], &byte, 1), 1); }
};
