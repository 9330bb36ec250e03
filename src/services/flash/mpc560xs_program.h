#pragma once
// Programming the MPC560xS serial flash from a buffer that the client has
// already placed in target RAM. The program agent (agents/
// mpc560xs_program.s) runs on the target and feeds the Quad-SPI module page
// by page, so the data never crosses the connection and the number of
// nested requests of one call does not grow with the buffer.
//
// The routine runs with the caller's error record or none (see
// RoutineRecord, mpc560xs_qspi.h): a failed step stops it, and its failure
// is the one reported.
#include <cstdint>

#include "host_services.h"

// Programs [buf_start_addr, buf_end_addr) of target RAM (the low 32 bits of
// each) into the flash from flash_start_addr; block is not used. The bank
// set-up comes first when the client has not marked the bank. Refused with
// id 4, before the module is touched: a flash address that is not a page
// (256-byte) start, a buffer that ends before it starts, and a length that
// is not a multiple of 4. An empty buffer programs nothing and is done.
// Then, with id -1: "The Quad SPI module is busy" when the module is busy
// before programming, "SPI flash chip not ready" when the flash still
// writes after 5 s, and the agent runner's failures (a stall names the
// flash address the agent had reached).
void mpc560xs_copy_to_flash(BankHandle bi, int32_t block, uint64_t buf_start_addr, uint64_t buf_end_addr,
                            uint64_t flash_start_addr, EInfoBuffer* einfo);
