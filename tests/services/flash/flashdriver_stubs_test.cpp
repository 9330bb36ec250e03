// The nested requests of the service: request bodies and log lines written
// out by hand for stubs of each shape, the reply fields as the stubs read
// them (8-bit flags, 16-bit values, missing fields, counts larger than the
// body holds), and what a caller sees when a send is refused or its reply
// never comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"
#include "varlo.h"

namespace {

using flash_test::address;
using flash_test::LineLog;
using flash_test::PeerJoined;
using flash_test::ServerWithPeer;
using flash_test::TestServer;
using flash_test::wide;

// The service's endpoint negotiated with the peer, its logs collected; the
// peer answers the next nested request of a name with a reply body given
// by hand and keeps the request's body.
class Stubs : public ::testing::Test {
 protected:
  // Whatever was logged up to the end of negotiation is dropped, so log.lines.at(0) in a test is
  // the SEND line of its first stub.
  void SetUp() override {
    s.endpoint->setLog(&log);
    s.negotiate();
    log.lines.clear();
  }
  // The log is declared after s and so destroyed before it. Detaching it here keeps the endpoint
  // from holding a pointer to a dead log while s is torn down.
  void TearDown() override { s.endpoint->setLog(nullptr); }

  // Name and reply are captured by value because the handler runs later, inside the stub's call.
  // Bodies are appended as requests arrive, so a test with several answers compares one vector in
  // call order. A request body opens with its message name, but the reply is given without one and
  // starts at its first field.
  void answer(const std::string& name, const std::string& reply) {
    s.peer.handle(name, [this, name, reply](const wirepeer::Packet& message, wirepeer::Packet* out) {
      bodies.emplace_back(message.text());
      const wirepeer::AsciiBody body = wirepeer::parseAscii(message.text());
      EXPECT_TRUE(body.ok()) << body.error;
      EXPECT_EQ(body.nameToken(), name);
      if (out) out->body.assign(reply.begin(), reply.end());
    });
  }

  ServerWithPeer s;
  LineLog log;
  std::vector<std::string> bodies;
  STPStatus status;
};

// ---- Bodies by hand -------------------------------------------------------------------------

TEST_F(Stubs, PlainRequestAndItsLines) {
  answer("get_bi", "bi:0x000000007 ");
  // The start value differs from the reply, so the 7 checked below can have come from the reply
  // alone.
  uint64_t bi = 99;
  s.endpoint->send_get_bi(1, 0, &bi, nullptr, &status);
  EXPECT_TRUE(status.ok());
  // The 64-bit ti is written with at least nine hex digits, the 32-bit bank without padding. The
  // log line pads neither.
  EXPECT_EQ(bodies, std::vector<std::string>{"get_bi ti:0x000000001 bank:0x0 "});
  EXPECT_EQ(bi, 7u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"SEND: get_bi: ti:0x1, bank:0x0\n", "RECV: get_bi: bi:0x7\n"}));
}

TEST_F(Stubs, NoRequestFieldsAndNoReplyFields) {
  answer("svc_flash_version", "version:0x3 ");
  answer("bank_clear", "");
  int32_t version = 0;
  s.endpoint->send_svc_flash_version(&version, nullptr, &status);
  s.endpoint->send_bank_clear(5, nullptr, &status);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(version, 3);
  // A request without fields is still its name and one space. In the log, an empty field list
  // leaves just the message name and the colon.
  EXPECT_EQ(bodies, (std::vector<std::string>{"svc_flash_version ", "bank_clear bi:0x000000005 "}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"SEND: svc_flash_version: \n", "RECV: svc_flash_version: version:0x3\n",
                                      "SEND: bank_clear: bi:0x5\n", "RECV: bank_clear: \n"}));
}

TEST_F(Stubs, AddressesAnd64BitValues) {
  answer("target_write", "einfo:{ id:0xffffffff str:\"bus \\\"error\\\"\"  } ");
  EInfo einfo{};
  // Both wide arguments need more than 32 bits: the address has all 64 set, and data is 2^32 + 2.
  // The body writes the address as a braced record with a 0x prefix, while the log prints its 16
  // digits bare.
  s.endpoint->send_target_write(1, address(~uint64_t{0}), 32, 0x100000002, 1, &einfo, nullptr, &status);
  EXPECT_EQ(bodies, std::vector<std::string>{
                        "target_write ti:0x000000001 address:{ 0xffffffffffffffff  } bits:0x20 data:0x100000002 "
                        "einfo_set:0x1 "});
  // The id travels as an unsigned number and is stored in a signed 32-bit field, so 0xffffffff
  // comes back as -1.
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.str, "bus \"error\"");
  EXPECT_EQ(log.lines.at(0),
            "SEND: target_write: ti:0x1, address:ffffffffffffffff, bits:0x20, data:0x100000002, einfo_set:0x1\n");
  // The escapes belong to the body alone: the log line shows the text with its inner quotes as
  // they are.
  EXPECT_EQ(log.lines.at(1), "RECV: target_write: einfo:{id:0xffffffff str:\"bus \"error\"\"}\n");
  einfo.destroy();
}

TEST_F(Stubs, RequestFieldAfterTheBarAndAnArrayReply) {
  answer("target_readarray8", "data:{ count:0x2 data:(0x2 )[ 0x1 0x2  ]  } einfo_set:0x0 einfo:{ id:0x0 str:null  } ");
  FlashDriverArray8 data{};
  EInfo einfo{};
  // The format lists einfo_set after the bar, among the reply fields, yet the stub takes it as an
  // argument and sends it in the request. The RECV line leaves out the einfo_set that the reply
  // carries.
  s.endpoint->send_target_readarray8(1, address(0x40000000), 16, &data, 1, &einfo, nullptr, &status);
  EXPECT_EQ(bodies, std::vector<std::string>{
                        "target_readarray8 ti:0x000000001 address:{ 0x040000000  } size:0x10 einfo_set:0x1 "});
  ASSERT_EQ(data.count, 2);
  EXPECT_EQ(data.data[1], 2);
  // A null text in the reply stays a null pointer for the caller, although the log prints it as an
  // empty string.
  EXPECT_EQ(einfo.str, nullptr);
  EXPECT_EQ(log.lines.at(0), "SEND: target_readarray8: ti:0x1, address:0000000040000000, size:0x10, einfo_set:0x1\n");
  EXPECT_EQ(log.lines.at(1), "RECV: target_readarray8: data:{count:0x2 data:0x1, 0x2, }, einfo:{id:0x0 str:\"\"}\n");
  data.destroy();
}

TEST_F(Stubs, RecordsInTheRequest) {
  answer("target_run", "einfo:{ id:0x0 str:\"\"  } ");
  answer("set_arch_info", "");
  answer("print_string", "");
  EInfo einfo{};
  // The numbers are distinct so that swapped fields would show in the body: 226 is 0xe2, 512 is
  // 0x200 and 20000 is 0x4e20. The addresses become records nested within the agent record.
  const AgentDescriptor agent{address(0x40000000), address(0x400000e0), 226, address(0x40000000), 512, 4, 8, 20000};
  s.endpoint->send_target_run(1, agent, 1, &einfo, nullptr, &status);
  uint32_t words[] = {1, 0xffffffff};
  s.endpoint->send_set_arch_info(2, FlashDriverArray32{2, words}, nullptr, &status);
  // Bank -1 is written as its 32-bit pattern, 0xffffffff, and the line break in the text as a
  // backslash and an n, which keeps the body on one line.
  s.endpoint->send_print_string(0, -1, "a\nb", 1, 0, nullptr, &status);
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "target_run ti:0x000000001 agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x0400000e0  } "
                        "agent_size:0xe2 safe_begin:{ 0x040000000  } safe_length:0x200 wait_cycle_begin_off:0x4 "
                        "wait_cycle_size:0x8 timeout_ms:0x4e20  } einfo_set:0x1 ",
                        "set_arch_info bi:0x000000002 arch_info:{ count:0x2 data:(0x2 )[ 0x1 0xffffffff  ]  } ",
                        "print_string ti:0x000000000 bank:0xffffffff str:\"a\\nb\" error:0x1 verbose_only:0x0 "}));
  // An empty text in the reply arrives as an empty string, not as null.
  EXPECT_STREQ(einfo.str, "");
  einfo.destroy();
  EXPECT_EQ(log.lines.at(0),
            "SEND: target_run: ti:0x1, agent:{start_addr:0000000040000000 finish_addr:00000000400000e0 "
            "agent_size:0xe2 safe_begin:0000000040000000 safe_length:0x200 wait_cycle_begin_off:0x4 "
            "wait_cycle_size:0x8 timeout_ms:0x4e20}, einfo_set:0x1\n");
}

// ---- Reply fields as read -------------------------------------------------------------------

TEST_F(Stubs, FlagsBecome1And16BitValuesKeepTheirLowBits) {
  answer("is_bank_setup", "setup:0x2 ");
  answer("f2_block_count", "count:0x12345 ");
  // 0x100 has its low eight bits clear, so a flag cut down to uint8_t before the test for zero
  // would read as 0. The expected 1 shows that the whole number is tested.
  answer("is_big_endian", "big_endian:0x100 ");
  uint8_t setup = 0;
  uint16_t count = 0;
  uint8_t big = 0;
  s.endpoint->send_is_bank_setup(1, &setup);
  s.endpoint->send_f2_block_count(1, &count);
  s.endpoint->send_is_big_endian(1, &big);
  EXPECT_EQ(setup, 1);
  // 0x12345 does not fit 16 bits; the top digit is lost and 0x2345 remains.
  EXPECT_EQ(count, 0x2345);
  EXPECT_EQ(big, 1);
}

TEST_F(Stubs, MissingReplyFieldsReadAsZeroNullAndAddress0) {
  answer("f2_block_address", "other:0x1 ");
  answer("get_cpu_string", "");
  answer("target_ptr_bits", "bits:0x20 ");
  // The variables start with other values, so a missing field has to be written over, not just
  // skipped. This differs from a refused send, which leaves the address as it was.
  GAdr a = address(0x1234);
  char* cpu = nullptr;
  EInfo einfo{3, nullptr};
  int32_t bits = 0;
  s.endpoint->send_f2_block_address(1, 2, &a);
  s.endpoint->send_get_cpu_string(1, &cpu);
  s.endpoint->send_target_ptr_bits(1, 1, &einfo, &bits);
  EXPECT_EQ(wide(a), 0u);
  EXPECT_EQ(cpu, nullptr);
  EXPECT_EQ(einfo.id, 0);
  // The absent einfo before it does not stop bits from being read.
  EXPECT_EQ(bits, 0x20);
}

TEST_F(Stubs, TextsArriveAsNewCopies) {
  answer("get_cpu_string", "cpu_string:\"e200z0h \\\"VLE\\\"\" ");
  char* cpu = nullptr;
  s.endpoint->send_get_cpu_string(1, &cpu);
  EXPECT_STREQ(cpu, "e200z0h \"VLE\"");
  // The text is the caller's own and goes back through the allocation hook.
  gen_hook_free(cpu);
}

TEST_F(Stubs, CountsLargerThanTheBodyHolds) {
  // The claimed count would need about 8 GiB of 32-bit words, though the body holds one element.
  // In the second reply the record's count and the array's own count disagree, and the three
  // elements present decide.
  answer("get_arch_info", "arch_info:{ count:0x7fffffff data:(0x7fffffff )[ 0x5 ]  } ");
  answer("get_block_buffer", "buffer:{ count:0x40000000 data:(0x3 )[ 0x1 0x2 0x3 ]  } bytes_copied:0x40000000 ");
  FlashDriverArray32 words{};
  FlashDriverArray8 bytes{};
  int32_t copied = 0;
  s.endpoint->send_get_arch_info(1, &words);
  s.endpoint->send_get_block_buffer(1, 0, &bytes, &copied);
  // What the body can hold bounds the storage, and the count the storage.
  ASSERT_NE(words.data, nullptr);
  EXPECT_GE(words.count, 1);
  EXPECT_LE(words.count, 64);
  EXPECT_EQ(words.data[0], 5u);
  // Reading the last element shows that the reported count lies within the storage. If there is
  // room beyond the one value sent, it must be zeroed.
  EXPECT_EQ(words.data[words.count - 1], words.count == 1 ? 5u : 0u);
  EXPECT_EQ(bytes.count, 3);
  EXPECT_EQ(bytes.data[2], 3);
  EXPECT_EQ(copied, 0x40000000);  // a plain number is passed on as it came
  words.destroy();
  bytes.destroy();
}

// ---- Sends refused, replies lost ----------------------------------------------------------

// The caller's variables after a failed request: cleared, addresses as they
// were; the scope and busy depth as before the call.
struct Outputs {
  EInfo einfo{7, nullptr};
  uint64_t val = 9;
  // An address that must not be read or freed: the stub may only overwrite it with null.
  char* cpu = reinterpret_cast<char*>(1);
  GAdr base = address(~uint64_t{0});
  FlashDriverArray8 data{3, nullptr};

  // Between them the four sends cover the kinds of output: a record, a number, a text, an address
  // and an array.
  void send(FlashDriver_server_Impl& e, STPStatus* status) {
    e.send_target_read(1, address(0x10), 32, 1, &einfo, &val, nullptr, status);
    e.send_get_cpu_string(1, &cpu, nullptr, status);
    e.send_get_base_address(1, &base, nullptr, status);
    e.send_target_readarray8(1, address(0x10), 4, &data, 1, &einfo, nullptr, status);
  }
  void expectCleared() const {
    EXPECT_EQ(einfo.id, 0);
    EXPECT_EQ(einfo.str, nullptr);
    EXPECT_EQ(val, 0u);
    EXPECT_EQ(cpu, nullptr);
    // The address is the exception among the outputs: it keeps its all-ones start value.
    EXPECT_EQ(wide(base), ~uint64_t{0});
    EXPECT_EQ(data.count, 0);
    EXPECT_EQ(data.data, nullptr);
  }
};

TEST(StubRefusals, BeforeNegotiation) {
  ServerWithPeer s;
  LineLog log;
  s.endpoint->setLog(&log);
  const uint32_t scope = varlo_stack_scope.depth;
  STPStatus status;
  Outputs out;
  out.send(*s.endpoint, &status);
  out.expectCleared();
  EXPECT_EQ(status.code, STP_STATUS_INVALID);
  EXPECT_STREQ(status.text, "Attempted send before negotiation is complete.");
  // The refusal is logged in place of a SEND line, with the same text that the status carries.
  EXPECT_EQ(log.lines.at(0), "SEND FAILED: target_read (Attempted send before negotiation is complete.)\n");
  EXPECT_EQ(varlo_stack_scope.depth, scope);
  EXPECT_EQ(s.endpoint->getBusyDepth(), 0u);
  // The refusal is made on this side, before anything reaches the peer.
  EXPECT_TRUE(s.peer.received().empty());
  s.endpoint->setLog(nullptr);
}

TEST(StubRefusals, AMessageThePeerDoesNotReceive) {
  wirepeer::Interface iface = flash_test::peerAsHost();
  // The row is removed before the peer is joined, so the announcement already lacks the name and
  // the endpoint can refuse the send by itself.
  std::erase_if(iface.receives, [](const wirepeer::MessageRow& r) { return r.name == "get_cpu_string"; });
  PeerJoined<TestServer> s(iface, 1, 2);
  s.negotiate();
  STPStatus status;
  char* cpu = reinterpret_cast<char*>(1);
  s.endpoint->send_get_cpu_string(1, &cpu, nullptr, &status);
  EXPECT_EQ(cpu, nullptr);
  EXPECT_EQ(status.code, STP_STATUS_UNSUPPORTED);
  uint64_t ti = 0;
  s.peer.handle("get_ti", [](const wirepeer::Packet&, wirepeer::Packet* out) {
    const std::string reply = "ti:0x100000000 ";
    out->body.assign(reply.begin(), reply.end());
  });
  s.endpoint->send_get_ti(1, &ti, nullptr, &status);  // the neighbour rows keep their ids
  EXPECT_TRUE(status.ok());
  // The reply is 2^32, which would read as 0 if it were cut to 32 bits.
  EXPECT_EQ(ti, 1ull << 32);
}

TEST_F(Stubs, TheConnectionClosesWhileTheReplyIsAwaited) {
  // The peer closes the connection from within its handler, so the request has arrived but its
  // reply can no longer be delivered. The stub must then return with an error instead of waiting
  // on.
  s.peer.handle("target_read", [this](const wirepeer::Packet&, wirepeer::Packet*) { s.transport->close(); });
  const uint32_t scope = varlo_stack_scope.depth;
  EInfo einfo{7, nullptr};
  uint64_t val = 9;
  s.endpoint->send_target_read(1, address(0x10), 32, 1, &einfo, &val, nullptr, &status);
  EXPECT_EQ(status.code, STP_STATUS_CLOSED);
  EXPECT_STREQ(status.text, "[awaitResponse]: connection closed while waiting to receive response");
  EXPECT_EQ(einfo.id, 0);
  EXPECT_EQ(val, 0u);
  Outputs out;  // and the sends after it are refused
  out.send(*s.endpoint, &status);
  out.expectCleared();
  EXPECT_EQ(status.code, STP_STATUS_CLOSED);
  // Failed sends must unwind as successful ones do; a depth left raised here would carry over into
  // later calls.
  EXPECT_EQ(varlo_stack_scope.depth, scope);
  EXPECT_EQ(s.endpoint->getBusyDepth(), 0u);
}

TEST_F(Stubs, EachSendRunsInOneTraceScope) {
  uint32_t inside = 0;
  // The handler runs while the stub is still waiting, so the depth it reads is the one inside the
  // call.
  s.peer.handle("mark_bank_setup",
                [&](const wirepeer::Packet&, wirepeer::Packet*) { inside = varlo_stack_scope.depth; });
  const uint32_t before = varlo_stack_scope.depth;
  s.endpoint->send_mark_bank_setup(1, nullptr, &status);
  EXPECT_EQ(inside, before + 1);
  EXPECT_EQ(varlo_stack_scope.depth, before);
}

}  // namespace
