// The target CPU classifier on the MPC560xS server's connection, with the
// wire peer as the host: it answers get_cpu_string with the row's text and
// target_regread from the row's registers, and records which registers
// were read.
#include "target_classifier.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

// Feeds classify_target a CPU text and two register values, and checks the class, the sub-variant
// and the registers it asked for. The fixture's handlers answer from its members cpu and registers
// at the moment of each request, and log register names in reads. A test therefore sets these
// members before each call, and one negotiated connection serves the whole table.
struct Row {
  const char* cpu;
  uint32_t ram_vle;
  uint32_t id_reg;
  TargetArchClass arch_class;
  int32_t sub;
  const char* reads;  // registers read, in order, joined by ','
};

// RAM_VLE is printed because the two id1048 rows, like the two POWERPC rows, share their text and
// differ only in that value.
void PrintTo(const Row& r, std::ostream* os) { *os << '"' << r.cpu << "\" RAM_VLE " << r.ram_vle; }

class Classifier : public stp_test::CallStateTest {
 protected:
  void SetUp() override {
    CallStateTest::SetUp();
    j.negotiate();
    j.peer.handle("get_cpu_string", [this](const wirepeer::Packet&, wirepeer::Packet* out) {
      out->body = wirepeer::AsciiWriter().putString("cpu_string", cpu).bytes();
    });
    j.peer.handle("target_regread", [this](const wirepeer::Packet& in, wirepeer::Packet* out) {
      const std::string name = wirepeer::parseAscii(in.text()).string("regname").value_or("?");
      // Joins the names in the order asked, with no leading comma; the string stays empty when no
      // register is read, which is what most rows expect.
      reads += (reads.empty() ? "" : ",") + name;
      wirepeer::AsciiWriter w;
      w.beginStruct("einfo").putInt("id", 0).putString("str", std::nullopt).endStruct();
      // A name missing from the map is inserted by the lookup and answered as 0.
      out->body = w.putInt64("val", registers[name]).bytes();
    });
    // classify_target is handed no endpoint, so the server is set here, once negotiated. TearDown
    // clears the pointer while j still exists, so it does not outlive the endpoint.
    currentFlashServer = j.endpoint.get();
  }
  void TearDown() override {
    currentFlashServer = nullptr;
    CallStateTest::TearDown();
  }

  flash_test::Mpc560xsWithPeer j;
  std::string cpu;
  std::map<std::string, uint32_t> registers;
  std::string reads;
};

// For id1048 the class is 1 when RAM_VLE is 0 and 2 when it is 1; the POWERPC row with 7 shows
// that other nonzero values count alike. For id1812 the ID register decides the sub-variant:
// 0x00040000 gives 5 and 0x00050000 gives 6. The id prefix must be lower case, while ARM7TDMI is
// recognised in capitals.
TEST_F(Classifier, ClassesAndSubVariantsFromTheCpuText) {
  const Row rows[] = {
      {"id0310", 0, 0, 3, 13, ""},
      {"id0307", 0, 0, 9, 13, ""},
      {"id0a26", 0, 0, 7, 13, ""},
      {"id0a27", 0, 0, 0, 13, ""},
      {"id1080", 1, 0, 2, 13, ""},
      {"id10ea", 0, 0, 2, 13, ""},
      {"id1048", 0, 0, 1, 2, "RAM_VLE"},
      {"id1048", 1, 0, 2, 2, "RAM_VLE"},
      {"id1024", 0, 0, 1, 8, "RAM_VLE"},
      {"id1050", 0, 0, 1, 8, "RAM_VLE"},
      {"id1100", 0, 0, 6, 13, ""},
      {"id1801", 0, 0, 9, 13, ""},
      {"id1802", 0, 0, 4, 1, ""},
      {"id1812", 0, 0x00040000, 4, 5, "ID"},
      {"id1812", 0, 0x00050000, 4, 6, "ID"},
      {"id181b", 0, 0, 4, 0, ""},
      {"id1821", 0, 0, 4, 9, ""},
      {"id1836", 0, 0, 4, 10, ""},
      {"id1843", 0, 0, 4, 12, ""},
      {"id1845", 0, 0, 4, 11, ""},
      {"id1899", 0, 0, 4, 13, ""},
      {"id2400", 0, 0, 5, 13, ""},
      {"id3200", 0, 0, 8, 13, ""},
      {"id4000", 0, 0, 9, 13, ""},
      {"id10ff,maj18,min25", 0, 0, 4, 7, ""},
      {"id12345", 0, 0, 9, 13, ""},  // low 16 bits: major 0x23
      {"ID1812", 0, 0, 9, 13, ""},
      {"idx", 0, 0, 9, 13, ""},
      {"Arm7tdmi-s", 0, 0, 4, 0, ""},
      {"ARM7TDMI", 0, 0, 4, 13, ""},
      {"arm920t-x", 0, 0, 4, 13, ""},
      {"Thumb", 0, 0, 4, 13, ""},
      {"POWERPC", 0, 0, 1, 13, "RAM_VLE"},
      {"POWERPC", 7, 0, 2, 13, "RAM_VLE"},
      {"PowerPC 755", 0, 0, 9, 13, ""},
      {"MIPS32_74K", 0, 0, 0, 13, ""},
      {"mips3", 0, 0, 9, 13, ""},
      {"BCM7115", 0, 0, 0, 13, ""},
      {"mcf5282", 0, 0, 3, 13, ""},
      {"ColdFire", 0, 0, 3, 13, ""},
      {"Blackfin-533", 0, 0, 5, 13, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r));
    cpu = r.cpu;
    registers = {{"RAM_VLE", r.ram_vle}, {"ID", r.id_reg}};
    // The log would otherwise carry the previous row's reads into this comparison.
    reads.clear();
    TargetArchClass arch_class = TARGET_ARCH_UNKNOWN;
    int32_t sub = TARGET_SUB_UNKNOWN;
    classify_target(1, arch_class, sub);
    EXPECT_EQ(arch_class, r.arch_class);
    EXPECT_EQ(sub, r.sub);
    EXPECT_EQ(reads, r.reads);
  }
}

// Both variables start with values the call could not leave by chance: the class must change from
// ARM to unknown, while 4 must survive.
TEST_F(Classifier, AnEmptyTextIsUnknownAndLeavesTheSubVariant) {
  cpu = "";
  TargetArchClass arch_class = TARGET_ARCH_ARM;
  int32_t sub = 4;
  classify_target(1, arch_class, sub);
  EXPECT_EQ(arch_class, TARGET_ARCH_UNKNOWN);
  EXPECT_EQ(sub, 4);
  EXPECT_EQ(reads, "");
}

TEST(HexDigit, DigitsAndLettersOfBothCases) {
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(is_hex_digit(c)) << c;
  // Mostly the characters next to the valid ranges: '/' and ':' around the digits, '@' and 'G'
  // around the capitals, '`' and 'g' around the small letters.
  for (char c : std::string("gG/:@`x -")) EXPECT_FALSE(is_hex_digit(c)) << c;
}

}  // namespace
