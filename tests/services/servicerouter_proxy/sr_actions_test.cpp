// The router's orders: a plugin launched as a child with the router's
// environment and directory while this process keeps its own, the message
// log forwarded to the router (and no service left writing to a log that
// was replaced), and the order to end the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "child_check.h"
#include "env_scope.h"
#include "gen_progenv.h"
#include "scratch_dir.h"
#include "sr_router_peer.h"
#include "stp_retry.h"
#include "ut_wait.h"
#include "wirepeer_negotiation.h"

namespace {

using sr_test::BareFactory;
using sr_test::BinaryWriter;
using sr_test::Client;
using sr_test::LineLog;
using sr_test::Packet;
using sr_test::TcpRouter;

constexpr char kVariable[] = "SR_TEST_PLUGIN_VAR";

// The plugin: a shell that writes the variable (or "unset") and its
// directory into the file named by its first argument.
std::vector<std::optional<std::string>> pluginArgs(const std::string& out, int count) {
  // With sh -c, the first word after the script becomes $0, so out is where the printf is
  // redirected and the padding after it is ignored. The form ${VAR-unset}, without a colon, prints
  // "unset" only for a variable that is absent; one set to the empty string prints an empty line.
  // pwd -P gives the directory with symbolic links resolved.
  std::vector<std::optional<std::string>> args = {
      "/bin/sh", "-c", std::string("printf '%s\\n%s\\n' \"${") + kVariable + "-unset}\" \"$(pwd -P)\" > \"$0\"", out};
  while (static_cast<int>(args.size()) < count) args.push_back("x");
  // Has an effect only for a count below 4, where it cuts the shell's own words; the loop has
  // already padded anything larger. A count of 7 gives the four words above and three "x".
  args.resize(static_cast<size_t>(count));
  return args;
}

// One order to start a plugin and its expected end. A row sets either refusal or seen: with
// refusal set, the test stops before it looks for a child, so seen stays null.
struct StartRow {
  const char* name;
  int argCount;
  const char* program;  // replaces the shell when set
  std::vector<std::optional<std::string>> envs;
  enum { kNone, kScratch, kMissing } workingDir;
  const char* refusal;  // the StartPluginEvent error, or null for a launch
  const char* seen;     // what the plugin saw of the variable
};

// Resolved through symbolic links so that it can be compared as text with what the plugin's pwd -P
// prints.
std::string realCwd() { return std::filesystem::canonical(std::filesystem::current_path()).string(); }

// Each row sends one StartPlugin event and then checks this process, the router's view and the
// child in turn. The rows fix the limits: 6 arguments are refused and 7 are launched, a list of
// variables of odd length sets none of them, and a directory that cannot be entered does not stop
// the launch, the plugin then running in this process's directory.
TEST(SRActions, StartPluginLaunchesWithTheRoutersEnvironmentAndDirectoryAtTheSpawn) {
  const std::vector<StartRow> rows = {
      {"6 arguments", 6, nullptr, {kVariable, "v"}, StartRow::kNone,
       "Invalid arguments specified when attempting to launch plugin.", nullptr},
      {"7 arguments", 7, nullptr, {kVariable, "from router"}, StartRow::kScratch, nullptr, "from router"},
      {"an odd list of variables", 7, nullptr, {kVariable, "v", "extra"}, StartRow::kScratch, nullptr, "unset"},
      {"a directory that cannot be entered", 8, nullptr, {kVariable, ""}, StartRow::kMissing, nullptr, ""},
      {"a program that does not exist", 7, "/nonexistent/plugin", {kVariable, "v"}, StartRow::kNone,
       "Unable to launch plugin.", nullptr},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir("srplugin");
    const std::string wd = dir.mkdir("wd");
    const std::string before = realCwd();
    // The child would inherit a value from this process's environment, and the row that expects
    // "unset" would then fail for the wrong reason. It also lets the getenv check below show that
    // the launch left nothing behind here.
    EnvScope unset(kVariable, nullptr);
    TcpRouter router;
    Client client;
    ASSERT_TRUE(sr_test::connect(*client, router));
    sr_test::sync(*client);
    // Connecting already makes the client send messages. Their number is taken after a sync, so
    // that ordered() returns just the names that came in answer to the order.
    const size_t introduction = router.messages().size();
    auto ordered = [&] {
      std::vector<std::string> names = router.names();
      return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(introduction), names.end());
    };
    std::vector<std::optional<std::string>> args = pluginArgs(dir.path("out"), row.argCount);
    if (row.program) args[0] = row.program;
    BinaryWriter w;
    // The cookie is an arbitrary number that a refusal has to carry back, which is checked below
    // as 55.
    router.putList(w, "args", args).putU32(router.theirs("cookie"), 55);
    std::optional<std::string> workingDir;
    if (row.workingDir == StartRow::kScratch) workingDir = wd;
    if (row.workingDir == StartRow::kMissing) workingDir = dir.path("missing");
    // For kNone the optional stays empty and the field is sent as a null string, which means no
    // directory was asked for.
    w.putString(router.theirs("working_dir"), workingDir);
    router.putList(w, "envs", row.envs);
    router.event("StartPlugin", w);
    sr_test::sync(*client);
    EXPECT_EQ(std::getenv(kVariable), nullptr) << "this process keeps its environment";
    EXPECT_EQ(realCwd(), before) << "and its directory";
    const std::vector<int32_t> pids = client->getLaunchedPluginPids();
    // A refused order leaves no pid behind and is answered by exactly one StartPluginEvent, with
    // success 0 and the reason as text.
    if (row.refusal) {
      EXPECT_TRUE(pids.empty());
      ASSERT_EQ(ordered(), std::vector<std::string>{"StartPluginEvent"});
      const Packet refusal = router.messages("StartPluginEvent")[0];
      sr_test::BinaryReader f = router.fields(refusal);
      EXPECT_EQ(f.number(router.ours("cookie")), 55u);
      EXPECT_EQ(f.number(router.ours("success")), 0u);
      EXPECT_EQ(f.string(router.ours("error_message")), row.refusal);
      continue;
    }
    EXPECT_TRUE(ordered().empty()) << "a launch is not answered";
    ASSERT_EQ(pids.size(), 1u);
    // The plugin writes its file on its own time, so it has to have ended before the file is read.
    EXPECT_TRUE(ut_wait_for_child(pids[0], "plugin", 60000, false, false, nullptr));
    // Only the kScratch row changes directory. kMissing falls back to the directory of this
    // process, so both other kinds expect the value taken before the launch.
    const std::string where = row.workingDir == StartRow::kScratch ? dir.root().string() + "/wd" : before;
    EXPECT_EQ(dir.read("out"), std::string(row.seen) + "\n" + where + "\n");
    // Forgetting works only for a pid on the client's list: the neighbouring number was not
    // launched here and gives false, the real one gives true and leaves the list empty.
    EXPECT_FALSE(client->forgetLaunchedPlugin(pids[0] + 1));
    EXPECT_TRUE(client->forgetLaunchedPlugin(pids[0]));
    EXPECT_TRUE(client->getLaunchedPluginPids().empty());
  }
}

// The counterpart of the rows above, which run with the variable absent here: with both sides
// setting it, the child must see "theirs" while this process still reads "mine". No directory is
// sent, so the plugin reports this process's own.
TEST(SRActions, ALaunchedPluginSeesTheRoutersValueOfAVariableThisProcessHasToo) {
  ScratchDir dir("srplugin");
  EnvScope own(kVariable, "mine");
  TcpRouter router;
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  BinaryWriter w;
  router.putList(w, "args", pluginArgs(dir.path("out"), 7)).putU32(router.theirs("cookie"), 1);
  w.putString(router.theirs("working_dir"), std::nullopt);
  router.putList(w, "envs", {kVariable, "theirs"});
  router.event("StartPlugin", w);
  sr_test::sync(*client);
  EXPECT_STREQ(std::getenv(kVariable), "mine");
  const std::vector<int32_t> pids = client->getLaunchedPluginPids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(ut_wait_for_child(pids[0], "plugin", 60000, false, false, nullptr));
  EXPECT_EQ(dir.read("out"), "theirs\n" + realCwd() + "\n");
}

// The destructor waits for the launched plugins only when asked to: a
// plugin still running is then left running, and nothing is said of it.
TEST(SRActions, TheClientWaitsForItsPluginsOnlyWhenAsked) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "waiting" : "not waiting");
    ScratchDir dir("srplugin");
    const std::string release = dir.path("release");
    // Not waited for, the plugin runs until the test releases it (or its
    // directory is gone); waited for, it ends at once. It keeps none of the
    // test's output streams open.
    const std::string script = wait ? "exit 0"
                                    : "exec >/dev/null 2>&1; while [ -d \"${0%/*}\" ] && [ ! -e \"$0\" ]; do sleep 0.01; done";
    TcpRouter router;
    // Held by a bare pointer because the test must choose the moment of destruction: release()
    // below has to run between the two stderr capture calls.
    auto* client = new ServiceRouter_Proxy;
    ASSERT_TRUE(sr_test::connect(*client, router));
    BinaryWriter w;
    router.putList(w, "args", {"/bin/sh", "-c", script, release, "x", "x", "x"}).putU32(router.theirs("cookie"), 2);
    w.putString(router.theirs("working_dir"), std::nullopt);
    router.putList(w, "envs", {});
    router.event("StartPlugin", w);
    sr_test::sync(*client);
    ASSERT_EQ(client->getLaunchedPluginPids().size(), 1u);
    client->setWaitForChildren(wait);
    // Done before the capture starts, so that whatever disconnecting may print is not counted
    // against the destructor.
    client->disconnect(nullptr);
    testing::internal::CaptureStderr();
    client->release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Ends the loop of the plugin that was not waited for. It is written only after release() has
    // returned, so a destructor that waited regardless would hang on that plugin instead of
    // passing unnoticed.
    dir.write("release", "");
  }
}

// A service of this process that another plugin (here the process itself)
// connected to through the router.
struct Served {
  // The first log is set before connecting, so the service made later starts out with it. The
  // router then hands over one block holding the number 40 and asks for a connection on it from
  // plugin 7 with remote number 99. If that goes wrong, service stays null; a constructor cannot
  // use ASSERT macros, so each test checks the pointer first.
  explicit Served(const std::function<void(Served&, STPSpecClass*)>& done = nullptr)
      : factory(client.get(), "svc") {
    client->setLog(firstLog);
    if (done) factory.onDone = [this, done](STPSpecClass* s) { done(*this, s); };
    EXPECT_TRUE(sr_test::connect(*client, router));
    // The mark from beginStruct has to go back to endStruct on the same writer, so the body is
    // built in a lambda that is called at once.
    router.event("RNBlockReservedEvent", [this] {
      BinaryWriter w;
      const size_t mark = w.beginStruct(router.theirs("rn_list"));
      w.putU32(router.theirs("count"), 1).putCountedArray(router.theirs("data"), {40}, 4).endStruct(mark);
      return w;
    }());
    BinaryWriter request;
    request.putU32(router.theirs("requesting_plugin_id"), 7).putU32(router.theirs("requesting_plugin_pid"), 1234);
    request.putU32(router.theirs("serviceRN"), 40).putU32(router.theirs("remoteRN"), 99);
    router.putList(request, "name_value_pairs", {"k", "v"});
    request.putU8(router.theirs("direct_connect"), 0).putU32(router.theirs("direct_connect_port"), 0);
    request.putString(router.theirs("direct_connect_addr"), std::nullopt);
    router.event("ConnectionRequestedEvent", request);
    sr_test::sync(*client);
    service = client->findServiceByPluginId(7);
  }
  // Members are destroyed in reverse order, keeper before client, so the listener has to be taken
  // off the client here or the client would be left with a pointer to a deleted one.
  ~Served() {
    if (keeper) client->removeConnectionDiedListener(keeper.get());
  }

  // The order of the members matters: factory is built from client.get(), so client must be
  // declared before it.
  TcpRouter router{7};
  Client client;
  // Belongs to the client once setLog has taken it. After the client's log is replaced this
  // pointer dangles, and the tests may compare its address but not use it.
  LineLog* firstLog = new LineLog;
  BareFactory factory;
  STPSpecClass* service = nullptr;
  std::unique_ptr<ConnectionDiedListener> keeper;
};

TEST(SRActions, StartLoggingForwardsTheClientsLinesAndThoseOfItsServices) {
  Served s;
  ASSERT_NE(s.service, nullptr);
  EXPECT_EQ(s.client->numClients(), 1);
  EXPECT_EQ(s.router.names(), (std::vector<std::string>{"SetWorkingDir", "RegisterServiceList", "PersistentService",
                                                        "ConnectionAcceptedEvent"}));
  EXPECT_EQ(s.service->getSendLog(), s.firstLog);
  // The second pass replaces the forwarding log of the first by a growable one, so the handover to
  // the service and the router endpoint is checked for a forwarding log being replaced too.
  for (bool full : {false, true}) {
    s.router.event("StartLogging", BinaryWriter().putU8(s.router.theirs("log_full_message"), full ? 1 : 0));
    sr_test::sync(*s.client);
    auto* forwarding = dynamic_cast<ForwardingSTPLog*>(s.client->getLog());
    ASSERT_NE(forwarding, nullptr);
    EXPECT_EQ(forwarding->isGrowable(), full);
    EXPECT_EQ(s.service->getSendLog(), forwarding) << "the service writes to the new log";
    EXPECT_EQ(s.client->getSendLog(), forwarding) << "so does the router endpoint";
    // Three times the capacity, so the line cannot fit whatever prefix it gets, and only a log
    // that grows can carry the name whole.
    const std::string longName(3 * forwarding->capacity(), 'n');
    s.router.event("ForwardedRequestValueOfNameOnPlugin", BinaryWriter()
                                                              .putU32(s.router.theirs("requesting_plugin_id"), 3)
                                                              .putU32(s.router.theirs("my_plugin_id"), 7)
                                                              .putString(s.router.theirs("name"), longName));
    sr_test::sync(*s.client);
    std::vector<std::string> lines;
    for (const Packet& p : s.router.messages("LogMessageEvent")) {
      lines.push_back(s.router.fields(p).string(s.router.ours("message")).value_or(""));
    }
    // The router keeps the messages of both passes, so the search runs from the end: in the second
    // pass the uncut line is found before the cut one of the first. Gives an empty string when no
    // line matches.
    auto last = [&lines](const char* text) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(text) != std::string::npos) return *it;
      }
      return std::string();
    };
    const std::string received = last("RECV: ForwardedRequestValueOfNameOnPlugin: ");
    EXPECT_TRUE(std::regex_search(received, std::regex("^[0-9:.]+: [^:]*\\([0-9]+\\): ServiceRouter\\(2,1\\): RECV: "
                                                       "ForwardedRequestValueOfNameOnPlugin: ")))
        << received.substr(0, 200);
    EXPECT_EQ(received.find(longName) != std::string::npos, full) << "long lines are cut unless full messages were asked for";
    EXPECT_FALSE(last("SEND: ValueOfNameOnPluginResponseEvent: ").empty());
    // If sending a LogMessageEvent were logged, that line would have to be forwarded as well,
    // which would log another, without end.
    EXPECT_TRUE(last("LogMessageEvent").empty()) << "sending a line is not logged itself";
  }
}

// A log that the client replaces is deleted: no service that the client
// gave it to may still write to it, wherever the service is by then.
TEST(SRActions, NoServiceKeepsALogTheClientReplaced) {
  // The hook runs while the factory is told of the service, so the listener is in place before the
  // connection is dropped below.
  Served s([](Served& served, STPSpecClass* service) {
    served.keeper = std::make_unique<ConnectionDiedListener>(service);
    served.client->addConnectionDiedListener(served.keeper.get());
  });
  ASSERT_NE(s.service, nullptr);
  EXPECT_EQ(s.service->getSendLog(), s.firstLog);
  // The pair 40 and 99 is the one the connection was requested with, which is how the event names
  // this service.
  s.router.event("ConnectionDroppedEvent",
                 BinaryWriter().putU32(s.router.theirs("serviceRN"), 40).putU32(s.router.theirs("remoteRN"), 99));
  sr_test::sync(*s.client);
  EXPECT_EQ(s.client->numConnections(), 0);
  EXPECT_EQ(s.client->numClients(), 0);
  EXPECT_TRUE(s.service->isDown());
  s.router.event("StartLogging", BinaryWriter().putU8(s.router.theirs("log_full_message"), 0));
  sr_test::sync(*s.client);
  EXPECT_NE(s.service->getSendLog(), static_cast<STPLog*>(s.firstLog)) << "the dropped service let the old log go";
  EXPECT_NE(s.service->getReceiveLog(), static_cast<STPLog*>(s.firstLog));
  // The comparisons above look only at addresses. This call makes the service work with the log it
  // holds, where a stale pointer would do harm.
  s.service->setLogGrowable(true);
}

TEST(SRActions, ALogReplacedWhileTheFactoryIsToldOfItsServiceReachesThatService) {
  // The replacement happens inside the factory's callback, when the service already exists but
  // connecting it is not finished. A log handed out before the callback and not updated afterwards
  // would be the deleted one.
  Served s([](Served& served, STPSpecClass*) { served.client->setLog(new LineLog); });
  ASSERT_NE(s.service, nullptr);
  EXPECT_NE(s.client->getLog(), static_cast<STPLog*>(s.firstLog));
  EXPECT_EQ(s.service->getSendLog(), s.client->getLog());
  EXPECT_EQ(s.service->getReceiveLog(), s.client->getLog());
  s.service->setLogGrowable(true);
}

// A log replaced while an outgoing service negotiates its connection,
// before it is listed: the service ends up with the new log.
class SwapLogWhileNegotiating : public STPRetryHandler {
 public:
  SwapLogWhileNegotiating(ServiceRouter_Proxy& client, STPSpecClass& service, TcpRouter& router)
      : STPRetryHandler(sr_test::routerTransport(client)), m_client(client), m_service(service), m_router(router) {}
  // Until the service has a transport, the wait is still for the router's reply and goes straight
  // to the base class. The first wait after that swaps the log and then sends the service's
  // announcement, from 12 to 11, so the negotiation cannot finish before the swap. m_swapped keeps
  // later waits from doing either again.
  void wait() override {
    if (!m_swapped && m_service.getTransport()) {
      m_swapped = true;
      m_client.setLog(new LineLog);
      wirepeer::Interface bare;
      bare.sideName = "bare";
      Packet announcement = m_router.peer().newMessage(STP_MSG_CONTROL, 1, STP_FLAG_ONE_WAY);
      announcement.header.senderRN = kServiceRN;
      announcement.header.receiverRN = kLocalRN;
      const std::string body = wirepeer::negotiateBody(bare);
      announcement.body.assign(body.begin(), body.end());
      m_router.peer().send(announcement);
    }
    STPRetryHandler::wait();
  }
  static constexpr int32_t kLocalRN = 11;
  static constexpr int32_t kServiceRN = 12;

 private:
  ServiceRouter_Proxy& m_client;
  STPSpecClass& m_service;
  TcpRouter& m_router;
  bool m_swapped = false;
};

TEST(SRActions, ALogReplacedWhileAnOutgoingServiceNegotiatesReachesThatService) {
  TcpRouter router;
  // Plays the router's answer: the service was found and accepted and is not a shared object, so
  // the client negotiates over the router's connection. The cookie is copied from the request so
  // that the reply can be matched to it.
  router.on("RequestServiceConnection", [&router](const Packet& m, Packet*) {
    const uint32_t cookie = router.fields(m).u32(router.ours("client_cookie")).value_or(0);
    router.event("ConnectionReplyEvent", BinaryWriter()
                                             .putString(router.theirs("serviceName"), "svc")
                                             .putU32(router.theirs("localRN"), SwapLogWhileNegotiating::kLocalRN)
                                             .putU8(router.theirs("wasFound"), 1)
                                             .putU8(router.theirs("is_shared_object"), 0)
                                             .putU8(router.theirs("wasAccepted"), 1)
                                             .putU32(router.theirs("serviceRN"), SwapLogWhileNegotiating::kServiceRN)
                                             .putU32(router.theirs("plugin_id"), 5)
                                             .putU32(router.theirs("plugin_pid"), 0)
                                             .putString(router.theirs("shared_object_name"), std::nullopt)
                                             .putU32(router.theirs("client_cookie"), cookie)
                                             .putString(router.theirs("error_msg"), std::nullopt));
  });
  Client client;
  auto* firstLog = new LineLog;
  client->setLog(firstLog);
  ASSERT_TRUE(sr_test::connect(*client, router));
  // The test's own reference keeps the service alive past dropServiceConnection, since its log is
  // looked at afterwards.
  stp_test::Ref<BareEndpoint> service{new BareEndpoint};
  SwapLogWhileNegotiating rt(*client, *service, router);
  bool found = false;
  bool accepted = false;
  ASSERT_TRUE(client->connectToService("svc", service.get(), &found, &accepted, &rt, nullptr, false, false, false,
                                       false, nullptr));
  EXPECT_TRUE(service->isNegotiated());
  EXPECT_EQ(client->getPeerPluginId(service.get()), 5);
  EXPECT_NE(client->getLog(), static_cast<STPLog*>(firstLog));
  EXPECT_EQ(service->getSendLog(), client->getLog());
  EXPECT_EQ(service->getReceiveLog(), client->getLog());
  service->setLogGrowable(true);
  EXPECT_TRUE(client->dropServiceConnection(service.get(), nullptr, false));
  EXPECT_NE(service->getSendLog(), client->getLog()) << "a dropped service lets the client's log go";
}

TEST(SRActions, ShutdownNowEndsTheProcessWithCodeZero) {
  // The statement runs in a child process. Code 5 is reached only if the order did not end the
  // process during the sync, and it then fails the expected code 0.
  EXPECT_EXIT(
      {
        TcpRouter router;
        auto* client = new ServiceRouter_Proxy;
        CHILD_CHECK(sr_test::connect(*client, router));
        router.event("ShutdownNowEvent", BinaryWriter().putString(router.theirs("shutdown_message"), "bye"));
        sr_test::sync(*client);
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
