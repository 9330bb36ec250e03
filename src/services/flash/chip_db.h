#pragma once
// The chip database of the MPC560xS driver: an attribute file
// "flash\flash_chips_mpc560xs_spi.odb", read once per process on the first
// find_chip_in_db from the user, site and site-default directories of that
// request, in this order, into one tree (a later file's values replace an
// earlier one's; entries keep the order of their first appearance, so the
// user file's are searched first). Later lookups use that tree whatever
// directories they name.
//
// Layout: a top-level block "mpc560xs_spi_chips" whose child blocks are
// the chip entries (names free):
//   midr           required; its low 16 bits equal the part number
//   midr2_sf       required, a boolean; equals the state's midr2_sf
//   midr2_partnum  0 or absent matches any, else its low 16 bits equal the
//                  state's midr2_partnum
//   jedec_mid, jedec_did (low 16 bits), sector_arch, fam_id (low 8 bits):
//                  absent matches any, else equal to the state's
//   cpu_name       the name shown when the entry matches
//   qspi_reg_base  replaces the state's Quad-SPI base (as 32 bits)
//   geometry       a block whose child blocks are the erase-block regions,
//                  in ascending address order: count (required), size
//                  (required: an integer, or a text such as "64KB",
//                  "0x10000", "2MB"), address (optional: the region's start
//                  in the target's address space; the room before it is
//                  sent as a gap region of one invalid block), valid
//                  (default true), page_bytes (default 0)
// The identification rules are tested in the order above, and the first
// that fails ends the tests of an entry; the first entry whose rules all
// hold is used.
//
// Geometry goes to the client as set_ebr regions: offsets from the bank's
// base, block numbers counting on from region to region, each block size
// the chip's times the chips side by side (device bits / chip bits, 1 when
// the chip bits are 0). Geometry that cannot be described is not sent: a
// chip count of 0 or less, a region whose count or size is missing (or
// negative), regions out of address order, and a layout whose sizes,
// offsets or block numbers leave the 32-bit fields each warn (through
// gen_warning, the module's own output) and leave geometry unselected; the
// regions before the one refused stay sent.
#include <cstdint>
#include <vector>

#include "host_services.h"
#include "mpc560xs_state.h"
#include "ut_attrfile.h"

constexpr char CHIP_DATABASE_FILE[] = "flash\\flash_chips_mpc560xs_spi.odb";
constexpr char CHIP_DATABASE_NAME[] = "flash chips";
constexpr char CHIP_DATABASE_BLOCK[] = "mpc560xs_spi_chips";

// Null until the first lookup; never released.
extern AttributeFile* chipDatabase;

// Builds chipDatabase from the name joined to each directory (a null or
// empty one gives the name itself); a file that is missing or unreadable is
// skipped without a message.
void load_chip_database(const char* name, const char* userdir, const char* sitedir, const char* sitedefaultdir);

// The lookup behind find_chip_in_db. device_detected is set when the entry
// used has a cpu_name; geometry_selected comes in as the client asked and
// becomes true when geometry was sent, false when it was refused. The state
// goes back to the client (with the entry's Quad-SPI base) unless the
// database has no chip block at all.
void mpc560xs_find_chip_in_db(TargetHandle ti, int32_t bank, uint8_t& device_detected, uint8_t& geometry_selected,
                              const char* userdir, const char* sitedir, const char* sitedefaultdir);

// Whether the entry's identification rules hold for the state.
bool chip_entry_matches(AttributeNode& entry, const MPC560xS_SPIFlash_ArchInfo& state);

// The driver's acceptance of a matching entry, with room for a message
// (256 bytes, zeroed): this driver accepts every entry and leaves none.
bool mpc560xs_check_chip(BankHandle bi, char* message, const MPC560xS_SPIFlash_ArchInfo& state);

// One region as set_ebr sends it.
struct ChipRegion {
  int32_t i;
  int32_t offset;
  int32_t first_block;
  int32_t block_count;
  int32_t block_size;
  bool valid;
  int32_t page_bytes;
  bool operator==(const ChipRegion&) const = default;
};

// The bank's side of the geometry: its base (low 32 bits) and widths.
struct BankLayout {
  uint32_t base;
  int32_t device_bits;
  int32_t chip_bits;
};

// The regions of a geometry block, in the order to send them; false (after
// the warning) when the geometry is refused at some region, and regions
// then holds those before it.
bool plan_chip_geometry(AttributeNode& geometry, const BankLayout& bank, int32_t default_page_bytes,
                        std::vector<ChipRegion>& regions);

// Sends the entry's geometry (when it has a geometry block) to the bank.
void apply_chip_geometry(AttributeNode& entry, BankHandle bi, uint8_t& geometry_selected, int32_t default_page_bytes);

// The size of one block from a text: an unsigned number in C notation,
// times 1024 when the text holds "KB", else times 1048576 when it holds
// "MB".
int64_t chip_size_from_text(const char* text);
