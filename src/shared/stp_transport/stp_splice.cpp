#include "stp_splice.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "plat_pipe.h"

namespace {

constexpr int64_t kSmallestPipe = 65536;
// Pipes open in the process at most, so that held packets never take the
// descriptors that new connections need.
constexpr int32_t kMaxOpenPipes = 128;
std::atomic<int32_t> open_pipes{0};
// Capacity of the pipes open in the process at most. The system charges a
// pipe's size to its user, who may have 64 MiB of pipes by default: held
// packets take half of that at most, so that this user's other processes
// still get pipes of their usual size.
constexpr int64_t kMaxOpenCapacity = 32 << 20;
std::atomic<int64_t> open_capacity{0};

PlatMoveResult movedBytes(int64_t n) { return PlatMoveResult{PlatMoveKind::MOVED, n, 0}; }

}  // namespace

STPPipeChain::~STPPipeChain() { clear(); }

STPPipeChain::STPPipeChain(STPPipeChain&& other) noexcept
    : m_pipes(std::move(other.m_pipes)), m_front(other.m_front), m_held(other.m_held), m_capacity(other.m_capacity) {
  other.m_pipes.clear();
  other.m_front = 0;
  other.m_held = 0;
  other.m_capacity = 0;
}

STPPipeChain& STPPipeChain::operator=(STPPipeChain&& other) noexcept {
  if (this != &other) {
    clear();
    std::swap(m_pipes, other.m_pipes);
    std::swap(m_front, other.m_front);
    std::swap(m_held, other.m_held);
    std::swap(m_capacity, other.m_capacity);
  }
  return *this;
}

void STPPipeChain::clear() {
  for (PlatKernelPipe& pipe : m_pipes) closePipe(&pipe);
  m_pipes.clear();
  m_front = 0;
  m_held = 0;
  m_capacity = 0;
}

// The capacity asked for is bounded by the budget and the pipe size the
// system allows, never by a peer's announced length alone.
bool STPPipeChain::addPipe(int64_t wanted, int64_t budget) {
  const int64_t size = std::min<int64_t>(std::max(wanted, kSmallestPipe), plat_kpipe_max_size());
  if (m_capacity + size > budget || open_pipes >= kMaxOpenPipes) return false;
  if (open_capacity + size > kMaxOpenCapacity) return false;
  PlatKernelPipe pipe{};
  if (!plat_kpipe_open(&pipe, static_cast<int32_t>(size))) return false;
  ++open_pipes;
  open_capacity += pipe.capacity;
  m_pipes.push_back(pipe);
  m_capacity += pipe.capacity;
  return true;
}

// A move that would block while the socket has bytes: the last pipe is full.
PlatMoveResult STPPipeChain::fill(PlatSocket socket, int64_t n, int64_t budget, bool* noRoom) {
  *noRoom = false;
  if (m_pipes.size() == m_front && !addPipe(n, budget)) {
    *noRoom = true;
    return PlatMoveResult{PlatMoveKind::WOULD_BLOCK, 0, 0};
  }
  PlatMoveResult r = plat_kpipe_fill(&m_pipes.back(), socket, n);
  if (r.kind == PlatMoveKind::WOULD_BLOCK && plat_fd_readable(static_cast<int>(socket))) {
    if (!addPipe(n, budget)) {
      *noRoom = true;
      return r;
    }
    r = plat_kpipe_fill(&m_pipes.back(), socket, n);
  }
  if (r.kind == PlatMoveKind::MOVED) m_held += r.bytes;
  return r;
}

PlatMoveResult STPPipeChain::drain(PlatSocket socket) {
  int64_t moved = 0;
  while (m_front < m_pipes.size()) {
    PlatKernelPipe& pipe = m_pipes[m_front];
    if (pipe.held == 0) {
      closePipe(&pipe);
      ++m_front;
      continue;
    }
    const PlatMoveResult r = plat_kpipe_drain(&pipe, socket, pipe.held);
    if (r.kind != PlatMoveKind::MOVED) return moved > 0 ? movedBytes(moved) : r;
    moved += r.bytes;
    m_held -= r.bytes;
  }
  return movedBytes(moved);
}

void STPPipeChain::closePipe(PlatKernelPipe* pipe) {
  if (pipe->readEnd < 0) return;
  open_capacity -= pipe->capacity;
  plat_kpipe_close(pipe);
  --open_pipes;
}

int64_t STPPipeChain::readBack(char* into, int64_t n) {
  int64_t got = 0;
  for (size_t i = m_front; i < m_pipes.size() && got < n; ++i) {
    PlatKernelPipe& pipe = m_pipes[i];
    while (pipe.held > 0 && got < n) {
      const PlatMoveResult r = plat_kpipe_read(&pipe, into + got, std::min(pipe.held, n - got));
      if (r.kind != PlatMoveKind::MOVED) return -1;
      got += r.bytes;
      m_held -= r.bytes;
    }
  }
  return got;
}
