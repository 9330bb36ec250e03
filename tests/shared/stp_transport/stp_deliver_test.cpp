// Delivery: ids by name, definition flags, delayed delivery with its notes
// and its extra reference, replies, commands, nested requests, and several
// endpoints under one key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_trace_host.h"
#include "indgen.h"
#include "message_capture.h"
#include "stp_ascii.h"
#include "stp_endpoint_support.h"
#include "stp_specclass.h"
#include "varlo.h"

namespace {

using probe::AsciiEndpoint;
using stp_endpoint_test::EndpointRef;
using stp_endpoint_test::Env;
using stp_endpoint_test::kLimit;
using stp_test::TransportRef;
using wirepeer::AsciiWriter;
using wirepeer::Packet;

// In decimal this is 7798785 (0x77 * 65536 + 1), the number that appears in the expected trace
// notes.
constexpr int32_t kForeignChain = 0x00770001;

// The trace notes under a category.
std::vector<std::string> notesUnder(const std::string& category) {
  std::vector<std::string> notes;
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    if (call.type == VARLO_TYPE_TEXT && call.category == category) notes.push_back(call.text.value_or("?"));
  }
  return notes;
}

// A packet of the peer, numbered but built by hand.
Packet handMade(wirepeer::Peer& peer, int32_t type, int32_t id, uint32_t flags, const std::string& text) {
  // newMessage assigns the sequence number; the body is then replaced as raw text, which lets a
  // test send names or fields the writer would not produce.
  Packet p = peer.newMessage(type, id, flags);
  p.body.assign(text.begin(), text.end());
  return p;
}

// The peer answers ask by first sending two notes in a chain of its own,
// which arrive while this side's blocking wait is in another chain.
void sendForeignNotesOnAsk(wirepeer::Peer& peer) {
  // The notes go out before the reply body is filled in, so they reach this side while its ask is
  // still waiting. Their chain id is overwritten because they must not look like part of the ask's
  // chain.
  peer.handle("ask", [&peer](const Packet&, Packet* reply) {
    for (const char* text : {"one", "two"}) {
      Packet note = handMade(peer, STP_MSG_ASCII, probe::kNote, STP_FLAG_ONE_WAY,
                             AsciiWriter().token("note").putString("text", text).text());
      note.header.chainId = kForeignChain;
      peer.send(note);
    }
    reply->body = AsciiWriter().putString("answer", "done").bytes();
  });
}

void ask(AsciiEndpoint& ep) {
  char* answer = nullptr;
  STPStatus status;
  ep.send_ask("q", &answer, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.text;
  EXPECT_STREQ(answer, "done");
  // The answer string belongs to the caller and is released through the gen hook, not with delete.
  gen_hook_free(answer);
}

class Delivery : public stp_test::CallStateTest {
 protected:
  void SetUp() override {
    CallStateTest::SetUp();
    fake_trace::install(fake_trace::emitting_host());
  }
  void TearDown() override {
    fake_trace::reset();
    CallStateTest::TearDown();
  }
};

TEST_F(Delivery, AnIdOfMinusOneIsResolvedByTheNameToken) {
  Env env;
  env.negotiate();
  // The name token leads the text and is used up in finding the id: the handler sees only the text
  // field and answers "re:x".
  Packet p = handMade(env.peer(), STP_MSG_ASCII, -1, 0x41, AsciiWriter().token("ask").putString("text", "x").text());
  const std::optional<Packet> reply = env.peer().request(p, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), "answer:\"re:x\" ");
  EXPECT_EQ(env.ep->handledIds, (std::vector<int32_t>{probe::kAsk}));

  Packet unknown = handMade(env.peer(), STP_MSG_ASCII, -1, 0x41, "bogus text:\"x\" ");
  const std::optional<Packet> empty = env.peer().request(unknown, kLimit);
  ASSERT_TRUE(empty) << "a request gets its reply even when no handler writes into it";
  EXPECT_EQ(empty->text(), "");
  // An unknown name does not stop delivery; the handler runs with the id still at -1.
  EXPECT_EQ(env.ep->handledIds.back(), -1);
}

TEST_F(Delivery, ARequestWhoseHandlerWritesNothingGetsAnEmptyReply) {
  Env env;
  env.negotiate();
  bool pinged = false;
  env.ep->onPing = [&] { pinged = true; };
  Packet p = env.peer().ascii("ping", AsciiWriter());
  const std::optional<Packet> reply = env.peer().request(p, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(pinged);
  EXPECT_EQ(reply->header.type, STP_MSG_REPLY);
  EXPECT_EQ(reply->header.id, -1);
  EXPECT_EQ(reply->header.inReplyTo, p.header.seq);
  EXPECT_EQ(reply->header.chainId, p.header.chainId);
  EXPECT_EQ(reply->header.depth, p.header.depth);
  // An empty reply still carries a body of one zero word, while its chain and depth are copied
  // from the request.
  EXPECT_EQ(reply->body, wirepeer::wordBytes({0}));
}

TEST_F(Delivery, ARequestAfterTheSendingDirectionWentDownIsHandledButNotAnswered) {
  Env env;
  env.negotiate();
  env.ep->markSendDown();
  Packet p = env.peer().ascii("ask", AsciiWriter().putString("text", "x"));
  // The request still reaches the handler; only the answer is missing, so the peer gives up after
  // kLimit.
  EXPECT_FALSE(env.peer().request(p, kLimit));
  EXPECT_EQ(env.ep->handledIds, (std::vector<int32_t>{probe::kAsk}));
  env.ep->markReceiveDown();
  Packet again = env.peer().ascii("ask", AsciiWriter().putString("text", "y"));
  env.peer().send(again);
  EXPECT_EQ(env.ep->handledIds.size(), 2u) << "delivered although receiving is down";
  std::vector<std::string> notes = notesUnder("STP__Probe [2,1]");
  // The category also holds other trace texts, so only entries that start with "Note: " are kept
  // before the last one is compared.
  std::erase_if(notes, [](const std::string& n) { return n.rfind("Note: ", 0) != 0; });
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), "Note: Delivering when receiving is down: ask (" + std::to_string(again.header.seq) + "," +
                              std::to_string(again.header.chainId) + ")");
}

// Records each command and answers true for action 5 alone, so the __ret value in the reply can be
// traced to the handler's result.
class CommandEndpoint : public AsciiEndpoint {
 public:
  bool handleCommandMessage(STPIncomingMessage&, STPMessage*, int32_t id, int32_t action) override {
    commands.push_back({id, action});
    return action == 5;
  }
  std::vector<std::pair<int32_t, int32_t>> commands;
};

TEST_F(Delivery, CommandsCarryTheirActionAndTheirReplyTheResult) {
  Env env;
  env.negotiate();
  MessageCapture messages;
  Packet p = handMade(env.peer(), STP_MSG_COMMAND, probe::kPing, STP_FLAG_REQUEST, "ping __action:0x5 ");
  std::optional<Packet> reply = env.peer().request(p, kLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), "__ret:0x0 ") << "the default command handler answers false";
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "unexpected stp command message"));

  TransportRef t;
  stp_test::LinkedPeer link(*t, stp_endpoint_test::probePeer());
  EndpointRef<CommandEndpoint> ep;
  ep->setTransport(t.get(), 0, 0, 0);
  STPStatus status;
  ep->negotiate(nullptr, &status);
  // The first body names its message and is sent with id -1; the others carry the id and no name.
  // All three must arrive as kPing, with __ret 1, 1 and 0 for actions 5, 5 and 3.
  for (const char* body : {"ping __action:0x5 ", "__action:0x5 ", "__action:0x3 "}) {
    Packet c = handMade(link.peer, STP_MSG_COMMAND, std::string(body).rfind("ping", 0) == 0 ? -1 : probe::kPing,
                        STP_FLAG_REQUEST, body);
    reply = link.peer.request(c, kLimit);
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->text(), std::string(body) == "__action:0x3 " ? "__ret:0x0 " : "__ret:0x1 ") << body;
  }
  EXPECT_EQ(ep->commands, (std::vector<std::pair<int32_t, int32_t>>{
                              {probe::kPing, 5}, {probe::kPing, 5}, {probe::kPing, 3}}));
}

TEST_F(Delivery, TwoDelayedMessagesAreDeliveredLaterWithTheirNotes) {
  Env env;
  env.negotiate();
  sendForeignNotesOnAsk(env.peer());
  ask(*env.ep);
  EXPECT_TRUE(env.ep->notes.empty()) << "held back during the blocking wait";
  EXPECT_EQ(env.ep->getDelayedCount(), 2);
  // One reference is the owner's. The other is shared by all held messages, so two of them still
  // give 2, not 3.
  EXPECT_EQ(env.ep->getRefCount(), 2) << "one extra reference while messages are held back";
  // The wait is over by now, so this pass over the transport hands out the held notes in their
  // order of arrival.
  env.t->parsePackets();
  EXPECT_EQ(env.ep->notes, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(env.ep->getDelayedCount(), 0);
  EXPECT_EQ(env.ep->getRefCount(), 1);

  // Both delay notes come first, then one note for each delivery, then a single closing note once
  // the last message is out.
  const std::vector<std::string> traced = notesUnder("STP__Probe [2,1]");
  std::vector<std::string> expected;
  // The peer numbered its packets: the announcement 2, the notes 3 and 4.
  for (int32_t seq : {3, 4}) expected.push_back("Note: Delaying delivery of note (" + std::to_string(seq) + ",7798785)");
  for (int32_t seq : {3, 4}) {
    expected.push_back("Note: Delivered delayed message note (" + std::to_string(seq) + ",7798785)");
  }
  expected.push_back("Note: Finished delivering all delayed messages on connection");
  std::vector<std::string> delayNotes;
  for (const std::string& n : traced) {
    if (n.rfind("Note: ", 0) == 0) delayNotes.push_back(n);
  }
  EXPECT_EQ(delayNotes, expected);
}

// Reports its destruction through a flag owned by the test, which must therefore outlive the
// endpoint.
class CountedEndpoint : public AsciiEndpoint {
 public:
  explicit CountedEndpoint(bool* destroyed) : m_destroyed(destroyed) {}
  ~CountedEndpoint() override { *m_destroyed = true; }

 private:
  bool* m_destroyed;
};

TEST_F(Delivery, AnEndpointWhoseOwnerLetGoLivesUntilItsLastDelayedMessage) {
  TransportRef t;
  stp_test::LinkedPeer link(*t, stp_endpoint_test::probePeer());
  bool destroyed = false;
  auto* ep = new CountedEndpoint(&destroyed);
  ep->setTransport(t.get(), 0, 0, 0);
  STPStatus status;
  ep->negotiate(nullptr, &status);
  sendForeignNotesOnAsk(link.peer);
  ask(*ep);
  // Gives up the test's only reference. The held notes keep the object alive, but ep must not be
  // used after the next parsePackets, which delivers the last of them and destroys it.
  ep->release();
  EXPECT_FALSE(destroyed);
  t->parsePackets();
  EXPECT_TRUE(destroyed);
  const std::vector<std::string> traced = notesUnder("STP__Probe [2,1]");
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.back(), "Note: Destroying STPSpecClass after delivering last delayed message on connection");
}

TEST_F(Delivery, SeveralEndpointsUnderOneKeyEachGetTheirMessageOnce) {
  Env env;
  EndpointRef<AsciiEndpoint> second;
  // The second endpoint joins before the negotiation, so that the one announcement completes both
  // although only env.ep negotiates.
  second->setTransport(env.t.get(), 0, 0, 0);
  env.negotiate();
  ASSERT_TRUE(second->isNegotiated()) << "the announcement reached both listeners";
  sendForeignNotesOnAsk(env.peer());
  ask(*env.ep);
  // Only env.ep asked, yet each endpoint keeps its own count of the notes put off.
  EXPECT_EQ(env.ep->getDelayedCount(), 2);
  EXPECT_EQ(second->getDelayedCount(), 2);
  env.t->parsePackets();
  EXPECT_EQ(env.ep->notes, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(second->notes, (std::vector<std::string>{"one", "two"}));
  for (AsciiEndpoint* ep : {env.ep.get(), second.get()}) {
    EXPECT_EQ(ep->getDelayedCount(), 0);
    EXPECT_EQ(ep->getRefCount(), 1);
  }
  // Another pass with nothing held must not hand the notes out a second time.
  env.t->parsePackets();
  EXPECT_EQ(second->notes.size(), 2u);
}

TEST_F(Delivery, AMessageKeptForAnEndpointThatLeavesTheKeyIsDropped) {
  Env env;
  auto* second = new AsciiEndpoint();
  second->setTransport(env.t.get(), 0, 0, 0);
  env.negotiate();
  sendForeignNotesOnAsk(env.peer());
  ask(*env.ep);
  EXPECT_EQ(second->getRefCount(), 2);
  // Leaving the transport must clear both the count and the extra reference. Otherwise the release
  // at the end would not be the last one and the endpoint would stay alive.
  second->setTransport(nullptr, 0, 0, 0);
  EXPECT_EQ(second->getDelayedCount(), 0) << "nothing delivers them to it any more";
  EXPECT_EQ(second->getRefCount(), 1) << "and their extra reference is gone";
  env.t->parsePackets();
  EXPECT_EQ(env.ep->notes.size(), 2u);
  EXPECT_TRUE(second->notes.empty());
  second->release();
}

TEST_F(Delivery, ControlIdsUpToEightAreNeverHeldBackByTheChainRule) {
  Env env;
  env.negotiate();
  // These three calls set up a state in which the delivery rule refuses a foreign chain: inside a
  // message, another chain on top of the stack, and a blocking wait running.
  stpIncrementMessageDepth();
  stpPushCallContext(0x00010005, 1, 0);
  stpIncrementBlockingWaits();
  wirepeer::Packet sync = handMade(env.peer(), STP_MSG_CONTROL, CTL_MID_SYNC, STP_FLAG_ONE_WAY, "");
  sync.header.chainId = kForeignChain;
  const wirepeer::Bytes syncBytes = wirepeer::encode(sync);
  // The encoded packet starts with the 44 byte header, so the body length is the total size less
  // 44.
  STPIncomingMessage syncMessage(syncBytes.data(), 44, static_cast<int32_t>(syncBytes.size()) - 44);
  EXPECT_TRUE(env.ep->deliverMessage(syncMessage, STP_MSG_CONTROL, CTL_MID_SYNC));
  // Of the two bits in 0x14, a delivered message ends with 0x10 set and 0x04 clear; one put off
  // has 0x04 alone.
  EXPECT_EQ(syncMessage.header.flags & 0x14u, 0x10u);
  wirepeer::Packet nine = handMade(env.peer(), STP_MSG_CONTROL, 9, STP_FLAG_ONE_WAY, "");
  nine.header.chainId = kForeignChain;
  const wirepeer::Bytes nineBytes = wirepeer::encode(nine);
  STPIncomingMessage nineMessage(nineBytes.data(), 44, static_cast<int32_t>(nineBytes.size()) - 44);
  EXPECT_FALSE(env.ep->deliverMessage(nineMessage, STP_MSG_CONTROL, 9));
  EXPECT_EQ(nineMessage.header.flags & 0x14u, 0x04u);
  EXPECT_FALSE(env.ep->deliverMessage(nineMessage, STP_MSG_CONTROL, 9));
  EXPECT_EQ(env.ep->getDelayedCount(), 1) << "a message put off twice counts once";
  // Undoes the set-up in reverse. At message depth 0 the rule lets everything through, so the same
  // message that was refused twice is now accepted, and the count and the extra reference go with
  // it.
  stpDecrementBlockingWaits();
  stpPopCallContext();
  stpDecrementMessageDepth();
  EXPECT_TRUE(env.ep->deliverMessage(nineMessage, STP_MSG_CONTROL, 9));
  EXPECT_EQ(env.ep->getDelayedCount(), 0);
  EXPECT_EQ(env.ep->getRefCount(), 1);
}

// A receive row that raises the window.
const STPMessageDef kForegroundRows[] = {{"raise", "", 0, STP_FLAG_ONE_WAY | STP_FLAG_FOREGROUND}};

class ForegroundEndpoint : public STPSpecClass {
 public:
  ForegroundEndpoint() {
    describeInterface(STPInterfaceDef{"Front", "front", "1", 0, 0, nullptr, 1, kForegroundRows, 0, nullptr});
  }
  int32_t defaultLocalRN() override { return 2; }
  int32_t defaultRemoteRN() override { return 1; }
  void handleAsciiMessage(STPIncomingMessage&, STPMessage*, int32_t) override {
    // Takes the window counter at the moment the handler runs, which shows whether the raise came
    // before it. The initial -1 marks a handler that never ran.
    callsBeforeHandler = stpForegroundWindowCalls();
  }
  int32_t callsBeforeHandler = -1;
};

TEST_F(Delivery, AForegroundRowRaisesTheWindowBeforeItsHandler) {
  TransportRef t;
  wirepeer::Interface iface = stp_endpoint_test::probePeer();
  // The peer's interface has to list "raise" among its sends to match the endpoint's only receive
  // row.
  iface.sends = {{"raise", STP_FLAG_ONE_WAY}};
  stp_test::LinkedPeer link(*t, iface);
  EndpointRef<ForegroundEndpoint> ep;
  ep->setTransport(t.get(), 0, 0, 0);
  STPStatus status;
  ep->negotiate(nullptr, &status);
  // The counter may already have moved, so the test compares with its value just before the packet
  // and expects exactly one more.
  const int32_t before = stpForegroundWindowCalls();
  Packet p = link.peer.ascii("raise", AsciiWriter(), STP_FLAG_ONE_WAY);
  link.peer.send(p);
  EXPECT_EQ(ep->callsBeforeHandler, before + 1);
}

TEST_F(Delivery, DefaultHandlersWarn) {
  Env env;
  MessageCapture messages;
  std::unique_ptr<STPIncomingMessage> m(stpIncomingFromText("x "));
  // The qualified call skips the overrides in AsciiEndpoint and reaches the base handlers, which
  // must cope with a null reply.
  env.ep->STPSpecClass::handleAsciiMessage(*m, nullptr, 0);
  env.ep->STPSpecClass::handleBinaryMessage(*m, nullptr, 0);
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "unexpected stp binary message"));
  EXPECT_TRUE(messages.contains(GEN_MSG_WARNING, "unexpected stp ascii message"));
}

TEST_F(Delivery, NestedRequestsOfOneChainAreServedWhileTheCallWaits) {
  Env env;
  env.negotiate();
  stp_endpoint_test::answerNestedByAskingBack(env.peer());
  int32_t sum = 0;
  STPStatus status;
  env.ep->send_nested(4, &sum, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.text;
  // The total of 10 is reached only if the calls nest down to 1. Two of the requests are handled
  // here, at depths 2 and 4, each while an outer call of the same chain is still waiting.
  EXPECT_EQ(sum, 4 + 3 + 2 + 1);
  EXPECT_EQ(env.ep->handledIds, (std::vector<int32_t>{probe::kNested, probe::kNested}));
  EXPECT_EQ(env.ep->messageDepths, (std::vector<int32_t>{2, 4}));
  // The busy depth must return to 0 once the outer call ends, while its peak of at least 2 proves
  // that the endpoint really was entered again.
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);
  EXPECT_GE(env.ep->deepestBusyDepth, 2);
  EXPECT_TRUE(env.peer().faults().empty());
}

}  // namespace
