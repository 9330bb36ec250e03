/*
 * Wraps the endpoint's send stubs so that callers see plain values and one Outcome. A method
 * passes local variables to a stub, converts what came back and lets outcome_of judge the result;
 * requests with error information go through with_einfo, which also owns the text received.
 * driver_info chains several requests and stops at the first real failure. Callers should test the
 * Outcome before using an answer, because several methods write their answer on failure too.
 */
#include "flashhost_service.h"

#include <cinttypes>
#include <cstdio>

#include "indgen.h"

namespace flashhost {

namespace {

GAdr address_of(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

// Frees the heap parts of what a stub answered.
struct AnsweredEInfo {
  // Starting as id 0 without a text reads as "no error" in outcome_of, should a stub write nothing
  // here.
  EInfo einfo{0, nullptr};
  ~AnsweredEInfo() { einfo.destroy(); }
};

struct AnsweredText {
  char* text = nullptr;
  ~AnsweredText() { gen_hook_free(text); }
  // Returns a copy, which stays usable after the stub's text is freed; a null text becomes "".
  std::string str() const { return text ? text : ""; }
};

// The outcome of one request: the transport's failure, else the service's
// error information.
Outcome outcome_of(const char* request, const STPStatus& status, const EInfo* einfo = nullptr) {
  // The transport comes first: without an answer the error information says nothing. Such an
  // Outcome has a text but id 0, which sets it apart from an error of the service. An answer with
  // id 5 and an empty text becomes "driver_version failed: no text given (error 5)".
  if (!status.ok()) {
    return {std::string("the service did not answer ") + request + ": " + status.text + " (status " +
                std::to_string(status.code) + ")",
            0};
  }
  if (!einfo || einfo->id == 0) return {};
  const std::string text = einfo->str && *einfo->str ? einfo->str : "no text given";
  return {std::string(request) + " failed: " + text + " (error " + std::to_string(einfo->id) + ")", einfo->id};
}

// A request that carries error information, sent with einfo_set 1 by send.
template <class Send>
Outcome with_einfo(const char* request, Send send) {
  STPStatus status;
  AnsweredEInfo e;
  send(&e.einfo, &status);
  // The text is copied into the Outcome before e goes out of scope and frees it.
  return outcome_of(request, status, &e.einfo);
}

}  // namespace

Outcome FlashService::detect(uint64_t base, uint64_t bi, DetectAnswer& answer) {
  STPStatus status;
  // Zeros make all three flags false when the stub writes no answer.
  uint8_t detected = 0, algorithms = 0, geometry = 0;
  m_endpoint.send_detect(address_of(base), bi, &detected, &algorithms, &geometry, nullptr, nullptr, &status);
  answer = {detected != 0, algorithms != 0, geometry != 0};
  return outcome_of("detect", status);
}

Outcome FlashService::find_chip_in_db(uint64_t ti, int32_t bank, const ChipDirs& dirs, const DetectAnswer& detected,
                                      ChipAnswer& answer) {
  STPStatus status;
  uint8_t device = 0, algorithms = 0, geometry = 0;
  // The two selections that detect reported go into this request, so detect has to be made first
  // and its answer passed on.
  m_endpoint.send_find_chip_in_db(ti, bank, &device, detected.algorithms_selected, detected.geometry_selected,
                                 &algorithms, &geometry, dirs.user.c_str(), dirs.site.c_str(),
                                 dirs.site_default.c_str(), nullptr, &status);
  answer = {device != 0, algorithms != 0, geometry != 0};
  return outcome_of("find_chip_in_db", status);
}

Outcome FlashService::asynchronous_erase(uint64_t bi, bool& async) {
  STPStatus status;
  uint8_t answer = 0;
  m_endpoint.send_asynchronous_erase(bi, &answer, nullptr, &status);
  async = answer != 0;
  return outcome_of("asynchronous_erase", status);
}

Outcome FlashService::start_block_erase(uint64_t bi, int32_t block) {
  return with_einfo("start_block_erase", [&](EInfo* einfo, STPStatus* status) {
    // The literal 1 here and in the later calls is einfo_set.
    m_endpoint.send_start_block_erase(bi, block, 1, einfo, nullptr, status);
  });
}

Outcome FlashService::block_erase_done(uint64_t bi, int32_t block, bool& done) {
  uint8_t answer = 0;
  Outcome o = with_einfo("block_erase_done", [&](EInfo* einfo, STPStatus* status) {
    m_endpoint.send_block_erase_done(bi, block, 1, einfo, &answer, nullptr, status);
  });
  done = answer != 0;
  return o;
}

Outcome FlashService::copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end,
                                    uint64_t flash_start) {
  return with_einfo("copy_to_flash", [&](EInfo* einfo, STPStatus* status) {
    m_endpoint.send_copy_to_flash(bi, block, address_of(buf_start), address_of(buf_end), address_of(flash_start), 1,
                                 einfo, nullptr, status);
  });
}

Outcome FlashService::block_crc(uint64_t bi, int32_t block, uint32_t& crc) {
  uint64_t answer = 0;
  Outcome o = with_einfo("block_crc", [&](EInfo* einfo, STPStatus* status) {
    m_endpoint.send_block_crc(bi, block, 1, einfo, &answer, nullptr, status);
  });
  // The answer is 64 bits wide, but a CRC-32 has 32: 0xFFFFFFFF passes, 0x100000000 is refused and
  // crc is left as it was. The range is tested only after a success, so that the service's own
  // error is not hidden.
  if (o.ok() && answer > UINT32_MAX) {
    char text[120];
    std::snprintf(text, sizeof text, "block_crc answered 0x%" PRIx64 ", which is no CRC-32", answer);
    return {text, 0};
  }
  crc = static_cast<uint32_t>(answer);
  return o;
}

Outcome FlashService::agent_size(uint64_t bi, int32_t& bytes) {
  STPStatus status;
  m_endpoint.send_get_agent_size(bi, &bytes, nullptr, &status);
  return outcome_of("get_agent_size", status);
}

Outcome FlashService::driver_info(uint64_t bi, const std::array<uint32_t, 32>& arch_info, DriverInfo& info) {
  // The reset leaves defaults, not values of an earlier call, in the fields that an early return
  // does not reach.
  info = DriverInfo{};
  STPStatus status;
  m_endpoint.send_get_detect_rank(&info.detect_rank, nullptr, &status);
  if (Outcome o = outcome_of("get_detect_rank", status); !o.ok()) return o;
  m_endpoint.send_get_flash_type(bi, &info.flash_type, nullptr, &status);
  if (Outcome o = outcome_of("get_flash_type", status); !o.ok()) return o;
  if (Outcome o = asynchronous_erase(bi, info.asynchronous_erase); !o.ok()) return o;
  if (Outcome o = agent_size(bi, info.agent_size); !o.ok()) return o;

  // The array descriptor takes a pointer to writable words, while arch_info is const. The copy
  // serves for that and must live until the stub returns.
  std::array<uint32_t, 32> words = arch_info;
  uint8_t valid = 0;
  AnsweredText reason;
  m_endpoint.send_driver_valid(bi, FlashDriverArray32{static_cast<int32_t>(words.size()), words.data()}, &valid,
                              &reason.text, nullptr, &status);
  if (Outcome o = outcome_of("driver_valid", status); !o.ok()) return o;
  // A driver that declares itself not valid is an answer, not a failure: the reason goes into info
  // and the remaining requests go on.
  info.valid = valid != 0;
  info.invalid_reason = reason.str();

  AnsweredText version;
  info.version_outcome = with_einfo("driver_version", [&](EInfo* einfo, STPStatus* st) {
    m_endpoint.send_driver_version(bi, &version.text, 256, 1, einfo, nullptr, st);
  });
  info.version = version.str();
  // Only kNotImplemented is let through, with its text kept in version_outcome. A transport
  // failure has id 0, so it is returned like any other error.
  if (!info.version_outcome.ok() && info.version_outcome.id != kNotImplemented) return info.version_outcome;
  return {};
}

}  // namespace flashhost
