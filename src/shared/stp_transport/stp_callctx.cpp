/*
 * Keeps the stack of call chains being handled and the message counters, and decides from them
 * whether a received message may be handled now. The stack is a linked list whose popped entries
 * go to a spare list, so repeated nesting reuses them instead of allocating. While the stack is
 * empty a static base context takes its place and supplies the serial of each new chain.
 */
#include "stp_callctx.h"

#include "indgen.h"
#include "stp_transport.h"

namespace {

STPCallContext base_context = {0, 0, 0, 0, nullptr};
uint16_t serial_counter = 0;
STPCallContext* stack_top = nullptr;
STPCallContext* spare_contexts = nullptr;

int32_t message_depth = 0;
int32_t sends_in_progress = 0;
int32_t blocking_waits = 0;

// Takes the head by reference and leaves it null, so a push after the cleanup simply allocates a
// new entry.
void freeChain(STPCallContext*& head) {
  while (head) {
    STPCallContext* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

int32_t stpChainId(const STPCallContext* context) {
  // The origin is widened to unsigned before the shift, so origins from 0x8000 up do not overflow
  // a signed int. Origin 2 with serial 5 gives 0x00020005.
  return static_cast<int32_t>(static_cast<uint32_t>(context->origin) << 16 | context->serial);
}

void stpSetChainOrigin(int32_t origin) { base_context.origin = static_cast<uint16_t>(origin); }

STPCallContext* stpCurrentCallContext() { return stack_top ? stack_top : &base_context; }

bool stpCallStackEmpty() { return stack_top == nullptr; }

STPCallContext* stpNewRequestContext() {
  if (stack_top) return stack_top;
  // After 65535 the 16-bit counter wraps to 0 and is moved on to 1, because 0 is the serial of an
  // idle base context.
  if (++serial_counter == 0) serial_counter = 1;
  base_context.serial = serial_counter;
  return &base_context;
}

void stpPushCallContext(int32_t chainId, int32_t depth, uint32_t flags) {
  STPCallContext* entry = spare_contexts;
  if (entry) {
    spare_contexts = entry->next;
  } else {
    entry = new STPCallContext();
  }
  const uint32_t chain = static_cast<uint32_t>(chainId);
  *entry = STPCallContext{static_cast<uint16_t>(chain >> 16), static_cast<uint16_t>(chain), static_cast<uint16_t>(depth),
                          flags, stack_top};
  stack_top = entry;
}

void stpPopCallContext() {
  STPCallContext* entry = stack_top;
  if (!entry) return;
  stack_top = entry->next;
  entry->next = spare_contexts;
  spare_contexts = entry;
  if (!stack_top) base_context.serial = 0;
}

void stpFreeCallContexts() {
  freeChain(stack_top);
  freeChain(spare_contexts);
}

void stpIncrementMessageDepth() {
  if (message_depth < 0) gen_fatal(1, "Incrementing with negative message depth! %d", message_depth);
  ++message_depth;
}

void stpDecrementMessageDepth() {
  // Counts down before the test, so the fatal text shows the negative value itself.
  if (--message_depth < 0) gen_fatal(1, "Decrement with negative message depth! %d", message_depth);
}

int32_t stpGetMessageDepth() { return message_depth; }

bool stpInsideMessage() { return message_depth > 0; }

void stpIncrementSendsInProgress() { ++sends_in_progress; }
void stpDecrementSendsInProgress() { --sends_in_progress; }
int32_t stpGetSendsInProgress() { return sends_in_progress; }

void stpIncrementBlockingWaits() { ++blocking_waits; }
void stpDecrementBlockingWaits() { --blocking_waits; }
int32_t stpGetBlockingWaits() { return blocking_waits; }

STPMessageDepthGuard::STPMessageDepthGuard(bool enabled) : m_enabled(enabled && STPTransport::anyExists()) {
  if (m_enabled) stpIncrementMessageDepth();
}

STPMessageDepthGuard::~STPMessageDepthGuard() {
  if (m_enabled) stpDecrementMessageDepth();
}

bool stpDeliveryRule(const STPHeader& message, STPReplyWaitingFn replyWaiting, const void* owner) {
  if (sends_in_progress > 0) return false;
  if (message_depth == 0) return true;
  if (message.inReplyTo != 0) return true;
  if (replyWaiting && replyWaiting(owner, message.senderRN, message.depth)) return false;
  if (message.flags & STP_FLAG_ANY_TIME) return true;
  if (!(message.flags & STP_FLAG_IN_CHAIN) && blocking_waits == 0) return true;
  if (!stack_top) return false;
  const uint32_t chain = static_cast<uint32_t>(message.chainId);
  // The depth test is strict: with the top context at depth 3, a message of its chain at depth 4
  // passes and one at depth 3 does not.
  return stack_top->origin == static_cast<uint16_t>(chain >> 16) && stack_top->serial == static_cast<uint16_t>(chain) &&
         stack_top->depth < static_cast<uint16_t>(message.depth);
}
