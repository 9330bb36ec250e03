#pragma once
// The CRC-32 of a flash block, the answer to block_crc, and the table-driven
// CRC-32 it is computed with (IEEE 802.3, as zlib computes it: reflected
// polynomial 0xEDB88320, start 0xFFFFFFFF, result complemented).
//
// A block of more than BLOCK_CRC_HOST_MAX_BYTES is summed on the target by
// the CRC agent of its processor class, when the class has one (an
// MPC560xS, a PowerPC VLE core, has none), the target's RAM holds the agent
// and its table, and a breakpoint can be set there: only the table, the
// registers and the result cross the connection. Otherwise the block's
// bytes are read from the target through the client, in reads of at most
// BLOCK_CRC_READ_BYTES, and summed on the host. A read that fails, or that
// answers fewer bytes than asked for, fails the CRC (id -1, the read's own
// error or "Read %d of %d bytes at 0x%.8llx"), and the answer is then 0,
// never a CRC of part of the block. So is a block that has no address or no
// bytes in the bank (id 4), and a failed table download, agent run or
// result read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host_services.h"

constexpr int32_t BLOCK_CRC_READ_BYTES = 8192;
// The largest block that is always summed on the host.
constexpr int32_t BLOCK_CRC_HOST_MAX_BYTES = 2048;

// The reads of a block of size bytes: piece(offset, bytes) for offsets 0,
// BLOCK_CRC_READ_BYTES, ... below size, each of the smaller of
// BLOCK_CRC_READ_BYTES and what is left, until a piece answers false (then
// false). The offsets count in 64 bits: a size the client announces near
// 2 GiB ends with its last piece instead of running past the 32-bit range.
template <class Piece>
bool for_each_block_piece(int32_t size, Piece piece) {
  for (int64_t offset = 0; offset < size; offset += BLOCK_CRC_READ_BYTES) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(size - offset, BLOCK_CRC_READ_BYTES));
    if (!piece(static_cast<uint64_t>(offset), n)) return false;
  }
  return true;
}

// The 256 entries: entry n is n shifted right eight times, each time XORed
// with 0xEDB88320 when the bit shifted out was 1. Built on first use.
const std::array<uint32_t, 256>& crc32Table();

// The CRC register after the bytes, without complement; a length of 0 or
// less changes nothing.
uint32_t crc32_update(uint32_t crc, const void* data, int32_t length);
// The standard CRC-32 of the bytes: 0 for none.
uint32_t crc32_compute(const void* data, int32_t length);
// True when the table and crc32_compute give the known values.
bool crc32_self_test();
// Builds the table unless it is built (it is made at compile time, so
// there is nothing left to build).
void crc32_init_table();
// The CRC-32 of count copies of the byte (0 for a count of 0 or less); the
// answer to the last question is kept for a repeated one.
uint32_t crc32_repeated_byte(int32_t count, uint8_t byte);

// The driver's hook before a block's CRC, called by compute_block_crc
// before it reads the block's size: nothing in this driver.
void driver_before_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo);
// The hook of four values beside it, which nothing calls: its first value.
int64_t driver_block_crc_values(int64_t first, int64_t second, int64_t third, int64_t fourth);

uint32_t compute_block_crc_on_host(BankHandle bi, int32_t block, EInfoBuffer* einfo);
// The CRC of the block, the operation behind block_crc: on the target or on
// the host, as said above.
uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo);

// A unit of a CRC agent that a big-endian target runs in place of the
// stored one (byte offset, unit).
struct CrcAgentPatch {
  uint32_t offset;
  uint32_t unit;
};

// What a CRC agent reads from one of its registers.
enum class CrcAgentInput : uint8_t {
  table,      // the CRC table's address in target RAM
  block,      // the block's address
  block_end,  // the block's address + its size
  last_word,  // the block's address + its size - 4
  size,       // the block's size
  halfwords,  // the block's size / 2
  crc_start,  // 0xFFFFFFFF
  byte_mask,  // 0xFF
};

struct CrcAgentRegister {
  const char* name;
  CrcAgentInput input;
  bool is_addr;
};

// A CRC agent: its stored code (units of `bits`), its registers in the
// order written, the register that holds the result, the units a
// big-endian target runs instead, and the width of its loads, of which the
// block's size must be a multiple.
struct CrcAgent {
  const void* code;
  int32_t bytes;
  int32_t bits;
  int32_t load_bytes;
  std::span<const CrcAgentRegister> registers;
  const char* result;
  std::span<const CrcAgentPatch> big_endian;
};

// Whether the agent of the processor class (target_classifier.h) and
// sub-variant depends on the bank's device width: ARM sub-variants 3 and 9
// read an 8-bit device a byte at a time.
bool crc_agent_depends_on_device(int32_t arch_class, int32_t sub);
// The agent of the class and sub-variant, on a bank of device_bits (read
// only when the agent depends on it); null when the class sums on the host.
const CrcAgent* crc_agent_for(int32_t arch_class, int32_t sub, int32_t device_bits);

// The agent's code as a target of that byte order runs it: a copy of the
// stored units, with the big-endian patches applied when big_endian is
// set. The stored agent is never changed.
std::vector<uint32_t> crc_agent_code(const CrcAgent& agent, bool big_endian);
