#pragma once
// A FlashDriver service for the tests of flashhost's client side, on the
// other end of an in-process pair: every request it handles it carries out
// through nested requests to the client, as the real driver does, except
// that it erases and programs the simulated flash's cells directly instead
// of through the Quad-SPI module.
//
//   detect          get_ti, target_read of MIDR1 and MIDR2, the bank state
//                   (part number in word 0, the flash's id in word 8),
//                   set_device_ports, set_block_erase_timeout_s
//   find_chip_in_db get_bi, set_ebr of `regions`
//   erase pair      f2_block_address/size; the erase takes erase_ms of
//                   target time, timed by start_block_timer and
//                   block_erase_elapsed_s by the MPC560xS driver's rules (the
//                   timer starts only while no block is timed and stops only
//                   at a time-out); never ends with erase_never_ends, or for
//                   the blocks in stuck_blocks
//   copy_to_flash   target_readarray8 of the RAM buffer in 8192-byte pieces,
//                   the bytes ANDed into the flash as a NOR program does
//   block_crc       target_readarray8 of the block in 8192-byte pieces
// A request named in `errors` answers that error instead (where it has
// error information) or, without any, answers nothing and prints the text
// as an error. `probe`, when set, runs inside the handler of
// get_detect_rank: the tests send nested requests from there. Without a
// simulator (sim null) detection accepts any base and erase and programming
// fail.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flashdriver_server_impl.h"
#include "target_sim.h"

namespace flashhost_test {

struct Region {
  int32_t offset, first_block, block_count, block_size;
  bool valid;
  int32_t page_bytes;
};

struct Error {
  int32_t id;
  std::string text;
};

class FakeDriver : public FlashDriver_server_Impl {
 public:
  std::function<void(FakeDriver&)> probe;
  target_sim::SimTarget* sim = nullptr;
  std::vector<Region> regions = {{0, 0, 128, 65536, true, 256}};
  uint64_t erase_ms = 150;
  int32_t erase_timeout_s = 5;  // what detect stores as the bank's erase time-out
  bool erase_never_ends = false;
  std::set<int32_t> stuck_blocks;
  bool async = true;
  std::map<std::string, Error> errors;
  std::vector<std::string> requests;  // in order of arrival
  std::vector<uint64_t> crc_blocks;   // blocks whose CRC was asked
  std::vector<std::pair<uint64_t, uint64_t>> copies;  // flash address, length of each copy_to_flash
  int32_t erase_polls = 0;

  void msg_detect(GAdr base, uint64_t bi, uint8_t& detected, uint8_t& algorithms_selected,
                  uint8_t& geometry_selected, const char* option) override;
  void msg_get_detect_rank(int32_t& rank) override;
  void msg_start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) override;
  void msg_block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint8_t& done) override;
  void msg_copy_to_flash(uint64_t bi, int32_t block, GAdr buf_start_addr, GAdr buf_end_addr, GAdr flash_start_addr,
                         uint8_t einfo_set, EInfo& einfo) override;
  void msg_program_direct(uint64_t bi, int32_t block, FlashDriverArray8 buffer, GAdr start_addr, uint8_t einfo_set,
                          EInfo& einfo) override;
  void msg_verify(uint64_t bi, int32_t block, FlashDriverArray8 buffer, uint8_t einfo_set, EInfo& einfo,
                  uint8_t& good) override;
  void msg_reset(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) override;
  void msg_asynchronous_erase(uint64_t bi, uint8_t& async) override;
  void msg_driver_valid(uint64_t bi, FlashDriverArray32 arch_info, uint8_t& valid, char*& err_msg) override;
  void msg_get_flash_type(uint64_t bi, int32_t& ftype) override;
  void msg_driver_version(uint64_t bi, char*& str, int32_t size, uint8_t einfo_set, EInfo& einfo) override;
  void msg_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t& device_detected, uint8_t algorithms_in,
                           uint8_t geometry_in, uint8_t& algorithms_selected, uint8_t& geometry_selected,
                           const char* userdir, const char* sitedir, const char* sitedefaultdir) override;
  void msg_get_agent_size(uint64_t bi, int32_t& size) override;
  void msg_block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint64_t& crc) override;
  void msg_read_array(uint64_t bi, GAdr address, int32_t size, FlashDriverArray8& data, uint8_t einfo_set,
                      EInfo& einfo) override;
  void msg_block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint8_t& erased) override;
  void msg_blank_map(uint64_t bi, int32_t block, int32_t page_bytes, FlashDriverArray8& map, int32_t map_bytes,
                     uint8_t einfo_set, EInfo& einfo) override;

  // The directories find_chip_in_db was given.
  std::vector<std::string> chip_dirs;

 private:
  // Records the request; true when `errors` names it, with einfo filled.
  bool failing(const char* request, uint8_t einfo_set, EInfo* einfo);
  uint64_t now_ms() const { return sim->now_ns() / 1'000'000; }
  bool never_ends(int32_t block) const { return erase_never_ends || stuck_blocks.count(block) != 0; }
  // Reads target memory through target_readarray8 in pieces; false with
  // einfo filled on an error.
  bool read_target(uint64_t ti, uint64_t address, uint64_t size, std::vector<uint8_t>& out, EInfo& einfo);

  std::map<int32_t, uint64_t> m_erase_due_ms;  // blocks being erased
};

}  // namespace flashhost_test
