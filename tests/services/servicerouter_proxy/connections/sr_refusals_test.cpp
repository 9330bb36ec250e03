// Connection requests an echo plugin refuses, and shared-object names it
// will not load, against the router peer of the client's tests (requests
// that svc_router itself never sends): each refusal is a
// ConnectionAcceptedEvent with accept false and nothing made, no entry on
// the lists and no endpoint of the factory. With svc_router, a plugin's
// factory that makes no instance is a refusal that the requester hears.
// A plugin whose router goes away ends, with code 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_fixture.h"
#include "plat_socket.h"
#include "sr_router_peer.h"

namespace echo_test {
namespace {

using sr_test::BinaryWriter;
using sr_test::Packet;
using sr_test::TcpRouter;

constexpr int32_t kPluginId = 7;
constexpr uint32_t kServiceRN = 16;
constexpr int32_t kRemoteRN = 99;

// The router peer as far as an echo plugin's start needs it: its plugin
// id, an RN for the service it registers, and the count of persistent
// services it asks for.
void serveStart(TcpRouter& router) {
  router.on("RegisterServiceList", [&router](const Packet&, Packet*) {
    BinaryWriter w;
    const size_t mark = w.beginStruct(router.theirs("rn_list"));
    w.putU32(router.theirs("count"), 1).putCountedArray(router.theirs("data"), {kServiceRN}, 4).endStruct(mark);
    router.event("RNBlockReservedEvent", w);
  });
  router.on("NumPersistentServices", [&router](const Packet&, Packet* reply) {
    reply->body = BinaryWriter().putU32(router.theirs("num_persistent"), 0).putU32(router.theirs("num_total"), 1).bytes();
  });
}

// A loopback port where nobody listens any more.
int32_t closedPort() {
  int32_t port = 0;
  STPStatus status;
  const PlatSocket socket = STPTransport::getListenSocket(&port, &status, true);
  EXPECT_EQ(status.code, 0);
  plat_socket_close(socket);
  return port;
}

struct Request {
  const char* name;
  int32_t requester;     // requesting_plugin_id
  uint32_t serviceRN;
  bool direct;           // to a port where nobody listens
  int32_t maxInstances;  // the factory's
  bool accepted;
};

void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

const Request kRequests[] = {
    {"AnotherPluginsRequestIsAccepted", 9, kServiceRN, false, -1, true},
    {"NoRequestingPlugin", -1, kServiceRN, false, -1, false},
    {"NoFactoryForTheRN", 9, kServiceRN + 1, false, -1, false},
    {"TheFactoryMakesNoInstance", 9, kServiceRN, false, 0, false},
    {"TheDirectConnectFails", 9, kServiceRN, true, -1, false},
};

class Requests : public EchoTest, public testing::WithParamInterface<Request> {};

TEST_P(Requests, ARefusalIsAnsweredSoAndMakesNothing) {
  const Request& r = GetParam();
  TcpRouter router(kPluginId);
  serveStart(router);
  int id = -1;
  auto plugin = startPlugin(&id, {"--max-instances", std::to_string(r.maxInstances)}, router.port());
  EXPECT_EQ(id, kPluginId);
  // The plugin's field numbers, taken before an accepted service announces
  // its own interface on the same connection (the peer would take them up).
  const int32_t serviceRNField = router.ours("serviceRN");
  const int32_t remoteRNField = router.ours("remoteRN");
  const int32_t acceptField = router.ours("accept");
  BinaryWriter request;
  request.putU32(router.theirs("requesting_plugin_id"), static_cast<uint32_t>(r.requester));
  request.putU32(router.theirs("requesting_plugin_pid"), 4321);
  request.putU32(router.theirs("serviceRN"), r.serviceRN).putU32(router.theirs("remoteRN"), kRemoteRN);
  router.putList(request, "name_value_pairs", {"who", "the router peer"});
  request.putU8(router.theirs("direct_connect"), r.direct ? 1 : 0);
  request.putU32(router.theirs("direct_connect_port"), r.direct ? static_cast<uint32_t>(closedPort()) : 0);
  request.putString(router.theirs("direct_connect_addr"),
                    r.direct ? std::optional<std::string>("127.0.0.1") : std::nullopt);
  router.event("ConnectionRequestedEvent", request);
  const std::optional<Packet> answer = router.peer().waitFor(
      [](const Packet& p) { return sr_test::nameOf(p) == "ConnectionAcceptedEvent"; }, sr_test::kLimit);
  ASSERT_TRUE(answer.has_value());
  sr_test::BinaryReader f = router.fields(*answer);
  EXPECT_EQ(f.u32(serviceRNField), r.serviceRN);
  EXPECT_EQ(f.u32(remoteRNField), static_cast<uint32_t>(kRemoteRN));
  EXPECT_EQ(f.number(acceptField), r.accepted ? 1u : 0u);
  // An accepted connection waits on the pending list for a negotiation
  // that this router never makes.
  EXPECT_EQ(ask(*plugin, "counts"), r.accepted ? "counts 1 0 1" : "counts 0 0 0");
  router.hangUp();
  EXPECT_EQ(awaitLine(*plugin, {"router-gone"}), "router-gone");
  EXPECT_EQ(plugin->exitCode(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, Requests, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<Request>& info) { return std::string(info.param.name); });

// The name of a shared-object service arrives as a path (a file-name
// field, made absolute by its sender): the client takes its final
// component alone, from the directory of its own modules, and no name at
// all from "", "." or "..".
struct ModuleName {
  const char* name;
  std::string sent;
  bool loads;
};

void PrintTo(const ModuleName& m, std::ostream* os) { *os << m.name; }

const ModuleName kModuleNames[] = {
    {"TheBareName", ECHO_MODULE_NAME, true},
    {"TheFinalComponentOfAPath", std::string("/no/such/directory/") + ECHO_MODULE_NAME, true},
    {"TheFinalComponentOfABackslashPath", std::string("C:\\no\\such\\") + ECHO_MODULE_NAME, true},
    {"NoName", "", false},
    {"APathEndingInItsDirectory", "/no/such/directory/", false},
    {"TheParentDirectory", "/no/such/directory/..", false},
    {"TheDirectoryItself", ".", false},
};

class ModuleNames : public EchoTest, public testing::WithParamInterface<ModuleName> {};

TEST_P(ModuleNames, TheFinalComponentIsLoadedFromTheProgramsModules) {
  TcpRouter router(kPluginId);
  serveStart(router);
  const std::string sent = GetParam().sent;
  router.on("RequestServiceConnection", [&router, sent](const Packet& m, Packet*) {
    sr_test::BinaryReader f = router.fields(m);
    router.event("ConnectionReplyEvent", BinaryWriter()
                                             .putString(router.theirs("serviceName"), f.string(router.ours("serviceName")))
                                             .putU32(router.theirs("localRN"), 0xffffffff)
                                             .putU8(router.theirs("wasFound"), 1)
                                             .putU8(router.theirs("is_shared_object"), 1)
                                             .putU8(router.theirs("wasAccepted"), 1)
                                             .putU32(router.theirs("serviceRN"), 0xffffffff)
                                             .putU32(router.theirs("plugin_id"), 0xffffffff)
                                             .putU32(router.theirs("plugin_pid"), 0xffffffff)
                                             .putString(router.theirs("shared_object_name"), sent)
                                             .putU32(router.theirs("client_cookie"), *f.u32(router.ours("client_cookie")))
                                             .putString(router.theirs("error_msg"), std::nullopt));
  });
  int id = -1;
  auto plugin = startPlugin(&id, {}, router.port());
  if (GetParam().loads) {
    EXPECT_EQ(ask(*plugin, "connect", {"connected ", "refused "}), "connected c1 shared -1");
    EXPECT_EQ(ask(*plugin, "echo c1 2", {"echoed "}), "echoed c1 2");
    EXPECT_EQ(ask(*plugin, "counts"), "counts 1 0 0");
  } else {
    EXPECT_EQ(ask(*plugin, "connect", {"connected ", "refused "}), "refused 1 1 -");
    EXPECT_EQ(ask(*plugin, "counts"), "counts 0 0 0");
  }
  router.hangUp();
  EXPECT_EQ(awaitLine(*plugin, {"router-gone"}), "router-gone");
  EXPECT_EQ(plugin->exitCode(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleNames, testing::ValuesIn(kModuleNames),
                         [](const testing::TestParamInfo<ModuleName>& info) { return std::string(info.param.name); });

// Through svc_router: B's factory makes no instance, so B refuses, and A
// hears the refusal; nothing is made on either side.
TEST_F(EchoTest, AFactoryThatMakesNoInstanceIsARefusalTheRequesterHears) {
  auto router = startRouter();
  int bId = -1;
  int aId = -1;
  auto b = startPlugin(&bId, {"--max-instances", "0"});
  auto a = startPlugin(&aId);
  EXPECT_EQ(ask(*a, "connecton " + std::to_string(bId), {"connected ", "refused "}),
            "refused 0 0 The plugin that provides the service refused the connection.");
  EXPECT_EQ(ask(*a, "connect", {"connected ", "refused "}),
            "refused 1 0 The plugin that provides the service refused the connection.");
  EXPECT_EQ(ask(*a, "counts"), "counts 0 0 0");
  EXPECT_EQ(ask(*b, "counts"), "counts 0 0 0");
  EXPECT_EQ(ask(*a, "shutdown"), "shutdown");
  EXPECT_EQ(a->exitCode(), 0);
  EXPECT_EQ(b->exitCode(), 0);
  EXPECT_EQ(router->exitCode(), 0);
}

}  // namespace
}  // namespace echo_test
