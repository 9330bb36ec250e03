/*
 * Computes a flash block's CRC-32 either by running a small agent on the target or by reading the
 * block and summing it on the host. compute_block_crc picks the agent by processor class and falls
 * back to the host when the block is small or misaligned in size, or when RAM or breakpoints do
 * not allow a run. For a run, the lookup table goes to RAM just behind the agent's code, and the
 * block's address and size reach the agent through registers. Both ways start from 0xFFFFFFFF and
 * complement at the end, so they must share the same table and convention to give equal answers. A
 * failure answers 0, which is also a possible CRC, so callers have to look at the error record.
 */
#include "block_crc.h"

#include <cstring>

#include "agent_runner.h"
#include "arm64_crc_agent.h"
#include "blackfin_crc_agent.h"
#include "coldfire_crc_agent.h"
#include "mips_crc_agent.h"
#include "mpc560xs_qspi.h"
#include "powerpc_crc_agent.h"
#include "target_classifier.h"
#include "thumb_byte_crc_agent.h"
#include "thumb_crc_agent.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
constexpr uint32_t kStart = 0xFFFFFFFF;
constexpr int32_t kCallerError = 4;
constexpr int32_t kTargetFailure = -1;
constexpr uint64_t kNoAddress = ~uint64_t{0};
constexpr uint32_t kTableBytes = 256 * 4;

using In = CrcAgentInput;

// MIPS and PowerPC: the same registers; the big-endian units take each
// word's bytes from its high end.
constexpr CrcAgentRegister kWordRegisters[] = {
    {"r1", In::table, true}, {"r3", In::crc_start, false}, {"r4", In::block, true}, {"r5", In::last_word, true}};
constexpr CrcAgentPatch kMipsBigEndian[] = {
    {0x04, 0x00071602}, {0x24, 0x00071402}, {0x44, 0x00071202}, {0x64, 0x00071002}};
constexpr CrcAgentPatch kPowerPcBigEndian[] = {
    {0x04, 0x54E2463E}, {0x1C, 0x54E2843E}, {0x34, 0x54E2C23E}, {0x4C, 0x54E2003E}};
constexpr CrcAgentRegister kColdFireRegisters[] = {{"d0", In::crc_start, false},
                                                   {"d3", In::byte_mask, false},
                                                   {"a0", In::table, true},
                                                   {"a1", In::block, true},
                                                   {"a2", In::block_end, true}};
constexpr CrcAgentRegister kThumbRegisters[] = {{"r0", In::table, true},
                                                {"r1", In::block, true},
                                                {"r2", In::block_end, true},
                                                {"r3", In::crc_start, false},
                                                {"r6", In::byte_mask, false}};
constexpr CrcAgentPatch kThumbBigEndian[] = {{0x04, 0x0A25}, {0x12, 0x1C25}};
constexpr CrcAgentRegister kBlackfinRegisters[] = {
    {"P1", In::table, true}, {"P0", In::block, true}, {"P3", In::halfwords, false}, {"R3", In::crc_start, false}};
constexpr CrcAgentPatch kBlackfinBigEndian[] = {{0x10, 0x4E41}, {0x22, 0x0000}};
// r0 carries the block's address in and the result out. The start value is not among the inputs,
// unlike in the other tables.
constexpr CrcAgentRegister kArm64Registers[] = {
    {"r0", In::block, true}, {"r1", In::size, true}, {"r2", In::table, true}};

constexpr int32_t bytes(uint32_t size) { return static_cast<int32_t>(size); }

const CrcAgent kMips{mips_crc_agent, bytes(mips_crc_agent_size), 32, 4, kWordRegisters, "r3", kMipsBigEndian};
const CrcAgent kPowerPc{powerpc_crc_agent, bytes(powerpc_crc_agent_size), 32, 4, kWordRegisters, "r3",
                        kPowerPcBigEndian};
const CrcAgent kColdFire{coldfire_crc_agent, bytes(coldfire_crc_agent_size), 16, 2, kColdFireRegisters, "d0", {}};
const CrcAgent kThumb{thumb_crc_agent, bytes(thumb_crc_agent_size), 16, 2, kThumbRegisters, "r3", kThumbBigEndian};
// Shares the registers of kThumb but loads single bytes, so it takes a block of any size and needs
// no big-endian units.
const CrcAgent kThumbByte{thumb_byte_crc_agent, bytes(thumb_byte_crc_agent_size), 16, 1, kThumbRegisters, "r3", {}};
const CrcAgent kBlackfin{blackfin_crc_agent, bytes(blackfin_crc_agent_size), 16, 2, kBlackfinRegisters, "R3",
                         kBlackfinBigEndian};
const CrcAgent kArm64{arm64_crc_agent, bytes(arm64_crc_agent_size), 32, 1, kArm64Registers, "r0", {}};

std::array<uint32_t, 256> build_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < table.size(); ++n) {
    uint32_t entry = n;
    // Entry 128 shows the rule: seven shifts bring it down to 1 without an XOR, and the eighth
    // shifts that 1 out and leaves 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ ((entry & 1) ? kPolynomial : 0);
    table[n] = entry;
  }
  return table;
}

}  // namespace

const std::array<uint32_t, 256>& crc32Table() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together; callers may keep the reference.
  static const std::array<uint32_t, 256> table = build_table();
  return table;
}

uint32_t crc32_update(uint32_t crc, const void* data, int32_t length) {
  const std::array<uint32_t, 256>& table = crc32Table();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The low byte of the register picks the entry. From 0xFFFFFFFF a zero byte picks entry 255,
  // 0x2D02EF8D, and XOR with 0x00FFFFFF gives 0x2DFD1072. Since the register is returned as it is,
  // a long block can be fed in pieces, each call taking the previous result.
  for (int32_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_compute(const void* data, int32_t length) { return ~crc32_update(kStart, data, length); }

bool crc32_self_test() {
  const std::array<uint32_t, 256>& table = crc32Table();
  // Besides two known values, this checks that lengths of 0 and -1 give 0 and that a null pointer
  // is not read when the length is 0.
  return table[0] == 0 && table[12] == 0x09B64C2B && crc32_compute("test string\n", 12) == 0x3472F499 &&
         crc32_compute("", 0) == 0 && crc32_compute("", -1) == 0 && crc32_compute(nullptr, 0) == 0;
}

void crc32_init_table() { crc32Table(); }

uint32_t crc32_repeated_byte(int32_t count, uint8_t byte) {
  // The last question and its answer; (-1, 0xFF) counts as asked, with 0.
  static int32_t lastCount = -1;
  static uint8_t lastByte = 0xFF;
  static uint32_t lastAnswer = 0;
  // The initial pair needs no calculation: a negative count skips the loop below, and the
  // complement of the start value is 0.
  if (count == lastCount && byte == lastByte) return lastAnswer;
  std::array<uint8_t, 4096> copies;
  copies.fill(byte);
  uint32_t crc = 0xFFFFFFFF;
  // Whole buffers first, then the rest: a count of 5000 is summed as 4096 and 904 bytes.
  for (int64_t left = count; left > 0; left -= static_cast<int64_t>(copies.size())) {
    crc = crc32_update(crc, copies.data(), static_cast<int32_t>(std::min<int64_t>(left, copies.size())));
  }
  lastCount = count;
  lastByte = byte;
  lastAnswer = ~crc;
  return lastAnswer;
}

void driver_before_block_crc(BankHandle, int32_t, EInfoBuffer*) {}

int64_t driver_block_crc_values(int64_t first, int64_t, int64_t, int64_t) { return first; }

uint32_t compute_block_crc_on_host(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const int32_t size = host_f2_block_size(bi, block);
  // The address is asked for only when the block has bytes, and both failures end in kNoAddress,
  // so one test covers them.
  const uint64_t address = size > 0 ? host_f2_block_address(bi, block) : kNoAddress;
  if (address == kNoAddress) {
    record.fail(kCallerError, "Block %d has no bytes in the bank", block);
    return 0;
  }
  // As large as the largest piece that for_each_block_piece hands out; the two must stay equal.
  uint8_t buffer[BLOCK_CRC_READ_BYTES];
  uint32_t crc = kStart;
  // A block of 20000 bytes is read in pieces of 8192, 8192 and 3616. Answering false ends the loop
  // at once, and the partial sum is then dropped.
  const bool whole = for_each_block_piece(size, [&](uint64_t offset, int32_t n) {
    const uint64_t at = address + offset;
    int32_t got = 0;
    host_target_readarray8(ti, at, buffer, n, record.call(), &got);
    if (record.failed()) return false;
    // A short read can come without an error from the client, so the count is checked separately;
    // otherwise stale buffer bytes would enter the sum.
    if (got != n) {
      record.fail(kTargetFailure, "Read %d of %d bytes at 0x%.8llx", got, n, static_cast<unsigned long long>(at));
      return false;
    }
    crc = crc32_update(crc, buffer, n);
    return true;
  });
  return whole ? ~crc : 0;
}

bool crc_agent_depends_on_device(int32_t arch_class, int32_t sub) {
  return arch_class == TARGET_ARCH_ARM && (sub == 3 || sub == 9);
}

const CrcAgent* crc_agent_for(int32_t arch_class, int32_t sub, int32_t device_bits) {
  switch (arch_class) {
    case TARGET_ARCH_MIPS:
    case TARGET_ARCH_MIPS_VARIANT:
      return &kMips;
    case TARGET_ARCH_POWERPC:
      return &kPowerPc;
    case TARGET_ARCH_COLDFIRE:
      return &kColdFire;
    case TARGET_ARCH_ARM:
      // The device width matters only for the sub-variants named above; other ARM targets get
      // kThumb whatever is passed.
      return crc_agent_depends_on_device(arch_class, sub) && device_bits == 8 ? &kThumbByte : &kThumb;
    case TARGET_ARCH_BLACKFIN:
      return &kBlackfin;
    case TARGET_ARCH_ARM64:
      return &kArm64;
    default:
      return nullptr;
  }
}

std::vector<uint32_t> crc_agent_code(const CrcAgent& agent, bool big_endian) {
  // Rounded up to whole words, so 10 bytes take 3 words with the last two bytes zero. Word storage
  // also gives the alignment that the download needs when it reads the code as 16-bit or 32-bit
  // units.
  std::vector<uint32_t> code((static_cast<size_t>(agent.bytes) + 3) / 4);
  std::memcpy(code.data(), agent.code, static_cast<size_t>(agent.bytes));
  if (!big_endian) return code;
  for (const CrcAgentPatch& patch : agent.big_endian) {
    unsigned char* at = reinterpret_cast<unsigned char*>(code.data()) + patch.offset;
    if (agent.bits == 16) {
      // Narrowed first so that just two bytes are replaced and the following unit survives. The
      // copy through memcpy also allows offsets such as 0x12, which are not word-aligned.
      const uint16_t unit = static_cast<uint16_t>(patch.unit);
      std::memcpy(at, &unit, sizeof unit);
    } else {
      std::memcpy(at, &patch.unit, sizeof patch.unit);
    }
  }
  return code;
}

namespace {

// Whether a breakpoint of the agent's unit width can be set at its start;
// the probe's own failure is not reported.
bool breakpoint_probe(TargetHandle ti, uint64_t start, int32_t bits) {
  // A buffer of its own keeps a refused breakpoint out of the caller's record, since the block can
  // still be summed on the host.
  EInfoBuffer probe{};
  const int32_t id = host_target_set_bp(ti, start, static_cast<uint8_t>(bits), &probe);
  if (probe.id != 0) return false;
  host_target_clear_bp(ti, id);
  return true;
}

// For a block of 0x800 bytes at 0x1000, block_end is 0x1800, last_word 0x17FC and halfwords 0x400.
// The last two are exact only because compute_block_crc has checked the size against the agent's
// load width.
uint64_t register_value(CrcAgentInput input, uint64_t table, uint64_t address, int32_t size) {
  const uint64_t n = static_cast<uint64_t>(size);
  switch (input) {
    case In::table:
      return table;
    case In::block:
      return address;
    case In::block_end:
      return address + n;
    case In::last_word:
      return address + n - 4;
    case In::size:
      return n;
    case In::halfwords:
      return n / 2;
    case In::crc_start:
      return kStart;
    case In::byte_mask:
      return 0xFF;
  }
  return 0;
}

// Runs the agent over the block with the table at `table`; the result
// register's complement, or 0 after a failure.
uint32_t run_crc_agent(TargetHandle ti, const CrcAgent& agent, const std::vector<uint32_t>& code, BankHandle bi,
                       int32_t block, int32_t size, uint64_t table, RoutineRecord& record) {
  host_target_writearray32(ti, table, crc32Table().data(), 256, false, true, record.call());
  if (record.failed()) return 0;
  const uint64_t address = host_f2_block_address(bi, block);
  if (address == kNoAddress) {
    record.fail(kCallerError, "Block %d has no bytes in the bank", block);
    return 0;
  }
  AgentRegister registers[AGENT_MAX_REGISTERS] = {};
  size_t n = 0;
  for (const CrcAgentRegister& r : agent.registers) {
    // The register tables hold at most five entries, well below AGENT_MAX_REGISTERS; a longer
    // table must stay within that limit.
    registers[n++] = {r.name, register_value(r.input, table, address, size), r.is_addr};
  }
  // Only the sizes are set here. While addresses_given is unset, run_agent loads at the client's
  // start address, the same one the table was placed behind.
  DriverAgentDescriptor descriptor{};
  descriptor.agent_size = agent.bytes;
  descriptor.safe_length = agent.bytes;
  // The result is not needed, because a failed run also shows in the record that is tested next.
  run_agent(ti, code.data(), descriptor, agent.bits, std::span(registers, n), nullptr, record.call());
  if (record.failed()) return 0;
  const uint64_t result = host_target_regread(ti, agent.result, record.call());
  // Cut to 32 bits before the complement, so the upper half of a wider register has no effect.
  return record.failed() ? 0 : ~static_cast<uint32_t>(result);
}

}  // namespace

uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  crc32Table();
  TargetArchClass arch_class = TARGET_ARCH_UNKNOWN;
  int32_t sub = TARGET_SUB_UNKNOWN;
  classify_target(ti, arch_class, sub);
  // The client is asked for the width, and below for the byte order, only when the answer can
  // change the agent or its code.
  const int32_t device_bits = crc_agent_depends_on_device(arch_class, sub) ? host_get_device_bits(bi) : 0;
  const CrcAgent* agent = crc_agent_for(arch_class, sub, device_bits);
  const bool big_endian = agent && !agent->big_endian.empty() && host_is_big_endian(ti);

  driver_before_block_crc(bi, block, nullptr);
  const int32_t size = host_f2_block_size(bi, block);
  // The null test must come first, as the last one reads the agent. A block of 2048 bytes goes to
  // the host by size, and one of 2050 on MIPS because its agent loads 4 bytes at a time.
  if (!agent || size <= BLOCK_CRC_HOST_MAX_BYTES || size % agent->load_bytes != 0) {
    return compute_block_crc_on_host(bi, block, einfo);
  }
  const uint64_t start = host_get_agent_start_addr(ti);
  // Rounded up to a word boundary: an agent of 70 bytes at 0x20000000 ends at 0x20000046, so the
  // table goes to 0x20000048, and 0x448 bytes of RAM are needed in all.
  const uint64_t table = (start + static_cast<uint64_t>(agent->bytes) + 3) & ~uint64_t{3};
  const int64_t ram = host_get_target_ram_bytes(ti);
  // A negative RAM size is sorted out before the cast, which would turn it into a huge one. The
  // probe comes last because it sets a breakpoint on the target.
  if (ram < 0 || static_cast<uint64_t>(ram) < table + kTableBytes - start ||
      !breakpoint_probe(ti, start, agent->bits)) {
    return compute_block_crc_on_host(bi, block, einfo);
  }
  return run_crc_agent(ti, *agent, crc_agent_code(*agent, big_endian), bi, block, size, table, record);
}
