// The plugin end of the ServiceRouter interface against the independent
// peer playing the router: every stub's tag words and header flags (a
// table of all 24), the values of the fullest ones, the three requests'
// replies, every router message reaching its handler with its values, a
// router whose field table is shifted, refusals before negotiation and an
// unknown id.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen_progenv.h"
#include "indgen.h"
#include "sr_test_support.h"

namespace {

using sr_test::PluginWithRouter;
using sr_test::RecordingPlugin;
using wirepeer::BinaryReader;
using wirepeer::BinaryWriter;
using wirepeer::Packet;

// The kinds that form the low byte of a tag word: 32-bit, 8-bit and 64-bit numbers, strings, and
// nested records, which also carry the lists.
constexpr uint32_t kU32 = 0x24, kU8 = 0x21, kU64 = 0x28, kStr = 0x10, kList = 0x40;
// Shifts the field number above the kind: tag(81, kU32) is 0x5124.
constexpr uint32_t tag(uint32_t number, uint32_t kind) { return number << 8 | kind; }

// Writable arrays rather than literals, since the list holds plain char pointers.
char kA[] = "a";
char kB[] = "b";
char* kTwo[] = {kA, kB};
const SRStringArray kList2{2, kTwo};

// One expected message: call sends it through the stub, and tags and header are what the router
// must then find in the packet. The header value is compared as a whole; in its low digit the
// three requests have 1 and the one-way stubs 2.
struct StubRow {
  const char* name;
  std::function<void(RecordingPlugin&)> call;
  std::vector<uint32_t> tags;  // the top-level tag words, in order
  uint32_t header;
};

// The rows must stay in the order of serviceRouterSendDefs, because the test uses the row index
// both to look up the name there and to work out the expected message id. A new stub needs its row
// at the same position.
const std::vector<StubRow>& stubRows() {
  static const std::vector<StubRow> rows = {
      {"ConnectionAcceptedEvent",
       [](RecordingPlugin& p) { p.send_ConnectionAcceptedEvent(1, 2, true, true); },
       {tag(81, kU32), tag(74, kU32), tag(15, kU8)},
       0x02},
      {"DebugPlugin",
       [](RecordingPlugin& p) { p.send_DebugPlugin("p", true, "gdb", "-q", kList2, true); },
       {tag(65, kStr), tag(30, kU8), tag(25, kStr), tag(26, kStr), tag(24, kList)},
       0x02},
      {"DropServiceConnection",
       [](RecordingPlugin& p) { p.send_DropServiceConnection(3, 4, true); },
       {tag(49, kU32), tag(81, kU32)},
       0x02},
      {"DumpPluginLog",
       [](RecordingPlugin& p) { p.send_DumpPluginLog(5, "why", true, "t", "/h", 1ull << 40, true); },
       {tag(63, kU32), tag(73, kStr), tag(87, kU8), tag(88, kStr), tag(40, kStr), tag(39, kU64)},
       0x22},
      {"GetConnectedPluginInfo",
       [](RecordingPlugin& p) {
         ConnectedPluginInfoList info;
         p.send_GetConnectedPluginInfo(&info);
       },
       {},
       0x01},
      {"GetEnvironmentVariable",
       [](RecordingPlugin& p) {
         char* value = nullptr;
         p.send_GetEnvironmentVariable("HOME", &value);
         // The returned text belongs to the caller and is given back through gen_hook_free.
         gen_hook_free(value);
       },
       {tag(91, kStr)},
       0x21},
      {"LogMessageEvent", [](RecordingPlugin& p) { p.send_LogMessageEvent("m", true); }, {tag(52, kStr)}, 0x02},
      {"NumPersistentServices",
       [](RecordingPlugin& p) {
         int32_t persistent = 0, total = 0;
         p.send_NumPersistentServices(&persistent, &total);
       },
       {},
       0x01},
      {"PersistentService", [](RecordingPlugin& p) { p.send_PersistentService(true, true); }, {tag(61, kU8)}, 0x02},
      {"RegisterServiceList",
       [](RecordingPlugin& p) { p.send_RegisterServiceList(kList2, true); },
       {tag(55, kList)},
       0x02},
      {"ReleaseRN", [](RecordingPlugin& p) { p.send_ReleaseRN(9, true); }, {tag(78, kU32)}, 0x02},
      {"RequestLocation", [](RecordingPlugin& p) { p.send_RequestLocation(true); }, {}, 0x02},
      {"RequestPluginConnect",
       [](RecordingPlugin& p) { p.send_RequestPluginConnect("h", 80, 7, true); },
       {tag(41, kStr), tag(67, kU32), tag(21, kU32)},
       0x02},
      {"RequestPluginIdForService",
       [](RecordingPlugin& p) { p.send_RequestPluginIdForService(7, "svc", "/w", true, true); },
       {tag(21, kU32), tag(80, kStr), tag(94, kStr), tag(85, kU8)},
       0x02},
      {"RequestPluginLaunch",
       [](RecordingPlugin& p) { p.send_RequestPluginLaunch(kList2, 7, true, "/w", true); },
       {tag(17, kList), tag(21, kU32), tag(20, kU8), tag(94, kStr)},
       0x02},
      {"RequestServiceConnection",
       [](RecordingPlugin& p) {
         // The false argument still produces its tag word, tag(57, kU8): a flag is written
         // whatever its value. The final argument puts no field in the body.
         p.send_RequestServiceConnection("svc", 4, kList2, "/w", true, 7, false, true, true, 1234, true);
       },
       {tag(80, kStr), tag(72, kU32), tag(56, kList), tag(94, kStr), tag(50, kU8), tag(19, kU32), tag(57, kU8),
        tag(20, kU8), tag(27, kU8), tag(29, kU32)},
       0x02},
      {"RequestServiceRouterDisconnect",
       [](RecordingPlugin& p) { p.send_RequestServiceRouterDisconnect(true); },
       {},
       0x02},
      {"RequestValueOfNameOnPlugin",
       [](RecordingPlugin& p) { p.send_RequestValueOfNameOnPlugin(2, "cwd", true); },
       {tag(63, kU32), tag(54, kStr)},
       0x02},
      {"ReserveRNBlock", [](RecordingPlugin& p) { p.send_ReserveRNBlock(3, true); }, {tag(22, kU32)}, 0x02},
      {"SetEnvironmentVariable",
       [](RecordingPlugin& p) { p.send_SetEnvironmentVariable("V", "1", true); },
       {tag(91, kStr), tag(90, kStr)},
       0x02},
      {"SetWorkingDir", [](RecordingPlugin& p) { p.send_SetWorkingDir("/w", true); }, {tag(94, kStr)}, 0x02},
      {"ShutdownNow", [](RecordingPlugin& p) { p.send_ShutdownNow("bye", true); }, {tag(84, kStr)}, 0x02},
      {"StartPluginEvent",
       [](RecordingPlugin& p) { p.send_StartPluginEvent(7, true, nullptr, true); },
       {tag(21, kU32), tag(86, kU8), tag(32, kStr)},
       0x02},
      {"ValueOfNameOnPluginResponseEvent",
       [](RecordingPlugin& p) { p.send_ValueOfNameOnPluginResponseEvent(3, 4, "cwd", "/", true); },
       {tag(75, kU32), tag(63, kU32), tag(54, kStr), tag(90, kStr)},
       0x02},
  };
  return rows;
}

// The router answers the three requests, writing under its own numbers.
void answerRequests(PluginWithRouter& j) {
  // Replies are written with theirs(), the router's numbers, so that the plugin has to translate
  // them. The handlers keep a reference to j, so j must outlive any request they answer.
  j.router().handle("NumPersistentServices", [&j](const Packet&, Packet* reply) {
    reply->body = BinaryWriter().putU32(j.theirs("num_persistent"), 2).putU32(j.theirs("num_total"), 5).bytes();
  });
  j.router().handle("GetEnvironmentVariable", [&j](const Packet& m, Packet* reply) {
    // The request was written by the plugin, so it is read with ours() even when the router's
    // table is shifted. A missing name gives "value of ?", which would fail the comparison instead
    // of passing unnoticed.
    const std::optional<std::string> name = BinaryReader(m.body, false).string(j.ours("variable"));
    reply->body = BinaryWriter().putString(j.theirs("value"), "value of " + name.value_or("?")).bytes();
  });
  j.router().handle("GetConnectedPluginInfo", [&j](const Packet&, Packet* reply) {
    BinaryWriter w;
    const size_t list = w.beginStruct(j.theirs("plugin_info"));
    // The count field goes under the router's number, but the element count 22 and the element 23
    // are fixed numbers that do not follow the field table.
    w.putU32(j.theirs("count"), 2).putU32(22, 2);
    // The process id drives the other values: 100 gives _persistent 1 and _pluginID 1, 200 gives 0
    // and 2, so swapped elements would show.
    for (uint32_t pid : {100u, 200u}) {
      const size_t e = w.beginStruct(23);
      w.putU8(j.theirs("_persistent"), pid == 100);
      // In the shifted table the router has no _exec. theirs() is then negative, and the field is
      // left out rather than written under a bad number.
      if (j.theirs("_exec") >= 0) w.putString(j.theirs("_exec"), "prog" + std::to_string(pid));
      w.putU32(j.theirs("_pid"), pid)
          .putU32(j.theirs("_pluginID"), pid / 100)
          .putU8(j.theirs("_onSameHostAsCaller"), 1);
      // Nested records are closed from the inside out: each element before the next one begins,
      // and the list last.
      w.endStruct(e);
    }
    reply->body = w.endStruct(list).bytes();
  });
}

class SRStubs : public stp_test::CallStateTest {};

TEST_F(SRStubs, EveryStubWritesItsTagWordsUnderItsHeaderFlags) {
  PluginWithRouter j;
  j.negotiate();
  // The handlers must be in place before the loop, since three of the rows send requests that need
  // a reply.
  answerRequests(j);
  for (size_t r = 0; r < stubRows().size(); ++r) {
    const StubRow& row = stubRows()[r];
    // Stops at the first row out of order; going on would compare each later message with the
    // wrong expectation.
    ASSERT_STREQ(serviceRouterSendDefs[r].name, row.name) << "the table is in send-table order";
    row.call(*j.plugin);
    std::vector<Packet> sent = j.router().received();
    // Guards the back() call below, which is undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    const Packet& p = sent.back().header.type == STP_MSG_BINARY ? sent.back() : j.next();
    // Ids follow the position in the send table, starting at 100 for this router:
    // GetEnvironmentVariable is row 5 and must arrive as 105.
    EXPECT_EQ(p.header.id, 100 + static_cast<int32_t>(r)) << row.name << ": the router's own id";
    EXPECT_EQ(p.header.flags, row.header) << row.name;
    EXPECT_EQ(p.header.senderRN, 2) << row.name;
    EXPECT_EQ(p.header.receiverRN, 1) << row.name;
    BinaryReader reader(p.body, false);
    ASSERT_TRUE(reader.ok()) << row.name << ": " << reader.error();
    std::vector<uint32_t> tags;
    // Only the top-level fields are collected, so a list counts as one tag and its contents are
    // not looked at here.
    for (const wirepeer::BinaryField& f : reader.fields()) tags.push_back(f.tag);
    EXPECT_EQ(tags, row.tags) << row.name;
  }
  EXPECT_TRUE(j.router().faults().empty());
}

TEST_F(SRStubs, AServiceConnectionRequestCarriesItsValuesAndAnAbsolutePath) {
  PluginWithRouter j;
  j.negotiate();
  j.plugin->send_RequestServiceConnection("svc", 4, kList2, "rel/dir", true, 7, false, true, true, 1234, true);
  const Packet p = j.next();
  BinaryReader r(p.body, false);
  // The bare numbers are the plugin's own field numbers, the same ones the stub table uses.
  EXPECT_EQ(r.string(80), "svc");
  EXPECT_EQ(r.u32(72), 4u);
  BinaryReader pairs = r.record(56);
  // Both counts have the number 22, so the order of the reads matters: the first read takes the
  // count field and the second the element count. The two strings under 23 work the same way.
  EXPECT_EQ(pairs.u32(22), 2u) << "the count field";
  EXPECT_EQ(pairs.u32(22), 2u) << "the element count";
  EXPECT_EQ(pairs.string(23), "a");
  EXPECT_EQ(pairs.string(23), "b");
  // The expected path comes from gen_fullpath instead of a literal, and the string it returns has
  // to be freed here.
  char* absolute = gen_fullpath("rel/dir");
  EXPECT_EQ(r.string(94), std::string(absolute));
  gen_hook_free(absolute);
  EXPECT_EQ(r.number(50), 1u);
  EXPECT_EQ(r.u32(19), 7u);
  EXPECT_EQ(r.number(57), 0u);
  EXPECT_EQ(r.u32(29), 1234u);
  ASSERT_EQ(j.log.lines.size(), 1u);
  // The converted path goes to the router while the log keeps "rel/dir" as passed in. Numbers are
  // logged in hexadecimal, so port 1234 reads 0x4d2.
  EXPECT_EQ(j.log.lines[0],
            "SEND: RequestServiceConnection: serviceName:\"svc\", providingPluginID:0x4, name_value_pairs:{count:0x2 "
            "data:\"a\", \"b\", }, working_dir:\"rel/dir\", local_only:0x1, client_cookie:0x7, no_reuse:0x0, "
            "client_start:0x1, direct_connect:0x1, direct_connect_port:0x4d2\n")
      << "the log shows the path as given";
}

TEST_F(SRStubs, TheRequestsReadTheirRepliesThroughTheTagMap) {
  // The same requests run once with equal field tables and once with the router's table shifted.
  // The expected values stay the same except for _exec.
  for (bool shifted : {false, true}) {
    PluginWithRouter j(shifted ? sr_test::shiftedFieldNames() : sr_test::fieldNames());
    j.negotiate();
    answerRequests(j);
    // Starting at -1 makes a reply value that was never stored visible.
    int32_t persistent = -1, total = -1;
    STPStatus status;
    j.plugin->send_NumPersistentServices(&persistent, &total, nullptr, &status);
    EXPECT_EQ(status.code, 0) << status.text;
    EXPECT_EQ(persistent, 2);
    EXPECT_EQ(total, 5);
    char* value = nullptr;
    j.plugin->send_GetEnvironmentVariable("PATH", &value, nullptr, &status);
    EXPECT_STREQ(value, "value of PATH");
    gen_hook_free(value);
    ConnectedPluginInfoList info;
    j.plugin->send_GetConnectedPluginInfo(&info, nullptr, &status);
    ASSERT_EQ(info.count, 2) << (shifted ? "shifted" : "same");
    EXPECT_TRUE(info.data[0]._persistent);
    EXPECT_EQ(info.data[0]._pid, 100);
    EXPECT_EQ(info.data[1]._pluginID, 2);
    EXPECT_TRUE(info.data[1]._onSameHostAsCaller);
    if (shifted) {
      // The missing _exec must not disturb its neighbours: the values checked above are the same
      // in both rounds.
      EXPECT_EQ(info.data[0]._exec, nullptr) << "a name the router lacks reads as missing";
    } else {
      EXPECT_STREQ(info.data[0]._exec, "prog100");
    }
    // rfind with position 0 tests for a prefix. The comparison stops before _exec, whose text
    // depends on the table in use.
    EXPECT_EQ(j.log.lines.back().rfind("RECV: GetConnectedPluginInfo: plugin_info:{count:0x2 data:{_persistent:0x1", 0),
              0u)
        << j.log.lines.back();
    // The depth must be back at 0 once the three requests have returned.
    EXPECT_EQ(j.plugin->getBusyDepth(), 0u);
  }
}

// One message from the router: write fills the body under the router's numbers, and call is the
// text that the recording plugin must have noted for its handler.
struct EventRow {
  const char* name;
  std::function<void(PluginWithRouter&, BinaryWriter&)> write;
  const char* call;
};

// Writes a string list as the router would, with both counts equal to the number of items. An item
// of nullopt becomes a null entry, which the handler must see as null and not as an empty text.
BinaryWriter& list(PluginWithRouter& j, BinaryWriter& w, const char* field,
                   std::vector<std::optional<std::string>> items) {
  const size_t mark = w.beginStruct(j.theirs(field));
  w.putU32(j.theirs("count"), static_cast<uint32_t>(items.size())).putU32(22, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) w.putString(23, item);
  return w.endStruct(mark);
}

// Two rows are also picked by index in the log test, 1 for ConnectionReplyEvent and 9 for
// RequestLogDump. Inserting a row before them means changing those indexes.
const std::vector<EventRow>& eventRows() {
  static const std::vector<EventRow> rows = {
      {"ConnectionDroppedEvent",
       [](PluginWithRouter& j, BinaryWriter& w) { w.putU32(j.theirs("serviceRN"), 4).putU32(j.theirs("remoteRN"), 5); },
       "ConnectionDroppedEvent(4, 5)"},
      {"ConnectionReplyEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putString(j.theirs("serviceName"), "svc").putU32(j.theirs("localRN"), 3).putU8(j.theirs("wasFound"), 1);
         w.putU8(j.theirs("is_shared_object"), 0).putU8(j.theirs("wasAccepted"), 1).putU32(j.theirs("serviceRN"), 9);
         w.putU32(j.theirs("plugin_id"), 2).putU32(j.theirs("plugin_pid"), 4321);
         w.putString(j.theirs("shared_object_name"), "rel.so").putU32(j.theirs("client_cookie"), 11);
         // A null text must reach the handler as null, unlike the empty errors text of
         // PluginConnectedEvent, which arrives as "".
         w.putString(j.theirs("error_msg"), std::nullopt);
       },
       "ConnectionReplyEvent(\"svc\", 3, 1, 0, 1, 9, 2, 4321, \"rel.so\", 11, null)"},
      {"ConnectionRequestedEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putU32(j.theirs("requesting_plugin_id"), 6).putU32(j.theirs("requesting_plugin_pid"), 600);
         w.putU32(j.theirs("serviceRN"), 7).putU32(j.theirs("remoteRN"), 8);
         // The second entry is null and is expected as null inside the brackets, next to the
         // quoted "k=v".
         list(j, w, "name_value_pairs", {"k=v", std::nullopt});
         w.putU8(j.theirs("direct_connect"), 1).putU32(j.theirs("direct_connect_port"), 5555);
         w.putString(j.theirs("direct_connect_addr"), "127.0.0.1");
       },
       "ConnectionRequestedEvent(6, 600, 7, 8, [\"k=v\" null], 1, 5555, \"127.0.0.1\")"},
      {"ForwardedRequestValueOfNameOnPlugin",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putU32(j.theirs("requesting_plugin_id"), 3)
             .putU32(j.theirs("my_plugin_id"), 1)
             .putString(j.theirs("name"), "cwd");
       },
       "ForwardedRequestValueOfNameOnPlugin(3, 1, \"cwd\")"},
      {"LocationEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         // The shifted table has no hostname, so the field is left out there and the handler gets
         // null; the test adjusts its expected text for that.
         if (j.theirs("hostname") >= 0) w.putString(j.theirs("hostname"), "127.0.0.1");
         w.putU32(j.theirs("port"), 40000);
       },
       "LocationEvent(\"127.0.0.1\", 40000)"},
      {"PluginConnectedEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putU32(j.theirs("cookie"), 12).putU32(j.theirs("pluginID"), 4).putString(j.theirs("errors"), "");
       },
       "PluginConnectedEvent(12, 4, \"\")"},
      {"PluginId", [](PluginWithRouter& j, BinaryWriter& w) { w.putU32(j.theirs("plugin_id"), 0xffffffff); },
       "PluginId(-1)"},
      {"PluginIdForServiceReplyEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putU32(j.theirs("cookie"), 13).putString(j.theirs("service_name"), "svc").putU32(j.theirs("plugin_id"), 2);
         w.putU8(j.theirs("found"), 1);
       },
       "PluginIdForServiceReplyEvent(13, \"svc\", 2, 1)"},
      {"RNBlockReservedEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         const size_t mark = w.beginStruct(j.theirs("rn_list"));
         // A number list differs from a string list: after the count field comes a single counted
         // array under the router's number for data, not one field per element.
         w.putU32(j.theirs("count"), 3).putCountedArray(j.theirs("data"), {10, 11, 12}, 4).endStruct(mark);
       },
       "RNBlockReservedEvent([10 11 12])"},
      {"RequestLogDump",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putString(j.theirs("reason"), "why").putU8(j.theirs("trace"), 1).putString(j.theirs("trace_filename"), "t");
         // 0x100000000 is 4294967296, one more than 32 bits can hold, so a value cut to 32 bits
         // would arrive as 0.
         w.putString(j.theirs("history_dir"), "/h").putU64(j.theirs("history_buf_size"), 0x100000000ull);
       },
       "RequestLogDump(\"why\", 1, \"t\", \"/h\", 4294967296)"},
      {"ShutdownNowEvent",
       [](PluginWithRouter& j, BinaryWriter& w) { w.putString(j.theirs("shutdown_message"), "bye"); },
       "ShutdownNowEvent(\"bye\")"},
      {"StartLogging", [](PluginWithRouter& j, BinaryWriter& w) { w.putU8(j.theirs("log_full_message"), 1); },
       "StartLogging(1)"},
      {"StartPlugin",
       [](PluginWithRouter& j, BinaryWriter& w) {
         list(j, w, "args", {"prog", "-x"});
         // A received path is handed over as it came. Only the sending stubs turn a relative path
         // into an absolute one.
         w.putU32(j.theirs("cookie"), 14).putString(j.theirs("working_dir"), "rel/not/converted");
         list(j, w, "envs", {"A=1"});
       },
       "StartPlugin([\"prog\" \"-x\"], 14, \"rel/not/converted\", [\"A=1\"])"},
      {"ValueOfNameOnPluginEvent",
       [](PluginWithRouter& j, BinaryWriter& w) {
         w.putU32(j.theirs("plugin_id"), 2).putString(j.theirs("name"), "cwd").putString(j.theirs("value"), "/tmp");
       },
       "ValueOfNameOnPluginEvent(2, \"cwd\", \"/tmp\")"},
  };
  return rows;
}

TEST_F(SRStubs, EveryRouterMessageReachesItsHandlerWithItsValues) {
  // With shifted numbers a handler gets the right values only if each field goes through the
  // negotiated map; equal tables alone would hide a stub that used its own numbers directly.
  for (bool shifted : {false, true}) {
    PluginWithRouter j(shifted ? sr_test::shiftedFieldNames() : sr_test::fieldNames());
    j.negotiate();
    for (const EventRow& row : eventRows()) {
      // The recorded calls pile up over the rows, so they are cleared to let the check below
      // demand exactly one call for this message.
      j.plugin->calls.clear();
      BinaryWriter w;
      row.write(j, w);
      j.event(row.name, w);
      ASSERT_EQ(j.plugin->calls.size(), 1u) << row.name;
      std::string expected = row.call;
      // LocationEvent is the one row whose text changes, because the shifted router cannot name
      // its hostname.
      if (shifted && std::string(row.name) == "LocationEvent") expected = "LocationEvent(null, 40000)";
      EXPECT_EQ(j.plugin->calls[0], expected) << (shifted ? "shifted: " : "same: ") << row.name;
    }
  }
}

TEST_F(SRStubs, TheReceiveLogShowsEachFieldInItsForm) {
  PluginWithRouter j;
  j.negotiate();
  BinaryWriter w;
  // Row 1 is ConnectionReplyEvent and is reused for its mix of strings, flags, numbers and a null
  // text.
  eventRows()[1].write(j, w);
  j.event("ConnectionReplyEvent", w);
  BinaryWriter dump;
  eventRows()[9].write(j, dump);
  j.event("RequestLogDump", dump);
  // Numbers appear in hexadecimal, such as 4321 as 0x10e1, and the 64-bit size keeps its full
  // width. The null error_msg is logged as "", so the log does not tell it from an empty text
  // although the handler can.
  EXPECT_EQ(j.log.lines,
            (std::vector<std::string>{
                "RECV: ConnectionReplyEvent: serviceName:\"svc\", localRN:0x3, wasFound:0x1, "
                "is_shared_object:0x0, wasAccepted:0x1, serviceRN:0x9, plugin_id:0x2, plugin_pid:0x10e1, "
                "shared_object_name:\"rel.so\", client_cookie:0xb, error_msg:\"\"\n",
                "RECV: RequestLogDump: reason:\"why\", trace:0x1, trace_filename:\"t\", history_dir:\"/h\", "
                "history_buf_size:0x100000000\n"}));
}

TEST_F(SRStubs, SendsBeforeNegotiationAreRefused) {
  PluginWithRouter j;
  STPStatus status;
  // negotiate() has not been called on this pair, so the stub must report the refusal through the
  // status.
  j.plugin->send_RegisterServiceList(kList2, true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.text, "Attempted send before negotiation is complete.");
  // Both start at 9, so the zeros checked below show that a refused request still clears its
  // outputs instead of leaving the caller's old values.
  int32_t persistent = 9, total = 9;
  j.plugin->send_NumPersistentServices(&persistent, &total, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(persistent, 0);
  EXPECT_EQ(total, 0);
  // The router may already hold packets of other kinds, so the check looks for binary ones instead
  // of expecting an empty list.
  const std::vector<Packet> received = j.router().received();
  EXPECT_TRUE(
      std::none_of(received.begin(), received.end(), [](const Packet& p) { return p.header.type == STP_MSG_BINARY; }));
}

TEST_F(SRStubs, AnUnknownIdIsLoggedAndDropped) {
  PluginWithRouter j;
  j.negotiate();
  // The id is set directly as 14 and not looked up by message name, as j.event() is given in the
  // tests above.
  Packet stray = j.router().newMessage(STP_MSG_BINARY, 14, STP_FLAG_ONE_WAY);
  j.router().send(stray);
  // The whole log is compared: the stray message adds this single line, and no line with decoded
  // fields.
  EXPECT_EQ(j.log.lines,
            std::vector<std::string>{"RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 14\n"});
  EXPECT_TRUE(j.plugin->calls.empty());
}

}  // namespace
