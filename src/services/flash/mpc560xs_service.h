#pragma once
// The MPC560xS serial-flash service: its FlashDriver server, with the
// eighteen request handlers, and the factory under which the loadable
// module registers it.
//
// The handlers answer the driver's self-description at once (detection
// rank 40, asynchronous erase, always valid, flash type 1, agent size 512),
// answer the requests this driver does not implement with the error record
// {5, "Unimplemented driver function ..."}, and run the working requests
// (detect, the erase pair, copy_to_flash, find_chip_in_db, block_crc)
// through one frame: currentFlashServer is this server while the driver
// routine runs (and as it was afterwards), and the routine's error record
// is the reply's einfo when the request asks for it.
#include <cstdint>

#include "flashdriver_server.h"

class MPC560xS_SPIFlash_Server : public FlashDriver_Server {
 public:
  MPC560xS_SPIFlash_Server(STPTransport* transport, int32_t localRN, int32_t remoteRN);
  ~MPC560xS_SPIFlash_Server() override;

  void onConnectionDown() override;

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
};

// Registered and unlimited, under "mpc560xsspiFlash_so" in the loadable
// module (isSharedObject) and "mpc560xsspiFlash" elsewhere.
class MPC560xS_SPIFlash_ServiceFactory : public ServiceFactory {
 public:
  MPC560xS_SPIFlash_ServiceFactory();
  // A new server on the transport. (Object allocation never answers null
  // here: without memory the process ends.)
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override;
};

constexpr char MPC560XS_SERVICE_NAME[] = "mpc560xsspiFlash_so";
constexpr char MPC560XS_PROGRAM_SERVICE_NAME[] = "mpc560xsspiFlash";

// The module's static initialiser of the service: constructs the one
// factory (a function-local static, destroyed at process exit) on the
// first call and answers it.
MPC560xS_SPIFlash_ServiceFactory* initMpc560xsServiceFactory();
