#pragma once
// One half of an in-process buffer pair. Each half owns a write buffer
// described by four fields (start offset, pending count, capacity, storage
// pointer) that the other half reads directly: to send, a half appends
// packets to its own buffer and calls the other half's data-ready callback
// with the argument that half gave; to receive, it copies the other half's
// pending bytes and sets that half's pending count and start offset to 0.
// Nobody waits: everything runs on the calling thread, nested inside the
// other half's calls.
#include <functional>

#include "wirepeer_peer.h"

namespace wirepeer {

using DataReady = void (*)(int);

struct BufferFields {
  int* start = nullptr;
  int* pending = nullptr;
  int* capacity = nullptr;
  char** storage = nullptr;
};

class InProcessLink : public Link {
 public:
  static constexpr int kInitialSize = 32768;

  explicit InProcessLink(Peer& peer);
  ~InProcessLink() override;
  InProcessLink(const InProcessLink&) = delete;
  InProcessLink& operator=(const InProcessLink&) = delete;

  // This half's write-buffer fields, data-ready callback and its argument
  // (this link's id), for the other half.
  BufferFields ownFields() { return BufferFields{&m_start, &m_pending, &m_capacity, &m_storage}; }
  static DataReady readyCallback() { return &onReady; }
  // The wake function of a module host: counts the call and takes what
  // the other half has written.
  static DataReady wakeCallback() { return &onWake; }
  int id() const { return m_id; }

  void attach(const BufferFields& other, DataReady otherReady, int otherArgument);
  // Off: writes are only queued; the other half must come and take them.
  void setSignalling(bool on) { m_signalling = on; }
  // Called by a wait that found nothing to take while this half has
  // bytes the other half has not taken (a module host runs driveIdle).
  void setDrive(std::function<void()> drive) { m_drive = std::move(drive); }

  // Takes and dispatches the other half's pending bytes; true when there
  // were any.
  bool pull();
  bool hasQueuedOutput() const { return m_pending > 0; }
  bool otherHasOutput() const { return m_attached && *m_other.pending > 0; }
  int wakes() const { return m_wakes; }
  int capacity() const { return m_capacity; }

  bool write(const Bytes& bytes, bool wake) override;
  bool pump(Clock::time_point deadline) override;
  bool pumpsOn(std::thread::id) const override { return true; }
  void close() override { m_closed = true; }

 private:
  static void onReady(int id);
  static void onWake(int id);

  Peer& m_peer;
  int m_id;
  int m_start = 0;
  int m_pending = 0;
  int m_capacity = kInitialSize;
  char* m_storage;
  std::vector<char> m_block;
  bool m_attached = false;
  bool m_closed = false;
  bool m_signalling = true;
  int m_wakes = 0;
  BufferFields m_other;
  DataReady m_otherReady = nullptr;
  int m_otherArgument = 0;
  std::function<void()> m_drive;
};

// Joins two peers' in-process halves to each other. When one of them is
// destroyed, the other stops reading its fields.
void linkInProcess(Peer& a, Peer& b);

}  // namespace wirepeer
