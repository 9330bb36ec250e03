// The router client's requests and the router's answers: cookies, answers
// that arrive out of order or for nobody, the router's location, values of
// names on other plugins and their bounded cache, paths as another plugin
// sees them, the synchronous requests, and every kind of wait ending when
// the router goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "message_capture.h"
#include "scratch_dir.h"
#include "sr_router_peer.h"
#include "stp_retry.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using sr_test::BinaryWriter;
using sr_test::Client;
using sr_test::Packet;
using sr_test::TcpRouter;
using sr_test::nameOf;

// Makes the client the process's global one for a scope.
class GlobalClientScope {
 public:
  // The scope only borrows the client and takes no reference of its own, so the client has to
  // outlive it. Scopes may nest, because each one puts back the pointer it found.
  explicit GlobalClientScope(ServiceRouter_Proxy* client) : m_saved(globalServiceRouterProxy) {
    globalServiceRouterProxy = client;
  }
  ~GlobalClientScope() { globalServiceRouterProxy = m_saved; }

 private:
  ServiceRouter_Proxy* m_saved;
};

// Field numbers are looked up by name: theirs() for what the router sends, ours() for what it
// reads from the client. The cookie is passed in by the caller, so a test can answer an older
// request or one that nobody made.
void sendPluginIdReply(TcpRouter& r, uint32_t cookie, const char* service, uint32_t id, bool found) {
  r.event("PluginIdForServiceReplyEvent", BinaryWriter()
                                              .putU32(r.theirs("cookie"), cookie)
                                              .putString(r.theirs("service_name"), service)
                                              .putU32(r.theirs("plugin_id"), id)
                                              .putU8(r.theirs("found"), found ? 1 : 0));
}

// This event carries no cookie. A waiting client can match it only by plugin id and name, which is
// why an unrequested value can be cached too. A nullopt value goes out as a null string, which
// differs from an empty one.
void sendValue(TcpRouter& r, uint32_t plugin, const std::string& name, std::optional<std::string> value) {
  r.event("ValueOfNameOnPluginEvent", BinaryWriter()
                                          .putU32(r.theirs("plugin_id"), plugin)
                                          .putString(r.theirs("name"), name)
                                          .putString(r.theirs("value"), value));
}

// The router answers every value request with "v:" and the name, and the
// name "unset" with a null value.
void answerValues(TcpRouter& router) {
  // The plugin id and name are copied from the request into the event, so one handler serves any
  // number of plugins. Fields missing from the request fall back to 0 and the empty string.
  router.on("RequestValueOfNameOnPlugin", [&router](const Packet& m, Packet*) {
    sr_test::BinaryReader f = router.fields(m);
    const uint32_t plugin = f.u32(router.ours("plugin_id")).value_or(0);
    const std::string name = f.string(router.ours("name")).value_or("");
    sendValue(router, plugin, name, name == "unset" ? std::nullopt : std::optional<std::string>("v:" + name));
  });
}

class SRRequests : public stp_test::CallStateTest {};

TEST_F(SRRequests, ACookieIsTakenPerRequestAndOnlyWhereTheRequestIsMade) {
  ScratchDir dir("srfiles");
  sr_test::TempDirScope temp(dir);
  Client client;
  int argc = 1;
  char program[] = "prog";
  char* argv[] = {program, nullptr};
  ASSERT_TRUE(client->startup(false, &argc, argv, "id", false, nullptr, false, false));
  // This is the precondition for the rest of the test: nothing is connected and the client may not
  // launch a router, so each request below has to fail by itself instead of starting a process.
  ASSERT_FALSE(ServiceRouterProxyTestAccess::mayLaunch(*client));
  MessageCapture capture;
  // The cookie counter is global to the process and other tests may have moved it, so the checks
  // compare against this starting value and not against a fixed number.
  const int32_t before = serviceRouterRequestCookie;
  bool found = true;
  EXPECT_EQ(client->getPluginIdForService("svc", nullptr, nullptr, false, &found), -1);
  EXPECT_EQ(serviceRouterRequestCookie, before + 1) << "taken although nothing could be sent";
  EXPECT_TRUE(found) << "left untouched";
  // An argument vector whose first entry is the empty string names no program. It fails with -1
  // like the unreachable router in the next call, and neither call writes an error text, so errors
  // stays null.
  char empty[] = "";
  char* emptyFirst[] = {empty, nullptr};
  char* errors = nullptr;
  EXPECT_EQ(client->launchPlugin(emptyFirst, 1, nullptr, false, &errors, nullptr), -1);
  EXPECT_EQ(client->launchPlugin(argv, 1, nullptr, false, &errors, nullptr), -1) << "cannot connect";
  EXPECT_EQ(errors, nullptr);
  // There is no router here either, yet the message is about the host: the empty host is rejected
  // before a connection is tried. The caller owns the text and frees it with gen_hook_free.
  EXPECT_EQ(client->connectPlugin("", 80, nullptr, &errors), -1);
  EXPECT_STREQ(errors, "Invalid host specified.");
  gen_hook_free(errors);
  EXPECT_EQ(client->connectPlugin("otherhost", 80, nullptr, &errors), -1);
  EXPECT_STREQ(errors, "Unable to connect to ServiceRouter.");
  gen_hook_free(errors);
  // The counter still stands one above the start, so the two launches and two connects that failed
  // took no cookie. Only getPluginIdForService did.
  EXPECT_EQ(serviceRouterRequestCookie, before + 1);
}

// A handler that asks the router while the client waits for another
// answer: each wait takes only the answer to its own cookie, whatever the
// order in which they come, and answers nobody waits for are dropped.
class NestingRequester : public ServiceRouter_Proxy {
 public:
  // This runs while the outer getPluginIdForService is still waiting, so the call here starts a
  // second wait on top of the first. The inner wait must return before the outer one can go on.
  void msg_LocationEvent(const char*, int32_t) override {
    innerResult = getPluginIdForService("inner", nullptr, nullptr, false, &innerFound);
  }
  int32_t innerResult = 0;
  bool innerFound = true;
};

TEST_F(SRRequests, AnswersAreTakenByCookieWhateverTheirOrder) {
  TcpRouter router;
  std::atomic<uint32_t> outerCookie{0};
  // Trace with 5 as the outer cookie: request 5 is met only with a LocationEvent, whose handler
  // sends request 6. The router then sends answers for 5, 1005 and 6. The answer to 5 arrives
  // while the inner wait is running, so it has to be held for the outer wait and not be dropped or
  // taken by the wrong one.
  router.on("RequestPluginIdForService", [&](const Packet& m, Packet*) {
    sr_test::BinaryReader f = router.fields(m);
    const uint32_t cookie = f.u32(router.ours("cookie")).value_or(0);
    if (f.string(router.ours("serviceName")) == "outer") {
      outerCookie = cookie;
      router.event("LocationEvent", BinaryWriter().putString(router.theirs("hostname"), "h").putU32(router.theirs("port"), 1));
      // Returning without an answer keeps the outer call waiting until the inner request arrives,
      // which forces the two waits to overlap.
      return;
    }
    sendPluginIdReply(router, outerCookie, "outer", 11, true);
    sendPluginIdReply(router, cookie + 1000, "stray", 99, true);
    // The inner answer has found set to false but still carries id 22. The test expects both to
    // reach the caller as sent, so a false flag does not turn the id into -1.
    sendPluginIdReply(router, cookie, "inner", 22, false);
  });
  stp_test::Ref<NestingRequester> client{new NestingRequester};
  ASSERT_TRUE(client->connectTo(false, "127.0.0.1", router.port(), nullptr));
  bool found = false;
  EXPECT_EQ(client->getPluginIdForService("outer", "/w", nullptr, true, &found), 11);
  EXPECT_TRUE(found);
  EXPECT_EQ(client->innerResult, 22);
  EXPECT_FALSE(client->innerFound);
  // The outer request took N and the nested one N + 1, and the counter holds the last cookie
  // taken.
  EXPECT_EQ(outerCookie.load() + 1, static_cast<uint32_t>(serviceRouterRequestCookie)) << "one cookie per request";
  // The sync comes before the count so that events the router has already sent are dealt with
  // first. The other tests use it the same way before they look at the cache or the recorded
  // messages.
  sr_test::sync(*client);
  EXPECT_EQ(Access::filedReplies(*client), 0u) << "the stray answer was not kept";
}

// Launch and connect share one kind of answer, PluginConnectedEvent, so one handler serves both
// requests and the cookie alone tells the answers apart.
TEST_F(SRRequests, ALaunchOrConnectGetsThePluginAndTheErrorsOfItsCookie) {
  TcpRouter router;
  auto answer = [&router](const Packet& m, Packet*) {
    const uint32_t cookie = router.fields(m).u32(router.ours("cookie")).value_or(0);
    const auto connected = [&](uint32_t c, uint32_t id, std::optional<std::string> errors) {
      router.event("PluginConnectedEvent", BinaryWriter()
                                               .putU32(router.theirs("cookie"), c)
                                               .putU32(router.theirs("pluginID"), id)
                                               .putString(router.theirs("errors"), errors));
    };
    // The foreign answer goes first on purpose. A client that took the first PluginConnectedEvent
    // to arrive would return id 1 and the text "not yours".
    connected(cookie + 500, 1, "not yours");
    // A launch is answered with an error text although it succeeds, a connect with a null one.
    // This shows that a text can come along with a valid plugin id.
    connected(cookie, 30 + cookie % 2, nameOf(m) == "RequestPluginLaunch" ? std::optional<std::string>("warned")
                                                                          : std::nullopt);
  };
  router.on("RequestPluginLaunch", answer);
  router.on("RequestPluginConnect", answer);
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // The plugin id tells the cookie's parity, so that each answer is seen to
  // belong to its own request.
  auto expected = [] { return 30 + (serviceRouterRequestCookie + 1) % 2; };
  char* errors = nullptr;
  // The expected id must be worked out before the call, because the call itself moves the counter.
  // With the counter at 6 the request takes cookie 7 and the router answers 30 + 7 % 2 = 31; the
  // next request takes 8 and gets 30.
  int32_t want = expected();
  EXPECT_EQ(client->launchPlugin("prog -a 'b c'", nullptr, true, &errors), want);
  EXPECT_STREQ(errors, "warned");
  gen_hook_free(errors);
  // The pointer was just freed, so it is cleared before reuse. Otherwise the null check after the
  // connect could look at the old address.
  errors = nullptr;
  want = expected();
  EXPECT_EQ(client->connectPlugin("otherhost", 4000, nullptr, &errors), want);
  EXPECT_EQ(errors, nullptr);
  want = expected();
  EXPECT_EQ(client->connectPlugin("otherhost", 4000, nullptr, nullptr), want) << "the errors text freed when not asked for";
  sr_test::sync(*client);
  const std::vector<Packet> launches = router.messages("RequestPluginLaunch");
  ASSERT_EQ(launches.size(), 1u);
  sr_test::BinaryReader argv = router.fields(launches[0]).record(router.ours("argv"));
  // The record is read in order: two numbers under 22 come before the strings, and each read of 23
  // moves on to the next argument. The quoted 'b c' arrives as one argument without its quotes.
  argv.u32(22);
  argv.u32(22);
  EXPECT_EQ(argv.string(23), "prog");
  EXPECT_EQ(argv.string(23), "-a");
  EXPECT_EQ(argv.string(23), "b c");
  // The 1 is the true passed as the third argument of launchPlugin.
  EXPECT_EQ(router.fields(launches[0]).number(router.ours("client_start")), 1u);
  EXPECT_EQ(Access::filedReplies(*client), 0u);
}

TEST_F(SRRequests, TheFirstLocationEventWinsAndIsAskedForOnce) {
  TcpRouter router;
  router.on("RequestLocation", [&router](const Packet&, Packet*) {
    // One request gets two different answers. Only the first may set the location, so a later
    // event must not change what callers have already been told.
    for (auto [host, port] : {std::pair{"first", 1111u}, std::pair{"second", 2222u}}) {
      router.event("LocationEvent",
                   BinaryWriter().putString(router.theirs("hostname"), host).putU32(router.theirs("port"), port));
    }
  });
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // The first round sends the request. The second finds the location already known, so the router
  // sees one RequestLocation for two calls.
  for (int i = 0; i < 2; ++i) {
    const char* host = nullptr;
    int32_t port = 0;
    ASSERT_TRUE(client->getLocation(&host, &port, nullptr));
    EXPECT_STREQ(host, "first");
    EXPECT_EQ(port, 1111);
  }
  sr_test::sync(*client);
  EXPECT_EQ(router.messages("RequestLocation").size(), 1u);
}

TEST_F(SRRequests, CachedValuesSendNothing) {
  TcpRouter router;
  answerValues(router);
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // The first round fills the cache and the second must be served from it, so eight calls lead to
  // four requests. Plugin 3 and plugin 4 are each asked for "x", since an entry belongs to a
  // plugin and a name together. getPluginCwd goes through the same cache under the name "cwd".
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(client->getValueOfNameOnPlugin(3, "x", nullptr), "v:x");
    EXPECT_STREQ(client->getPluginCwd(3, nullptr), "v:cwd");
    EXPECT_EQ(client->getValueOfNameOnPlugin(3, "unset", nullptr), nullptr);
    EXPECT_STREQ(client->getValueOfNameOnPlugin(4, "x", nullptr), "v:x");
  }
  sr_test::sync(*client);
  std::vector<std::string> asked;
  for (const Packet& p : router.messages("RequestValueOfNameOnPlugin")) {
    sr_test::BinaryReader f = router.fields(p);
    asked.push_back(std::to_string(*f.u32(router.ours("plugin_id"))) + ":" + *f.string(router.ours("name")));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"3:x", "3:cwd", "3:unset", "4:x"})) << "a cached null sends nothing either";
  EXPECT_EQ(Access::filedReplies(*client), 0u);
}

// A value that arrives while the client waits for another name is cached;
// asking for it then sends nothing.
TEST_F(SRRequests, AValueThatCameUnaskedIsCached) {
  TcpRouter router;
  answerValues(router);
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // No request comes before this event. It must fill the cache without leaving a filed reply, as
  // no wait would ever collect one.
  sendValue(router, 5, "early", "e");
  sr_test::sync(*client);
  EXPECT_EQ(Access::filedReplies(*client), 0u) << "cached, but no reply kept";
  // The result shows where the value came from: the router's handler would have answered
  // "v:early", so "e" can only be the value sent earlier.
  EXPECT_STREQ(client->getValueOfNameOnPlugin(5, "early", nullptr), "e");
  sr_test::sync(*client);
  EXPECT_TRUE(router.messages("RequestValueOfNameOnPlugin").empty());
}

// A handler that asks for the very name the client already waits for: both
// waits get their answer.
class SameNameRequester : public ServiceRouter_Proxy {
 public:
  // The outer wait for the same plugin and name is still open here. The marker request at the end
  // gives the router a moment to send a second value after the inner wait has returned and before
  // the outer one resumes.
  void msg_LocationEvent(const char*, int32_t) override {
    const char* value = getValueOfNameOnPlugin(3, "x", nullptr);
    // The text is copied at once, because the marker request below brings in a newer value for the
    // same name while the returned pointer is not this handler's own.
    inner = value ? value : "(null)";
    char* marker = getEnvironmentVariable("marker");
    gen_hook_free(marker);
  }
  std::string inner;
};

TEST_F(SRRequests, TwoWaitsForOneNameBothGetTheirAnswer) {
  TcpRouter router;
  std::atomic<int> requests{0};
  router.on("RequestValueOfNameOnPlugin", [&](const Packet&, Packet*) {
    // Request 1 is the outer call and gets only a LocationEvent, which makes the handler ask
    // again. Request 2 is the inner call and gets "first". The environment request then brings
    // "second", which is what the outer call returns.
    if (++requests == 1) {
      router.event("LocationEvent", BinaryWriter().putString(router.theirs("hostname"), "h").putU32(router.theirs("port"), 1));
    } else {
      sendValue(router, 3, "x", "first");
    }
  });
  router.on("GetEnvironmentVariable", [&](const Packet&, Packet* reply) {
    if (reply) reply->body = BinaryWriter().putString(router.theirs("value"), "m").bytes();
    sendValue(router, 3, "x", "second");
  });
  stp_test::Ref<SameNameRequester> client{new SameNameRequester};
  ASSERT_TRUE(client->connectTo(false, "127.0.0.1", router.port(), nullptr));
  EXPECT_STREQ(client->getValueOfNameOnPlugin(3, "x", nullptr), "second");
  EXPECT_EQ(client->inner, "first");
  // Two requests show that the inner call sent its own and did not merely join the wait already
  // open for that name.
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(Access::filedReplies(*client), 0u);
}

// Answers that come after their waiter gave up are not kept, and the cache
// keeps the newest SR_VALUE_CACHE_LIMIT values.
class OnePass : public STPRetryHandler {
 public:
  using STPRetryHandler::STPRetryHandler;
  // One pass over the transport with a zero argument, together with a retryOp that refuses to go
  // on, makes a wait give up almost at once. The test can then send the answer after its waiter
  // has left.
  void wait() override { getTransport()->serviceOnce(0); }
  bool retryOp() override { return false; }
};

TEST_F(SRRequests, LateAnswersAreDroppedAndTheCacheIsBounded) {
  TcpRouter router;
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  OnePass once(sr_test::routerTransport(*client));
  // Three kinds of wait are given up in turn: by request cookie, by the made-up connect cookie
  // 777, and by plugin and name. The router has no handler that would answer any of them.
  EXPECT_EQ(client->getPluginIdForService("slow", nullptr, &once, false, nullptr), -1);
  EXPECT_EQ(client->waitForPluginConnected(777, &once, nullptr), -1);
  EXPECT_EQ(client->waitForValueOfName(3, "late", &once), nullptr);
  // The counter still holds the cookie taken by the abandoned plugin id request, so this answer
  // would have matched had the caller still been waiting.
  sendPluginIdReply(router, static_cast<uint32_t>(serviceRouterRequestCookie), "slow", 5, true);
  router.event("PluginConnectedEvent",
               BinaryWriter().putU32(router.theirs("cookie"), 777).putU32(router.theirs("pluginID"), 1).putString(
                   router.theirs("errors"), "e"));
  sendValue(router, 3, "late", "l");
  sr_test::sync(*client);
  EXPECT_EQ(Access::filedReplies(*client), 0u);
  EXPECT_TRUE(Access::isCached(*client, 3, "late")) << "the value itself is still cached";

  const size_t extra = 10;
  // With a limit of L, "late" and L + 10 names make L + 11 values, so the 11 oldest must go:
  // "late" and n0 to n9. The oldest survivor is n10, which is why the checks look at extra - 1 and
  // extra.
  for (size_t i = 0; i < SR_VALUE_CACHE_LIMIT + extra; ++i) sendValue(router, 9, "n" + std::to_string(i), "v");
  sr_test::sync(*client);
  EXPECT_EQ(Access::cachedValues(*client), SR_VALUE_CACHE_LIMIT);
  EXPECT_FALSE(Access::isCached(*client, 3, "late")) << "the oldest went first";
  EXPECT_FALSE(Access::isCached(*client, 9, ("n" + std::to_string(extra - 1)).c_str()));
  EXPECT_TRUE(Access::isCached(*client, 9, ("n" + std::to_string(extra)).c_str()));
  EXPECT_TRUE(Access::isCached(*client, 9, ("n" + std::to_string(SR_VALUE_CACHE_LIMIT + extra - 1)).c_str()));
  // This name lies inside the range that survived, so the cache is full and the key is already
  // present. If replacing counted as adding, n10 would be evicted, and the last check would
  // notice.
  sendValue(router, 9, "n" + std::to_string(SR_VALUE_CACHE_LIMIT), "again");
  sr_test::sync(*client);
  EXPECT_EQ(Access::cachedValues(*client), SR_VALUE_CACHE_LIMIT) << "a known name is replaced, nothing evicted";
  EXPECT_TRUE(Access::isCached(*client, 9, ("n" + std::to_string(extra)).c_str()));
}

TEST_F(SRRequests, PathsResolveAgainstTheOtherPluginsDirectory) {
  TcpRouter router;
  router.on("RequestValueOfNameOnPlugin", [&router](const Packet& m, Packet*) {
    const uint32_t plugin = router.fields(m).u32(router.ours("plugin_id")).value_or(0);
    // Only plugin 3 has a directory. Plugin 4 gets a null value, which leads to the local fallback
    // checked below.
    sendValue(router, plugin, "cwd", plugin == 3 ? std::optional<std::string>("/remote/dir") : std::nullopt);
  });
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // Declared after the client, so it is destroyed first and the global pointer is restored while
  // the client still exists.
  GlobalClientScope global(client.get());
  // The resolved path is a buffer owned by the caller. The helper copies and frees it, and turns
  // null into "(null)" so that a failed resolution shows up in the comparison.
  auto resolved = [&](int32_t plugin, const char* path) {
    char* text = client->resolvePathOnPlugin(plugin, path, nullptr);
    std::string out = text ? text : "(null)";
    gen_hook_free(text);
    return out;
  };
  auto local = [](const char* path) {
    char* full = gen_fullpath(path);
    std::string out = full;
    gen_hook_free(full);
    return out;
  };
  // The relative path is joined to the remote directory and then normalised:
  // /remote/dir/sub/../file.txt becomes /remote/dir/file.txt. Absolute paths and plugin -1 give
  // the same result as gen_fullpath in this process, while a URL passes through unchanged.
  EXPECT_EQ(resolved(3, "sub/../file.txt"), "/remote/dir/file.txt");
  EXPECT_EQ(resolved(3, "/abs/file"), local("/abs/file"));
  EXPECT_EQ(resolved(3, "http://host/x"), "http://host/x");
  EXPECT_EQ(resolved(-1, "rel"), local("rel"));
  EXPECT_EQ(resolved(4, "rel"), local("rel")) << "a plugin without a directory";
  EXPECT_EQ(client->resolvePathOnPlugin(3, nullptr, nullptr), nullptr);
  BareEndpoint* service = new BareEndpoint;
  // Without a peer plugin the path is not even made absolute. The result is still a separate
  // buffer that has to be freed.
  char* unchanged = client->resolvePathForService(service, "rel/x", nullptr);
  EXPECT_STREQ(unchanged, "rel/x") << "no peer plugin known";
  gen_hook_free(unchanged);
  service->release();
}

TEST_F(SRRequests, AForwardedValueRequestIsAnsweredByTheResolvers) {
  TcpRouter router;
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  // Two resolvers for one name with different values make the order of lookup visible in the
  // answer.
  client->addNameValueResolver(new NameValueResolver("color", "blue", false));
  client->addNameValueResolver(new NameValueResolver("color", "red", false));
  // The three names cover three sources: "nope" has no resolver and is answered with null, "cwd"
  // is answered with this process's working directory though the test added no resolver for it,
  // and "color" comes from the resolvers added above.
  for (const char* name : {"nope", "cwd", "color"}) {
    router.event("ForwardedRequestValueOfNameOnPlugin", BinaryWriter()
                                                            .putU32(router.theirs("requesting_plugin_id"), 12)
                                                            .putU32(router.theirs("my_plugin_id"), 99)
                                                            .putString(router.theirs("name"), name));
  }
  sr_test::sync(*client);
  std::vector<std::string> answers;
  for (const Packet& p : router.messages("ValueOfNameOnPluginResponseEvent")) {
    sr_test::BinaryReader f = router.fields(p);
    // Both ids are echoed from the forwarded request, 12 for the asker and 99 for the plugin
    // asked, so each answer can be sent back to the right place.
    answers.push_back(std::to_string(*f.u32(router.ours("requesting_plugin_id"))) + " " +
                      std::to_string(*f.u32(router.ours("plugin_id"))) + " " + *f.string(router.ours("name")) + "=" +
                      f.string(router.ours("value")).value_or("(null)"));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"12 99 nope=(null)", std::string("12 99 cwd=") + gen_getcwd(),
                                               "12 99 color=blue"}))
      << "the resolver added first answers";
}

TEST_F(SRRequests, TheSynchronousAndOneWayRequestsReachTheRouter) {
  TcpRouter router;
  router.on("NumPersistentServices", [&router](const Packet&, Packet* reply) {
    reply->body = BinaryWriter().putU32(router.theirs("num_persistent"), 2).putU32(router.theirs("num_total"), 5).bytes();
  });
  Client client;
  // Set before there is a connection. The message list below has a single PersistentService, and
  // it comes after the environment requests, so it belongs to the later setPersistent(false).
  client->setPersistent(true, nullptr, nullptr);
  ASSERT_TRUE(sr_test::connect(*client, router, true));
  int32_t total = 0;
  EXPECT_EQ(client->getNumPersistentServices(nullptr, &total), 2);
  EXPECT_EQ(total, 5);
  char* value = client->getEnvironmentVariable("HOME");
  // This test sets no handler for GetEnvironmentVariable, so the text is the test router's default
  // answer: an equals sign and the name.
  EXPECT_STREQ(value, "=HOME");
  gen_hook_free(value);
  client->setEnvironmentVariable("NOW", "1");
  STPStatus status;
  EXPECT_TRUE(client->setPersistent(false, nullptr, &status));
  EXPECT_TRUE(client->shutdownRouter("bye"));
  EXPECT_TRUE(client->debugPlugin("other", false));
  // 1ull << 33 is 8589934592, which does not fit in 32 bits. A size cut down anywhere on the way
  // would arrive as 0.
  EXPECT_TRUE(client->dumpPluginLog(6, "why", true, "t.log", "/h", 1ull << 33));
  sr_test::sync(*client);
  EXPECT_EQ(router.names(), (std::vector<std::string>{"SetWorkingDir", "NumPersistentServices", "GetEnvironmentVariable",
                                                      "SetEnvironmentVariable",
                                                      "PersistentService", "ShutdownNow", "DebugPlugin",
                                                      "DumpPluginLog"}))
      << "a persistent process said nothing of it while connecting";
  const std::vector<Packet> sent = router.messages();
  // The indexes follow the list of names just compared: 3 is SetEnvironmentVariable, 5
  // ShutdownNow, 6 DebugPlugin and 7 DumpPluginLog. A message added earlier in the sequence shifts
  // them all.
  EXPECT_EQ(router.fields(sent[3]).string(router.ours("value")), "1");
  EXPECT_EQ(router.fields(sent[5]).string(router.ours("shutdown_message")), "bye");
  EXPECT_EQ(router.fields(sent[6]).number(router.ours("do_debug")), 0u);
  EXPECT_EQ(router.fields(sent[7]).number(router.ours("history_buf_size")), 1ull << 33);
}

// The router reports the connected plugins: two persistent ones besides
// this one.
void answerPluginInfo(TcpRouter& router) {
  router.on("GetConnectedPluginInfo", [&router](const Packet&, Packet* reply) {
    BinaryWriter w;
    const size_t list = w.beginStruct(router.theirs("plugin_info"));
    w.putU32(router.theirs("count"), 3).putU32(22, 3);
    // Plugins 7 and 8 are persistent and 9 is not. Plugin 8 also has no _exec, so the client must
    // cope with an entry that lacks a name.
    for (uint32_t id : {7u, 8u, 9u}) {
      const size_t e = w.beginStruct(23);
      w.putU8(router.theirs("_persistent"), id != 9);
      if (id != 8) w.putString(router.theirs("_exec"), "prog" + std::to_string(id));
      w.putU32(router.theirs("_pid"), 100 + id).putU32(router.theirs("_pluginID"), id);
      w.endStruct(e);
    }
    reply->body = w.endStruct(list).bytes();
  });
}

TEST_F(SRRequests, PersistentServicesAreReportedAndWaitedForOnTheInjectedClock) {
  TcpRouter router(8);
  answerPluginInfo(router);
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  GlobalClientScope global(client.get());
  FakeClock clock;
  // One expected service can never be reached while the router keeps reporting two persistent
  // ones, so the wait runs to its limit: 1000 ms in steps of 100 ms gives 10 sleeps, counted on
  // the fake clock.
  EXPECT_FALSE(waitForOtherPersistentServices(nullptr, 1000));
  EXPECT_EQ(clock.sleeps(), 10) << "asked again every 100 ms until the time ran out";
  EXPECT_EQ(clock.lastSleepMs(), 100);
  testing::internal::CaptureStderr();
  // The count is 2, for plugins 7 and 8, but only 7 is listed: 9 is not persistent, and 8 is the
  // number this test's router was constructed with.
  EXPECT_TRUE(reportPersistentServices(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: 2 persistent services still alive, only 1 expected. Still connected:\n"
            "\tprog7, PluginId: 7, persistent: 1\n");
}

struct WaitRow {
  const char* request;  // the router goes away on receiving it
  // Makes the request and returns true only if the call came back with its own failure value,
  // whether that is false, -1 or null, and left its output arguments as a failure should.
  std::function<bool(ServiceRouter_Proxy&, RetryHandler*)> failed;
};

const std::vector<WaitRow>& waitRows() {
  static const std::vector<WaitRow> rows = {
      {"RequestLocation",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) {
         const char* host = nullptr;
         return !c.getLocation(&host, nullptr, rt) && !host;
       }},
      {"RequestPluginIdForService",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) { return c.getPluginIdForService("s", nullptr, rt, false, nullptr) == -1; }},
      {"RequestPluginLaunch",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) {
         char* errors = nullptr;
         return c.launchPlugin("prog", rt, false, &errors) == -1 && !errors;
       }},
      {"RequestPluginConnect",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) { return c.connectPlugin("h", 1, rt, nullptr) == -1; }},
      {"RequestValueOfNameOnPlugin",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) { return c.getValueOfNameOnPlugin(3, "x", rt) == nullptr; }},
      {"RequestServiceConnection",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) {
         stp_test::Ref<BareEndpoint> service{new BareEndpoint};
         // Starts as true so that the row can tell that the call cleared it. A flag left untouched
         // would make the row fail.
         bool found = true;
         char* reason = nullptr;
         const bool connected =
             c.connectToService("svc", service.get(), &found, nullptr, rt, nullptr, false, false, false, false, &reason);
         // The reason is tested for null before a string is built from it, and the exact text
         // shows that the wait ended because the transport closed and not for another cause.
         const bool said = reason && std::string(reason) == "Transport died while waiting for connection.";
         gen_hook_free(reason);
         return !connected && !found && said;
       }},
      {"GetEnvironmentVariable", [](ServiceRouter_Proxy& c, RetryHandler*) { return c.getEnvironmentVariable("V") == nullptr; }},
      {"NumPersistentServices",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) { return c.getNumPersistentServices(rt, nullptr) == -1; }},
      {"GetConnectedPluginInfo",
       [](ServiceRouter_Proxy& c, RetryHandler* rt) {
         ConnectedPluginInfoList list;
         return !c.getConnectedPluginInfo(rt, &list);
       }},
  };
  return rows;
}

// Whatever the wait and whether it has a retry handler without a limit or
// none, it ends with the failure value once the router's transport closes.
TEST_F(SRRequests, EveryWaitEndsWhenTheRouterGoesAway) {
  for (const WaitRow& row : waitRows()) {
    for (bool withHandler : {false, true}) {
      SCOPED_TRACE(std::string(row.request) + (withHandler ? ", unlimited handler" : ", no handler"));
      // Each row and handler choice gets a new router and client, because hanging up ends the
      // connection for good.
      TcpRouter router;
      // The router hangs up on receiving the request, so the request has been sent and its answer
      // can no longer come.
      router.on(row.request, [&router](const Packet&, Packet*) { router.hangUp(); });
      Client client;
      ASSERT_TRUE(sr_test::connect(*client, router));
      // This handler has no retry limit, so it would not end the wait by itself. The closed
      // transport has to do it.
      STPRetryHandler unlimited(sr_test::routerTransport(*client));
      EXPECT_TRUE(row.failed(*client, withHandler ? &unlimited : nullptr));
      EXPECT_FALSE(client->isAlive());
      // The failure path must unwind fully too: a busy depth above zero would mean that a wait
      // returned without undoing its own entry.
      EXPECT_EQ(client->getBusyDepth(), 0u);
    }
  }
}

}  // namespace
