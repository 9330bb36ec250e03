/*
 * Carries bytes between two halves of one process without a thread or socket. A writer appends to
 * its own block and calls the other side's callback with an integer id; the callback finds the
 * link for that id in a process-wide registry and pulls the bytes straight from the writer's
 * block. Until attach has seen four non-null field pointers, write and pull return false. The
 * reader resets the writer's counters, so m_start and m_pending can change during a call that
 * signals.
 */
#include "wirepeer_inprocess.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace wirepeer {

namespace {

// Live links by id, for the data-ready and wake callbacks, which carry
// only the id.
struct Registry {
  std::mutex lock;
  std::map<int, InProcessLink*> links;
  int lastId = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The lock is released on return, so the callback that uses the link can nest further lookups
// without deadlock.
InProcessLink* findLink(int id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto found = r.links.find(id);
  return found == r.links.end() ? nullptr : found->second;
}

}  // namespace

InProcessLink::InProcessLink(Peer& peer) : m_peer(peer), m_block(kInitialSize, 0) {
  m_storage = m_block.data();
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Ids count up from 1 and are not reused, so a late callback for a destroyed link finds nothing
  // instead of a newer link.
  m_id = ++r.lastId;
  r.links[m_id] = this;
}

InProcessLink::~InProcessLink() {
  // A half of this process that reads this half's fields stops reading them.
  if (InProcessLink* other = m_otherReady == &onReady ? findLink(m_otherArgument) : nullptr) {
    if (other->m_other.pending == &m_pending) other->m_attached = false;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.links.erase(m_id);
}

void InProcessLink::onReady(int id) {
  if (InProcessLink* link = findLink(id)) link->pull();
}

void InProcessLink::onWake(int id) {
  if (InProcessLink* link = findLink(id)) {
    ++link->m_wakes;
    link->pull();
  }
}

void InProcessLink::attach(const BufferFields& other, DataReady otherReady, int otherArgument) {
  m_other = other;
  m_otherReady = otherReady;
  m_otherArgument = otherArgument;
  m_attached = other.start && other.pending && other.capacity && other.storage;
}

bool InProcessLink::write(const Bytes& bytes, bool wake) {
  if (!m_attached || m_closed) return false;
  const int n = static_cast<int>(bytes.size());
  if (m_start + m_pending + n > m_capacity) {
    // The new size covers both parts: with 30000 bytes pending and 5000 more to write it is 30000
    // + 30000 = 60000. The other half reads the fields through pointers, so it sees the moved
    // storage at its next pull.
    std::vector<char> grown(static_cast<size_t>(std::max(m_pending, n) + m_pending), 0);
    std::memcpy(grown.data(), m_storage + m_start, static_cast<size_t>(m_pending));
    m_block.swap(grown);
    m_storage = m_block.data();
    m_capacity = static_cast<int>(m_block.size());
    m_start = 0;
  }
  if (n > 0) std::memcpy(m_storage + m_start + m_pending, bytes.data(), bytes.size());
  m_pending += n;
  // The callback may empty this buffer before it returns, so the bytes and the count must be in
  // place first.
  if (wake && m_signalling && m_otherReady) m_otherReady(m_otherArgument);
  return true;
}

bool InProcessLink::pull() {
  if (!m_attached || m_closed) return false;
  const int64_t start = *m_other.start;
  const int64_t pending = *m_other.pending;
  if (pending == 0) return false;
  if (start < 0 || pending < 0 || start + pending > *m_other.capacity || !*m_other.storage) {
    m_closed = true;
    m_peer.onClosed("broken buffer pair: start " + std::to_string(start) + ", pending " + std::to_string(pending) +
                   ", capacity " + std::to_string(*m_other.capacity));
    return false;
  }
  const uint8_t* from = reinterpret_cast<const uint8_t*>(*m_other.storage + start);
  // Copied out, and the counters reset, before dispatch: a handler can make the other half write
  // again, and those bytes must not mix with the ones being delivered.
  const Bytes taken(from, from + pending);
  *m_other.pending = 0;
  *m_other.start = 0;
  m_peer.onBytes(taken.data(), taken.size());
  return true;
}

// The deadline plays no part, since no other thread is expected to supply bytes. After a drive,
// true means that something moved and the caller should look again; false ends its wait.
bool InProcessLink::pump(Clock::time_point) {
  if (pull()) return true;
  if (!m_drive || m_pending == 0 || m_closed) return false;
  const int before = m_pending;
  m_drive();
  return m_pending != before || otherHasOutput();
}

InProcessLink& Peer::attachInProcess() {
  auto link = std::make_unique<InProcessLink>(*this);
  InProcessLink& half = *link;
  setLink(std::move(link));
  return half;
}

void linkInProcess(Peer& a, Peer& b) {
  InProcessLink& first = a.attachInProcess();
  InProcessLink& second = b.attachInProcess();
  first.attach(second.ownFields(), InProcessLink::readyCallback(), second.id());
  second.attach(first.ownFields(), InProcessLink::readyCallback(), first.id());
}

}  // namespace wirepeer
