/*
 * Copies a bank's state words from the client and back, and recognises the part family.
 */
#include "mpc560xs_state.h"

MPC560xS_SPIFlash_ArchInfo mpc560xs_read_state(BankHandle bi) {
  MPC560xS_SPIFlash_ArchInfo state;
  host_get_arch_info(bi, state.words.data(), MPC560xS_SPIFlash_ArchInfo::kWords);
  return state;
}

void mpc560xs_write_state(BankHandle bi, const MPC560xS_SPIFlash_ArchInfo& state) {
  host_set_arch_info(bi, state.words.data(), MPC560xS_SPIFlash_ArchInfo::kWords);
}

// The mask ignores the last hex digit: 0x5606 becomes 0x5600 and matches, 0x5610 does not.
bool is_mpc560xs_part(const MPC560xS_SPIFlash_ArchInfo& state) { return (state.part_number() & 0xFFF0) == 0x5600; }
