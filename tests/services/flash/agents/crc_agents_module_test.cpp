// block_crc of the built module on targets of every family that has a CRC
// agent: the host (AgentHost) answers the module's nested requests for a
// Unicorn engine of the family (or the Blackfin test core), so the module
// classifies the target, chooses the agent, downloads it and the table
// with its own array writes, sets the breakpoint, and target_run executes
// the agent on the engine. Its answer must be the host CRC of the block;
// blocks of 2048 bytes or less, a target without room for the agent and
// its table, a breakpoint that cannot be set and a class without an agent
// sum on the host instead.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "agent_host.h"
#include "gen_bytes.h"
#include "mips_crc_agent.h"
#include "module_copy.h"
#include "watchdog.h"
#include "wirepeer_module.h"

namespace {

using agent_test::AgentHost;
using agent_test::AgentTarget;
using agent_test::Family;

constexpr wirepeer::Millis kLimit{20000};

struct Answer {
  uint64_t crc = 0xEEEE;
  int32_t id = 0xEE;
  std::string text;
};

class CrcThroughModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_module.load(m_copy.path())) << m_module.error();
    ASSERT_EQ(m_module.initialize("mpc560xsspiFlash_so"), 1);
    ASSERT_TRUE(m_module.negotiate(kLimit));
  }

  // A target of the family and a host for it; the test's one host.
  AgentTarget& target(Family family, bool big_endian, const std::string& cpu) {
    std::string error;
    m_targets.push_back(agent_test::make_target(family, big_endian, {}, &error));
    if (!m_targets.back()) {
      ADD_FAILURE() << error;
      std::abort();
    }
    if (!host) {
      host = std::make_unique<AgentHost>(m_module.peer(), *m_targets.back());
    } else {
      host->set_target(*m_targets.back());
    }
    host->cpu = cpu;
    return *m_targets.back();
  }

  // Random bytes in the block of the host's bank.
  std::vector<uint8_t> fill(AgentTarget& t, int32_t block, uint32_t size, unsigned seed) {
    host->block_size = size;
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    EXPECT_TRUE(t.write(t.map().flash + static_cast<uint64_t>(block) * size, bytes));
    return bytes;
  }

  Answer block_crc(int32_t block) {
    wirepeer::Peer& peer = m_module.peer();
    wirepeer::Packet p = peer.newMessage(wirepeer::kTypeAscii, peer.sendId("block_crc"),
                                         wirepeer::kFlagRequest | wirepeer::kFlagBlockingWait);
    const std::string text = "block_crc " + agent_test::block_crc_fields(block);
    p.body.assign(text.begin(), text.end());
    const std::optional<wirepeer::Packet> reply = peer.request(p, kLimit);
    Answer a;
    if (!reply) {
      ADD_FAILURE() << "no reply to block_crc";
      return a;
    }
    const wirepeer::AsciiBody body = wirepeer::parseAscii(reply->text());
    a.crc = body.u64("crc").value_or(0xEEEE);
    const wirepeer::AsciiValue* einfo = body.field("einfo");
    a.id = einfo ? static_cast<int32_t>(einfo->u32("id").value_or(0xEE)) : 0xEE;
    a.text = einfo ? einfo->string("str").value_or("<null>") : "<missing>";
    return a;
  }

  // The units downloaded to the agent start address (after the table).
  std::vector<uint32_t> code_written(uint64_t start) const {
    for (const AgentHost::ArrayWrite& w : host->array_writes) {
      if (w.address == start) return w.units;
    }
    return {};
  }

  bool ran_agent() const { return host->count("target_run") == 1 && host->count("target_readarray8") == 0; }
  bool summed_on_host() const { return host->count("target_run") == 0 && host->count("target_readarray8") > 0; }

  // The module goes first, then the host whose handlers it calls, then
  // the targets the host answers for.
  Watchdog m_watchdog{std::chrono::seconds(60), "block_crc through the flash module"};
  std::vector<std::unique_ptr<AgentTarget>> m_targets;
  std::unique_ptr<AgentHost> host;
  ModuleCopy m_copy{MPC560XS_MODULE_PATH, "mpc560xsspiFlash.so"};
  wirepeer::ModuleHost m_module{agent_test::host_interface()};
};

// A target family as the client describes it.
struct Target {
  const char* name;
  Family family;
  bool big_endian;
  const char* cpu;
  int32_t device_bits;
  uint32_t agent_bytes;  // of the agent the module must download
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class EveryFamily : public CrcThroughModule, public ::testing::WithParamInterface<Target> {};

// Around the threshold: 2048 bytes on the host, 2052 and a whole 64 KiB
// block on the target, each the host CRC of its random bytes.
TEST_P(EveryFamily, TheAgentAnswersTheHostCrcAboveTheThreshold) {
  const Target& c = GetParam();
  AgentTarget& t = target(c.family, c.big_endian, c.cpu);
  host->device_bits = c.device_bits;
  unsigned seed = 5;
  for (uint32_t size : {2048u, 2052u, 65536u}) {
    SCOPED_TRACE(size);
    host->requests.clear();
    host->array_writes.clear();
    const std::vector<uint8_t> bytes = fill(t, 1, size, seed++);
    const Answer a = block_crc(1);
    EXPECT_EQ(a.id, 0) << a.text;
    EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
    if (size <= 2048) {
      EXPECT_TRUE(summed_on_host());
      continue;
    }
    ASSERT_TRUE(ran_agent()) << host->last_run.fault;
    EXPECT_TRUE(host->last_run.at_breakpoint) << host->last_run.fault;
    ASSERT_EQ(host->array_writes.size(), 2u) << "the table, then the agent";
    EXPECT_EQ(host->array_writes[0].address, (t.map().ram + c.agent_bytes + 3) & ~uint64_t{3});
    EXPECT_EQ(host->array_writes[0].units.size(), 256u);
    EXPECT_EQ(host->array_writes[0].bits, 32u);
    const AgentHost::ArrayWrite& code = host->array_writes[1];
    EXPECT_EQ(code.address, t.map().ram);
    EXPECT_EQ(code.units.size() * code.bits / 8, c.agent_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamily,
                         ::testing::Values(Target{"MipsLittleEndian", Family::mips, false, "mips32", 16, 144},
                                           Target{"MipsBigEndian", Family::mips, true, "MIPS32_74K", 16, 144},
                                           Target{"MipsVariant", Family::mips, false, "id0a26", 16, 144},
                                           Target{"PowerPcLittleEndian", Family::powerpc, false, "powerpc32", 16, 120},
                                           Target{"PowerPcBigEndian", Family::powerpc, true, "ppc755", 16, 120},
                                           Target{"ColdFire", Family::coldfire, true, "coldfire", 16, 44},
                                           Target{"ThumbLittleEndian", Family::arm, false, "thumb", 16, 38},
                                           Target{"ThumbBigEndian", Family::arm, true, "ARM920T", 16, 38},
                                           Target{"ThumbOn8BitDevice", Family::arm, false, "id1812", 8, 38},
                                           Target{"ByteWideLittleEndian", Family::arm, false, "id1821", 8, 22},
                                           Target{"ByteWideBigEndian", Family::arm, true, "id1821", 8, 22},
                                           Target{"BlackfinLittleEndian", Family::blackfin, false, "blackfin", 16, 52},
                                           Target{"BlackfinBigEndian", Family::blackfin, true, "blackfin", 16, 52},
                                           Target{"Arm64", Family::arm64, false, "id3200", 16, 60}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// An agent reads the block a word or a halfword at a time: a block whose
// size is not a multiple of that is summed on the host rather than read
// past its end or short of it.
TEST_F(CrcThroughModule, ABlockThatIsNoWholeNumberOfLoadsIsSummedOnTheHost) {
  struct Row {
    Family family;
    const char* cpu;
    int32_t device_bits;
    uint32_t size;
    bool on_target;
  };
  const Row rows[] = {
      {Family::mips, "mips32", 16, 2050, false}, {Family::mips, "mips32", 16, 2056, true},
      {Family::arm, "thumb", 16, 2049, false},   {Family::arm, "thumb", 16, 2050, true},
      {Family::arm, "id1821", 8, 2049, true},    {Family::blackfin, "blackfin", 16, 2051, false},
      {Family::arm64, "id3200", 16, 2049, true},
  };
  unsigned seed = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cpu) + " " + std::to_string(row.size));
    AgentTarget& t = target(row.family, false, row.cpu);
    host->device_bits = row.device_bits;
    host->requests.clear();
    const std::vector<uint8_t> bytes = fill(t, 0, row.size, seed++);
    const Answer a = block_crc(0);
    EXPECT_EQ(a.id, 0) << a.text;
    EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
    EXPECT_EQ(ran_agent(), row.on_target);
    EXPECT_EQ(summed_on_host(), !row.on_target);
  }
}

// The MIPS agent and its table need 144 + 1024 bytes from the agent start
// address; a target with less RAM sums on the host.
TEST_F(CrcThroughModule, TheAgentAndItsTableMustFitTheTargetRam) {
  AgentTarget& t = target(Family::mips, false, "mips32");
  const std::vector<uint8_t> bytes = fill(t, 2, 4096, 9);
  for (int64_t ram : {1000, 1167, 1168}) {
    SCOPED_TRACE(ram);
    host->ram_bytes = ram;
    host->requests.clear();
    const Answer a = block_crc(2);
    EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
    EXPECT_EQ(ran_agent(), ram >= 1168);
  }
  host->agent_start = t.map().ram + 2;  // the table at +148: 1170 bytes
  host->ram_bytes = 1169;
  host->requests.clear();
  EXPECT_EQ(block_crc(2).crc, gen_crc32(bytes.data(), bytes.size()));
  EXPECT_TRUE(summed_on_host());
}

// A big-endian MIPS target, then a little-endian one: the second run gets
// the stored agent, not the patched copy of the first.
TEST_F(CrcThroughModule, TheBigEndianCopyLeavesTheStoredAgentAlone) {
  for (bool big : {true, false, true}) {
    SCOPED_TRACE(big);
    AgentTarget& t = target(Family::mips, big, "mips32");
    host->array_writes.clear();
    const std::vector<uint8_t> bytes = fill(t, 0, 8192, big ? 1 : 2);
    const Answer a = block_crc(0);
    EXPECT_EQ(a.id, 0) << a.text;
    EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
    std::vector<uint32_t> stored(std::begin(mips_crc_agent), std::end(mips_crc_agent));
    if (big) {
      stored[1] = 0x00071602;
      stored[9] = 0x00071402;
      stored[17] = 0x00071202;
      stored[25] = 0x00071002;
    }
    EXPECT_EQ(code_written(t.map().ram), stored);
  }
}

// The probe's breakpoint at the agent start address cannot be set: the
// block is summed on the host, and the probe's failure is not reported.
TEST_F(CrcThroughModule, ABreakpointProbeThatFailsMovesTheSumToTheHost) {
  AgentTarget& t = target(Family::arm, false, "thumb");
  host->refuse_breakpoints.insert(t.map().ram);
  const std::vector<uint8_t> bytes = fill(t, 1, 4096, 3);
  const Answer a = block_crc(1);
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
  EXPECT_TRUE(summed_on_host());
  EXPECT_EQ(host->count("target_set_bp"), 1u);
  EXPECT_EQ(host->count("target_clear_bp"), 0u);
  EXPECT_TRUE(host->array_writes.empty()) << "nothing downloaded";
}

// A failed table download, an agent that faults on the target, and a
// result that cannot be read answer 0 with the failure, never a CRC.
TEST_F(CrcThroughModule, AFailedTableWriteOrRunAnswersZero) {
  AgentTarget& t = target(Family::powerpc, true, "powerpc32");
  fill(t, 0, 4096, 8);
  host->fail_writes.insert(t.map().ram + 120);
  Answer a = block_crc(0);
  EXPECT_EQ(a.crc, 0u);
  EXPECT_EQ(a.id, -1);
  EXPECT_EQ(a.text, "the write failed");
  EXPECT_EQ(host->count("target_run"), 0u);

  host->fail_writes.clear();
  host->block_count = 64;  // block 40 lies past the target's flash
  a = block_crc(40);
  EXPECT_EQ(a.crc, 0u);
  EXPECT_EQ(a.id, -1);
  EXPECT_EQ(a.text, "The target agent stalled") << "the pc stopped at the load that faulted";
  EXPECT_FALSE(host->last_run.at_breakpoint);

  host->fail_register_reads.insert("r3");
  a = block_crc(0);
  EXPECT_TRUE(host->last_run.at_breakpoint) << "the run itself succeeded";
  EXPECT_EQ(a.crc, 0u);
  EXPECT_EQ(a.id, -1);
  EXPECT_EQ(a.text, "no such register");
}

// Targets whose class has no agent sum every block on the host: an
// MPC560xS (PowerPC VLE), the class of id code 0x11, and an unknown CPU.
TEST_F(CrcThroughModule, ClassesWithoutAnAgentSumOnTheHost) {
  for (const char* cpu : {"id1080", "id1100", "z80"}) {
    SCOPED_TRACE(cpu);
    AgentTarget& t = target(Family::powerpc, true, cpu);
    host->requests.clear();
    const std::vector<uint8_t> bytes = fill(t, 0, 65536, 11);
    const Answer a = block_crc(0);
    EXPECT_EQ(a.crc, gen_crc32(bytes.data(), bytes.size()));
    EXPECT_TRUE(summed_on_host());
    EXPECT_EQ(host->count("get_agent_start_addr"), 0u);
  }
}

// The nested requests of one agent run, in order: the class, the device
// width (of ARM sub-variant 9), the size, the room in RAM, the breakpoint
// probe, the table, the block's address, the agent runner's download,
// breakpoint, CPSR and the registers, the run, CPSR given back, and the
// result. The byte-wide agent has no big-endian variant, so the byte order
// is not asked.
TEST_F(CrcThroughModule, TheAgentPathAsksInOrder) {
  AgentTarget& t = target(Family::arm, true, "id1821");
  host->device_bits = 8;
  fill(t, 0, 4096, 2);
  host->requests.clear();
  EXPECT_EQ(block_crc(0).id, 0);
  const std::vector<std::string> expected = {"get_ti",
                                             "get_cpu_string",
                                             "get_device_bits",
                                             "f2_block_size",
                                             "get_agent_start_addr",
                                             "get_target_ram_bytes",
                                             "target_set_bp",
                                             "target_clear_bp",
                                             "target_writearray32",
                                             "f2_block_address",
                                             "get_agent_start_addr",
                                             "get_cpu_string",
                                             "target_writearray16",
                                             "target_set_bp",
                                             "target_regread",
                                             "target_regwrite",
                                             "target_regwrite",
                                             "target_regwrite",
                                             "target_regwrite",
                                             "target_regwrite",
                                             "target_regwrite",
                                             "target_run",
                                             "target_regwrite",
                                             "target_clear_bp",
                                             "target_regread",
                                             "target_regread"};
  EXPECT_EQ(host->requests, expected);
}

}  // namespace
