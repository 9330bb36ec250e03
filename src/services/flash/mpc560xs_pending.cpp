/*
 * Answers the programming and block CRC requests with an error record naming the request, without
 * any call to the target; a null einfo leaves the caller only the CRC of 0.
 */
#include "mpc560xs_pending.h"

#include "gen_format.h"

namespace {

constexpr char kNotBuilt[] = "%s is not built yet in this driver";

void notBuilt(EInfoBuffer* einfo, const char* request) {
  if (!einfo) return;
  einfo->id = MPC560XS_EINFO_NOT_BUILT;
  gen_snprintf(einfo->text, sizeof einfo->text, kNotBuilt, request);
}

}  // namespace

void mpc560xs_copy_to_flash(BankHandle, int32_t, uint64_t, uint64_t, uint64_t, EInfoBuffer* einfo) {
  notBuilt(einfo, "copy_to_flash");
}

uint32_t compute_block_crc(BankHandle, int32_t, EInfoBuffer* einfo) {
  notBuilt(einfo, "block_crc");
  return 0;
}
