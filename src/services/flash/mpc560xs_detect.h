#pragma once
// Detection of the MPC560xS serial flash and the one-time bank set-up.
//
// Detection reads the microcontroller's identification registers and asks
// the flash for its JEDEC identification through the Quad-SPI module, then
// stores the bank's state (mpc560xs_state.h) with the client. A 0x560x part
// is looked for only at 0x80000000 and its flash's silence is no failure
// (its pins may need the bank set-up first); any other part's flash must
// answer.
//
// The bank set-up runs before the first erase or programming of a bank:
// on a 0x560x part whose flash did not answer at detection it writes the
// clock and pad registers and the Quad-SPI configuration, and then marks
// the bank as set up with the client, which keeps the mark until it clears
// the bank.
#include <cstdint>

#include "host_services.h"

// The lowest and highest flash base that detection examines.
constexpr uint64_t MPC560XS_DETECT_BASE_LOW = 0x70000000;
constexpr uint64_t MPC560XS_DETECT_BASE_HIGH = 0x80000000;

// The microcontroller's identification registers.
constexpr uint64_t MPC560XS_MIDR1 = 0xC3F90004;
constexpr uint64_t MPC560XS_MIDR2 = 0xC3F90008;

// Where the Quad-SPI module and its received bytes lie: on a 0x560x part,
// and on any other.
constexpr uint64_t MPC560XS_QSPI_BASE = 0xFFFA8000;
constexpr uint64_t MPC560XS_RX_DATA_ADDR = 0x87FFFFFC;
constexpr uint64_t OTHER_QSPI_BASE = 0xFFFA0000;
constexpr uint64_t OTHER_RX_DATA_ADDR = 0x90000000;

// The erase time-out in seconds that detection gives the bank.
constexpr int32_t MPC560XS_ERASE_TIMEOUT_S = 5;

// Whether the flash at base behind the bank was detected. On success the
// state is stored, the device ports set to 0 and 0 and the erase time-out
// to 5 s, algorithms_selected becomes 1 and geometry_selected 0; on failure
// nothing is stored and both keep their values. A base outside
// 0x70000000..0x80000000 (a base above 4 GiB included) and a target that is
// not PowerPC VLE are refused without a nested request beyond the
// classification. The registers are read without error record (a failed
// read counts as 0).
bool mpc560xs_detect(uint64_t base, BankHandle bi, uint8_t& algorithms_selected, uint8_t& geometry_selected);

// The set-up writes (when the state asks for them), then the set-up mark.
// The writes stop at the first that fails; that failure is the one in
// einfo (when given) and the bank is then not marked, so that the next
// erase or programming tries again. True when the bank was marked.
bool mpc560xs_bank_setup(BankHandle bi, EInfoBuffer* einfo);

// The set-up first: mpc560xs_bank_setup unless the client says the bank is
// set up already. True when the bank is (now) set up.
bool mpc560xs_ensure_bank_setup(BankHandle bi, EInfoBuffer* einfo);
