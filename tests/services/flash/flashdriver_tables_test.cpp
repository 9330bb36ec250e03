// The interface description of both ends: the message tables (names, ids,
// flags and format strings written out by hand), the names the endpoints
// take, the announcement each end negotiates with, the interface reply with
// every format, and the ids that negotiation gives the outgoing rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

using flash_test::ClientWithPeer;
using flash_test::kPeerLimit;
using flash_test::PeerJoined;
using flash_test::ServerWithPeer;
using flash_test::TestClient;
using flash_test::TestServer;

// The position of a name is its expected id, so detect is 6. Order is by byte value, in which an
// underscore comes before lower-case letters: block_erase_done stands ahead of block_erased. A
// name added in the middle moves the ids of those after it, including the index 6 used in the name
// tests below.
const std::vector<std::string> kRequests = {
    "asynchronous_erase", "blank_map",       "block_crc",      "block_erase_done",
    "block_erased",       "copy_to_flash",   "detect",         "driver_valid",
    "driver_version",     "find_chip_in_db", "get_agent_size", "get_detect_rank",
    "get_flash_type",     "program_direct",  "read_array",     "reset",
    "start_block_erase",  "verify"};

// These are the rows the service sends and the mirror receives, with ids again by position:
// bank_clear is 0, get_ti is 22 and target_read is 43. Tests below use these numbers directly, so
// they have to follow when a name is inserted.
const std::vector<std::string> kNestedRequests = {"bank_clear",
                                                  "block_erase_elapsed_s",
                                                  "block_touched",
                                                  "f2_block_address",
                                                  "f2_block_count",
                                                  "f2_block_offset",
                                                  "f2_block_size",
                                                  "f2_block_valid",
                                                  "f2_device_size",
                                                  "get_agent_start_addr",
                                                  "get_arch_info",
                                                  "get_base_address",
                                                  "get_bi",
                                                  "get_blank_map",
                                                  "get_block_alignment",
                                                  "get_block_buffer",
                                                  "get_block_erase_timeout_s",
                                                  "get_chip_bits",
                                                  "get_cpu_string",
                                                  "get_device_bits",
                                                  "get_page_bytes",
                                                  "get_target_ram_bytes",
                                                  "get_ti",
                                                  "get_timed_block",
                                                  "is_bank_setup",
                                                  "is_big_endian",
                                                  "is_shadow_bank",
                                                  "log_message",
                                                  "mark_bank_setup",
                                                  "print_string",
                                                  "set_arch_info",
                                                  "set_big_endian",
                                                  "set_block_buffer",
                                                  "set_block_erase_timeout_s",
                                                  "set_device_ports",
                                                  "set_ebr",
                                                  "set_erased_val",
                                                  "set_status_message",
                                                  "start_block_timer",
                                                  "svc_flash_version",
                                                  "target_clear_bp",
                                                  "target_pad_addr32",
                                                  "target_ptr_bits",
                                                  "target_read",
                                                  "target_readarray8",
                                                  "target_regread",
                                                  "target_regwrite",
                                                  "target_run",
                                                  "target_set_bp",
                                                  "target_write",
                                                  "target_writearray16",
                                                  "target_writearray32",
                                                  "target_writearray8",
                                                  "unlock_blocks_enabled"};

// Formats of rows of every shape, as the interface gives them.
const std::vector<std::pair<std::string, std::string>> kFormats = {
    {"detect", "base:{} bi:%lnum% | detected:%num% algorithms_selected:%num% geometry_selected:%num% option:%str% "},
    {"get_detect_rank", "| rank:%num% "},
    {"blank_map",
     "bi:%lnum% block:%num% page_bytes:%num% | map:{count:%num% data:*(count)[%num%] } map_bytes:%num% "
     "einfo_set:%num% einfo:{id:%num% str:%str% } "},
    {"find_chip_in_db",
     "ti:%lnum% bank:%num% | device_detected:%num% algorithms_in:%num% geometry_in:%num% algorithms_selected:%num% "
     "geometry_selected:%num% userdir:%str% sitedir:%str% sitedefaultdir:%str% "},
    {"driver_version", "bi:%lnum% | str:%str% size:%num% einfo_set:%num% einfo:{id:%num% str:%str% } "},
    {"bank_clear", "bi:%lnum% "},
    {"svc_flash_version", "| version:%num% "},
    {"target_run",
     "ti:%lnum% agent:{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} safe_length:%num% "
     "wait_cycle_begin_off:%num% wait_cycle_size:%num% timeout_ms:%num% } einfo_set:%num% | "
     "einfo:{id:%num% str:%str% } "},
    {"target_readarray8",
     "ti:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } einfo_set:%num% "
     "einfo:{id:%num% str:%str% } "},
};

// Looks through the service's incoming rows first, then its outgoing ones. No name stands in both
// lists, so the order does not affect the result. The pointer leads into the table itself, and
// null means that neither table has the name.
const STPMessageDef* findRow(const std::string& name) {
  for (int32_t i = 0; i < flashDriverReceiveCount; ++i)
    if (name == flashDriverReceiveDefs[i].name) return &flashDriverReceiveDefs[i];
  for (int32_t i = 0; i < flashDriverSendCount; ++i)
    if (name == flashDriverSendDefs[i].name) return &flashDriverSendDefs[i];
  return nullptr;
}

// Compares one table row by row with the expected names, taking the row's index as its id.
void expectTable(const STPMessageDef* defs, int32_t count, const std::vector<std::string>& names) {
  // A wrong count ends this function here, before the loop could index past the end of names. The
  // calling test goes on, so the other table is still checked.
  ASSERT_EQ(static_cast<size_t>(count), names.size());
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(names[static_cast<size_t>(i)]);
    EXPECT_EQ(defs[i].name, names[static_cast<size_t>(i)]);
    EXPECT_EQ(defs[i].id, i);
    EXPECT_EQ(defs[i].flags, STP_FLAG_REQUEST);
    const std::string format = defs[i].format;
    // A format is empty or closes with a space, in the same way as the message bodies put a space
    // after each field.
    EXPECT_TRUE(format.empty() || format.back() == ' ');
    if (i > 0) {
      // Strictly less, so two rows with the same name fail as well as two in the wrong order.
      EXPECT_LT(std::strcmp(defs[i - 1].name, defs[i].name), 0);
    }
  }
}

TEST(Tables, RowsInByteOrderWithTheirIdsAndFlags) {
  // Receive and send are meant from the service's side: the host's requests come in, the nested
  // requests go out.
  expectTable(flashDriverReceiveDefs, flashDriverReceiveCount, kRequests);
  expectTable(flashDriverSendDefs, flashDriverSendCount, kNestedRequests);
  EXPECT_STREQ(flashDriverInterfaceName, "FlashDriver");
}

TEST(Tables, FormatsAsTheInterfaceGivesThem) {
  for (const auto& [name, format] : kFormats) {
    const STPMessageDef* row = findRow(name);
    // Stops the test on an unknown name, since the next line reads through the pointer.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->format, format) << name;
  }
}

// ---- The endpoints' names -----------------------------------------------------------------------

TEST(EndpointNames, BeforeAndAfterBinding) {
  // Made with a bare new and given up with release() rather than held in a Ref, so that the names
  // can be read before a transport is set.
  TestServer* server = new TestServer;
  EXPECT_STREQ(server->getGroupName(), "FlashDriver");
  EXPECT_EQ(server->getReceiveCount(), 18);
  EXPECT_EQ(server->getSendCount(), 54);
  // With no transport the reference numbers are unknown and print as question marks. Index 6 is
  // detect in the incoming table, and 43 below is target_read in the outgoing one.
  EXPECT_STREQ(server->getReceiveScopeName(6), "FlashDriver[?,?]::msg_detect");
  EXPECT_STREQ(server->getSendScopeName(43), "FlashDriver[?,?]::send_target_read");
  stp_test::TransportRef t;
  // The zeros name no reference numbers, and the endpoint ends up with those of its own side: 2
  // for itself and 1 for the host.
  server->setTransport(t.get(), 0, 0, 0);
  EXPECT_EQ(server->getLocalRN(), 2);
  EXPECT_EQ(server->getRemoteRN(), 1);
  EXPECT_STREQ(server->getDebugName(), "STP__FlashDriver [2,1]");
  EXPECT_STREQ(server->getReceiveScopeName(6), "FlashDriver[2,1]::msg_detect");
  EXPECT_STREQ(server->getSendScopeName(43), "FlashDriver[2,1]::send_target_read");
  // The server is given up before the mirror is bound to the same transport.
  server->release();

  TestClient* mirror = new TestClient;
  mirror->setTransport(t.get(), 0, 0, 0);
  // The mirror uses the two tables the other way round. Counts and scope names swap, so index 43
  // is now a msg_ name and index 6 a send_ name, and its local number 1 comes first.
  EXPECT_EQ(mirror->getReceiveCount(), 54);
  EXPECT_EQ(mirror->getSendCount(), 18);
  EXPECT_STREQ(mirror->getDebugName(), "STP__FlashDriver [1,2]");
  EXPECT_STREQ(mirror->getReceiveScopeName(43), "FlashDriver[1,2]::msg_target_read");
  EXPECT_STREQ(mirror->getSendScopeName(6), "FlashDriver[1,2]::send_detect");
  mirror->release();
}

// ---- Negotiation and the interface reply -------------------------------------------------------------

template <class Joined>
wirepeer::Packet announcementOf(Joined& j) {
  // Negotiates by itself, so callers pass a freshly joined pair and do not negotiate first.
  j.negotiate();
  // The announcement is the control message with id 1; the first one the peer received is
  // returned.
  for (const wirepeer::Packet& p : j.peer.received())
    if (p.header.type == STP_MSG_CONTROL && p.header.id == 1) return p;
  // ADD_FAILURE records the failure without leaving the function, so an empty packet is still
  // returned for the caller to parse.
  ADD_FAILURE() << "no announcement";
  return wirepeer::Packet();
}

// Checks the parsed announcement: the side's name, version stamp "1", no flags and no tags, then
// one message for each expected name with its position as the id.
void expectAnnounced(const wirepeer::Packet& p, const std::string& side, const std::vector<std::string>& names) {
  std::string error;
  const std::optional<wirepeer::Announcement> a = wirepeer::parseNegotiate(p.text(), &error);
  // Without a parsed announcement the checks below would read an empty optional.
  ASSERT_TRUE(a.has_value()) << error;
  EXPECT_EQ(a->name, side);
  EXPECT_EQ(a->vstamp, "1");
  EXPECT_EQ(a->flags, 0u);
  EXPECT_TRUE(a->tags.empty());
  // The sizes must agree before names and msgs are walked with one index.
  ASSERT_EQ(a->msgs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(a->msgs[i].name, names[i]);
    EXPECT_EQ(a->msgs[i].id, static_cast<int32_t>(i));
    EXPECT_EQ(a->msgs[i].flags, STP_FLAG_REQUEST);
  }
}

TEST(Negotiation, TheServiceAnnouncesItsEighteenRequests) {
  ServerWithPeer s;
  const wirepeer::Packet p = announcementOf(s);
  // The opening is compared as literal text to fix the spelling that parsing would hide: the
  // spaces, the empty tag list, the quoted stamp beside unquoted names, and the count 0x12 for 18
  // messages. The rest is checked after parsing.
  const std::string start =
      "name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x12 )[ { id:0x0 name:asynchronous_erase "
      "flags:0x1  } { id:0x1 name:blank_map flags:0x1  } ";
  EXPECT_EQ(std::string(p.text()).substr(0, start.size()), start);
  expectAnnounced(p, "server", kRequests);
}

TEST(Negotiation, TheMirrorAnnouncesTheNestedRequests) {
  ClientWithPeer c;
  // An end announces what it receives, so the mirror lists the nested requests, under the side
  // name client.
  expectAnnounced(announcementOf(c), "client", kNestedRequests);
}

TEST(Negotiation, InterfaceReplyHoldsEveryFormat) {
  ServerWithPeer s;
  s.negotiate();
  const std::optional<std::vector<wirepeer::InterfaceEntry>> entries = s.peer.requestInterface(kPeerLimit);
  ASSERT_TRUE(entries.has_value());
  // The loop below indexes both lists, so a short reply has to stop the test here.
  ASSERT_EQ(entries->size(), kRequests.size());
  for (size_t i = 0; i < kRequests.size(); ++i) {
    EXPECT_EQ((*entries)[i].name, kRequests[i]);
    // Each reply entry is held against the table, which covers all 18 formats. The table in turn
    // is compared with handwritten text for the names in kFormats.
    EXPECT_EQ((*entries)[i].format, flashDriverReceiveDefs[i].format);
  }
  // This end returns just its incoming rows. The four nested names in kFormats, such as bank_clear
  // and target_run, match no entry here and are passed over.
  for (const auto& [name, format] : kFormats) {
    for (const wirepeer::InterfaceEntry& e : *entries) {
      if (e.name == name) {
        EXPECT_EQ(e.format, format);
      }
    }
  }

  // The mirror receives what the service sends, so its reply is compared with the send table. That
  // covers the formats of the nested requests.
  ClientWithPeer c;
  c.negotiate();
  const std::optional<std::vector<wirepeer::InterfaceEntry>> nested = c.peer.requestInterface(kPeerLimit);
  ASSERT_TRUE(nested.has_value());
  ASSERT_EQ(nested->size(), kNestedRequests.size());
  for (size_t i = 0; i < kNestedRequests.size(); ++i)
    EXPECT_EQ((*nested)[i].format, flashDriverSendDefs[i].format) << kNestedRequests[i];
}

TEST(Negotiation, StubsSendTheIdsThePeerAnnounced) {
  wirepeer::Interface iface = flash_test::peerAsHost();
  // The peer's ids are moved far from the table positions. With equal ids, a stub that sent its
  // own row number would pass unnoticed.
  for (size_t i = 0; i < iface.receives.size(); ++i) iface.receives[i].id = static_cast<int32_t>(1000 + i);
  PeerJoined<TestServer> s(iface, 1, 2);
  s.negotiate();
  std::vector<int32_t> ids;
  // The handlers note the id from the header and leave the reply body empty, as the reply's
  // content plays no part here.
  s.peer.handle("get_ti", [&](const wirepeer::Packet& m, wirepeer::Packet*) { ids.push_back(m.header.id); });
  s.peer.handle("bank_clear", [&](const wirepeer::Packet& m, wirepeer::Packet*) { ids.push_back(m.header.id); });
  uint64_t ti = 0;
  s.endpoint->send_get_ti(1, &ti);
  s.endpoint->send_bank_clear(1);
  // get_ti is row 22 and bank_clear row 0, so 1000 + 22 and 1000 + 0 are expected, in the order of
  // the sends.
  EXPECT_EQ(ids, (std::vector<int32_t>{1022, 1000}));
}

}  // namespace
