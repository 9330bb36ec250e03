// The chip database's reading of a chip file: the input is a bank (device
// and chip bits, the bank's base), a bank state (the identification that
// detection stores), then the file's text. Every entry of the chip block is
// tested against the state, and every geometry block is turned into
// regions, which must be numbered from 0 and follow one another without a
// hole or an overlap: each region starts where the one before ends, its
// first block is the one after the block before, and nothing is negative.
#include <vector>

#include "chip_db.h"
#include "fuzz_support.h"

namespace {

void check_regions(const std::vector<ChipRegion>& regions) {
  int64_t offset = 0;
  int64_t first = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const ChipRegion& r = regions[i];
    FUZZ_CHECK("chipdb.numbered", r.i == static_cast<int32_t>(i));
    FUZZ_CHECK("chipdb.not_negative", r.offset >= 0 && r.first_block >= 0 && r.block_count >= 0 && r.block_size >= 0);
    FUZZ_CHECK("chipdb.contiguous", r.offset == offset && r.first_block == first);
    offset = r.offset + static_cast<int64_t>(r.block_count) * r.block_size;
    first = r.first_block + static_cast<int64_t>(r.block_count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  BankLayout bank{};
  bank.device_bits = static_cast<int8_t>(input.byte());
  bank.chip_bits = static_cast<int8_t>(input.byte());
  bank.base = input.u32();
  MPC560xS_SPIFlash_ArchInfo state;
  state.words[0] = input.u32();
  state.words[8] = input.u32();
  state.words[9] = input.u32();
  const std::string path = fuzz_write_file("chips.odb", input.rest());

  AttributeFile file("fuzz chips", new FileAccessHooks, true);
  file.readFile(path.c_str());
  AttributeNode* chips = file.findChild(CHIP_DATABASE_BLOCK);
  for (AttributeNode* entry = chips ? chips->firstChild() : nullptr; entry; entry = entry->nextSibling()) {
    chip_entry_matches(*entry, state);
    if (AttributeNode* geometry = entry->findChild("geometry")) {
      std::vector<ChipRegion> regions;
      plan_chip_geometry(*geometry, bank, 0, regions);
      check_regions(regions);
    }
  }
  return 0;
}
