// The command line: a table of argument lines against what they parse to,
// or the error each one gets.
#include "flashhost_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace flashhost {
namespace {

// Splits at white space only, so no argument of a row can hold a blank, and a quote pair counts
// only when it is a whole word. An empty line gives an empty vector, which is how the NoCommand
// row passes no arguments at all.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w == "''" ? "" : w);  // '' is an empty argument
  return out;
}

// What a parse gave, as one line of text: the command and every option
// that differs from its default.
std::string summary(const Options& o) {
  // Parts are written in a fixed order, not in that of the command line, so an expected text must
  // follow the order of the statements below. "--verify --address=0x80000100 program a.bin"
  // becomes "program image=a.bin address=0x80000100 verify".
  std::ostringstream s;
  // When help wins, the table expects the command's name to be empty, even after "erase", which
  // leaves " help" with its leading blank.
  s << command_name(o.command);
  if (o.help) s << " help";
  if (o.verbose) s << " verbose";
  if (!o.module.empty()) s << " module=" << o.module;
  if (o.router.use) s << " router";
  if (!o.router.zone.empty()) s << " zone=" << o.router.zone;
  // Port 0 stands for no port given. The two cannot be confused, since the parser refuses
  // "--router-port 0" with an error.
  if (o.router.port) s << " router-port=" << o.router.port;
  for (const std::string& d : o.chipdb) s << " chipdb=" << d;
  if (!o.image.empty()) s << " image=" << o.image;
  // The test is for presence, not value, so an address of 0 would be shown too. std::hex stays set
  // on the stream: without the std::dec behind it, a later block=16 would come out as block=10.
  if (o.address) s << " address=0x" << std::hex << *o.address << std::dec;
  if (o.verify) s << " verify";
  // Tested for presence like the address, so block 0 is told apart from no block.
  if (o.block) s << " block=" << *o.block;
  if (o.all) s << " all";
  const target_sim::Config& c = o.sim.config;
  if (c.part != target_sim::Part::mpc560x) s << " part=other";
  // The default of 8 MiB is written out here, so a changed default size would appear in the
  // summary of every row that gives no size. Sizes are shown in bytes: 4M gives 4194304.
  if (c.flash.size != (8u << 20)) s << " size=" << c.flash.size;
  // An id equal to the default one leaves no trace here, so a row has to use another id to show
  // that --sim-jedec took effect.
  if (c.flash.jedec_id != target_sim::FlashConfig().jedec_id) {
    s << " jedec=";
    // Each byte goes out as two hex digits, high half first: 0xEF gives 14 and 15, written "ef",
    // and 0x01 keeps its zero as "01". The shift and the mask also turn the uint8_t into an int;
    // streamed directly it would be written as a character.
    for (uint8_t b : c.flash.jedec_id) s << std::hex << (b >> 4) << (b & 15) << std::dec;
  }
  if (c.needs_setup) s << " needs-setup";
  // Walks the fault numbers from 0, so faults appear in the order of the enum, whatever order the
  // --sim-fault options had, and one given twice would appear once.
  for (unsigned i = 0; i < target_sim::fault_count; ++i) {
    if (c.faults.has(static_cast<target_sim::Fault>(i))) s << " fault=" << target_sim::fault_name(static_cast<target_sim::Fault>(i));
  }
  if (!o.sim.image.empty()) s << " sim-image=" << o.sim.image;
  if (!o.sim.dump.empty()) s << " sim-dump=" << o.sim.dump;
  // A timeout given with the default value reads the same as none given.
  if (o.timeout_s != kDefaultTimeoutS) s << " timeout=" << o.timeout_s;
  return s.str();
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores, as GoogleTest demands.
struct Case {
  const char* name;
  const char* line;
  const char* expected;  // the summary, or "error: " and the error text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing row is then reported with its argument line instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

// Results are compared whole, so rewording an error message means changing its rows here. Limits
// come as neighbours on both sides: port 0xFFFF (65535) passes and 65536 fails, a timeout of 86400
// passes and 86401 fails, a flash of 64K passes and 32K fails. 2147483648, which is 2^31, is
// refused as a block number but is a good address, 0x80000000.
const Case kCases[] = {
    // Commands and their operands.
    {"Info", "info", "info"},
    {"Detect", "detect", "detect"},
    {"EraseBlock", "erase --block 3", "erase block=3"},
    {"EraseBlockHex", "erase --block=0x10", "erase block=16"},
    {"EraseAll", "erase --all", "erase all"},
    {"Program", "program image.bin", "program image=image.bin"},
    {"ProgramAtAddressAndVerify", "program image.bin --address 0x80010000 --verify",
     "program image=image.bin address=0x80010000 verify"},
    {"OptionsBeforeTheCommand", "--verify --address=0x80000100 program a.bin", "program image=a.bin address=0x80000100 verify"},
    {"Verify", "verify a.bin --address 2147483648", "verify image=a.bin address=0x80000000"},
    {"Crc", "crc --block 127", "crc block=127"},
    {"ImageAfterDoubleDash", "program -- -image.bin", "program image=-image.bin"},
    // Global options.
    {"HelpWins", "--help", " help"},
    {"HelpWinsOverErrors", "erase --bogus -h", " help"},
    {"HelpAfterDoubleDashIsAnImage", "program -- --help", "program image=--help"},
    {"Verbose", "-v info", "info verbose"},
    {"Module", "--module /lib/x.so info", "info module=/lib/x.so"},
    {"ChipDirsInOrder", "--chipdb u --chipdb s --chipdb=d detect", "detect chipdb=u chipdb=s chipdb=d"},
    {"TargetSim", "--target sim info", "info"},
    {"Router", "--router detect", "detect router"},
    {"RouterOfAZone", "detect --zone=lab --router", "detect router zone=lab"},
    {"RouterOnAPort", "--router --router-port 0xFFFF info", "info router router-port=65535"},
    {"ZoneWithoutRouter", "--zone lab detect", "error: --zone needs --router"},
    {"PortWithoutRouter", "--router-port 4000 detect", "error: --router-port needs --router"},
    {"ZoneAndPort", "--router --zone lab --router-port 4000 info",
     "error: --router takes --zone Z or --router-port N, not both"},
    {"RouterAndModule", "--router --module m.so info",
     "error: --module and --router exclude each other: the service router names the module"},
    {"EmptyZone", "--router --zone '' info", "error: --zone needs a zone name"},
    {"PortZero", "--router --router-port 0 info", "error: --router-port '0': give a TCP port from 1 to 65535"},
    {"PortTooLarge", "--router --router-port 65536 info",
     "error: --router-port '65536': give a TCP port from 1 to 65535"},
    {"RouterWithValue", "--router=yes info", "error: option '--router' takes no value"},
    // The simulated target.
    {"SimPartOther", "--sim-part other detect", "detect part=other"},
    {"SimPartAfterOtherSimOptions", "--sim-size 4M --sim-part other detect", "detect part=other size=4194304"},
    {"SimSizeKiB", "--sim-size 1024KiB detect", "detect size=1048576"},
    {"SimSizeHex", "--sim-size 0x200000 detect", "detect size=2097152"},
    {"SimJedec", "--sim-jedec 0xEF4017 detect", "detect jedec=ef4017"},
    {"SimSetupImageDump", "--sim-needs-setup --sim-image in.bin --sim-dump out.bin detect",
     "detect needs-setup sim-image=in.bin sim-dump=out.bin"},
    {"SimFaultsRepeat", "--sim-fault qspi-busy --sim-fault agent-corrupt erase --all",
     "erase all fault=qspi-busy fault=agent-corrupt"},
    // Errors.
    {"NoCommand", "", "error: no command given"},
    {"NoCommandOnlyOptions", "-v", "error: no command given"},
    {"UnknownCommand", "flash", "error: unknown command 'flash'"},
    {"UnknownOption", "--bogus info", "error: unknown option '--bogus'"},
    {"UnknownShortOption", "-x info", "error: unknown option '-x'"},
    {"MissingValue", "info --module", "error: option '--module' needs a value"},
    {"FlagWithValue", "erase --all=1", "error: option '--all' takes no value"},
    {"EmptyValue", "--module= info", "error: --module needs a file name"},
    {"GivenTwice", "--module a --module b info", "error: option '--module' given twice"},
    {"FourChipDirs", "--chipdb a --chipdb b --chipdb c --chipdb d detect",
     "error: --chipdb given more than three times (user, site, site default)"},
    {"Timeout", "--timeout 30 info", "info timeout=30"},
    {"LongestTimeout", "--timeout=86400 detect", "detect timeout=86400"},
    {"TimeoutZero", "--timeout 0 info", "error: --timeout '0': give whole seconds from 1 to 86400"},
    {"TimeoutTooLong", "--timeout 86401 info", "error: --timeout '86401': give whole seconds from 1 to 86400"},
    {"TimeoutFraction", "--timeout 2.5 info", "error: --timeout '2.5': give whole seconds from 1 to 86400"},
    {"OtherTarget", "--target jtag info", "error: --target 'jtag': the only target is 'sim', the simulated MPC560xS"},
    {"BadPart", "--sim-part 5607 info", "error: --sim-part '5607': give 5606 or other"},
    {"BadJedecDigits", "--sim-jedec 01G2 info", "error: --sim-jedec '01G2': give 1 to 8 bytes in hexadecimal, e.g. 010216"},
    {"OddJedec", "--sim-jedec 010 info", "error: --sim-jedec '010': give 1 to 8 bytes in hexadecimal, e.g. 010216"},
    {"LongJedec", "--sim-jedec 010203040506070809 info",
     "error: --sim-jedec '010203040506070809': give 1 to 8 bytes in hexadecimal, e.g. 010216"},
    {"BadSize", "--sim-size 8G info", "error: --sim-size '8G': give a size in bytes, e.g. 8M or 0x800000"},
    {"SizeNotPowerOfTwo", "--sim-size 3M info",
     "error: the simulated target cannot be built: the flash size must be a power of two up to 16 MiB"},
    {"SizeTooLarge", "--sim-size 32M info",
     "error: the simulated target cannot be built: the flash size must be a power of two up to 16 MiB"},
    {"SizeBelowABlock", "--sim-size 32K info", "error: --sim-size '32K': the flash holds at least one block of 64K"},
    {"SizeZero", "--sim-size 0 info", "error: --sim-size '0': the flash holds at least one block of 64K"},
    {"SizeOfOneBlock", "--sim-size 64K info", "info size=65536"},
    {"UnknownFault", "--sim-fault melt info",
     "error: --sim-fault 'melt': the faults are qspi-busy, flash-not-ready, erase-timeout, agent-stall, agent-corrupt"},
    {"EraseWithoutBlock", "erase", "error: erase needs --block N or --all"},
    {"EraseBoth", "erase --all --block 1", "error: erase takes --block N or --all, not both"},
    {"NegativeBlock", "erase --block -1", "error: --block '-1': give a block number from 0"},
    {"BlockTooLarge", "crc --block 2147483648", "error: --block '2147483648': give a block number from 0"},
    {"BlockJunk", "crc --block 3x", "error: --block '3x': give a block number from 0"},
    {"CrcWithoutBlock", "crc", "error: crc needs --block N"},
    {"BlockOfInfo", "info --block 1", "error: --block is an option of erase and crc, not of info"},
    {"AllOfCrc", "crc --block 1 --all", "error: --all is an option of erase, not of crc"},
    {"AddressOfErase", "erase --all --address 0", "error: --address is an option of program and verify, not of erase"},
    {"VerifyOfVerify", "verify a.bin --verify", "error: --verify is an option of program, not of verify"},
    {"ProgramWithoutImage", "program --verify", "error: program needs an IMAGE file"},
    {"VerifyWithoutImage", "verify", "error: verify needs an IMAGE file"},
    {"EmptyImageName", "verify ''", "error: verify needs an IMAGE file, not an empty name"},
    {"TwoImages", "program a.bin b.bin", "error: unexpected argument 'b.bin' after program"},
    {"OperandOfInfo", "info now", "error: unexpected argument 'now' after info"},
    {"BadAddress", "program a.bin --address 0x", "error: --address '0x': give a flash address, e.g. 0x80010000"},
    {"AddressOverflow", "program a.bin --address 0x10000000000000000",
     "error: --address '0x10000000000000000': give a flash address, e.g. 0x80010000"},
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ParsesToItsResultOrItsError) {
  // The arguments go in without a program name in front; the first word is already an option or
  // the command.
  const ParseResult r = parse_command_line(words(GetParam().line));
  // The options are read only after a good parse. Both outcomes become one string, so a row that
  // parses when it should fail shows what it parsed to, and one that fails unexpectedly shows its
  // error text.
  const std::string got = r.ok() ? summary(r.options) : "error: " + r.error;
  EXPECT_EQ(got, GetParam().expected);
}

// The generator puts the row's name in place of an index, so a single row can be picked with a
// filter such as Table/CommandLine.ParsesToItsResultOrItsError/EraseAll.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The summary says no more of another part than "part=other". This test looks at the settings that
// come with the part, and at a flash id and the setup flag given after it, which must hold beside
// them.
TEST(CommandLineValues, SimulatorOptionsReachItsConfiguration) {
  const ParseResult r = parse_command_line(words("--sim-part other --sim-jedec 0102 --sim-needs-setup detect"));
  ASSERT_TRUE(r.ok()) << r.error;
  const target_sim::Config& c = r.options.sim.config;
  const target_sim::Config other = target_sim::default_config(target_sim::Part::other);
  EXPECT_EQ(c.midr1, other.midr1);
  // These two addresses are literals rather than fields of the default configuration, so a change
  // of the part's defaults in the simulator is noticed here.
  EXPECT_EQ(c.qspi_base, 0xFFFA0000u);
  EXPECT_EQ(c.rx_window, 0x90000000u);
  // The digits are taken in pairs from the left, so 0102 is the bytes 0x01, 0x02. The outer
  // parentheses are needed: the preprocessor would otherwise split the macro's arguments at the
  // comma inside the braces.
  EXPECT_EQ(c.flash.jedec_id, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_TRUE(c.needs_setup);
}

TEST(CommandLineHelp, NamesEveryCommandOptionAndFault) {
  const std::string help = help_text();
  // The list is kept by hand and matched as exact substrings, so a new option or fault has to be
  // added here, and a usage line spelled or spaced differently fails.
  for (const char* word : {"info", "detect", "erase --block N | --all", "program IMAGE [--address A] [--verify]",
                           "verify IMAGE [--address A]", "crc --block N", "--module PATH", "--chipdb DIR",
                           "--target sim", "--timeout SECONDS", "--router", "--zone ZONE", "--router-port PORT",
                           "--sim-part 5606|other", "--sim-jedec HEX", "--sim-size BYTES",
                           "--sim-image FILE", "--sim-needs-setup", "--sim-dump FILE", "--sim-fault NAME", "--help",
                           "qspi-busy", "flash-not-ready", "erase-timeout", "agent-stall", "agent-corrupt",
                           "Exit status"}) {
    // EXPECT rather than ASSERT lets the loop go on, so one run names all the missing words.
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  std::istringstream lines(help);
  // A line of 80 passes and one of 81 fails. The line end is not counted, and size() counts bytes,
  // so a character outside ASCII takes more than one of them.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace flashhost
