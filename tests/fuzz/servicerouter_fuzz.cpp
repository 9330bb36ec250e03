// The ServiceRouter body readers on a received binary body of arbitrary
// bytes: the decoders of the plugin's end (what a router sends) and of the
// router's end (what any plugin of this user sends), as the delivery calls
// them, and the replies the plugin's three requests decode. Both ends read
// under an identity tag map, as after negotiating with a peer of the same
// table. The first byte chooses the message id (-1 to 14 for the plugin's
// end, -1 to 24 for the router's, by its value; its top bit selects the
// 0x200 word order); the rest is the body. Every text a handler gets must
// end within the body, and every list's count must lie between 0 and the
// elements stored, so that a handler that walks count elements stays
// inside the storage.
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "fuzz_support.h"
#include "servicerouter_plugin_impl.h"
#include "servicerouter_router_impl.h"

namespace {

size_t g_bodySize = 0;

void check(const char* text) {
  if (text) FUZZ_CHECK("servicerouter.text_within_body", std::strlen(text) <= g_bodySize);
}

template <class List>
void checkCount(const List& list) {
  FUZZ_CHECK("servicerouter.count_not_negative", list.count >= 0);
  FUZZ_CHECK("servicerouter.count_has_storage", list.count == 0 || list.data != nullptr);
  FUZZ_CHECK("servicerouter.count_bounded_by_body", static_cast<uint64_t>(list.count) <= g_bodySize);
}

void check(const SRStringArray& a) {
  checkCount(a);
  for (int32_t i = 0; i < a.count; ++i) check(a.data[i]);
}

void check(const SRUint32Array& a) {
  checkCount(a);
  // The sanitizer checks that every counted element is stored.
  volatile uint32_t sum = 0;
  for (int32_t i = 0; i < a.count; ++i) sum = sum + a.data[i];
}

void check(const ConnectedPluginInfoList& list) {
  checkCount(list);
  for (int32_t i = 0; i < list.count; ++i) check(list.data[i]._exec);
}

template <class T>
void check(const T&) {}

template <class... A>
void checkAll(const A&... fields) {
  (check(fields), ...);
}

// The endpoints read under the identity map: field i of ours is field i of
// the peer's.
void identityTags(const STPSpecClass& endpoint) {
  auto* map = const_cast<int32_t*>(endpoint.getTagMap());
  std::iota(map, map + endpoint.getTagCount(), 0);
}

class CheckedPlugin : public ServiceRouter_plugin_Impl {
 public:
  void msg_RequestLogDump(const char* reason, bool, const char* trace_filename, const char* history_dir,
                          uint64_t) override {
    checkAll(reason, trace_filename, history_dir);
  }
  void msg_LocationEvent(const char* hostname, int32_t) override { checkAll(hostname); }
  void msg_PluginId(int32_t) override {}
  void msg_ConnectionRequestedEvent(int32_t, int32_t, int32_t, int32_t, SRStringArray name_value_pairs, bool, int32_t,
                                    const char* direct_connect_addr) override {
    checkAll(name_value_pairs, direct_connect_addr);
  }
  void msg_ConnectionDroppedEvent(int32_t, int32_t) override {}
  void msg_ConnectionReplyEvent(const char* serviceName, int32_t, bool, bool, bool, int32_t, int32_t, int32_t,
                                const char* shared_object_name, int32_t, const char* error_msg) override {
    checkAll(serviceName, shared_object_name, error_msg);
  }
  void msg_PluginIdForServiceReplyEvent(int32_t, const char* service_name, int32_t, bool) override {
    checkAll(service_name);
  }
  void msg_RNBlockReservedEvent(SRUint32Array rn_list) override { checkAll(rn_list); }
  void msg_PluginConnectedEvent(int32_t, int32_t, const char* errors) override { checkAll(errors); }
  void msg_ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char* name) override { checkAll(name); }
  void msg_ValueOfNameOnPluginEvent(int32_t, const char* name, const char* value) override { checkAll(name, value); }
  void msg_StartPlugin(SRStringArray args, int32_t, const char* working_dir, SRStringArray envs) override {
    checkAll(args, working_dir, envs);
  }
  void msg_StartLogging(bool) override {}
  void msg_ShutdownNowEvent(const char* shutdown_message) override { checkAll(shutdown_message); }
};

class CheckedRouter : public ServiceRouter_router_Impl {
 public:
  void msg_ConnectionAcceptedEvent(int32_t, int32_t, bool) override {}
  void msg_DebugPlugin(const char* plugin_name, bool, const char* debugger, const char* debugger_opts,
                       SRStringArray debug_format) override {
    checkAll(plugin_name, debugger, debugger_opts, debug_format);
  }
  void msg_DropServiceConnection(int32_t, int32_t) override {}
  void msg_DumpPluginLog(int32_t, const char* reason, bool, const char* trace_filename, const char* history_dir,
                         uint64_t) override {
    checkAll(reason, trace_filename, history_dir);
  }
  void msg_GetConnectedPluginInfo(ConnectedPluginInfoList&) override {}
  void msg_GetEnvironmentVariable(const char* variable, char*&) override { checkAll(variable); }
  void msg_LogMessageEvent(const char* message) override { checkAll(message); }
  void msg_NumPersistentServices(int32_t&, int32_t&) override {}
  void msg_PersistentService(bool) override {}
  void msg_RegisterServiceList(SRStringArray name_list) override { checkAll(name_list); }
  void msg_ReleaseRN(int32_t) override {}
  void msg_RequestLocation() override {}
  void msg_RequestPluginConnect(const char* host, int32_t, int32_t) override { checkAll(host); }
  void msg_RequestPluginIdForService(int32_t, const char* serviceName, const char* working_dir, bool) override {
    checkAll(serviceName, working_dir);
  }
  void msg_RequestPluginLaunch(SRStringArray argv, int32_t, bool, const char* working_dir) override {
    checkAll(argv, working_dir);
  }
  void msg_RequestServiceConnection(const char* serviceName, int32_t, SRStringArray name_value_pairs,
                                    const char* working_dir, bool, int32_t, bool, bool, bool, int32_t) override {
    checkAll(serviceName, name_value_pairs, working_dir);
  }
  void msg_RequestServiceRouterDisconnect() override {}
  void msg_RequestValueOfNameOnPlugin(int32_t, const char* name) override { checkAll(name); }
  void msg_ReserveRNBlock(int32_t) override {}
  void msg_SetEnvironmentVariable(const char* variable, const char* value) override { checkAll(variable, value); }
  void msg_SetWorkingDir(const char* working_dir) override { checkAll(working_dir); }
  void msg_ShutdownNow(const char* shutdown_message) override { checkAll(shutdown_message); }
  void msg_StartPluginEvent(int32_t, bool, const char* error_message) override { checkAll(error_message); }
  void msg_ValueOfNameOnPluginResponseEvent(int32_t, int32_t, const char* name, const char* value) override {
    checkAll(name, value);
  }
};

std::unique_ptr<STPIncomingMessage> received(const uint8_t* body, size_t size, uint32_t flags) {
  std::string packet(STP_HEADER_LENGTH, '\0');
  STPHeader header{};
  header.headerLength = STP_HEADER_LENGTH;
  header.bodyLength = static_cast<int32_t>(size);
  header.senderRN = 1;
  header.receiverRN = 2;
  header.seq = 1;
  header.type = STP_MSG_BINARY;
  header.flags = flags;
  std::memcpy(packet.data(), &header, sizeof header);
  packet.append(reinterpret_cast<const char*>(body), size);
  return std::make_unique<STPIncomingMessage>(packet.data(), STP_HEADER_LENGTH, header.bodyLength);
}

template <class Endpoint>
void dispatch(Endpoint& endpoint, int32_t id, const uint8_t* body, size_t size, uint32_t flags) {
  auto message = received(body, size, flags);
  STPMessage reply(2, 1, STP_MSG_REPLY, -1, 1, 0, 0, 0);
  endpoint.handleBinaryMessage(*message, &reply, id);
}

// The reply of GetConnectedPluginInfo, decoded as the plugin's stub does.
void decodeInfoReply(const STPSpecClass& plugin, const uint8_t* body, size_t size, uint32_t flags) {
  auto message = received(body, size, flags);
  ConnectedPluginInfoList list;
  void* values[] = {&list};
  const STPRowDef& row = plugin.getSendRow(4);
  stpDecodeFields(*message, STP_MSG_BINARY, plugin.getTagMap(), row, STP_ROLE_REPLY, values);
  check(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  if (size == 0) return 0;
  static CheckedPlugin* plugin = [] {
    auto* p = new CheckedPlugin;
    identityTags(*p);
    return p;
  }();
  static CheckedRouter* router = [] {
    auto* r = new CheckedRouter;
    identityTags(*r);
    return r;
  }();
  const uint32_t flags = (data[0] & 0x80) ? 0x200 : 0;
  const uint8_t* body = data + 1;
  g_bodySize = size - 1;
  dispatch(*plugin, (data[0] & 0x7F) % (serviceRouterReceiveCount + 2) - 1, body, g_bodySize, flags);
  dispatch(*router, (data[0] & 0x7F) % (serviceRouterSendCount + 2) - 1, body, g_bodySize, flags);
  decodeInfoReply(*plugin, body, g_bodySize, flags);
  return 0;
}
