#pragma once
// The service's 18 requests as flashhost makes them: one call each over the
// client endpoint's send stubs, the answer converted to plain values and
// every way of failing turned into one Outcome with a text. The service
// answers the nested requests it sends meanwhile through the same endpoint.
//
// Every request that carries error information is sent with einfo_set 1,
// and any error id other than 0 is a failure with the service's text. A
// request the service does not answer at all (the transport failed, the
// service lacks it) is a failure with the transport's text.
#include <array>
#include <cstdint>
#include <string>

#include "flashdriver_client_impl.h"

namespace flashhost {

// The error id with which the service answers a request it does not
// implement.
inline constexpr int32_t kNotImplemented = 5;

struct Outcome {
  std::string error;  // "" when the request succeeded
  int32_t id = 0;     // the service's error id; 0 when none came
  bool ok() const { return error.empty(); }
};

// The directories of the chip database, in the order of the request.
struct ChipDirs {
  std::string user;
  std::string site;
  std::string site_default;
};

struct DetectAnswer {
  bool detected = false;
  bool algorithms_selected = false;
  bool geometry_selected = false;
};

struct ChipAnswer {
  bool device_detected = false;
  bool algorithms_selected = false;
  bool geometry_selected = false;
};

// The driver's description of itself.
struct DriverInfo {
  int32_t detect_rank = 0;
  int32_t flash_type = 0;
  bool asynchronous_erase = false;
  int32_t agent_size = 0;
  bool valid = false;
  std::string invalid_reason;  // the driver's err_msg when it is not valid
  Outcome version_outcome;     // how driver_version was answered
  std::string version;
};

class FlashService {
 public:
  explicit FlashService(FlashDriver_client_Impl& endpoint) : m_endpoint(endpoint) {}

  Outcome detect(uint64_t base, uint64_t bi, DetectAnswer& answer);
  Outcome find_chip_in_db(uint64_t ti, int32_t bank, const ChipDirs& dirs, const DetectAnswer& detected,
                          ChipAnswer& answer);
  Outcome asynchronous_erase(uint64_t bi, bool& async);
  Outcome start_block_erase(uint64_t bi, int32_t block);
  Outcome block_erase_done(uint64_t bi, int32_t block, bool& done);
  Outcome copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start);
  Outcome block_crc(uint64_t bi, int32_t block, uint32_t& crc);
  Outcome agent_size(uint64_t bi, int32_t& bytes);
  // The self-description: detection rank, flash type, asynchronous erase,
  // agent size, validity for the bank's state, and version. A version that
  // the driver does not implement is kept in version_outcome, not failed.
  Outcome driver_info(uint64_t bi, const std::array<uint32_t, 32>& arch_info, DriverInfo& info);

 private:
  FlashDriver_client_Impl& m_endpoint;
};

}  // namespace flashhost
