/*
 * Checks the state that decides which chain an outgoing message joins and whether an arriving
 * message may be handled now. Contexts on a stack give new messages and replies their chain id and
 * depth. The delivery rule reads that stack together with counters of message depth, sends in
 * progress and blocking waits. All of this is reached through free functions rather than an
 * object, so the tests pop and lower what they pushed and raised. The rule itself is driven by a
 * table, one row per case.
 */
#include "stp_callctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "indgen.h"
#include "stp_test_support.h"
#include "stp_transport.h"

namespace {

using stp_test::CallStateTest;
using stp_test::TransportRef;

class CallChains : public CallStateTest {};

// Serials of chains started outside any call follow one another; a context
// on the stack continues its chain instead.
TEST_F(CallChains, MessagesOutsideAnyCallStartNewChainsOneLevelDeep) {
  TransportRef t;
  STPMessage* first = t->newMessage(1, 2, STP_MSG_ASCII, 0, 0);
  STPMessage* second = t->newMessage(1, 2, STP_MSG_ASCII, 0, 0);
  const uint16_t serial = static_cast<uint16_t>(first->header.chainId);
  EXPECT_NE(serial, 0);
  // The sum treats the chain id as a bare serial, which holds while the origin in the upper 16
  // bits is 0. After 0xFFFF the expected id is 1, not 0x10000, because serial 0 is skipped.
  EXPECT_EQ(second->header.chainId, first->header.chainId + 1 == 0x10000 ? 1 : first->header.chainId + 1);
  EXPECT_EQ(first->header.depth, 1);
  EXPECT_EQ(first->header.inReplyTo, 0);

  stpPushCallContext(0x00070009, 3, STP_FLAG_REQUEST);
  // Inside a call a new message keeps the pushed chain and goes one level deeper, 3 + 1 = 4. The
  // reply below stays at 3, the level of the call it answers.
  STPMessage* nested = t->newBinaryMessage(1, 2, STP_MSG_BINARY, 4, 0x41);
  EXPECT_EQ(nested->header.chainId, 0x00070009);
  EXPECT_EQ(nested->header.depth, 4);
  STPMessage* reply = t->newReply(2, 1, 17, 0);
  EXPECT_EQ(reply->header.chainId, 0x00070009);
  EXPECT_EQ(reply->header.depth, 3);
  EXPECT_EQ(reply->header.type, STP_MSG_REPLY);
  EXPECT_EQ(reply->header.id, -1);
  EXPECT_EQ(reply->header.inReplyTo, 17);
  stpPopCallContext();
  for (STPMessage* m : {first, second, nested, reply}) delete m;
}

// A binary reply is made as an ascii one, inside a call and outside any,
// with the word order of its flags.
TEST_F(CallChains, ABinaryReplyIsMadeAsAnAsciiOne) {
  TransportRef t;
  auto sameReplies = [&](uint32_t flags) {
    STPMessage* ascii = t->newReply(2, 1, 17, flags);
    STPMessage* binary = t->newBinaryReply(2, 1, 17, flags);
    // Comparing the raw bytes makes every header field count, so a field added later is covered
    // too.
    EXPECT_EQ(std::memcmp(&ascii->header, &binary->header, sizeof ascii->header), 0);
    EXPECT_EQ(binary->buffer.wordOrder(), (flags & STP_FLAG_LOW_WORD_FIRST) != 0);
    EXPECT_EQ(binary->buffer.dataSize(), STP_HEADER_LENGTH);
    delete ascii;
    delete binary;
  };
  sameReplies(0);
  stpPushCallContext(0x00070009, 3, STP_FLAG_REQUEST);
  sameReplies(STP_FLAG_LOW_WORD_FIRST);
  STPMessage* binary = t->newBinaryReply(2, 1, 17, 0);
  EXPECT_EQ(binary->header.type, STP_MSG_REPLY);
  EXPECT_EQ(binary->header.id, -1);
  EXPECT_EQ(binary->header.chainId, 0x00070009);
  EXPECT_EQ(binary->header.depth, 3);
  delete binary;
  stpPopCallContext();
}

TEST_F(CallChains, SerialsRunFrom1To65535ThenStartAt1Again) {
  // Counts on from whatever serial is current, so the test needs no known start. Each call moves
  // the serial because the stack is empty; with a context pushed the loop would never end.
  uint16_t serial = stpNewRequestContext()->serial;
  while (serial != 65535) serial = stpNewRequestContext()->serial;
  EXPECT_EQ(stpNewRequestContext()->serial, 1);
  EXPECT_EQ(stpNewRequestContext()->serial, 2);
  stpPopCallContext();  // an empty stack: nothing happens
  // Popping with nothing pushed leaves the serial at 2, whereas popping the last real context sets
  // it to 0.
  EXPECT_EQ(stpCurrentCallContext()->serial, 2);
}

// A reply built outside any call carries the base chain with serial 0 once
// the last context has been popped, and depth 0.
TEST_F(CallChains, ReplyOutsideAnyCallCarriesTheBaseChainAtDepth0) {
  // Only the low 16 bits of the origin are kept: 0x12345 becomes 0x2345, which with serial 0 gives
  // chain id 0x23450000.
  stpSetChainOrigin(0x12345);
  // The push and pop are there for their side effect: they leave the base context with serial 0,
  // whatever earlier requests had counted up to.
  stpPushCallContext(1, 1, 0);
  stpPopCallContext();
  TransportRef t;
  STPMessage* reply = t->newReply(2, 1, 5, 0);
  EXPECT_EQ(reply->header.chainId, 0x23450000);
  EXPECT_EQ(reply->header.depth, 0);
  STPMessage* started = t->newMessage(2, 1, STP_MSG_ASCII, 0, 0);
  EXPECT_EQ(static_cast<uint32_t>(started->header.chainId) >> 16, 0x2345u);
  delete reply;
  delete started;
  stpSetChainOrigin(0);
}

TEST_F(CallChains, PushKeepsTheLow16BitsAndPopReusesEntries) {
  // The chain id splits into origin 0xABCD and serial 0x1234, and depth 0x10002 is cut to 2.
  // stpChainId must join the two halves back into the same value.
  stpPushCallContext(static_cast<int32_t>(0xABCD1234), 0x10002, 0x44);
  const STPCallContext* top = stpCurrentCallContext();
  EXPECT_EQ(top->origin, 0xABCD);
  EXPECT_EQ(top->serial, 0x1234);
  EXPECT_EQ(top->depth, 2);
  EXPECT_EQ(top->flags, 0x44u);
  EXPECT_EQ(stpChainId(top), static_cast<int32_t>(0xABCD1234));
  stpPushCallContext(5, 6, 0);
  // With a context on the stack no new serial is drawn; the top entry itself is returned.
  EXPECT_EQ(stpNewRequestContext(), stpCurrentCallContext());
  stpPopCallContext();
  // The pointer taken before the second push must still be the top entry, so growing the stack may
  // not move entries already handed out.
  EXPECT_EQ(stpCurrentCallContext(), top);
  stpPopCallContext();
  EXPECT_TRUE(stpCallStackEmpty());
  EXPECT_EQ(stpCurrentCallContext()->serial, 0);
  stpPushCallContext(7, 1, 0);
  EXPECT_EQ(stpCurrentCallContext(), top);  // the spare entry is taken again
  stpPopCallContext();
}

// ---- Message depth and the depth guard ------------------------------------------

TEST(MessageDepth, DecrementingBelowZeroEndsTheProcess) {
  // EXPECT_EXIT runs the statement in a child process, so neither the exit nor the depth of -1
  // reaches the tests that follow.
  EXPECT_EXIT(stpDecrementMessageDepth(), ::testing::ExitedWithCode(1), "Decrement with negative message depth! -1");
}

// The depth can only turn negative through the decrement's own fatal end:
// an exit cell that asks for an increment there meets a negative depth.
void incrementOnExit(int) {
  // The handler is put back first, so that the fatal end of the increment goes there and does not
  // call this function again.
  gen_exit_hook = gen_exit_handler;
  stpIncrementMessageDepth();
}

// The decrement takes the depth to -1 and ends fatally, which calls the hook; the increment made
// there then finds -1 and ends with its own message.
TEST(MessageDepth, IncrementingANegativeDepthEndsTheProcess) {
  EXPECT_EXIT(
      {
        gen_exit_hook = incrementOnExit;
        stpDecrementMessageDepth();
      },
      ::testing::ExitedWithCode(1), "Incrementing with negative message depth! -1");
}

class DepthGuard : public CallStateTest {};

TEST_F(DepthGuard, InsideAMessageWhileTheDepthIsAbove0) {
  EXPECT_FALSE(stpInsideMessage());
  TransportRef t;
  {
    STPMessageDepthGuard guard(true);
    EXPECT_TRUE(stpInsideMessage());
  }
  EXPECT_FALSE(stpInsideMessage());
}

TEST_F(DepthGuard, RaisesTheDepthOnlyWhenEnabledAndATransportExists) {
  {
    STPMessageDepthGuard guard(true);
    EXPECT_EQ(stpGetMessageDepth(), 0);  // no transport
  }
  TransportRef t;
  {
    STPMessageDepthGuard guard(false);
    EXPECT_EQ(stpGetMessageDepth(), 0);
  }
  {
    STPMessageDepthGuard guard(true);
    EXPECT_EQ(stpGetMessageDepth(), 1);
  }
  EXPECT_EQ(stpGetMessageDepth(), 0);
}

// A guard lowers the depth exactly when it raised it, whatever became of
// the transports meanwhile.
TEST_F(DepthGuard, StaysBalancedWhenTransportsComeAndGoDuringItsLife) {
  std::optional<TransportRef> made;
  {
    STPMessageDepthGuard guard(true);
    // The guard was built without a transport and raised nothing. Lowering at its end because a
    // transport now exists would take the depth from 0 to -1 and end the process.
    made.emplace();
  }
  EXPECT_EQ(stpGetMessageDepth(), 0);
  {
    STPMessageDepthGuard guard(true);
    EXPECT_EQ(stpGetMessageDepth(), 1);
    // The opposite case: the depth was raised to 1 and must still be lowered although the
    // transport is gone.
    made.reset();
  }
  EXPECT_EQ(stpGetMessageDepth(), 0);
}

// ---- The delivery rule ----------------------------------------------------------------

struct Context {
  int32_t chainId;
  int32_t depth;
  uint32_t flags;
};

struct RuleCase {
  const char* name;
  int sends;
  int depth;  // message depth
  int blocking;
  std::vector<Context> stack;  // bottom first
  bool replyWaitingFromSender;
  STPHeader message;  // senderRN, inReplyTo, flags, chainId and depth are read
  bool deliver;
};

// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

constexpr STPHeader msg(int32_t inReplyTo, uint32_t flags, int32_t chainId, int32_t depth) {
  return STPHeader{44, 4, 1, 2, 9, inReplyTo, STP_MSG_ASCII, 0, flags, chainId, depth};
}

constexpr uint32_t IN = STP_FLAG_IN_CHAIN;
constexpr uint32_t ANY = STP_FLAG_ANY_TIME;
const Context kChain5{0x00000005, 1, STP_FLAG_REQUEST};

// The rows follow the order of the tests. A send in progress holds everything back; depth 0 then
// delivers everything; next a reply is delivered, an untaken reply holds back, and ANY delivers.
// Without IN and without a blocking wait the message is delivered. What is left needs IN, a top
// context of the same chain, and a greater depth in 16 bits: 0x10001 counts as 1 and passes a
// context at 0, 0x10000 counts as 0 and waits.
const RuleCase kRuleCases[] = {
    {"a_send_in_progress_holds_back_even_replies", 1, 0, 0, {}, false, msg(3, ANY, 5, 2), false},
    {"outside_any_message_everything_is_delivered", 0, 0, 1, {}, true, msg(0, IN, 0x00000006, 1), true},
    {"a_reply_is_delivered_inside_a_call", 0, 1, 1, {kChain5}, true, msg(3, IN, 6, 2), true},
    {"an_untaken_reply_holds_back_its_senders_depth_before_any_time", 0, 1, 0, {kChain5}, true, msg(0, ANY, 5, 2),
     false},
    {"any_time_is_delivered_inside_a_call", 0, 1, 1, {kChain5}, false, msg(0, ANY, 6, 1), true},
    {"without_in_chain_and_blocking_waits_it_is_delivered", 0, 1, 0, {kChain5}, false, msg(0, 0, 6, 1), true},
    {"a_blocking_wait_holds_back_what_has_neither_flag", 0, 1, 1, {kChain5}, false, msg(0, 0, 6, 2), false},
    {"in_chain_with_an_empty_stack_waits", 0, 1, 0, {}, false, msg(0, IN, 5, 2), false},
    {"a_nested_call_of_the_chain_is_delivered", 0, 1, 0, {kChain5}, false, msg(0, IN, 5, 2), true},
    {"the_same_depth_of_the_chain_waits", 0, 1, 0, {kChain5}, false, msg(0, IN, 5, 1), false},
    {"another_serial_waits", 0, 1, 0, {kChain5}, false, msg(0, IN, 6, 2), false},
    {"another_origin_waits", 0, 1, 0, {kChain5}, false, msg(0, IN, 0x00010005, 2), false},
    {"only_the_top_context_counts", 0, 2, 0, {kChain5, {0x00000008, 1, 0}}, false, msg(0, IN, 5, 2), false},
    {"depth_compares_as_16_bits", 0, 1, 0, {{5, 0, 0}}, false, msg(0, IN, 5, 0x10001), true},
    {"depth_of_2_to_the_16_is_0", 0, 1, 0, {{5, 0, 0}}, false, msg(0, IN, 5, 0x10000), false},
    {"blocking_wait_with_in_chain_still_admits_the_chain", 0, 1, 1, {kChain5}, false, msg(0, IN, 5, 2), true},
};

class DeliveryRule : public CallStateTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DeliveryRule, DecidesByTheFirstTestThatApplies) {
  const RuleCase& c = GetParam();
  for (int i = 0; i < c.sends; ++i) stpIncrementSendsInProgress();
  for (int i = 0; i < c.depth; ++i) stpIncrementMessageDepth();
  for (int i = 0; i < c.blocking; ++i) stpIncrementBlockingWaits();
  // Pushed in list order, so the last element becomes the top context, the one the rule compares
  // with.
  for (const Context& ctx : c.stack) stpPushCallContext(ctx.chainId, ctx.depth, ctx.flags);

  struct Asked {
    bool answer;
    int calls = 0;
    int32_t sender = 0;
    int32_t depth = 0;
  } asked{c.replyWaitingFromSender};
  // The lambda captures nothing, so it converts to a plain function pointer; its record travels
  // through the owner argument. Casting away const is allowed because asked is not a const object.
  const STPReplyWaitingFn waiting = [](const void* owner, int32_t sender, int32_t depth) {
    auto* a = static_cast<Asked*>(const_cast<void*>(owner));
    ++a->calls;
    a->sender = sender;
    a->depth = depth;
    return a->answer;
  };
  EXPECT_EQ(stpDeliveryRule(c.message, waiting, &asked), c.deliver);
  // No call at all is accepted, since an earlier test may settle the case. If the rule does ask,
  // it must pass the message's own sender and depth.
  if (asked.calls > 0) {
    EXPECT_EQ(asked.sender, c.message.senderRN);
    EXPECT_EQ(asked.depth, c.message.depth);
  }

  for (size_t i = 0; i < c.stack.size(); ++i) stpPopCallContext();
  for (int i = 0; i < c.blocking; ++i) stpDecrementBlockingWaits();
  for (int i = 0; i < c.depth; ++i) stpDecrementMessageDepth();
  for (int i = 0; i < c.sends; ++i) stpDecrementSendsInProgress();
}

INSTANTIATE_TEST_SUITE_P(Rows, DeliveryRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
