// The entry points and the connection registry in this process, with the
// host's half kept by hand. initializeService initialises the utility
// library (program name, switches) and the registry is the process's, so
// every case that opens a connection runs in a fresh child.
#include "so_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_check.h"
#include "gen_switch.h"
#include "genout.h"
#include "indgeninit.h"
#include "message_capture.h"
#include "mpc560xs_service.h"
#include "raw_host.h"
#include "ut_idle.h"
#include "wirepeer_ascii.h"

// Drives initializeService, negotiate, driveIdle and shutdownService with a RawHost at the other
// end of the connection. A successful open returns a number, which the later calls take and under
// which sharedObjectServices holds the service and its transport; a failed one returns -1. The
// static initialisation has to be marked before the first open, and a factory has to exist for the
// service asked for. Replies are then judged by their text, and by how often the host was told of
// data or woken.
GSWITCH_DEFINE(EntryPointProbeSwitch, 0);

namespace {

constexpr char kFile[] = "/opt/flash/lib/mpc560xsspiFlash.so";

// Its create gives no service, as does that of FailingFactory; the two differ only in their name
// and in the second base argument, 0 against -1. An open that names either must return -1 and use
// up no number.
class RefusingFactory : public ServiceFactory {
 public:
  RefusingFactory() : ServiceFactory("refusing", 0, true) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override { return nullptr; }
};

class FailingFactory : public ServiceFactory {
 public:
  FailingFactory() : ServiceFactory("failing", -1, true) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override { return nullptr; }
};

// What the module's static initialisation does.
void initialiseAsTheModule() {
  // Without this mark open returns -1 before it even makes a registry, as the first case shows.
  markStaticInitDone();
  // With the mark alone a registry is made but stays empty, and open still returns -1, because
  // nothing provides the service.
  initMpc560xsServiceFactory();
}

int32_t open(RawHost& host, const char* service = MPC560XS_SERVICE_NAME, const char* file = kFile) {
  return host.open(&initializeService, service, file);
}

// The answer to get_detect_rank, as the host received it.
std::string rankReply(const RawHost& host, int32_t seq) {
  // A reply carries type -1 and names its request in inReplyTo, so replies to requests 2 and 3 on
  // one connection are told apart whatever else was received.
  for (const wirepeer::Packet& p : host.received) {
    if (p.header.type == -1 && p.header.inReplyTo == seq) return std::string(p.text());
  }
  // A text instead of an empty string, so that a failed comparison names the request that got no
  // answer.
  return "<no reply to " + std::to_string(seq) + ">";
}

int listenersOnTheNotifier() {
  // Slots below length can be empty, so only the non-null ones count. The notifier is global to
  // the process, which is why an exact count needs a fresh child.
  const IdleNotifier::SocketTable& table = IdleNotifier::getGlobalNotifier()->socketTable();
  int n = 0;
  for (int32_t i = 0; i < table.length; ++i) n += table.listeners[i] ? 1 : 0;
  return n;
}

// Runs in the test process itself, so it holds only as long as no case marks the static
// initialisation outside a child.
TEST(EntryPoints, BeforeStaticInitialisationNothingIsSetUp) {
  ASSERT_EQ(staticInitDone, 0) << "nothing in this program runs the module's static initialisers";
  MessageCapture capture;
  RawHost host;
  EXPECT_EQ(open(host), -1);
  EXPECT_EQ(capture.lines, std::vector<std::string>{"3:_init not called in shared object.\n"});
  // A refusal at this stage leaves no registry at all, unlike the next case, where the failed open
  // leaves an empty one.
  EXPECT_EQ(sharedObjectServices, nullptr);
  EXPECT_EQ(threadTraceAttached, 0) << "the library is not initialised either";
}

TEST(EntryPoints, WithoutAnyFactoryNothingIsCreatedAndTheEmptyRegistryGoesWithAShutdown) {
  RUN_IN_FRESH_CHILD({
    markStaticInitDone();
    RawHost host;
    CHILD_CHECK(open(host) == -1);
    CHILD_CHECK(sharedObjectServices != nullptr && sharedObjectServices->size() == 0);
    CHILD_CHECK(!STPTransport::anyExists());
    shutdownService(1);
    CHILD_CHECK(sharedObjectServices == nullptr);
  });
}

// The first open gets 1, five opens fail, and the second still gets 2. Shutting down 7 changes
// nothing, and shutting down 1 leaves connection 2 answering. Shutting down 2 empties the registry
// and deletes it, so the third open counts from 1 again.
TEST(EntryPoints, NumbersCountFromOneSkipFailuresAndStartAgainWithANewRegistry) {
  RUN_IN_FRESH_CHILD({
    initialiseAsTheModule();
    RefusingFactory refusing;
    FailingFactory failing;
    RawHost first;
    RawHost second;
    CHILD_CHECK(open(first) == 1);
    for (const char* service : {"unknown", "refusing", "failing", "MPC560XSSPIFLASH_SO", "mpc560xsspiFlash"}) {
      // Each refused attempt has its own host, which keeps the two live connections out of it.
      RawHost refused;
      CHILD_CHECK(open(refused, service) == -1);
    }
    CHILD_CHECK(open(second) == 2);

    STPSpecClass* service = sharedObjectServices->findService(1);
    CHILD_CHECK(service && service->getRefCount() == 1);
    CHILD_CHECK(service->getTransport()->getRefCount() == 2);
    CHILD_CHECK(sharedObjectServices->findTransport(1) == service->getTransport());
    CHILD_CHECK(service->getLocalRN() == 2 && service->getRemoteRN() == 1);
    CHILD_CHECK(dynamic_cast<MPC560xS_SPIFlash_Server*>(service) != nullptr);

    shutdownService(7);
    CHILD_CHECK(sharedObjectServices->size() == 2);
    shutdownService(1);
    CHILD_CHECK(sharedObjectServices->size() == 1 && !sharedObjectServices->findService(1));
    second.write(rawRequest("get_detect_rank ", 2), true);
    CHILD_CHECK(rankReply(second, 2) == "rank:0x28 ");
    shutdownService(2);
    CHILD_CHECK(sharedObjectServices == nullptr);
    RawHost third;
    CHILD_CHECK(open(third) == 1);
  });
}

// Number 7 is tried first with no registry in existence, then beside a live connection 1. The
// host's counters must stay at 0, which shows that driving 7 did not reach connection 1.
TEST(EntryPoints, NegotiateDriveIdleAndShutdownIgnoreUnknownNumbers) {
  RUN_IN_FRESH_CHILD({
    initialiseAsTheModule();
    CHILD_CHECK(!negotiate(7));
    driveIdle(7);
    shutdownService(7);
    RawHost host;
    CHILD_CHECK(open(host) == 1);
    CHILD_CHECK(!negotiate(7) && !negotiate(0) && !negotiate(-1));
    driveIdle(7);
    CHILD_CHECK(host.readyCalls == 0 && host.wakes == 0);
  });
}

// The host's counters run on through the steps, so the second request expects readyCalls 2, not 1.
// With takeOnReady off the data-ready callback leaves the reply queued; that is the one step that
// raises wakes, and the wake then empties the queue.
TEST(EntryPoints, DriveIdleReadsOnlyWhatTheHostWroteAndWakesItOnlyForOutputLeft) {
  RUN_IN_FRESH_CHILD({
    initialiseAsTheModule();
    RawHost host;
    CHILD_CHECK(open(host) == 1);

    driveIdle(1);  // nothing written: no read, no output, no wake
    CHILD_CHECK(host.readyCalls == 0 && host.wakes == 0 && host.servicePending() == 0);

    host.write(rawRequest("get_detect_rank ", 2), false);
    driveIdle(1);  // the host takes the reply in its data-ready callback
    CHILD_CHECK(host.pending() == 0);
    CHILD_CHECK(host.readyCalls == 1 && host.wakes == 0);
    CHILD_CHECK(rankReply(host, 2) == "rank:0x28 ");

    host.takeOnReady = false;
    host.write(rawRequest("get_detect_rank ", 3), false);
    driveIdle(1);  // the reply stays queued: the host is woken and takes it
    CHILD_CHECK(host.readyCalls == 2 && host.wakes == 1);
    CHILD_CHECK(host.servicePending() == 0);
    CHILD_CHECK(rankReply(host, 3) == "rank:0x28 ");
  });
}

// Here the notifier's pass does the reading, not driveIdle, and the order is reversed: the wake
// comes before the read. It therefore cannot deliver the reply, and the host has to take it
// explicitly afterwards.
TEST(EntryPoints, EachConnectionHasAListenerOnTheNotifierThatWakesTheHostAndReads) {
  RUN_IN_FRESH_CHILD({
    initialiseAsTheModule();
    RawHost host;
    CHILD_CHECK(open(host) == 1);
    CHILD_CHECK(listenersOnTheNotifier() == 1);

    host.takeOnReady = false;
    host.write(rawRequest("get_detect_rank ", 2), false);
    // A pass does not block on a listener without a socket that wants to read.
    IdleNotifier::getGlobalNotifier()->notifySocketActivity(-1, true, false);
    CHILD_CHECK(host.wakes == 1 && host.pending() == 0);
    // Woken before the read: the reply is still queued.
    CHILD_CHECK(host.servicePending() > 0);
    host.take();
    CHILD_CHECK(rankReply(host, 2) == "rank:0x28 ");

    shutdownService(1);
    CHILD_CHECK(listenersOnTheNotifier() == 0);
  });
}

// The probe switch is put in the environment only after the first open. Were the switches read
// again, the second open would turn it on; it stays off, while the program name does change to the
// final component of the new path.
TEST(EntryPoints, EachInitializeServiceInitialisesTheLibraryButSwitchesOnlyOnce) {
  RUN_IN_FRESH_CHILD({
    initialiseAsTheModule();
    RawHost first;
    CHILD_CHECK(open(first, MPC560XS_SERVICE_NAME, "/opt/first/first.so") == 1);
    CHILD_CHECK(threadTraceAttached == 1);
    CHILD_CHECK(GSwitch_InitComplete());
    CHILD_CHECK_STREQ(gen_getprogname(), "first.so");

    CHILD_CHECK(setenv("TVN_GSW_EntryPointProbeSwitch", "1", 1) == 0);
    RawHost second;
    CHILD_CHECK(open(second, MPC560XS_SERVICE_NAME, "/opt/second/second.so") == 2);
    CHILD_CHECK_STREQ(gen_getprogname(), "second.so");
    CHILD_CHECK(!GSWITCH_IS_ON(EntryPointProbeSwitch));
  });
}

}  // namespace
