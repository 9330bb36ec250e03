// The Echo service over each route a service connection takes: relayed by
// the router between two plugins (asked for by name or of the providing
// plugin), over a direct TCP connection, in the process itself through
// the router, and as a shared object that the requesting plugin loads. On
// each the echo and the nested request are answered, either end drops the
// connection and the other end is told (its died listeners hear of it, its
// counts fall), and the router and the plugins end with code 0.
//
// Plugin B starts first, so that a request naming no plugin reaches B's
// service; A asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_fixture.h"

namespace echo_test {
namespace {

enum class Peer { A, B, None };

struct Route {
  const char* name;
  bool sharedObject;    // the router offers Echo as the module
  const char* connect;  // A's command; "PEER" stands for the id of the plugin asked
  const char* kind;     // the route the connection took
  Peer provider;
};

void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

std::string routeName(const testing::TestParamInfo<Route>& info) { return info.param.name; }

const Route kRoutes[] = {
    {"Relayed", false, "connect", "router", Peer::B},
    {"RelayedFromThePlugin", false, "connecton PEER", "router", Peer::B},
    {"Direct", false, "connect direct", "direct", Peer::B},
    {"DirectFromThePlugin", false, "connecton PEER direct", "direct", Peer::B},
    {"InProcess", false, "connecton PEER", "inprocess", Peer::A},
    {"InProcessAskedDirectly", false, "connecton PEER direct", "inprocess", Peer::A},
    {"SharedObject", true, "connect", "shared", Peer::None},
};

class EchoRoutes : public EchoTest, public testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    const Route& r = GetParam();
    router = startRouter(r.sharedObject ? std::vector<std::string>{"--shared-object", std::string("Echo=") + ECHO_MODULE_NAME}
                                        : std::vector<std::string>{});
    b = startPlugin(&bId);
    a = startPlugin(&aId);
  }
  bool inProcess() const { return GetParam().provider == Peer::A; }
  // The plugin whose service A uses, if any.
  ChildProcess* provider() const {
    return GetParam().provider == Peer::A ? a.get() : GetParam().provider == Peer::B ? b.get() : nullptr;
  }
  std::string peerId() const {
    return GetParam().provider == Peer::A ? std::to_string(aId)
                                          : GetParam().provider == Peer::B ? std::to_string(bId) : "-1";
  }
  // A connects over the route; the connection's name.
  std::string connect() {
    std::string command = GetParam().connect;
    if (const size_t at = command.find("PEER"); at != std::string::npos) command.replace(at, 4, peerId());
    const std::string id = "c" + std::to_string(++m_connections);
    EXPECT_EQ(ask(*a, command, {"connected ", "refused "}),
              "connected " + id + " " + GetParam().kind + " " + peerId());
    return id;
  }
  // A asks the router to shut down: the router and both plugins end, each
  // with code 0.
  void endAll() {
    EXPECT_EQ(ask(*a, "shutdown"), "shutdown");
    EXPECT_EQ(a->exitCode(), 0);
    EXPECT_EQ(b->exitCode(), 0);
    EXPECT_EQ(router->exitCode(), 0);
  }

  std::unique_ptr<ChildProcess> router;
  std::unique_ptr<ChildProcess> b;
  std::unique_ptr<ChildProcess> a;
  int aId = -1;
  int bId = -1;

 private:
  int m_connections = 0;
};

TEST_P(EchoRoutes, EchoAndNestedRequestsAreAnsweredAndTheClientsDropIsToldAtTheService) {
  const std::string c = connect();
  EXPECT_EQ(ask(*a, "echo " + c + " 50", {"echoed "}), "echoed " + c + " 50");
  EXPECT_EQ(ask(*a, "nested " + c + " hello"), "nested " + c + " pong hello");
  // The client's entry, and in process the service's with its client.
  EXPECT_EQ(ask(*a, "counts"), inProcess() ? "counts 2 1 1" : "counts 1 0 0");
  EXPECT_EQ(ask(*b, "counts"), GetParam().provider == Peer::B ? "counts 1 1 1" : "counts 0 0 0");
  EXPECT_EQ(ask(*a, "listen 1", {"listening "}), "listening 1");
  if (GetParam().provider == Peer::B) {
    EXPECT_EQ(ask(*b, "listen 2", {"listening "}), "listening 2");
  }
  EXPECT_EQ(ask(*a, "drop " + c, {"died "}), "died 1 " + c);
  EXPECT_EQ(awaitLine(*a, {"dropped "}), "dropped " + c + " 1");
  // The other end is told.
  if (GetParam().provider == Peer::B) {
    EXPECT_EQ(awaitLine(*b, {"died "}), "died 2 s1");
  } else if (inProcess()) {
    EXPECT_EQ(awaitLine(*a, {"died "}), "died 1 s1");
  }
  EXPECT_EQ(ask(*a, "counts"), inProcess() ? "counts 0 0 1" : "counts 0 0 0");
  EXPECT_EQ(ask(*b, "counts"), GetParam().provider == Peer::B ? "counts 0 0 1" : "counts 0 0 0");
  EXPECT_EQ(ask(*a, "echo " + c + " 1", {"echoed "}), "echoed " + c + " 0");
  endAll();
}

INSTANTIATE_TEST_SUITE_P(Route, EchoRoutes, testing::ValuesIn(kRoutes), routeName);

// The routes with a service end in a plugin: that end drops too.
class ServedRoutes : public EchoRoutes {};

TEST_P(ServedRoutes, TheServicesDropIsToldAtTheClient) {
  const std::string c = connect();
  EXPECT_EQ(ask(*a, "echo " + c + " 3", {"echoed "}), "echoed " + c + " 3");
  EXPECT_EQ(ask(*a, "listen 1", {"listening "}), "listening 1");
  ChildProcess& served = *provider();
  // In process the service's drop is heard first, at once.
  EXPECT_EQ(ask(served, "drop s1", {"dropped "}), "dropped s1 1");
  EXPECT_EQ(awaitLine(*a, {"died 1 " + c}), "died 1 " + c);
  EXPECT_EQ(ask(*a, "counts"), inProcess() ? "counts 0 0 1" : "counts 0 0 0");
  EXPECT_EQ(ask(*b, "counts"), inProcess() ? "counts 0 0 0" : "counts 0 0 1");
  EXPECT_EQ(ask(*a, "echo " + c + " 1", {"echoed "}), "echoed " + c + " 0");
  endAll();
}

const Route kServedRoutes[] = {kRoutes[0], kRoutes[1], kRoutes[2], kRoutes[3], kRoutes[4]};

INSTANTIATE_TEST_SUITE_P(Route, ServedRoutes, testing::ValuesIn(kServedRoutes), routeName);

// The routes to another plugin: its end is a death too. A plugin that
// quits leaves the router and ends with code 0.
class PeerRoutes : public EchoRoutes {};

TEST_P(PeerRoutes, APluginThatQuitsIsADeathAtTheOtherEnd) {
  const std::string c = connect();
  EXPECT_EQ(ask(*a, "listen 1 " + c, {"listening "}), "listening 1");
  EXPECT_EQ(ask(*b, "quit"), "quit");
  EXPECT_EQ(b->exitCode(), 0);
  EXPECT_EQ(awaitLine(*a, {"died "}), "died 1 " + c);
  EXPECT_EQ(ask(*a, "counts"), "counts 0 0 0");
  EXPECT_EQ(ask(*a, "shutdown"), "shutdown");
  EXPECT_EQ(a->exitCode(), 0);
  EXPECT_EQ(router->exitCode(), 0);
}

const Route kPeerRoutes[] = {kRoutes[0], kRoutes[2]};

INSTANTIATE_TEST_SUITE_P(Route, PeerRoutes, testing::ValuesIn(kPeerRoutes), routeName);

}  // namespace
}  // namespace echo_test
