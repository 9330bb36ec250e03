#pragma once
// A FlashDriver host for the driver's tests, built on the wire peer: it
// answers the nested requests that detection, the chip database, erase,
// programming and the block CRC make, against a simulated MPC560xS and one bank whose state it keeps as a
// client would. Every nested request is recorded in arrival order as the
// peer received it ("target_read ti:0x000000001 address:{ ... } ..."), so a
// test can hold the trace against the order the driver must follow.
//
// Handles: the target is ti 1, its one bank bi 2 (bank number 0). Target
// accesses go to the simulator one for one; a failed one answers the
// simulator's text as error {-1, text}, and so does an access to an address
// listed in failReads or failWrites, or to a register in failRegisters. With a fake clock given, each target
// access moves it on by msPerAccess, which stands for the time the access
// takes, so that the driver's 5-second waits end on a target that never
// answers. The erase timer counts simulated time.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "target_sim.h"
#include "wirepeer_peer.h"

namespace flash_test {

struct SimBank {
  uint64_t base = 0x80000000;
  int32_t device_bits = 8;
  int32_t chip_bits = 8;
  std::vector<uint32_t> arch_info;
  bool setup = false;
  int32_t erase_timeout_s = 0;
  int32_t timed_block = -1;
  uint64_t timer_start_ns = 0;
  int32_t device_width = -1;
  int32_t chip_width = -1;
  // The erase block size that f2_block_address counts with, and the number
  // of blocks; a block outside them has no address (all ones, as a client
  // answers it).
  uint32_t block_size = 0;
  int32_t block_count = 0;
};

class SimHost {
 public:
  static constexpr uint64_t kTi = 1;
  static constexpr uint64_t kBi = 2;

  SimHost(wirepeer::Peer& peer, const target_sim::Config& config);

  target_sim::SimTarget& target() { return *m_target; }

  // The recorded requests whose name token is name (all when empty).
  std::vector<std::string> requests(const std::string& name = "") const;
  // The trace in short steps, each run of equal neighbours kept once
  // (status polls): "read 0xfffa815c/32", "write 0xfffa8104/32=0x6009f",
  // and the bare name of every other request.
  std::vector<std::string> steps() const;

  SimBank bank;
  std::vector<std::string> trace;
  std::vector<std::string> printed;  // print_string texts, as sent
  std::map<uint64_t, std::string> failReads;
  std::map<uint64_t, std::string> failWrites;
  std::map<std::string, std::string> failRegisters;
  FakeClock* clock = nullptr;
  int32_t msPerAccess = 100;

  // Agent runs. Registers named here are kept by the host itself (an ARM
  // core's CPSR, say, which the simulated core lacks); registerWrites
  // lists every register write in order as "name=0x..". A read of an
  // address in shortReads answers that many bytes only. target_run runs
  // the core from the agent's start address, bounded by the descriptor's
  // time-out in simulated time, and answers failRun as an error when set;
  // lastRun is how the run ended.
  std::map<std::string, uint64_t> hostRegisters;
  std::vector<std::string> registerWrites;
  std::map<std::string, std::string> failRegisterWrites;
  std::map<uint64_t, int32_t> shortReads;
  std::string failRun;
  target_sim::RunResult lastRun;
  uint64_t agentStart = 0;  // 0: the RAM base

 private:
  void install(wirepeer::Peer& peer);
  void onAccess();

  std::unique_ptr<target_sim::SimTarget> m_target;
};

// The fields of a request as the peer writes them for the tests.
std::string addressField(const char* name, uint64_t address);
// "0x" and the value in lower-case hex digits.
std::string hex(uint64_t v);
// detect's fields for the host's bank.
std::string detectFields(uint64_t base);
// find_chip_in_db's fields for the host's target and bank 0; a null
// directory is sent as the null text.
std::string findChipFields(const char* userdir, const char* sitedir, const char* sitedefaultdir, bool geometry_in);

// Sends the request "name fields" from the peer as the host sends its
// requests, and gives the reply's parsed body (empty when none came within
// the peer's limit, which the test then reports).
wirepeer::AsciiBody sendRequest(wirepeer::Peer& peer, const std::string& name, const std::string& fields);

}  // namespace flash_test
