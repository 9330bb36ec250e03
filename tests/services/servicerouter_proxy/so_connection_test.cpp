// The loading side against libraries that fail in the ways it must notice:
// one that does not load, one without entry points, a fake service without
// negotiate, one whose initializeService refuses, one that answers the
// negotiation with bytes that are no packet, one that never announces
// itself, and one planted beside a name that is to be loaded exactly. The loader's success paths
// against the flash module itself are in the flash service's tests.
#include "so_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bare_endpoint.h"
#include "child_check.h"
#include "fake_clock.h"
#include "fake_service_module.h"
#include "message_capture.h"
#include "module_copy.h"
#include "plat_module.h"
#include "watchdog.h"

namespace {

// What the fake service loaded from the path has recorded.
std::string fakeCalls(const std::string& path) {
  auto calls = reinterpret_cast<fake_service::CallsFn>(plat_dlsym(plat_dlopen(path.c_str()), "fake_service_calls"));
  return calls ? calls() : "<no fake service at " + path + ">";
}

class Loader : public ::testing::Test {
 protected:
  ~Loader() override { client->release(); }

  // connect() with the loader's messages captured.
  bool connect(const std::string& library, const char* service, const SharedObjectLoadOptions& options = {}) {
    MessageCapture capture;
    const bool connected = connection->connect(library.c_str(), service, client, options);
    messages = capture.lines;
    return connected;
  }

  Watchdog watchdog{std::chrono::seconds(60), "a loader's wait on a fake service"};
  BareEndpoint* client = new BareEndpoint;
  std::unique_ptr<SharedObjectConnection> connection = std::make_unique<SharedObjectConnection>();
  std::vector<std::string> messages;
};

TEST_F(Loader, ALibraryThatDoesNotLoadFailsQuietlyAndUsesNoId) {
  const int32_t ids = sharedObjectConnectionCounter;
  EXPECT_FALSE(connect("/nonexistent/fake_service", fake_service::kRefuse));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(connection->getLibraryFileName(), nullptr);
  EXPECT_EQ(connection->getTransport(), nullptr);
  EXPECT_EQ(sharedObjectConnectionCounter, ids);
  EXPECT_EQ(client->getRefCount(), 2) << "the connection holds the client until it is deleted";
  connection.reset();
  EXPECT_EQ(client->getRefCount(), 1);
}

TEST_F(Loader, TheFirstMissingEntryPointIsNamedAndNothingIsMade) {
  struct Row {
    const char* library;
    bool fake;  // a fake service, loaded from a copy of its own
    const char* message;
    const char* calls;  // what the fake service recorded up to the deletion
  };
  const Row rows[] = {
      {"libm.so.6", false, "3:Failed to get pointer to initialize function.\n", nullptr},
      {FAKE_SERVICE_NO_NEGOTIATE_PATH, true, "3:Failed to get pointer to negotiate function.\n", "shutdown 0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.library);
    std::optional<ModuleCopy> copy;
    if (row.fake) copy.emplace(row.library, "no_negotiate.so");
    const std::string library = copy ? copy->path() : row.library;
    const int32_t ids = sharedObjectConnectionCounter;
    EXPECT_FALSE(connect(library, "any"));
    EXPECT_EQ(messages, std::vector<std::string>{row.message});
    EXPECT_EQ(connection->getTransport(), nullptr);
    EXPECT_EQ(sharedObjectConnectionCounter, ids);
    connection = std::make_unique<SharedObjectConnection>();
    if (row.fake) {
      EXPECT_EQ(fakeCalls(library), row.calls);
    }
  }
}

TEST_F(Loader, ANameThatLoadsOnlyWithSoAppendedIsKeptAndPassedThatWay) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake.so");
  const std::string bare = copy.dir() + "/fake";
  EXPECT_FALSE(connect(bare, fake_service::kRefuse));
  EXPECT_STREQ(connection->getLibraryFileName(), (bare + ".so").c_str());
  EXPECT_EQ(messages, std::vector<std::string>{"3:Unable to get handle to shared object transport.\n"});
  EXPECT_EQ(connection->getRemoteConnection(), -1);
  EXPECT_NE(connection->getTransport(), nullptr);
  EXPECT_EQ(findSharedObjectConnection(connection->getId()), connection.get()) << "registered whatever the result";

  // Deleting it still shuts the library's connection down, with -1.
  const int32_t id = connection->getId();
  connection.reset();
  EXPECT_EQ(findSharedObjectConnection(id), nullptr);
  EXPECT_EQ(fakeCalls(copy.path()), "initialize refuse " + bare + ".so\nshutdown -1\n");
}

// A name given as exactly the file to load: a library planted beside it
// under the name with ".so" or ".dll" appended is not loaded or run.
TEST_F(Loader, AnExactNameLoadsThatFileOrNothing) {
  for (const char* planted : {"fake.so", "fake.dll"}) {
    SCOPED_TRACE(planted);
    ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, planted);
    const std::string named = copy.dir() + "/fake";
    copy.write(named, "not a library\n");
    SharedObjectLoadOptions exact;
    exact.exactName = true;
    MessageCapture capture;
    EXPECT_FALSE(connection->connect(named.c_str(), fake_service::kRefuse, client, exact));
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_EQ(connection->getLibraryFileName(), nullptr);
    EXPECT_EQ(connection->getTransport(), nullptr);
    EXPECT_EQ(fakeCalls(copy.path()), "") << "the planted library was not initialised";
    connection = std::make_unique<SharedObjectConnection>();
  }
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake.so");
  SharedObjectLoadOptions exact;
  exact.exactName = true;
  EXPECT_FALSE(connect(copy.path(), fake_service::kRefuse, exact));
  EXPECT_STREQ(connection->getLibraryFileName(), copy.path().c_str());
}

// A library that takes the connection but never announces itself: without
// a limit the wait would never end; with one it ends as a time-out, in the
// time of the clock (a fake one here: every idle pass moves it on).
TEST_F(Loader, ANegotiationLimitEndsTheWaitForAnAnnouncementThatNeverComes) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake_silent.so");
  FakeClock clock;
  const int32_t started = clock.now();
  SharedObjectLoadOptions limited;
  limited.negotiationLimitMs = 10000;
  EXPECT_FALSE(connect(copy.path(), "silent", limited));
  EXPECT_EQ(connection->getNegotiationStatus().code, STP_STATUS_TIMEOUT);
  EXPECT_EQ(messages, std::vector<std::string>{std::string("4:failed to negotiate - ") + STP_TEXT_TAGS_TIMEOUT + "\n"});
  EXPECT_GE(clock.now() - started, 10000);
  EXPECT_LT(clock.now() - started, 11000);
  EXPECT_EQ(fakeCalls(copy.path()), "initialize silent " + copy.path() + "\nnegotiate\n");
}

// A limited wait on an announcement that is no packet names the transport's
// failure, not a time-out.
TEST_F(Loader, ALimitedNegotiationThatFailsNamesTheTransportsFailure) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake_broken_limited.so");
  FakeClock clock;
  SharedObjectLoadOptions limited;
  limited.negotiationLimitMs = 10000;
  EXPECT_FALSE(connect(copy.path(), fake_service::kBrokenAnnouncement, limited));
  EXPECT_EQ(connection->getNegotiationStatus().code, connection->getTransport()->getStatus()->code);
  EXPECT_NE(connection->getNegotiationStatus().code, STP_STATUS_TIMEOUT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("4:failed to negotiate - [", 0), 0u) << messages[0];
}

// The mend: the loader answered true here without looking at how its wait
// for the library's announcement ended.
TEST_F(Loader, ANegotiationThatEndsWithoutTheAnnouncementIsAFailedConnection) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake_broken.so");
  EXPECT_FALSE(connect(copy.path(), fake_service::kBrokenAnnouncement));
  EXPECT_FALSE(client->isNegotiated());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("4:failed to negotiate - [", 0), 0u) << messages[0];
  EXPECT_NE(connection->getTransport()->getStatus()->code, STP_STATUS_OK);
  EXPECT_EQ(connection->getRemoteConnection(), 1);
  EXPECT_EQ(client->getTransport(), connection->getTransport());
  EXPECT_EQ(client->getLocalRN(), 1);
  EXPECT_EQ(client->getRemoteRN(), 2);
}

TEST_F(Loader, AServiceThatHandsOutNoBufferFieldsIsNoLoopbackPair) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake_no_buffers.so");
  EXPECT_FALSE(connect(copy.path(), fake_service::kNoBuffers));
  EXPECT_EQ(messages, std::vector<std::string>{"3:Unable to initialize loopback pair.\n"});
  EXPECT_FALSE(client->isNegotiated());
}

TEST(LoaderIds, CountFromOneAndAFailureAfterTheTransportStillUsesOne) {
  RUN_IN_FRESH_CHILD({
    ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "fake_ids.so");
    BareEndpoint* client = new BareEndpoint;
    for (int32_t expected : {1, 2}) {
      SharedObjectConnection connection;
      CHILD_CHECK(!connection.connect(copy.path().c_str(), fake_service::kRefuse, client));
      CHILD_CHECK(connection.getId() == expected);
      CHILD_CHECK(sharedObjectConnectionCounter == expected);
    }
    client->release();
  });
}

TEST(LoaderRegistry, MapsIdsAndTheWakeIgnoresUnknownOnes) {
  SharedObjectConnection a;
  SharedObjectConnection b;
  EXPECT_EQ(findSharedObjectConnection(-7), nullptr);
  registerSharedObjectConnection(-7, &a);
  EXPECT_EQ(findSharedObjectConnection(-7), &a);
  registerSharedObjectConnection(-7, &b);
  EXPECT_EQ(findSharedObjectConnection(-7), &b) << "a second registration replaces the first";
  sharedObjectWake(-7);  // registered, but without a transport
  sharedObjectWake(-8);
  unregisterSharedObjectConnection(-7);
  unregisterSharedObjectConnection(-7);
  EXPECT_EQ(findSharedObjectConnection(-7), nullptr);
}

}  // namespace
