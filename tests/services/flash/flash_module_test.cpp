// The built module end to end through the loader: each case loads a copy
// of its own (an image with its own registry and library state), connects
// host endpoints of the FlashDriver mirror to it over in-process pairs and
// negotiates. What happens once per process, and the module whose static
// initialisers did not run, are tested in children.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "child_check.h"
#include "flashdriver_test_endpoints.h"
#include "message_capture.h"
#include "module_copy.h"
#include "plat_module.h"
#include "so_connection.h"

namespace {

using flash_test::TestClient;

// The name must match in full: the same text without its _so ending is refused in the numbering
// case below.
constexpr char kService[] = "mpc560xsspiFlash_so";

// One loaded connection of the host: the loader and its client endpoint.
struct Hosted {
  // Declared because the deleted copy constructor below would otherwise leave the struct without a
  // default one.
  Hosted() = default;
  // The client is a raw pointer that the destructor gives up, so a copy would release it a second
  // time.
  Hosted(const Hosted&) = delete;
  Hosted& operator=(const Hosted&) = delete;
  // The connection goes first, since connect() handed it the client pointer; only then is the
  // client given up, by release() and not by delete.
  ~Hosted() {
    connection.reset();
    client->release();
  }
  // The capture lives only for this call, so messages holds what the latest attempt printed and
  // must be copied before the return. A refused connection returns false and leaves its reason
  // there.
  bool connect(const std::string& library, const char* service = kService) {
    MessageCapture capture;
    const bool connected = connection->connect(library.c_str(), service, client);
    messages = capture.lines;
    return connected;
  }

  TestClient* client = new TestClient;
  std::unique_ptr<SharedObjectConnection> connection = std::make_unique<SharedObjectConnection>();
  std::vector<std::string> messages;
};

class FlashModule : public stp_test::CallStateTest {
 protected:
  // A fatal failure here keeps the test body from running, so the cases can use the module's
  // handle without checking it again.
  void SetUp() override {
    CallStateTest::SetUp();
    ASSERT_NE(module.load(), nullptr) << MPC560XS_MODULE_PATH;
  }
  // The cast checks nothing: Fn must be the exact pointer type of the exported function. Callers
  // test the result for null before they call through it.
  template <class Fn>
  Fn entry(const char* name) {
    return reinterpret_cast<Fn>(plat_dlsym(module.raw_handle(), name));
  }

  // Declared before the module, so it is built first and destroyed last, and its 60 seconds also
  // cover the module's unloading.
  Watchdog watchdog{std::chrono::seconds(60), "a host's wait on the flash module"};
  ModuleCopy module{MPC560XS_MODULE_PATH, "mpc560xsspiFlash.so"};
};

// The hosts that must close midway are held by pointer, so reset() sets the moment. The refused
// host stays alive to the end, which shows that it does not keep the numbering from starting over.
TEST_F(FlashModule, ConnectionsAreNumberedFromOneAndAgainOnceAllHaveClosed) {
  auto first = std::make_unique<Hosted>();
  auto second = std::make_unique<Hosted>();
  Hosted unknown;
  ASSERT_TRUE(first->connect(module.path()));
  EXPECT_EQ(first->connection->getRemoteConnection(), 1);
  EXPECT_FALSE(unknown.connect(module.path(), "mpc560xsspiFlash"));
  EXPECT_EQ(unknown.connection->getRemoteConnection(), -1);
  EXPECT_EQ(unknown.messages, std::vector<std::string>{"3:Unable to get handle to shared object transport.\n"});
  ASSERT_TRUE(second->connect(module.path()));
  EXPECT_EQ(second->connection->getRemoteConnection(), 2) << "the unknown service used up no number";
  EXPECT_TRUE(first->client->isNegotiated());
  EXPECT_STREQ(first->client->getPeerSideName(), "server");
  EXPECT_STREQ(first->client->getPeerVstamp(), "1");

  // Closes connection 1 while 2 is open; the request that follows must still be answered.
  first.reset();
  int32_t rank = 0;
  STPStatus status;
  second->client->send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(rank, 40) << "the second connection outlives the first";
  second.reset();

  // Both numbered connections are gone by now, so the next number is 1 and not 3.
  Hosted again;
  ASSERT_TRUE(again.connect(module.path()));
  EXPECT_EQ(again.connection->getRemoteConnection(), 1);
}

TEST_F(FlashModule, NegotiateOnABadNumberAndDriveIdleWithNothingWritten) {
  auto negotiate = entry<SharedObjectNegotiateFn>("negotiate");
  auto driveIdle = entry<SharedObjectConnectionFn>("driveIdle");
  ASSERT_TRUE(negotiate && driveIdle);
  EXPECT_FALSE(negotiate(1)) << "no connection at all";
  Hosted host;
  ASSERT_TRUE(host.connect(module.path()));
  // Connection 1 is open now, so these two are refused for their numbers and not for want of a
  // connection.
  EXPECT_FALSE(negotiate(7));
  EXPECT_FALSE(negotiate(0));

  STPTransport* t = host.connection->getTransport();
  // Taken after connect(), so the bytes of the negotiation are already in the count and only what
  // driveIdle causes could change it.
  const int64_t received = t->bytesReceived();
  driveIdle(1);
  driveIdle(7);
  EXPECT_EQ(t->bytesReceived(), received) << "nothing was read, so nothing came back";
  EXPECT_TRUE(host.client->slot.calls.empty());
}

// The numeric results start at 0 and are expected to be nonzero, so a reply that failed to fill
// one in would show.
TEST_F(FlashModule, TheFixedAnswers) {
  Hosted host;
  ASSERT_TRUE(host.connect(module.path()));
  TestClient& c = *host.client;
  int32_t rank = 0;
  uint8_t async = 0;
  uint8_t valid = 0;
  char* err = nullptr;
  int32_t ftype = 0;
  int32_t size = 0;
  c.send_get_detect_rank(&rank);
  c.send_asynchronous_erase(1, &async);
  c.send_driver_valid(1, FlashDriverArray32{0, nullptr}, &valid, &err);
  c.send_get_flash_type(1, &ftype);
  c.send_get_agent_size(1, &size);
  EXPECT_EQ(rank, 40);
  EXPECT_EQ(async, 1);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(ftype, 1);
  EXPECT_EQ(size, 512);
}

TEST_F(FlashModule, TheNotImplementedAnswersAndTheWorkingRequestsOnAnEmptyHost) {
  Hosted host;
  ASSERT_TRUE(host.connect(module.path()));
  TestClient& c = *host.client;
  struct Row {
    const char* what;
    std::function<void(EInfo*)> call;
    int32_t id;
    const char* text;
  };
  // Starts at 1 so that the 0 expected after the loop must have come from the block_crc reply.
  uint64_t crc = 1;
  FlashDriverArray8 data{};
  const Row rows[] = {
      {"program_direct", [&](EInfo* e) { c.send_program_direct(1, 0, FlashDriverArray8{}, GAdr{}, 1, e); }, 5,
       "Unimplemented driver function program direct"},
      {"verify", [&](EInfo* e) { uint8_t good = 1; c.send_verify(1, 0, FlashDriverArray8{}, 1, e, &good); }, 5,
       "Unimplemented driver function verify"},
      {"reset", [&](EInfo* e) { c.send_reset(1, 0, 1, e); }, 5, "Unimplemented driver function reset"},
      {"driver_version", [&](EInfo* e) { char* s = nullptr; c.send_driver_version(1, &s, 64, 1, e); }, 5,
       "Unimplemented driver function version"},
      {"read_array, einfo_set 0", [&](EInfo* e) { c.send_read_array(1, GAdr{}, 16, &data, 0, e); }, 5,
       "Unimplemented driver function read array"},
      {"block_erased", [&](EInfo* e) { uint8_t erased = 1; c.send_block_erased(1, 0, 1, e, &erased); }, 5,
       "Unimplemented driver function block_erased"},
      {"blank_map", [&](EInfo* e) { c.send_blank_map(1, 0, 256, &data, 16, 1, e); }, 5,
       "Unimplemented driver function blank_map"},
      // The working requests on a host that answers every query with
      // nothing: an empty buffer programs nothing, a block without a size
      // has no CRC.
      {"copy_to_flash", [&](EInfo* e) { c.send_copy_to_flash(1, 0, GAdr{}, GAdr{}, GAdr{}, 1, e); }, 0, ""},
      {"block_crc", [&](EInfo* e) { c.send_block_crc(1, 0, 1, e, &crc); }, 4, "Block 0 has no bytes in the bank"},
  };
  // Each row sends one request and compares the error it brings back: id 5 for a function that is
  // not implemented, 4 for a block without bytes, 0 with an empty text for success.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Zeroed for each row, so an id or text left by the row before cannot satisfy the checks.
    EInfo einfo{};
    row.call(&einfo);
    EXPECT_EQ(einfo.id, row.id);
    EXPECT_STREQ(einfo.str, row.text);
    // Comes after the comparisons because they still read the text.
    einfo.destroy();
  }
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(data.count, 0);

  uint8_t detected = 1;
  uint8_t algorithms = 0;
  uint8_t geometry = 0;
  // The rows above may have caused nested requests of their own; without this they would stand in
  // front of the two that detect makes.
  c.slot.calls.clear();
  c.send_detect(flash_test::address(0x80000000), 1, &detected, &algorithms, &geometry, "");
  EXPECT_EQ(detected, 0);
  // The comparison is exact, so it also shows that detect asks nothing more once the CPU text
  // turns out empty.
  EXPECT_EQ(c.slot.calls, (std::vector<std::string>{"get_ti", "get_cpu_string"}))
      << "the nested requests of the detect: a target without a CPU text is no PowerPC VLE target";
}

TEST_F(FlashModule, TheInterfaceReplyCarriesAllEighteenFormats) {
  Hosted host;
  ASSERT_TRUE(host.connect(module.path()));
  STPStatus status;
  host.client->requestInterface(nullptr, &status);
  ASSERT_TRUE(status.ok()) << status.text;
  EXPECT_TRUE(host.client->isInterfaceReceived());
  // What the host sends is what the module receives, hence the send count against the receive
  // table. The check is fatal because the loop indexes both tables with the same i.
  ASSERT_EQ(host.client->getSendCount(), flashDriverReceiveCount);
  for (int32_t i = 0; i < flashDriverReceiveCount; ++i) {
    const STPMessageDef& row = host.client->getSendDef(i);
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(row.format, flashDriverReceiveDefs[i].format);
    // Compares addresses, not text: a pointer into the test's own table would pass the line above
    // without anything having been received.
    EXPECT_NE(row.format, flashDriverReceiveDefs[i].format) << "a copy of what the module sent";
  }
}

TEST_F(FlashModule, TheLoggingVersionIsFour) {
  auto version = entry<int (*)()>("VARLO_GetSharedLibraryLoggingVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 4);
}

// A plain test, not one of the fixture's, because the fixture's SetUp would load the module before
// its initialisers could be skipped.
TEST(FlashModuleStaticInit, WithoutItsInitialisersTheModuleRefusesEveryConnection) {
  ModuleCopy module(MPC560XS_MODULE_PATH, "mpc560xsspiFlash.so");
  ASSERT_TRUE(module.skipStaticInitialisers());
  // The load happens in the child, so this process never holds the uninitialised module. The case
  // passes only if the child exits with 0 and its stderr matches the text; _Exit ends it there,
  // before the host's destructor runs.
  EXPECT_EXIT(
      {
        CHILD_CHECK(module.load() != nullptr);
        Hosted host;
        CHILD_CHECK(!host.connect(module.path()));
        CHILD_CHECK(host.connection->getRemoteConnection() == -1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "_init not called in shared object.\n");
}

}  // namespace
