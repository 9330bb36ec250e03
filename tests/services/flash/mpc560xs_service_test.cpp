// The MPC560xS server's eighteen handlers against the wire peer as the
// host, with request and reply bodies written out by hand: the fixed
// answers, the not-implemented answers, the frame of the working requests
// (detection, the chip database, erase, programming and the block CRC are
// tested against the simulated target in mpc560xs_flash_test.cpp,
// chip_db_test.cpp, mpc560xs_program_test.cpp and block_crc_test.cpp). Its factory
// and the module's static initialiser of it run in fresh children.
#include "mpc560xs_service.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_check.h"
#include "fake_clock.h"
#include "flashdriver_test_endpoints.h"
#include "host_services.h"

namespace {

// Each test starts with a negotiated connection on which the peer plays the host. The peer's
// print_string answer records both the text and the server that was current at that moment, so a
// test can check what happened inside a handler after the request has returned.
class Mpc560xsHandlers : public stp_test::CallStateTest {
 protected:
  void SetUp() override {
    CallStateTest::SetUp();
    j.negotiate();
    // currentFlashServer has to be read here, during the nested call: once request() has returned,
    // the handler has already put the earlier value back.
    j.peer.handle("print_string", [this](const wirepeer::Packet& in, wirepeer::Packet*) {
      printed.emplace_back(in.text());
      serverWhilePrinting = currentFlashServer;
    });
  }

  // The fields go out as written, closing space included ("bi:0x000000001 "), and the reply body
  // comes back as text, so the tests compare spacing and field order as well as values.
  std::string request(const std::string& name, const std::string& fields) {
    return flash_test::requestBody(j.peer, name, fields);
  }

  flash_test::Mpc560xsWithPeer j;
  std::vector<std::string> printed;
  // Stays null when no print_string arrives, so comparing it with the endpoint also fails if the
  // routine never printed.
  FlashDriver_server_Impl* serverWhilePrinting = nullptr;
};

struct Answer {
  const char* name;
  const char* fields;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup when PrintToString is given an Answer;
// without it the trace would show the bytes of three pointers.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name << " " << a.fields; }

TEST_F(Mpc560xsHandlers, FixedAndNotImplementedAnswers) {
  // Rows for one request come in pairs where einfo_set matters: program_direct gives id 5 and a
  // text for 0x1, but id 0 and a null text for 0x0.
  const Answer answers[] = {
      {"get_detect_rank", "", "rank:0x28 "},
      {"asynchronous_erase", "bi:0x000000001 ", "async:0x1 "},
      {"driver_valid", "bi:0x000000001 arch_info:{ count:0x0 data:(0x0 )[  ]  } ", "valid:0x1 err_msg:null "},
      {"driver_valid", "bi:0x000000001 arch_info:{ count:0x1 data:(0x1 )[ 0xdead  ]  } ", "valid:0x1 err_msg:null "},
      {"get_flash_type", "bi:0x000000001 ", "ftype:0x1 "},
      {"get_agent_size", "bi:0x000000001 ", "size:0x200 "},
      {"program_direct", "bi:0x000000001 block:0x0 buffer:{ count:0x1 data:(0x1 )[ 0x5  ]  } start_addr:{ 0x0  } einfo_set:0x1 ",
       "einfo:{ id:0x5 str:\"Unimplemented driver function program direct\"  } "},
      {"program_direct", "bi:0x000000001 block:0x0 buffer:{ count:0x0 data:(0x0 )[  ]  } start_addr:{ 0x0  } einfo_set:0x0 ",
       "einfo:{ id:0x0 str:null  } "},
      {"verify", "bi:0x000000001 block:0x0 buffer:{ count:0x0 data:(0x0 )[  ]  } einfo_set:0x1 ",
       "einfo:{ id:0x5 str:\"Unimplemented driver function verify\"  } good:0x0 "},
      {"reset", "bi:0x000000001 block:0x0 einfo_set:0x1 ", "einfo:{ id:0x5 str:\"Unimplemented driver function reset\"  } "},
      {"reset", "bi:0x000000001 block:0x0 einfo_set:0x0 ", "einfo:{ id:0x0 str:null  } "},
      {"driver_version", "bi:0x000000001 size:0x40 einfo_set:0x1 ",
       "str:null einfo:{ id:0x5 str:\"Unimplemented driver function version\"  } "},
      {"read_array", "bi:0x000000001 address:{ 0x0  } size:0x10 einfo_set:0x1 ",
       "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x5 str:\"Unimplemented driver function read array\"  } "},
      // Whatever einfo_set says.
      {"read_array", "bi:0x000000001 address:{ 0x0  } size:0x10 einfo_set:0x0 ",
       "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x5 str:\"Unimplemented driver function read array\"  } "},
      {"block_erased", "bi:0x000000001 block:0x3 einfo_set:0x1 ",
       "einfo:{ id:0x5 str:\"Unimplemented driver function block_erased\"  } erased:0x0 "},
      {"blank_map", "bi:0x000000001 block:0x3 page_bytes:0x100 map_bytes:0x10 einfo_set:0x1 ",
       "map:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x5 str:\"Unimplemented driver function blank_map\"  } "},
  };
  for (const Answer& a : answers) {
    // Names the row in a failure message. EXPECT_EQ does not stop the loop, so several rows can
    // fail in one run.
    SCOPED_TRACE(::testing::PrintToString(a));
    EXPECT_EQ(request(a.name, a.fields), a.reply);
  }
  EXPECT_TRUE(printed.empty()) << "none of these reaches the host";
}

TEST_F(Mpc560xsHandlers, DetectAndTheChipLookupRunAsTheCurrentServerAndPutThePreviousBack) {
  // Just a non-null address that differs from the endpoint's; the test uses it as a value to
  // compare and never as a server.
  FlashDriver_server_Impl* outer = reinterpret_cast<FlashDriver_server_Impl*>(&printed);
  currentFlashServer = outer;  // as a handler further out would have left it
  // A PowerPC VLE target whose registers all read 0 (another part) and
  // whose flash does not answer: the routine reports it with print_string
  // once its 5 seconds have passed.
  FakeClock clock;
  // Gives the other messages an empty answer first, so that the handlers set below take their
  // place for two of them. print_string is left out because the fixture's recording handler must
  // stay.
  for (const wirepeer::MessageRow& row : j.peer.iface().receives) {
    if (row.name != "print_string") j.peer.handle(row.name, [](const wirepeer::Packet&, wirepeer::Packet*) {});
  }
  j.peer.handle("get_cpu_string", [](const wirepeer::Packet&, wirepeer::Packet* out) {
    const std::string reply = "cpu_string:\"id1080\" ";
    out->body.assign(reply.begin(), reply.end());
  });
  // Time moves only through the reads: at 1000 ms each, five of them use up the 5 seconds, and the
  // test does not wait in real time.
  j.peer.handle("target_read", [&clock](const wirepeer::Packet&, wirepeer::Packet*) { clock.advance(1000); });
  EXPECT_EQ(request("detect", "base:{ 0x080000000  } bi:0x000000001 option:\"x\" "),
            "detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ");
  EXPECT_EQ(serverWhilePrinting, j.endpoint.get()) << "the routine ran as the current server";
  EXPECT_EQ(currentFlashServer, outer) << "and the handler put the previous one back";
  // Takes the made-up pointer away before the fixture is torn down, as it points at a member that
  // is about to be destroyed.
  currentFlashServer = nullptr;
}

// The factory list belongs to the whole process, so a count of exactly 1 means something only in a
// fresh child. The second call must give the same factory and add nothing, and a lookup needs the
// exact name: other letter case or a missing "_so" finds nothing.
TEST(Mpc560xsFactory, TheModulesInitialiserRegistersExactlyOneFactory) {
  RUN_IN_FRESH_CHILD({
    MPC560xS_SPIFlash_ServiceFactory* factory = initMpc560xsServiceFactory();
    CHILD_CHECK(initMpc560xsServiceFactory() == factory);
    CHILD_CHECK(globalServiceFactoryList->count() == 1);
    CHILD_CHECK_STREQ(factory->getName(), "mpc560xsspiFlash_so");
    CHILD_CHECK(globalServiceFactoryList->findByName("mpc560xsspiFlash_so") == factory);
    CHILD_CHECK(!globalServiceFactoryList->findByName("MPC560xSspiFlash_so"));
    CHILD_CHECK(!globalServiceFactoryList->findByName("mpc560xsspiFlash"));
    CHILD_CHECK(factory->canCreateInstance(nullptr, 2, 1));
  });
}

// isSharedObject is set before the factory is built, so the name is formed with the flag already
// false. The change to this global ends with the child and does not reach other tests.
TEST(Mpc560xsFactory, OutsideTheModuleTheServiceHasTheProgramsName) {
  RUN_IN_FRESH_CHILD({
    isSharedObject = false;
    MPC560xS_SPIFlash_ServiceFactory factory;
    CHILD_CHECK_STREQ(factory.getName(), "mpc560xsspiFlash");
  });
}

// The checks follow create() directly, with no binding call between, so the transport and both
// numbers (local 2, remote 1) must have been set inside it. The server is released while pair,
// which owns the transport, still exists.
TEST(Mpc560xsFactory, CreatesAServerBoundBeforeItIsHandedOut) {
  RUN_IN_FRESH_CHILD({
    MPC560xS_SPIFlash_ServiceFactory* factory = initMpc560xsServiceFactory();
    stp_test::TransportPair pair;
    STPSpecClass* server = factory->create(pair.a.get(), 2, 1);
    CHILD_CHECK(dynamic_cast<MPC560xS_SPIFlash_Server*>(server) != nullptr);
    CHILD_CHECK(server->getTransport() == pair.a.get());
    CHILD_CHECK(server->getLocalRN() == 2 && server->getRemoteRN() == 1);
    server->release();
  });
}

}  // namespace
