#pragma once
// Fixtures of the STP tests: a transport reference that is released at the
// end of a scope, a listener that records and answers as told, a host half
// of an in-process pair written from the four-field protocol alone, packet
// bytes from the independent peer, and a check that every test leaves the
// process-wide call state as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stp_callctx.h"
#include "stp_transport.h"
#include "wirepeer_inprocess.h"
#include "wirepeer_packet.h"
#include "wirepeer_peer.h"

namespace stp_test {

using wirepeer::Bytes;

// Holds one reference on a reference-counted object (a transport, an
// endpoint) and releases it at the end.
template <class T>
class Ref {
 public:
  explicit Ref(T* t = new T()) : m_held(t) {}
  ~Ref() {
    if (m_held) m_held->release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return m_held; }
  T& operator*() const { return *m_held; }
  T* get() const { return m_held; }
  // Gives the reference up without releasing it.
  T* forget() {
    T* t = m_held;
    m_held = nullptr;
    return t;
  }

 private:
  T* m_held;
};

using TransportRef = Ref<STPTransport>;

// What a listener saw of one message.
struct Seen {
  STPHeader header;
  Bytes body;
  bool operator==(const Seen& other) const {
    return std::memcmp(&header, &other.header, sizeof header) == 0 && body == other.body;
  }
};

inline Seen seenOf(const STPIncomingMessage* m) {
  const uint8_t* body = m->buffer.data() + m->header.headerLength;
  return Seen{m->header, Bytes(body, body + m->header.bodyLength)};
}

// Records every message it is given; answers with `answer`, or what
// `onMessage` says when set.
class RecordingListener : public ResponseListener {
 public:
  bool handleMessage(STPIncomingMessage* message) override {
    seen.push_back(seenOf(message));
    return onMessage ? onMessage(message) : answer;
  }
  const char* listenerName() override { return "recorder"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }

  std::vector<Seen> seen;
  bool answer = true;
  std::function<bool(STPIncomingMessage*)> onMessage;
};

// The host's half of an in-process pair: the four write-buffer fields and a
// data-ready callback, kept by the rules of the protocol and nothing else.
class HostHalf {
 public:
  explicit HostHalf(int capacity = 32768) : m_block(static_cast<size_t>(capacity), 0) {
    m_storage = m_block.data();
    m_capacity = capacity;
    m_id = ++lastId();
    registry()[m_id] = this;
  }
  ~HostHalf() { registry().erase(m_id); }
  HostHalf(const HostHalf&) = delete;
  HostHalf& operator=(const HostHalf&) = delete;

  // Joins the transport: it reads these fields and calls back; this half
  // reads its write buffer and calls its data-ready callback.
  void attach(STPTransport& t) {
    ASSERT_TRUE(t.useSharedBuffers(&m_start, &m_pending, &m_capacity, &m_storage, &onReady, m_id));
    t.getWriteBuffer(&m_peerStart, &m_peerPending, &m_peerCapacity, &m_peerStorage);
    ASSERT_TRUE(t.getDataReadyCallback(&m_peerReady, &m_peerArgument));
  }

  // Appends bytes to this half's buffer and, when signal is set, calls the
  // transport's data-ready callback.
  void write(const Bytes& bytes, bool signal = true) {
    const int n = static_cast<int>(bytes.size());
    if (m_start + m_pending + n > m_capacity) {
      std::vector<char> grown(static_cast<size_t>(m_pending + n) * 2, 0);
      std::memcpy(grown.data(), m_storage + m_start, static_cast<size_t>(m_pending));
      m_block.swap(grown);
      m_storage = m_block.data();
      m_capacity = static_cast<int>(m_block.size());
      m_start = 0;
    }
    std::memcpy(m_storage + m_start + m_pending, bytes.data(), bytes.size());
    m_pending += n;
    if (signal) m_peerReady(m_peerArgument);
  }
  // Takes what the transport queued for this half.
  Bytes take() {
    const char* from = *m_peerStorage + *m_peerStart;
    Bytes out(from, from + *m_peerPending);
    *m_peerPending = 0;
    *m_peerStart = 0;
    return out;
  }
  int pending() const { return m_pending; }
  int start() const { return m_start; }
  void setFields(int start, int pending) {
    m_start = start;
    m_pending = pending;
  }
  int readyCalls() const { return m_readyCalls; }
  // Run inside the transport's call of this half's callback.
  std::function<void()> onReadyCall;

 private:
  static int& lastId() {
    static int id = 0;
    return id;
  }
  static std::map<int, HostHalf*>& registry() {
    static std::map<int, HostHalf*> halves;
    return halves;
  }
  static void onReady(int32_t id) {
    auto found = registry().find(id);
    if (found == registry().end()) return;
    ++found->second->m_readyCalls;
    if (found->second->onReadyCall) found->second->onReadyCall();
  }

  std::vector<char> m_block;
  int m_start = 0;
  int m_pending = 0;
  int m_capacity = 0;
  char* m_storage = nullptr;
  int m_id = 0;
  int m_readyCalls = 0;
  int32_t* m_peerStart = nullptr;
  int32_t* m_peerPending = nullptr;
  int32_t* m_peerCapacity = nullptr;
  char** m_peerStorage = nullptr;
  STPDataReadyCallback m_peerReady = nullptr;
  int32_t m_peerArgument = 0;
};

inline wirepeer::Header header(int32_t headerLength, int32_t bodyLength, int32_t sender, int32_t receiver, int32_t seq,
                               int32_t inReplyTo, int32_t type, int32_t id = 0, uint32_t flags = 0,
                               int32_t chainId = 0, int32_t depth = 0) {
  wirepeer::Header h;
  h.headerLength = headerLength;
  h.bodyLength = bodyLength;
  h.senderRN = sender;
  h.receiverRN = receiver;
  h.seq = seq;
  h.inReplyTo = inReplyTo;
  h.type = type;
  h.id = id;
  h.flags = flags;
  h.chainId = chainId;
  h.depth = depth;
  return h;
}

// A packet in the peer's standard form: header length 44, the content,
// filler and the zero word.
inline Bytes packet(int32_t sender, int32_t receiver, int32_t seq, int32_t inReplyTo, int32_t type,
                    const std::string& content = "", uint32_t flags = 0, int32_t chainId = 0, int32_t depth = 0) {
  wirepeer::Packet p;
  p.header = header(44, 0, sender, receiver, seq, inReplyTo, type, 0, flags, chainId, depth);
  p.body.assign(content.begin(), content.end());
  return wirepeer::encode(p);
}

// The bytes of a finished message.
inline Bytes bytesOf(const STPMessage& m) {
  int32_t hl = 0;
  int32_t bl = 0;
  const uint8_t* at = m.getBytes(&hl, &bl);
  return Bytes(at, at + hl + bl);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The packets in a byte stream, as the peer frames them.
inline std::vector<wirepeer::Packet> framed(const Bytes& bytes) {
  wirepeer::Framer framer;
  framer.feed(bytes);
  std::vector<wirepeer::Packet> out;
  wirepeer::Packet p;
  while (framer.next(p)) out.push_back(p);
  EXPECT_FALSE(framer.failed()) << framer.error();
  return out;
}

// The wire peer's in-process half, joined to a transport as a host joins
// the service: each side reads the other's four fields and calls the
// other's data-ready callback.
inline wirepeer::Interface hostInterface() {
  wirepeer::Interface iface;
  iface.sideName = "host";
  return iface;
}

struct LinkedPeer {
  explicit LinkedPeer(STPTransport& t, wirepeer::Interface iface = hostInterface(), int32_t localRN = 1,
                      int32_t remoteRN = 2)
      : peer(std::move(iface), localRN, remoteRN), link(peer.attachInProcess()) {
    const wirepeer::BufferFields f = link.ownFields();
    EXPECT_TRUE(t.useSharedBuffers(f.start, f.pending, f.capacity, f.storage, wirepeer::InProcessLink::readyCallback(),
                                   link.id()));
    wirepeer::BufferFields ours;
    t.getWriteBuffer(&ours.start, &ours.pending, &ours.capacity, &ours.storage);
    STPDataReadyCallback ready = nullptr;
    int32_t argument = 0;
    EXPECT_TRUE(t.getDataReadyCallback(&ready, &argument));
    link.attach(ours, ready, argument);
  }
  wirepeer::Peer peer;
  wirepeer::InProcessLink& link;
};

// Every test starts and ends outside any call: no message depth, no send
// or blocking wait in progress, an empty context stack.
class CallStateTest : public ::testing::Test {
 protected:
  void SetUp() override { expectOutsideAnyCall(); }
  void TearDown() override { expectOutsideAnyCall(); }
  static void expectOutsideAnyCall() {
    EXPECT_EQ(stpGetMessageDepth(), 0);
    EXPECT_EQ(stpGetSendsInProgress(), 0);
    EXPECT_EQ(stpGetBlockingWaits(), 0);
    EXPECT_TRUE(stpCallStackEmpty());
  }
};

// A transport in process with a host half, and a listener of the host's
// ascii messages (sender 1, receiver 2).
class HostedTransport : public CallStateTest {
 protected:
  HostedTransport() {
    t->addListener(1, 2, &listener, STP_MSG_ASCII);
    host.attach(*t);
  }
  TransportRef t;
  RecordingListener listener;
  HostHalf host;
};

// Two transports linked to read each other's write buffers, without
// data-ready callbacks.
struct TransportPair {
  TransportPair() { EXPECT_TRUE(STPTransport::linkInProcessPair(a.get(), b.get())); }
  TransportRef a;
  TransportRef b;
};

}  // namespace stp_test
