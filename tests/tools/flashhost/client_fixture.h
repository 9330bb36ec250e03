#pragma once
// flashhost's client endpoint and the fake driver on the two transports of
// an in-process pair that call each other's data-ready callback, as a
// loaded module and its host do: a request of either side is read and
// dispatched by the other inside the send, so the nested requests of a
// handler are answered while the request that caused them is in flight.
//
// The client keeps its state for one simulated MPC560xS (ti, and bank 0 at
// the flash base as bi); its erase timer reads the target's simulated
// clock. What the client shows is collected by stream. Every test is
// bounded by a watchdog, since the endpoints' waits have no time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fake_driver.h"
#include "flashhost_client.h"
#include "flashhost_commands.h"
#include "flashhost_console.h"
#include "flashhost_run.h"
#include "flashhost_service.h"
#include "flashhost_state.h"
#include "flashhost_target.h"
#include "watchdog.h"

namespace flashhost_test {

// Collects what a console shows, by stream.
struct Shown {
  std::string out;
  std::string err;
  flashhost::Console console(bool verbose = false, bool terminal = false);
};

// Two transports, each reading the other's write buffer and calling the
// other's data-ready callback.
void link_pair(STPTransport& a, STPTransport& b);

class ClientWithDriver {
 public:
  explicit ClientWithDriver(const target_sim::Config& config = target_sim::default_config(), bool verbose = false,
                            bool terminal = false);
  ~ClientWithDriver();
  ClientWithDriver(const ClientWithDriver&) = delete;
  ClientWithDriver& operator=(const ClientWithDriver&) = delete;

  // Runs body inside the driver's handler of a request, where it may send
  // nested requests; the request is answered once body returns.
  void inside(const std::function<void(FakeDriver&)>& body);
  // Runs a command of flashhost against the driver; its exit code.
  int command(const flashhost::Options& options);

  Watchdog watchdog{std::chrono::seconds(120), "a FlashDriver exchange between flashhost and its fake driver"};
  Shown shown;
  std::unique_ptr<flashhost::SimulatedTarget> target;
  flashhost::Console console;
  flashhost::ClientState state;
  uint64_t ti = 0;
  uint64_t bi = 0;
  STPTransport* host_side;
  STPTransport* service_side;
  flashhost::FlashHostClient* client;
  FakeDriver* driver;
  flashhost::FlashService service;
};

// The fake driver as the service of a whole run of flashhost: a connector
// that joins the client to a new FakeDriver (without a simulator) over an
// in-process pair and negotiates. `driver` is the last one made, kept by a
// reference of the connector's own after its run.
struct FakeConnector {
  FakeConnector() = default;
  ~FakeConnector();
  FakeConnector(const FakeConnector&) = delete;
  FakeConnector& operator=(const FakeConnector&) = delete;

  std::unique_ptr<flashhost::ServiceConnection> operator()(const flashhost::ServiceSource& source,
                                                            FlashDriver_client_Impl& client, std::string& error,
                                                            uint32_t timeout_s);
  std::string module;      // the module it was asked for
  flashhost::RouterOptions router;  // or the router
  uint32_t timeout_s = 0;  // and the time it was given
  FakeDriver* driver = nullptr;
  std::function<void(FakeDriver&)> configure;  // run on each new driver
};

// Address helpers.
GAdr address(uint64_t value);
uint64_t wide(const GAdr& a);

}  // namespace flashhost_test
