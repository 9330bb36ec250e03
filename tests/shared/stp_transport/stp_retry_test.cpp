#include "stp_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_trace_host.h"
#include "plat_socket.h"
#include "stp_test_support.h"
#include "trace_decoder.h"

namespace {

using stp_test::Bytes;
using stp_test::CallStateTest;
using stp_test::HostHalf;
using stp_test::packet;
using stp_test::RecordingListener;
using stp_test::TransportPair;
using stp_test::TransportRef;

std::vector<std::string> retryEvents() {
  trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
  EXPECT_TRUE(decoded.ok) << decoded.error;
  return trace_decoder::texts(decoded.events, "retryOp");
}

// Answers as told and counts how often it was asked; runs `onAsk` with the
// number of the question first.
class CountingCondition : public RetryCondition {
 public:
  bool allowRetry(int) override {
    ++asked;
    if (onAsk) onAsk(asked);
    return answer;
  }
  int asked = 0;
  bool answer = true;
  std::function<void(int)> onAsk;
};

// ---- The handlers -----------------------------------------------------------------------

class Handlers : public CallStateTest {
 protected:
  Handlers() { fake_trace::install(); }
  ~Handlers() override { fake_trace::reset(); }
};

TEST_F(Handlers, RetryOpRefusesWithoutALiveHealthyTransport) {
  {
    STPRetryHandler none;
    EXPECT_FALSE(none.retryOp());
  }
  TransportRef down;
  STPRetryHandler onDown(down.get());
  EXPECT_FALSE(onDown.retryOp());
  TransportRef up;
  HostHalf host;
  host.attach(*up);
  STPRetryHandler onUp(up.get());
  EXPECT_TRUE(onUp.retryOp());
  up->getStatus()->set(STP_STATUS_FAILED, STP_TEXT_INVALID_PACKET);
  EXPECT_FALSE(onUp.retryOp());
  up->getStatus()->setOk();
  CountingCondition veto;
  veto.answer = false;
  onUp.installRetryCondition(&veto);
  EXPECT_FALSE(onUp.retryOp());
  onUp.uninstallRetryCondition(&veto);
  EXPECT_EQ(retryEvents(), (std::vector<std::string>{
                               "bool STPRetryHandler::retryOp(): Transport dead",
                               "bool STPRetryHandler::retryOp(): Transport dead",
                               "bool STPRetryHandler::retryOp(): Transport error: [handleRead]: remote host sent "
                               "invalid packet",
                               "bool RetryHandler::retryOp(): Retry condition blocked further attempts",
                           }));
}

TEST_F(Handlers, LimitsFollowTheCodesAndTimeoutsAreExactMilliseconds) {
  EXPECT_EQ(STPRetryHandler().getTimeLimit(), UT_RETRY_UNLIMITED);
  EXPECT_EQ(STPRetryHandler(nullptr, -1).getTimeLimit(), 15000);
  EXPECT_EQ(STPRetryHandler(nullptr, 2).getTimeLimit(), 30000);
  EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, 2000).getTimeLimit(), 2000);
  EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, 1).getTimeLimit(), 1);
  EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, 0).getTimeLimit(), 0);
  EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, -5).getTimeLimit(), 0);
  EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, INT32_MAX).getTimeLimit(), INT32_MAX - UT_RETRY_MSECS_BASE);
}

// A handler of 2000 ms refuses the first pass that ends 2000 ms or more
// after its start.
TEST_F(Handlers, ATimeoutOf2000MsRefusesFrom2000MsOn) {
  FakeClock clock(-1000);  // across the wrap of the tick as well
  TransportRef t;
  HostHalf host;
  host.attach(*t);
  TimeoutSTPRetryHandler handler(t.get(), 2000);
  handler.start();
  clock.advance(1999);
  EXPECT_TRUE(handler.retryOp());
  clock.advance(1);
  EXPECT_FALSE(handler.retryOp());
  TimeoutSTPRetryHandler none(t.get(), 0);
  none.start();
  EXPECT_FALSE(none.retryOp());
}

TEST_F(Handlers, WithoutATransportTheWaitStepPauses50Ms) {
  FakeClock clock;
  STPRetryHandler handler;
  handler.wait();
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(clock.lastSleepMs(), 50);
}

// ---- Waiting for a reply -----------------------------------------------------------------

class AwaitResponse : public CallStateTest {
 protected:
  AwaitResponse() { host.attach(*t); }
  int32_t sendRequest(uint32_t flags = STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT) {
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, flags);
    depth = m->header.depth;
    chain = m->header.chainId;
    const int32_t seq = t->sendMessage(m, nullptr);
    delete m;
    return seq;
  }
  Bytes replyTo(int32_t seq, const std::string& text = "ok ") const {
    return packet(1, 2, 100 + seq, seq, STP_MSG_REPLY, text, 0, chain, depth);
  }

  FakeClock clock;
  TransportRef t;
  HostHalf host;
  int32_t depth = 0;
  int32_t chain = 0;
};

// A reply that arrived while its request was being sent is returned at
// once, and the request's call context is popped.
TEST_F(AwaitResponse, AReplyThatCameDuringTheSendReturnsAtOnce) {
  int32_t seq = 0;
  host.onReadyCall = [&] {
    for (const wirepeer::Packet& p : stp_test::framed(host.take())) host.write(replyTo(p.header.seq));
  };
  seq = sendRequest();
  EXPECT_EQ(stpGetMessageDepth(), 1);
  CountingCondition condition;
  STPRetryHandler handler(t.get());
  STPIncomingMessage* reply = t->awaitResponse(seq, &handler, &condition);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->header.inReplyTo, seq);
  EXPECT_EQ(condition.asked, 0);
  delete reply;
}

// The in-process wait is a loop of read steps without a time limit. It
// spins for 100 passes that bring nothing, then sleeps 1 ms through the
// clock after each: the reply after pass 150 costs 50 sleeps, the one after
// pass 50 none.
TEST_F(AwaitResponse, AnInProcessWaitSpinsThenSleepsUntilTheReplyComes) {
  for (int replyAfter : {50, 150}) {
    const int sleepsBefore = clock.sleeps();
    const int32_t seq = sendRequest();
    CountingCondition condition;
    condition.onAsk = [&](int pass) {
      EXPECT_EQ(stpGetBlockingWaits(), 1);
      if (pass == replyAfter) host.write(replyTo(seq), false);
    };
    STPRetryHandler endpointDefault(t.get());
    STPStatus status;
    STPIncomingMessage* reply = t->awaitResponse(seq, &endpointDefault, &condition, &status);
    ASSERT_NE(reply, nullptr) << replyAfter;
    delete reply;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(condition.asked, replyAfter);
    EXPECT_EQ(clock.sleeps() - sleepsBefore, std::max(0, replyAfter - STP_WAIT_SPIN_PASSES));
    EXPECT_EQ(endpointDefault.installedCount(), 0);
    host.take();
  }
}

TEST_F(AwaitResponse, WithoutAHandlerTheWaitHasNoLimitAndSleepsTheSame) {
  const int32_t seq = sendRequest();
  clock.onSleep([&] {
    if (clock.sleeps() == 3000) host.write(replyTo(seq), false);
  });
  STPIncomingMessage* reply = t->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  delete reply;
  EXPECT_EQ(clock.sleeps(), 3000);
  clock.onSleep(nullptr);
}

// After a wait that timed out, the late reply still lands in the response
// list, where it holds back nobody.
TEST_F(AwaitResponse, ATimedOutWaitLeavesTheLateReplyToTakeResponse) {
  const int32_t seq = sendRequest();
  TimeoutSTPRetryHandler handler(t.get(), 2000);
  STPStatus status;
  EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_GE(clock.sleeps(), 2000);

  host.write(replyTo(seq, "late "));
  stpIncrementMessageDepth();
  STPMessage sameDepth(1, 2, STP_MSG_ASCII, 0, 0, STP_FLAG_ANY_TIME, chain, depth);
  EXPECT_TRUE(t->canDeliverNow(&sameDepth));
  stpDecrementMessageDepth();
  STPIncomingMessage* late = t->takeResponse(seq);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(std::string(late->asciiNext), "late ");
  delete late;
}

// The late reply waits for nobody, so it holds back none of its sender's
// messages at its depth: during the next request's wait the peer's message
// at that depth is delivered at once, while the late reply is still there.
TEST_F(AwaitResponse, ALateReplyHoldsBackNoneOfItsSendersMessages) {
  const int32_t late = sendRequest();
  TimeoutSTPRetryHandler timeout(t.get(), 2000);
  EXPECT_EQ(t->awaitResponse(late, &timeout, nullptr), nullptr);
  RecordingListener endpoint;
  endpoint.onMessage = [&](STPIncomingMessage* m) { return t->canDeliverNow(m); };
  t->addListener(1, 2, &endpoint, STP_MSG_ASCII);
  const int32_t seq = sendRequest();
  ASSERT_EQ(depth, 1);
  CountingCondition condition;
  condition.onAsk = [&](int pass) {
    if (pass == 1) {
      host.write(stp_test::concat({replyTo(late, "late "),
                                   packet(1, 2, 60, 0, STP_MSG_ASCII, "event ", STP_FLAG_ANY_TIME, chain, depth)}),
                 false);
    }
    if (pass == 2) host.write(replyTo(seq), false);
  };
  STPRetryHandler handler(t.get());
  STPIncomingMessage* reply = t->awaitResponse(seq, &handler, &condition);
  ASSERT_NE(reply, nullptr);
  delete reply;
  ASSERT_EQ(endpoint.seen.size(), 1u);
  EXPECT_FALSE(t->hasKeptMessages());
  STPIncomingMessage* lateReply = t->takeResponse(late);
  ASSERT_NE(lateReply, nullptr);
  EXPECT_EQ(std::string(lateReply->asciiNext), "late ");
  delete lateReply;
}

TEST_F(AwaitResponse, AConditionThatVetoesEndsTheWaitAsATimeout) {
  const int32_t seq = sendRequest();
  CountingCondition veto;
  veto.answer = false;
  STPRetryHandler handler(t.get());
  STPStatus status;
  EXPECT_EQ(t->awaitResponse(seq, &handler, &veto, &status), nullptr);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(veto.asked, 1);
  EXPECT_EQ(handler.installedCount(), 0);
}

// A message held back by the blocking wait is delivered once the wait is
// over.
TEST_F(AwaitResponse, ABlockingWaitHoldsBackMessagesWithoutEitherFlag) {
  RecordingListener endpoint;
  endpoint.onMessage = [&](STPIncomingMessage* m) { return t->canDeliverNow(m); };
  t->addListener(1, 2, &endpoint, STP_MSG_ASCII);
  const int32_t seq = sendRequest();
  CountingCondition condition;
  condition.onAsk = [&](int pass) {
    if (pass == 1) host.write(packet(1, 2, 50, 0, STP_MSG_ASCII, "event ", 0, 0x00000077, 1), false);
    if (pass == 2) host.write(replyTo(seq), false);
  };
  STPRetryHandler handler(t.get());
  STPIncomingMessage* reply = t->awaitResponse(seq, &handler, &condition);
  ASSERT_NE(reply, nullptr);
  delete reply;
  EXPECT_EQ(endpoint.seen.size(), 1u);
  EXPECT_TRUE(t->hasKeptMessages());
  t->parsePackets();
  EXPECT_EQ(endpoint.seen.size(), 2u);
  EXPECT_FALSE(t->hasKeptMessages());
}

// A listener of the reply's key is handed an awaited reply, and the waiter
// gets it as well.
TEST_F(AwaitResponse, AnAwaitedReplyWithAListenerGoesToBoth) {
  RecordingListener replies;
  t->addListener(1, 2, &replies, STP_MSG_REPLY);
  const int32_t seq = sendRequest();
  CountingCondition condition;
  condition.onAsk = [&](int) { host.write(replyTo(seq), false); };
  STPRetryHandler handler(t.get());
  STPIncomingMessage* reply = t->awaitResponse(seq, &handler, &condition);
  ASSERT_NE(reply, nullptr);
  delete reply;
  EXPECT_EQ(replies.seen.size(), 1u);
}

// A transport closed during the wait ends it: quietly closed gives code 5
// with the wait's own text.
TEST_F(AwaitResponse, AClosedTransportEndsTheWait) {
  RecordingListener closer;
  closer.onMessage = [&](STPIncomingMessage*) {
    t->close();
    return true;
  };
  t->addListener(1, 2, &closer, STP_MSG_ASCII);
  const int32_t seq = sendRequest(STP_FLAG_REQUEST);
  host.write(packet(1, 2, 9, 0, STP_MSG_ASCII, "bye "), false);
  STPStatus status;
  EXPECT_EQ(t->awaitResponse(seq, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, 5);
  EXPECT_STREQ(status.text, "[awaitResponse]: connection closed while waiting to receive response");
}

// Over a socket, the peer's close ends the wait with the read step's
// status, with or without a handler.
TEST(AwaitResponseOverSocket, APeerCloseEndsTheWait) {
  TransportRef t;
  for (bool withHandler : {true, false}) {
    PlatSocket ends[2];
    ASSERT_TRUE(plat_socket_pair(ends));
    ASSERT_TRUE(plat_socket_set_blocking(ends[0], false));
    ASSERT_TRUE(t->bindFD(ends[0]));
    STPMessage* m = t->newMessage(2, 1, STP_MSG_ASCII, 0, STP_FLAG_REQUEST);
    const int32_t seq = t->sendMessage(m, nullptr);
    delete m;
    ASSERT_NE(seq, 0);
    uint8_t request[64];
    ASSERT_EQ(plat_socket_recv(ends[1], request, sizeof request), 48);
    plat_socket_close(ends[1]);
    STPRetryHandler handler(t.get());
    STPStatus status;
    EXPECT_EQ(t->awaitResponse(seq, withHandler ? &handler : nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status.code, 5);
    EXPECT_STREQ(status.text, "[handleRead]: peer has closed connection");
    EXPECT_TRUE(t->isDown());
    EXPECT_EQ(stpGetMessageDepth(), 0);
    EXPECT_TRUE(stpCallStackEmpty());
  }
}

// ---- Sync packets ---------------------------------------------------------------------------

TEST_F(AwaitResponse, AwaitSyncEndsOnThePeersSyncPacket) {
  TransportPair pair;
  STPTransport* a = pair.a.get();
  STPTransport* b = pair.b.get();
  b->sendSyncPacket(2, 1);
  STPStatus status;
  a->awaitSync(1, 2, nullptr, &status);
  EXPECT_EQ(status.code, 0);
  b->handleRead();
  EXPECT_TRUE(b->takeSyncPair(1, 2));
  EXPECT_FALSE(b->takeSyncPair(1, 2));

  TimeoutSTPRetryHandler once(a, 0);
  a->awaitSync(1, 2, &once, &status);
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "[awaitSync]: reached timeout while waiting to receive sync packet");
}

}  // namespace
