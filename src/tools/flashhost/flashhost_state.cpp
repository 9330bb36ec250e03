/*
 * Holds the banks' state and answers questions about their layout. ClientState keeps targets and
 * banks in maps keyed by handle, whose entries stay in place as others are added, so pointers from
 * target and bank remain good. Block places and sizes are worked out from the regions at each call
 * and rely on the limits that set_region enforces.
 */
#include "flashhost_state.h"

#include <algorithm>
#include <climits>

namespace flashhost {

namespace {

// Serials start at 1, so the first bank's handle is 0x626980000001.
uint64_t handle(uint32_t kind, uint32_t serial) { return uint64_t{kind} << 32 | (kHandleSerialBase + serial); }

uint64_t region_end(const EraseRegion& r) {
  // Widened before multiplying: 65536 blocks of 65536 bytes make 0x100000000, too much for 32
  // bits. The fields must not be negative, or the casts would yield huge values.
  return static_cast<uint64_t>(r.offset) + static_cast<uint64_t>(r.block_count) * static_cast<uint64_t>(r.block_size);
}

}  // namespace

void BankState::clear() {
  arch_info.fill(0);
  setup = false;
  erase_timeout_s = 0;
  timed_block = -1;
  timer_start_ms = 0;
  device_bits = 0;
  chip_bits = 0;
  erased_value = 0xFF;
  regions.clear();
  refused_region.clear();
  block_buffers.clear();
  touched.clear();
}

std::string BankState::set_region(int32_t i, const EraseRegion& r) {
  if (i < 0 || i >= kMaxRegions) return "region index " + std::to_string(i) + " is outside 0.." + std::to_string(kMaxRegions - 1);
  if (r.offset < 0 || r.first_block < 0 || r.block_count < 0 || r.block_size < 0 || r.page_bytes < 0) {
    return "region " + std::to_string(i) + " has a negative field";
  }
  // Comes after the test for negative fields, which region_end needs. A region with first block
  // 65535 may hold one block, not two.
  if (int64_t{r.first_block} + r.block_count > kMaxBlocks || region_end(r) > INT32_MAX) {
    return "region " + std::to_string(i) + " ends at 2 GiB or later, or past the last block number";
  }
  regions[i] = r;
  return "";
}

std::optional<FlashBlock> BankState::block(int32_t number) const {
  for (const auto& [index, r] : regions) {
    // The first test keeps the subtraction from going negative. With first block 8, 4 blocks of
    // 0x4000 bytes and offset 0x10000, block 10 lies at 0x18000; a region of no blocks holds none.
    if (number < r.first_block || number - r.first_block >= r.block_count) continue;
    FlashBlock b;
    b.number = number;
    b.offset = static_cast<uint64_t>(r.offset) +
               static_cast<uint64_t>(number - r.first_block) * static_cast<uint64_t>(r.block_size);
    b.address = base + b.offset;
    b.size = static_cast<uint32_t>(r.block_size);
    b.valid = r.valid;
    b.page_bytes = r.page_bytes;
    return b;
  }
  return std::nullopt;
}

std::vector<FlashBlock> BankState::blocks() const {
  std::vector<FlashBlock> out;
  const int64_t count = block_count();
  for (int64_t n = 0; n < count; ++n) {
    // Numbers in a gap between regions are skipped, and one that several regions hold is listed
    // once.
    if (std::optional<FlashBlock> b = block(static_cast<int32_t>(n))) out.push_back(*b);
  }
  return out;
}

int64_t BankState::block_count() const {
  int64_t count = 0;
  for (const auto& [index, r] : regions) count = std::max<int64_t>(count, int64_t{r.first_block} + r.block_count);
  return count;
}

uint64_t BankState::device_size() const {
  uint64_t size = 0;
  // The furthest end counts, not the sum of sizes, so gaps are included; without regions the size
  // is 0.
  for (const auto& [index, r] : regions) size = std::max(size, region_end(r));
  return size;
}

uint64_t ClientState::add_target(Target& target) {
  const uint64_t ti = handle(kTargetHandleKind, ++m_next_target);
  m_targets.emplace(ti, TargetState(target));
  return ti;
}

uint64_t ClientState::add_bank(uint64_t ti, int32_t number, uint64_t base) {
  if (!target(ti) || find_bank(ti, number) != 0) return 0;
  const uint64_t bi = handle(kBankHandleKind, ++m_next_bank);
  m_banks.emplace(bi, BankState(ti, number, base));
  return bi;
}

TargetState* ClientState::target(uint64_t ti) {
  auto it = m_targets.find(ti);
  return it == m_targets.end() ? nullptr : &it->second;
}

BankState* ClientState::bank(uint64_t bi) {
  auto it = m_banks.find(bi);
  return it == m_banks.end() ? nullptr : &it->second;
}

uint64_t ClientState::find_bank(uint64_t ti, int32_t number) const {
  for (const auto& [bi, b] : m_banks) {
    if (b.ti == ti && b.number == number) return bi;
  }
  return 0;
}

void ClientState::start_timer(BankState& bank, int32_t block) const {
  bank.timed_block = block < 0 ? -1 : block;
  bank.timer_start_ms = block < 0 ? 0 : m_clock();
}

int32_t ClientState::elapsed_s(const BankState& bank, int32_t block) const {
  // The test for a negative block matters, since -1 would otherwise match a bank whose timer is
  // stopped.
  if (block < 0 || bank.timed_block != block) return 0;
  const uint64_t now = m_clock();
  // Part seconds are dropped: 2999 ms give 2. A clock reading before the start gives 0 instead of
  // wrapping round.
  const uint64_t seconds = now > bank.timer_start_ms ? (now - bank.timer_start_ms) / 1000 : 0;
  return static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX));
}

}  // namespace flashhost
