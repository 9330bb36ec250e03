/*
 * Runs a caller's machine code in target RAM and judges from the final pc whether it finished.
 * run_agent goes in a fixed order: download, breakpoint on the last unit, mode change, registers,
 * run, undoing, then a look at pc. One RoutineRecord goes through the helpers, which stop issuing
 * steps once it has failed, while the undoing runs regardless. The processor class read at the
 * start decides the mode change, the extra registers and how exactly pc must match.
 */
#include "agent_runner.h"

#include "mpc560xs_qspi.h"
#include "target_classifier.h"

namespace {

constexpr int32_t kCallerError = 4;
constexpr int32_t kTargetFailure = -1;

// ARM: the mode bits and the Thumb bit that an agent runs with.
constexpr uint32_t kCpsrKeep = 0xFFFFFFE0;
constexpr uint32_t kCpsrAgentMode = 0x33;
// The ARM sub-variant whose pc, once stopped at the breakpoint, may read up
// to 16 bytes past it, at addresses from 0x20000000.
constexpr int32_t kSubLateStop = 7;
constexpr uint32_t kLateStopRegion = 0x20000000;
constexpr uint32_t kLateStopBytes = 16;

// ARM sub-variants 7 and 10, which run Thumb code only: EPSR with the Thumb
// bit.
constexpr uint64_t kEpsrThumb = 0x01000000;

uint32_t low32(uint64_t value) { return static_cast<uint32_t>(value); }

struct TargetKind {
  TargetArchClass arch = TARGET_ARCH_UNKNOWN;
  int32_t sub = TARGET_SUB_UNKNOWN;
};

TargetKind classify(TargetHandle ti) {
  TargetKind kind;
  classify_target(ti, kind.arch, kind.sub);
  return kind;
}

// Sub-variants 7 and 10 get their Thumb bit through EPSR in start() instead; sub-variant 12 gets
// neither setting.
bool changes_arm_mode(const TargetKind& kind) {
  return kind.arch == TARGET_ARCH_ARM && kind.sub != 7 && kind.sub != 10 && kind.sub != 12;
}

// Any width other than 16 is sent as 32-bit words. The divisions round down, so bytes should be a
// multiple of the unit, or the tail is not sent.
void download(TargetHandle ti, uint64_t at, const void* code, int32_t bytes, int32_t bits, RoutineRecord& record) {
  if (bits == 16) {
    host_target_writearray16(ti, at, static_cast<const uint16_t*>(code), bytes / 2, true, true, record.call());
  } else {
    host_target_writearray32(ti, at, static_cast<const uint32_t*>(code), bytes / 4, true, true, record.call());
  }
}

// The ARM mode change of a run and its undoing. Holds nothing on other
// targets, or when CPSR could not be read.
class ArmMode {
 public:
  // There is no destructor: the caller must call restore() itself, after the run and on the
  // failure path too.
  ArmMode(TargetHandle ti, const TargetKind& kind, RoutineRecord& record) : m_ti(ti) {
    if (!changes_arm_mode(kind)) return;
    const uint64_t cpsr = host_target_regread(ti, "CPSR", record.call());
    if (record.failed()) return;
    m_saved = cpsr;
    // Set before the write, so that restore() also puts CPSR back when the write reports a failure
    // but may have reached the target.
    m_changed = true;
    // The mask clears the low five mode bits and leaves the flags: 0x600001D0 becomes 0x600001C0,
    // then 0x600001F3 with the agent's mode and Thumb bit.
    host_target_regwrite(ti, "CPSR", (cpsr & kCpsrKeep) | kCpsrAgentMode, false, record.call());
  }
  // Writes without an error record, so the outcome of the run stays as it was. A second call does
  // nothing.
  void restore() {
    if (m_changed) host_target_regwrite(m_ti, "CPSR", m_saved, false, nullptr);
    m_changed = false;
  }

 private:
  TargetHandle m_ti;
  uint64_t m_saved = 0;
  bool m_changed = false;
};

void write_registers(TargetHandle ti, std::span<const AgentRegister> registers, RoutineRecord& record) {
  size_t n = 0;
  for (const AgentRegister& r : registers) {
    // The failure test comes before each write, so nothing more is written after the first failed
    // one, or when the mode change had already failed.
    if (n++ == AGENT_MAX_REGISTERS || !r.name || r.name[0] == '\0' || record.failed()) return;
    host_target_regwrite(ti, r.name, r.value, r.is_addr, record.call());
  }
}

// The class's own registers, then the run itself.
void start(TargetHandle ti, const TargetKind& kind, DriverAgentDescriptor& agent, RoutineRecord& record) {
  // Reads start_addr from the descriptor, so run_agent must have filled it in before this call.
  if (kind.arch == TARGET_ARCH_BLACKFIN) host_target_regwrite(ti, "P5", agent.start_addr, true, record.call());
  if (kind.sub == 7 || kind.sub == 10) host_target_regwrite(ti, "EPSR", kEpsrThumb, false, record.call());
  if (record.failed()) return;
  host_target_run(ti, &agent, record.call());
}

bool reached_end(const TargetKind& kind, uint32_t pc, uint32_t finish) {
  if (pc == finish) return true;
  // With finish at 0x20000100, a pc of 0x2000010E is 14 bytes past it and counts as the end;
  // 0x20000110 is 16 past and does not. The test pc >= finish keeps the unsigned subtraction from
  // wrapping.
  return kind.sub == kSubLateStop && pc >= kLateStopRegion && pc >= finish && pc - finish < kLateStopBytes;
}

// A stop at pc of the agent loaded at load whose last unit is at finish.
void report_stop(TargetHandle ti, uint32_t pc, uint64_t load, uint64_t finish, const char* stall_register,
                 RoutineRecord& record) {
  // The agent's range excludes finish itself, because reached_end has already accepted that
  // address. A stop beyond it is therefore reported as an exception, not as a stall.
  if (pc < low32(load) || pc >= low32(finish)) {
    record.fail(kTargetFailure, "The target agent encountered a hardware exception");
  } else if (stall_register) {
    record.fail(kTargetFailure, "The target agent stalled at flash address 0x%.8x",
                low32(host_target_regread(ti, stall_register, nullptr)));
  } else {
    record.fail(kTargetFailure, "The target agent stalled");
  }
}

}  // namespace

bool run_agent(TargetHandle ti, const void* code, DriverAgentDescriptor& agent, int32_t instruction_bits,
               std::span<const AgentRegister> registers, const char* stall_register, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const uint64_t load = agent.addresses_given ? agent.start_addr : host_get_agent_start_addr(ti);
  const TargetKind kind = classify(ti);
  if (instruction_bits == 0) {
    record.fail(kCallerError, "Assertion failure: instruction_bits == 0 in run_agent");
    return false;
  }
  download(ti, load, code, agent.agent_size, instruction_bits, record);
  if (record.failed()) return false;
  // The address of the last unit, not the end of the code: 0x40 bytes of 16-bit units at
  // 0x20000000 give 0x2000003E.
  const uint64_t finish = load + static_cast<uint64_t>(agent.agent_size) - static_cast<uint64_t>(instruction_bits / 8);
  const int32_t breakpoint = host_target_set_bp(ti, finish, static_cast<uint8_t>(instruction_bits), record.call());
  if (record.failed()) return false;

  // The breakpoint is set from here on, so no return may come before the restore and clear below.
  ArmMode mode(ti, kind, record);
  write_registers(ti, registers, record);
  // Done before start(), which hands this descriptor to the client.
  if (!agent.addresses_given) {
    agent.start_addr = load;
    agent.finish_addr = finish;
  }
  if (agent.timeout_ms == 0) agent.timeout_ms = AGENT_DEFAULT_TIMEOUT_MS;
  if (!record.failed()) start(ti, kind, agent, record);
  mode.restore();
  host_target_clear_bp(ti, breakpoint);
  if (record.failed()) return false;

  // Compared in 32 bits, like load and finish in the helpers.
  const uint32_t pc = low32(host_target_regread(ti, "pc", record.call()));
  if (!record.failed() && !reached_end(kind, pc, low32(finish))) {
    report_stop(ti, pc, load, finish, stall_register, record);
  }
  if (!record.failed()) return true;
  // Reached only when pc could not be read or was in the wrong place; failures of the earlier
  // steps return without the dump.
  dump_exception_registers(ti);
  return false;
}

void dump_exception_registers(TargetHandle ti) {
  static constexpr const char* kArm[] = {
      "sctlr", "cpsr", "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr",  "dfar",     "ifsr",
      "ifar",  "dfsr", "dfar",     "adfsr",    "aifsr",    "control",  "ipsr",     "epsr",  "cfsr",     "mmfsr",
      "mmar",  "bfsr", "bfar",     "ufsr",     "hfsr",     "afsr",     "vtor",     "rcm_srs0", "rcm_srs1"};
  static constexpr const char* kPowerPc[] = {"msr",  "esr", "srr0", "srr1", "csrr0", "csrr1",
                                             "ivpr", "dear", "dbsr", "tsr",  "mcsr",  "mcar"};
  const TargetKind kind = classify(ti);
  // Stays empty for the other classes, so nothing is read from them.
  std::span<const char* const> names;
  if (kind.arch == TARGET_ARCH_ARM) {
    names = kArm;
  } else if (kind.arch == TARGET_ARCH_POWERPC || kind.arch == TARGET_ARCH_POWERPC_VLE) {
    names = kPowerPc;
  }
  for (const char* name : names) host_target_regread(ti, name, nullptr);
}
