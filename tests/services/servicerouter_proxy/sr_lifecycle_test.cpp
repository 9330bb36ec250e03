// The router client's life: start-up once per process, connecting only
// when asked, when factories are registered or when a router launched the
// process; shutdown telling the listeners and asking the router to let go;
// the abnormal-shutdown report; and the module's client, made at load time,
// which tries no connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "env_scope.h"
#include "gen_envtime.h"
#include "module_copy.h"
#include "scratch_dir.h"
#include "sr_router_peer.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using sr_test::BareFactory;
using sr_test::Args;
using sr_test::Client;
using sr_test::TcpRouter;
using sr_test::TempDirScope;


TEST(SRLifecycle, StartupRunsOnceAndConnectsOnlyWhenAsked) {
  // Start-up takes effect once per process, so it needs a process in which it has not run yet. The
  // first call takes the zone and its value, leaving 2 of 4 words. The second succeeds but reads
  // nothing: its 4 words stay, and the zone, program id and flags remain as the first call set
  // them.
  RUN_IN_FRESH_CHILD({
    ScratchDir dir("srfiles");
    TempDirScope temp(dir);
    Args args({"prog", "-sr_zone", "z", "rest"});
    CHILD_CHECK(startupServiceRouterProxy(false, &args.argc, args.argv.data(), "pid", false, nullptr, false, true));
    ServiceRouter_Proxy* client = globalServiceRouterProxy;
    CHILD_CHECK(client != nullptr);
    CHILD_CHECK(args.argc == 2);
    CHILD_CHECK_STREQ(client->getZone(), "z");
    CHILD_CHECK(Access::startupDone(*client));
    CHILD_CHECK(!client->isConnected());
    CHILD_CHECK(!client->hasLiveTransport());
    CHILD_CHECK(client->isAlive());

    Args again({"prog", "-sr_zone", "other", "-sr_new"});
    CHILD_CHECK(startupServiceRouterProxy(true, &again.argc, again.argv.data(), "x", true, nullptr, true, false));
    CHILD_CHECK(globalServiceRouterProxy == client);
    CHILD_CHECK(again.argc == 4);
    CHILD_CHECK_STREQ(client->getZone(), "z");
    CHILD_CHECK_STREQ(Access::programId(*client), "pid");
    CHILD_CHECK(!Access::isNew(*client) && !Access::isPrivate(*client) && !client->isPersistent());
    CHILD_CHECK(!client->isConnected());

    shutdownServiceRouterProxy(false);
    CHILD_CHECK(globalServiceRouterProxy == nullptr);
  });
}

// The first factory makes the global client; with factories registered,
// start-up connects (here to the router of the port file) although not
// asked to, and registers them.
TEST(SRLifecycle, RegisteredFactoriesMakeStartupConnect) {
  // The fresh process guarantees that no client exists before the factory is made. The port file
  // carries this process's own pid and so counts as live. Persistence is asked for, so no
  // PersistentService is expected among the messages.
  RUN_IN_FRESH_CHILD({
    ScratchDir dir("srfiles");
    TempDirScope temp(dir);
    TcpRouter router(3);
    dir.write("svc_z", "Port = " + std::to_string(router.port()) + "\nPid = " + std::to_string(gen_getpid()) + "\n");
    dir.set_mode("svc_z", 0600);
    CHILD_CHECK(globalServiceRouterProxy == nullptr);
    BareFactory factory("registered", true);
    ServiceRouter_Proxy* made = globalServiceRouterProxy;
    CHILD_CHECK(made != nullptr);
    Args args({"prog", "-sr_zone", "z"});
    CHILD_CHECK(startupServiceRouterProxy(true, &args.argc, args.argv.data(), "pid", false, nullptr, false, false));
    CHILD_CHECK(globalServiceRouterProxy == made);
    CHILD_CHECK(made->isConnected());
    CHILD_CHECK(made->getPluginId() == 3);
    sr_test::sync(*made);
    CHILD_CHECK((router.names() == std::vector<std::string>{"SetWorkingDir", "RegisterServiceList"}));
    shutdownServiceRouterProxy(false);
    CHILD_CHECK(router.peer().waitFor(
        [](const sr_test::Packet& p) { return sr_test::nameOf(p) == "RequestServiceRouterDisconnect"; },
        sr_test::kLimit));
  });
}

// A factory handed to a client before start-up waits in the queue; handed
// to a started client that is not connected, it connects the client, which
// registers both.
TEST(SRLifecycle, AFactoryAddedAfterStartupConnectsTheClient) {
  ScratchDir dir("srfiles");
  TempDirScope temp(dir);
  TcpRouter router(6);
  Client client;
  BareFactory early(client.get(), "early");
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(Access::queuedFactories(*client), 1u);
  Args none({"prog"});
  // Called on the client itself without the wish to connect, start-up leaves the queued factory
  // waiting.
  EXPECT_TRUE(client->startup(false, &none.argc, none.argv.data(), "id", false, nullptr, false, true));
  EXPECT_FALSE(client->isConnected()) << "not asked to connect";
  // The port is handed over after start-up, so that the attempt set off by the next factory has a
  // router to go to.
  Args args({"prog", "-sr_connect_servicerouter_port", std::to_string(router.port())});
  client->parseCommandLine(&args.argc, args.argv.data());
  // Making this factory is what connects the client; no connect call follows.
  BareFactory late(client.get(), "late");
  EXPECT_TRUE(client->isConnected());
  sr_test::sync(*client);
  const std::vector<sr_test::Packet> lists = router.messages("RegisterServiceList");
  // Both factories go out in a single list, in the order they were made, and not in one message
  // each.
  ASSERT_EQ(lists.size(), 1u);
  sr_test::BinaryReader names = router.fields(lists[0]).record(router.ours("name_list"));
  EXPECT_EQ(names.u32(22), 2u);
  // As in any such list, a second number follows the count and has to be read past before the
  // names.
  names.u32(22);
  EXPECT_EQ(names.string(23), "early");
  EXPECT_EQ(names.string(23), "late");
  EXPECT_EQ(Access::queuedFactories(*client), 0u);
  EXPECT_EQ(Access::factoriesAwaitingRN(*client), 2u);
  // This factory is never queued: it causes a second list of its own.
  BareFactory connected(client.get(), "connected");
  sr_test::sync(*client);
  EXPECT_EQ(router.messages("RegisterServiceList").size(), 2u) << "a connected client registers at once";
}

class RecordingShutdownListener : public SRProxyShutdownListener {
 public:
  RecordingShutdownListener(std::vector<std::string>& seen, const char* name) : m_seen(seen), m_name(name) {}
  void proxyShuttingDown(ServiceRouter_Proxy* proxy) override {
    // Comparing with the global pointer shows whether the process still has its client while the
    // listeners are told, which the expected texts require.
    m_seen.push_back(std::string(m_name) + (proxy == globalServiceRouterProxy ? " told by the client" : " told"));
  }

 private:
  std::vector<std::string>& m_seen;
  const char* m_name;
};

TEST(SRLifecycle, ShutdownTellsTheListenersAndAsksTheRouterToLetGo) {
  TcpRouter router;
  // A plain pointer is used because the shutdown below disposes of the process's client; the test
  // does not touch it afterwards.
  auto* client = new ServiceRouter_Proxy;
  ASSERT_TRUE(sr_test::connect(*client, router));
  std::vector<std::string> seen;
  RecordingShutdownListener first(seen, "first");
  RecordingShutdownListener second(seen, "second");
  RecordingShutdownListener removed(seen, "removed");
  client->addShutdownListener(&first);
  // This listener stands between the other two, so removing it also shows that the remaining ones
  // keep their order.
  client->addShutdownListener(&removed);
  client->addShutdownListener(&second);
  EXPECT_TRUE(client->removeShutdownListener(&removed));
  EXPECT_FALSE(client->removeShutdownListener(&removed));
  ServiceRouter_Proxy* saved = globalServiceRouterProxy;
  globalServiceRouterProxy = client;
  // Reporting has to be on here, or an empty error output would prove nothing. It is a setting of
  // the whole process and is switched off again afterwards.
  setReportAbnormalShutdown(true);
  testing::internal::CaptureStderr();
  shutdownServiceRouterProxy(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an orderly shutdown";
  setReportAbnormalShutdown(false);
  EXPECT_EQ(globalServiceRouterProxy, nullptr);
  globalServiceRouterProxy = saved;
  EXPECT_EQ(seen, (std::vector<std::string>{"first told by the client", "second told by the client"}));
  // The request may still be on its way when the shutdown returns, so the router is given time to
  // receive it.
  EXPECT_TRUE(router.peer().waitFor(
      [](const sr_test::Packet& p) { return sr_test::nameOf(p) == "RequestServiceRouterDisconnect"; }, sr_test::kLimit));
}

TEST(SRLifecycle, AClientDestroyedWithoutDisconnectingIsReportedWhenAsked) {
  for (bool report : {false, true}) {
    for (bool disconnected : {false, true}) {
      SCOPED_TRACE(std::string(report ? "reported" : "not reported") + (disconnected ? ", disconnected" : ""));
      setReportAbnormalShutdown(report);
      auto* client = new ServiceRouter_Proxy;
      // This client was never connected, yet the call is enough to make its end count as orderly.
      if (disconnected) client->disconnect(nullptr);
      // The report is printed while the client is destroyed, so the capture has to begin before
      // the release.
      testing::internal::CaptureStderr();
      client->release();
      const std::string printed = testing::internal::GetCapturedStderr();
      setReportAbnormalShutdown(false);
      // Other text stands before the colon, so only the fixed end of the line is searched for.
      const bool abnormal = printed.find(": Abnormal servicerouter proxy shutdown.\n") != std::string::npos;
      EXPECT_EQ(abnormal, report && !disconnected) << printed;
    }
  }
}

// A client whose router went away is no longer alive, and disconnecting it
// asks nothing of the router.
class CountingDisconnects : public ServiceRouter_Proxy {
 public:
  void send_RequestServiceRouterDisconnect(bool sendNow, RetryHandler* rt, STPStatus* status) override {
    // The call is counted and then passed on, so the client behaves as it would without the
    // counter.
    ++requests;
    ServiceRouter_Proxy::send_RequestServiceRouterDisconnect(sendNow, rt, status);
  }
  int requests = 0;
};

TEST(SRLifecycle, AClientIsAliveUntilItsRouterGoesAway) {
  TcpRouter router;
  stp_test::Ref<CountingDisconnects> client{new CountingDisconnects};
  EXPECT_TRUE(client->isAlive()) << "never connected";
  ASSERT_TRUE(client->connectTo(false, "127.0.0.1", router.port(), nullptr));
  EXPECT_TRUE(client->isAlive());
  router.hangUp();
  // The client learns of the hang-up only by servicing its transport, so it is serviced until it
  // reports being down; asking isAlive straight after the hang-up could still give true.
  STPTransport* transport = sr_test::routerTransport(*client);
  while (!transport->isDown()) transport->serviceOnce(1000);
  EXPECT_FALSE(client->isAlive());
  // Being connected and being alive are separate questions: a client that completed its
  // introduction stays connected after the loss, but is no longer alive.
  EXPECT_TRUE(client->isConnected());
  client->disconnect(nullptr);
  EXPECT_EQ(client->requests, 0);
}

// The module makes its client while it loads: nothing is opened for it, no
// router file is touched, and nothing waits.
TEST(SRLifecycle, TheModulesClientTriesNoConnectionWhenItLoads) {
  // Loading runs the module's initialisation, which cannot be taken back, so it happens in a
  // child. The temporary directory is redirected before the load, so a router file made meanwhile
  // would show up in the empty scratch directory.
  RUN_IN_CHILD({
    ScratchDir temp("srtemp");
    ModuleCopy module(MPC560XS_MODULE_PATH, "mpc560xsspiFlash.so");
    EnvScope tmp("TMP", temp.root().c_str());
    EnvScope tempVar("TEMP", temp.root().c_str());
    auto sockets = [] {
      // On Linux the link of a descriptor that is a socket starts with "socket:", so counting
      // those links before and after the load shows whether one was left open.
      int n = 0;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can vanish between being listed and being read. With an error code the read
        // then gives an empty path, which counts as 0, instead of throwing.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        n += target.rfind("socket:", 0) == 0 ? 1 : 0;
      }
      return n;
    };
    const int before = sockets();
    CHILD_CHECK(module.load() != nullptr);
    CHILD_CHECK(sockets() == before);
    CHILD_CHECK(std::filesystem::is_empty(temp.root()));
  });
}

}  // namespace
