/*
 * Turns both ends of a plugin and router exchange into plain data that a test can compare.
 * Messages from the router end up as text lines in the recording plugin, while messages from the
 * plugin are taken from the peer as packets. PluginWithRouter owns both ends and attaches the log
 * and the transport in its constructor; negotiate() then has to run before events are exchanged.
 * The router's interface is built from the plugin's own send and receive tables with the
 * directions swapped, and its field numbering can be varied through the tag list.
 */
#pragma once
// Fixtures of the ServiceRouter interface tests: a plugin endpoint whose
// handler slots record each call as one line of text, the independent peer
// playing the router with the interface's field table or a shifted one,
// and the two joined over an in-process buffer pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "servicerouter_plugin_impl.h"
#include "stp_test_support.h"
#include "watchdog.h"
#include "wirepeer_binary.h"
#include "wirepeer_peer.h"

namespace sr_test {

// Shorter than the fixture's 60 second watchdog, so a single wait that gets nothing ends as a
// failed check in the test first.
constexpr wirepeer::Millis kLimit{20000};

// The quotes keep a null pointer apart from the text "null": the first gives null, the second
// "null" with its quotes. Quotes inside the text are not escaped.
inline std::string text(const char* t) { return t ? "\"" + std::string(t) + "\"" : "null"; }

// Entries are separated by one space and may be null: "a" and a null entry give ["a" null], and a
// count of 0 gives [].
inline std::string list(const SRStringArray& a) {
  std::string s = "[";
  for (int32_t i = 0; i < a.count; ++i) s += (i ? " " : "") + text(a.data[i]);
  return s + "]";
}

// Every handler slot appends "Name(fields)" to calls.
class RecordingPlugin : public ServiceRouter_plugin_Impl {
 public:
  // In order of arrival. Nothing here clears it, not even PluginWithRouter::negotiate(), which
  // empties only the log.
  std::vector<std::string> calls;

  // The arguments are turned into strings before the handler returns, so the record does not
  // depend on how long the message's memory lives.
  void msg_RequestLogDump(const char* reason, bool trace, const char* trace_filename, const char* history_dir,
                          uint64_t history_buf_size) override {
    add("RequestLogDump", {text(reason), n(trace), text(trace_filename), text(history_dir), n(history_buf_size)});
  }
  void msg_LocationEvent(const char* hostname, int32_t port) override {
    add("LocationEvent", {text(hostname), n(port)});
  }
  void msg_PluginId(int32_t plugin_id) override { add("PluginId", {n(plugin_id)}); }
  void msg_ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                    int32_t remoteRN, SRStringArray name_value_pairs, bool direct_connect,
                                    int32_t direct_connect_port, const char* direct_connect_addr) override {
    add("ConnectionRequestedEvent",
        {n(requesting_plugin_id), n(requesting_plugin_pid), n(serviceRN), n(remoteRN), list(name_value_pairs),
         n(direct_connect), n(direct_connect_port), text(direct_connect_addr)});
  }
  void msg_ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override {
    add("ConnectionDroppedEvent", {n(serviceRN), n(remoteRN)});
  }
  void msg_ConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                                bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                                const char* shared_object_name, int32_t client_cookie, const char* error_msg) override {
    add("ConnectionReplyEvent",
        {text(serviceName), n(localRN), n(wasFound), n(is_shared_object), n(wasAccepted), n(serviceRN), n(plugin_id),
         n(plugin_pid), text(shared_object_name), n(client_cookie), text(error_msg)});
  }
  void msg_PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name, int32_t plugin_id,
                                        bool found) override {
    add("PluginIdForServiceReplyEvent", {n(cookie), text(service_name), n(plugin_id), n(found)});
  }
  // The numbers are written without quotes, so RNs 40 and 41 are recorded as
  // RNBlockReservedEvent([40 41]).
  void msg_RNBlockReservedEvent(SRUint32Array rn_list) override {
    std::string s = "[";
    for (int32_t i = 0; i < rn_list.count; ++i) s += (i ? " " : "") + n(rn_list.data[i]);
    add("RNBlockReservedEvent", {s + "]"});
  }
  void msg_PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) override {
    add("PluginConnectedEvent", {n(cookie), n(pluginID), text(errors)});
  }
  void msg_ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                               const char* name) override {
    add("ForwardedRequestValueOfNameOnPlugin", {n(requesting_plugin_id), n(my_plugin_id), text(name)});
  }
  void msg_ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name, const char* value) override {
    add("ValueOfNameOnPluginEvent", {n(plugin_id), text(name), text(value)});
  }
  void msg_StartPlugin(SRStringArray args, int32_t cookie, const char* working_dir, SRStringArray envs) override {
    add("StartPlugin", {list(args), n(cookie), text(working_dir), list(envs)});
  }
  void msg_StartLogging(bool log_full_message) override { add("StartLogging", {n(log_full_message)}); }
  void msg_ShutdownNowEvent(const char* shutdown_message) override {
    add("ShutdownNowEvent", {text(shutdown_message)});
  }

 private:
  // A bool is promoted to int, so true and false are recorded as 1 and 0.
  template <class T>
  static std::string n(T value) {
    return std::to_string(value);
  }
  // Expected lines in tests must match this layout exactly: fields are joined by a comma and a
  // space, as in ConnectionDroppedEvent(40, 99).
  void add(const char* name, const std::vector<std::string>& fields) {
    std::string line = std::string(name) + "(";
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? ", " : "") + fields[i];
    calls.push_back(line + ")");
  }
};

inline std::vector<std::string> fieldNames() {
  return {serviceRouterFieldNames, serviceRouterFieldNames + serviceRouterFieldNameCount};
}

// The router's field table of another version: names of its own before and
// among the interface's, and without "hostname" and "_exec".
inline std::vector<std::string> shiftedFieldNames() {
  std::vector<std::string> names = {"_aaa", "_first", "a_new_name", "cookie_jar", "zzz_last"};
  for (const std::string& name : fieldNames()) {
    if (name != "hostname" && name != "_exec") names.push_back(name);
  }
  // Sorting mixes the added names with the interface's, so field numbers move. For example,
  // cookie, hostname, plugin_id becomes _aaa, _first, a_new_name, cookie, cookie_jar, plugin_id,
  // zzz_last, and plugin_id goes from index 2 to 5.
  std::sort(names.begin(), names.end());
  return names;
}

// The router as the independent peer sees itself: it receives what the
// plugin sends and sends what the plugin receives, under ids of its own.
inline wirepeer::Interface routerSide(std::vector<std::string> tags) {
  wirepeer::Interface i;
  i.sideName = "router";
  i.tags = std::move(tags);
  // Row r of the plugin's send table gets id 100 + r, so row 3 arrives as 103. Code that maps an
  // id back to a name has to subtract the same 100.
  for (int32_t r = 0; r < serviceRouterSendCount; ++r) {
    i.receives.emplace_back(serviceRouterSendDefs[r].name, serviceRouterSendDefs[r].flags,
                            serviceRouterSendDefs[r].format, 100 + r);
  }
  for (int32_t r = 0; r < serviceRouterReceiveCount; ++r) {
    i.sends.emplace_back(serviceRouterReceiveDefs[r].name, serviceRouterReceiveDefs[r].flags);
  }
  return i;
}

class LineLog : public STPLog {
 public:
  std::vector<std::string> lines;

 protected:
  void output(const char* line) override { lines.emplace_back(line); }
};

// The plugin (local 2, remote 1, as on a router connection) joined to the
// peer as the router.
struct PluginWithRouter {
  // The link uses the transport while it is being constructed, so transport must stay declared
  // before link. The link's 1, 2 mirrors the 2, 1 given to setTransport.
  explicit PluginWithRouter(std::vector<std::string> tags = fieldNames())
      : link(*transport, routerSide(std::move(tags)), 1, 2) {
    plugin->setLog(&log);
    plugin->setTransport(transport.get(), 2, 1, 0);
  }
  // A failed ASSERT leaves only this function, and the calling test runs on. On success the log is
  // emptied, so that it holds just the lines written after negotiation.
  void negotiate() {
    STPStatus status;
    plugin->negotiate(nullptr, &status);
    ASSERT_EQ(status.code, 0) << status.text;
    ASSERT_TRUE(router().awaitNegotiate(kLimit));
    log.lines.clear();
  }
  wirepeer::Peer& router() { return link.peer; }
  // The next binary message the router was sent.
  wirepeer::Packet next() {
    // Packets of other types are passed over. On a timeout the check fails but an empty packet is
    // returned, so the caller still continues.
    std::optional<wirepeer::Packet> p =
        router().waitFor([](const wirepeer::Packet& m) { return m.header.type == STP_MSG_BINARY; }, kLimit);
    EXPECT_TRUE(p) << "no binary message reached the router";
    return p.value_or(wirepeer::Packet{});
  }
  // The router sends a one-way event written by the writer.
  void event(const char* name, const wirepeer::BinaryWriter& fields) {
    wirepeer::Packet p = router().binary(name, fields, STP_FLAG_ONE_WAY | STP_FLAG_ANY_TIME);
    router().send(p);
  }
  // The two sides may number the same field differently, as with shiftedFieldNames(): use ours()
  // to read what the plugin sent and theirs() to write what the router sends.
  int32_t ours(const char* field) { return router().peerTag(field); }
  int32_t theirs(const char* field) { return router().localTag(field); }

  // Declared first, so it is destroyed last and still covers the teardown of the other members.
  Watchdog watchdog{std::chrono::seconds(60), "a ServiceRouter exchange with the wire peer"};
  stp_test::TransportRef transport;
  stp_test::LinkedPeer link;
  // Declared before plugin, which is given its address, so the log outlives the fixture's
  // reference to the plugin.
  LineLog log;
  stp_test::Ref<RecordingPlugin> plugin{new RecordingPlugin};
};

}  // namespace sr_test
