#pragma once
// Call chains, the process-wide counters of message handling and the rule
// that decides whether a received message may be delivered now.
//
// Every packet carries a call-chain id (16-bit origin above a 16-bit
// serial) and a call depth. A message started outside any call opens a new
// chain at depth 1; a message sent while a call context is on the stack
// continues that chain one level deeper; a reply carries the depth of the
// call it answers. The stack, its spare entries and the counters are plain
// process-wide state without locks: every send, wait and delivery runs on
// the one thread that owns them and pushes and pops in strict nesting
// order.
//
// Pairs that every caller keeps balanced:
//   sendMessage queued a request   depth + 1, push (popped by awaitResponse)
//   one-way or failed send         both undone at once
//   awaitResponse ends             depth - 1, pop; blocking waits + 1 while it
//                                  waits for a request with STP_FLAG_BLOCKING_WAIT
//   a delivery                     depth + 1 and push around the handler
//   socket writes of a send        sends in progress + 1 around them
//   STPMessageDepthGuard           depth + 1 for its lifetime
#include <cstdint>

#include "stp_message.h"

struct STPCallContext {
  uint16_t origin;  // upper half of the chain id
  uint16_t serial;  // lower half of the chain id
  uint16_t depth;   // depth of the message that opened the context
  uint32_t flags;   // STPMessageFlags of that message
  STPCallContext* next;
};

// origin << 16 | serial.
int32_t stpChainId(const STPCallContext* context);

// The base context's origin becomes the low 16 bits of the value.
void stpSetChainOrigin(int32_t origin);
// The top of the stack, or the base context (never on the stack) when the
// stack is empty.
STPCallContext* stpCurrentCallContext();
bool stpCallStackEmpty();
// The context a new message is sent in: the top of the stack, or else the
// base context with the serial of a new chain (1 to 65535, then 1 again).
STPCallContext* stpNewRequestContext();
// Pushes a context for the chain, depth (low 16 bits) and flags, reusing a
// spare entry when there is one.
void stpPushCallContext(int32_t chainId, int32_t depth, uint32_t flags);
// Moves the top entry to the spares; an emptied stack clears the base
// context's serial. Nothing on an empty stack.
void stpPopCallContext();
// Frees every entry of the stack and of the spares (the last transport
// has gone). The base context and the counters stay.
void stpFreeCallContexts();

// Messages this process is handling or awaiting a reply for, plus depth
// guards. Incrementing a negative depth, or decrementing below 0, ends the
// process with exit code 1: the pairs above are out of balance.
void stpIncrementMessageDepth();
void stpDecrementMessageDepth();
int32_t stpGetMessageDepth();
// Whether the process is inside a message: the depth is above 0.
bool stpInsideMessage();

// Socket writes being pushed out by a send.
void stpIncrementSendsInProgress();
void stpDecrementSendsInProgress();
int32_t stpGetSendsInProgress();

// Reply waits whose request carries STP_FLAG_BLOCKING_WAIT.
void stpIncrementBlockingWaits();
void stpDecrementBlockingWaits();
int32_t stpGetBlockingWaits();

// Raises the message depth for its lifetime when enabled and a transport
// exists at construction, so that messages arriving meanwhile fall under
// the full delivery rule. It lowers the depth again exactly when it raised
// it.
class STPMessageDepthGuard {
 public:
  explicit STPMessageDepthGuard(bool enabled);
  ~STPMessageDepthGuard();
  STPMessageDepthGuard(const STPMessageDepthGuard&) = delete;
  STPMessageDepthGuard& operator=(const STPMessageDepthGuard&) = delete;

 private:
  bool m_enabled;
};

// Whether a reply from the sender at the depth (taken as 16-bit values)
// waits untaken for someone who may still take it; asked by the rule only
// when the earlier tests have not decided.
using STPReplyWaitingFn = bool (*)(const void* owner, int32_t senderRN, int32_t depth);

// The delivery rule for a received message whose flags already hold what
// the receiving endpoint's row adds. The first test that applies decides:
//   1. a send is in progress: no
//   2. the message depth is 0: yes
//   3. the message is a reply (inReplyTo not 0): yes
//   4. a reply from the same sender at the same depth waits untaken for
//      someone who may still take it: no (a late reply whose waiter gave up,
//      or one that answers nothing, holds back nobody: it would hold back
//      its sender's messages at that depth for good)
//   5. STP_FLAG_ANY_TIME: yes
//   6. no STP_FLAG_IN_CHAIN and no blocking wait active: yes
//   7. the stack is empty: no
//   8. the top context is of the message's chain and below its depth: yes
//   9. otherwise: no
bool stpDeliveryRule(const STPHeader& message, STPReplyWaitingFn replyWaiting, const void* owner);
