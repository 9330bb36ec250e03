#pragma once
// What the FlashDriver client keeps on the service's behalf: the targets it
// reaches and, per flash bank, the state that the service stores with it
// and reads back (the service keeps none of its own between requests):
//   - 32 words of arch_info, kept without being interpreted;
//   - the mark that the bank is set up, which only the client clears;
//   - the erase time-out in seconds, and the one block whose erase is timed,
//     with the time its timer started;
//   - the erase-block regions of set_ebr, from which every block's offset,
//     address, size, validity and page size follow;
//   - the device and chip widths, the erased value, block buffers and the
//     blocks touched.
//
// Handles: the client issues the target handles (ti) and bank handles (bi)
// that the service passes back. Both are above 2^32 and carry their kind in
// the high word, with the top bit of the low word set, so that a handle cut
// to 32 bits or given as the other kind names nothing; 0 is never issued.
//
// Time: the erase timer reads the clock given at construction (milliseconds
// that only move forward), never the host's clock directly, so that tests
// drive it and a simulated target lends its own simulated time.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flashhost_target.h"

namespace flashhost {

using Clock = std::function<uint64_t()>;

inline constexpr int kArchInfoWords = 32;
// The high words of the handles ("ti", "bi") and the low word of the first
// one, less 1.
inline constexpr uint32_t kTargetHandleKind = 0x7469;
inline constexpr uint32_t kBankHandleKind = 0x6269;
inline constexpr uint32_t kHandleSerialBase = 0x80000000u;
// Region indexes that set_ebr may use: 0 .. kMaxRegions - 1.
inline constexpr int32_t kMaxRegions = 256;
// Block numbers that regions may hold: 0 .. kMaxBlocks - 1, as many as the
// 16-bit block count of the interface can tell (and a bound on the blocks
// that a bank's layout lists).
inline constexpr int64_t kMaxBlocks = 0x10000;

// One region of set_ebr: block_count blocks of block_size bytes from byte
// offset (from the bank base), numbered from first_block.
struct EraseRegion {
  int32_t offset = 0;
  int32_t first_block = 0;
  int32_t block_count = 0;
  int32_t block_size = 0;
  bool valid = false;
  int32_t page_bytes = 0;
  bool operator==(const EraseRegion&) const = default;
};

// One block of a bank, as the regions place it.
struct FlashBlock {
  int32_t number = 0;
  uint64_t offset = 0;   // from the bank base
  uint64_t address = 0;  // the bank base plus the offset
  uint32_t size = 0;
  bool valid = false;
  int32_t page_bytes = 0;
};

struct BankState {
  BankState(uint64_t ti, int32_t number, uint64_t base) : ti(ti), number(number), base(base) {}

  // Back to the state the bank was made with (handle, number and base stay).
  void clear();

  // Stores region i; "" or why it is refused (an index outside 0 ..
  // kMaxRegions - 1, a negative field, blocks that reach 2 GiB, where
  // the interface's 32-bit signed offsets and sizes end, or past block
  // number kMaxBlocks - 1).
  std::string set_region(int32_t i, const EraseRegion& region);
  // The block of that number, from the first region (by index) that holds
  // it; none for a block in no region.
  std::optional<FlashBlock> block(int32_t number) const;
  // Every block of the regions, by number.
  std::vector<FlashBlock> blocks() const;
  // One past the highest block number of any region.
  int64_t block_count() const;
  // One past the last byte of any region, from the bank base.
  uint64_t device_size() const;

  const uint64_t ti;
  const int32_t number;
  const uint64_t base;
  std::array<uint32_t, kArchInfoWords> arch_info{};
  bool setup = false;
  int32_t erase_timeout_s = 0;
  int32_t timed_block = -1;  // -1: no erase is timed
  uint64_t timer_start_ms = 0;
  int32_t device_bits = 0;
  int32_t chip_bits = 0;
  uint8_t erased_value = 0xFF;
  bool shadow = false;
  bool unlock_blocks = false;
  std::map<int32_t, EraseRegion> regions;  // by region index
  // Why the first set_ebr that the bank refused was refused ("" for none):
  // the layout then lacks regions the service meant it to have.
  std::string refused_region;
  std::map<int32_t, std::vector<uint8_t>> block_buffers;
  std::set<int32_t> touched;
};

struct TargetState {
  explicit TargetState(Target& target) : target(target), big_endian(target.big_endian()) {}

  Target& target;
  // The byte order in which the client stores 16- and 32-bit units; the
  // target's own until the service sets another.
  bool big_endian;
};

class ClientState {
 public:
  explicit ClientState(Clock clock) : m_clock(std::move(clock)) {}

  // Issues the handle of a target, or of a bank of a known target (0 for
  // an unknown one, or a bank number the target has already).
  uint64_t add_target(Target& target);
  uint64_t add_bank(uint64_t ti, int32_t number, uint64_t base);

  // Null for a handle this client did not issue.
  TargetState* target(uint64_t ti);
  BankState* bank(uint64_t bi);
  // The handle of the target's bank of that number, or 0.
  uint64_t find_bank(uint64_t ti, int32_t number) const;

  // Starts the erase timer on the block, or stops it for a negative block.
  void start_timer(BankState& bank, int32_t block) const;
  // Whole seconds since the timer started on that block; 0 when the block
  // is not the one timed.
  int32_t elapsed_s(const BankState& bank, int32_t block) const;
  uint64_t now_ms() const { return m_clock(); }

 private:
  Clock m_clock;
  std::map<uint64_t, TargetState> m_targets;
  std::map<uint64_t, BankState> m_banks;
  uint32_t m_next_target = 0;
  uint32_t m_next_bank = 0;
};

}  // namespace flashhost
