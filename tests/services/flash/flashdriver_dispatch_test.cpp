// Request dispatch: bodies written out by hand for requests of each shape
// (plain, request fields after the bar, arrays, EInfo, 64-bit values) and
// the replies and log lines they must get; the resolution of ids, 8-bit
// flags and values, missing fields, requests without a reply, and the trace
// scope around each handler. The host's mirror dispatches the same way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"
#include "varlo.h"

namespace {

using flash_test::ClientWithPeer;
using flash_test::kPeerLimit;
using flash_test::LineLog;
using flash_test::ServerWithPeer;
using flash_test::SlotReplies;
using flash_test::Value;

Value num(uint64_t n) { return Value::num(n); }
Value str(const char* t) { return Value::str(t); }
Value record(std::vector<Value> items) { return Value::list(Value::Kind::Record, std::move(items)); }
// The count is given apart from the elements, as in the body's text, where an array is a record of
// a count and its data. Nothing here makes the two agree.
Value array(uint32_t count, std::vector<Value> elements) {
  return record({num(count), Value::list(Value::Kind::Array, std::move(elements))});
}

// The endpoint of Joined with its logs collected; requests from the peer
// with hand-written bodies.
template <class Joined>
class Dispatching : public ::testing::Test {
 protected:
  void SetUp() override {
    j.endpoint->setLog(&log);
    // Must come before the first request, because a request without an explicit id uses the one
    // that the endpoint announced for the name.
    j.negotiate();
    log.lines.clear();
  }
  // `log` is declared after `j` and so is destroyed before it. Without this reset the endpoint
  // would hold a pointer to a dead log while it is torn down.
  void TearDown() override { j.endpoint->setLog(nullptr); }

  // The values are the reply fields in the order of the format, without the request fields between
  // them. Assigning replaces any answers left from an earlier request in the same test.
  void answer(std::vector<Value> values) {
    j.endpoint->slot.replies.mode = SlotReplies::Mode::Answer;
    j.endpoint->slot.replies.answers.assign(values.begin(), values.end());
  }

  // Sends "name fields" under the id the endpoint announced for the name
  // (or under `id`) and returns the reply's body.
  std::string request(const std::string& name, const std::string& fields, std::optional<int32_t> id = std::nullopt) {
    wirepeer::Packet p = message(name, fields, id, STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT);
    std::optional<wirepeer::Packet> reply = j.peer.request(p, kPeerLimit);
    // An EXPECT and a marker string, not an ASSERT, because a fatal assertion can't be used in a
    // function that returns a value. The marker also keeps a missing reply distinct from an empty
    // one, which some tests expect.
    EXPECT_TRUE(reply.has_value());
    if (!reply) return "<no reply>";
    const wirepeer::AsciiBody body = wirepeer::parseAscii(reply->text());
    EXPECT_TRUE(body.ok()) << body.error;
    return std::string(reply->text());
  }

  wirepeer::Packet message(const std::string& name, const std::string& fields, std::optional<int32_t> id,
                           uint32_t flags) {
    wirepeer::Packet p = j.peer.newMessage(STP_MSG_ASCII, id ? *id : j.peer.sendId(name), flags);
    // The name is written even when an explicit id is given, so a test can pair a name with an id
    // that doesn't belong to it.
    const std::string text = name + " " + fields;
    p.body.assign(text.begin(), text.end());
    return p;
  }

  // Holds the request values of the latest call alone, so a reference taken from it shouldn't be
  // kept across another request. `calls` keeps growing over the whole test.
  const std::vector<Value>& inputs() const { return j.endpoint->slot.record.inputs; }
  const std::vector<std::string>& calls() const { return j.endpoint->slot.calls; }

  Joined j;
  LineLog log;
};

using ServiceDispatch = Dispatching<ServerWithPeer>;
using MirrorDispatch = Dispatching<ClientWithPeer>;

// ---- Bodies by hand ---------------------------------------------------------------------------

TEST_F(ServiceDispatch, PlainRequest) {
  answer({num(512)});
  // 512 is 0x200. The log lines below show the same fields without the zero padding that the body
  // uses for bi, and without its trailing space.
  EXPECT_EQ(request("get_agent_size", "bi:0x000000002 "), "size:0x200 ");
  EXPECT_EQ(calls(), std::vector<std::string>{"get_agent_size"});
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"RECV: get_agent_size: bi:0x2\n", "REPLY: get_agent_size: size:0x200\n"}));
}

TEST_F(ServiceDispatch, EInfoAnd64BitReply) {
  // The string holds quotes and a newline to show the two renderings: escaped in the reply's body,
  // raw in the log line. The 64-bit crc is padded to nine digits, 0x0ffffffff, while the 32-bit id
  // is not.
  answer({record({num(0xffffffff), str("no \"chip\"\n")}), num(0xffffffff)});
  EXPECT_EQ(request("block_crc", "bi:0x000000003 block:0x2 einfo_set:0x1 "),
            "einfo:{ id:0xffffffff str:\"no \\\"chip\\\"\\n\"  } crc:0x0ffffffff ");
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "RECV: block_crc: bi:0x3, block:0x2, einfo_set:0x1\n",
                           "REPLY: block_crc: einfo:{id:0xffffffff str:\"no \"chip\"\n\"}, crc:0xffffffff\n"}));
}

TEST_F(ServiceDispatch, RequestFieldsAfterTheBarAreReadAndNotAnswered) {
  answer({num(1), num(1), num(0)});
  EXPECT_EQ(request("find_chip_in_db",
                    "ti:0x100000000 bank:0x1 algorithms_in:0x1 geometry_in:0x0 userdir:\"/u\" sitedir:null "
                    "sitedefaultdir:\"/d \\\\x\" "),
            "device_detected:0x1 algorithms_selected:0x1 geometry_selected:0x0 ");
  // Ten parameters less three replies leave seven inputs, numbered in the order of the format.
  EXPECT_EQ(inputs().size(), 7u);
  // Bit 32 is the lowest bit that a 32-bit read would lose, so a truncated ti would show up as 0.
  EXPECT_EQ(inputs()[0].number, 1ull << 32);
  EXPECT_EQ(inputs()[2].number, 1u);  // algorithms_in
  EXPECT_EQ(inputs()[3].number, 0u);  // geometry_in
  EXPECT_EQ(inputs()[4].text, "/u");
  // null must stay a null pointer and not turn into an empty string.
  EXPECT_FALSE(inputs()[5].text.has_value());
  // The body holds two backslashes, which are read as one, and the space inside the quotes doesn't
  // end the value.
  EXPECT_EQ(inputs()[6].text, "/d \\x");

  answer({str("v1"), record({num(0), str("")})});
  EXPECT_EQ(request("driver_version", "bi:0x000000001 size:0x40 einfo_set:0x1 "),
            "str:\"v1\" einfo:{ id:0x0 str:\"\"  } ");
  EXPECT_EQ(inputs()[1].number, 0x40u);  // size
  EXPECT_EQ(inputs()[2].number, 1u);     // einfo_set
}

TEST_F(ServiceDispatch, ArraysInRequestAndReply) {
  answer({num(1), str(nullptr)});
  EXPECT_EQ(request("driver_valid", "bi:0x000000001 arch_info:{ count:0x2 data:(0x2 )[ 0xdeadbeef 0x0  ]  } "),
            "valid:0x1 err_msg:null ");
  ASSERT_EQ(inputs().size(), 2u);
  EXPECT_EQ(inputs()[1].items[0].number, 2u);
  ASSERT_EQ(inputs()[1].items[1].items.size(), 2u);
  EXPECT_EQ(inputs()[1].items[1].items[0].number, 0xdeadbeefu);

  // The reply's count comes from the answer, 2, and not from the requested size of 0x10.
  answer({array(2, {num(1), num(0xff)}), record({num(5), str("Unimplemented driver function read array")})});
  EXPECT_EQ(request("read_array", "bi:0x000000001 address:{ 0x0c0000000  } size:0x10 einfo_set:0x1 "),
            "data:{ count:0x2 data:(0x2 )[ 0x1 0xff  ]  } einfo:{ id:0x5 str:\"Unimplemented driver function read "
            "array\"  } ");
  EXPECT_EQ(inputs()[1].number, 0xc0000000u);  // address
  EXPECT_EQ(inputs()[2].number, 0x10u);
  EXPECT_EQ(inputs()[3].number, 1u);  // einfo_set, after the bar
}

TEST_F(ServiceDispatch, CountsLargerThanTheBodyHolds) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  // The body claims 0x7fffffff elements but holds two. The count handed to the slot must be cut
  // down, or a handler that trusts it would read far past the data.
  request("driver_valid", "bi:0x000000001 arch_info:{ count:0x7fffffff data:(0x7fffffff )[ 0x5 0x6  ]  } ");
  ASSERT_EQ(inputs().size(), 2u);
  const Value& arch = inputs()[1];  // the count, and the elements up to it, as the slot got them
  EXPECT_GE(arch.items[0].number, 2u);
  // A loose bound: the test accepts a count somewhat above the two elements present, as long as
  // that many can be read, which the next check shows.
  EXPECT_LE(arch.items[0].number, 64u);
  EXPECT_EQ(arch.items[1].items.size(), arch.items[0].number);
  EXPECT_EQ(arch.items[1].items[1].number, 6u);

  // Here the two counts disagree: 0x40000000 in the field, 1 in the data. The slot must see 1, the
  // number of elements there are.
  request("program_direct", "bi:0x000000001 buffer:{ count:0x40000000 data:(0x1 )[ 0x5  ]  } einfo_set:0x0 ");
  EXPECT_EQ(inputs()[2].items[0].number, 1u);
}

TEST_F(ServiceDispatch, EInfoLeftAloneIsAnsweredCleared) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  EXPECT_EQ(request("start_block_erase", "bi:0x000000001 block:0x0 einfo_set:0x1 "), "einfo:{ id:0x0 str:null  } ");
  // The request leaves out its buffer too, and `good`, which the handler never writes, is answered
  // as 0.
  EXPECT_EQ(request("verify", "bi:0x000000001 block:0x0 einfo_set:0x0 "), "einfo:{ id:0x0 str:null  } good:0x0 ");
}

// ---- Fields as read ----------------------------------------------------------------------------

TEST_F(ServiceDispatch, FlagsReadAs0Or1AndAreLoggedSo) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  // 0x100 has a zero low byte, so plain narrowing to eight bits would give 0. The expected 1 shows
  // that the value is tested against zero before it is narrowed; 0x5 below shows that it isn't
  // passed on as 5.
  request("start_block_erase", "bi:0x000000001 block:0x7 einfo_set:0x100 ");
  ASSERT_EQ(inputs().size(), 3u);
  EXPECT_EQ(inputs()[2].number, 1u);
  EXPECT_EQ(log.lines.at(0), "RECV: start_block_erase: bi:0x1, block:0x7, einfo_set:0x1\n");
  request("start_block_erase", "bi:0x000000001 block:0x7 einfo_set:0x5 ");
  EXPECT_EQ(inputs()[2].number, 1u);
}

TEST_F(ServiceDispatch, MissingFieldsReadAsZeroNullAndAddress0) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  EXPECT_EQ(request("detect", "bi:0x000000007 "), "detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ");
  ASSERT_EQ(inputs().size(), 3u);
  EXPECT_EQ(inputs()[0].number, 0u);  // base
  EXPECT_FALSE(inputs()[2].text.has_value());
  // The log prints the missing option as "" although the slot got a null pointer, so the log alone
  // can't tell the two apart.
  EXPECT_EQ(log.lines.at(0), "RECV: detect: base:0000000000000000, bi:0x7, option:\"\"\n");

  request("copy_to_flash", "");
  EXPECT_EQ(calls().back(), "copy_to_flash");
  for (const Value& v : inputs()) EXPECT_EQ(v.number, 0u);
}

TEST_F(ServiceDispatch, FieldsOutOfOrderAreFound) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  request("detect", "option:\"o\" bi:0x000000007 base:{ 0x000001000  } ");
  ASSERT_EQ(inputs().size(), 3u);
  // The inputs follow the format's order, base, bi, option, whatever the order in the body.
  EXPECT_EQ(inputs()[0].number, 0x1000u);
  EXPECT_EQ(inputs()[1].number, 7u);
  EXPECT_EQ(inputs()[2].text, "o");
}

// ---- Which handler --------------------------------------------------------------------------------

TEST_F(ServiceDispatch, IdMinus1IsResolvedByTheNameToken) {
  answer({num(40)});
  EXPECT_EQ(request("get_detect_rank", "", -1), "rank:0x28 ");
  EXPECT_EQ(calls(), std::vector<std::string>{"get_detect_rank"});
  EXPECT_EQ(log.lines.at(0), "RECV: get_detect_rank: \n");
}

TEST_F(ServiceDispatch, UnknownIdsAndNamesGetAnEmptyReplyAndNoHandler) {
  // The name exists but the id doesn't, and the name doesn't rescue it; the same goes for -2
  // below. With -1 the name decides, and there it is unknown.
  EXPECT_EQ(request("get_detect_rank", "", 18), "");
  EXPECT_EQ(request("no_such_request", "bi:0x000000001 ", -1), "");
  EXPECT_EQ(request("get_detect_rank", "", -2), "");
  EXPECT_TRUE(calls().empty());
  // Not even a RECV line is written when no handler is found.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ServiceDispatch, AMessageThatIsNoRequestIsHandledWithoutReply) {
  answer({num(512)});
  wirepeer::Packet p = message("get_agent_size", "bi:0x000000002 ", std::nullopt, STP_FLAG_ONE_WAY);
  ASSERT_NE(j.peer.send(p), 0);  // in process the endpoint handles it before send returns
  EXPECT_EQ(calls(), std::vector<std::string>{"get_agent_size"});
  EXPECT_EQ(log.lines, std::vector<std::string>{"RECV: get_agent_size: bi:0x2\n"});
  // A reply would carry the request's sequence number in `inReplyTo`, so its absence from all
  // received packets shows that none was sent.
  for (const wirepeer::Packet& got : j.peer.received()) EXPECT_NE(got.header.inReplyTo, p.header.seq);
}

TEST_F(ServiceDispatch, EachHandlerRunsInOneTraceScope) {
  // Depths are compared with this starting value, not with 0, so scopes already open don't matter.
  // If the action never ran, `inside` would stay 0 and the first check would fail.
  const uint32_t before = varlo_stack_scope.depth;
  uint32_t inside = 0;
  j.endpoint->slot.action = [&](const std::string&) { inside = varlo_stack_scope.depth; };
  request("get_flash_type", "bi:0x000000001 ");
  EXPECT_EQ(inside, before + 1);
  EXPECT_EQ(varlo_stack_scope.depth, before);
}

// ---- The mirror ----------------------------------------------------------------------------------

TEST_F(MirrorDispatch, NestedRequestWithAnEightBitValueAndFlag) {
  answer({record({num(0), str(nullptr)}), num(0xdeadbeef)});
  // Both odd values exceed eight bits but are read differently: 0x120 as a value gives 0x20, 0x100
  // as a flag gives 1.
  EXPECT_EQ(request("target_read", "ti:0x000000001 address:{ 0x0c3f90004  } bits:0x120 einfo_set:0x100 "),
            "einfo:{ id:0x0 str:null  } val:0x0deadbeef ");
  ASSERT_EQ(inputs().size(), 4u);
  EXPECT_EQ(inputs()[1].number, 0xc3f90004u);
  EXPECT_EQ(inputs()[2].number, 0x20u);  // bits: an 8-bit value keeps its low 8 bits
  EXPECT_EQ(inputs()[3].number, 1u);     // einfo_set: a flag
  EXPECT_EQ(log.lines.at(0), "RECV: target_read: ti:0x1, address:00000000c3f90004, bits:0x20, einfo_set:0x1\n");
}

TEST_F(MirrorDispatch, AgentDescriptorAndTheRequestFieldAfterTheBar) {
  j.endpoint->slot.replies.mode = SlotReplies::Mode::Leave;
  EXPECT_EQ(request("target_run",
                    "ti:0x000000001 agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x0400000e0  } "
                    "agent_size:0xe2 safe_begin:{ 0x040000000  } safe_length:0x200 wait_cycle_begin_off:0x4 "
                    "wait_cycle_size:0x8 timeout_ms:0x4e20  } einfo_set:0x1 "),
            "einfo:{ id:0x0 str:null  } ");
  ASSERT_EQ(inputs().size(), 3u);
  // The descriptor is recorded as one input with eight items. Item 1 is finish_addr and item 7 is
  // timeout_ms, where 0x4e20 is 20000.
  ASSERT_EQ(inputs()[1].items.size(), 8u);
  EXPECT_EQ(inputs()[1].items[1].number, 0x400000e0u);
  EXPECT_EQ(inputs()[1].items[7].number, 20000u);

  // With the slot leaving its replies alone, the array is answered as empty, with a count of 0,
  // although 0x10 bytes were asked for.
  EXPECT_EQ(request("target_readarray8", "ti:0x000000001 address:{ 0x040000000  } size:0x10 einfo_set:0x1 "),
            "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(inputs()[3].number, 1u);  // einfo_set
}

}  // namespace
