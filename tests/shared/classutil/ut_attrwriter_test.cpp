/*
 * Checks the writer of attribute trees in two ways: by its exact text, and by reading that text
 * back. The golden tests build a tree in memory, pass it through written, which captures the
 * output in a temporary stream, and compare it in the nested form with braces or the flat form
 * with dotted names. The round-trip table writes a tree to a file, reads it into a second
 * AttributeFile and compares the dumps, so it relies on the reader accepting what the writer
 * produces. The remaining tests cover name quoting, the header hook, the memory a deep tree takes
 * and failing output.
 */
#include "ut_attrwriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "attr_dump.h"
#include "config_messages.h"
#include "counting_hooks.h"
#include "ut_attrreader.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace {

using Lines = std::vector<std::string>;
using attrdump::dump;

// Returns what write puts on a stream. The rewind is needed between writing and reading the same
// stream, and it also starts the reading at the first byte.
std::string written(AttributeFile& file) {
  FILE* stream = std::tmpfile();
  EXPECT_TRUE(file.write(stream));
  std::string out;
  std::rewind(stream);
  // c is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(stream)) != EOF;) out += static_cast<char>(c);
  std::fclose(stream);
  return out;
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override { attrdump::useFixtureInstall(); }
  MessageRecorder m_messages;
  ScratchDir m_dir;
};

// The sample tree shared by several tests. The size needs 33 bits, so it has to be written as an
// int64. Changing anything here changes the golden texts of the nested and the flat form.
void portAndChip(AttributeNode& root) {
  root.addInt32("Port", 5000);
  root.addInt32("Pid", 1234);
  AttributeNode* chip = root.addChild("chip");
  chip->addString("id", "x");
  chip->addChild("geometry")->addInt64("size", 0x100000000LL);
}

// Each level is indented by four spaces. An int32 is written in decimal and an int64 in
// hexadecimal.
TEST_F(Writer, NestedFormGolden) {
  AttributeFile file("t", nullptr, false);
  portAndChip(file);
  EXPECT_EQ(written(file),
            "Port = 5000\n"
            "Pid = 1234\n"
            "chip {\n"
            "    id = \"x\"\n"
            "    geometry {\n"
            "        size = 0x100000000\n"
            "    }\n"
            "}\n");
}

// The flat form prints lists only as dots, so it does not carry their items. The files and text
// attributes are added after geometry but come out before it, because a node writes its attributes
// ahead of its blocks.
TEST_F(Writer, FlatFormGolden) {
  AttributeFile file("t", nullptr, false);
  portAndChip(file);
  file.findChild("chip")->addStringList("files", "a");
  file.findChild("chip")->addString("text", "l1\nl2 \"q\" $HOME");
  file.setFlatMode(true);
  EXPECT_EQ(written(file),
            "Port=5000\n"
            "Pid=1234\n"
            "chip.id=\"x\"\n"
            "chip.files=...\n"
            "chip.text=\"l1\\nl2 \\\"q\\\" \\$HOME\"\n"
            "chip.geometry.size=0x100000000\n");
}

// An int64 is written as its bits, so -1 gives sixteen f digits, which the reader turns back into
// -1. Every $ gets a back-slash, or the reader would expand it as a macro: the text \$ becomes
// \\\$, one escape for each of its characters. A null string is written like an empty one, and a
// block without a name starts with the bare brace.
TEST_F(Writer, ValuesNamesAndBlocksGolden) {
  AttributeFile file("t", nullptr, false);
  file.addInt32("neg", -5);
  file.addInt32List("il", -5);
  file.appendInt32Item("il", 7);
  file.addStringList("sl", "a");
  file.appendStringItem("sl", "b\"c");
  file.addString("empty", nullptr);
  file.addString("a b", "tab\there");
  file.addInt32("a_1", 1);
  file.addString("money", "$HOME ${X} \\$");
  file.addInt64("minus", -1);
  file.addChild("")->addInt32("in", 1);
  file.addChild("q'b");
  EXPECT_EQ(written(file),
            "neg = -5\n"
            "il = { -5, 7 }\n"
            "sl = { \"a\", \"b\\\"c\" }\n"
            "empty = \"\"\n"
            "\"a b\" = \"tab\\there\"\n"
            "a_1 = 1\n"
            "money = \"\\$HOME \\${X} \\\\\\$\"\n"
            "minus = 0xffffffffffffffff\n"
            "{\n"
            "    in = 1\n"
            "}\n"
            "\"q\\'b\" {\n"
            "}\n");
}

// What the reader rejects is not written: an attribute without a name and
// an empty list.
TEST_F(Writer, LeavesOutWhatCannotBeReadBack) {
  AttributeFile file("t", nullptr, false);
  file.addInt32("", 1);
  file.addInt32("kept", 2);
  file.addInt32("l", 0);
  // Assigning null turns the number into a list without items. Written out it would be l = { },
  // which the reader refuses as a parse error.
  file.assignStringList("l", nullptr);
  file.addInt32("m", 0);
  file.assignInt32List("m", nullptr);
  EXPECT_EQ(written(file), "kept = 2\n");
}

// Adding a list under a name already in use makes a second attribute. Looking the items up by name
// would find the first list twice and print "first" on both lines, so they must come from the
// attribute being written.
TEST_F(Writer, ListItemsComeFromTheAttributeItself) {
  AttributeFile file("t", nullptr, false);
  file.addStringList("l", "first");
  file.addStringList("l", "second");
  file.addInt32List("i", 1);
  file.addInt32List("i", 2);
  EXPECT_EQ(written(file), "l = { \"first\" }\nl = { \"second\" }\ni = { 1 }\ni = { 2 }\n");
  EXPECT_TRUE(m_messages.take().empty());
}

// A plain name and the empty one come back without quotes; a dot, blank, quote, $ or line end
// forces quotes and, except for the dot and the blank, an escape.
TEST_F(Writer, QuoteName) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"a_1", "a_1"}, {"", ""}, {"a b", "\"a b\""}, {"a'\"\\", "\"a\\'\\\"\\\\\""},
               {"x.y", "\"x.y\""}, {"$v", "\"\\$v\""}, {"l\n", "\"l\\n\""}};
  for (const Case& c : cases) {
    char* quoted = AttributeFile::quoteName(c.name);
    EXPECT_STREQ(quoted, c.want) << c.name;
    // The caller owns the result and frees it with gen_hook_free, also when the name needed no
    // quoting.
    gen_hook_free(quoted);
  }
  EXPECT_EQ(AttributeFile::quoteName(nullptr), nullptr);
}

struct HeaderLog {
  std::vector<std::string> calls;
};

TEST_F(Writer, HeaderHookSeesEveryBlock) {
  HeaderLog log;
  FileAccessHooks hooks;
  // The first argument comes back to the hook as user, so the lambda needs no capture and can
  // still reach the log.
  hooks.set(&log, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            [](void* user, FILE* stream, const char* prefix, bool flat) {
              static_cast<HeaderLog*>(user)->calls.push_back(std::string(prefix ? prefix : "(null)") +
                                                             (flat ? " flat" : " nested"));
              std::fputs("# header\n", stream);
            });
  AttributeFile file("t", &hooks, false);
  file.addChild("a")->addChild("b");
  EXPECT_EQ(written(file), "# header\n# header\na {\n# header\n    b {\n    }\n}\n");
  file.setFlatMode(true);
  written(file);
  // The hook runs once for the file with a null prefix, then before each block with the prefix of
  // the enclosing level: four spaces for b in the nested form, the path "a" in the flat form. The
  // log holds both writes, as it is not cleared in between.
  EXPECT_EQ(log.calls, (Lines{"(null) nested", " nested", "     nested", "(null) flat", " flat", "a flat"}));
}

// The indentation (the dotted path in the flat form) is held once, not
// copied for every level: the memory a write asks for grows with the depth,
// not with its square (1000 levels of copies would ask for megabytes). The
// deepest tree a read may make reads back.
TEST_F(Writer, DeepNestingTakesMemoryInProportionToTheDepth) {
  AttributeFile file("t", nullptr, false);
  AttributeNode* node = &file;
  for (int i = 0; i < UT_ATTR_MAX_BLOCK_DEPTH; ++i) node = node->addChild("b");
  node->addInt32("x", 7);
  for (bool flat : {false, true}) {
    file.setFlatMode(flat);
    std::string path = m_dir.path(flat ? "flat.cfg" : "deep.cfg");
    FILE* stream = std::fopen(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // CountingHooks lives only around the write, so opening the file and the later read are not
    // counted. Copies of the indentation for 1000 levels would take 4 + 8 + ... + 4000 = 2002000
    // bytes, far above the limit of 262144.
    uint64_t asked = 0;
    {
      CountingHooks hooks;
      EXPECT_TRUE(file.write(stream));
      asked = hooks.bytes;
    }
    // Closing flushes the stream; before that the file may lack its last part and the read below
    // would fail.
    std::fclose(stream);
    EXPECT_LT(asked, 256u * 1024) << flat;
    AttributeFile back("t", nullptr, false);
    // The reader must be in the same form as the writer was.
    back.setFlatMode(flat);
    EXPECT_TRUE(back.readFile(path.c_str())) << flat;
    AttributeNode* deepest = &back;
    for (int i = 0; i < UT_ATTR_MAX_BLOCK_DEPTH && deepest; ++i) deepest = deepest->findChild("b");
    ASSERT_NE(deepest, nullptr) << flat;
    // The flat form reads its values back as texts.
    if (flat) {
      EXPECT_STREQ(deepest->getString("x", nullptr), "7");
    } else {
      EXPECT_EQ(deepest->getInt32("x", 0), 7);
    }
  }
  // x lies inside UT_ATTR_MAX_BLOCK_DEPTH blocks, so it has four spaces for each. The leading line
  // end makes the match exact: one space more would not be found.
  EXPECT_NE(m_dir.read("deep.cfg").find("\n" + std::string(4 * UT_ATTR_MAX_BLOCK_DEPTH, ' ') + "x = 7\n"),
            std::string::npos);
}

TEST_F(Writer, PortFileWrittenAndReadBack) {
  std::string path = m_dir.path("svc");
  {
    AttributeFile file("Service Router", nullptr, false);
    file.addInt32("Port", 5000);
    file.addInt32("Pid", 4321);
    ASSERT_TRUE(file.writeFile(path.c_str()));
  }
  EXPECT_EQ(m_dir.read("svc"), "Port = 5000\nPid = 4321\n");
  AttributeFile back("Service Router", nullptr, false);
  ASSERT_TRUE(back.readFile(path.c_str()));
  EXPECT_EQ(back.getRequiredInt32("Port", -1), 5000);
  EXPECT_EQ(back.getRequiredInt32("Pid", -1), 4321);
  // Shows that the required lookups above found their values without a complaint.
  EXPECT_TRUE(m_messages.take().empty());
}

TEST_F(Writer, WriteFileFailures) {
  AttributeFile file("t", nullptr, false);
  // Too long to wait in an ordinary stdio buffer, so the error of a full device shows up while
  // writing.
  file.addString("s", std::string(70000, 'x').c_str());
  EXPECT_FALSE(file.writeFile(m_dir.path("no/such/dir/out").c_str()));
  EXPECT_TRUE(m_messages.take().empty()) << "an unopenable stream fails silently";
  // On Linux this device opens normally and fails every write for lack of space. Unlike a failed
  // open, this is reported.
  EXPECT_FALSE(file.writeFile("/dev/full"));
  EXPECT_EQ(m_messages.take(), (Lines{"error: failed when writing /dev/full"}));
}

// Round trip: write the nested form, read it back with integer lists, and
// compare dumps; a case without an expected dump must come back unchanged.
struct RoundTrip {
  const char* title;
  // Receives the root of the tree, which is the AttributeFile itself seen as a node.
  std::function<void(AttributeNode&)> build;
  Lines expected;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.title; }

class WriterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTrip, ReadsBackToTheSameTree) {
  attrdump::useFixtureInstall();
  const RoundTrip& c = GetParam();
  ScratchDir dir;
  AttributeFile file("out", nullptr, false);
  c.build(file);
  ASSERT_TRUE(file.writeFile(dir.path("out.cfg").c_str()));
  AttributeFile back("in", nullptr, false);
  // Needed for the rows with integer lists, since the reader refuses { -5, 0 } by default.
  back.setIntegerLists(true);
  MessageRecorder messages;
  EXPECT_TRUE(back.readFile(dir.path("out.cfg").c_str())) << dir.read("out.cfg");
  EXPECT_TRUE(messages.take().empty());
  EXPECT_EQ(dump(&back), c.expected.empty() ? dump(&file) : c.expected) << dir.read("out.cfg");
}

// Rows with an expected dump are those where the text cannot carry the difference: the width of a
// small int64, a null string, and equal names, which the reader replaces or merges.
const RoundTrip kRoundTrips[] = {
    {"PortFile", [](AttributeNode& r) { portAndChip(r); }, {}},
    {"Integers",
     [](AttributeNode& r) {
       r.addInt32("min", INT32_MIN);
       r.addInt32("max", INT32_MAX);
       r.addInt32("neg", -5);
       r.addInt64("wide", 0x123456789ALL);
       r.addInt64("wneg", -0x100000000LL);
       // Its sixteen hexadecimal digits do not fit 32 bits, so it returns as an int64, unlike the
       // 7 further down.
       r.addInt64("all", -1);
     },
     {}},
    {"Lists",
     [](AttributeNode& r) {
       r.addInt32List("i", -5);
       r.appendInt32Item("i", INT32_MIN);
       r.appendInt32Item("i", 0);
       // A list with one empty string is not an empty list, so it is written and read back.
       r.addStringList("s", "");
       // The comma and the brace are inside quotes and must not end the item or the list.
       r.appendStringItem("s", "a, b }");
     },
     {}},
    {"AwkwardTexts",
     [](AttributeNode& r) {
       r.addString("s", "line\nfeed\ttab \"dq\" 'sq' back\\slash # hash ; semi");
       r.addString("m", "$HOME ${__TOOLS_DIR__} $__DIR__ $ ${");
       // The blank after \x1b ends the escape; a following e would be taken as another hexadecimal
       // digit.
       r.addString("ctl", "\x01\x02\x03\x07\x08\x0b\x0c\r\x1b end");
       r.addString("e", "");
       // The last back-slash must be doubled, or it would escape the closing quote.
       r.addString("bs", "ends in \\");
       r.addString("pct", "%define X 1");
     },
     {}},
    {"AwkwardNames",
     [](AttributeNode& r) {
       r.addInt32("a b", 1);
       // Without quotes this would be read as attribute y in a block x.
       r.addInt32("x.y", 2);
       r.addInt32("$v", 3);
       r.addInt32("0x10", 4);
       r.addInt32("l\nf", 5);
       r.addChild("b l{o}ck")->addInt32("in", 6);
       r.addChild("${X}")->addChild("#");
     },
     {}},
    {"NestedBlocks",
     [](AttributeNode& r) {
       AttributeNode* a = r.addChild("a");
       a->addInt32("x", 1);
       a->addChild("b")->addChild("c")->addString("deep", "yes");
       // Added after the block b but written before it; the dump also lists attributes first, so
       // both dumps agree.
       a->addInt32("y", 2);
       r.addChild("d");
       r.addChild("a2")->addChild("a")->addInt32("z", 3);
     },
     {}},
    {"UnnamedBlocks",
     [](AttributeNode& r) {
       r.addChild("")->addInt32("x", 1);
       // A null name comes back as an empty one, and the two dump alike.
       r.addChild(nullptr)->addChild("")->addInt32("y", 2);
     },
     {}},
    {"Int64ThatFitsComesBackAsInt32", [](AttributeNode& r) { r.addInt64("v", 7); }, {"v int32 7"}},
    {"NullTextComesBackEmpty", [](AttributeNode& r) { r.addString("v", nullptr); }, {"v str \"\""}},
    {"EqualNamesCollapseToTheLast",
     [](AttributeNode& r) {
       // Both lines are written with =, so when they are read the second replaces the first.
       r.addInt32("v", 1);
       r.addString("v", "two");
     },
     {"v str \"two\""}},
    {"DuplicateBlocksMerge",
     [](AttributeNode& r) {
       // Two blocks b are written, and the reader reopens the first one for the second.
       r.addChild("b")->addInt32("x", 1);
       r.addChild("b")->addInt32("y", 2);
     },
     {"block b", "b.x int32 1", "b.y int32 2"}},
};
INSTANTIATE_TEST_SUITE_P(Table, WriterRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
