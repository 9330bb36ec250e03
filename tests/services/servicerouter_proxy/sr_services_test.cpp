// Service connections as the router client makes them, with the router
// played by the independent peer: factories and the RNs the router hands
// out, the connection requests it refuses and accepts, a connection of the
// process to its own service over an in-process pair, the name/value pairs
// of a request, a direct request that falls back to the router transport,
// shared-object services named by the router, and the drops.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bare_endpoint.h"
#include "fake_service_module.h"
#include "gen_progenv.h"
#include "message_capture.h"
#include "module_copy.h"
#include "plat_module.h"
#include "sr_router_peer.h"
#include "stp_retry.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using sr_test::BinaryWriter;
using sr_test::Client;
using sr_test::Packet;
using sr_test::TcpRouter;

constexpr int32_t kOwnId = 7;

// What the fake service loaded from the path has recorded (loading it).
std::string fakeCalls(const std::string& path) {
  auto calls = reinterpret_cast<fake_service::CallsFn>(plat_dlsym(plat_dlopen(path.c_str()), "fake_service_calls"));
  return calls ? calls() : "";
}

// Makes bare endpoints, at most maxInstances of them (-1: no limit), and
// counts what it was asked for.
class CountingFactory : public ServiceFactory {
 public:
  CountingFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t maxInstances = -1)
      : ServiceFactory(proxy, name, maxInstances) {}
  STPSpecClass* create(STPTransport*, int32_t localRN, int32_t) override {
    madeFor.push_back(localRN);
    return new BareEndpoint;
  }
  void connectionDone(STPSpecClass*) override { ++done; }
  std::vector<int32_t> madeFor;
  int done = 0;
};

BinaryWriter rnBlock(TcpRouter& r, const std::vector<uint64_t>& rns) {
  BinaryWriter w;
  const size_t mark = w.beginStruct(r.theirs("rn_list"));
  w.putU32(r.theirs("count"), static_cast<uint32_t>(rns.size())).putCountedArray(r.theirs("data"), rns, 4);
  w.endStruct(mark);
  return w;
}

struct Request {
  int32_t requester = kOwnId + 1;
  int32_t serviceRN = 40;
  int32_t remoteRN = 99;
  std::vector<std::optional<std::string>> pairs = {};
  bool direct = false;
  int32_t port = 0;
};

BinaryWriter connectionRequest(TcpRouter& r, const Request& q) {
  BinaryWriter w;
  w.putU32(r.theirs("requesting_plugin_id"), static_cast<uint32_t>(q.requester))
      .putU32(r.theirs("requesting_plugin_pid"), 4321)
      .putU32(r.theirs("serviceRN"), static_cast<uint32_t>(q.serviceRN))
      .putU32(r.theirs("remoteRN"), static_cast<uint32_t>(q.remoteRN));
  r.putList(w, "name_value_pairs", q.pairs);
  w.putU8(r.theirs("direct_connect"), q.direct ? 1 : 0)
      .putU32(r.theirs("direct_connect_port"), static_cast<uint32_t>(q.port))
      .putString(r.theirs("direct_connect_addr"), q.direct ? std::optional<std::string>("127.0.0.1") : std::nullopt);
  return w;
}

struct Reply {
  std::string name = "svc";
  int32_t localRN = 99;
  bool found = true;
  bool sharedObject = false;
  bool accepted = true;
  int32_t serviceRN = 40;
  int32_t pluginId = kOwnId + 1;
  std::optional<std::string> sharedObjectName = std::nullopt;
  std::optional<std::string> error = std::nullopt;
};

BinaryWriter connectionReply(TcpRouter& r, const Reply& a, uint32_t cookie) {
  return BinaryWriter()
      .putString(r.theirs("serviceName"), a.name)
      .putU32(r.theirs("localRN"), static_cast<uint32_t>(a.localRN))
      .putU8(r.theirs("wasFound"), a.found ? 1 : 0)
      .putU8(r.theirs("is_shared_object"), a.sharedObject ? 1 : 0)
      .putU8(r.theirs("wasAccepted"), a.accepted ? 1 : 0)
      .putU32(r.theirs("serviceRN"), static_cast<uint32_t>(a.serviceRN))
      .putU32(r.theirs("plugin_id"), static_cast<uint32_t>(a.pluginId))
      .putU32(r.theirs("plugin_pid"), 0)
      .putString(r.theirs("shared_object_name"), a.sharedObjectName)
      .putU32(r.theirs("client_cookie"), cookie)
      .putString(r.theirs("error_msg"), a.error);
}

// The router answers each RequestServiceConnection with the reply, after
// the events that come first (in a real router: the request it forwards
// to the providing plugin).
void answerConnections(TcpRouter& router, const Reply& reply, const std::vector<BinaryWriter>& before = {}) {
  router.on("RequestServiceConnection", [&router, reply, before](const Packet& m, Packet*) {
    for (const BinaryWriter& request : before) router.event("ConnectionRequestedEvent", request);
    const uint32_t cookie = router.fields(m).u32(router.ours("client_cookie")).value_or(0);
    router.event("ConnectionReplyEvent", connectionReply(router, reply, cookie));
  });
}

// The client's answers to the router's connection requests, as
// "serviceRN remoteRN accept".
std::vector<std::string> acceptances(TcpRouter& router) {
  std::vector<std::string> out;
  for (const Packet& p : router.messages("ConnectionAcceptedEvent")) {
    sr_test::BinaryReader f = router.fields(p);
    out.push_back(std::to_string(f.u32(router.ours("serviceRN")).value_or(0)) + " " +
                  std::to_string(f.u32(router.ours("remoteRN")).value_or(0)) + " " +
                  std::to_string(f.number(router.ours("accept")).value_or(9)));
  }
  return out;
}

class SRServices : public stp_test::CallStateTest {
 protected:
  // Connects the client and gives its factories the RNs.
  void connectWithRNs(const std::vector<uint64_t>& rns) {
    ASSERT_TRUE(sr_test::connect(*client, router));
    router.event("RNBlockReservedEvent", rnBlock(router, rns));
    sr_test::sync(*client);
  }
  void request(const Request& q) {
    router.event("ConnectionRequestedEvent", connectionRequest(router, q));
    sr_test::sync(*client);
  }

  TcpRouter router{kOwnId};
  Client client;
};

// Factories registered before the connection get the RNs of the reserved
// block in the order in which they were registered; the rest are spare,
// and a request for a spare RN finds no factory.
TEST_F(SRServices, FactoriesGetTheReservedRNsInRegistrationOrder) {
  CountingFactory first(client.get(), "first");
  CountingFactory second(client.get(), "second");
  CountingFactory third(client.get(), "third");
  connectWithRNs({40, 41, 42, 43, 44});
  std::vector<std::string> registered;
  for (const Packet& p : router.messages("RegisterServiceList")) {
    sr_test::BinaryReader names = router.fields(p).record(router.ours("name_list"));
    const uint32_t count = names.u32(22).value_or(0);
    names.u32(22);
    for (uint32_t i = 0; i < count; ++i) registered.push_back(names.string(23).value_or("-"));
  }
  EXPECT_EQ(registered, (std::vector<std::string>{"first", "second", "third"}));
  for (int32_t rn : {42, 40, 41, 43}) request(Request{.serviceRN = rn, .remoteRN = 100 + rn});
  EXPECT_EQ(first.madeFor, std::vector<int32_t>{40});
  EXPECT_EQ(second.madeFor, std::vector<int32_t>{41});
  EXPECT_EQ(third.madeFor, std::vector<int32_t>{42});
  EXPECT_EQ(acceptances(router), (std::vector<std::string>{"42 142 1", "40 140 1", "41 141 1", "43 143 0"}));
}

// Each refusal answers accept false and leaves nothing behind.
TEST_F(SRServices, RefusedRequestsCreateNothing) {
  CountingFactory open(client.get(), "open");
  CountingFactory full(client.get(), "full", 0);
  connectWithRNs({40, 41});
  // A port that nobody listens on any more.
  int32_t closedPort = 0;
  STPTransport::closeListenSocket(STPTransport::getListenSocket(&closedPort));
  struct Case {
    const char* what;
    Request request;
  };
  const Case cases[] = {
      {"requesting plugin id -1", Request{.requester = -1, .serviceRN = 40, .remoteRN = 90}},
      {"an RN without a factory", Request{.serviceRN = 55, .remoteRN = 91}},
      {"a factory that makes no instance", Request{.serviceRN = 41, .remoteRN = 92}},
      {"a direct connection that fails", Request{.serviceRN = 40, .remoteRN = 93, .direct = true, .port = closedPort}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    request(c.request);
    expected.push_back(std::to_string(c.request.serviceRN) + " " + std::to_string(c.request.remoteRN) + " 0");
    EXPECT_EQ(acceptances(router), expected) << c.what;
    EXPECT_EQ(client->numConnections(), 0) << c.what;
    EXPECT_EQ(client->numClients(), 0) << c.what;
  }
  EXPECT_TRUE(open.madeFor.empty());
  EXPECT_TRUE(full.madeFor.empty());
}

// The name/value pairs of an accepted request are cached under the
// requesting plugin: pairs with a null part are skipped, a later value
// replaces an earlier one, an odd last name is ignored.
TEST_F(SRServices, TheNameValuePairsOfARequestAreCached) {
  CountingFactory factory(client.get(), "svc");
  connectWithRNs({40});
  request(Request{.requester = 8, .pairs = {"a", "1", "b", std::nullopt, std::nullopt, "x", "a", "2", "odd"}});
  EXPECT_EQ(acceptances(router), std::vector<std::string>{"40 99 1"});
  EXPECT_STREQ(client->getValueOfNameOnPlugin(8, "a", nullptr), "2");
  EXPECT_FALSE(Access::isCached(*client, 8, "b"));
  EXPECT_FALSE(Access::isCached(*client, 8, "odd"));
  sr_test::sync(*client);
  EXPECT_TRUE(router.messages("RequestValueOfNameOnPlugin").empty()) << "the cached value was not asked for";
}

// A connection of the process to its own service: accepted and active at
// once, and carried by an in-process pair of transports, not by the
// router; dropped by the asking side, and then by the router's event on
// the serving side.
TEST_F(SRServices, AConnectionToAnOwnServiceRunsInProcess) {
  CountingFactory factory(client.get(), "svc");
  connectWithRNs({40});
  answerConnections(router, Reply{.pluginId = kOwnId}, {connectionRequest(router, Request{.requester = kOwnId})});
  stp_test::Ref<BareEndpoint> asking{new BareEndpoint};
  bool found = false;
  bool accepted = false;
  ASSERT_TRUE(client->connectToService("svc", asking.get(), &found, &accepted, nullptr, nullptr, false, false, false,
                                       false, nullptr));
  EXPECT_TRUE(found && accepted);
  EXPECT_EQ(factory.done, 1);
  EXPECT_EQ(client->numClients(), 1);
  EXPECT_EQ(client->numConnections(), 2);
  EXPECT_TRUE(client->connectionsChanged());
  STPSpecClass* serving = client->findServiceByPluginId(kOwnId);
  ASSERT_NE(serving, nullptr);
  ASSERT_NE(serving, asking.get());
  STPTransport* out = asking->getTransport();
  STPTransport* in = serving->getTransport();
  ASSERT_TRUE(out && in);
  EXPECT_NE(out, sr_test::routerTransport(*client));
  EXPECT_TRUE(out->isInProcess() && in->isInProcess());
  EXPECT_TRUE(asking->isNegotiated() && serving->isNegotiated());

  stp_test::RecordingListener got;
  constexpr int32_t kProbeType = 20;
  in->addListener(99, 40, &got, kProbeType);
  STPMessage* probe = out->newMessage(99, 40, kProbeType, 0, STP_FLAG_ONE_WAY);
  EXPECT_NE(out->sendMessage(probe, nullptr), 0);
  delete probe;
  EXPECT_EQ(got.seen.size(), 1u) << "the serving side has it as soon as it is sent";
  in->removeListener(&got);
  sr_test::sync(*client);
  for (const Packet& p : router.peer().received()) {
    EXPECT_FALSE(p.header.senderRN == 99 || p.header.receiverRN == 99) << "the router carried the connection";
  }

  stp_test::Ref<STPTransport> servingEnd(in);
  in->addRef();
  EXPECT_TRUE(client->dropServiceConnection(asking.get(), nullptr, false));
  sr_test::sync(*client);
  EXPECT_EQ(router.names().back(), "ReleaseRN");
  EXPECT_TRUE(in->isDown()) << "the pair is closed on both sides";
  EXPECT_EQ(client->numConnections(), 1);
  router.event("ConnectionDroppedEvent",
               BinaryWriter().putU32(router.theirs("serviceRN"), 40).putU32(router.theirs("remoteRN"), 99));
  sr_test::sync(*client);
  EXPECT_EQ(client->numConnections(), 0);
  EXPECT_EQ(client->numClients(), 0);
}

// A serving side that goes first closes the pair: the asking side's
// transport is down at once, and it goes with the router's event.
TEST_F(SRServices, AnOwnServiceDroppedFirstClosesTheAskingSide) {
  CountingFactory factory(client.get(), "svc");
  connectWithRNs({40});
  answerConnections(router, Reply{.pluginId = kOwnId}, {connectionRequest(router, Request{.requester = kOwnId})});
  stp_test::Ref<BareEndpoint> asking{new BareEndpoint};
  ASSERT_TRUE(client->connectToService("svc", asking.get(), nullptr, nullptr, nullptr, nullptr, false, false, false,
                                       false, nullptr));
  STPSpecClass* serving = client->findServiceByPluginId(kOwnId);
  ASSERT_NE(serving, nullptr);
  EXPECT_TRUE(client->dropServiceConnection(serving, nullptr, false));
  EXPECT_TRUE(asking->getTransport()->isDown());
  EXPECT_EQ(client->numClients(), 0);
  router.event("ConnectionDroppedEvent",
               BinaryWriter().putU32(router.theirs("serviceRN"), 99).putU32(router.theirs("remoteRN"), 40));
  sr_test::sync(*client);
  EXPECT_EQ(client->numConnections(), 0);
  EXPECT_FALSE(asking->getTransport()->wantsRead());
}

// A direct request whose peer never connected is carried by the router
// transport once the reply has come. (The service is one of this process's
// own, so that the endpoint negotiates without a peer.)
TEST_F(SRServices, ADirectRequestThePeerNeverTookFallsBackToTheRouterTransport) {
  CountingFactory factory(client.get(), "svc");
  connectWithRNs({40});
  answerConnections(router, Reply{});
  stp_test::Ref<BareEndpoint> asking{new BareEndpoint};
  STPRetryHandler rt(sr_test::routerTransport(*client));
  ASSERT_TRUE(client->connectToService("svc", asking.get(), nullptr, nullptr, &rt, nullptr, false, false, false, true,
                                       nullptr));
  EXPECT_EQ(asking->getTransport(), sr_test::routerTransport(*client));
  EXPECT_EQ(asking->getLocalRN(), 99);
  EXPECT_EQ(asking->getRemoteRN(), 40);
  const std::vector<Packet> asked = router.messages("RequestServiceConnection");
  ASSERT_EQ(asked.size(), 1u);
  sr_test::BinaryReader f = router.fields(asked[0]);
  EXPECT_EQ(f.number(router.ours("direct_connect")), 1u);
  EXPECT_GT(f.u32(router.ours("direct_connect_port")).value_or(0), 0u);
}

// A shared-object service is loaded by the file name of the module the
// router names, from this program's module directory, whatever directory
// the name came with; a refusal loads nothing.
TEST_F(SRServices, ASharedObjectIsLoadedByItsFileNameFromTheProgramsDirectory) {
  ModuleCopy copy(FAKE_SERVICE_MODULE_PATH, "echoed_module.so");
  const std::string savedDir = gen_getprogdir() ? gen_getprogdir() : "";
  gen_setprogdir(copy.dir().c_str());
  ASSERT_TRUE(sr_test::connect(*client, router));
  struct Case {
    const char* what;
    Reply reply;
    bool loads;
  };
  const Case cases[] = {
      {"a refusal", Reply{.name = fake_service::kRefuse, .sharedObject = true, .accepted = false,
                          .sharedObjectName = "/elsewhere/echoed_module.so", .error = "no"}, false},
      {"a name that is no file", Reply{.name = fake_service::kRefuse, .sharedObject = true,
                                      .sharedObjectName = "/elsewhere/.."}, false},
      {"an accepted name", Reply{.name = fake_service::kRefuse, .sharedObject = true,
                                 .sharedObjectName = "/elsewhere/echoed_module.so"}, true},
  };
  for (const Case& c : cases) {
    answerConnections(router, c.reply);
    stp_test::Ref<BareEndpoint> asking{new BareEndpoint};
    MessageCapture capture;
    EXPECT_FALSE(client->connectToService(fake_service::kRefuse, asking.get(), nullptr, nullptr, nullptr, nullptr,
                                          false, false, false, false, nullptr))
        << c.what << ": the fake service refuses every connection";
    EXPECT_EQ(fakeCalls(copy.path()).find("initialize refuse") != std::string::npos, c.loads) << c.what;
    EXPECT_EQ(client->numConnections(), 0) << c.what;
  }
  gen_setprogdir(savedDir.empty() ? nullptr : savedDir.c_str());
}

// A drop event for an RN pair that no connection has changes nothing.
TEST_F(SRServices, ADropForAnUnknownPairChangesNothing) {
  CountingFactory factory(client.get(), "svc");
  connectWithRNs({40});
  request(Request{});
  ASSERT_EQ(client->numClients(), 0) << "negotiating";
  router.event("ConnectionDroppedEvent",
               BinaryWriter().putU32(router.theirs("serviceRN"), 40).putU32(router.theirs("remoteRN"), 98));
  sr_test::sync(*client);
  EXPECT_EQ(client->numConnections(), 1);
  EXPECT_EQ(router.messages("ReleaseRN").size(), 0u);
}

}  // namespace
