#pragma once
// The command line of flashhost:
//   flashhost [options] COMMAND [command options]
// with the commands info, detect, erase --block N | --all,
// program IMAGE [--address A] [--verify], verify IMAGE [--address A] and
// crc --block N. Options and the command's own options may stand anywhere
// after the program name; "--" ends the options. Values follow their option
// as the next argument or after "=". Numbers are decimal or hexadecimal
// with "0x"; sizes may end in K, KiB, M or MiB.
//
// parse_command_line checks everything that can be checked without files:
// each option's value, the options that belong to another command, the
// command's operands, and the simulated target's configuration.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_config.h"

namespace flashhost {

enum class Command { none, info, detect, erase, program, verify, crc };

// How long flashhost waits for the module to announce its interface once it
// has taken the connection, and with --router for each answer of the
// router (--timeout), and the most it may be given.
inline constexpr uint32_t kDefaultTimeoutS = 10;
inline constexpr uint32_t kMaxTimeoutS = 86400;

// The simulated target: its configuration, the file of its initial flash
// contents, and the file its contents go to at exit ("" for none).
struct SimOptions {
  target_sim::Config config = target_sim::default_config();
  std::string image;
  std::string dump;
};

// The service router that offers the flash service (--router): the one
// whose port file the temporary directory holds, for the zone when one is
// given, or the one listening on the given port of 127.0.0.1.
struct RouterOptions {
  bool use = false;
  std::string zone;   // "" for the router of no zone
  uint32_t port = 0;  // 0: the port its port file gives
};

struct Options {
  bool help = false;
  bool verbose = false;
  Command command = Command::none;
  std::string module;               // "" for the module of this build or installation
  RouterOptions router;             // the module is the router's to name
  std::vector<std::string> chipdb;  // user, site, site default; none for the sample database
  std::string target = "sim";
  uint32_t timeout_s = kDefaultTimeoutS;
  SimOptions sim;
  // The command's operands and options.
  std::string image;
  std::optional<uint64_t> address;
  bool verify = false;
  std::optional<int32_t> block;
  bool all = false;
};

struct ParseResult {
  Options options;
  std::string error;  // "" when the line is good
  bool ok() const { return error.empty(); }
};

// The arguments after the program name.
ParseResult parse_command_line(const std::vector<std::string>& args);

const char* command_name(Command command);
std::string help_text();

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace flashhost
