#pragma once
// Running a small program (an agent) in target RAM through the client: the
// code is downloaded, a breakpoint goes on its last unit, its registers are
// loaded, the client runs the target, and where the target stopped says
// whether the agent reached its end.
//
// Contract with the target's state: once the breakpoint is set, every way
// out of run_agent clears it again, and on an ARM target whose mode the
// runner changes (CPSR), CPSR gets its old value back; even a failed register
// write leaves neither behind. The agent's own registers are its
// inputs and outputs and keep what the run left in them (a CRC agent's
// result is read from one afterwards).
//
// Errors go through a RoutineRecord (mpc560xs_qspi.h) over the caller's
// record: the first failure is the one reported, and the runner sees a
// failed step also when the caller passed no record.
#include <cstdint>
#include <span>

#include "host_services.h"

// One register setting of an agent. A table ends at its 32nd entry or at
// the first entry with an empty name.
struct AgentRegister {
  const char* name;
  uint64_t value;
  bool is_addr;  // the client treats the value as an address
};
constexpr size_t AGENT_MAX_REGISTERS = 32;

// What the client is given when the descriptor says no time-out.
constexpr int32_t AGENT_DEFAULT_TIMEOUT_MS = 20000;

// Runs the agent whose code is agent.agent_size bytes of instruction_bits
// units (16: code holds uint16_t, else uint32_t) at agent.start_addr when
// agent.addresses_given is set, else at the client's agent start address
// (then start_addr and finish_addr are filled in). True when the target
// stopped at the agent's last unit. A stop elsewhere fails with id -1:
// "The target agent stalled at flash address 0x%.8x" (the stall register's
// value) or "The target agent stalled" for a stop inside the agent, "The
// target agent encountered a hardware exception" outside it; the exception
// registers are then read so that the client's log shows them.
// instruction_bits 0 fails with id 4 before the target is touched.
bool run_agent(TargetHandle ti, const void* code, DriverAgentDescriptor& agent, int32_t instruction_bits,
               std::span<const AgentRegister> registers, const char* stall_register, EInfoBuffer* einfo);

// Reads the target class's exception registers, without error record, and
// drops the values: the client's record of the requests is what is wanted.
void dump_exception_registers(TargetHandle ti);
