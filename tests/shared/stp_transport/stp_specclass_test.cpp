// The endpoint's names, references, binding and send path, through the
// probe interface's stubs against the independent peer.
#include "stp_specclass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_trace_host.h"
#include "indgen.h"
#include "message_capture.h"
#include "stp_endpoint_support.h"
#include "varlo.h"

namespace {

using probe::AsciiEndpoint;
using stp_endpoint_test::EndpointRef;
using stp_endpoint_test::Env;
using stp_endpoint_test::PassesRetryHandler;
using stp_test::TransportRef;

class Binding : public stp_test::CallStateTest {};

TEST_F(Binding, NamesCarryTheInterfaceAndTheEndpointNumbers) {
  // Before a transport is bound the scope names print both numbers as question marks. The debug
  // name ends in an address that differs from run to run, so just its start is compared.
  EndpointRef<AsciiEndpoint> ep;
  EXPECT_EQ(std::string(ep->getDebugName()).rfind("Uninitialized STPSpecClass: 0x", 0), 0u) << ep->getDebugName();
  EXPECT_STREQ(ep->getSendScopeName(probe::kAsk), "Probe[?,?]::send_ask");
  EXPECT_STREQ(ep->getReceiveScopeName(probe::kPing), "Probe[?,?]::msg_ping");
  TransportRef t;
  // Zeros for the two numbers select the defaults, 2 for the local and 1 for the remote side,
  // hence [2,1] in the names. The later call with 5 and 6 takes both as given.
  ep->setTransport(t.get(), 0, 0, 0);
  EXPECT_STREQ(ep->getDebugName(), "STP__Probe [2,1]");
  EXPECT_STREQ(ep->getSendScopeName(probe::kAsk), "Probe[2,1]::send_ask");
  EXPECT_STREQ(ep->getReceiveScopeName(probe::kNested), "Probe[2,1]::msg_nested");
  // One reference belongs to t and one to the endpoint. Binding null further down gives the
  // endpoint's back, so the count falls to 1.
  EXPECT_EQ(t->getRefCount(), 2);
  ep->setTransport(t.get(), 5, 6, 0);
  EXPECT_STREQ(ep->getDebugName(), "STP__Probe [5,6]");
  EXPECT_EQ(ep->getLocalRN(), 5);
  EXPECT_EQ(ep->getRemoteRN(), 6);
  EXPECT_EQ(t->getRefCount(), 2) << "binding the same transport again keeps one reference";
  ep->setTransport(nullptr, 0, 0, 0);
  EXPECT_EQ(t->getRefCount(), 1);
}

TEST_F(Binding, LookupsByNameAndToken) {
  EndpointRef<AsciiEndpoint> ep;
  // The length bounds the token, so 4 characters of "ping extra" are exactly "ping". With 3 the
  // token is "pin", a mere prefix of a name, which must not match; a length of 0 matches nothing.
  EXPECT_EQ(ep->findReceiveIdByToken("ping extra", 4), probe::kPing);
  EXPECT_EQ(ep->findReceiveIdByToken("pin", 3), -1);
  EXPECT_EQ(ep->findReceiveIdByToken("ping", 0), -1);
  EXPECT_EQ(ep->findReceiveId("quiet"), probe::kQuiet);
  EXPECT_EQ(ep->findReceiveId(""), -1);
  EXPECT_EQ(ep->findReceiveId(nullptr), -1);
  EXPECT_STREQ(ep->getReceiveName(probe::kNote), "note");
  // An id past either end of the table gives an empty string instead of null, so a caller can
  // print the result without a check.
  EXPECT_STREQ(ep->getReceiveName(99), "");
  EXPECT_STREQ(ep->getReceiveName(-1), "");
  ASSERT_NE(ep->findSendDef("nested"), nullptr);
  EXPECT_EQ(ep->findSendDef("nested")->id, probe::kNested);
  EXPECT_EQ(ep->findSendDef("extra"), nullptr);
}

TEST_F(Binding, AUserRetryHandlerSurvivesRebinding) {
  EndpointRef<AsciiEndpoint> ep;
  TransportRef t;
  // Set before any transport is bound, which makes the binding below the step that could replace
  // it with a default handler. A default offered after the binding has to lose against it as well.
  auto* mine = new STPRetryHandler(t.get());
  ep->setRetryHandler(mine);
  ep->setTransport(t.get(), 0, 0, 0);
  EXPECT_EQ(ep->getRetryHandler(), mine);
  ep->setDefaultRetryHandler(new STPRetryHandler());
  EXPECT_EQ(ep->getRetryHandler(), mine);
}

TEST_F(Binding, TheDefaultRetryHandlerServesTheBoundTransport) {
  EndpointRef<AsciiEndpoint> ep;
  TransportRef t;
  ep->setTransport(t.get(), 0, 0, 0);
  // The cast gives null if the endpoint holds another kind of handler, and the assertion stops the
  // test before the pointer is used.
  auto* handler = dynamic_cast<STPRetryHandler*>(ep->getRetryHandler());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->getTransport(), t.get());
  EXPECT_EQ(handler->getTimeLimit(), UT_RETRY_UNLIMITED);
}

TEST_F(Binding, ANullRetryHandlerIsAnAssertion) {
  // The statement runs in a child process, which has to end with exit code 1 and the assertion's
  // text on standard error. The parentheses are escaped because the text is matched as a regular
  // expression.
  EXPECT_EXIT(
      {
        auto* ep = new AsciiEndpoint();
        ep->setRetryHandler(nullptr);
      },
      testing::ExitedWithCode(1), "Assertion \\(rt != NULL\\)");
}

TEST_F(Binding, DisconnectCallsTheHookOnce) {
  EndpointRef<AsciiEndpoint> ep;
  ep->disconnect();
  // The hook belongs to the change from up to down, so a second disconnect finds nothing left to
  // report.
  ep->disconnect();
  EXPECT_EQ(ep->connectionDownCalls, 1);
  EXPECT_TRUE(ep->isDown());
  EndpointRef<AsciiEndpoint> half;
  // With one direction down the endpoint as a whole is still up. The disconnect that takes down
  // the rest still has to call the hook, and just once.
  half->markSendDown();
  EXPECT_FALSE(half->isDown());
  half->disconnect();
  EXPECT_EQ(half->connectionDownCalls, 1);
}

// ---- The send path -------------------------------------------------------------------------

enum class Stub { kAsk, kNote, kQuiet };

// One send and what must come of it: the loop builds an Env from the flags and the bind choice,
// negotiates if asked, runs arrange and then calls the stub.
struct RefusalRow {
  const char* name;
  uint32_t peerFlags;
  bool bind;
  bool negotiate;
  // Runs after binding and negotiation and right before the send, so it can take down a part of a
  // connection that was working.
  std::function<void(Env&)> arrange;
  Stub stub;
  // Zero means that the message goes out, which makes the loop look at the packet the peer
  // received instead of at the text and the log lines.
  int32_t code;
  const char* text;
  std::vector<std::string> lines;  // the send log's lines; not checked for sends that go out
};

// Calls the chosen stub with fixed arguments and the default retry handler. The note is sent with
// true, at once, so that it reaches the peer without a further step.
void send(Env& env, Stub stub, STPStatus* status) {
  char* answer = nullptr;
  switch (stub) {
    case Stub::kAsk:
      env.ep->send_ask("q", &answer, nullptr, status);
      break;
    case Stub::kNote:
      env.ep->send_note("n", true, nullptr, status);
      break;
    case Stub::kQuiet:
      env.ep->send_quiet("n", nullptr, status);
      break;
  }
  // The answer is allocated by the stub and is returned through the matching hook. After a note or
  // a quiet message it is still null here.
  gen_hook_free(answer);
}

class SendPath : public stp_test::CallStateTest {};

TEST_F(SendPath, RefusalsInTheirOrderWithTheirTexts) {
  const auto nothing = [](Env&) {};
  // The rows go from the first obstacle to the last: no transport, no negotiation, a direction
  // down, the transport down, a message unknown to the peer. The final two get past all of them
  // and are sent.
  const RefusalRow rows[] = {
      {"no transport", 0, false, false, nothing, Stub::kAsk, 3, "Attempted send on NULL transport.",
       {"SEND FAILED: ask (Attempted send on NULL transport.)\n"}},
      {"before negotiation", 0, true, false, nothing, Stub::kAsk, 3, "Attempted send before negotiation is complete.",
       {"SEND FAILED: ask (Attempted send before negotiation is complete.)\n"}},
      {"sending direction down", 0, true, true, [](Env& e) { e.ep->markSendDown(); }, Stub::kNote, 1,
       "[send]: virtual connection is down", {"SEND FAILED: note ([send]: virtual connection is down)\n"}},
      {"a request while receiving is down", 0, true, true, [](Env& e) { e.ep->markReceiveDown(); }, Stub::kAsk, 1,
       "[send]: virtual connection is down", {"SEND FAILED: ask ([send]: virtual connection is down)\n"}},
      {"after disconnect", 0, true, true, [](Env& e) { e.ep->disconnect(); }, Stub::kAsk, 1,
       "[send]: virtual connection is down", {"SEND FAILED: ask ([send]: virtual connection is down)\n"}},
      {"transport down", 0, true, true, [](Env& e) { e.t->close(); }, Stub::kAsk, 5,
       "[send]: physical connection is down", {"SEND FAILED: ask ([send]: physical connection is down)\n"}},
      {"the peer lacks the message", 0, true, true, nothing, Stub::kNote, 8,
       "[send]: sending a message the other side does not support",
       {"SEND FAILED: note ([send]: sending a message the other side does not support)\n"}},
      {"a row without send log is refused silently", 0, true, true, nothing, Stub::kQuiet, 8,
       "[send]: sending a message the other side does not support", {}},
      {"a one-way message while receiving is down goes out", 1, true, true,
       [](Env& e) { e.ep->markReceiveDown(); }, Stub::kNote, 0, "", {}},
      {"the peer takes unknown messages: sent with id -1", 1, true, true, nothing, Stub::kNote, 0, "", {}},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(row.peerFlags, row.bind);
    if (row.negotiate) env.negotiate();
    row.arrange(env);
    STPStatus status;
    // No row expects 99, so a stub that forgot to write the status would be noticed, also where
    // the send succeeds and must set 0.
    status.set(99, "untouched");
    send(env, row.stub, &status);
    if (row.code != 0) {
      EXPECT_EQ(status.code, row.code);
      EXPECT_STREQ(status.text, row.text);
      EXPECT_EQ(env.log.lines, row.lines);
    } else {
      EXPECT_EQ(status.code, 0) << status.text;
      const std::optional<wirepeer::Packet> got =
          env.peer().waitFor([](const wirepeer::Packet& p) { return p.header.type == STP_MSG_ASCII; }, stp_endpoint_test::kLimit);
      ASSERT_TRUE(got);
      // The peer gave no number for this message, so the header carries -1 and the name at the
      // front of the text is what identifies it.
      EXPECT_EQ(got->header.id, -1);
      EXPECT_EQ(got->text(), "note text:\"n\" ");
    }
    // Refused or sent, the endpoint must come back to rest: not busy, held by Env alone, and with
    // no trace scope left open.
    EXPECT_EQ(env.ep->getBusyDepth(), 0u);
    EXPECT_EQ(env.ep->getRefCount(), 1);
    EXPECT_EQ(varlo_stack_scope.depth, 0u);
  }
}

TEST_F(SendPath, ARequestAndItsReplyAreLoggedAndTraced) {
  Env env;
  env.negotiate();
  // Installed after the negotiation, so that the events collected below come from the request
  // alone.
  fake_trace::install(fake_trace::emitting_host());
  // The reply is built from the request's own text, so "got hi" shows that the argument arrived
  // and that the answer belongs to this call.
  env.peer().handle("ask", [](const wirepeer::Packet& m, wirepeer::Packet* reply) {
    const wirepeer::AsciiBody body = wirepeer::parseAscii(m.text());
    reply->body = wirepeer::AsciiWriter().putString("answer", "got " + body.string("text").value_or("?")).bytes();
  });
  MessageCapture messages;
  char* answer = nullptr;
  STPStatus status;
  env.ep->send_ask("hi", &answer, nullptr, &status);
  ASSERT_STREQ(answer, "got hi");
  gen_hook_free(answer);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(env.log.lines, (std::vector<std::string>{"SEND: ask: text:\"hi\"\n", "RECV: ask: answer:\"got hi\"\n"}));
  // The streamed part is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(messages.lines.empty()) << messages.lines.front();
  EXPECT_EQ(env.ep->getRetryHandler()->installedCount(), 0);
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);

  // The call has returned with its answer, so the request is already in the peer's list, as its
  // last packet.
  const wirepeer::Packet sent = env.peer().received().back();
  EXPECT_EQ(sent.header.id, 10) << "the peer's id for ask";
  EXPECT_EQ(sent.header.flags, 0x41u);
  // Seen from the wire the endpoint's local number is the sender and its remote number the
  // receiver, the same 2 and 1 as in the scope name.
  EXPECT_EQ(sent.header.senderRN, 2);
  EXPECT_EQ(sent.header.receiverRN, 1);
  std::vector<std::string> scopes;
  std::vector<uint32_t> activity;
  // Other kinds of events are passed over. What remains must be a single scope for the stub, and
  // one clearing of the flag followed by one setting, in that order.
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    if (call.type == VARLO_TYPE_SCOPE_BEGIN) scopes.push_back(call.text.value_or("?"));
    if (call.type == VARLO_TYPE_FLAG_SET || call.type == VARLO_TYPE_FLAG_CLEAR) activity.push_back(call.type);
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"Probe[2,1]::send_ask"}));
  EXPECT_EQ(activity, (std::vector<uint32_t>{VARLO_TYPE_FLAG_CLEAR, VARLO_TYPE_FLAG_SET}));
  EXPECT_EQ(varlo_stack_scope.depth, 0u);
  fake_trace::reset();
}

// Each row ends the request at a different stage, and the checks after it are the same for all:
// whatever was raised or installed for the call must be undone on that way out too.
TEST_F(SendPath, BusyDepthIsBalancedWhateverBecomesOfTheRequest) {
  struct Row {
    const char* name;
    std::function<void(Env&, STPStatus&)> act;
    int32_t code;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"refused", [](Env& e, STPStatus& s) { e.ep->markSendDown(), send(e, Stub::kAsk, &s); }, 1,
       {"SEND FAILED: ask ([send]: virtual connection is down)\n"}},
      {"the transport refuses the packet",
       [](Env& e, STPStatus& s) {
         char* answer = nullptr;
         // The endpoint's own checks pass, as the SEND line in the log shows, and it is the
         // transport that rejects the packet type. That adds the second line and gives code 3.
         e.ep->send_ask_as(STP_MSG_INVALID, "q", &answer, nullptr, &s);
         EXPECT_EQ(answer, nullptr);
       },
       3, {"SEND: ask: text:\"q\"\n", "\tFAILED TO SEND: ask, transport indicates error\n"}},
      {"no reply before the handler gives up",
       [](Env& e, STPStatus& s) {
         // This handler lives on the stack, so the endpoint must have removed it by the time the
         // call returns; the count of 0 checks that before it goes out of scope.
         PassesRetryHandler rt(e.t.get(), 3);
         char* answer = nullptr;
         e.ep->send_ask("q", &answer, &rt, &s);
         EXPECT_EQ(answer, nullptr);
         EXPECT_EQ(rt.installedCount(), 0);
       },
       7, {"SEND: ask: text:\"q\"\n"}},
      {"the connection closes while waiting",
       [](Env& e, STPStatus& s) {
         // The transport is closed from inside the peer's handler, while the stub waits for its
         // reply. The wait has to notice this and end with code 5, without a RECV line.
         e.peer().handle("ask", [&e](const wirepeer::Packet&, wirepeer::Packet*) { e.t->close(); });
         send(e, Stub::kAsk, &s);
       },
       5, {"SEND: ask: text:\"q\"\n"}},
      {"answered", [](Env& e, STPStatus& s) { send(e, Stub::kAsk, &s); }, 0,
       {"SEND: ask: text:\"q\"\n", "RECV: ask: answer:\"\"\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.negotiate();
    // Just this row has a peer that replies. The handler leaves the body empty, and the missing
    // answer is read as an empty string, as the RECV line shows.
    if (std::string(row.name) == "answered") {
      env.peer().handle("ask", [](const wirepeer::Packet&, wirepeer::Packet*) {});
    }
    MessageCapture messages;
    STPStatus status;
    row.act(env, status);
    EXPECT_EQ(status.code, row.code) << status.text;
    EXPECT_EQ(env.log.lines, row.lines);
    EXPECT_EQ(env.ep->getBusyDepth(), 0u);
    EXPECT_EQ(env.ep->getRefCount(), 1);
    EXPECT_EQ(env.ep->getRetryHandler()->installedCount(), 0);
    EXPECT_EQ(varlo_stack_scope.depth, 0u);
    EXPECT_TRUE(messages.lines.empty()) << messages.lines.front();
  }
}

TEST_F(SendPath, AOneWayMessageIsQueuedUnlessSentAtOnce) {
  Env env(1);
  env.negotiate();
  env.peer().handle("note", [](const wirepeer::Packet&, wirepeer::Packet*) {});
  const size_t before = env.peer().received().size();
  // False leaves the message in the transport's queue. The peer's count stays the same until the
  // pull below moves the output across the link.
  env.ep->send_note("later", false, nullptr, nullptr);
  EXPECT_EQ(env.peer().received().size(), before) << "only queued";
  EXPECT_TRUE(env.t->hasQueuedOutput());
  env.link.link.pull();
  ASSERT_EQ(env.peer().received().size(), before + 1);
  EXPECT_EQ(env.peer().received().back().text(), "note text:\"later\" ");
  EXPECT_EQ(env.log.lines, (std::vector<std::string>{"SEND: note: text:\"later\"\n"}));
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);
}

TEST_F(SendPath, ReleasingTheLastReferenceDuringAStubWaitsForTheStub) {
  Env env;
  env.negotiate();
  bool released = false;
  // Kept apart from env.ep, which the peer's handler empties while the stub is still running.
  AsciiEndpoint* ep = env.ep.get();
  env.peer().handle("ask", [&](const wirepeer::Packet&, wirepeer::Packet*) {
    // forget() hands over the pointer without dropping its reference, so the release here is the
    // one and only release for it.
    env.ep.forget()->release();
    released = true;
    // The stub holds a reference of its own for as long as it runs; without it the endpoint would
    // be gone before the call returns.
    EXPECT_GE(ep->getRefCount(), 1);
  });
  // The endpoint itself can't be asked once it is destroyed, so its end is observed from outside:
  // its destruction gives back one reference to the transport.
  const int32_t transportRefs = env.t->getRefCount();
  char* answer = nullptr;
  ep->send_ask("q", &answer, nullptr, nullptr);
  gen_hook_free(answer);
  EXPECT_TRUE(released);
  EXPECT_EQ(env.t->getRefCount(), transportRefs - 1) << "the endpoint was destroyed when the stub ended";
}

}  // namespace
