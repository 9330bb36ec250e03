#include "mpc560xs_pending.h"

#include "gen_format.h"

namespace {

constexpr char kNotBuilt[] = "%s is not built yet in this driver";

void notBuilt(EInfoBuffer* einfo, const char* request) {
  if (!einfo) return;
  einfo->id = MPC560XS_EINFO_NOT_BUILT;
  gen_snprintf(einfo->text, sizeof einfo->text, kNotBuilt, request);
}

void printNotBuilt(TargetHandle ti, const char* request) {
  char text[EInfoBuffer::kTextBytes];
  gen_snprintf(text, sizeof text, kNotBuilt, request);
  host_print_string(ti, -1, text, true, false);
}

}  // namespace

bool mpc560xs_detect(uint32_t, BankHandle, uint8_t&, uint8_t&) {
  printNotBuilt(0, "detect");
  return false;
}

void mpc560xs_start_block_erase(BankHandle, int32_t, EInfoBuffer* einfo) { notBuilt(einfo, "start_block_erase"); }

bool mpc560xs_block_erase_done(BankHandle, int32_t, EInfoBuffer* einfo) {
  notBuilt(einfo, "block_erase_done");
  return false;
}

void mpc560xs_copy_to_flash(BankHandle, int32_t, uint64_t, uint64_t, uint64_t, EInfoBuffer* einfo) {
  notBuilt(einfo, "copy_to_flash");
}

void mpc560xs_find_chip_in_db(TargetHandle ti, int32_t, uint8_t& device_detected, uint8_t&, const char*, const char*,
                              const char*) {
  printNotBuilt(ti, "find_chip_in_db");
  device_detected = 0;
}

uint32_t compute_block_crc(BankHandle, int32_t, EInfoBuffer* einfo) {
  notBuilt(einfo, "block_crc");
  return 0;
}
