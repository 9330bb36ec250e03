/*
 * Makes the test targets and carries out the memory, register and run requests on them, for the
 * Unicorn families directly and for Blackfin through BlackfinCore. A UnicornTarget is built first
 * and opened second; opening creates the engine, maps RAM and flash and sets the byte order, and
 * the other calls work on that one engine. Memory, registers and pc therefore persist from one
 * call to the next. A caller stores code, sets registers and then calls run, which hooks the
 * breakpoints for that run and reports how it ended.
 */
#include "agent_target.h"

#include <unicorn/unicorn.h>

#include <charconv>
#include <map>

#include "blackfin_core.h"

namespace agent_test {

namespace {

// Unicorn maps memory in units of 4 KB and refuses a size that is not a multiple of it.
constexpr uint32_t kPageBytes = 0x1000;
constexpr uint32_t kPpcMsrLittleEndian = 1;  // MSR[LE]
constexpr uint32_t kArmThumbBit = 0x20;      // CPSR[T]
constexpr uint64_t kNowhere = ~uint64_t{0};  // an end address no run reaches

// Rounds up to the next page: 0x1001 becomes 0x2000, while 0x1000 and 0 stay as they are.
uint32_t whole_pages(uint32_t bytes) { return (bytes + kPageBytes - 1) & ~(kPageBytes - 1); }

// "r12" with prefix "r" and an index below count: 12.
std::optional<int> indexed(std::string_view name, std::string_view prefix, int count) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  int n = -1;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  auto [end, ec] = std::from_chars(first, last, n);
  // The end check refuses trailing text such as "r1x", and the test for n < 0 is needed because
  // from_chars reads a minus sign into an int. With count 13, "r12" gives 12 and "r13" gives
  // nothing.
  if (ec != std::errc() || end != last || first == last || n < 0 || n >= count) return std::nullopt;
  return n;
}

// The mode is an int so that flags can be combined with |; open casts it back to uc_mode.
struct Engine {
  uc_arch arch;
  int mode;
  int model;  // -1: the engine's default CPU
};

// ColdFire and 64-bit ARM ignore the order here, since make_target has already turned away the one
// they lack. Blackfin falls through to an architecture value that uc_open refuses.
Engine engine_of(Family family, bool big_endian) {
  const int order = big_endian ? UC_MODE_BIG_ENDIAN : UC_MODE_LITTLE_ENDIAN;
  switch (family) {
    case Family::mips:
      return {UC_ARCH_MIPS, UC_MODE_MIPS32 | order, -1};
    case Family::powerpc:
      // Unicorn opens a PowerPC core big-endian only; a little-endian one
      // is the same core with MSR[LE] set.
      return {UC_ARCH_PPC, UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN, -1};
    case Family::coldfire:
      return {UC_ARCH_M68K, UC_MODE_BIG_ENDIAN, UC_CPU_M68K_CFV4E};
    case Family::arm:
      return {UC_ARCH_ARM, UC_MODE_THUMB | order, -1};
    case Family::arm64:
      return {UC_ARCH_ARM64, UC_MODE_ARM, -1};
    case Family::blackfin:
      break;
  }
  return {UC_ARCH_MAX, 0, -1};
}

// Owns its engine, hence the deleted copies: two owners would close the same handle. Nothing but
// the destructor and the plain getters may be used before open has succeeded.
class UnicornTarget : public AgentTarget {
 public:
  UnicornTarget(Family family, bool big_endian, const MemoryMap& map)
      : AgentTarget(map), m_family(family), m_big_endian(big_endian) {}
  ~UnicornTarget() override {
    if (m_uc) uc_close(m_uc);
  }
  UnicornTarget(const UnicornTarget&) = delete;
  UnicornTarget& operator=(const UnicornTarget&) = delete;

  bool open(std::string* error) {
    const Engine e = engine_of(m_family, m_big_endian);
    uc_err err = uc_open(e.arch, static_cast<uc_mode>(e.mode), &m_uc);
    // The CPU model has to be chosen right after uc_open, before a call that initialises the
    // engine, such as the mapping below. From here each step runs only while err is still OK, so
    // the text reported is that of the first failure.
    if (err == UC_ERR_OK && e.model >= 0) err = uc_ctl_set_cpu_model(m_uc, e.model);
    if (err == UC_ERR_OK) err = uc_mem_map(m_uc, map().ram, whole_pages(map().ram_size), UC_PROT_ALL);
    if (err == UC_ERR_OK) err = uc_mem_map(m_uc, map().flash, whole_pages(map().flash_size), UC_PROT_ALL);
    if (err == UC_ERR_OK && m_family == Family::powerpc && !m_big_endian) {
      uint32_t msr = 0;
      err = uc_reg_read(m_uc, UC_PPC_REG_MSR, &msr);
      // Reading the register first keeps its other bits as the engine set them.
      msr |= kPpcMsrLittleEndian;
      if (err == UC_ERR_OK) err = uc_reg_write(m_uc, UC_PPC_REG_MSR, &msr);
    }
    if (err != UC_ERR_OK && error) *error = uc_strerror(err);
    return err == UC_ERR_OK;
  }

  Family family() const override { return m_family; }
  bool big_endian() const override { return m_big_endian; }

  bool write(uint64_t address, std::span<const uint8_t> bytes) override {
    return uc_mem_write(m_uc, address, bytes.data(), bytes.size()) == UC_ERR_OK;
  }
  bool read(uint64_t address, std::span<uint8_t> bytes) override {
    return uc_mem_read(m_uc, address, bytes.data(), bytes.size()) == UC_ERR_OK;
  }

  std::optional<uint64_t> read_register(std::string_view name) override {
    const std::optional<int> id = register_id(name);
    if (!id) return std::nullopt;
    // Unicorn copies as many bytes as the register has, so the 64-bit registers of this family
    // need a 64-bit variable and the other families a 32-bit one.
    if (m_family == Family::arm64) {
      uint64_t value = 0;
      if (uc_reg_read(m_uc, *id, &value) != UC_ERR_OK) return std::nullopt;
      return value;
    }
    uint32_t value = 0;
    if (uc_reg_read(m_uc, *id, &value) != UC_ERR_OK) return std::nullopt;
    return value;
  }

  bool write_register(std::string_view name, uint64_t value) override {
    const std::optional<int> id = register_id(name);
    if (!id) return false;
    if (m_family == Family::arm64) return uc_reg_write(m_uc, *id, &value) == UC_ERR_OK;
    // Passing a 32-bit copy, not the 64-bit value's address, makes the engine take the low half
    // whatever the host's byte order.
    const uint32_t narrow = static_cast<uint32_t>(value);
    return uc_reg_write(m_uc, *id, &narrow) == UC_ERR_OK;
  }

  RunEnd run(uint64_t from, std::span<const uint64_t> breakpoints, uint64_t max_instructions) override {
    RunEnd end;
    std::vector<uc_hook> hooks;
    for (uint64_t at : breakpoints) {
      uc_hook hook = 0;
      // Giving the same address as begin and end limits the hook to that one instruction. The
      // callback gets the address of end, a local of this call.
      if (uc_hook_add(m_uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_breakpoint), &end, at, at) == UC_ERR_OK) {
        hooks.push_back(hook);
      }
    }
    uint64_t begin = from;
    // Unicorn takes the ARM state from bit 0 of the start address, not from CPSR: with T set,
    // 0x00100000 is started as 0x00100001. Without the bit Thumb code would be decoded as ARM.
    if (m_family == Family::arm && (read_register("CPSR").value_or(0) & kArmThumbBit)) begin |= 1;
    // The timeout of 0 means no time limit, so a run that goes astray is ended by the instruction
    // count.
    const uc_err err = uc_emu_start(m_uc, begin, kNowhere, 0, max_instructions);
    // The hooks must go before the return, because they point at end and would otherwise also fire
    // in the next run.
    for (uc_hook hook : hooks) uc_hook_del(m_uc, hook);
    end.pc = read_register("pc").value_or(0);
    if (err != UC_ERR_OK) {
      end.fault = uc_strerror(err);
    } else if (!end.at_breakpoint) {
      // Unicorn reports success when the count runs out, so the flag set by the hook is what tells
      // this case from a breakpoint.
      end.fault = "no breakpoint reached within the instruction limit";
    }
    return end;
  }

 private:
  // Unicorn calls a code hook before the instruction executes, so stopping here leaves the one at
  // the breakpoint undone.
  static void on_breakpoint(uc_engine* uc, uint64_t, uint32_t, void* user) {
    static_cast<RunEnd*>(user)->at_breakpoint = true;
    uc_emu_stop(uc);
  }

  // Numbered registers rely on Unicorn's ids being consecutive within a bank: "r5" on MIPS is
  // UC_MIPS_REG_0 + 5. An unknown name gives nullopt, which read_register and write_register turn
  // into their own failure.
  std::optional<int> register_id(std::string_view name) const {
    switch (m_family) {
      case Family::mips:
        if (name == "pc") return UC_MIPS_REG_PC;
        if (auto n = indexed(name, "r", 32)) return UC_MIPS_REG_0 + *n;
        break;
      case Family::powerpc:
        if (name == "pc") return UC_PPC_REG_PC;
        if (name == "msr") return UC_PPC_REG_MSR;
        if (auto n = indexed(name, "r", 32)) return UC_PPC_REG_0 + *n;
        break;
      case Family::coldfire:
        if (name == "pc") return UC_M68K_REG_PC;
        if (auto n = indexed(name, "d", 8)) return UC_M68K_REG_D0 + *n;
        if (auto n = indexed(name, "a", 8)) return UC_M68K_REG_A0 + *n;
        break;
      case Family::arm:
        if (name == "pc") return UC_ARM_REG_PC;
        if (name == "CPSR" || name == "cpsr") return UC_ARM_REG_CPSR;
        if (name == "sp") return UC_ARM_REG_SP;
        if (name == "lr") return UC_ARM_REG_LR;
        if (auto n = indexed(name, "r", 13)) return UC_ARM_REG_R0 + *n;
        break;
      case Family::arm64:
        if (name == "pc") return UC_ARM64_REG_PC;
        // X29 and X30 have ids outside the run from X0 to X28, so they are matched by name and the
        // index below stops at 28.
        if (name == "r29") return UC_ARM64_REG_X29;
        if (name == "r30") return UC_ARM64_REG_X30;
        if (auto n = indexed(name, "r", 29)) return UC_ARM64_REG_X0 + *n;
        break;
      case Family::blackfin:
        break;
    }
    return std::nullopt;
  }

  Family m_family;
  bool m_big_endian;
  uc_engine* m_uc = nullptr;
};

template <class Unit>
bool write_units_of(AgentTarget& target, uint64_t address, std::span<const Unit> units) {
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * sizeof(Unit));
  for (Unit unit : units) {
    for (size_t i = 0; i < sizeof(Unit); ++i) {
      // Shifting, not copying memory, makes the result independent of the host: 0x1234 is stored
      // as 12 34 on a big-endian target and as 34 12 on a little-endian one.
      const size_t shift = 8 * (target.big_endian() ? sizeof(Unit) - 1 - i : i);
      bytes.push_back(static_cast<uint8_t>(unit >> shift));
    }
  }
  return target.write(address, bytes);
}

}  // namespace

const char* family_name(Family family) {
  static const std::map<Family, const char*> names = {{Family::mips, "MIPS"},         {Family::powerpc, "PowerPC"},
                                                      {Family::coldfire, "ColdFire"}, {Family::arm, "ARM"},
                                                      {Family::blackfin, "Blackfin"}, {Family::arm64, "ARM64"}};
  // A family without an entry would make at() throw, so a new enumerator needs a name here too.
  return names.at(family);
}

bool AgentTarget::write_units(uint64_t address, std::span<const uint16_t> units) {
  return write_units_of(*this, address, units);
}

bool AgentTarget::write_units(uint64_t address, std::span<const uint32_t> units) {
  return write_units_of(*this, address, units);
}

std::unique_ptr<AgentTarget> make_target(Family family, bool big_endian, const MemoryMap& map, std::string* error) {
  if ((family == Family::arm64 && big_endian) || (family == Family::coldfire && !big_endian)) {
    if (error) *error = std::string(family_name(family)) + " has no such byte order here";
    return nullptr;
  }
  if (family == Family::blackfin) return std::make_unique<BlackfinCore>(big_endian, map);
  // Kept as a UnicornTarget until opened, since open is not part of the AgentTarget interface. If
  // it fails, the unique_ptr destroys the target, which closes an engine already created.
  auto target = std::make_unique<UnicornTarget>(family, big_endian, map);
  if (!target->open(error)) return nullptr;
  return target;
}

}  // namespace agent_test
