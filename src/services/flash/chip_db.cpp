/*
 * Identifies the SPI flash chip from a database of attribute files and passes its sector layout to
 * the client. mpc560xs_find_chip_in_db loads the database on first use, walks its entries until
 * one matches the detected state and is accepted, then applies that entry's register base and
 * geometry. The geometry is first planned into a list in 64-bit arithmetic and only then sent
 * region by region. Regions must be listed in ascending address order, since each one starts where
 * the previous one ended.
 */
#include "chip_db.h"

#include <initializer_list>
#include <limits>
#include <string>

#include "gen_number.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"

// Null until the first lookup and kept from then on, so directories passed to later lookups are
// not read.
AttributeFile* chipDatabase = nullptr;

namespace {

constexpr int32_t kReadable = 4;
constexpr int64_t kFieldMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kAddressMax = std::numeric_limits<uint32_t>::max();

// The format must hold exactly one %s, for the node's path.
void warn_at(const AttributeNode& node, const char* format) {
  char* path = node.getPath(true);
  gen_warning(format, path ? path : "");
  gen_hook_free(path);
}

// A region entry as the file gives it; a missing count or size is -1.
struct RegionEntry {
  int64_t count;
  int64_t size;
  bool has_address;
  int64_t address;
  bool valid;
  int32_t page_bytes;
};

RegionEntry read_region(AttributeNode& region, int32_t default_page_bytes) {
  RegionEntry r{};
  r.count = region.getRequiredInt32("count", -1);
  const char* size_text = region.getString("size", nullptr);
  // A size may be text with a unit, such as "64KB", or a plain number. A missing one stays -1,
  // which the planner refuses.
  r.size = size_text ? chip_size_from_text(size_text) : region.getRequiredInt32("size", -1);
  r.has_address = region.hasAttribute("address");
  r.address = region.getInt64("address", -1, true);
  r.valid = region.getBool("valid", true);
  r.page_bytes = region.getInt32("page_bytes", default_page_bytes);
  return r;
}

// Builds the regions; offsets and block numbers count in 64 bits and are
// checked against the 32-bit fields as each region is added.
class GeometryPlanner {
 public:
  GeometryPlanner(const BankLayout& bank, int64_t chips, std::vector<ChipRegion>& regions)
      : m_base(bank.base), m_chips(chips), m_regions(regions) {}

  bool add(AttributeNode& node, const RegionEntry& r) {
    if (r.count < 0 || r.size < 0) {
      return refuse(node, "\"%s\": cannot process a geometry entry without a block count and size");
    }
    // Checked before the size is multiplied by the chip count below, so that with a 32-bit count
    // the product stays within 64 bits.
    if (r.size > kFieldMax || (r.has_address && r.address > kAddressMax)) return too_large(node);
    if (r.has_address) {
      // The space since the last region. With the bank at 0x1000 and 0x2000 bytes planned, an
      // address of 0x4000 leaves a gap of 0x1000, which is sent as one block marked not valid.
      // That filler takes a block number of its own, also when the gap is 0.
      const int64_t gap = r.address - m_base - m_offset;
      if (r.address < 0 || gap < 0) return refuse(node, "\"%s\": cannot process geometry entries out of order");
      if (!send(node, 1, gap, false, 0)) return false;
    }
    // The file gives the size for one chip; chips side by side multiply it, so 64 KB on two chips
    // makes blocks of 128 KB.
    return send(node, r.count, r.size * m_chips, r.valid, r.page_bytes);
  }

 private:
  bool send(AttributeNode& node, int64_t count, int64_t block_size, bool valid, int32_t page_bytes) {
    // This tests where the region starts. 32768 blocks of 65536 bytes from offset 0 pass, but move
    // the offset to 2^31, so the next region is refused. Since both factors are below 2^31, the
    // sums cannot overflow 64 bits.
    if (m_offset > kFieldMax || m_first > kFieldMax || count > kFieldMax || block_size > kFieldMax ||
        m_regions.size() >= static_cast<size_t>(kFieldMax)) {
      return too_large(node);
    }
    m_regions.push_back(ChipRegion{static_cast<int32_t>(m_regions.size()), static_cast<int32_t>(m_offset),
                                   static_cast<int32_t>(m_first), static_cast<int32_t>(count),
                                   static_cast<int32_t>(block_size), valid, page_bytes});
    m_offset += count * block_size;
    m_first += count;
    return true;
  }

  bool too_large(AttributeNode& node) {
    return refuse(node, "\"%s\": geometry entry does not fit the bank's 32-bit offsets and block numbers");
  }

  bool refuse(AttributeNode& node, const char* warning) {
    warn_at(node, warning);
    return false;
  }

  int64_t m_base;
  int64_t m_chips;
  // The caller's list, expected to be empty at the start, because its length gives each region's
  // index.
  std::vector<ChipRegion>& m_regions;
  int64_t m_offset = 0;
  int64_t m_first = 0;
};

int64_t chip_count(const BankLayout& bank) {
  if (bank.chip_bits == 0) return 1;
  // A 32-bit device of 16-bit chips has 2. An 8-bit device of 16-bit chips gives 0, which
  // plan_chip_geometry refuses.
  return static_cast<int64_t>(bank.device_bits) / bank.chip_bits;
}

void print(TargetHandle ti, int32_t bank, const std::string& text, bool error, bool verbose_only) {
  host_print_string(ti, bank, text.c_str(), error, verbose_only);
}

}  // namespace

// The unit is looked for anywhere in the text: "64KB" gives 65536 and "2MB" 2097152. Without one
// the number counts bytes.
int64_t chip_size_from_text(const char* text) {
  const int64_t number = gen_strtoul(text, nullptr, 0);
  if (gen_strstr(text, "KB")) return number * 1024;
  if (gen_strstr(text, "MB")) return number * 1048576;
  return number;
}

void load_chip_database(const char* name, const char* userdir, const char* sitedir, const char* sitedefaultdir) {
  chipDatabase = new AttributeFile(CHIP_DATABASE_NAME, new FileAccessHooks, true);
  // Every readable file is read into the same database, in this order; the search does not stop at
  // the first one found.
  for (const char* dir : {userdir, sitedir, sitedefaultdir}) {
    char* path = gen_path_join(dir, name);
    if (path && gen_access(path, kReadable) == 0) chipDatabase->readFile(path);
    gen_hook_free(path);
  }
}

bool chip_entry_matches(AttributeNode& entry, const MPC560xS_SPIFlash_ArchInfo& state) {
  // A missing midr becomes 0xFFFF after the mask, so such an entry matches no other part number.
  if ((entry.getRequiredInt32("midr", -1) & 0xFFFF) != state.part_number()) return false;
  if ((entry.getRequiredBool("midr2_sf", false) ? 1 : 0) != state.midr2_sf()) return false;
  const int32_t partnum = entry.getInt32("midr2_partnum", 0);
  if (partnum != 0 && (partnum & 0xFFFF) != state.midr2_partnum()) return false;
  // From here on a missing attribute defaults to the detected value and so sets no condition;
  // midr2_partnum above does the same with 0.
  if ((entry.getInt32("jedec_mid", state.jedec_mid()) & 0xFFFF) != state.jedec_mid()) return false;
  if ((entry.getInt32("jedec_did", state.jedec_did()) & 0xFFFF) != state.jedec_did()) return false;
  if ((entry.getInt32("sector_arch", state.sector_arch()) & 0xFF) != state.sector_arch()) return false;
  return (entry.getInt32("fam_id", state.fam_id()) & 0xFF) == state.fam_id();
}

bool mpc560xs_check_chip(BankHandle, char*, const MPC560xS_SPIFlash_ArchInfo&) { return true; }

bool plan_chip_geometry(AttributeNode& geometry, const BankLayout& bank, int32_t default_page_bytes,
                        std::vector<ChipRegion>& regions) {
  const int64_t chips = chip_count(bank);
  if (chips <= 0) {
    warn_at(geometry, "\"%s\": cannot process geometry for a device narrower than its chips");
    return false;
  }
  GeometryPlanner planner(bank, chips, regions);
  for (AttributeNode* region = geometry.firstChild(); region; region = region->nextSibling()) {
    // Regions planned before the refused one stay in the list, and the caller gets them along with
    // the false.
    if (!planner.add(*region, read_region(*region, default_page_bytes))) return false;
  }
  return true;
}

void apply_chip_geometry(AttributeNode& entry, BankHandle bi, uint8_t& geometry_selected, int32_t default_page_bytes) {
  AttributeNode* geometry = entry.findChild("geometry");
  if (!geometry) return;
  BankLayout bank{};
  bank.base = static_cast<uint32_t>(host_get_base_address(bi));
  bank.device_bits = host_get_device_bits(bi);
  bank.chip_bits = host_get_chip_bits(bi);
  std::vector<ChipRegion> regions;
  const bool complete = plan_chip_geometry(*geometry, bank, default_page_bytes, regions);
  // Also done for an incomplete plan: the client gets the regions that were accepted, but the
  // selection flag is then cleared below. Without a geometry, or with an empty one, the flag keeps
  // its value.
  for (const ChipRegion& r : regions) {
    host_set_ebr(bi, r.i, r.offset, r.first_block, r.block_count, r.block_size, r.valid, r.page_bytes);
    geometry_selected = 1;
  }
  if (!complete) geometry_selected = 0;
}

void mpc560xs_find_chip_in_db(TargetHandle ti, int32_t bank, uint8_t& device_detected, uint8_t& geometry_selected,
                              const char* userdir, const char* sitedir, const char* sitedefaultdir) {
  if (!chipDatabase) load_chip_database(CHIP_DATABASE_FILE, userdir, sitedir, sitedefaultdir);
  const BankHandle bi = host_get_bi(ti, bank);
  MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  AttributeNode* chips = chipDatabase ? chipDatabase->findChild(CHIP_DATABASE_BLOCK) : nullptr;
  if (!chips) {
    print(ti, bank, "Warning: No chip definitions found for MPC560xS SPI flash\n", true, false);
    return;
  }
  for (AttributeNode* entry = chips->firstChild(); entry; entry = entry->nextSibling()) {
    if (!chip_entry_matches(*entry, state)) continue;
    char message[EInfoBuffer::kTextBytes] = {};
    const bool accepted = mpc560xs_check_chip(bi, message, state);
    // Ends the text whatever the check wrote, since it is used as a string below.
    message[sizeof message - 1] = '\0';
    if (const char* name = entry->getString("cpu_name", nullptr)) {
      // A chip that was refused is still named, but only in verbose output, and it still counts as
      // detected.
      print(ti, bank, std::string("Detected ") + name + " SPI Flash Module\n", false, !accepted);
      device_detected = 1;
    }
    if (!accepted) {
      if (message[0]) print(ti, bank, std::string(message) + "\n", true, true);
      continue;
    }
    // The current base is the default. One from 0x80000000 up turns negative on the way through
    // the signed attribute, and the outer cast restores it.
    state.set_qspi_reg_base(
        static_cast<uint32_t>(entry->getInt32("qspi_reg_base", static_cast<int32_t>(state.qspi_reg_base()))));
    apply_chip_geometry(*entry, bi, geometry_selected, 0);
    break;
  }
  // Reached with or without a match; only the return for a missing database block skips it.
  mpc560xs_write_state(bi, state);
}
