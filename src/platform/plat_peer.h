#pragma once
// Who is at the other end of a loopback TCP connection: the user that owns
// the peer's socket and, when it can be found, the process that holds it.
// A server on 127.0.0.1 is reachable by every user of the machine; this is
// how it tells its own user's clients from the others.
#include <cstdint>

#include "plat_socket.h"

// The owner of the connected socket's peer end, which must be on this
// machine: its user in *uid and, when pid is given, a process that has it
// open in *pid (-1 when none of the processes this user may inspect has it).
// False when the connection is not found (the peer has gone, or the socket
// is not connected).
bool plat_socket_peer_owner(PlatSocket socket, uint32_t* uid, int* pid);
