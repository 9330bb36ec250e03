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

InProcessLink* findLink(int id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto found = r.links.find(id);
  return found == r.links.end() ? nullptr : found->second;
}

}  // namespace

InProcessLink::InProcessLink(Peer& peer) : peer_(peer), block_(kInitialSize, 0) {
  storage_ = block_.data();
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  id_ = ++r.lastId;
  r.links[id_] = this;
}

InProcessLink::~InProcessLink() {
  // A half of this process that reads this half's fields stops reading them.
  if (InProcessLink* other = otherReady_ == &onReady ? findLink(otherArgument_) : nullptr) {
    if (other->other_.pending == &pending_) other->attached_ = false;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.links.erase(id_);
}

void InProcessLink::onReady(int id) {
  if (InProcessLink* link = findLink(id)) link->pull();
}

void InProcessLink::onWake(int id) {
  if (InProcessLink* link = findLink(id)) {
    ++link->wakes_;
    link->pull();
  }
}

void InProcessLink::attach(const BufferFields& other, DataReady otherReady, int otherArgument) {
  other_ = other;
  otherReady_ = otherReady;
  otherArgument_ = otherArgument;
  attached_ = other.start && other.pending && other.capacity && other.storage;
}

bool InProcessLink::write(const Bytes& bytes, bool wake) {
  if (!attached_ || closed_) return false;
  const int n = static_cast<int>(bytes.size());
  if (start_ + pending_ + n > capacity_) {
    std::vector<char> grown(static_cast<size_t>(std::max(pending_, n) + pending_), 0);
    std::memcpy(grown.data(), storage_ + start_, static_cast<size_t>(pending_));
    block_.swap(grown);
    storage_ = block_.data();
    capacity_ = static_cast<int>(block_.size());
    start_ = 0;
  }
  if (n > 0) std::memcpy(storage_ + start_ + pending_, bytes.data(), bytes.size());
  pending_ += n;
  if (wake && signalling_ && otherReady_) otherReady_(otherArgument_);
  return true;
}

bool InProcessLink::pull() {
  if (!attached_ || closed_) return false;
  const int64_t start = *other_.start;
  const int64_t pending = *other_.pending;
  if (pending == 0) return false;
  if (start < 0 || pending < 0 || start + pending > *other_.capacity || !*other_.storage) {
    closed_ = true;
    peer_.onClosed("broken buffer pair: start " + std::to_string(start) + ", pending " + std::to_string(pending) +
                   ", capacity " + std::to_string(*other_.capacity));
    return false;
  }
  const uint8_t* from = reinterpret_cast<const uint8_t*>(*other_.storage + start);
  const Bytes taken(from, from + pending);
  *other_.pending = 0;
  *other_.start = 0;
  peer_.onBytes(taken.data(), taken.size());
  return true;
}

bool InProcessLink::pump(Clock::time_point) {
  if (pull()) return true;
  if (!drive_ || pending_ == 0 || closed_) return false;
  const int before = pending_;
  drive_();
  return pending_ != before || otherHasOutput();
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
