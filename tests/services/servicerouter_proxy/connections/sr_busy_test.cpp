// A busy service endpoint (a reply wait or a handler running on it) is not
// dropped without force, and is with force, at either end; and the
// connection-died listeners: every one hears of every death, and only
// those bound to the dead service that ask for it leave the list.
//
// The nested request makes both ends busy: the service's handler waits for
// its ping, and the client's ping handler runs inside the client's wait.
// The plugin's "busy ID ACTION" arms what that handler does with ID; its
// report names the drop's result and the busy depth it found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_fixture.h"

namespace echo_test {
namespace {

struct BusyRoute {
  const char* name;
  bool sharedObject;
  const char* connect;   // "PEER" stands for B's id, "SELF" for A's
  bool served;           // the service end is a plugin's (B, or A itself)
  bool inProcess;        // the service end is A's own
};

void PrintTo(const BusyRoute& route, std::ostream* os) { *os << route.name; }

const BusyRoute kBusyRoutes[] = {
    {"Relayed", false, "connecton PEER", true, false},
    {"Direct", false, "connecton PEER direct", true, false},
    {"InProcess", false, "connecton SELF", true, true},
    {"SharedObject", true, "connect", false, false},
};

class BusyEnds : public EchoTest, public testing::WithParamInterface<BusyRoute> {
 protected:
  void SetUp() override {
    const BusyRoute& r = GetParam();
    router = startRouter(r.sharedObject ? std::vector<std::string>{"--shared-object", std::string("Echo=") + ECHO_MODULE_NAME}
                                        : std::vector<std::string>{});
    b = startPlugin(&bId);
    a = startPlugin(&aId);
    std::string command = r.connect;
    if (const size_t at = command.find("PEER"); at != std::string::npos) command.replace(at, 4, std::to_string(bId));
    if (const size_t at = command.find("SELF"); at != std::string::npos) command.replace(at, 4, std::to_string(aId));
    const std::string connected = ask(*a, command, {"connected ", "refused "});
    EXPECT_EQ(connected.rfind("connected c1 ", 0), 0u) << connected;
    EXPECT_EQ(ask(*a, "listen 1", {"listening "}), "listening 1");
  }
  void TearDown() override {
    EXPECT_EQ(ask(*a, "shutdown"), "shutdown");
    EXPECT_EQ(a->exitCode(), 0);
    EXPECT_EQ(b->exitCode(), 0);
    EXPECT_EQ(router->exitCode(), 0);
  }
  ChildProcess& served() { return GetParam().inProcess ? *a : *b; }

  std::unique_ptr<ChildProcess> router;
  std::unique_ptr<ChildProcess> b;
  std::unique_ptr<ChildProcess> a;
  int aId = -1;
  int bId = -1;
};

// The client is two deep in its ping handler: its nested wait and the
// handler.
TEST_P(BusyEnds, TheClientInItsNestedWaitIsDroppedOnlyWithForce) {
  EXPECT_EQ(ask(*a, "busy c1 drop"), "busy c1 drop");
  EXPECT_EQ(ask(*a, "nested c1 first", {"busy c1 drop "}), "busy c1 drop 0 2");
  EXPECT_EQ(awaitLine(*a, {"nested "}), "nested c1 pong first");
  EXPECT_EQ(ask(*a, "echo c1 2", {"echoed "}), "echoed c1 2") << "the refused drop left the connection";
  EXPECT_EQ(ask(*a, "busy c1 force"), "busy c1 force");
  EXPECT_EQ(ask(*a, "nested c1 second", {"died "}), "died 1 c1");
  EXPECT_EQ(awaitLine(*a, {"busy c1 force "}), "busy c1 force 1 2");
  EXPECT_EQ(awaitLine(*a, {"nested "}), "nested c1 failed");
  EXPECT_EQ(ask(*a, "echo c1 1", {"echoed "}), "echoed c1 0");
}

INSTANTIATE_TEST_SUITE_P(Route, BusyEnds, testing::ValuesIn(kBusyRoutes),
                         [](const testing::TestParamInfo<BusyRoute>& info) { return std::string(info.param.name); });

class BusyServices : public BusyEnds {};

// The service is one deep in its nested handler once its ping came back.
TEST_P(BusyServices, TheServiceInItsHandlerIsDroppedOnlyWithForce) {
  ChildProcess& service = served();
  EXPECT_EQ(ask(service, "busy s1 drop"), "busy s1 drop");
  service.seen.clear();
  a->seen.clear();
  EXPECT_EQ(ask(*a, "nested c1 first", {"nested "}), "nested c1 pong first");
  EXPECT_EQ(passedOrNext(service, "busy s1 drop "), "busy s1 drop 0 1");
  EXPECT_EQ(ask(service, "busy s1 force"), "busy s1 force");
  service.seen.clear();
  a->seen.clear();
  EXPECT_EQ(ask(*a, "nested c1 second", {"nested "}), "nested c1 failed");
  EXPECT_EQ(passedOrNext(service, "busy s1 force "), "busy s1 force 1 1");
  EXPECT_EQ(passedOrNext(*a, "died 1 c1"), "died 1 c1");
  EXPECT_EQ(ask(*a, "counts"), GetParam().inProcess ? "counts 0 0 1" : "counts 0 0 0");
}

const BusyRoute kServedRoutes[] = {kBusyRoutes[0], kBusyRoutes[1], kBusyRoutes[2]};

INSTANTIATE_TEST_SUITE_P(Route, BusyServices, testing::ValuesIn(kServedRoutes),
                         [](const testing::TestParamInfo<BusyRoute>& info) { return std::string(info.param.name); });

// Two connections to B; listeners unbound, bound to one or the other, and
// asking to be removed or not. Each death is heard by every listener still
// registered, in registration order; after it only the bound listeners
// that asked for it are gone (unlisten finds them no more).
TEST_F(EchoTest, EveryDiedListenerHearsADeathAndOnlyTheBoundOnesThatAskLeave) {
  auto router = startRouter();
  int bId = -1;
  int aId = -1;
  auto b = startPlugin(&bId);
  auto a = startPlugin(&aId);
  for (const char* c : {"c1", "c2"}) {
    EXPECT_EQ(ask(*a, "connecton " + std::to_string(bId), {"connected "}),
              "connected " + std::string(c) + " router " + std::to_string(bId));
  }
  for (const char* listen : {"listen 1", "listen 2 c1 remove", "listen 3 c1", "listen 4 c2 remove", "listen 5 remove"}) {
    EXPECT_EQ(ask(*a, listen, {"listening "}), "listening " + lineWords(listen)[1]);
  }
  a->seen.clear();
  EXPECT_EQ(ask(*a, "drop c1", {"dropped "}), "dropped c1 1");
  EXPECT_EQ(a->seen, (std::vector<std::string>{"died 1 c1", "died 2 c1", "died 3 c1", "died 4 c1", "died 5 c1",
                                                "dropped c1 1"}));
  a->seen.clear();
  // B drops the second: the death comes from the router.
  EXPECT_EQ(ask(*b, "drop s2", {"dropped "}), "dropped s2 1");
  for (const char* died : {"died 1 c2", "died 3 c2", "died 4 c2", "died 5 c2"}) {
    EXPECT_EQ(awaitLine(*a, {"died "}), died);
  }
  for (const char* unlisten : {"unlisten 1 1", "unlisten 2 0", "unlisten 3 1", "unlisten 4 0", "unlisten 5 1"}) {
    const std::vector<std::string> w = lineWords(unlisten);
    EXPECT_EQ(ask(*a, "unlisten " + w[1]), unlisten);
  }
  EXPECT_EQ(ask(*a, "shutdown"), "shutdown");
  EXPECT_EQ(a->exitCode(), 0);
  EXPECT_EQ(b->exitCode(), 0);
  EXPECT_EQ(router->exitCode(), 0);
}

}  // namespace
}  // namespace echo_test
