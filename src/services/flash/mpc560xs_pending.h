#pragma once
// The driver routines behind the working FlashDriver requests, as the
// request handlers call them. Detection, erase and programming, the chip
// database and the block CRC are not built yet: until each is, its routine
// here answers that it is not built: the error record, when given, holds
// {4, "<request> is not built yet in this driver"}; detect and
// find_chip_in_db, which have no error record, send the client that text
// as an error message (print_string) instead. The answer is never a
// success: not detected, erase not done, CRC 0, no chip found. Each routine
// leaves this module when the module that builds it arrives.
#include <cstdint>

#include "host_services.h"

// Whether the flash at base behind the bank was detected.
bool mpc560xs_detect(uint32_t base, BankHandle bi, uint8_t& algorithms_selected, uint8_t& geometry_selected);
void mpc560xs_start_block_erase(BankHandle bi, int32_t block, EInfoBuffer* einfo);
// Whether the block's erase is over.
bool mpc560xs_block_erase_done(BankHandle bi, int32_t block, EInfoBuffer* einfo);
void mpc560xs_copy_to_flash(BankHandle bi, int32_t block, uint64_t buf_start_addr, uint64_t buf_end_addr,
                            uint64_t flash_start_addr, EInfoBuffer* einfo);
// device_detected: whether the chip was found; geometry_selected comes in
// as the client asked and may be changed.
void mpc560xs_find_chip_in_db(TargetHandle ti, int32_t bank, uint8_t& device_detected, uint8_t& geometry_selected,
                              const char* userdir, const char* sitedir, const char* sitedefaultdir);
// The CRC-32 of the block.
uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo);

// The error record of a request whose routine is not built yet.
constexpr int32_t MPC560XS_EINFO_NOT_BUILT = 4;
