#pragma once
// Block erase of the MPC560xS serial flash, in two requests: the erase is
// started (write enable, then block erase at the block's address) and the
// client polls until the flash's status says the block is finished or the
// bank's erase time-out has passed. The client keeps the erase timer: one
// block at a time is timed, from the start of its erase until it is found
// finished or timed out.
//
// Both routines run with the caller's error record or none (see
// RoutineRecord, mpc560xs_qspi.h): a failed step stops the routine, and its
// failure is the one reported.
#include <cstdint>

#include "host_services.h"

// The bank set-up first (when the client has not marked the bank), then
// the erase command for the block. A block that has no flash address in
// the bank's layout is refused (id 4) before the module is touched.
void mpc560xs_start_block_erase(BankHandle bi, int32_t block, EInfoBuffer* einfo);

// Whether the block's erase is over: the flash reports no write in
// progress (the timer is then stopped when it timed this block), or the
// erase outlived the bank's time-out, which fails with "Block %d erase
// timed out" and stops the timer. A status that could not be read counts
// as still busy. A time-out of 0 or less is never reached; while another
// block is timed, this one is not.
bool mpc560xs_block_erase_done(BankHandle bi, int32_t block, EInfoBuffer* einfo);
