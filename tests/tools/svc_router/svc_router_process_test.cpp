// svc_router as a real process with test plugins as real processes: the
// port file, the plugin ids and RNs, the router's answers and events, the
// relay of a service connection, plugins and the router ending, and the
// orderly end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "router_fixture.h"

namespace svc_router_test {
namespace {

using Words = std::vector<std::string>;

// The tests run the router and its plugins as separate processes and compare the text lines the
// plugins report with complete expected lines. Most cases start a router first, which fills in the
// port, then plugins on that port, then send commands and read the events that come back. Bytes on
// two connections have no fixed order between them, so a test waits for one plugin's answer before
// it lets another act on the result. Waiting for an exit code likewise comes before checks of what
// a process leaves behind. Cases that expect a refused start build the process directly instead of
// using the fixture's start methods.
TEST_F(RouterTest, ThePortFileHoldsExactlyThePortAndTheRoutersPid) {
  auto router = startRouter();
  EXPECT_EQ(portFileText(), "Port = " + std::to_string(port) + "\nPid = " + std::to_string(router->pid()) + "\n");
  // The mask 022 covers the write bits of group and others, so only the owner may be able to write
  // the port file.
  EXPECT_EQ(mode(std::string("svc_") + kZone) & 022, 0u);
}

// The kernel's table of TCP sockets names the listening socket's address.
TEST_F(RouterTest, ItListensOnTheLoopbackAddressOnly) {
  auto router = startRouter();
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  // The kernel prints the port as four upper-case hex digits after a colon, so port 8080 is looked
  // for as ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  int listeners = 0;
  while (std::getline(table, line)) {
    const Words w = lineWords(line);
    // Word 1 is the local address, word 3 the socket state, and 0A means listening. The table's
    // heading line fails the state check and is skipped like any other socket.
    if (w.size() < 4 || w[3] != "0A" || w[1].find(wanted) == std::string::npos) continue;
    ++listeners;
    EXPECT_EQ(w[1], std::string("0100007F") + wanted);
  }
  // Without this count the test would pass with no listener found, because the address check
  // inside the loop would never run.
  EXPECT_EQ(listeners, 1);
}

TEST_F(RouterTest, PluginsGetDistinctIdsAndRNsInRegistrationOrder) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto first = startPlugin({}, &a);
  auto second = startPlugin({}, &b);
  EXPECT_NE(a, b);
  first->send("register alpha beta gamma");
  // Reading the first plugin's answer before the second registers fixes the order of the two
  // registrations, which the comparison across plugins below depends on.
  const Words rnsA = lineWords(first->expect("RNBlockReservedEvent"));
  second->send("register delta");
  const Words rnsB = lineWords(second->expect("RNBlockReservedEvent"));
  // The event line is its name followed by one RN for each registered service, so three services
  // give four words.
  ASSERT_EQ(rnsA.size(), 4u);
  ASSERT_EQ(rnsB.size(), 2u);
  EXPECT_LT(std::stoi(rnsA[1]), std::stoi(rnsA[2]));
  EXPECT_LT(std::stoi(rnsA[2]), std::stoi(rnsA[3]));
  // The second plugin's block starts after the last RN of the first, so the numbers rise across
  // plugins as well as within one block.
  EXPECT_LT(std::stoi(rnsA[3]), std::stoi(rnsB[1]));
  EXPECT_GT(std::stoi(rnsA[1]), 2) << "RNs 1 and 2 belong to the router connection";

  first->send("pluginfor delta 31");
  // The reply repeats the number 31 sent with the question, then gives the service, the id of the
  // plugin that registered it and 1 for found. An unknown service gives -1 and 0 instead.
  EXPECT_EQ(first->expect("PluginIdForServiceReplyEvent"), "PluginIdForServiceReplyEvent 31 delta " +
                                                                std::to_string(b) + " 1");
  first->send("pluginfor nothing 32");
  EXPECT_EQ(first->expect("PluginIdForServiceReplyEvent"), "PluginIdForServiceReplyEvent 32 nothing -1 0");
}

TEST_F(RouterTest, ItAnswersInfoCountsEnvironmentAndLocation) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto first = startPlugin({}, &a);
  auto second = startPlugin({}, &b);
  run(*second, "nonpersistent");
  // A request of the second plugin's own: the router has taken the setting
  // before it answers, whatever the order of the two connections' bytes.
  second->send("count");
  // The first number counts persistent plugins and the second all connected ones. Both plugins are
  // still there, but one has just given up being persistent, so the answer is 1 and 2.
  EXPECT_EQ(second->expect("count"), "count 1 2");
  first->send("info");
  // Each entry starts with the plugin's id, its process id and its persistent flag, which is 1 for
  // the first plugin and 0 for the second after its "nonpersistent".
  EXPECT_EQ(first->expect("info"), "info " + std::to_string(a) + ":" + std::to_string(first->pid()) + ":1:- " +
                                       std::to_string(b) + ":" + std::to_string(second->pid()) + ":0:-");
  first->send("count");
  EXPECT_EQ(first->expect("count"), "count 1 2");
  run(*first, "env SVC_TEST_VARIABLE from-a");
  // A request on the same connection: the setting has been taken.
  first->send("count");
  EXPECT_EQ(first->expect("count"), "count 1 2");
  // With a name alone the command reads the variable. The second plugin sees what the first one
  // set, so the value is held for all plugins and not for one connection.
  second->send("env SVC_TEST_VARIABLE");
  EXPECT_EQ(second->expect("env"), "env from-a");
  second->send("env SVC_TEST_UNSET_VARIABLE");
  // A variable that is not set is reported as "-".
  EXPECT_EQ(second->expect("env"), "env -");
  second->send("location");
  EXPECT_EQ(second->expect("LocationEvent"), "LocationEvent 127.0.0.1 " + std::to_string(port));
}

TEST_F(RouterTest, AValueRequestIsForwardedToThePluginThatOwnsTheName) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto first = startPlugin({}, &a);
  auto second = startPlugin({}, &b);
  first->send("value " + std::to_string(b) + " cwd");
  // The forwarded request carries the id of the plugin that asks, while the answer below carries
  // the id of the plugin that was asked.
  EXPECT_EQ(second->expect("ForwardedRequestValueOfNameOnPlugin"),
            "ForwardedRequestValueOfNameOnPlugin " + std::to_string(a) + " cwd");
  EXPECT_EQ(first->expect("ValueOfNameOnPluginEvent"),
            "ValueOfNameOnPluginEvent " + std::to_string(b) + " cwd value-of-cwd");
  first->send("value 999 cwd");
  // No plugin has the id 999. The asker still gets an answer, with "-" as the value, and is not
  // left waiting.
  EXPECT_EQ(first->expect("ValueOfNameOnPluginEvent"), "ValueOfNameOnPluginEvent 999 cwd -");
}

// The client end (B) asks for A's service; the router relays between them.
struct Connected {
  // The RN the provider was given when it registered the service.
  int serviceRN = 0;
  // The RN of the client's end, taken from the provider's ConnectionRequestedEvent.
  int localRN = 0;
};

// Registers "echo" at the provider, lets the client ask for it and checks both sides' reports word
// for word. The extra text is appended to the client's command as it stands, so it must begin with
// a space, as in " 45678". The provider must not have registered "echo" before, since the function
// does that itself.
Connected connect(ChildProcess& provider, int providerId, ChildProcess& client, int clientId, const std::string& extra = "") {
  provider.send("register echo");
  const Words rns = lineWords(provider.expect("RNBlockReservedEvent"));
  // The ASSERT macros return without a value and cannot be used in a function that returns one, so
  // a failed check is recorded here and the sizes are tested again before any word is used.
  EXPECT_EQ(rns.size(), 2u);
  client.send("service echo 7" + extra);
  const Words requested = lineWords(provider.expect("ConnectionRequestedEvent"));
  const Words reply = lineWords(client.expect("ConnectionReplyEvent"));
  Connected c;
  // A missing line yields too few words. Returning here keeps the indexing below in range, and the
  // caller gets RNs of 0 along with the recorded failure.
  if (requested.size() < 10 || reply.size() < 12 || rns.size() < 2) {
    ADD_FAILURE() << "no connection";
    return c;
  }
  c.serviceRN = std::stoi(rns[1]);
  c.localRN = std::stoi(requested[4]);
  EXPECT_EQ(requested, (Words{"ConnectionRequestedEvent", std::to_string(clientId), std::to_string(client.pid()),
                              rns[1], requested[4], extra.empty() ? "0" : "1", extra.empty() ? "-1" : extra.substr(1),
                              extra.empty() ? "-" : "127.0.0.1", "who", "test-plugin"}));
  // The client learns the same two RNs, its own first, plus the provider's id and process id. The
  // 7 is the number sent with the request and lets the client match the reply to it.
  EXPECT_EQ(reply, (Words{"ConnectionReplyEvent", "echo", requested[4], "1", "0", "1", rns[1],
                          std::to_string(providerId), std::to_string(provider.pid()), "-", "7", "-"}));
  return c;
}

TEST_F(RouterTest, AServiceConnectionIsRelayedAndDroppedByEitherSide) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto provider = startPlugin({}, &a);
  auto client = startPlugin({}, &b);
  const Connected c = connect(*provider, a, *client, b);
  // Each end names its own RN first, so this order is the client's view of the connection.
  const std::string pair = std::to_string(c.localRN) + " " + std::to_string(c.serviceRN);
  client->send("send " + pair + " 5 3000");
  // The answer repeats the number given with the command. The second round uses 2 instead of 5, so
  // a late answer to the first could not be taken for it.
  EXPECT_EQ(client->expect("echoed"), "echoed 5");
  client->send("send " + pair + " 2 1048576");
  EXPECT_EQ(client->expect("echoed"), "echoed 2");
  run(*client, "drop " + pair);
  // The provider is told with the pair turned round, its own RN in front.
  EXPECT_EQ(provider->expect("ConnectionDroppedEvent"),
            "ConnectionDroppedEvent " + std::to_string(c.serviceRN) + " " + std::to_string(c.localRN));
  // Nothing is relayed any more: the echo never comes.
  client->send("info");
  // Dropping the service connection leaves the client's connection to the router working, so a
  // plain request is still answered.
  EXPECT_FALSE(client->expect("info").empty());
}

// A plugin connected to its own service holds both ends of the
// connection: whichever end it drops, the other end is told. The info
// round trip behind the drop brings the event before its answer.
TEST_F(RouterTest, APluginConnectedToItsOwnServiceIsToldAtTheEndItKeeps) {
  auto router = startRouter();
  int a = 0;
  auto plugin = startPlugin({}, &a);
  plugin->send("register echo");
  const Words rns = lineWords(plugin->expect("RNBlockReservedEvent"));
  ASSERT_EQ(rns.size(), 2u);
  const std::string s = rns[1];
  // Both rounds use the one registration made above; only the client's end is new in each round.
  for (const bool clientDrops : {true, false}) {
    SCOPED_TRACE(clientDrops ? "the client end drops" : "the service end drops");
    plugin->send("service echo 3");
    const Words requested = lineWords(plugin->expect("ConnectionRequestedEvent"));
    ASSERT_GE(requested.size(), 5u);
    const std::string l = requested[4];
    EXPECT_EQ(lineWords(plugin->expect("ConnectionReplyEvent"))[2], l);
    // Forgetting the earlier lines makes sure that the event found below arrived after this
    // round's drop.
    plugin->seen.clear();
    // The end that drops is named first.
    plugin->send(clientDrops ? "drop " + l + " " + s : "drop " + s + " " + l);
    plugin->send("info");
    plugin->expect("info");
    // The event names the end that is told first, so its pair is the reverse of the one in the
    // drop command.
    const std::string told = "ConnectionDroppedEvent " + (clientDrops ? s + " " + l : l + " " + s);
    // Waiting for "info" has already read past the event, so it is looked up among the lines seen
    // on the way.
    EXPECT_NE(std::find(plugin->seen.begin(), plugin->seen.end(), told), plugin->seen.end()) << told;
  }
}

TEST_F(RouterTest, AConnectionToNoServiceOrARefusingPluginIsAnsweredAsSuch) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto refusing = startPlugin({"--refuse"}, &a);
  auto client = startPlugin({}, &b);
  client->send("service nothing 8");
  // With no provider there is nothing to name, so the service's RN, the plugin id and the process
  // id are all -1. The 1 that marks a found service in the next reply is 0 here.
  EXPECT_EQ(client->expect("ConnectionReplyEvent"),
            "ConnectionReplyEvent nothing -1 0 0 0 -1 -1 -1 - 8 No plugin provides the service \"nothing\".");
  refusing->send("register echo");
  const Words rns = lineWords(refusing->expect("RNBlockReservedEvent"));
  ASSERT_EQ(rns.size(), 2u);
  client->send("service echo 9");
  // The service exists, so the reply names the provider's RN, id and process id. The client's own
  // RN stays -1 because no connection came about.
  EXPECT_EQ(client->expect("ConnectionReplyEvent"),
            "ConnectionReplyEvent echo -1 1 0 0 " + rns[1] + " " + std::to_string(a) + " " +
                std::to_string(refusing->pid()) +
                " - 9 The plugin that provides the service refused the connection.");
}

// A service given as a shared object is answered by the router itself with
// the module's name (a file-name field, which travels made absolute against
// the sender's directory); a request naming a provider still goes to the
// plugin.
TEST_F(RouterTest, ASharedObjectServiceIsAnsweredWithItsModule) {
  auto router = startRouter({"--shared-object", "echo=echomodule.so"});
  int a = 0, b = 0;
  auto provider = startPlugin({}, &a);
  auto client = startPlugin({}, &b);
  provider->send("register echo");
  // Waiting for the RN makes sure that a plugin does provide "echo" when the client asks, so the
  // router has a choice between the plugin and the module.
  provider->expect("RNBlockReservedEvent");
  client->send("service echo 4");
  // No plugin is named although one registered the service: the module given on the command line
  // wins. The expected path is built from the test's own current directory.
  EXPECT_EQ(client->expect("ConnectionReplyEvent"), "ConnectionReplyEvent echo -1 1 1 1 -1 -1 -1 " +
                                                        (std::filesystem::current_path() / "echomodule.so").string() +
                                                        " 4 -");
  client->send("serviceon echo " + std::to_string(a) + " 5");
  // Word 1 is the id of the client, which shows that the request naming the provider reached that
  // plugin.
  EXPECT_EQ(lineWords(provider->expect("ConnectionRequestedEvent"))[1], std::to_string(b));
}

TEST_F(RouterTest, ADirectConnectionHandsOutTheLoopbackAddressAndThePort) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto provider = startPlugin({}, &a);
  auto client = startPlugin({}, &b);
  // The checks are inside connect(): with a port given, the provider's event must carry the flag
  // 1, that port and the loopback address. The space in front separates the port from the command
  // it is appended to.
  connect(*provider, a, *client, b, " 45678");
}

TEST_F(RouterTest, AKilledPluginsPeersAreToldAndTheRouterGoesOn) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto provider = startPlugin({}, &a);
  auto client = startPlugin({}, &b);
  const Connected c = connect(*provider, a, *client, b);
  // SIGKILL cannot be caught, so the plugin has no chance to say goodbye and the router can learn
  // of its end only from the broken connection.
  provider->signal(SIGKILL);
  EXPECT_EQ(provider->exitCode(), 128 + SIGKILL);
  EXPECT_EQ(client->expect("ConnectionDroppedEvent"),
            "ConnectionDroppedEvent " + std::to_string(c.localRN) + " " + std::to_string(c.serviceRN));
  int d = 0;
  auto third = startPlugin({}, &d);
  // The killed plugin's id is not handed to the next one, so an old id cannot suddenly mean a
  // different plugin.
  EXPECT_NE(d, a);
  client->send("info");
  // The killed plugin is gone from the list, and only the client and the new plugin remain.
  EXPECT_EQ(client->expect("info"), "info " + std::to_string(b) + ":" + std::to_string(client->pid()) + ":1:- " +
                                        std::to_string(d) + ":" + std::to_string(third->pid()) + ":1:-");
  client->send("service echo 10");
  // The service went with its provider, so the answer is the same as for a service that was never
  // registered.
  EXPECT_EQ(client->expect("ConnectionReplyEvent"),
            "ConnectionReplyEvent echo -1 0 0 0 -1 -1 -1 - 10 No plugin provides the service \"echo\".");
}

TEST_F(RouterTest, APluginThatSendsGarbageIsDroppedAlone) {
  auto router = startRouter();
  int a = 0, b = 0;
  auto bad = startPlugin({}, &a);
  auto good = startPlugin({}, &b);
  bad->send("garbage");
  EXPECT_FALSE(bad->expect("router-closed").empty());
  // A test plugin ends with 3 when the router closes its connection, and with 0 after an orderly
  // shutdown.
  EXPECT_EQ(bad->exitCode(), 3);
  good->send("count");
  // One persistent plugin of one in total: the plugin that was dropped is no longer counted and
  // the other keeps its connection.
  EXPECT_EQ(good->expect("count"), "count 1 1");
}

TEST_F(RouterTest, WhenTheRouterIsKilledThePluginsEnd) {
  auto router = startRouter();
  auto first = startPlugin();
  auto second = startPlugin();
  router->signal(SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal's number, so 137 for SIGKILL.
  EXPECT_EQ(router->exitCode(), 128 + SIGKILL);
  EXPECT_FALSE(first->expect("router-closed").empty());
  EXPECT_FALSE(second->expect("router-closed").empty());
  EXPECT_EQ(first->exitCode(), 3);
  EXPECT_EQ(second->exitCode(), 3);
}

TEST_F(RouterTest, SigtermTellsThePluginsToShutDownAndRemovesThePortFile) {
  // The second round starts a router in the same zone again, after the first round has checked
  // that its port file and lock file are gone.
  for (int signal : {SIGTERM, SIGINT}) {
    auto router = startRouter();
    auto first = startPlugin();
    auto second = startPlugin();
    router->signal(signal);
    EXPECT_EQ(first->expect("ShutdownNowEvent"), "ShutdownNowEvent svc_router is shutting down.");
    EXPECT_EQ(second->expect("ShutdownNowEvent"), "ShutdownNowEvent svc_router is shutting down.");
    EXPECT_EQ(first->exitCode(), 0);
    // Waiting for the router to end must come before the file checks, which could otherwise run
    // while it is still cleaning up.
    EXPECT_EQ(router->exitCode(), 0) << signal;
    EXPECT_FALSE(exists(std::string("svc_") + kZone));
    EXPECT_FALSE(exists(std::string("svc_") + kZone + ".lock"));
  }
}

TEST_F(RouterTest, APluginsShutdownNowEndsTheRouter) {
  auto router = startRouter();
  auto first = startPlugin();
  auto second = startPlugin();
  first->send("shutdown");
  EXPECT_FALSE(second->expect("ShutdownNowEvent").empty());
  EXPECT_EQ(router->exitCode(), 0);
  EXPECT_FALSE(exists(std::string("svc_") + kZone));
}

TEST_F(RouterTest, WithExitWhenIdleItEndsWhenTheLastPersistentPluginHasGone) {
  auto router = startRouter({"--exit-when-idle"});
  auto persistent = startPlugin();
  auto transient = startPlugin();
  // The plugin stays connected but no longer counts as a reason for the router to keep running.
  run(*transient, "nonpersistent");
  persistent->send("quit");
  EXPECT_EQ(persistent->exitCode(), 0);
  // The remaining plugin is told to shut down, so the router does not simply vanish from under it.
  EXPECT_FALSE(transient->expect("ShutdownNowEvent").empty());
  EXPECT_EQ(router->exitCode(), 0);
  EXPECT_FALSE(exists(std::string("svc_") + kZone));
}

TEST_F(RouterTest, ALaunchedPluginIsReportedConnectedOrWhyNot) {
  auto router = startRouter();
  int a = 0;
  auto first = startPlugin({}, &a);
  // The 5 comes back in the event so that the requester can match it. The 0 leaves the start to
  // the router; the 1 used further down hands it to the requesting plugin.
  first->send(std::string("launch 5 0 ") + SR_TEST_PLUGIN_PATH);
  const Words launched = lineWords(first->expect("PluginConnectedEvent"));
  ASSERT_EQ(launched.size(), 4u);
  EXPECT_EQ(launched[1], "5");
  // The launched plugin has really connected, since it has an id of its own, later than that of
  // the plugin that asked.
  EXPECT_GT(std::stoi(launched[2]), a);
  EXPECT_EQ(launched[3], "-");

  first->send("launch 6 0 " + path("no-such-program"));
  EXPECT_EQ(first->expect("PluginConnectedEvent"),
            "PluginConnectedEvent 6 -1 Unable to launch the plugin \"" + path("no-such-program") + "\".");
  // Unlike the missing program above, this one starts and then ends with 1 without ever
  // connecting. The router has to notice that end to be able to answer.
  first->send("launch 7 0 /bin/false");
  EXPECT_EQ(first->expect("PluginConnectedEvent"),
            "PluginConnectedEvent 7 -1 The plugin \"false\" ended (exit code 1) before it connected.");

  // With client_start the requester is asked to start it, with the
  // router's options in front of the program's own.
  first->send(std::string("launch 8 1 ") + SR_TEST_PLUGIN_PATH + " --extra");
  const Words start = lineWords(first->expect("StartPlugin"));
  ASSERT_GE(start.size(), 10u);
  // Word 1 is the cookie, and the command line to run follows it. The same cookie must appear
  // among the options there.
  EXPECT_EQ(Words(start.begin() + 2, start.end()),
            (Words{SR_TEST_PLUGIN_PATH, "-sr_connect_servicerouter_host", "127.0.0.1",
                   "-sr_connect_servicerouter_port", std::to_string(port), "-sr_client_start_cookie", start[1],
                   "-sr_zone", kZone, "--extra"}));
  // The test plugin declines to start anything, and the reason it gives reaches the requester
  // under the request's number 8.
  EXPECT_EQ(first->expect("PluginConnectedEvent"), "PluginConnectedEvent 8 -1 not launched by the test plugin");
}

TEST_F(RouterTest, TheRouterConnectsToAListeningPluginOnThisMachineOnly) {
  auto router = startRouter();
  int a = 0;
  auto first = startPlugin({}, &a);
  // This plugin waits for the router to connect to it. startPlugin() would pass it the router's
  // port instead, so the process is built directly.
  ChildProcess listening({SR_TEST_PLUGIN_PATH, "--listen"}, root().string());
  const std::string at = listening.expect("listening ");
  ASSERT_FALSE(at.empty());
  first->send("connectplugin 127.0.0.1 " + at.substr(10) + " 11");
  const std::string idLine = listening.expect("PluginId ");
  ASSERT_FALSE(idLine.empty());
  // The id the listening plugin was given is the one reported to the plugin that asked for the
  // connection.
  EXPECT_EQ(first->expect("PluginConnectedEvent"), "PluginConnectedEvent 11 " + idLine.substr(9) + " -");
  first->send("connectplugin 192.0.2.1 5000 12");
  EXPECT_EQ(first->expect("PluginConnectedEvent"),
            "PluginConnectedEvent 12 -1 The router connects only to plugins on this machine, not to 192.0.2.1:5000.");
}

TEST_F(RouterTest, ASecondRouterOfTheZoneDoesNotStart) {
  auto router = startRouter();
  // Built directly, because startRouter() expects a router that comes up and would store its port
  // over the first one's, which the last check still needs.
  ChildProcess second({SVC_ROUTER_PATH, "--zone", kZone}, root().string());
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_EQ(portFileText(), "Port = " + std::to_string(port) + "\nPid = " + std::to_string(router->pid()) + "\n");
}

TEST_F(RouterTest, ItRefusesAPortFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string name = std::string("svc_") + kZone;
  // The file has to look like a real port file, so that only its owner can be the reason for the
  // refusal.
  write(name, "Port = 1\nPid = 1\n");
  ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
  ChildProcess router({SVC_ROUTER_PATH, "--zone", kZone}, root().string());
  EXPECT_EQ(router.exitCode(), 1);
  // The other user's file must be neither rewritten nor removed.
  EXPECT_EQ(read(name), "Port = 1\nPid = 1\n");
}

TEST_F(RouterTest, ItRefusesAConnectionFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  auto router = startRouter();
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The different exit codes tell which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection before the router has accepted it, so connecting
    // succeeds even for a user who is refused. The refusal shows only in the read below.
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(11);
    // A read of 0 bytes means the other end closed. Data or an error gives 12, and _exit keeps the
    // child from running the test program's own cleanup, which it inherited through fork.
    char byte;
    // The router closes the connection without a word: no negotiation.
    ::_exit(::recv(s, &byte, 1, 0) == 0 ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A plugin of the router's own user still gets an id afterwards, which startPlugin() checks.
  auto plugin = startPlugin();
}

TEST_F(RouterTest, HelpAndBadArgumentsAreAnsweredWithoutStarting) {
  ChildProcess help({SVC_ROUTER_PATH, "--help"}, root().string());
  EXPECT_EQ(help.line(), "usage: svc_router [--port N] [--zone Z] [--shared-object SERVICE=MODULE]... [--exit-when-idle] [-v]");
  EXPECT_EQ(help.exitCode(), 0);
  for (const char* bad : {"--port", "--bogus"}) {
    ChildProcess wrong({SVC_ROUTER_PATH, bad}, root().string());
    // Bad arguments end with 2, which sets them apart from the 1 of a router that may not start in
    // its zone.
    EXPECT_EQ(wrong.exitCode(), 2) << bad;
  }
  // None of these runs names a zone, so the file name is checked without a zone suffix.
  EXPECT_FALSE(exists("svc"));
}

}  // namespace
}  // namespace svc_router_test
