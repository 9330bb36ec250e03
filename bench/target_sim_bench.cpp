// The simulated MPC560xS's core: instructions per second on two loops in
// RAM, a sum of words and a copy of words, each beside a plain switch
// interpreter of the same VLE units (fetch, decode and execute each unit, no
// clock, no breakpoints, no devices) as the yardstick; and the program
// agent on one 64 KiB block, the simulator's share of a flashhost program.
// Aim: the core at least half the plain interpreter's rate on both loops.
// Rates are items_per_second (one item is one executed instruction); on a
// loaded machine compare the core's rate with the yardstick's of the same
// run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mpc560xs_program_agent.h"
#include "target_sim.h"

namespace {

using namespace target_sim;

// The two loops, as the cross assembler writes them (-mvle), with r4 the
// next source word, r1 the end of the source, r3 the sum and r6 the next
// destination word. Each ends at a branch to itself that holds a breakpoint.
//   sum:       e_lwz r5,0(r4); se_add r3,r5; se_addi r4,4; cmplw r4,r1; se_bne sum
//   sum_done:  se_b sum_done
//   copy:      e_lwz r5,0(r4); e_stw r5,0(r6); se_addi r4,4; se_addi r6,4; cmplw r4,r1; se_bne copy
//   copy_done: se_b copy_done
const std::vector<uint16_t> loop_code = {
    0x50A4, 0x0000, 0x0453, 0x2034, 0x7C04, 0x0840, 0xE2FA,          // sum
    0xE800,                                                          // sum_done
    0x50A4, 0x0000, 0x54A6, 0x0000, 0x2034, 0x2036, 0x7C04, 0x0840,  // copy
    0xE2F8,                                                          //
    0xE800,                                                          // copy_done
};
constexpr uint32_t sum_offset = 0x00, sum_done_offset = 0x0E, copy_offset = 0x10, copy_done_offset = 0x22;
constexpr uint32_t source_offset = 0x1000, destination_offset = 0x9000;
constexpr uint32_t words = 8192;  // 32 KiB a pass

struct Loop {
  const char* name;
  uint32_t start, done;
};
const Loop sum_loop = {"sum", sum_offset, sum_done_offset};
const Loop copy_loop = {"copy", copy_offset, copy_done_offset};

// The registers each loop starts with.
void load_registers(std::array<uint32_t, 32>& gpr, uint32_t ram_base) {
  gpr[1] = ram_base + source_offset + 4 * words;
  gpr[3] = 0;
  gpr[4] = ram_base + source_offset;
  gpr[6] = ram_base + destination_offset;
}

// The yardstick: a plain switch interpreter of the units the loops use.
class PlainInterpreter {
 public:
  PlainInterpreter(std::vector<uint8_t>& ram, uint32_t base) : m_ram(ram), m_base(base) {}

  // Runs from pc to stop; the number of instructions executed.
  uint64_t run(uint32_t pc, uint32_t stop) {
    uint64_t executed = 0;
    while (pc != stop) {
      uint32_t unit = unit_at(pc);
      ++executed;
      switch (unit >> 10) {
        case 0x14: {  // e_lwz rd,d(ra)
          uint32_t ea = base_of(unit & 31) + static_cast<uint32_t>(static_cast<int16_t>(unit_at(pc + 2)));
          gpr[(unit >> 5) & 31] = load(ea);
          pc += 4;
          break;
        }
        case 0x15: {  // e_stw rs,d(ra)
          uint32_t ea = base_of(unit & 31) + static_cast<uint32_t>(static_cast<int16_t>(unit_at(pc + 2)));
          store(ea, gpr[(unit >> 5) & 31]);
          pc += 4;
          break;
        }
        case 0x01:  // se_add rx,ry
          gpr[short_reg(unit)] += gpr[short_reg(unit >> 4)];
          pc += 2;
          break;
        case 0x08:  // se_addi rx,oimm
          gpr[short_reg(unit)] += ((unit >> 4) & 31) + 1;
          pc += 2;
          break;
        case 0x1F: {  // cmplw ra,rb (cmpl crD,0,ra,rb)
          uint32_t second = unit_at(pc + 2);
          if ((second & 0x7FF) != 0x040) std::abort();
          uint32_t a = gpr[unit & 31], b = gpr[(second >> 11) & 31];
          unsigned field = (unit >> 7) & 7;
          uint32_t bits = a < b ? 8 : a > b ? 4 : 2;
          cr = (cr & ~(0xF0000000u >> (4 * field))) | (bits << (28 - 4 * field));
          pc += 4;
          break;
        }
        case 0x38:
        case 0x39: {  // se_bc bo,bi,target
          bool bit = (cr >> (31 - ((unit >> 8) & 3))) & 1;
          bool want = (unit >> 10) & 1;
          pc += bit == want ? static_cast<uint32_t>(static_cast<int8_t>(unit & 0xFF)) * 2 : 2;
          break;
        }
        case 0x3A:  // se_b target
          pc += static_cast<uint32_t>(static_cast<int8_t>(unit & 0xFF)) * 2;
          break;
        default:
          std::abort();
      }
    }
    return executed;
  }

  std::array<uint32_t, 32> gpr{};
  uint32_t cr = 0;

 private:
  static unsigned short_reg(uint32_t field) { return (field & 15) < 8 ? field & 15 : (field & 15) + 16; }
  uint32_t base_of(unsigned ra) const { return ra == 0 ? 0 : gpr[ra]; }
  uint32_t unit_at(uint32_t address) const {
    const uint8_t* p = &m_ram[address - m_base];
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
  }
  uint32_t load(uint32_t address) const {
    const uint8_t* p = &m_ram[address - m_base];
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  }
  void store(uint32_t address, uint32_t value) {
    uint8_t* p = &m_ram[address - m_base];
    for (int i = 3; i >= 0; --i, value >>= 8) p[i] = static_cast<uint8_t>(value);
  }

  std::vector<uint8_t>& m_ram;
  uint32_t m_base;
};

std::vector<uint8_t> source_words() {
  std::vector<uint8_t> bytes(4 * words);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
  return bytes;
}

std::vector<uint8_t> loop_bytes() {
  std::vector<uint8_t> bytes;
  for (uint16_t unit : loop_code) {
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
    bytes.push_back(static_cast<uint8_t>(unit));
  }
  return bytes;
}

void BM_CoreLoop(benchmark::State& st, const Loop& loop) {
  std::unique_ptr<SimTarget> target = SimTarget::create(default_config());
  const uint32_t base = target->config().ram_base;
  if (!target->write_bytes(base, loop_bytes()).ok() || !target->write_bytes(base + source_offset, source_words()).ok()) {
    return st.SkipWithError("cannot load the loop");
  }
  uint32_t id = 0;
  target->set_breakpoint(base + loop.done, 16, id);
  uint64_t executed = 0;
  for (auto _ : st) {
    load_registers(target->core().registers().gpr, base);
    RunResult r = target->run(base + loop.start, {});
    if (r.reason != StopReason::breakpoint) return st.SkipWithError(describe(r).c_str());
    executed += r.instructions;
  }
  st.SetItemsProcessed(static_cast<int64_t>(executed));
}

void BM_PlainSwitchLoop(benchmark::State& st, const Loop& loop) {
  const uint32_t base = default_config().ram_base;
  std::vector<uint8_t> ram(default_config().ram_size);
  std::vector<uint8_t> code = loop_bytes(), source = source_words();
  std::copy(code.begin(), code.end(), ram.begin());
  std::copy(source.begin(), source.end(), ram.begin() + source_offset);
  PlainInterpreter plain(ram, base);
  uint64_t executed = 0;
  for (auto _ : st) {
    load_registers(plain.gpr, base);
    executed += plain.run(base + loop.start, base + loop.done);
    benchmark::DoNotOptimize(plain.gpr[3]);
  }
  st.SetItemsProcessed(static_cast<int64_t>(executed));
}

BENCHMARK_CAPTURE(BM_CoreLoop, sum, sum_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainSwitchLoop, sum, sum_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoreLoop, copy, copy_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainSwitchLoop, copy, copy_loop)->Unit(benchmark::kMicrosecond);

// The program agent on one 64 KiB block, loaded as the driver loads it.
// Counters: the instructions it executes and passes over in polling loops
// per block, and the simulated time of the block (a real part's).
void BM_ProgramAgentBlock(benchmark::State& st) {
  std::unique_ptr<SimTarget> target = SimTarget::create(default_config());
  const Config& c = target->config();
  const uint32_t agent = c.ram_base, data = c.ram_base + 0x600, length = 64u << 10;
  std::vector<uint16_t> code(mpc560xs_program_agent, mpc560xs_program_agent + mpc560xs_program_agent_size / 2);
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  if (!target->write_units(agent, code).ok() || !target->write_bytes(data, bytes).ok()) {
    return st.SkipWithError("cannot load the agent");
  }
  uint32_t id = 0;
  target->set_breakpoint(agent + mpc560xs_program_agent_size - 2, 16, id);
  uint64_t executed = 0, skipped = 0, simulated_ns = 0, blocks = 0;
  for (auto _ : st) {
    const std::pair<const char*, uint32_t> registers[] = {
        {"r1", data + length}, {"r2", 0x01000002}, {"r3", 0x80010000}, {"r4", data},  {"r5", c.qspi_base},
        {"r6", 6},             {"r7", 1},          {"r8", 0x08000000}, {"r11", 0},    {"r12", 0x00010005},
        {"r15", c.rx_window},  {"r17", 0x02},      {"r18", length >> 8}, {"r19", 0}, {"r22", 0},
    };
    for (const auto& [name, value] : registers) target->write_register(name, value);
    RunLimits limits;
    limits.time_ns = 20'000'000'000;
    RunResult r = target->run(agent, limits);
    if (r.reason != StopReason::breakpoint) return st.SkipWithError(describe(r).c_str());
    executed += r.instructions - r.skipped;
    skipped += r.skipped;
    simulated_ns += r.elapsed_ns;
    ++blocks;
  }
  const double n = static_cast<double>(blocks);
  st.counters["executed"] = static_cast<double>(executed) / n;
  st.counters["skipped"] = static_cast<double>(skipped) / n;
  st.counters["simulated_ms"] = static_cast<double>(simulated_ns) / n / 1e6;
  st.SetItemsProcessed(static_cast<int64_t>(executed));
}
BENCHMARK(BM_ProgramAgentBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
