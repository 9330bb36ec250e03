#pragma once
// The link of a transport to its peer: what moves bytes between the
// transport's buffers and the other side. Two links stand behind one
// interface, so that the transport's queuing, framing and routing are
// written once:
//   STPSocketLink     a connected TCP socket: the transport writes its
//                     queued bytes out and receives into its read buffer;
//   STPInProcessLink  the in-process buffer pair: this side copies the
//                     peer's pending bytes out of the peer's write buffer
//                     and announces its own output through the peer's
//                     data-ready callback; the peer reads this side's write
//                     buffer the same way. Nothing ever waits.
// A link knows nothing of packets; the transport keeps the buffers, the
// status and the connection state and turns what a step reports into them.
#include <cstdint>

#include "plat_socket.h"
#include "stp_buffer.h"

class STPTransport;

// The function each side of an in-process pair gives the other, with the
// argument to pass: called after output was queued for that side.
using STPDataReadyCallback = void (*)(int32_t argument);

// Size of each cached address text, the terminating zero included.
constexpr int32_t STP_ADDRESS_TEXT_SIZE = 1024;

// What one read or write step of a link did.
struct STPLinkResult {
  enum Kind : uint8_t {
    MOVED,    // `bytes` bytes were sent or received
    NOTHING,  // nothing to move, or the socket would block
    FAILED,   // a socket error, `error` its number
    CLOSED,   // the peer closed the connection
    INVALID,  // the peer's buffer fields describe no bytes of its storage
  };
  Kind kind;
  int64_t bytes;
  uint32_t error;
};

class STPLink {
 public:
  virtual ~STPLink();
  virtual bool isInProcess() const = 0;
  // Whether the transport writes its queued bytes out itself (a socket);
  // in process the peer takes them.
  virtual bool writesOut() const = 0;
  // Whether the event loop should read: over a socket whenever the
  // transport may read (mayRead); in process when the peer has bytes for
  // this side.
  virtual bool wantsRead(bool mayRead) const = 0;
  // Tells the peer that output was queued for it. False when there is
  // nobody to tell (a socket, or a peer without a data-ready callback):
  // the transport then pushes its output out by write steps.
  virtual bool notifyPeer() = 0;
  // One write of the n bytes (at most what one write step moves).
  virtual STPLinkResult write(const char* bytes, int32_t n) = 0;
  // One read into the buffer's room, behind its pending bytes, after the
  // transport has made room: over a socket as much as the room holds, at
  // most `most` bytes; in
  // process all the peer's bytes (the buffer grows for them), unless the
  // buffer would outgrow its largest size. The transport counts what came
  // into the pending bytes.
  virtual STPLinkResult read(STPBuffer& buffer, int64_t most) = 0;
  // Received bytes that may be parsed where they lie, before anything is
  // read into the read buffer: in process the peer's pending bytes (MOVED
  // with their count, *bytes at the first; NOTHING when there are none;
  // INVALID as for read); over a socket always NOTHING.
  virtual STPLinkResult peek(const char** bytes) const = 0;
  // Takes the first n of the bytes that peek shows: in process the peer's
  // start moves on and its pending count drops, both to 0 once nothing is
  // left.
  virtual void consume(int64_t n) = 0;
  // One service step of the transport (STPTransport::serviceOnce) once it
  // is known to be up.
  virtual void service(STPTransport& transport, int32_t ms) = 0;
  // The connection ends: a socket is closed and its address texts are
  // cleared; the in-process fields stay.
  virtual void close() = 0;
  // The dotted addresses of the connection's ends (see STPTransport); null
  // in process.
  virtual const char* peerAddress(bool useCache) = 0;
  virtual const char* localAddress(bool useCache) = 0;
  virtual const char* peerHostName(bool useCache) = 0;
};

class STPSocketLink final : public STPLink {
 public:
  STPSocketLink() = default;
  STPSocketLink(const STPSocketLink&) = delete;
  STPSocketLink& operator=(const STPSocketLink&) = delete;

  // Takes over a connected, non-blocking socket.
  void adopt(PlatSocket socket) { m_socket = socket; }
  PlatSocket socket() const { return m_socket; }
  // From now on close closes the socket without shutting it down first.
  void setCloseWithoutShutdown() { m_closeWithoutShutdown = true; }

  bool isInProcess() const override { return false; }
  bool writesOut() const override { return true; }
  bool wantsRead(bool mayRead) const override { return mayRead; }
  bool notifyPeer() override { return false; }
  STPLinkResult write(const char* bytes, int32_t n) override;
  STPLinkResult read(STPBuffer& buffer, int64_t most) override;
  STPLinkResult peek(const char**) const override { return STPLinkResult{STPLinkResult::NOTHING, 0, 0}; }
  void consume(int64_t) override {}
  // Buffered work first (then without waiting), one poll of at most ms
  // milliseconds on the transport's socket for reading and, with queued
  // output, writing, then the write and read steps that are due. A failing
  // poll closes the transport with code 1; an interrupted one does nothing.
  void service(STPTransport& transport, int32_t ms) override;
  void close() override;
  const char* peerAddress(bool useCache) override;
  const char* localAddress(bool useCache) override;
  const char* peerHostName(bool useCache) override;

 private:
  PlatSocket m_socket = PLAT_INVALID_SOCKET;
  bool m_closeWithoutShutdown = false;
  char m_peerAddress[STP_ADDRESS_TEXT_SIZE] = {};
  char m_peerHost[STP_ADDRESS_TEXT_SIZE] = {};
  char m_localAddress[STP_ADDRESS_TEXT_SIZE] = {};
};

class STPInProcessLink final : public STPLink {
 public:
  STPInProcessLink() = default;
  STPInProcessLink(const STPInProcessLink&) = delete;
  STPInProcessLink& operator=(const STPInProcessLink&) = delete;

  // Reads the peer's write buffer through these fields from now on; the
  // peer's capacity field may be missing.
  void attach(int32_t* peerStart, int32_t* peerPending, int32_t* peerCapacity, char** peerStorage,
              STPDataReadyCallback callback, int32_t argument);

  bool isInProcess() const override { return true; }
  bool writesOut() const override { return false; }
  bool wantsRead(bool) const override { return m_peerPending && *m_peerPending != 0; }
  bool notifyPeer() override;
  STPLinkResult write(const char*, int32_t) override { return STPLinkResult{STPLinkResult::NOTHING, 0, 0}; }
  STPLinkResult read(STPBuffer& buffer, int64_t most) override;
  STPLinkResult peek(const char** bytes) const override;
  void consume(int64_t n) override;
  // One read step, without any wait.
  void service(STPTransport& transport, int32_t ms) override;
  void close() override {}
  const char* peerAddress(bool) override { return nullptr; }
  const char* localAddress(bool) override { return nullptr; }
  const char* peerHostName(bool) override { return nullptr; }

 private:
  int32_t* m_peerStart = nullptr;
  int32_t* m_peerPending = nullptr;
  int32_t* m_peerCapacity = nullptr;
  char** m_peerStorage = nullptr;
  STPDataReadyCallback m_peerReady = nullptr;
  int32_t m_peerArgument = 0;
};
