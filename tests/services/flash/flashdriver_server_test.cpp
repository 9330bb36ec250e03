// The FlashDriver server base: bound as it is made, with an idle-connection
// retry handler that it owns and never installs; that handler's decisions
// on a fake clock and its wait step over the global notifier; and the
// generic factory that hands creation to a creator.
#include "flashdriver_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_check.h"
#include "fake_clock.h"
#include "fake_trace_host.h"
#include "mpc560xs_service.h"
#include "prog_name_scope.h"
#include "stp_test_support.h"
#include "trace_decoder.h"
#include "ut_idle.h"

namespace {

using stp_test::Ref;
using stp_test::TransportPair;

TEST(FlashDriverServer, IsBoundBeforeItsConstructorReturnsAndOwnsAnUninstalledIdleHandler) {
  TransportPair pair;
  // The Ref takes over the reference that new starts with, which is why the count below is 1 and
  // not 2.
  Ref<MPC560xS_SPIFlash_Server> server(new MPC560xS_SPIFlash_Server(pair.a.get(), 2, 1));
  EXPECT_EQ(server->getTransport(), pair.a.get());
  EXPECT_EQ(server->getLocalRN(), 2);
  EXPECT_EQ(server->getRemoteRN(), 1);
  EXPECT_EQ(server->getRefCount(), 1);
  // One reference belongs to the pair and one to the server.
  EXPECT_EQ(pair.a->getRefCount(), 2) << "the server holds the transport";
  EXPECT_STREQ(server->getDebugName(), "STP__FlashDriver [2,1]");

  IdleConnRetryHandler* idle = server->getIdleRetryHandler();
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->getTimeLimit(), FlashDriver_Server::kIdleLimitMs);
  EXPECT_EQ(idle->getWaitStep(), FlashDriver_Server::kIdleWaitMs);
  EXPECT_EQ(idle->getTransport(), pair.a.get());
  EXPECT_NE(server->getRetryHandler(), idle) << "waits use the endpoint's default handler";
  // Checks the type as well as the pointer, so a second idle handler installed in place of the
  // owned one would also fail.
  EXPECT_EQ(dynamic_cast<IdleConnRetryHandler*>(server->getRetryHandler()), nullptr);
}

// Collects the "retryOp" trace texts; the handler's time is the fake clock.
class IdleHandler : public ::testing::Test {
 protected:
  // The members are built before this body runs, so traces from making the server are not
  // collected. Likewise the destructor's body resets the trace before the members go.
  IdleHandler() { fake_trace::install(); }
  ~IdleHandler() override { fake_trace::reset(); }
  static std::vector<std::string> retryEvents() {
    trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return trace_decoder::texts(decoded.events, "retryOp");
  }

  ProgNameScope m_prog{"prog"};
  FakeClock clock;
  TransportPair pair;
  // Declared last, so it is destroyed first, while its transport and the fake clock still exist.
  Ref<MPC560xS_SPIFlash_Server> server{new MPC560xS_SPIFlash_Server(pair.a.get(), 2, 1)};
};

TEST_F(IdleHandler, GivesUpWhenTheEndpointIsDownTheTransportIsDeadOrTheLimitIsSpent) {
  IdleConnRetryHandler& idle = *server->getIdleRetryHandler();
  idle.start();
  EXPECT_TRUE(idle.retryOp());
  // Tests the edge: one millisecond before the limit a retry is still allowed, and exactly at the
  // limit it is refused.
  clock.advance(FlashDriver_Server::kIdleLimitMs - 1);
  EXPECT_TRUE(idle.retryOp());
  clock.advance(1);
  EXPECT_FALSE(idle.retryOp()) << "the limit is spent";

  // Starts a new period, so the next refusal cannot be due to the spent limit.
  idle.reset();
  EXPECT_TRUE(idle.retryOp());
  pair.a->close();
  EXPECT_FALSE(idle.retryOp());

  // The transport is already dead here, yet the third trace names the connection, which shows that
  // the endpoint is checked first.
  server->disconnect();
  EXPECT_FALSE(idle.retryOp());
  const std::vector<std::string> events = retryEvents();
  // Only the three refusals leave a trace. The three calls that allowed a retry add nothing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "bool RetryHandler::retryOp(): Time limit exceeded");
  EXPECT_EQ(events[1], "bool STPRetryHandler::retryOp(): Transport dead");
  EXPECT_EQ(events[2], "bool IdleConnRetryHandler::retryOp(): Connection down");
}

TEST_F(IdleHandler, WithoutAnEndpointOnlyTheTransportAndTheLimitCount) {
  IdleConnRetryHandler idle(nullptr, 5, 0);
  idle.start();
  // The trace names the transport, not the connection: a null endpoint is not taken for one that
  // is down.
  EXPECT_FALSE(idle.retryOp()) << "no transport";
  EXPECT_EQ(retryEvents(), std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead"});
}

// A listener without a socket that wants to read, and an idler and two
// expired timers, one of which fires only in passes that run all timers.
struct NotifierProbe : SocketListener, Idler, TimerListener {
  // No socket, but a wish to read: the dispatch has to call onReadable without anything to poll.
  bool hasSocket() override { return false; }
  int64_t getSocket() override { return -1; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  void onReadable(int) override { ++readable; }
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}
  void idle(IdleNotifier*) override { ++idles; }
  // Declines nested loops, so the single idle call counted below proves that the wait step treats
  // idlers as an outer pass does.
  bool runsInNestedLoops() override { return false; }
  void timerExpired(int32_t) override { ++timers; }
  bool firesInNestedLoops() override { return nested; }

  bool nested = true;
  int readable = 0;
  int idles = 0;
  int timers = 0;
};

TEST_F(IdleHandler, AWaitStepRunsTheIdlersTheNestedTimersAndOneDispatchedPass) {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  NotifierProbe probe;
  NotifierProbe allTimersOnly;
  allTimersOnly.nested = false;
  notifier->addSocketListener(&probe);
  notifier->addIdler(&probe);
  notifier->addTimer(&probe, 10);
  notifier->addTimer(&allTimersOnly, 10);
  // Both timers were set for 10, so at 11 both have expired, and only the nested flag can explain
  // why one of them stays silent.
  clock.advance(11);

  server->getIdleRetryHandler()->wait();
  EXPECT_EQ(probe.idles, 1) << "idlers run as in an outer pass";
  EXPECT_EQ(probe.timers, 1);
  EXPECT_EQ(allTimersOnly.timers, 0) << "only the timers that fire in nested loops";
  EXPECT_EQ(probe.readable, 1) << "the pass dispatches";

  // The notifier is global and the probes are locals, so they must be taken out before the test
  // returns. The timer that did not fire is still registered.
  notifier->removeSocketListener(&probe);
  notifier->removeIdler(&probe);
  notifier->removeTimer(&probe);
  notifier->removeTimer(&allTimersOnly);
}

// Hands creation to a server on the given transport, recording the numbers.
class RecordingCreator : public FlashDriver_ServerCreator {
 public:
  STPSpecClass* createServer(STPTransport* transport, int32_t localRN, int32_t remoteRN) override {
    // Noted before the transport is looked at, so a request that yields no server counts too.
    asked.push_back({localRN, remoteRN});
    return transport ? new MPC560xS_SPIFlash_Server(transport, localRN, remoteRN) : nullptr;
  }
  std::vector<std::pair<int32_t, int32_t>> asked;
};

TEST(FlashDriverServiceFactory, RegistersUnlimitedAndCreatesThroughItsCreator) {
  // The factory enters itself in a global list, so the test runs in a child process.
  // canCreateInstance does not reach the creator. The first createInstance does but gets null,
  // which does not count as created, so the creator has been asked twice by the end.
  RUN_IN_FRESH_CHILD({
    RecordingCreator creator;
    FlashDriver_ServiceFactory factory(&creator, "generic_flash");
    CHILD_CHECK(globalServiceFactoryList->findByName("generic_flash") == &factory);
    CHILD_CHECK(factory.canCreateInstance(nullptr, 2, 1));
    CHILD_CHECK(factory.createInstance(nullptr, 2, 1) == nullptr);
    CHILD_CHECK(!factory.hasCreatedInstance());
    TransportPair pair;
    Ref<STPSpecClass> server(factory.createInstance(pair.a.get(), 5, 6));
    CHILD_CHECK(server.get() && server->getLocalRN() == 5 && server->getRemoteRN() == 6);
    CHILD_CHECK(factory.hasCreatedInstance());
    CHILD_CHECK(creator.asked.size() == 2 && creator.asked[1] == std::make_pair(5, 6));
  });
}

TEST(FlashDriverServiceFactory, BelongsToTheLoadableModuleOnly) {
  RecordingCreator creator;
  // The statement runs in a child process, so the changed isSharedObject does not reach the other
  // tests. The child has to exit with code 1 and print the assertion.
  EXPECT_EXIT(
      {
        isSharedObject = false;
        FlashDriver_ServiceFactory factory(&creator, "generic_flash");
      },
      ::testing::ExitedWithCode(1), "Assertion \\(isSharedObject\\) failed");
}

}  // namespace
