#pragma once
// The CRC-32 of a flash block, the answer to block_crc, and the table-driven
// CRC-32 it is computed with (IEEE 802.3, as zlib computes it: reflected
// polynomial 0xEDB88320, start 0xFFFFFFFF, result complemented).
//
// The block's bytes are read from the target through the client, in reads
// of at most BLOCK_CRC_READ_BYTES, and summed on the host. A read that
// fails, or that answers fewer bytes than asked for, fails the CRC (id -1,
// the read's own error or "Read %d of %d bytes at 0x%.8llx"), and the
// answer is then 0, never a CRC of part of the block. So is a block that
// has no address or no bytes in the bank (id 4).
#include <algorithm>
#include <array>
#include <cstdint>

#include "host_services.h"

constexpr int32_t BLOCK_CRC_READ_BYTES = 8192;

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

uint32_t compute_block_crc_on_host(BankHandle bi, int32_t block, EInfoBuffer* einfo);
// The CRC of the block, the operation behind block_crc: summed on the host
// for every target, as an MPC560xS (a PowerPC VLE core) always is.
uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo);
