// Routing of received messages: listeners, the response, unclaimed and kept
// lists (held by the listener registry), sync pairs, and raw forwarding with
// back-pressure.
#include <algorithm>
#include <climits>
#include <vector>

#include "genout.h"
#include "stp_transport.h"
#include "varlo.h"

namespace {

const char kTraceCategory[] = "STPTransport";

// A packet to forward of this span or more whose bytes are not all read
// yet is moved on through pipes, when at least kSpliceRest of its bytes
// are still to come.
constexpr int32_t kSpliceSpan = 65536;
constexpr int64_t kSpliceRest = 16384;

// The pipes of one packet hold at most twice its bytes in capacity, and
// one pipe more: pipes that fill in small pieces end the attempt.
int64_t pipeBudget(int64_t bytes) { return 2 * bytes + plat_kpipe_max_size(); }

void eraseTransport(STPTransportSet& set, STPTransport* transport) {
  // eraseRoot takes no key: it relies on the find just before it having brought the hit to the
  // root, so nothing may touch the set in between. A transport that is not in the set is left
  // alone.
  if (set.find(transport) != set.end()) set.eraseRoot();
}

}  // namespace

// ---- Listeners -------------------------------------------------------------------

void STPTransport::addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener, int32_t type) {
  if (listener) m_registry.add(STPListenerKey{senderRN, receiverRN, type}, listener);
}

void STPTransport::removeListener(ResponseListener* listener) { m_registry.remove(listener); }

void STPTransport::deliverToListeners(int32_t count, const STPListenerKey& key, STPIncomingMessage* message) {
  // Handlers may add or remove listeners while they run, so the list is copied first and each
  // entry is checked again before its call. A pointer whose listener has been removed meanwhile
  // must not be followed. The caller still owns the original message.
  std::vector<ResponseListener*> snapshot;
  if (STPListenerRegistry::Listeners* listeners = m_registry.listenersOf(key)) {
    for (auto* node = listeners->first(); node && static_cast<int32_t>(snapshot.size()) < count; node = node->nextNode()) {
      snapshot.push_back(node->value);
    }
  }
  for (ResponseListener* listener : snapshot) {
    if (!m_registry.isListening(key, listener)) continue;
    STPIncomingMessage* copy = message->copy();
    if (listener->handleMessage(copy)) {
      delete copy;
    } else {
      // The listener declined for now. Its copy is kept under its name, so a later dispatch offers
      // it to this listener alone and the others do not see the message twice.
      copy->keptFor = listener;
      m_registry.keep(copy);
    }
  }
}

// A message kept for one listener of several goes to that listener alone.
void STPTransport::offerAgainTo(STPIncomingMessage* message) {
  const STPHeader& h = message->header;
  if (m_registry.isListening(STPListenerKey{h.senderRN, h.receiverRN, h.type}, message->keptFor)) {
    // Declined again: the same object goes back to the kept list with keptFor unchanged. In the
    // other cases the message ends here.
    if (!message->keptFor->handleMessage(message)) {
      m_registry.keep(message);
      return;
    }
  } else {
    varlo_log_textf(kTraceCategory, "Dropping a message kept for a listener that has gone (%d,%d,%d) seq %d",
                    h.senderRN, h.receiverRN, h.type, h.seq);
  }
  delete message;
}

// ---- Routing -------------------------------------------------------------------------

void STPTransport::dispatchPacket(STPIncomingMessage* message) {
  // Takes ownership of the message: every path deletes it, keeps it or queues it.
  const STPHeader& h = message->header;
  switch (h.type) {
    case STP_MSG_TRANSPORT:
      delete message;
      return;
    case STP_MSG_SYNC:
      noteSyncPair(message);
      delete message;
      return;
    case STP_MSG_CHANNEL:
      gen_warning("Channels are not supported.");
      delete message;
      return;
    default:
      break;
  }
  // This comes before the lookup by key, because the other listeners of that key have already had
  // their own copies.
  if (message->keptFor) {
    offerAgainTo(message);
    return;
  }
  const STPListenerKey key{h.senderRN, h.receiverRN, h.type};
  // Read before any listener runs, so that what a handler does to the registry cannot change how
  // this message is treated afterwards.
  const bool awaited = h.inReplyTo != 0 && m_registry.isAwaited(h.inReplyTo);
  STPListenerRegistry::Listeners* listeners = m_registry.listenersOf(key);
  const int32_t count = listeners ? listeners->count() : 0;
  if (count == 1) {
    // A single listener gets the message itself, without a copy. If it declines, the message is
    // kept whole and is not queued as a response for now.
    if (!listeners->first()->value->handleMessage(message)) {
      m_registry.keep(message);
      return;
    }
  } else if (count > 1) {
    deliverToListeners(count, key, message);
  }
  // A reply that somebody awaits is queued even after listeners have handled it: with inReplyTo 7
  // awaited and one listener, the listener sees it and takeResponse(7) can still find it. Without
  // a waiter, handled messages end here. Unheard ones go to the responses if they answer
  // something, otherwise to the unclaimed list.
  if (count > 0 && !awaited) {
    delete message;
  } else if (h.inReplyTo != 0) {
    m_registry.queueResponse(message);
  } else {
    m_registry.queueUnclaimed(message);
  }
}

STPIncomingMessage* STPTransport::takeResponse(int32_t seq) { return m_registry.takeResponse(seq); }

bool STPTransport::dispatchUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t type) {
  // True means that a message was taken and routed, not that anyone handled it. With no listener
  // for its key it is queued again, so a caller that loops on the result must have registered one
  // first.
  STPIncomingMessage* message = m_registry.takeUnclaimed(senderRN, receiverRN, type);
  if (!message) return false;
  dispatchPacket(message);
  return true;
}

void STPTransport::clearResponses() { m_registry.clearResponses(); }

// ---- Sync pairs --------------------------------------------------------------------

void STPTransport::sendSyncPacket(int32_t senderRN, int32_t receiverRN) {
  STPMessage* message = newMessage(senderRN, receiverRN, STP_MSG_SYNC, 0, 0);
  enqueueMessage(message);
  // enqueueMessage leaves the message with the caller, so it is deleted here.
  delete message;
}

void STPTransport::noteSyncPair(const STPIncomingMessage* message) {
  m_registry.noteSyncPair(message->header.senderRN, message->header.receiverRN);
}

bool STPTransport::takeSyncPair(int32_t senderRN, int32_t receiverRN) {
  return m_registry.takeSyncPair(senderRN, receiverRN);
}

// ---- Forwarding ----------------------------------------------------------------------

void STPTransport::forwardPacket(STPTransport* target, int32_t headerLength, int32_t bodyLength) {
  if (!stpPacketLengthsValid(headerLength, bodyLength)) return;
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  // Only a packet that is in the read buffer with its filler can be forwarded here; otherwise
  // nothing is consumed.
  if (span > m_read.pending) return;
  const char* at = m_read.storage + m_read.start;
  const int32_t length = headerLength + bodyLength;
  // What the target can send at once skips its buffer, and only the rest is appended. With length
  // 29, span 32 and 10 bytes written through, 19 bytes of data remain within an append of 22, the
  // last 3 being filler.
  const int32_t through = target->writeThrough(at, length);
  if (!target->appendToWrite(at + through, length - through, span - through)) {
    varlo_log_textf(kTraceCategory, "Closing a forwarding target whose write buffer is full (%d pending)",
                    target->m_write.pending);
    target->close(nullptr);
    // Set after close, so that this failure is the status that remains.
    target->m_status.set(STP_STATUS_FAILED, STP_TEXT_WRITE_BUFFER_FULL);
  } else {
    blockOn(target);
  }
  // The packet is consumed even when the target failed, so that the source can go on with packets
  // for others.
  m_read.start += span;
  m_read.pending -= span;
}

void STPTransport::blockOn(STPTransport* target) {
  if (target->pendingOutput() <= STP_FORWARD_BLOCK_LIMIT) return;
  // The two sets mirror each other: the source lists the target that holds it up, and the target
  // lists the source to free. Change them together.
  m_forwardingBlockedBy.insert(target);
  target->m_forwardingBlocking.insert(this);
}

void STPTransport::unblockSources() {
  // Sources are blocked above the limit and freed only below it; at exactly the limit neither
  // happens.
  if (pendingOutput() >= STP_FORWARD_BLOCK_LIMIT || m_forwardingBlocking.empty()) return;
  // The loop erases from each source's set, not from the one it walks, which is cleared
  // afterwards.
  for (STPTransport* source : m_forwardingBlocking) eraseTransport(source->m_forwardingBlockedBy, this);
  m_forwardingBlocking.clear();
}

void STPTransport::dissolveForwarding() {
  // Both directions are undone, because the sets hold bare pointers: a transport that went away
  // while still listed would leave its partners with dangling entries.
  for (STPTransport* source : m_forwardingBlocking) eraseTransport(source->m_forwardingBlockedBy, this);
  for (STPTransport* target : m_forwardingBlockedBy) eraseTransport(target->m_forwardingBlocking, this);
  m_forwardingBlocking.clear();
  m_forwardingBlockedBy.clear();
}

// ---- Relaying through pipes ------------------------------------------------------

// Both ends must be sockets: the pipes are filled from this transport's
// socket and drained into the target's. The target is not kept: it is
// looked up again once the packet is whole.
void STPTransport::beginSplice(int32_t headerLength, int32_t bodyLength) {
  const STPBuffer& r = m_read;
  const int32_t span = stpPacketSpan(headerLength, bodyLength);
  const int32_t length = headerLength + bodyLength;
  // The position of the packet's first byte in the whole received stream: with 100000 bytes
  // received and 20000 pending, the packet starts at 80000.
  const int64_t packetStart = m_receivedTotal - r.pending;
  // The receiver RN is the word at offset 12, so 16 bytes of the header must have been read.
  if (!m_resolver || !m_link->writesOut() || headerLength < 16 || r.pending < 16) return;
  // With a length and span of 65536, 40000 bytes read leave 25536 to come and the packet is
  // spliced; 50000 read leave 15536, below kSpliceRest, and it takes the ordinary path.
  if (span < kSpliceSpan || span > STP_FORWARD_BLOCK_LIMIT || length - r.pending < kSpliceRest) return;
  if (packetStart < m_noSpliceBefore) return;
  const int32_t receiverRN = stpLoadWord(r.storage + r.start + 12);
  STPTransport* target = m_resolver->transportFor(receiverRN);
  if (!target || !target->m_connected || !target->m_link->writesOut()) return;
  // The bytes already read stay in the read buffer as the head; only the rest of the packet goes
  // through the pipes.
  m_spliceIn.reset(new STPSpliceIn{receiverRN, length, span, r.pending, 0, STPPipeChain()});
}

// Moves into pipes while the socket has bytes, then reads the filler. A
// pipe that cannot be had, or a move that fails, sends the packet back to
// the ordinary path, whose next read meets any error of the socket.
bool STPTransport::spliceStep() {
  STPSpliceIn& in = *m_spliceIn;
  const PlatSocket socket = m_socketLink.socket();
  while (in.toPipe() > 0) {
    bool noRoom = false;
    const PlatMoveResult r = in.pipes.fill(socket, in.toPipe(), pipeBudget(in.length), &noRoom);
    if (noRoom || r.kind == PlatMoveKind::FAILED) {
      abandonSplice();
      return true;
    }
    // The splice state stays in place, so the next step resumes where this one stopped.
    if (r.kind == PlatMoveKind::WOULD_BLOCK) return true;
    if (r.kind == PlatMoveKind::CLOSED) return received(STPLinkResult{STPLinkResult::CLOSED, 0, 0});
    // Each byte taken off the socket counts here, piped or not, since packet positions are derived
    // from this total.
    m_receivedTotal += r.bytes;
  }
  while (in.fillerLeft() > 0) {
    // The source's filler is read and thrown away, because queueSegment writes zeros of its own.
    // The array bounds the filler at 4 bytes.
    char filler[4];
    STPBuffer skip{0, 0, in.fillerLeft(), in.fillerLeft(), filler};
    const STPLinkResult r = m_link->read(skip, in.fillerLeft());
    if (r.kind != STPLinkResult::MOVED) return received(r);
    in.fillerRead += static_cast<int32_t>(r.bytes);
    m_receivedTotal += r.bytes;
  }
  finishSplice();
  return true;
}

void STPTransport::finishSplice() {
  // Moving the state out first ends the splice on this transport, and the local owner frees any
  // pipes that are not handed on.
  const std::unique_ptr<STPSpliceIn> in = std::move(m_spliceIn);
  STPBuffer& r = m_read;
  STPTransport* target = m_resolver ? m_resolver->transportFor(in->receiverRN) : nullptr;
  if (target && target->m_connected && target->m_link->writesOut()) {
    if (target->queueSegment(r.storage + r.start, in->head, std::move(in->pipes), in->span - in->length)) {
      blockOn(target);
    }
  } else {
    varlo_log_textf(kTraceCategory, "Dropping a relayed packet whose target has gone (receiver RN %d)",
                    in->receiverRN);
  }
  // Only the head was in the read buffer; the piped bytes never entered it.
  r.start += in->head;
  r.pending -= in->head;
  m_waitingForMore = false;
}

void STPTransport::abandonSplice() {
  const std::unique_ptr<STPSpliceIn> in = std::move(m_spliceIn);
  STPBuffer& r = m_read;
  // The first three terms give the packet's start, and adding the span gives its end. With 60000
  // received, 40000 pending, 10000 in pipes and a span of 80000, the start is 10000 and the mark
  // 90000. This packet therefore cannot be spliced again, while those after it can.
  m_noSpliceBefore = m_receivedTotal - r.pending - in->pipes.held() + in->span;
  // Saved before readBack, which empties the pipes.
  const int64_t held = in->pipes.held();
  if (r.room() < held) r.compactOrGrow(int64_t{r.pending} + held + r.initialSize);
  // The piped bytes belong right behind the head. If they cannot all be recovered, the stream has
  // a gap and the connection cannot go on.
  if (in->pipes.readBack(r.tail(), held) != held) {
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_READ_FAILED);
    return;
  }
  // m_receivedTotal is left alone: spliceStep counted these bytes when they entered the pipes.
  r.pending += static_cast<int32_t>(held);
  m_waitingForMore = false;
}

bool STPTransport::queueSegment(const char* head, int32_t headLength, STPPipeChain&& pipes, int32_t filler) {
  static const char zeros[4] = {};
  // Checked in 64 bits and before anything is queued, so that a packet is never queued in part.
  if (int64_t{m_write.pending} + headLength + filler > INT32_MAX) {
    varlo_log_textf(kTraceCategory, "Closing a forwarding target whose write buffer is full (%d pending)",
                    m_write.pending);
    close(nullptr);
    m_status.set(STP_STATUS_FAILED, STP_TEXT_WRITE_BUFFER_FULL);
    return false;
  }
  appendToWrite(head, headLength, headLength);
  const int64_t held = pipes.held();
  // The segment records its place in the output as m_queuedTotal stands after the head was
  // appended. The order head, pipes, filler is therefore the order on the wire. The size was read
  // before the move emptied pipes.
  m_segments.push_back(STPSegment{m_queuedTotal, std::move(pipes)});
  // Piped bytes are counted here and not in m_write.pending.
  m_segmentBytes += held;
  m_queuedTotal += held;
  appendToWrite(zeros, 0, filler);
  return true;
}
