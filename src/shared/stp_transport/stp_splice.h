#pragma once
// Large relayed packets held in kernel pipes instead of user memory. A
// relaying transport that meets the start of a large packet for another
// socket transport moves the packet's remaining bytes from its socket into
// a chain of pipes; once the whole packet is held, the packet becomes a
// segment of the target's output, which the target moves from the pipes
// into its own socket when its write step reaches it. The bytes never pass
// through this process's memory.
#include <cstdint>
#include <vector>

#include "plat_kpipe.h"
#include "plat_socket.h"

// Kernel pipes that hold bytes in order: filled at the last pipe, drained
// from the first. Closes its pipes when destroyed.
class STPPipeChain {
 public:
  STPPipeChain() = default;
  ~STPPipeChain();
  STPPipeChain(STPPipeChain&& other) noexcept;
  STPPipeChain& operator=(STPPipeChain&& other) noexcept;
  STPPipeChain(const STPPipeChain&) = delete;
  STPPipeChain& operator=(const STPPipeChain&) = delete;

  int64_t held() const { return m_held; }
  // One move of at most n bytes from the socket into the chain. A full
  // last pipe is followed by a new one of up to n bytes' capacity while the
  // chain's capacity stays within the budget; *noRoom is set when a pipe
  // was needed and could not be had (refused by the system, beyond the
  // budget, or beyond the process's bounds of 128 open pipes and 32 MiB
  // of their capacity).
  PlatMoveResult fill(PlatSocket socket, int64_t n, int64_t budget, bool* noRoom);
  // Moves held bytes into the socket until the chain is empty or the
  // socket takes no more: MOVED with the count when anything moved,
  // otherwise what the first move gave.
  PlatMoveResult drain(PlatSocket socket);
  // Reads up to n held bytes back into memory, first pipe first: the count
  // read, or -1 when a pipe could not be read.
  int64_t readBack(char* into, int64_t n);
  // Closes every pipe; the bytes held are gone.
  void clear();

 private:
  // A pipe of the capacity wanted, within the budget and the process's
  // bound on open pipes.
  bool addPipe(int64_t wanted, int64_t budget);
  void closePipe(PlatKernelPipe* pipe);

  std::vector<PlatKernelPipe> m_pipes;
  size_t m_front = 0;
  int64_t m_held = 0;
  int64_t m_capacity = 0;
};

// A packet that a source transport is moving into pipes. Its first `head`
// bytes wait in the source's read buffer; the next `length - head` go into
// the pipes; the filler behind them (span - length bytes) is read and
// dropped, and the target gets zero filler instead, as forwarding gives.
struct STPSpliceIn {
  int32_t receiverRN;
  int32_t length;
  int32_t span;
  int32_t head;
  int32_t fillerRead;
  STPPipeChain pipes;

  int64_t toPipe() const { return int64_t{length} - head - pipes.held(); }
  int32_t fillerLeft() const { return span - length - fillerRead; }
};

// A run of a transport's output held in pipes, at stream position `at`
// (the position of its next byte to go out).
struct STPSegment {
  int64_t at;
  STPPipeChain pipes;
};
