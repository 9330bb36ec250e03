#pragma once
// The driver routines behind the working FlashDriver requests that are not
// built yet: programming and the block CRC. Until each is, its routine here
// answers that it is not built: the error record, when given, holds
// {4, "<request> is not built yet in this driver"}, and the answer is never
// a success (CRC 0). Each routine leaves this module when the module that
// builds it arrives.
#include <cstdint>

#include "host_services.h"

void mpc560xs_copy_to_flash(BankHandle bi, int32_t block, uint64_t buf_start_addr, uint64_t buf_end_addr,
                            uint64_t flash_start_addr, EInfoBuffer* einfo);
// The CRC-32 of the block.
uint32_t compute_block_crc(BankHandle bi, int32_t block, EInfoBuffer* einfo);

// The error record of a request whose routine is not built yet.
constexpr int32_t MPC560XS_EINFO_NOT_BUILT = 4;
