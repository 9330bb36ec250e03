#pragma once
// A FlashDriver host built on the wire peer whose target is an AgentTarget
// (a Unicorn engine of the family, or the Blackfin test core): it answers
// the nested requests of block_crc as a client would. The code and the
// table are stored in the target by the driver's array writes, the
// breakpoints are kept by the host, and target_run runs the target from the
// agent's start address until it reaches one of them. The target has one
// bank (ti 1, bi 2) whose blocks lie back to back in the target's flash.
//
// Every nested request is recorded by name in arrival order; array writes
// also keep their units, so a test can see the code the driver sent.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent_target.h"
#include "wirepeer_peer.h"

namespace agent_test {

// The host's interface: it receives the nested requests and sends the
// driver's requests.
wirepeer::Interface host_interface();

class AgentHost {
 public:
  static constexpr uint64_t kTi = 1;
  static constexpr uint64_t kBi = 2;
  static constexpr uint64_t kMaxInstructions = 20'000'000;

  // The host answers on peer, for target, which both outlive it.
  AgentHost(wirepeer::Peer& peer, AgentTarget& target);

  // The target answered for from now on (a second target of the test).
  void set_target(AgentTarget& target) { m_target = &target; }

  // The names of the requests received, in order; how many of one name.
  std::vector<std::string> requests;
  size_t count(const std::string& name) const;

  // What the host answers.
  std::string cpu = "mips32";
  int32_t device_bits = 16;
  uint32_t block_size = 0x1000;
  int32_t block_count = 4;
  uint64_t agent_start = 0;  // 0: the RAM base
  int64_t ram_bytes = -1;    // -1: the RAM's size
  // A breakpoint at one of these addresses cannot be set; a write to one
  // fails; so does a read of one of these registers.
  std::set<uint64_t> refuse_breakpoints;
  std::set<uint64_t> fail_writes;
  std::set<std::string> fail_register_reads;

  // The units of each array write, by address, the last one kept.
  struct ArrayWrite {
    uint64_t address;
    unsigned bits;
    std::vector<uint32_t> units;
  };
  std::vector<ArrayWrite> array_writes;
  RunEnd last_run;

 private:
  void install(wirepeer::Peer& peer);
  uint64_t block_address(int32_t block) const;

  AgentTarget* m_target;
  std::vector<uint64_t> m_breakpoints;  // by id - 1; 0 once cleared
};

// The ascii fields of block_crc for the host's bank.
std::string block_crc_fields(int32_t block);

}  // namespace agent_test
