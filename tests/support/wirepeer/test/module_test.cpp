// The loading side against a module built from the peer's own service
// half (echo_module.cpp), through dlopen and the four entry points.
#include "wirepeer_module.h"

#include <gtest/gtest.h>

#include <string>

#include "echo_module.h"

namespace wirepeer {
namespace {

constexpr Millis kLimit{20000};

// The host's tables differ from the module's: its own index of echo is 2,
// the module receives it as 1; its field numbers are not the module's.
Interface hostSide() {
  Interface i;
  i.sideName = "host";
  i.tags = {"text", "value"};
  // Rows without a given id are numbered by position, so answer is 0 and noted is 1. Tests below
  // look for these ids in received packets, so the order of the rows matters.
  i.receives = {{"answer", 0x41}, {"noted", kFlagOneWay}};
  i.sends = {{"a_first", kFlagRequest}, {"ask_host", 0x41}, {"echo", 0x41},
             {"echo_bin", 0x41},        {"note", kFlagOneWay}, {"whoami", 0x41}};
  return i;
}

class ModuleTest : public ::testing::Test {
 protected:
  // These steps have to run in this order, as names map to ids once the module's announcement is
  // in. An ASSERT that fails here returns from this helper, not from the test that called it.
  void open(const char* service) {
    ASSERT_TRUE(host.load(ECHO_MODULE_PATH)) << host.error();
    ASSERT_GT(host.initialize(service), 0);
    ASSERT_TRUE(host.negotiate(kLimit));
  }

  std::optional<Packet> ask(std::string_view name, const AsciiWriter& fields) {
    Packet p = host.peer().ascii(name, fields);
    return host.peer().request(p, kLimit);
  }

  ModuleHost host{hostSide()};
};

// libm opens but exports none of the entry points, so the error names the first one looked up. For
// a path that cannot be opened the wording is the system loader's, so the check looks just for the
// path in it.
TEST_F(ModuleTest, LoadingNamesTheFirstMissingEntryPoint) {
  EXPECT_FALSE(host.load("libm.so.6"));
  EXPECT_EQ(host.error(), "missing entry point initializeService");
  EXPECT_FALSE(host.load("/nonexistent/module.so"));
  EXPECT_NE(host.error().find("/nonexistent/module.so"), std::string::npos) << host.error();
  EXPECT_EQ(host.initialize(echo_module::kService), -1);
}

// A refused name leaves connection at 0 and the peer without a carrier, so send returns 0. The
// library stays loaded, and the same host can initialize again with a known name.
TEST_F(ModuleTest, AnUnknownServiceNameGivesMinusOneAndAttachesNothing) {
  ASSERT_TRUE(host.load(ECHO_MODULE_PATH)) << host.error();
  EXPECT_EQ(host.initialize("no_such_service"), -1);
  EXPECT_EQ(host.connection(), 0);
  Packet p = host.peer().ascii("echo", AsciiWriter());
  EXPECT_EQ(host.peer().send(p), 0);
  EXPECT_GT(host.initialize(echo_module::kService), 0);
  EXPECT_TRUE(host.negotiate(kLimit));
}

TEST_F(ModuleTest, NegotiatesInTheLoadersOrderAndPassesTheArguments) {
  open(echo_module::kService);
  const std::vector<Packet> got = host.peer().received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].header.type, kTypeControl);
  EXPECT_EQ(got[0].header.id, kCtlNegotiate);
  EXPECT_EQ(got[0].header.senderRN, 2);
  EXPECT_EQ(got[0].header.receiverRN, 1);
  EXPECT_EQ(host.peer().announcement()->name, "server");
  EXPECT_EQ(host.peer().sendId("echo"), 1);
  // A name that the module did not announce has no id, even though the host lists it in its sends.
  EXPECT_EQ(host.peer().sendId("a_first"), -1);

  const std::optional<Packet> reply = ask("whoami", AsciiWriter());
  ASSERT_TRUE(reply);
  const AsciiBody body = parseAscii(reply->text());
  EXPECT_EQ(body.string("service"), echo_module::kService);
  EXPECT_EQ(body.string("file"), ECHO_MODULE_PATH);
  EXPECT_EQ(body.word("host"), "host");
}

TEST_F(ModuleTest, EchoesAnAsciiRequest) {
  open(echo_module::kService);
  const AsciiWriter fields = AsciiWriter().putInt64("ti", 7).putString("text", "a b").beginArray("l", 1).intElement(3).endArray();
  const std::optional<Packet> reply = ask("echo", fields);
  ASSERT_TRUE(reply);
  // The reply repeats the fields without the message name that leads a request body, so it equals
  // the text of the writer alone.
  EXPECT_EQ(reply->text(), fields.text());
  EXPECT_TRUE(host.peer().faults().empty());
}

TEST_F(ModuleTest, AnswersTheModulesNestedRequestWhileItsOwnIsInFlight) {
  open(echo_module::kService);
  // Runs while the request below is still waiting, so it has to be registered first. A q of 41
  // comes back as 42; a missing q would give 1.
  host.peer().handle("answer", [](const Packet& in, Packet* reply) {
    reply->body = AsciiWriter().putInt("a", parseAscii(in.text()).u32("q").value_or(0) + 1).bytes();
  });
  Packet request = host.peer().ascii("ask_host", AsciiWriter().putInt("q", 41));
  const std::optional<Packet> reply = host.peer().request(request, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("a"), 42u);
  EXPECT_EQ(reply->header.depth, 1);

  std::optional<Packet> nested;
  for (const Packet& p : host.peer().received()) {
    // Replies have another type, so the last ASCII packet is the module's own request.
    if (p.header.type == kTypeAscii) nested = p;
  }
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->header.id, 0);
  EXPECT_EQ(nested->header.flags, kFlagRequest | kFlagBlockingWait);
  EXPECT_EQ(nested->header.chainId, request.header.chainId);
  EXPECT_EQ(nested->header.depth, 2);
}

TEST_F(ModuleTest, EchoesBinaryFieldsUnderEachSidesNumbersInEitherWordOrder) {
  open(echo_module::kService);
  Peer& peer = host.peer();
  // 0x0000000100000002 has high word 1 and low word 2, so reading it in the wrong order would give
  // 0x0000000200000001. Fields are written under the host's numbers and read back under the
  // module's.
  for (bool lowWordFirst : {false, true}) {
    BinaryWriter w(lowWordFirst);
    w.putString(peer.localTag("text"), "t").putU64(peer.localTag("value"), 0x0000000100000002ull);
    Packet request = peer.binary("echo_bin", w, 0x41);
    const std::optional<Packet> reply = peer.request(request, kLimit);
    ASSERT_TRUE(reply) << lowWordFirst;
    EXPECT_EQ(reply->lowWordFirst(), lowWordFirst);
    BinaryReader r(reply->body, reply->lowWordFirst());
    EXPECT_EQ(r.string(peer.peerTag("text")), "t");
    EXPECT_EQ(r.number(peer.peerTag("value")), 0x0000000100000002ull);
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

TEST_F(ModuleTest, AOneWayNoteComesBackOneWay) {
  open(echo_module::kService);
  Packet note = host.peer().ascii("note", AsciiWriter().putString("text", "hello"), kFlagOneWay);
  ASSERT_NE(host.peer().send(note), 0);
  // A one-way message has no reply to wait for, so this looks for a new packet with id 1, which is
  // noted in the host's receives.
  const std::optional<Packet> noted =
      host.peer().waitFor([](const Packet& p) { return p.header.type == kTypeAscii && p.header.id == 1; }, kLimit);
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->header.flags, kFlagOneWay);
  EXPECT_EQ(parseAscii(noted->text()).string("text"), "hello");
}

TEST_F(ModuleTest, DriveIdleReadsQueuedInputAndTheWakeDeliversQuietOutput) {
  open(echo_module::kQuietService);
  Packet p = host.peer().ascii("echo", AsciiWriter().putInt("n", 5));
  // queue stores the packet without signalling the module, so it sits in the host's output until
  // driveIdle runs.
  const int32_t seq = host.peer().queue(p);
  ASSERT_NE(seq, 0);
  EXPECT_TRUE(host.link().hasQueuedOutput());
  EXPECT_EQ(host.link().wakes(), 0);
  // One idle call serves both directions: the module takes the queued echo, and as it leaves its
  // answer unsignalled, one wake is needed to fetch it. The zero limit below then finds a reply
  // that is already in.
  host.driveIdle();
  EXPECT_FALSE(host.link().hasQueuedOutput());
  EXPECT_EQ(host.link().wakes(), 1);
  EXPECT_FALSE(host.link().otherHasOutput());
  const std::optional<Packet> reply = host.peer().awaitReply(seq, Millis(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("n"), 5u);
}

TEST_F(ModuleTest, DriveIdleNeedsNoWakeWhenTheModuleSignalsItsOutput) {
  open(echo_module::kService);
  Packet p = host.peer().ascii("echo", AsciiWriter().putInt("n", 6));
  const int32_t seq = host.peer().queue(p);
  host.driveIdle();
  // This service signals its output itself, so the reply is in without a wake.
  EXPECT_EQ(host.link().wakes(), 0);
  EXPECT_TRUE(host.peer().awaitReply(seq, Millis(0)));
}

TEST_F(ModuleTest, AWaitDrivesTheModuleWhenItHasNotTakenTheRequest) {
  open(echo_module::kQuietService);
  Packet p = host.peer().ascii("echo", AsciiWriter().putInt("n", 7));
  const int32_t seq = host.peer().queue(p);
  // There is no driveIdle here: awaitReply itself has to get the module to read the queued
  // request, or it would run to its limit.
  const std::optional<Packet> reply = host.peer().awaitReply(seq, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("n"), 7u);
}

TEST_F(ModuleTest, ConnectionsGetTheirOwnNumbersAndShutDownApart) {
  open(echo_module::kService);
  // Loading the same path again yields the library already in the process, so both hosts share its
  // code and statics; the connection numbers keep them apart, and shutting down one must leave the
  // other working.
  ModuleHost second(hostSide());
  ASSERT_TRUE(second.load(ECHO_MODULE_PATH));
  ASSERT_GT(second.initialize(echo_module::kService), 0);
  EXPECT_NE(second.connection(), host.connection());
  ASSERT_TRUE(second.negotiate(kLimit));
  host.shutdown();
  Packet gone = host.peer().ascii("echo", AsciiWriter());
  EXPECT_EQ(host.peer().send(gone), 0);
  Packet p = second.peer().ascii("echo", AsciiWriter().putInt("n", 8));
  const std::optional<Packet> reply = second.peer().request(p, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseAscii(reply->text()).u32("n"), 8u);
}

}  // namespace
}  // namespace wirepeer
