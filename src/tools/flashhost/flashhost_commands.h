#pragma once
// The commands of flashhost, each a sequence of the service's requests over
// one connected and negotiated session:
//   info     the driver's self-description (no target access)
//   detect   detect, find_chip_in_db; the part, the flash and its blocks
//            (every command that reaches the flash starts so, and refuses
//            a geometry larger than the target's flash or one that the
//            client refused a region of)
//   erase    detect, find_chip_in_db, then per block the erase pair:
//            start_block_erase and, for a driver that erases
//            asynchronously, block_erase_done polled with waits on the
//            target's clock until it answers done
//   program  detect, find_chip_in_db, then per block the image covers: the
//            bytes outside the image read back, the erase, the data loaded
//            into target RAM piece by piece and copy_to_flash for each piece
//            that is not blank; with --verify each block's block_crc
//            compared with the CRC-32 of what was programmed
//   verify   detect, find_chip_in_db, each covered block's block_crc
//            compared with the image (bytes outside it read back)
//   crc      detect, find_chip_in_db, block_crc of one block
// Any failure ends the command with a message naming the command and what
// failed; a request the driver does not implement (error 5) is reported as
// not available in the service. The result is the exit code.
//
// To add a command: a Command value and its name in flashhost_options, its
// options in the parser's tables, its line in help_text, and a run_ function
// here that the table of run_command names.
#include <cstdint>
#include <string>

#include "flashhost_console.h"
#include "flashhost_options.h"
#include "flashhost_service.h"
#include "flashhost_state.h"
#include "flashhost_target.h"

namespace flashhost {

// Target RAM that the service's agents keep for themselves, in front of
// the buffer that program loads: the agent (get_agent_size bytes) and a
// 1 KiB table after it, in 256-byte units.
inline constexpr uint32_t kAgentTableBytes = 1024;
// Waits between two block_erase_done polls: doubling from the first to the
// last, in target time.
inline constexpr uint32_t kFirstPollWaitMs = 1;
inline constexpr uint32_t kLastPollWaitMs = 100;
// How long the client polls one erase before it gives up by itself: twice
// the bank's erase time-out (at least the driver's 5 s) and 10 s more.
inline constexpr int32_t kMinEraseTimeoutS = 5;

struct Session {
  Console& console;
  ClientState& state;
  FlashService& service;
  Target& target;
  uint64_t ti = 0;
  uint64_t bi = 0;
  ChipDirs chipdb;
  std::string service_name;  // the module's path, or the service and its router
};

int run_command(Session& session, const Options& options);

// "300 bytes", "64 KiB", "8 MiB" (exact multiples only get the larger units).
std::string size_text(uint64_t bytes);
// "0.25 s, 12 B/s", "1.00 s, 64.0 KiB/s", "2.00 s, 4.0 MiB/s".
std::string rate_text(uint64_t bytes, uint32_t ms);

}  // namespace flashhost
