/*
 * Turns the argument list into Options or one error text, in two stages. While the words are read,
 * each option's value is checked and stored, and the first plain word becomes the command. Once
 * all are read, finish checks what depends on the whole line: router choices, options of other
 * commands, operands, and the simulated target's configuration. This is why options may stand
 * before or after the command. The set of option names seen links the stages, and the first
 * failure ends the parse. A request for help skips both stages.
 */
#include "flashhost_options.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

namespace flashhost {

namespace {

struct CommandName {
  Command command;
  const char* name;
};

// Read in both directions: operand looks up a command by its word, and command_name finds the word
// for a message. Command::none has no entry, so it cannot be typed.
constexpr CommandName kCommands[] = {
    {Command::info, "info"},     {Command::detect, "detect"}, {Command::erase, "erase"},
    {Command::program, "program"}, {Command::verify, "verify"}, {Command::crc, "crc"},
};

// The options of one or more commands; the rest are global.
struct CommandOption {
  const char* name;
  // The option is accepted when the command given is any one of these.
  std::vector<Command> commands;
  const char* owners;  // for the message
};

// Checked in finish rather than when the option is read, as the command may come later on the
// line. An option not listed here is accepted with every command.
const CommandOption kCommandOptions[] = {
    {"--block", {Command::erase, Command::crc}, "erase and crc"},
    {"--all", {Command::erase}, "erase"},
    {"--address", {Command::program, Command::verify}, "program and verify"},
    {"--verify", {Command::program}, "program"},
};

// Value options; the others are flags.
const std::set<std::string> kValueOptions = {"--module",      "--chipdb",    "--target",    "--timeout",  "--zone",
                                             "--router-port", "--sim-part",  "--sim-jedec", "--sim-size", "--sim-image",
                                             "--sim-dump",    "--sim-fault", "--block",     "--address"};
// Other value options are refused when given twice, so that one value does not silently replace
// another. Flags may be repeated, since that changes nothing.
const std::set<std::string> kRepeatable = {"--chipdb", "--sim-fault"};
// A new option needs its name here or in kValueOptions, and a branch in apply; without the name it
// is reported as unknown.
const std::set<std::string> kFlags = {"--help", "--verbose", "--router", "--sim-needs-setup", "--all", "--verify"};

// One for each of the three directories that chip_dirs hands on.
constexpr size_t kMaxChipDirs = 3;
constexpr uint64_t kMaxPort = 65535;
constexpr size_t kMaxJedecBytes = 8;

// Reads an unsigned number made of digits alone: a sign, a space or any other character fails, as
// does an empty text. On failure value may hold the part read so far, so callers must look at the
// result first.
bool parse_u64(const std::string& text, uint64_t& value) {
  // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and refused at
  // the x.
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hexadecimal ? text.substr(2) : text;
  if (digits.empty()) return false;
  const unsigned base = hexadecimal ? 16 : 10;
  value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (hexadecimal && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (hexadecimal && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

// A number with an optional K, KiB, M or MiB.
bool parse_size(const std::string& text, uint64_t& value) {
  struct Suffix {
    const char* text;
    uint64_t factor;
  };
  static const Suffix suffixes[] = {{"KiB", 1024}, {"K", 1024}, {"MiB", 1024 * 1024}, {"M", 1024 * 1024}};
  for (const Suffix& s : suffixes) {
    const size_t n = std::strlen(s.text);
    // The text must be longer than the suffix, so "K" alone falls through to parse_u64 and fails
    // there. Case matters: "8k" is refused.
    if (text.size() > n && text.compare(text.size() - n, n, s.text) == 0) {
      // The division guards the multiplication below against overflow. "8M" gives 8 * 1048576 =
      // 8388608, and "0x10K" gives 16 * 1024 = 16384.
      if (!parse_u64(text.substr(0, text.size() - n), value) || value > UINT64_MAX / s.factor) return false;
      value *= s.factor;
      return true;
    }
  }
  return parse_u64(text, value);
}

// Hexadecimal bytes, optionally after "0x": "010216" is 01 02 16.
bool parse_jedec(const std::string& text, std::vector<uint8_t>& bytes) {
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = prefixed ? text.substr(2) : text;
  // Two digits make a byte, so an odd count is refused, and at most 16 digits are taken.
  if (digits.empty() || digits.size() % 2 || digits.size() / 2 > kMaxJedecBytes) return false;
  bytes.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint64_t byte;
    // The prefix makes parse_u64 read the pair as hexadecimal: "16" becomes 0x16, which is 22, not
    // 16. It also rejects characters that are not hexadecimal digits.
    if (!parse_u64("0x" + digits.substr(i, 2), byte)) return false;
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// Built from the simulator's own names, so the error text for a wrong --sim-fault follows a change
// to the faults.
std::string fault_list() {
  std::string names;
  for (unsigned i = 0; i < target_sim::fault_count; ++i) {
    if (i) names += ", ";
    names += target_sim::fault_name(static_cast<target_sim::Fault>(i));
  }
  return names;
}

// What the simulator options said, applied once the whole line is read so
// that --sim-part may stand after the others.
struct SimValues {
  target_sim::Part part = target_sim::Part::mpc560x;
  // Left empty when the option is not given, so that finish keeps the default of the chosen part.
  std::optional<std::vector<uint8_t>> jedec;
  std::optional<uint32_t> size;
  bool needs_setup = false;
  target_sim::FaultSet faults;
};

class Parser {
 public:
  // Both references point into the caller's result, which must outlive the parser; m_o is the
  // options member of m_r.
  explicit Parser(ParseResult& result) : m_r(result), m_o(result.options) {}

  bool run(const std::vector<std::string>& args);

 private:
  // Keeps the first error and returns false, so that a caller can report and leave in one
  // statement.
  bool fail(std::string text) {
    if (m_r.error.empty()) m_r.error = std::move(text);
    return false;
  }
  bool option(const std::string& arg, const std::vector<std::string>& args, size_t& i);
  bool apply(const std::string& name, const std::string& value);
  bool operand(const std::string& word);
  bool finish();
  bool check_router();

  ParseResult& m_r;
  Options& m_o;
  SimValues m_sim;
  // Names in their long form without a value, so -v is recorded as --verbose.
  std::set<std::string> m_seen;
  // The words after the command, in their order; finish takes the image from the front.
  std::vector<std::string> m_operands;
};

bool Parser::run(const std::vector<std::string>& args) {
  // Help is looked for before anything is parsed, so it wins even on a line with errors. The other
  // options are then not applied and command stays none, so a caller must test help before
  // command. Words after "--" are not searched.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      m_o.help = true;
      return true;
    }
  }
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      // option may move i forward past a value it took from the next argument.
      if (!option(a, args, i)) return false;
    } else if (!operand(a)) {
      return false;
    }
  }
  return finish();
}

bool Parser::option(const std::string& arg, const std::vector<std::string>& args, size_t& i) {
  std::string name = arg == "-v" ? "--verbose" : arg;
  std::optional<std::string> value;
  // Only a name that starts with "--" is split, and at its first "=": "--module=a=b" gives the
  // value "a=b". "-v=1" stays whole and is unknown.
  if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const bool takes_value = kValueOptions.count(name) != 0;
  if (!takes_value && !kFlags.count(name)) return fail("unknown option '" + name + "'");
  if (!takes_value && value) return fail("option '" + name + "' takes no value");
  // An empty value after "=" still counts as given here; apply decides whether the option may be
  // empty.
  if (takes_value && !value) {
    if (i + 1 >= args.size()) return fail("option '" + name + "' needs a value");
    // The next argument is taken whatever it looks like, even with a leading dash. Advancing i
    // keeps run from reading it again as an option or operand.
    value = args[++i];
  }
  if (takes_value && !kRepeatable.count(name) && m_seen.count(name)) return fail("option '" + name + "' given twice");
  m_seen.insert(name);
  return apply(name, value.value_or(""));
}

// Checks and stores one value. The name has already passed the tables in option, so there is no
// branch for an unknown one. Simulator settings other than the two file names go to m_sim until
// finish.
bool Parser::apply(const std::string& name, const std::string& v) {
  uint64_t n = 0;
  if (name == "--verbose") {
    m_o.verbose = true;
  } else if (name == "--module") {
    if (v.empty()) return fail("--module needs a file name");
    m_o.module = v;
  } else if (name == "--chipdb") {
    if (v.empty()) return fail("--chipdb needs a directory");
    if (m_o.chipdb.size() == kMaxChipDirs) return fail("--chipdb given more than three times (user, site, site default)");
    m_o.chipdb.push_back(v);
  } else if (name == "--router") {
    m_o.router.use = true;
  } else if (name == "--zone") {
    if (v.empty()) return fail("--zone needs a zone name");
    m_o.router.zone = v;
  } else if (name == "--router-port") {
    // Zero is refused because in RouterOptions it means that the port comes from the port file.
    if (!parse_u64(v, n) || n == 0 || n > kMaxPort) {
      return fail("--router-port '" + v + "': give a TCP port from 1 to 65535");
    }
    m_o.router.port = static_cast<uint32_t>(n);
  } else if (name == "--target") {
    if (v != "sim") return fail("--target '" + v + "': the only target is 'sim', the simulated MPC560xS");
    m_o.target = v;
  } else if (name == "--timeout") {
    if (!parse_u64(v, n) || n == 0 || n > kMaxTimeoutS) {
      return fail("--timeout '" + v + "': give whole seconds from 1 to " + std::to_string(kMaxTimeoutS));
    }
    m_o.timeout_s = static_cast<uint32_t>(n);
  } else if (name == "--sim-part") {
    if (v == "5606") {
      m_sim.part = target_sim::Part::mpc560x;
    } else if (v == "other") {
      m_sim.part = target_sim::Part::other;
    } else {
      return fail("--sim-part '" + v + "': give 5606 or other");
    }
  } else if (name == "--sim-jedec") {
    std::vector<uint8_t> bytes;
    if (!parse_jedec(v, bytes)) return fail("--sim-jedec '" + v + "': give 1 to 8 bytes in hexadecimal, e.g. 010216");
    m_sim.jedec = bytes;
  } else if (name == "--sim-size") {
    // The upper bound makes the cast to 32 bits below lossless: "4095M" passes, while "4096M" is
    // 4294967296, one more than UINT32_MAX.
    if (!parse_size(v, n) || n > UINT32_MAX) return fail("--sim-size '" + v + "': give a size in bytes, e.g. 8M or 0x800000");
    // The least size comes from the default flash configuration. The finished configuration goes
    // through check_config in finish.
    if (n < target_sim::FlashConfig().block_size) return fail("--sim-size '" + v + "': the flash holds at least one block of 64K");
    m_sim.size = static_cast<uint32_t>(n);
  } else if (name == "--sim-image") {
    if (v.empty()) return fail("--sim-image needs a file name");
    m_o.sim.image = v;
  } else if (name == "--sim-dump") {
    if (v.empty()) return fail("--sim-dump needs a file name");
    m_o.sim.dump = v;
  } else if (name == "--sim-needs-setup") {
    m_sim.needs_setup = true;
  } else if (name == "--sim-fault") {
    std::optional<target_sim::Fault> fault = target_sim::fault_by_name(v);
    if (!fault) return fail("--sim-fault '" + v + "': the faults are " + fault_list());
    m_sim.faults.add(*fault);
  } else if (name == "--block") {
    // The number is stored as a signed 32-bit value, so 2147483647 is the largest accepted.
    // Whether the flash has such a block is not checked here.
    if (!parse_u64(v, n) || n > INT32_MAX) return fail("--block '" + v + "': give a block number from 0");
    m_o.block = static_cast<int32_t>(n);
  } else if (name == "--address") {
    // Any 64-bit number passes; the address is not compared with the flash's range here.
    if (!parse_u64(v, n)) return fail("--address '" + v + "': give a flash address, e.g. 0x80010000");
    m_o.address = n;
  } else if (name == "--all") {
    m_o.all = true;
  } else if (name == "--verify") {
    m_o.verify = true;
  }
  return true;
}

// The first plain word must be a command; later ones are kept unjudged until finish knows how many
// the command takes.
bool Parser::operand(const std::string& word) {
  if (m_o.command != Command::none) {
    m_operands.push_back(word);
    return true;
  }
  for (const CommandName& c : kCommands) {
    if (word == c.name) {
      m_o.command = c.command;
      return true;
    }
  }
  return fail("unknown command '" + word + "'");
}

// Runs once after the last argument. The order of the checks decides which message a line with
// several mistakes gets, for example a missing command before a router conflict.
bool Parser::finish() {
  if (m_o.command == Command::none) return fail("no command given");
  if (!check_router()) return false;
  const char* command = command_name(m_o.command);
  for (const CommandOption& c : kCommandOptions) {
    // For example, "crc --all --block 1" stops here with "--all is an option of erase, not of
    // crc".
    if (m_seen.count(c.name) && std::find(c.commands.begin(), c.commands.end(), m_o.command) == c.commands.end()) {
      return fail(std::string(c.name) + " is an option of " + c.owners + ", not of " + command);
    }
  }
  const bool takes_image = m_o.command == Command::program || m_o.command == Command::verify;
  if (takes_image) {
    if (m_operands.empty()) return fail(std::string(command) + " needs an IMAGE file");
    if (m_operands.front().empty()) return fail(std::string(command) + " needs an IMAGE file, not an empty name");
    m_o.image = m_operands.front();
    // With the image taken out, whatever is left is one word too many: "program a.bin b.bin" is
    // refused at b.bin, just as "info x" is at x.
    m_operands.erase(m_operands.begin());
  }
  if (!m_operands.empty()) return fail("unexpected argument '" + m_operands.front() + "' after " + command);
  // block is an optional, so block 0 counts as given; a test of its value would mistake it for
  // none.
  if (m_o.command == Command::erase && m_o.block && m_o.all) return fail("erase takes --block N or --all, not both");
  if (m_o.command == Command::erase && !m_o.block && !m_o.all) return fail("erase needs --block N or --all");
  if (m_o.command == Command::crc && !m_o.block) return fail("crc needs --block N");

  target_sim::Config& c = m_o.sim.config;
  // Replaces the whole configuration with the part's defaults, so it must come before the single
  // settings below, which it would otherwise wipe out.
  c = target_sim::default_config(m_sim.part);
  if (m_sim.jedec) c.flash.jedec_id = *m_sim.jedec;
  if (m_sim.size) c.flash.size = *m_sim.size;
  c.needs_setup = m_sim.needs_setup;
  c.faults = m_sim.faults;
  // Checked last, on the combined configuration, because a size or JEDEC id is judged together
  // with the rest. This happens for every command, even when no simulator option was given.
  if (std::string problem = target_sim::check_config(c); !problem.empty()) {
    return fail("the simulated target cannot be built: " + problem);
  }
  return true;
}

// --zone and --router-port choose the router of --router, one way or the
// other; the router names the module, so --module does not go with it.
bool Parser::check_router() {
  // Goes by the names seen, not by the stored values, and runs only after all arguments are read,
  // so --router may follow the option that needs it.
  for (const char* name : {"--zone", "--router-port"}) {
    if (m_seen.count(name) && !m_o.router.use) return fail(std::string(name) + " needs --router");
  }
  if (m_seen.count("--zone") && m_seen.count("--router-port")) {
    return fail("--router takes --zone Z or --router-port N, not both");
  }
  if (m_o.router.use && m_seen.count("--module")) {
    return fail("--module and --router exclude each other: the service router names the module");
  }
  return true;
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args) {
  ParseResult result;
  // The returned bool is not needed: a failure has left its text in result.error, which ok()
  // tests. On failure the options hold what was read up to then.
  Parser(result).run(args);
  return result;
}

// Gives the word as typed on the command line, or an empty string for Command::none.
const char* command_name(Command command) {
  for (const CommandName& c : kCommands) {
    if (c.command == command) return c.name;
  }
  return "";
}

// Defaults, limits and fault names are written out here as plain text, so a change to
// kDefaultTimeoutS, the accepted sizes or the simulator's faults has to be repeated by hand.
std::string help_text() {
  return "Usage: flashhost [options] COMMAND [command options]\n"
         "\n"
         "Programs the serial NOR flash of an MPC560xS microcontroller through the\n"
         "mpc560xsspiFlash service module, on a simulated target.\n"
         "\n"
         "Commands:\n"
         "  info                        show the flash driver's description of itself\n"
         "  detect                      detect the flash, look it up in the chip database\n"
         "                              and show the part, the flash and its blocks\n"
         "  erase --block N | --all     erase one block, or every block of the flash\n"
         "  program IMAGE [--address A] [--verify]\n"
         "                              program a binary image at flash address A\n"
         "                              (default: the start of the flash); the blocks it\n"
         "                              covers are erased first and keep their bytes\n"
         "                              outside the image; --verify compares each block's\n"
         "                              CRC with the image afterwards\n"
         "  verify IMAGE [--address A]  compare the flash with a binary image\n"
         "  crc --block N               show the CRC-32 of one block\n"
         "\n"
         "Options:\n"
         "  --module PATH        the flash service module (default: mpc560xsspiFlash.so\n"
         "                       of this build or installation, in ../lib beside the\n"
         "                       program)\n"
         "  --router             use the flash service that a running service router\n"
         "                       (svc_router) offers instead of loading the module\n"
         "                       itself: the router whose port file is in the\n"
         "                       temporary directory (TMP, TEMP, else /tmp); a module\n"
         "                       that the router names is loaded from ../lib beside\n"
         "                       the program\n"
         "  --zone ZONE          with --router: the router of that zone (svc_router\n"
         "                       --zone ZONE)\n"
         "  --router-port PORT   with --router: the router on that port of 127.0.0.1\n"
         "  --chipdb DIR         a directory of the chip database, holding\n"
         "                       flash/flash_chips_mpc560xs_spi.odb; give it up to three\n"
         "                       times: user, site and site-default directory, in this\n"
         "                       order, later ones replacing the values of earlier ones\n"
         "                       (default: the sample database shipped with flashhost)\n"
         "  --target sim         the target: the simulated MPC560xS (the default and\n"
         "                       only one)\n"
         "  --timeout SECONDS    how long to wait for the module to announce its\n"
         "                       interface once it has taken the connection, and with\n"
         "                       --router for each answer of the router (default: 10)\n"
         "  -v, --verbose        also show the service's verbose texts and what the\n"
         "                       target did\n"
         "  -h, --help           show this help and exit\n"
         "\n"
         "Simulated target:\n"
         "  --sim-part 5606|other   a 0x5606 part (the default) or another part, with its\n"
         "                          Quad-SPI module at 0xFFFA0000\n"
         "  --sim-jedec HEX         the bytes the flash answers to 0x9F, 1 to 8 bytes in\n"
         "                          hexadecimal (default: 0102164D0080)\n"
         "  --sim-size BYTES        the flash size, a power of two from 64K to 16M\n"
         "                          (default: 8M, the size the sample chip database\n"
         "                          knows; blocks of 64K, pages of 256 bytes)\n"
         "  --sim-image FILE        the flash's initial contents; the rest reads 0xFF\n"
         "  --sim-needs-setup       the Quad-SPI reaches the flash only after the clock\n"
         "                          and pad set-up writes\n"
         "  --sim-dump FILE         write the flash's contents to FILE at exit (a new\n"
         "                          file renamed over FILE); runs whose --sim-image\n"
         "                          and --sim-dump are one file take turns on it\n"
         "  --sim-fault NAME        make the target fail, repeatable: qspi-busy,\n"
         "                          flash-not-ready, erase-timeout, agent-stall,\n"
         "                          agent-corrupt (the core meets an illegal instruction\n"
         "                          in place of the first downloaded unit)\n"
         "\n"
         "Numbers are decimal or hexadecimal with 0x; sizes may end in K or M.\n"
         "Exit status: 0 on success, 1 when the work failed, 2 for a wrong command line.\n";
}

}  // namespace flashhost
