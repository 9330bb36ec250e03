// Connecting the router client: the introduction as the router sees it,
// the ways of finding the router (a router that launched the process, the
// port file under its lock, with a live or a dead process in it), a router
// that goes away before the plugin id, and a second attempt started while
// the first is still connecting.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "gen_envtime.h"
#include "gen_progenv.h"
#include "gen_tempname.h"
#include "message_capture.h"
#include "scratch_dir.h"
#include "sr_portfile.h"
#include "sr_router_peer.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using sr_test::Args;
using sr_test::BareFactory;
using sr_test::BinaryWriter;
using sr_test::Client;
using sr_test::Packet;
using sr_test::TcpRouter;
using sr_test::TempDirScope;

// The list starts with its count, then a second number under the same tag, then one string per
// element. A list without a count gives an empty vector, and a string that cannot be read becomes
// "(null)", so a bad element shows up in the comparison instead of shortening the result.
std::vector<std::string> strings(sr_test::BinaryReader list) {
  std::vector<std::string> out;
  const std::optional<uint32_t> count = list.u32(22);
  // The second number is read only to move past it; the strings come after it.
  list.u32(22);
  for (uint32_t i = 0; count && i < *count; ++i) out.push_back(list.string(23).value_or("(null)"));
  return out;
}

// The messages, without the notes of a test program that never ran the
// library's initialisation (the port file's reader asks for the install
// directory).
std::vector<std::string> messages(const MessageCapture& capture) {
  // The other lines are kept in the order they were captured, so a comparison with the result
  // checks the order of the messages too.
  std::vector<std::string> out;
  for (const std::string& line : capture.lines) {
    if (line.find("most likely gen_init() was not called") == std::string::npos) out.push_back(line);
  }
  return out;
}

class SRConnect : public stp_test::CallStateTest {};

// Before its plugin id the client only answers what the router asks; then
// it passes its held-back environment in name order, its start cookie, its
// directory, its services, its debug request and that it is not persistent.
TEST_F(SRConnect, TheRouterSeesTheIntroductionInItsOrder) {
  // Both ways of connecting have to give the same introduction, so each pass makes its own router
  // and client and goes through the same checks.
  for (bool onTransport : {false, true}) {
    SCOPED_TRACE(onTransport ? "initializeOnTransport" : "connectTo");
    // The greeting callback writes beforePluginId and the test body reads it, so both take this
    // lock.
    std::mutex seenLock;
    std::vector<std::string> beforePluginId;
    TcpRouter router([&](TcpRouter& r) {
      // The question goes out before the plugin id. A client that waited for its id before
      // answering would leave the greeting stuck at the wait below.
      r.event("ForwardedRequestValueOfNameOnPlugin",
              BinaryWriter().putU32(r.theirs("requesting_plugin_id"), 3).putU32(r.theirs("my_plugin_id"), 7).putString(
                  r.theirs("name"), "cwd"));
      // The snapshot is taken only once the answer has arrived; taken earlier, it could be empty
      // and would prove nothing. If the wait fails, the assertion leaves the callback and no
      // plugin id is sent.
      ASSERT_TRUE(r.peer().waitFor([](const Packet& p) { return sr_test::nameOf(p) == "ValueOfNameOnPluginResponseEvent"; },
                                   sr_test::kLimit));
      {
        std::lock_guard<std::mutex> guard(seenLock);
        beforePluginId = r.names();
      }
      // This comes after the snapshot, so nothing that the id sets off can be in beforePluginId.
      r.sendPluginId(7);
    });
    Client client;
    Args args({"prog", "-sr_client_start_cookie", "42", "-sr_debug", "plug", "-sr_debug_format", "a b"});
    client->parseCommandLine(&args.argc, args.argv.data());
    // ZVAR is set before AVAR so that name order and call order differ, and AVAR is set twice.
    // Three calls therefore have to end as two messages: AVAR with "1b", then ZVAR with "2".
    client->setEnvironmentVariable("ZVAR", "2");
    client->setEnvironmentVariable("AVAR", "1");
    client->setEnvironmentVariable("AVAR", "1b");
    // Factories made for a client that is not connected are queued with it, and they are announced
    // during the introduction.
    BareFactory first(client.get(), "svcA");
    BareFactory second(client.get(), "svcB");
    EXPECT_EQ(Access::queuedFactories(*client), 2u);
    if (onTransport) {
      auto* transport = new STPTransport(0x8000);
      ASSERT_TRUE(transport->connect("127.0.0.1", router.port()));
      EXPECT_TRUE(client->initializeOnTransport(false, transport, nullptr));
      // The test gives up its own reference as soon as the client is initialised on the transport;
      // the client goes on using the transport in the steps that follow.
      transport->release();
    } else {
      EXPECT_TRUE(sr_test::connect(*client, router));
    }
    // The router's record is read only after this sync, since the checks below need the whole
    // introduction to have arrived.
    sr_test::sync(*client);
    {
      std::lock_guard<std::mutex> guard(seenLock);
      EXPECT_EQ(beforePluginId, std::vector<std::string>{"ValueOfNameOnPluginResponseEvent"});
    }
    const std::vector<std::string> expected = {"ValueOfNameOnPluginResponseEvent",
                                               "SetEnvironmentVariable",
                                               "SetEnvironmentVariable",
                                               "StartPluginEvent",
                                               "SetWorkingDir",
                                               "RegisterServiceList",
                                               "DebugPlugin",
                                               "PersistentService"};
    // This has to be an assertion that ends the test: the checks below index sent from 0 to 7 and
    // would read past its end if a message were missing.
    ASSERT_EQ(router.names(), expected);
    const std::vector<Packet> sent = router.messages();
    // What the client wrote is looked up through ours(), while the greeting used theirs() for what
    // the router wrote. Mixing the two up would look for a field under the wrong side's id.
    auto field = [&](size_t i, const char* name) { return router.fields(sent[i]).string(router.ours(name)); };
    auto number = [&](size_t i, const char* name) { return router.fields(sent[i]).number(router.ours(name)); };
    EXPECT_EQ(field(0, "value"), std::string(gen_getcwd()));
    EXPECT_EQ(field(1, "variable"), "AVAR");
    EXPECT_EQ(field(1, "value"), "1b") << "the later setting replaced the earlier";
    EXPECT_EQ(field(2, "variable"), "ZVAR");
    EXPECT_EQ(number(3, "cookie"), 42u);
    EXPECT_EQ(number(3, "success"), 1u);
    EXPECT_EQ(field(3, "error_message"), "");
    EXPECT_EQ(field(4, "working_dir"), std::string(gen_getcwd()));
    // Factories that are already in the process's global list are announced before the client's
    // own, so the expected names are built at run time. With no global list, just svcA and svcB
    // remain.
    std::vector<std::string> services;
    if (globalServiceFactoryList) {
      for (auto* node = globalServiceFactoryList->getList().first(); node; node = node->nextNode()) {
        services.emplace_back(node->value->getName());
      }
    }
    services.insert(services.end(), {"svcA", "svcB"});
    EXPECT_EQ(strings(router.fields(sent[5]).record(router.ours("name_list"))), services);
    EXPECT_EQ(field(6, "plugin_name"), "plug");
    EXPECT_EQ(number(6, "do_debug"), 1u);
    // No debugger was named, so the field is missing altogether. The start event's error_message
    // is different: it is sent, but empty.
    EXPECT_EQ(field(6, "debugger"), std::nullopt);
    // The single argument "a b" has been split at the blank into two list entries.
    EXPECT_EQ(strings(router.fields(sent[6]).record(router.ours("debug_format"))),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(number(7, "persistent"), 0u);
    // The plugin id sits above the low 16 bits: with id 7 the chain ids begin at 7 * 65536 =
    // 458752, and shifting right by 16 gives 7 again. Message 0 is not used for this check,
    // because it answered a question asked before the id was known.
    EXPECT_EQ(sent[1].header.chainId >> 16, 7) << "chains started after PluginId carry the plugin id";
    EXPECT_EQ(client->getPluginId(), 7);
    EXPECT_TRUE(client->isConnected());
    // Announcing the services moves the factories from the queue to those awaiting their answer.
    // That second count includes the factories of the global list, not just the two made here.
    EXPECT_EQ(Access::queuedFactories(*client), 0u);
    EXPECT_EQ(Access::factoriesAwaitingRN(*client), services.size());
    EXPECT_TRUE(router.peer().faults().empty());
  }
  // The chain origin outlives both clients, so it is set back here; otherwise chains started by
  // later tests would still carry plugin id 7.
  stpSetChainOrigin(0);
}

struct LaunchedRow {
  const char* name;
  std::vector<std::string> options;  // after "-connect_servicerouter PORT"
  bool persistent;
  std::vector<std::string> sent;
  std::vector<std::string> warnings;
};

// A process that its router launched connects to 127.0.0.1 at the port it
// was given, and tells its directory only together with a start cookie.
TEST_F(SRConnect, AProcessLaunchedByItsRouterConnectsToTheGivenPort) {
  // A persistent client sends no PersistentService, so the first row expects no message at all. In
  // the last row -sr_new contradicts the launching router: the client warns, ignores the option
  // and connects all the same.
  const std::vector<LaunchedRow> rows = {
      {"no cookie, persistent", {}, true, {}, {}},
      {"no cookie", {}, false, {"PersistentService"}, {}},
      {"a cookie", {"-sr_client_start_cookie", "0x10"}, true, {"StartPluginEvent", "SetWorkingDir"}, {}},
      {"-sr_new", {"-sr_new"}, true, {},
       {"4:Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n"}},
  };
  ScratchDir dir("srfiles");
  TempDirScope temp(dir);
  for (const LaunchedRow& row : rows) {
    SCOPED_TRACE(row.name);
    // This file is a decoy. It names another port and pid for the same zone, so a client that
    // followed it would miss the router of this row.
    const std::string portFile = dir.write("svc_z", "Port = 1\nPid = 1\n");
    TcpRouter router(9);
    std::vector<std::string> words = {"prog", "-sr_zone", "z", "-connect_servicerouter",
                                      std::to_string(router.port())};
    // The options go before "rest", which no option takes. The cookie row starts with 8 words and
    // has to end with 2, the program name and "rest", so each option must be removed together with
    // its value.
    words.insert(words.end(), row.options.begin(), row.options.end());
    words.push_back("rest");
    Args args(words);
    Client client;
    MessageCapture capture;
    // The second last argument is false, so the caller does not ask for a connection; the option
    // naming the launching router is enough to make one.
    EXPECT_TRUE(client->startup(row.persistent, &args.argc, args.argv.data(), "prog-id", false, nullptr, false, true));
    EXPECT_EQ(capture.lines, row.warnings);
    EXPECT_EQ(args.argc, 2);
    EXPECT_STREQ(args.argv[1], "rest");
    EXPECT_TRUE(client->isLaunchedByRouter());
    sr_test::sync(*client);
    EXPECT_EQ(router.names(), row.sent);
    // The cookie was given as "0x10", so its prefix has to be honoured: 16 is expected, not 10 or
    // 0.
    if (!row.sent.empty() && row.sent[0] == "StartPluginEvent") {
      const Packet start = router.messages()[0];
      EXPECT_EQ(router.fields(start).number(router.ours("cookie")), 16u);
    }
    EXPECT_EQ(client->getPluginId(), 9);
    EXPECT_TRUE(dir.exists("svc_z")) << "a launched process leaves the router files alone";
    EXPECT_STREQ(client->getZone(), "z");
    EXPECT_STREQ(Access::programId(*client), "prog-id");
  }
}

// The file kinds differ in one point each. kDeadPid names a working port with a dead process,
// kUnreachable a live process with a port nobody listens on, and the two live kinds name both
// correctly but differ in what the router does after accepting.
struct PortFileRow {
  const char* name;
  enum { kNone, kDeadPid, kUnreachable, kLive, kLiveButCloses } file;
  bool mayLaunch;
  bool connects;
  std::vector<std::string> messages;
  bool fileKept;
};

// Without a port option the client locks the router files, believes the
// port file only while its process lives, and starts no router of its own
// (it cannot): each way ends in its message, or in none without permission
// to launch. The lock is never left held.
TEST_F(SRConnect, ThePortFileDecidesWhichRouterIsUsed) {
  const std::string launch = "3:A non-IDE application attempts to launch svc_router";
  // The port file is removed in one case only: its router was reached but closed, and the client
  // may launch another. A dead pid or an unreachable port leaves the file in place. In the rows
  // without a file, false for fileKept means that none was created.
  const std::vector<PortFileRow> rows = {
      {"no port file, may not launch", PortFileRow::kNone, false, false, {}, false},
      {"no port file", PortFileRow::kNone, true, false, {launch, "4:Unable to launch service router.\n"}, false},
      {"a dead pid, may not launch", PortFileRow::kDeadPid, false, false, {}, true},
      {"a dead pid", PortFileRow::kDeadPid, true, false, {launch, "4:Unable to launch service router.\n"}, true},
      {"nobody at the port, may not launch", PortFileRow::kUnreachable, false, false, {}, true},
      {"nobody at the port",
       PortFileRow::kUnreachable,
       true,
       false,
       {launch, "4:Unable to connect to a running or launch a new servicerouter.\n"},
       true},
      {"a live router", PortFileRow::kLive, true, true, {}, true},
      {"a live router that closes, may not launch",
       PortFileRow::kLiveButCloses,
       false,
       false,
       {"4:Unable to initialize service router.\n"},
       true},
      {"a live router that closes",
       PortFileRow::kLiveButCloses,
       true,
       false,
       {"4:Unable to connect to existing service router, attempting to start our own...\n", launch,
        "4:Unable to launch new servicerouter.\n"},
       false},
  };
  // The port is taken from a router that is destroyed at the end of the block, so it was valid a
  // moment ago and nobody listens on it now.
  uint16_t unusedPort = 0;
  {
    TcpRouter gone;
    unusedPort = gone.port();
  }
  ScratchDir dir("srfiles");
  TempDirScope temp(dir);
  FakeClock clock;
  for (const PortFileRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A router runs in each row, even where the file does not lead to it. In the dead-pid rows it
    // would accept and send plugin id 5, so staying unconnected shows that the pid, not the port,
    // held the client back.
    TcpRouter router(row.file == PortFileRow::kLiveButCloses ? TcpRouter::Greeting([](TcpRouter& r) { r.hangUp(); })
                                                             : TcpRouter::Greeting([](TcpRouter& r) { r.sendPluginId(5); }));
    const std::string pid = std::to_string(gen_getpid());
    switch (row.file) {
      case PortFileRow::kNone:
        break;
      case PortFileRow::kDeadPid:
        // This pid is far above the highest one Linux hands out, 4194304, so no process can have
        // it.
        dir.write("svc_z", "Port = " + std::to_string(router.port()) + "\nPid = 1073741823\n");
        break;
      case PortFileRow::kUnreachable:
        // The pid is that of the test itself and therefore alive, which leaves the port as the
        // only reason to fail.
        dir.write("svc_z", "Port = " + std::to_string(unusedPort) + "\nPid = " + pid + "\n");
        break;
      case PortFileRow::kLive:
      case PortFileRow::kLiveButCloses:
        dir.write("svc_z", "Port = " + std::to_string(router.port()) + "\nPid = " + pid + "\n");
        break;
    }
    // The file is narrowed to its owner, whatever mode it was written with.
    if (dir.exists("svc_z")) dir.set_mode("svc_z", 0600);
    Args args({"prog", "-sr_zone", "z"});
    Client client;
    MessageCapture capture;
    EXPECT_EQ(client->startup(false, &args.argc, args.argv.data(), "id", false, nullptr, true, row.mayLaunch),
              row.connects);
    EXPECT_EQ(messages(capture), row.messages);
    EXPECT_EQ(client->isConnected(), row.connects);
    EXPECT_EQ(client->hasLiveTransport(), row.connects);
    // Start-up counts as done even when no router was reached, so this holds in the failing rows
    // too.
    EXPECT_TRUE(Access::startupDone(*client));
    if (row.connects) {
      EXPECT_EQ(client->getPluginId(), 5);
    }
    EXPECT_EQ(dir.exists("svc_z"), row.fileKept);
    // The test takes the same zone's lock while the client still exists, so a lock that only the
    // client's destructor gave back would be noticed. It must be unlocked again for the client of
    // the next row.
    ServiceRouterFileLock lock{};
    EXPECT_TRUE(lockServiceRouterFiles(&lock, "z", "id", nullptr)) << "the client left the lock held";
    EXPECT_TRUE(unlockServiceRouterFiles(&lock));
    // A row without a port file relies on finding none, so nothing is left behind for the next
    // row.
    if (dir.exists("svc_z")) std::filesystem::remove(dir.path("svc_z"));
  }
}

// A router that goes away after negotiating and before the plugin id: the
// introduction fails without a message of its own, and the client is not
// left believing it is connected to a router it has no transport to.
TEST_F(SRConnect, ARouterThatClosesBeforeThePluginIdLeavesNoConnection) {
  // The greeting hangs up without sending a plugin id, so the connection itself succeeds and the
  // failure falls into the introduction.
  TcpRouter router([](TcpRouter& r) { r.hangUp(); });
  Client client;
  MessageCapture capture;
  EXPECT_FALSE(sr_test::connect(*client, router));
  EXPECT_EQ(capture.lines, std::vector<std::string>{"4:Unable to initialize service router.\n"});
  EXPECT_FALSE(client->isConnected());
  EXPECT_FALSE(client->hasLiveTransport());
  EXPECT_FALSE(client->isAlive()) << "a service's event loop ends with its router";
  // A plugin id of -1 means that the client has none.
  EXPECT_EQ(client->getPluginId(), -1);
  client->setEnvironmentVariable("HELD", "1");
  EXPECT_EQ(Access::deferredEnvironment(*client).count("HELD"), 1u) << "settings are held back for the next connection";
}

// A handler that runs while the client connects and asks to connect again
// gets false at once, with nothing printed and nothing opened; the first
// attempt goes on to connect.
class NestingClient : public ServiceRouter_Proxy {
 public:
  void msg_LocationEvent(const char* hostname, int32_t port) override {
    // The nested attempt is made before the base class handles the event, and the transport is
    // noted right after it. If that attempt had replaced the first one's transport, the comparison
    // at the end of the test would show it.
    nested.push_back(connectToServiceRouter(nullptr));
    nestedTransport = routerTransport();
    ServiceRouter_Proxy::msg_LocationEvent(hostname, port);
  }
  STPTransport* routerTransport() { return static_cast<STPSpecClass*>(this)->getTransport(); }
  std::vector<bool> nested;
  STPTransport* nestedTransport = nullptr;
};

TEST_F(SRConnect, ASecondConnectWhileConnectingReturnsFalseAtOnce) {
  TcpRouter router([](TcpRouter& r) {
    // The event has to go out before the plugin id. The client is then still waiting inside its
    // first attempt when the handler runs; after the id it would already be connected, and a
    // different case would be tested.
    r.event("LocationEvent", BinaryWriter().putString(r.theirs("hostname"), "here").putU32(r.theirs("port"), 1));
    r.sendPluginId(4);
  });
  stp_test::Ref<NestingClient> client{new NestingClient};
  Args args({"prog", "-connect_servicerouter", std::to_string(router.port())});
  MessageCapture capture;
  EXPECT_TRUE(client->startup(false, &args.argc, args.argv.data(), "id", false, nullptr, true, true));
  // One entry shows that the handler ran exactly once, and its value that the nested call was
  // refused.
  EXPECT_EQ(client->nested, std::vector<bool>{false});
  EXPECT_EQ(client->nestedTransport, client->routerTransport()) << "the nested call opened nothing";
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(client->getPluginId(), 4);
}

TEST_F(SRConnect, StartupMeStartsNoRouterAndRefusesAConnectedClient) {
  Client unconnected;
  {
    MessageCapture capture;
    // The call fails because no router can be launched, yet it has already made the client
    // persistent by then. The connected client below is turned away before that setting is
    // touched.
    EXPECT_FALSE(unconnected->startupMe(true, nullptr));
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"3:A non-IDE application attempts to launch svc_router",
                                                       "4:Unable to launch service router.\n"}));
    EXPECT_TRUE(unconnected->isPersistent());
  }
  TcpRouter router;
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // Capturing starts after the connect, so only what startupMe prints is compared.
  MessageCapture capture;
  EXPECT_FALSE(client->startupMe(true, nullptr));
  EXPECT_EQ(capture.lines,
            std::vector<std::string>{"3:Instance of ServiceRouter_Proxy already started when startupMe called.\n"});
  EXPECT_FALSE(client->isPersistent()) << "nothing changed";
}

TEST_F(SRConnect, AnUnreachableRouterGivesTheConnectWarnings) {
  uint16_t port = 0;
  {
    TcpRouter gone;
    port = gone.port();
  }
  Client client;
  {
    MessageCapture capture;
    EXPECT_FALSE(client->connectTo(false, "127.0.0.1", port, nullptr));
    EXPECT_EQ(capture.lines, std::vector<std::string>{"4:Unable to connect to specified service router.\n"});
  }
  // The client that has just failed is used again, so the first failure must not keep it from
  // starting up. The same dead port now counts as that of the launching router, which changes both
  // the wording and the leading number of the warning.
  Args args({"prog", "-connect_servicerouter", std::to_string(port)});
  MessageCapture capture;
  EXPECT_FALSE(client->startup(false, &args.argc, args.argv.data(), "id", false, nullptr, false, true));
  EXPECT_EQ(capture.lines, std::vector<std::string>{"3:Unable to connect to ServiceRouter who launched us.\n"});
  EXPECT_FALSE(client->hasLiveTransport());
  EXPECT_EQ(sr_test::routerTransport(*client), nullptr) << "a failed connect leaves no transport behind";
}

}  // namespace
