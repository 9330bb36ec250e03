// The built module's entry points driven from the independent wire peer,
// which keeps the host's buffers by hand and includes no project STP code:
// a fault that the loader and the module shared could not hide here. The
// peer describes the host with the FlashDriver tables; requests and replies
// are written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"
#include "module_copy.h"
#include "wirepeer_module.h"

namespace {

using flash_test::kPeerLimit;
using wirepeer::ModuleHost;
using wirepeer::Packet;

constexpr char kService[] = "mpc560xsspiFlash_so";

class FlashModuleWire : public ::testing::Test {
 protected:
  // A host on the module copy, connected and negotiated.
  std::unique_ptr<ModuleHost> open(int expectedNumber) {
    auto host = std::make_unique<ModuleHost>(flash_test::peerAsHost());
    EXPECT_TRUE(host->load(module.path())) << host->error();
    EXPECT_EQ(host->initialize(kService), expectedNumber);
    EXPECT_TRUE(host->negotiate(kPeerLimit));
    return host;
  }

  static std::string request(ModuleHost& host, const std::string& name, const std::string& fields) {
    return flash_test::requestBody(host.peer(), name, fields);
  }

  Watchdog watchdog{std::chrono::seconds(60), "the wire peer's exchange with the flash module"};
  ModuleCopy module{MPC560XS_MODULE_PATH, "mpc560xsspiFlash.so"};
};

TEST_F(FlashModuleWire, AnnouncesTheServerSideAndNumbersConnections) {
  std::unique_ptr<ModuleHost> first = open(1);
  const std::optional<wirepeer::Announcement> a = first->peer().announcement();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "server");
  EXPECT_EQ(a->vstamp, "1");
  ASSERT_EQ(a->msgs.size(), 18u);
  EXPECT_EQ(a->msgs[0].name, "asynchronous_erase");
  EXPECT_EQ(a->msgs[0].id, 0);
  EXPECT_EQ(a->msgs[0].flags, 0x01u);
  EXPECT_TRUE(first->peer().faults().empty());

  ModuleHost unknown(flash_test::peerAsHost());
  ASSERT_TRUE(unknown.load(module.path()));
  EXPECT_EQ(unknown.initialize("no_such_service"), -1);
  std::unique_ptr<ModuleHost> second = open(2);
  first->shutdown();
  EXPECT_EQ(request(*second, "get_detect_rank", ""), "rank:0x28 ");
  second->shutdown();
  open(1);
}

TEST_F(FlashModuleWire, DriveIdleReadsOnlyWhatTheHostWrote) {
  std::unique_ptr<ModuleHost> host = open(1);
  const size_t before = host->peer().received().size();
  host->driveIdle();
  EXPECT_EQ(host->link().wakes(), 0);
  EXPECT_EQ(host->peer().received().size(), before) << "nothing written, nothing read, nothing sent";

  Packet p = host->peer().newMessage(14, host->peer().sendId("get_agent_size"), 0x41);
  const std::string text = "get_agent_size bi:0x000000001 ";
  p.body.assign(text.begin(), text.end());
  const int32_t seq = host->peer().queue(p);
  ASSERT_NE(seq, 0);
  EXPECT_TRUE(host->link().hasQueuedOutput());
  host->driveIdle();
  EXPECT_FALSE(host->link().hasQueuedOutput()) << "read";
  EXPECT_EQ(host->link().wakes(), 0) << "the reply was announced and taken at once";
  const std::optional<Packet> reply = host->peer().awaitReply(seq, wirepeer::Millis(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reply->text()), "size:0x200 ");
  EXPECT_EQ(reply->header.senderRN, 2);
  EXPECT_EQ(reply->header.receiverRN, 1);
}

TEST_F(FlashModuleWire, AnswersByHand) {
  std::unique_ptr<ModuleHost> host = open(1);
  std::vector<std::string> printed;
  host->peer().handle("print_string", [&](const Packet& in, Packet*) { printed.emplace_back(in.text()); });
  EXPECT_EQ(request(*host, "get_flash_type", "bi:0x000000001 "), "ftype:0x1 ");
  EXPECT_EQ(request(*host, "driver_valid", "bi:0x000000001 arch_info:{ count:0x0 data:(0x0 )[  ]  } "),
            "valid:0x1 err_msg:null ");
  EXPECT_EQ(request(*host, "read_array", "bi:0x000000001 address:{ 0x0  } size:0x10 einfo_set:0x0 "),
            "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x5 str:\"Unimplemented driver function read array\"  } ");
  // A host that answers every query with nothing: the block has no size,
  // so no bytes to sum.
  for (const char* name : {"get_ti", "get_cpu_string", "f2_block_size", "get_bi", "get_arch_info"}) {
    host->peer().handle(name, [](const Packet&, Packet*) {});
  }
  EXPECT_EQ(request(*host, "block_crc", "bi:0x000000001 block:0x0 einfo_set:0x1 "),
            "einfo:{ id:0x4 str:\"Block 0 has no bytes in the bank\"  } crc:0x000000000 ");
  // No chip database in the directories named: the lookup says so.
  EXPECT_EQ(request(*host, "find_chip_in_db",
                    "ti:0x000000003 bank:0x0 algorithms_in:0x1 geometry_in:0x0 userdir:\"/nonexistent\" "
                    "sitedir:null sitedefaultdir:\"/nonexistent\" "),
            "device_detected:0x0 algorithms_selected:0x1 geometry_selected:0x0 ");
  EXPECT_EQ(printed, std::vector<std::string>{"print_string ti:0x000000003 bank:0x0 str:\"Warning: No chip "
                                              "definitions found for MPC560xS SPI flash\\n\" error:0x1 "
                                              "verbose_only:0x0 "});
}

// block_crc and copy_to_flash through the built module, every nested reply
// written by hand: a 4-byte block of erased flash of an MPC560xS (id code
// 0x1080, a PowerPC VLE core, summed on the host) sums to 0xFFFFFFFF, which
// goes out as the unsigned 64-bit value; a 6-byte buffer is refused before
// the module reaches the target.
TEST_F(FlashModuleWire, TheWorkingRequestsWithNestedRepliesByHand) {
  std::unique_ptr<ModuleHost> host = open(1);
  std::vector<std::string> nested;
  auto answer = [&](const char* name, std::string body) {
    host->peer().handle(name, [&nested, name, body](const Packet&, Packet* out) {
      nested.emplace_back(name);
      out->body.assign(body.begin(), body.end());
    });
  };
  answer("get_ti", "ti:0x000000007 ");
  answer("get_cpu_string", "cpu_string:\"id1080\" ");
  answer("f2_block_size", "size:0x4 ");
  answer("f2_block_address", "address:{ 0x080000000  } ");
  answer("target_readarray8", "data:{ count:0x4 data:(0x4 )[ 0xff 0xff 0xff 0xff  ]  } einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(request(*host, "block_crc", "bi:0x000000001 block:0x0 einfo_set:0x1 "),
            "einfo:{ id:0x0 str:\"\"  } crc:0x0ffffffff ");
  EXPECT_EQ(nested, (std::vector<std::string>{"get_ti", "get_cpu_string", "f2_block_size", "get_ti", "f2_block_size",
                                              "f2_block_address", "target_readarray8"}));

  nested.clear();
  answer("is_bank_setup", "setup:0x1 ");
  answer("get_arch_info", "arch_info:{ count:0x0 data:(0x0 )[  ]  } ");
  EXPECT_EQ(request(*host, "copy_to_flash",
                    "bi:0x000000001 block:0x0 buf_start_addr:{ 0x040001000  } buf_end_addr:{ 0x040001006  } "
                    "flash_start_addr:{ 0x080000000  } einfo_set:0x1 "),
            "einfo:{ id:0x4 str:\"The flash program buffer is not a multiple of 32 bits\"  } ");
  EXPECT_EQ(nested, (std::vector<std::string>{"is_bank_setup", "get_ti", "get_arch_info"}));
}

TEST_F(FlashModuleWire, TheInterfaceReplyListsEveryRequestWithItsFormat) {
  std::unique_ptr<ModuleHost> host = open(1);
  const std::optional<std::vector<wirepeer::InterfaceEntry>> entries = host->peer().requestInterface(kPeerLimit);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 18u);
  EXPECT_EQ((*entries)[6].name, "detect");
  EXPECT_EQ((*entries)[6].format,
            "base:{} bi:%lnum% | detected:%num% algorithms_selected:%num% geometry_selected:%num% option:%str% ");
  for (size_t i = 0; i < entries->size(); ++i) {
    SCOPED_TRACE((*entries)[i].name);
    EXPECT_EQ((*entries)[i].name, flashDriverReceiveDefs[i].name);
    EXPECT_EQ((*entries)[i].format, flashDriverReceiveDefs[i].format);
  }
}

}  // namespace
