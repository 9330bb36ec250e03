// The router client's extension points: named values and how they go out
// with connection requests, listeners told of a dead connection (and which
// of them leave the list), and the references a listener holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen_progenv.h"
#include "gen_string.h"
#include "sr_router_peer.h"

namespace {

using sr_test::BinaryWriter;
using sr_test::Client;
using sr_test::Packet;
using sr_test::TcpRouter;

struct MatchRow {
  const char* resolverName;
  const char* asked;
  bool matches;
};

TEST(SRListeners, AResolverAnswersOnlyItsOwnExactName) {
  // Each false row differs in one way: case, a null question, a trailing blank, a resolver without
  // a name. So the comparison neither folds case nor trims, and a null on either side is a plain
  // no.
  const std::vector<MatchRow> rows = {
      {"cwd", "cwd", true}, {"cwd", "CWD", false}, {"cwd", nullptr, false},
      {"cwd", "cwd ", false}, {nullptr, "cwd", false}, {"", "", true},
  };
  for (const MatchRow& row : rows) {
    NameValueResolver resolver(row.resolverName, "value", true);
    EXPECT_EQ(resolver.matches(row.asked), row.matches) << (row.asked ? row.asked : "(null)");
    // getValue has to agree with matches: it gives a value exactly where the name matches and null
    // elsewhere.
    EXPECT_EQ(resolver.getValue(row.asked) != nullptr, row.matches);
  }
  // A resolver may hold a null value, so a null from getValue does not by itself mean that the
  // name was not matched.
  NameValueResolver noValue("x", nullptr, false);
  EXPECT_EQ(noValue.getValue("x"), nullptr);
  EXPECT_FALSE(noValue.isSentWithRequests());
}

// A resolver that answers for every name beginning with its own.
class PrefixResolver : public NameValueResolver {
 public:
  PrefixResolver() : NameValueResolver("env.", "prefixed", true) {}
  // The null test comes first because building a std::string from null is undefined. rfind with
  // position 0 can only match at the start, which makes it a prefix test.
  bool matches(const char* name) override { return name && std::string(name).rfind("env.", 0) == 0; }
};

TEST(SRListeners, OverridingMatchesChangesWhatTheResolverAnswers) {
  PrefixResolver resolver;
  // "env.HOME" is not equal to the resolver's own name "env.", so the value can only come back if
  // getValue asks the overridden matches.
  EXPECT_STREQ(resolver.getValue("env.HOME"), "prefixed");
  EXPECT_EQ(resolver.getValue("other"), nullptr);
}

// Connection requests carry the flagged resolvers, the one added last
// first; the client's own "cwd" resolver comes last.
TEST(SRListeners, AConnectionRequestCarriesTheFlaggedNamesNewestFirst) {
  TcpRouter router;
  // The handler plays a router that refuses every connection. It echoes the request's service name
  // and client_cookie, so the reply belongs to the request it answers.
  router.on("RequestServiceConnection", [&router](const Packet& m, Packet*) {
    sr_test::BinaryReader f = router.fields(m);
    router.event("ConnectionReplyEvent", BinaryWriter()
                                             .putString(router.theirs("serviceName"), f.string(router.ours("serviceName")))
                                             .putU32(router.theirs("localRN"), 0)
                                             .putU8(router.theirs("wasFound"), 0)
                                             .putU8(router.theirs("is_shared_object"), 0)
                                             .putU8(router.theirs("wasAccepted"), 0)
                                             .putU32(router.theirs("serviceRN"), 0)
                                             .putU32(router.theirs("plugin_id"), 0)
                                             .putU32(router.theirs("plugin_pid"), 0)
                                             .putString(router.theirs("shared_object_name"), std::nullopt)
                                             .putU32(router.theirs("client_cookie"), *f.u32(router.ours("client_cookie")))
                                             .putString(router.theirs("error_msg"), "no such service"));
  });
  Client client;
  ASSERT_TRUE(sr_test::connect(*client, router));
  client->addNameValueResolver(new NameValueResolver("a", "1", true));
  client->addNameValueResolver(new NameValueResolver("hidden", "h", false));
  client->addNameValueResolver(new NameValueResolver("b", "2", true));
  // Three are counted: "a", "b" and the client's own "cwd". "hidden" was added with a false flag
  // and is left out.
  EXPECT_EQ(client->numSentNameValues(), 3);
  stp_test::Ref<BareEndpoint> service{new BareEndpoint};
  // Both flags start as true, so the false values checked below must have been written by the
  // call.
  bool found = true;
  bool accepted = true;
  char* reason = nullptr;
  EXPECT_FALSE(client->connectToService("svc", service.get(), &found, &accepted, nullptr, "/w", true, false, false,
                                        false, &reason));
  EXPECT_FALSE(found);
  EXPECT_FALSE(accepted);
  EXPECT_STREQ(reason, "no such service");
  // The reason text is handed to the caller, who frees it, so it is compared before this line.
  gen_hook_free(reason);
  sr_test::sync(*client);
  const std::vector<Packet> requests = router.messages("RequestServiceConnection");
  ASSERT_EQ(requests.size(), 1u);
  sr_test::BinaryReader pairs = router.fields(requests[0]).record(router.ours("name_value_pairs"));
  // Three sent resolvers make six strings, because each contributes its name and then its value.
  EXPECT_EQ(pairs.u32(22), 6u);
  pairs.u32(22);
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back(pairs.string(23).value_or("(null)"));
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "2", "a", "1", "cwd", gen_getcwd()}));
  // The refusal was taken up by the waiting call; no reply stays filed in the client.
  EXPECT_EQ(ServiceRouterProxyTestAccess::filedReplies(*client), 0u);
}

// All listeners of a case append to one shared vector, which records the order of the notices
// across them. The vector is held by reference and must outlive the listeners.
class RecordingDiedListener : public ConnectionDiedListener {
 public:
  RecordingDiedListener(STPSpecClass* bound, bool leave, std::vector<std::string>& seen, const char* name)
      : ConnectionDiedListener(bound), m_leave(leave), m_seen(seen), m_name(name) {}
  void connectionDied(STPSpecClass*) override { m_seen.push_back(m_name); }
  bool removeAfterNotify() override { return m_leave; }

 private:
  bool m_leave;
  std::vector<std::string>& m_seen;
  const char* m_name;
};

TEST(SRListeners, OnlyListenersBoundToTheDeadServiceAndAskingToLeaveAreRemoved) {
  Client client;
  stp_test::Ref<BareEndpoint> dead{new BareEndpoint};
  stp_test::Ref<BareEndpoint> other{new BareEndpoint};
  std::vector<std::string> seen;
  {
    // The four cover the combinations that matter: two ask to leave without being bound to the
    // dead service, one is bound but stays, and only "boundLeaves" meets both conditions.
    RecordingDiedListener unbound(nullptr, true, seen, "unbound");
    RecordingDiedListener boundStays(dead.get(), false, seen, "bound, stays");
    RecordingDiedListener boundLeaves(dead.get(), true, seen, "bound, leaves");
    RecordingDiedListener otherLeaves(other.get(), true, seen, "other service");
    // One reference is the test's own and two belong to the bound listeners, which makes 3.
    EXPECT_EQ(dead->getRefCount(), 3) << "each bound listener holds a reference";
    for (ConnectionDiedListener* l :
         std::vector<ConnectionDiedListener*>{&unbound, &boundStays, &boundLeaves, &otherLeaves}) {
      client->addConnectionDiedListener(l);
    }
    // All four are told, in the order they were added. The binding decides who is removed, not who
    // hears of it.
    client->notifyConnectionDied(dead.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"unbound", "bound, stays", "bound, leaves", "other service"}));
    // The return value tells whether the listener was still on the list. The other three must be
    // taken off here, since they are locals that end with this block.
    EXPECT_FALSE(client->removeConnectionDiedListener(&boundLeaves)) << "it left after the notice";
    EXPECT_TRUE(client->removeConnectionDiedListener(&boundStays));
    EXPECT_TRUE(client->removeConnectionDiedListener(&otherLeaves));
    EXPECT_TRUE(client->removeConnectionDiedListener(&unbound));
  }
  // The destroyed listeners have given back their references, which leaves the test's own.
  EXPECT_EQ(dead->getRefCount(), 1);
}

}  // namespace
