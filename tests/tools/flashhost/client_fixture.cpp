/*
 * Joins flashhost's client to a FakeDriver within one process and negotiates, so that tests can
 * exchange real messages without a loaded module. Both setups follow one order: link the two
 * transports, give each endpoint its own, let the driver announce itself, then let the client
 * negotiate. ClientWithDriver keeps a single pair for a whole test, while FakeConnector makes a
 * new pair on each call and hands it over as a connection. Endpoints and transports are
 * reference-counted and held by raw pointers, so each holder releases its own reference.
 */
#include "client_fixture.h"

namespace flashhost_test {

// The console's sink captures this, so the Shown must stay in place for as long as the console is
// used.
flashhost::Console Shown::console(bool verbose, bool terminal) {
  return flashhost::Console(
      [this](flashhost::Stream stream, std::string_view text) {
        (stream == flashhost::Stream::out ? out : err).append(text);
      },
      verbose, terminal);
}

void link_pair(STPTransport& a, STPTransport& b) {
  // Gives the reader pointers to the writer's buffer and its counters, so both transports must
  // live while either is in use. A failed ASSERT leaves only this lambda; the other direction is
  // still joined.
  auto join = [](STPTransport& reader, STPTransport& writer) {
    int32_t *start, *pending, *capacity;
    char** storage;
    STPDataReadyCallback ready = nullptr;
    int32_t argument = 0;
    writer.getWriteBuffer(&start, &pending, &capacity, &storage);
    ASSERT_TRUE(writer.getDataReadyCallback(&ready, &argument));
    ASSERT_TRUE(reader.useSharedBuffers(start, pending, capacity, storage, ready, argument));
  };
  join(a, b);
  join(b, a);
}

namespace {

std::unique_ptr<flashhost::SimulatedTarget> make_target(const target_sim::Config& config) {
  std::string error;
  std::unique_ptr<flashhost::SimulatedTarget> t = flashhost::SimulatedTarget::create(config, error);
  EXPECT_TRUE(t) << error;
  return t;
}

}  // namespace

// Members are built in the order the header declares them: the console needs shown, the client
// needs state and console, and the service needs the client.
ClientWithDriver::ClientWithDriver(const target_sim::Config& config, bool verbose, bool terminal)
    : target(make_target(config)),
      console(shown.console(verbose, terminal)),
      state([this] { return target->now_ms(); }),
      host_side(new STPTransport()),
      service_side(new STPTransport()),
      client(new flashhost::FlashHostClient(state, console)),
      driver(new FakeDriver()),
      service(*client) {
  ti = state.add_target(*target);
  bi = state.add_bank(ti, 0, target->flash_base());
  driver->sim = &target->sim();
  link_pair(*host_side, *service_side);
  client->setTransport(host_side, 0, 0, 0);
  driver->setTransport(service_side, 0, 0, 0);
  STPStatus status;
  driver->sendNegotiate(true, nullptr, &status);
  EXPECT_TRUE(status.ok()) << status.text;
  client->negotiate(nullptr, &status);
  EXPECT_TRUE(status.ok()) << status.text;
  EXPECT_TRUE(client->isNegotiated());
  EXPECT_TRUE(driver->isNegotiated());
}

ClientWithDriver::~ClientWithDriver() {
  client->release();
  driver->release();
  host_side->release();
  service_side->release();
}

void ClientWithDriver::inside(const std::function<void(FakeDriver&)>& body) {
  // msg_get_detect_rank runs the probe before it answers, and the expected rank of 40 shows that
  // its answer came back. The probe is cleared afterwards so that later rank requests do not run
  // body again.
  driver->probe = body;
  int32_t rank = 0;
  STPStatus status;
  client->send_get_detect_rank(&rank, nullptr, &status);
  driver->probe = nullptr;
  EXPECT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(rank, 40);
}

int ClientWithDriver::command(const flashhost::Options& options) {
  flashhost::Session session{console, state, service, *target, ti, bi, {"user", "site", "site-default"}, "fake"};
  return flashhost::run_command(session, options);
}

namespace {

// Owns the driver and both transports of one run and releases them when the run drops the
// connection.
class FakeConnection : public flashhost::ServiceConnection {
 public:
  FakeConnection() : host(new STPTransport()), service(new STPTransport()), driver(new FakeDriver()) {}
  ~FakeConnection() override {
    driver->release();
    host->release();
    service->release();
  }
  STPTransport* host;
  STPTransport* service;
  FakeDriver* driver;
};

}  // namespace

FakeConnector::~FakeConnector() {
  if (driver) driver->release();
}

std::unique_ptr<flashhost::ServiceConnection> FakeConnector::operator()(const flashhost::ServiceSource& source,
                                                                         FlashDriver_client_Impl& client,
                                                                         std::string& error, uint32_t timeout) {
  module = source.module;
  router = source.router;
  timeout_s = timeout;
  auto c = std::make_unique<FakeConnection>();
  // The connector adds a reference of its own, so a test can still inspect the driver after the
  // connection is gone. The previous driver is let go first.
  if (driver) driver->release();
  driver = c->driver;
  driver->addRef();
  // Before linking and negotiating, so that the settings are in place when the first request
  // arrives.
  if (configure) configure(*driver);
  link_pair(*c->host, *c->service);
  client.setTransport(c->host, 0, 0, 0);
  c->driver->setTransport(c->service, 0, 0, 0);
  STPStatus status;
  c->driver->sendNegotiate(true, nullptr, &status);
  client.negotiate(nullptr, &status);
  // On failure c releases its references on return, but driver stays valid through the connector's
  // own.
  if (!status.ok() || !client.isNegotiated()) {
    error = status.text;
    return nullptr;
  }
  return c;
}

GAdr address(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

uint64_t wide(const GAdr& a) { return uint64_t{a.high} << 32 | a.low; }

}  // namespace flashhost_test
