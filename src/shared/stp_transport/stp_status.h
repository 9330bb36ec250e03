#pragma once
// The outcome of every STP operation: a code and a constant text, and all
// the texts that the transport and its waits set.
//
// Operations that take a status out-parameter work on the transport's (or
// endpoint's) own status and copy code and text into the caller's object
// when one is given and it is not that own object. Texts are constant
// strings, never owned or freed.
#include <cstdint>

enum : int32_t {
  STP_STATUS_OK = 0,
  STP_STATUS_FAILED = 1,       // the connection failed or is down
  STP_STATUS_INVALID = 3,      // invalid request for the current state
  STP_STATUS_CLOSED = 5,       // the peer closed, or the physical connection is down
  STP_STATUS_TIMEOUT = 7,      // the retry handler refused another pass
  STP_STATUS_UNSUPPORTED = 8,  // the peer does not support the message
};

struct STPStatus {
  STPStatus() : text(""), code(STP_STATUS_OK) {}

  bool ok() const { return code == STP_STATUS_OK; }
  void set(int32_t newCode, const char* newText) {
    code = newCode;
    text = newText;
  }
  void setOk() { set(STP_STATUS_OK, ""); }
  // Copies code and text into out, unless out is null or this object.
  void copyTo(STPStatus* out) const {
    if (out && out != this) *out = *this;
  }

  const char* text;  // "" when the code is 0
  int32_t code;
};

// ---- Texts of the transport ----------------------------------------------

// Code 1.
inline constexpr char STP_TEXT_WRITE_FAILED[] = "[handleWrite]: write failed";
inline constexpr char STP_TEXT_READ_FAILED[] = "[handleRead] read failed, closing connection, caused by: Unknown error type";
inline constexpr char STP_TEXT_INVALID_PACKET[] = "[handleRead]: remote host sent invalid packet";
inline constexpr char STP_TEXT_SERVICE_ONCE_UNBOUND[] = "[serviceOnce]: not bound and not listening.";
inline constexpr char STP_TEXT_SERVICE_ONCE_SELECT[] = "[serviceOnce]: select error, closing connection";
inline constexpr char STP_TEXT_SERVICE_FIRST_UNBOUND[] = "[serviceFirst]: not bound and not listening.";
inline constexpr char STP_TEXT_SERVICE_FIRST_SELECT[] = "[serviceFirst]: select error";
inline constexpr char STP_TEXT_ACCEPT_FAILED[] = "[acceptClient]: Could not accept";
inline constexpr char STP_TEXT_LISTEN_SOCKET_CREATE[] = "[STPTransport::getListenSocket]: Could not create listen socket";
inline constexpr char STP_TEXT_LISTEN_SOCKET_BIND[] = "[STPTransport::getListenSocket]: Could not bind to port.";
inline constexpr char STP_TEXT_LISTEN_SOCKET_LISTEN[] = "[STPTransport::getListenSocket]: Could not listen on socket";
inline constexpr char STP_TEXT_LISTEN_SOCKET_NAME[] = "[STPTransport::getListenSocket] Failed to getsockname.";
inline constexpr char STP_TEXT_CONNECT_RESOLVE[] = "[connectToServer]: Unable to resolve host";
inline constexpr char STP_TEXT_CONNECT_ADDRESS_IN_USE[] = "[ConnectToServer]: address in use";
inline constexpr char STP_TEXT_CONNECT_REFUSED[] = "[ConnectToServer]: connection refused";
inline constexpr char STP_TEXT_CONNECT_NOT_INITIALIZED[] = "[ConnectToServer]: WSA not initialized";
inline constexpr char STP_TEXT_CONNECT_FAILED[] = "[ConnectToServer]: connection failed";
// A packet that would take the write buffer past the largest size a buffer
// can have.
inline constexpr char STP_TEXT_WRITE_BUFFER_FULL[] = "[enqueueMessage]: write buffer full";

// Code 3.
inline constexpr char STP_TEXT_INVALID_HEADER[] = "[enqueueMessage]: invalid message header";
inline constexpr char STP_TEXT_CONNECT_CONNECTED[] = "[connect]: Already connected";
inline constexpr char STP_TEXT_CONNECT_LISTENING[] = "[connect]: Already listening as server";
inline constexpr char STP_TEXT_LISTEN_CONNECTED[] = "[listen]: Already connected";
inline constexpr char STP_TEXT_LISTEN_LISTENING[] = "[listen]: Already listening as server";
inline constexpr char STP_TEXT_START_LISTEN_CONNECTED[] = "[startListenOnFD]: Already connected";
inline constexpr char STP_TEXT_START_LISTEN_LISTENING[] = "[startListenOnFD]: Already listening as server";
inline constexpr char STP_TEXT_TRY_ACCEPT_CONNECTED[] = "[tryAccept]: Already connected";
inline constexpr char STP_TEXT_TRY_ACCEPT_NOT_LISTENING[] = "[tryAccept]: Not listening as server";
inline constexpr char STP_TEXT_BIND_FD_BOUND[] = "[bindFD]: Already bound";
inline constexpr char STP_TEXT_BIND_FD_LISTENING[] = "[bindFD]: Already listening";

// Code 5.
inline constexpr char STP_TEXT_WRITE_PEER_CLOSED[] = "[handleWrite]: peer has closed connection";
inline constexpr char STP_TEXT_READ_PEER_CLOSED[] = "[handleRead]: peer has closed connection";
inline constexpr char STP_TEXT_AWAIT_RESPONSE_CLOSED[] =
    "[awaitResponse]: connection closed while waiting to receive response";

// Code 7.
inline constexpr char STP_TEXT_AWAIT_RESPONSE_TIMEOUT[] =
    "[awaitResponse]: reached timeout while waiting to receive response";
inline constexpr char STP_TEXT_AWAIT_SYNC_TIMEOUT[] = "[awaitSync]: reached timeout while waiting to receive sync packet";
inline constexpr char STP_TEXT_SEND_TIMEOUT[] = "[sendMessage]: reached timeout while waiting to send message";
inline constexpr char STP_TEXT_LISTEN_ON_FD_TIMEOUT[] = "[listenOnFD]: timed out waiting for client";

// ---- Socket error reasons ---------------------------------------------------

// The reason for a socket error number (PLAT_WSA*, plat_error.h), or null
// for a number outside the table. The would-block number is not in it: the
// read and write steps treat it as a pass in which nothing happened.
const char* stpSocketErrorReason(uint32_t error);
// "[handleWrite]: " and the reason; STP_TEXT_WRITE_FAILED outside the table.
const char* stpWriteErrorText(uint32_t error);
// "[handleRead] read failed, closing connection, caused by: " and the
// reason; STP_TEXT_READ_FAILED outside the table.
const char* stpReadErrorText(uint32_t error);
