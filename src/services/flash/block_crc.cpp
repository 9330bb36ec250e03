#include "block_crc.h"

#include "mpc560xs_qspi.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
constexpr uint32_t kStart = 0xFFFFFFFF;
constexpr int32_t kCallerError = 4;
constexpr int32_t kTargetFailure = -1;
constexpr uint64_t kNoAddress = ~uint64_t{0};

std::array<uint32_t, 256> build_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < table.size(); ++n) {
    uint32_t entry = n;
    for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ ((entry & 1) ? kPolynomial : 0);
    table[n] = entry;
  }
  return table;
}

}  // namespace

const std::array<uint32_t, 256>& crc32Table() {
  static const std::array<uint32_t, 256> table = build_table();
  return table;
}

uint32_t crc32_update(uint32_t crc, const void* data, int32_t length) {
  const std::array<uint32_t, 256>& table = crc32Table();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_compute(const void* data, int32_t length) { return ~crc32_update(kStart, data, length); }

bool crc32_self_test() {
  const std::array<uint32_t, 256>& table = crc32Table();
  return table[0] == 0 && table[12] == 0x09B64C2B && crc32_compute("test string\n", 12) == 0x3472F499 &&
         crc32_compute("", 0) == 0 && crc32_compute("", -1) == 0 && crc32_compute(nullptr, 0) == 0;
}

uint32_t compute_block_crc_on_host(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const int32_t size = host_f2_block_size(bi, block);
  const uint64_t address = size > 0 ? host_f2_block_address(bi, block) : kNoAddress;
  if (address == kNoAddress) {
    record.fail(kCallerError, "Block %d has no bytes in the bank", block);
    return 0;
  }
  uint8_t buffer[BLOCK_CRC_READ_BYTES];
  uint32_t crc = kStart;
  const bool whole = for_each_block_piece(size, [&](uint64_t offset, int32_t n) {
    const uint64_t at = address + offset;
    int32_t got = 0;
    host_target_readarray8(ti, at, buffer, n, record.call(), &got);
    if (record.failed()) return false;
    if (got != n) {
      record.fail(kTargetFailure, "Read %d of %d bytes at 0x%.8llx", got, n, static_cast<unsigned long long>(at));
      return false;
    }
    crc = crc32_update(crc, buffer, n);
    return true;
  });
  return whole ? ~crc : 0;
}

uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo) {
  return compute_block_crc_on_host(bi, block, einfo);
}
