// The chip database: the identification rules on entries read from a file,
// the regions that geometry makes (gap regions, device-width doubling, the
// geometry that is refused), and whole lookups through the server's
// find_chip_in_db request with the wire peer as the host (SimHost): the
// directories in order with later values replacing earlier ones, the
// set_ebr calls, no file or no chip block, and the database kept from the
// first lookup. The sample database that ships in config/flash is looked up
// for the simulator's parts as detection leaves them.
#include "chip_db.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "flashdriver_test_endpoints.h"
#include "message_capture.h"
#include "scratch_dir.h"
#include "sim_host.h"

namespace {

using flash_test::findChipFields;
using flash_test::sendRequest;
using flash_test::SimHost;
using wirepeer::AsciiWriter;

const std::string kAttrFixtures = FLASH_FIXTURE_DIR "/config/attrfile";

// Captured lines begin with the severity number and a colon. The colon belongs to the prefix, so
// that a severity cannot match a longer number that starts with the same digits.
bool warned(const MessageCapture& capture, const std::string& part) {
  for (const std::string& line : capture.lines) {
    if (line.rfind(std::to_string(GEN_MSG_WARNING) + ":", 0) == 0 && line.find(part) != std::string::npos) return true;
  }
  return false;
}

// A state as detection leaves it.
MPC560xS_SPIFlash_ArchInfo state(uint16_t part, uint8_t sf, uint8_t partnum, uint8_t mid, uint16_t did,
                                 uint8_t sector = 0, uint8_t fam = 0) {
  MPC560xS_SPIFlash_ArchInfo s;
  s.set_part_number(part);
  s.set_midr2_sf(sf);
  s.set_midr2_partnum(partnum);
  s.set_jedec_mid(mid);
  s.set_jedec_did(did);
  s.set_sector_arch(sector);
  s.set_fam_id(fam);
  return s;
}

class ChipFile : public ScratchTest {
 protected:
  // Parses the text through a scratch file and returns its root. The root is the AttributeFile
  // held in the member, so the next load destroys it, and nodes from an earlier load must not be
  // used after that.
  AttributeNode* load(const std::string& text) {
    file = std::make_unique<AttributeFile>("flash chips", new FileAccessHooks, true);
    EXPECT_TRUE(file->readFile(write("chips.odb", text).c_str()));
    return file.get();
  }
  std::unique_ptr<AttributeFile> file;
};

// ---- Identification rules -----------------------------------------------------------

struct RuleRow {
  const char* entry;  // attributes of one chip entry
  MPC560xS_SPIFlash_ArchInfo state;
  bool matches;
};

void PrintTo(const RuleRow& r, std::ostream* os) { *os << r.entry; }

TEST_F(ChipFile, TheSevenIdentificationRules) {
  const MPC560xS_SPIFlash_ArchInfo s = state(0x5606, 1, 0x53, 0x01, 0x0216, 0x00, 0x80);
  // All rows but the last are tried on the same state. Most values are cut to the width of the
  // field: 0x15606 compares as 0x5606, 0x10216 as 0x0216, and fam_id 0x180 as 0x80. midr2_partnum
  // differs: 0 accepts the state's 0x53, and 0x153 is not cut to 0x53. The optional rules count
  // only when the entry gives them.
  const RuleRow rows[] = {
      {"midr = 0x5606\n midr2_sf = yes\n", s, true},
      {"midr = 0x15606\n midr2_sf = 1\n", s, true},  // the low 16 bits
      {"midr = 0x5604\n midr2_sf = yes\n", s, false},
      {"midr = 0x5606\n midr2_sf = no\n", s, false},
      {"midr = 0x5606\n midr2_sf = yes\n midr2_partnum = 0\n", s, true},
      {"midr = 0x5606\n midr2_sf = yes\n midr2_partnum = 0x53\n", s, true},
      {"midr = 0x5606\n midr2_sf = yes\n midr2_partnum = 0x153\n", s, false},  // above 255 never
      {"midr = 0x5606\n midr2_sf = yes\n jedec_mid = 0x01\n jedec_did = 0x0216\n sector_arch = 0\n fam_id = 0x80\n", s,
       true},
      {"midr = 0x5606\n midr2_sf = yes\n jedec_mid = 0xC2\n", s, false},
      {"midr = 0x5606\n midr2_sf = yes\n jedec_did = 0x10216\n", s, true},
      {"midr = 0x5606\n midr2_sf = yes\n jedec_did = 0x2016\n", s, false},
      {"midr = 0x5606\n midr2_sf = yes\n sector_arch = 0x100\n fam_id = 0x180\n", s, true},  // the low 8 bits
      {"midr = 0x5606\n midr2_sf = yes\n fam_id = 0x81\n", s, false},
      {"midr2_sf = yes\n", s, false},
      {"midr2_sf = yes\n", state(0xFFFF, 1, 0, 0, 0), true},  // no midr compares with 0xFFFF
  };
  for (const RuleRow& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r));
    // The attributes are wrapped in a chip block as its single entry e, the shape a database file
    // has.
    AttributeNode* entry = load(std::string("mpc560xs_spi_chips {\n e {\n ") + r.entry + "}\n}\n")
                               ->findChild2("mpc560xs_spi_chips", "e");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(chip_entry_matches(*entry, r.state), r.matches);
  }
}

TEST_F(ChipFile, AMissingRequiredRuleWarnsAndTheRulesStopAtTheFirstThatFails) {
  // Each entry lacks one attribute: nomidr has no midr, and wrongmidr has no midr2_sf but a midr
  // that does not match. The second can stay silent only if midr is judged first.
  AttributeNode* chips = load("mpc560xs_spi_chips {\n nomidr { midr2_sf = yes }\n wrongmidr { midr = 1 }\n}\n")
                             ->findChild("mpc560xs_spi_chips");
  MessageCapture capture;
  const MPC560xS_SPIFlash_ArchInfo s = state(0x5606, 1, 0, 0, 0);
  EXPECT_FALSE(chip_entry_matches(*chips->findChild("nomidr"), s));
  EXPECT_TRUE(warned(capture, "is missing required") && warned(capture, "\"midr\"")) << testing::PrintToString(capture.lines);
  // Emptied so that the warning about nomidr is not counted against the next entry.
  capture.lines.clear();
  EXPECT_FALSE(chip_entry_matches(*chips->findChild("wrongmidr"), s));
  EXPECT_TRUE(capture.lines.empty()) << "midr2_sf is not looked at once midr failed";
}

// ---- Geometry -----------------------------------------------------------------------

TEST(ChipSize, TextsInCNotationWithKbAndMb) {
  // The prefix picks the base as in C, so "010" is octal 8, and "0x2MB" is 2 * 1048576. A blank
  // may stand before the suffix. Lower-case "kb" is no suffix, which leaves "4kb" at 4, and a
  // suffix without digits gives 0.
  const struct {
    const char* text;
    int64_t size;
  } rows[] = {{"64KB", 65536}, {"0x10000", 65536}, {"2MB", 2097152}, {"010", 8}, {"4096", 4096},
              {"1 KB", 1024},  {"0x2MB", 2097152}, {"KB", 0},         {"4kb", 4}};
  for (const auto& r : rows) EXPECT_EQ(chip_size_from_text(r.text), r.size) << r.text;
}

struct GeometryRow {
  const char* what;
  const char* geometry;  // the region entries
  BankLayout bank;
  // The values of a region are its index, offset, first block, block count, block size, validity
  // and page size, in the order in which set_ebr sends them. When the geometry is refused, these
  // are the regions planned before that point.
  std::vector<ChipRegion> regions;
  bool complete;
  const char* warning;  // part of the warning, or "" for none
};

void PrintTo(const GeometryRow& r, std::ostream* os) { *os << r.what; }

TEST_F(ChipFile, RegionsFromGeometry) {
  // The base, then the device width and the chip width in bits. Equal widths leave block sizes as
  // the file gives them.
  const BankLayout byte_wide{0x20000000, 8, 8};
  // In the first row 16 blocks of 4 KiB end at 0x10000, just where b starts (0x20010000 less the
  // base). The gap is empty, yet it still takes index 1 and block 16, so b begins at block 17. In
  // the width row 16 / 8 = 2 chips turn 64 KiB into 0x20000. The row out of order has b at 0xF000,
  // below the 0x10000 where a ends. In the row of offsets past 32 bits a itself is kept, and b is
  // refused because a's end no longer fits.
  const GeometryRow rows[] = {
      {"a gap region of size 0 before an addressed region",
       "a { count = 16\n size = \"4KB\"\n page_bytes = 256 }\n b { address = 0x20010000\n count = 8\n size = 65536 }",
       byte_wide,
       {{0, 0, 0, 16, 4096, true, 256}, {1, 0x10000, 16, 1, 0, false, 0}, {2, 0x10000, 17, 8, 65536, true, 0}},
       true,
       ""},
      {"a gap region over the room before an addressed region",
       "a { address = 0x20100000\n count = 2\n size = \"1MB\"\n valid = no }",
       byte_wide,
       {{0, 0, 0, 1, 0x100000, false, 0}, {1, 0x100000, 1, 2, 0x100000, false, 0}},
       true,
       ""},
      {"two chips side by side double every block", "a { count = 4\n size = \"64KB\" }", {0x80000000, 16, 8},
       {{0, 0, 0, 4, 0x20000, true, 0}}, true, ""},
      {"chip bits 0 take the size once", "a { count = 4\n size = \"64KB\" }", {0x80000000, 16, 0},
       {{0, 0, 0, 4, 0x10000, true, 0}}, true, ""},
      {"out of order", "a { count = 16\n size = \"4KB\" }\n b { address = 0x2000F000\n count = 1\n size = 4096 }",
       byte_wide, {{0, 0, 0, 16, 4096, true, 0}}, false, "cannot process geometry entries out of order"},
      {"a device narrower than its chips", "a { count = 4\n size = 4096 }", {0, 8, 16}, {}, false,
       "narrower than its chips"},
      {"a region without a count", "a { count = 2\n size = 4096 }\n b { size = 4096 }", byte_wide,
       {{0, 0, 0, 2, 4096, true, 0}}, false, "without a block count and size"},
      {"a region without a size", "a { count = 2 }", byte_wide, {}, false, "without a block count and size"},
      {"offsets past 32 bits", "a { count = 0x7FFFFFFF\n size = \"1MB\" }\n b { count = 1\n size = 1 }", byte_wide,
       {{0, 0, 0, 0x7FFFFFFF, 0x100000, true, 0}}, false, "does not fit"},
      {"a block size past 32 bits", "a { count = 1\n size = \"4096MB\" }", byte_wide, {}, false, "does not fit"},
  };
  for (const GeometryRow& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r));
    AttributeNode* geometry = load(std::string("geometry {\n") + r.geometry + "\n}\n")->findChild("geometry");
    // Stops the row here, since the node is dereferenced below.
    ASSERT_NE(geometry, nullptr);
    MessageCapture capture;
    std::vector<ChipRegion> regions;
    EXPECT_EQ(plan_chip_geometry(*geometry, r.bank, 0, regions), r.complete);
    // Compared for refused rows too: what was planned before the bad entry must stay, and nothing
    // may be added for the entry itself.
    EXPECT_EQ(regions, r.regions);
    // A row without an expected warning demands that nothing at all was reported, not merely no
    // warning.
    const bool as_expected = *r.warning ? warned(capture, r.warning) : capture.lines.empty();
    EXPECT_TRUE(as_expected) << testing::PrintToString(capture.lines);
  }
}

// ---- Lookups ------------------------------------------------------------------------

struct Lookup {
  uint32_t device_detected;
  uint32_t algorithms_selected;
  uint32_t geometry_selected;
};

// Runs lookups through the server with SimHost answering its requests. The chip database is a
// global that outlives a lookup, so it is dropped before and after each test; otherwise one test
// would be answered from another's files.
class ChipLookup : public stp_test::CallStateTest, protected ScratchDir {
 protected:
  void SetUp() override {
    CallStateTest::SetUp();
    forget();
    // The host is attached to the peer before the negotiation starts.
    host = std::make_unique<SimHost>(j.peer, target_sim::default_config());
    j.negotiate();
  }
  void TearDown() override {
    forget();
    CallStateTest::TearDown();
  }
  static void forget() {
    delete chipDatabase;
    // A pointer left in place would make the next lookup use the deleted database.
    chipDatabase = nullptr;
  }
  void setState(const MPC560xS_SPIFlash_ArchInfo& s) {
    // The state reaches the server through the bank's words, as it would after detection, and not
    // as a field of the lookup request.
    host->bank.arch_info.assign(s.words.begin(), s.words.end());
  }
  MPC560xS_SPIFlash_ArchInfo stored() const {
    MPC560xS_SPIFlash_ArchInfo s;
    // Bounded by both sizes: if the bank holds fewer words than the state, the rest keep their
    // initial value.
    for (size_t i = 0; i < s.words.size() && i < host->bank.arch_info.size(); ++i) s.words[i] = host->bank.arch_info[i];
    return s;
  }
  // A null directory is one the request does not name. geometry_in is the value that
  // geometry_selected keeps when the matching entry has no geometry or no entry matches.
  Lookup find(const char* userdir, const char* sitedir, const char* sitedefaultdir, bool geometry_in = false) {
    const wirepeer::AsciiBody body =
        sendRequest(j.peer, "find_chip_in_db", findChipFields(userdir, sitedir, sitedefaultdir, geometry_in));
    // A missing field reads as 0xEE, which is neither of the two answers, so it cannot pass for a
    // 0.
    return Lookup{body.u32("device_detected").value_or(0xEE), body.u32("algorithms_selected").value_or(0xEE),
                  body.u32("geometry_selected").value_or(0xEE)};
  }
  std::vector<std::string> ebr() const {
    std::vector<std::string> out;
    // Cuts off the request's name and handles and keeps the text from "i:" on, which can then be
    // compared with what region() builds.
    for (const std::string& r : host->requests("set_ebr")) out.push_back(r.substr(r.find(" i:") + 1));
    return out;
  }
  static std::string region(int32_t i, int32_t offset, int32_t first, int32_t count, int32_t size, bool valid,
                            int32_t page) {
    // Built with the peer's own writer, so the number format matches that of the captured
    // requests. The order of the fields matters because whole texts are compared.
    return AsciiWriter()
        .putInt("i", i)
        .putInt("offset", offset)
        .putInt("first_block", first)
        .putInt("block_count", count)
        .putInt("block_size", size)
        .putInt("valid", valid)
        .putInt("page_bytes", page)
        .text();
  }
  // The complete request, handles included, for the tests that check the error and verbose_only
  // flags and not just the printed text.
  std::string printString(const char* text, bool error, bool verbose_only) {
    return AsciiWriter()
        .token("print_string")
        .putInt64("ti", SimHost::kTi)
        .putInt("bank", 0)
        .putString("str", text)
        .putInt("error", error)
        .putInt("verbose_only", verbose_only)
        .text();
  }

  // Declared before the host, which is built on this object's peer, so that the host is destroyed
  // first.
  flash_test::Mpc560xsWithPeer j;
  std::unique_ptr<SimHost> host;
};

TEST_F(ChipLookup, UserThenSiteDefaultIntoOneTreeWithTheLaterValuesAndTheSetEbrCalls) {
  setState(state(0x5606, 1, 0x53, 0x01, 0x0216, 0x00, 0x80));
  host->bank.base = 0x20000000;
  const std::string user = kAttrFixtures + "/user";
  const std::string sitedefault = kAttrFixtures + "/sitedefault";
  // The site directory does not exist and must be passed over without harm to the other two.
  const Lookup r = find(user.c_str(), path("nosite").c_str(), sitedefault.c_str());
  EXPECT_EQ(r.device_detected, 1u);
  EXPECT_EQ(r.algorithms_selected, 1u);
  EXPECT_EQ(r.geometry_selected, 1u);
  EXPECT_EQ(host->requests("print_string"),
            std::vector<std::string>{printString("Detected MPC5606S SPI Flash Module\n", false, false)});
  EXPECT_EQ(stored().qspi_reg_base(), 0xC3FA0000u) << "the site default replaced the user's value";
  // The regions join up: 126 blocks of 0x10000 from offset 0x10000 end at 0x7F0000, where the
  // reserved region starts, and 17 + 126 gives its first block, 143. Its single block ends at
  // 0x800000, that is 8 MiB.
  EXPECT_EQ(ebr(), (std::vector<std::string>{region(0, 0, 0, 16, 4096, true, 256),
                                             region(1, 0x10000, 16, 1, 0, false, 0),
                                             region(2, 0x10000, 17, 126, 65536, true, 256),
                                             region(3, 0x7F0000, 143, 1, 65536, false, 0)}))
      << "the gap before main, main's count from the site default, its reserved region last";
  const std::vector<std::string> steps = host->steps();
  EXPECT_EQ(steps.front(), "get_bi");
  // The state is written back only after the regions have been sent.
  EXPECT_EQ(steps.back(), "set_arch_info");
}

TEST_F(ChipLookup, TheFirstMatchingEntryInFileOrderIsUsed) {
  // The entry called other stands first but fails on midr, while first and second both match, so
  // only the order in the file decides between them.
  write("u/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n"
        " other { midr = 0x5604\n midr2_sf = 0\n cpu_name = \"MPC5604S\" }\n"
        " first { midr = 0x5606\n midr2_sf = 0\n cpu_name = \"first\"\n qspi_reg_base = 0xFFFA4000 }\n"
        " second { midr = 0x5606\n midr2_sf = 0\n cpu_name = \"second\" }\n"
        "}\n");
  // Read after the user's file. Its third matches too but joins the tree behind the existing
  // entries, and the dotted name changes a value inside second. Neither may displace first.
  write("d/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n third { midr = 0x5606\n midr2_sf = 0\n cpu_name = \"third\" }\n"
        " second.cpu_name = \"second, renamed\"\n}\n");
  setState(state(0x5606, 0, 0x53, 0x01, 0x0216));
  // geometry_in is passed as 1 so that the 1 in the reply can be told from a default of 0.
  const Lookup r = find(path("u").c_str(), nullptr, path("d").c_str(), true);
  EXPECT_EQ(r.device_detected, 1u);
  EXPECT_EQ(r.geometry_selected, 1u) << "no geometry block: geometry_in stays";
  EXPECT_EQ(host->printed, std::vector<std::string>{"Detected first SPI Flash Module\n"});
  EXPECT_EQ(stored().qspi_reg_base(), 0xFFFA4000u);
  EXPECT_TRUE(ebr().empty());
}

TEST_F(ChipLookup, AnEntryWithoutCpuNameIsUsedSilentlyAndNoMatchLeavesTheState) {
  write("u/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n anon { midr = 0x5606\n midr2_sf = 0\n geometry { all { count = 2\n size = 4096 } } }\n}\n");
  setState(state(0x5606, 0, 0x53, 0x01, 0x0216));
  const Lookup used = find(path("u").c_str(), nullptr, nullptr);
  // device_detected follows the name and not the match: the entry is used and its geometry sent,
  // but with no cpu_name there is nothing to announce.
  EXPECT_EQ(used.device_detected, 0u);
  EXPECT_EQ(used.geometry_selected, 1u);
  EXPECT_TRUE(host->printed.empty());
  EXPECT_EQ(ebr(), std::vector<std::string>{region(0, 0, 0, 2, 4096, true, 0)});

  // Emptied so that the count of set_arch_info requests at the end covers the second lookup alone.
  host->trace.clear();
  const MPC560xS_SPIFlash_ArchInfo unknown = state(0x5601, 0, 0, 0xC2, 0x2016);
  setState(unknown);
  // No directories are needed here, because the database of the first lookup is still held; the
  // 0x5601 state simply matches nothing in it.
  const Lookup none = find(nullptr, nullptr, nullptr);
  EXPECT_EQ(none.device_detected, 0u);
  EXPECT_EQ(none.geometry_selected, 0u) << "geometry_in";
  EXPECT_TRUE(host->printed.empty());
  EXPECT_EQ(stored().words, unknown.words);
  EXPECT_EQ(host->requests("set_arch_info").size(), 1u) << "written back unchanged";
}

TEST_F(ChipLookup, NoFileOrNoChipBlockWarnsTheUserAndStoresNothing) {
  const std::string expected = printString("Warning: No chip definitions found for MPC560xS SPI flash\n", true, false);
  setState(state(0x5606, 0, 0x53, 0x01, 0x0216));
  EXPECT_EQ(find(path("none1").c_str(), "", nullptr).device_detected, 0u);
  EXPECT_EQ(host->requests("print_string"), std::vector<std::string>{expected});
  // Unlike a lookup that finds a database but no match, which writes the state back unchanged,
  // this one ends before any write.
  EXPECT_TRUE(host->requests("set_arch_info").empty());

  // Starts the second half afresh, so that the file written next is really read.
  forget();
  host->trace.clear();
  // The file is found and its entry would match, but the block has another name, which must count
  // the same as having no file.
  write("u/flash/flash_chips_mpc560xs_spi.odb", "mpc5605_spi_chips {\n e { midr = 0x5606\n midr2_sf = 0 }\n}\n");
  EXPECT_EQ(find(path("u").c_str(), nullptr, nullptr).device_detected, 0u);
  EXPECT_EQ(host->requests("print_string"), std::vector<std::string>{expected});
  EXPECT_TRUE(host->requests("set_arch_info").empty());
}

TEST_F(ChipLookup, TheDatabaseOfTheFirstLookupServesTheLaterOnes) {
  write("a/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n e { midr = 0x5606\n midr2_sf = 0\n cpu_name = \"from a\" }\n}\n");
  write("b/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n e { midr = 0x5606\n midr2_sf = 0\n cpu_name = \"from b\" }\n}\n");
  setState(state(0x5606, 0, 0x53, 0x01, 0x0216));
  // The first lookup decides what is held. After it, the file in a is emptied and the request
  // names b, and neither change may show: both lookups print the name from a.
  find(path("a").c_str(), nullptr, nullptr);
  write("a/flash/flash_chips_mpc560xs_spi.odb", "mpc560xs_spi_chips {\n}\n");
  find(path("b").c_str(), nullptr, nullptr);
  EXPECT_EQ(host->printed, (std::vector<std::string>{"Detected from a SPI Flash Module\n", "Detected from a SPI Flash Module\n"}));
}

TEST_F(ChipLookup, RefusedGeometryLeavesItUnselected) {
  write("u/flash/flash_chips_mpc560xs_spi.odb",
        "mpc560xs_spi_chips {\n e { midr = 0x5606\n midr2_sf = 0\n"
        " geometry { a { count = 2\n size = 4096 }\n b { size = 4096 } } }\n}\n");
  setState(state(0x5606, 0, 0x53, 0x01, 0x0216));
  MessageCapture capture;
  // geometry_in is 1 here, so the 0 shows that a refused geometry clears the selection, whereas an
  // entry with no geometry leaves it alone.
  EXPECT_EQ(find(path("u").c_str(), nullptr, nullptr, true).geometry_selected, 0u);
  // Regions are not taken back when a later one is refused: a has already gone out when b turns
  // out to have no count.
  EXPECT_EQ(ebr(), std::vector<std::string>{region(0, 0, 0, 2, 4096, true, 0)}) << "the regions before it stay sent";
  EXPECT_TRUE(warned(capture, "without a block count and size"));
}

// ---- The sample database ------------------------------------------------------------

class SampleChipDatabase : public stp_test::CallStateTest {};

TEST_F(SampleChipDatabase, CoversTheSimulatorsPartsAsDetectionLeavesThem) {
  const struct {
    target_sim::Part part;
    bool needs_setup;
    uint64_t base;
    // The lookup has to find the part from what detection stored, with or without the setup step,
    // so both mpc560x rows expect the same text.
    const char* detected;
  } cases[] = {
      {target_sim::Part::mpc560x, false, 0x80000000, "Detected MPC5606S SPI Flash Module\n"},
      {target_sim::Part::mpc560x, true, 0x80000000, "Detected MPC5606S SPI Flash Module\n"},
      {target_sim::Part::other, false, 0x80000000, "Detected MPC5634M SPI Flash Module\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detected);
    // Each case starts without a database, so the shipped file is read anew every time.
    delete chipDatabase;
    chipDatabase = nullptr;
    // Declared before the host, which keeps a pointer to it, and so destroyed after it.
    FakeClock clock;
    flash_test::Mpc560xsWithPeer j;
    target_sim::Config config = target_sim::default_config(c.part);
    config.needs_setup = c.needs_setup;
    SimHost host(j.peer, config);
    host.clock = &clock;
    j.negotiate();
    // Detection must come first: it leaves the state in the host's bank, and the lookup identifies
    // the part from that.
    ASSERT_EQ(sendRequest(j.peer, "detect", flash_test::detectFields(c.base)).u32("detected"), 1u);
    // The shipped directory is given as the site default, with no user or site directory that
    // could replace its values.
    const wirepeer::AsciiBody found = sendRequest(
        j.peer, "find_chip_in_db", flash_test::findChipFields(nullptr, nullptr, FLASH_CONFIG_DIR, false));
    EXPECT_EQ(found.u32("device_detected"), 1u);
    EXPECT_EQ(found.u32("geometry_selected"), 1u);
    EXPECT_EQ(host.printed, std::vector<std::string>{c.detected});
    const std::vector<std::string> ebr = host.requests("set_ebr");
    // A single region also means that no gap was put before it, so its blocks start at the bank's
    // base.
    ASSERT_EQ(ebr.size(), 1u);
    EXPECT_NE(ebr[0].find("block_count:0x80 block_size:0x10000 valid:0x1 page_bytes:0x100"), std::string::npos)
        << ebr[0] << ": 128 blocks of 64 KiB, the simulator's 8 MiB flash";
    // Leaves the global empty for whichever test runs next.
    delete chipDatabase;
    chipDatabase = nullptr;
  }
}

}  // namespace
