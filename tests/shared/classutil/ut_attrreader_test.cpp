/*
 * Checks the attribute file reader by comparing a dump of the tree it builds, with a line for a
 * block or an attribute, against literal expectations. The syntax tables send their rows through
 * readText, which writes the text to a scratch file, reads it with the chosen options and returns
 * the result, the error flag, the dump and the recorded messages for one parameterized test to
 * compare. Behaviour that needs several files, includes, hooks or repeated reads uses the
 * ReaderFiles fixture, which keeps one scratch directory and one message recorder for a whole
 * test. Scratch paths are not known in advance, so messages and file lists are shortened to fixed
 * names before comparison. Both routes select the fixture install before they create an
 * AttributeFile.
 */
#include "ut_attrreader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "attr_dump.h"
#include "config_messages.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace {

using Lines = std::vector<std::string>;
using attrdump::dump;

const std::string kAttrFixtures = FLASH_FIXTURE_DIR "/config/attrfile";

// Bit flags, so a row can join several with |; applyOptions tests them one at a time.
enum Options { kNone = 0, kFlat = 1, kSizes = 2, kIntLists = 4 };

// Replaces every occurrence of path, searching again from the start after each replacement. The
// loop ends only if path is not empty and does not occur in as or get formed anew by it; the
// callers pass long scratch paths and the one-letter names F or D.
std::string shorten(std::string text, const std::string& path, const std::string& as) {
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path)) text.replace(at, path.size(), as);
  return text;
}

// The return value of the read and the error flag of the file are kept apart because they are
// separate answers: a later good read returns true while the flag stays set.
struct Outcome {
  bool ok;
  bool hadErrors;
  Lines tree;
  Lines messages;
};

// Sets all three modes, also those whose bit is clear, so kNone means strict reading with every
// option off.
void applyOptions(AttributeFile& file, int options) {
  file.setFlatMode(options & kFlat);
  file.setSizeSuffixes(options & kSizes);
  file.setIntegerLists(options & kIntLists);
}

// Reads the text as the file "F" (the messages name it so).
Outcome readText(const std::string& text, int options = kNone) {
  attrdump::useFixtureInstall();
  ScratchDir dir;
  dir.write("in.cfg", text);
  AttributeFile file("test", nullptr, false);
  applyOptions(file, options);
  // The recorder must exist before readFile runs, since the parse errors are reported during the
  // read and not returned by it.
  MessageRecorder recorder;
  Outcome out;
  out.ok = file.readFile(dir.path("in.cfg").c_str());
  out.hadErrors = file.hadErrors();
  out.tree = dump(&file);
  // Messages carry the full scratch path as it was given to readFile, so the same path has to be
  // used for the replacement.
  for (const std::string& m : recorder.take()) out.messages.push_back(shorten(m, dir.path("in.cfg"), "F"));
  return out;
}

std::string parseError(int line, const std::string& message) {
  return "error: \"F\", line " + std::to_string(line) + ": parse error: " + message;
}

// One row of a syntax table. When a read fails, tree still has to list what was stored before the
// error, because the reader keeps that part.
struct ReadCase {
  const char* title;
  const char* text;
  int options;
  Lines tree;
  Lines messages;  // empty: the read succeeds
};

// GoogleTest finds this by argument-dependent lookup and prints the title for a failing row;
// without it the row would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

// Success is derived from the row: no expected messages means that readFile returns true and
// hadErrors stays false, and one or more messages turn both around.
TEST_P(ReaderTable, DumpAndMessages) {
  const ReadCase& c = GetParam();
  Outcome out = readText(c.text, c.options);
  EXPECT_EQ(out.tree, c.tree);
  EXPECT_EQ(out.messages, c.messages);
  EXPECT_EQ(out.ok, c.messages.empty());
  EXPECT_EQ(out.hadErrors, !c.messages.empty());
}

// Values of the scalar forms. A number that fits 32 bits unsigned is stored as int32 with its bits
// kept, so 4294967295 becomes -1, while 4294967296 needs int64. With size suffixes 2048M is
// 2147483648, which still fits 32 bits and dumps as -2147483648; 4096M does not fit. A leading 0
// means octal: 010 is 8, and 09 stops at the 9 and gives 0. The += operator joins strings, but on
// a number it adds a second attribute of the same name, or replaces the number if the new value is
// a string.
const ReadCase kValueCases[] = {
    {"PlusOnNumberAppendsAnother", "x = 5\nx += 6\n", kNone, {"x int32 5", "x int32 6"}, {}},
    {"PlusOnStringConcatenates", "s = \"a\"\ns += \"b\"\n", kNone, {"s str \"ab\""}, {}},
    {"PlusStringOnNumberBecomesString", "s = 5\ns += \"t\"\nn += \"new\"\n", kNone, {"s str \"t\"", "n str \"new\""}, {}},
    {"AssignReplacesFirstInPlace", "a = 1\nb = 2\na = \"x\"\n", kNone, {"a str \"x\"", "b int32 2"}, {}},
    {"Int64WideningByDifferentReadings",
     "a = 4294967295\nb = 4294967296\nc = 0x80000000\nd = 0x100000000\ne = -0x100000000\nf = 18446744073709551615\n",
     kNone,
     {"a int32 -1", "b int64 4294967296", "c int32 -2147483648", "d int64 4294967296", "e int64 -4294967296",
      "f int64 -1"},
     {}},
    {"SizeSuffixes", "a = 4096M\nb = 2048M\nc = 4KB\nd = 3k\ne = 12abc\nf = 09\ng = 010\n", kSizes,
     {"a int64 4294967296", "b int32 -2147483648", "c int32 4096", "d int32 3072", "e int32 12", "f int32 0",
      "g int32 8"},
     {}},
    {"SuffixesNeedTheOption", "c = 4KB\nd = 1M\n", kNone, {"c int32 4", "d int32 1"}, {}},
    {"MinusAsItsOwnToken", "a = - 7\nb = -7\nc = -0\n", kNone, {"a int32 -7", "b int32 -7", "c int32 0"}, {}},
    {"MinusAtEndOfLine", "a = 1\nv = -\n7\n", kNone, {"a int32 1"}, {parseError(2, "unexpected end of line")}},
    {"BooleanWordsByPrefix",
     "a = On\nb = onward\nc = 1\nd = False\ne = none\nf = only\ng = offset\nh = TRUEST\ni = yesterday\nj = NO\n", kNone,
     {"a int32 1", "b int32 1", "c int32 1", "d int32 0", "e int32 0", "f int32 1", "g int32 0", "h int32 1",
      "i int32 1", "j int32 0"},
     {}},
    {"FalseMustBeWhole", "b = fals\n", kNone, {}, {parseError(1, "")}},
    {"FalseLongerIsNoBoolean", "b = falsehood\n", kNone, {}, {parseError(1, "")}},
    {"UnquotedWordIsAnError", "ok = 1\nw = abc\nnever = 2\n", kNone, {"ok int32 1"}, {parseError(2, "")}},
    {"FlatModeKeepsTexts", "w = abc\nn = 0x10\ns = \"q\\tq\"\nl = {\n", kFlat,
     {"w str \"abc\"", "n str \"0x10\"", "s str \"q\\tq\"", "l str \"{\""}, {}},
    {"EscapesInStrings", "s = \"a\\\"b\\\\c\\nd\\x41\\101\"\n", kNone, {"s str \"a\\\"b\\\\c\\ndAA\""}, {}},
    {"ValueOnTheNextLine", "x =\n  5\n", kNone, {"x int32 5"}, {}},
    {"SemicolonsSeparate", "a = 1; b = 2;;\n", kNone, {"a int32 1", "b int32 2"}, {}},
    {"QuotedNames", "\"a b\" = 1\n\"q.r\" { x = 1 }\n", kNone, {"a b int32 1", "block q.r", "q.r.x int32 1"}, {}},
};
// The title becomes part of the test name, so it may hold only letters, digits and underscores and
// must be unique within its table.
INSTANTIATE_TEST_SUITE_P(Values, ReaderTable, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The first item fixes the kind of a list, and integers are accepted only with kIntLists. Items
// are stored as they are read, so { 1, x } fails but leaves [1] behind. Line ends matter: the
// opening brace and a comma must have the next item on their own line, while a comma or the
// closing brace may begin a new one. With += the items are appended to a list of the same kind; a
// value of another kind is replaced.
const ReadCase kListCases[] = {
    {"StringList", "l = { \"a\", \"b\" }\n", kNone, {"l str_list [\"a\",\"b\"]"}, {}},
    {"IntList", "flags = { 1, -2, 0x10, - 3 }\n", kIntLists, {"flags int32_list [1,-2,16,-3]"}, {}},
    {"IntListNeedsTheOption", "flags = { 1 }\n", kNone, {}, {parseError(1, "expected a string")}},
    {"QuotedFirstItemIsAStringList", "l = { \"1\" }\n", kIntLists, {"l str_list [\"1\"]"}, {}},
    {"EmptyList", "l = { }\n", kNone, {}, {parseError(1, "expected a string")}},
    {"EmptyIntList", "l = { }\n", kIntLists, {}, {parseError(1, "expected an integer or string")}},
    {"LaterItemNotAnInteger", "l = { 1, x }\n", kIntLists, {"l int32_list [1]"}, {parseError(1, "expected an integer")}},
    {"MissingComma", "l = { \"a\" \"b\" }\n", kNone, {"l str_list [\"a\"]"}, {parseError(1, "expected '}'")}},
    {"BraceEndsItsLine", "l = {\n\"a\" }\n", kNone, {}, {parseError(1, "unexpected end of line")}},
    {"CommaEndsItsLine", "l = { \"a\",\n\"b\" }\n", kNone, {"l str_list [\"a\"]"}, {parseError(1, "unexpected end of line")}},
    {"CommaAndBraceMayBeginALine", "l = { \"a\"\n  , \"b\"\n}\nx = 1\n", kNone, {"l str_list [\"a\",\"b\"]", "x int32 1"}, {}},
    {"UnclosedAtEndOfInput", "l = { \"a\",\"b\"\n", kNone, {"l str_list [\"a\",\"b\"]"},
     {"error: \"F\", At end of source: parse error: expected '}'"}},
    {"PlusAppendsItemsOfTheSameKind", "l = { \"a\" }\nl += { \"b\", \"c\" }\ni = { 1 }\ni += { 2 }\n", kIntLists,
     {"l str_list [\"a\",\"b\",\"c\"]", "i int32_list [1,2]"}, {}},
    {"PlusOnOtherKindReplaces", "n = 5\nn += { \"c\" }\nm += { \"d\" }\nl = { \"x\" }\nl += { 7 }\n", kIntLists,
     {"n str_list [\"c\"]", "m str_list [\"d\"]", "l int32_list [7]"}, {}},
    {"AssignReplacesTheList", "l = { \"a\", \"b\" }\nl = { \"c\" }\n", kNone, {"l str_list [\"c\"]"}, {}},
};
INSTANTIATE_TEST_SUITE_P(Lists, ReaderTable, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.title); });

const ReadCase kBlockCases[] = {
    {"NestedBlocks", "blk {\n  x = 1\n  sub {\n    y = 2\n  }\n  z = 3\n}\nw = 4\n", kNone,
     {"w int32 4", "block blk", "blk.x int32 1", "blk.z int32 3", "block blk.sub", "blk.sub.y int32 2"}, {}},
    {"DottedTargetLastsToEndOfLine", "a.b = 1 c = 2\nd = 3\n", kNone,
     {"d int32 3", "block a", "a.b int32 1", "a.c int32 2"}, {}},
    {"DottedTargetCreatesEveryLevel", "a.b.c = 1\na.b.d = 2\n", kNone,
     {"block a", "block a.b", "a.b.c int32 1", "a.b.d int32 2"}, {}},
    {"BlockReopensByName", "blk {\n x = 1\n}\nblk {\n y = 2\n x = 3\n}\n", kNone,
     {"block blk", "blk.x int32 3", "blk.y int32 2"}, {}},
    {"UnnamedBlocksAreAlwaysNew", "{ a = 1 }\n{ b = 2 }\n", kNone, {"block ", "a int32 1", "block ", "b int32 2"}, {}},
    {"CloseKeepsTheLinesTarget", "outer {\n in.x = 1 } y = 2\nz = 3\n", kNone,
     {"z int32 3", "block outer", "block outer.in", "outer.in.x int32 1", "outer.in.y int32 2"}, {}},
    {"DottedBlockInsideOpenBlock", "a {\n b.c {\n x = 1\n }\n y = 2\n}\n", kNone,
     {"block a", "a.y int32 2", "block a.b", "block a.b.c", "a.b.c.x int32 1"}, {}},
    {"StrayClose", "x = 1\n}\ny = 2\n", kNone, {"x int32 1"}, {parseError(2, "unexpected '}'")}},
    {"UnclosedBlock", "blk {\n x = 1\n", kNone, {"block blk", "blk.x int32 1"},
     {"error: \"F\", At end of source: parse error: expected '}'"}},
    {"UnknownOperatorPair", "x -= 1\n", kNone, {}, {parseError(1, "unknown operator sequence \"-=\" ")}},
    {"UnknownOperatorSingle", "x * 2\n", kNone, {}, {parseError(1, "unknown operator sequence \"*")}},
    {"NameAloneOnItsLine", "x\n= 1\n", kNone, {}, {parseError(1, "unexpected end of line")}},
    {"EmptyName", "= 5\n", kNone, {}, {parseError(1, "empty attribute name")}},
    {"EmptyQuotedName", "\"\" = 5\n", kNone, {}, {parseError(1, "empty attribute name")}},
    {"EmptyValue", "x =\n", kNone, {}, {"error: \"F\", At end of source: parse error: empty attribute value"}},
    {"DoubleEqualsIsNoValue", "x == 1\n", kNone, {}, {parseError(1, "")}},
    {"CommentsAndContinuations", "# header\na = 1 # one\nb = \\\n  2\n", kNone, {"a int32 1", "b int32 2"}, {}},
};
INSTANTIATE_TEST_SUITE_P(Blocks, ReaderTable, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The members are constructed before SetUp and live until the test ends, so the recorder also
// catches messages from reads that a test does not look at closely. Call take() between reads
// whose messages must be judged apart.
class ReaderFiles : public ::testing::Test {
 protected:
  void SetUp() override { attrdump::useFixtureInstall(); }
  std::string path(const std::string& name) { return m_dir.path(name); }
  void write(const std::string& name, const std::string& text) { m_dir.write(name, text); }
  // Follows the linked list from its head, which gives the files in the order they were read, and
  // puts D for the scratch root so that the result can be compared with literals.
  Lines filesRead(const AttributeFile& file) {
    Lines out;
    for (const StringListNode* n = file.filesRead().head(); n; n = n->next)
      out.push_back(shorten(n->text.c_str(), m_dir.root().string(), "D"));
    return out;
  }
  ScratchDir m_dir;
  MessageRecorder m_messages;
};

// A file that cannot be opened sets the error flag but reports nothing, so the caller has to check
// the return value. The file is not listed as read either.
TEST_F(ReaderFiles, MissingFileFailsQuietly) {
  AttributeFile file("t", nullptr, false);
  EXPECT_FALSE(file.readFile(path("absent.cfg").c_str()));
  EXPECT_TRUE(file.hadErrors());
  EXPECT_TRUE(m_messages.take().empty());
  EXPECT_TRUE(filesRead(file).empty());
}

TEST_F(ReaderFiles, ADirectoryIsNoFileThatReadsAsEmpty) {
  m_dir.mkdir("dir.cfg");
  write("main.cfg", "a = 1\n%include \"dir.cfg\"\nb = 2\n");
  // The directory is refused with a warning; the include of it fails too.
  for (const auto& [name, messages] : {std::pair{"dir.cfg", 1u}, std::pair{"main.cfg", 2u}}) {
    AttributeFile file("t", nullptr, false);
    EXPECT_FALSE(file.readFile(path(name).c_str())) << name;
    EXPECT_TRUE(file.hadErrors()) << name;
    EXPECT_EQ(m_messages.take().size(), messages) << name;
  }
}

// The content of the included file lands where the include line stands, so b comes between a and
// c, and the including file is listed before the included one.
TEST_F(ReaderFiles, IncludedFilesAreReadAndListed) {
  write("main.cfg", "a = 1\n%include \"sub/inc.cfg\"\nc = 3\n");
  write("sub/inc.cfg", "b = 2\n");
  AttributeFile file("t", nullptr, false);
  EXPECT_TRUE(file.readFile(path("main.cfg").c_str()));
  EXPECT_EQ(dump(&file), (Lines{"a int32 1", "b int32 2", "c int32 3"}));
  EXPECT_EQ(filesRead(file), (Lines{"D/main.cfg", "D/sub/inc.cfg"}));
  EXPECT_FALSE(file.hadErrors());
}

// An include that cannot be read stops the input: the read must not answer
// success for a file it did not read to its end.
TEST_F(ReaderFiles, FailedIncludeFailsTheRead) {
  write("main.cfg", "a = 1\n%include \"nope.cfg\"\nb = 2\n");
  write("dir.cfg", "a = 1\n%include_many \"nodir/*.odb\"\nb = 2\n");
  for (const char* name : {"main.cfg", "dir.cfg"}) {
    AttributeFile file("t", nullptr, false);
    EXPECT_FALSE(file.readFile(path(name).c_str())) << name;
    EXPECT_TRUE(file.hadErrors()) << name;
    // The attribute read before the failing include stays in the tree; b on the line after it is
    // never reached.
    EXPECT_EQ(dump(&file), (Lines{"a int32 1"})) << name;
    EXPECT_FALSE(m_messages.take().empty()) << "the source reader names the include";
  }
}

TEST_F(ReaderFiles, RefusedReadSucceedsWithoutReading) {
  write("main.cfg", "a = 1\n");
  FileAccessHooks hooks;
  // For the file named in readFile itself the hook is called with a null including name and depth
  // 0, so this lambda returns false and refuses main.cfg. It would return true for an include. The
  // null arguments leave the other hooks unset.
  hooks.set(nullptr, nullptr, nullptr, nullptr, nullptr,
            [](void*, const char* including, const char*, int depth) { return including != nullptr || depth != 0; },
            nullptr, nullptr);
  AttributeFile file("t", &hooks, false);
  // A refusal by the hook is not an error: the read returns true and the flag stays clear. A
  // caller can tell it from a real read only by the empty tree or by the list of files read.
  EXPECT_TRUE(file.readFile(path("main.cfg").c_str()));
  EXPECT_TRUE(dump(&file).empty());
  EXPECT_TRUE(filesRead(file).empty());
  EXPECT_FALSE(file.hadErrors());
}

// The return value covers one read, while hadErrors covers the life of the object. Code that reads
// several files into one AttributeFile can therefore ask hadErrors once at the end. A file with a
// parse error still counts as read.
TEST_F(ReaderFiles, ParseErrorStaysInHadErrorsAcrossReads) {
  write("bad.cfg", "x = ?\n");
  write("good.cfg", "y = 1\n");
  AttributeFile file("t", nullptr, false);
  EXPECT_FALSE(file.readFile(path("bad.cfg").c_str()));
  EXPECT_TRUE(file.readFile(path("good.cfg").c_str()));
  EXPECT_TRUE(file.hadErrors());
  EXPECT_EQ(filesRead(file), (Lines{"D/bad.cfg", "D/good.cfg"}));
}

TEST_F(ReaderFiles, MacrosOfAFileAreExportedOnlyWhenAsked) {
  write("defs.cfg", "%define WIDTH 32\n");
  write("use.cfg", "w = \"${WIDTH}\"\ntools = \"${__TOOLS_DIR__}\"\n");
  for (bool exported : {false, true}) {
    AttributeFile file("t", nullptr, false);
    // Must be set before defs.cfg is read, because the setting decides whether the macros of that
    // file outlive its read.
    file.setExportMacros(exported);
    EXPECT_TRUE(file.readFile(path("defs.cfg").c_str()));
    EXPECT_EQ(file.lookupMacro("WIDTH", false) != nullptr, exported);
    // The result is left unchecked, since this read is also made with WIDTH undefined; what counts
    // is the values it stores.
    file.readFile(path("use.cfg").c_str());
    // An unknown macro leaves its bare name, so "${WIDTH}" reads as WIDTH when the define was not
    // exported and as 32 when it was.
    EXPECT_STREQ(file.getString("w", nullptr), exported ? "32" : "WIDTH");
    // This macro comes from no file of the test, and its expansion must match the lookup with
    // exporting on or off.
    EXPECT_STREQ(file.getString("tools", nullptr), file.lookupMacro("__TOOLS_DIR__", false));
    // Drops what this pass reported, so that nothing is carried into the next one.
    m_messages.take();
  }
}

TEST_F(ReaderFiles, ReadIntoANodeStaysBelowIt) {
  write("part.cfg", "x = 1\nsub {\n y = 2\n}\n}\nz = 3\n");
  AttributeFile file("t", nullptr, false);
  AttributeNode* node = file.addChild("chips")->addChild("one");
  EXPECT_FALSE(file.readInto(path("part.cfg").c_str(), node));
  EXPECT_EQ(dump(&file), (Lines{"block chips", "block chips.one", "chips.one.x int32 1", "block chips.one.sub",
                                "chips.one.sub.y int32 2"}));
  // at(0) throws if no message was recorded, which fails the test instead of reading past the end
  // of an empty vector.
  EXPECT_EQ(shorten(m_messages.take().at(0), path("part.cfg"), "F"), parseError(5, "unexpected '}'"));
}

TEST_F(ReaderFiles, ReadIntoAnOpenNodeMayEndInsideIt) {
  write("part.cfg", "x = 1\n");
  AttributeFile file("t", nullptr, false);
  AttributeNode* node = file.addChild("open");
  // A node marked open before the read may still be open when the input ends. Without the mark the
  // check for unclosed blocks could not tell this node from one the file forgot to close.
  node->setOpen(true);
  EXPECT_TRUE(file.readInto(path("part.cfg").c_str(), node));
  EXPECT_EQ(node->getInt32("x", 0), 1);
}

// A hostile file nesting blocks very deeply is stopped at the bound, by
// blocks as by dotted targets; a tree built that deep is still destroyed
// without running out of stack.
TEST_F(ReaderFiles, DeeplyNestedBlocks) {
  std::string blocks;
  for (int i = 0; i < 200000; ++i) blocks += "a {\n";
  std::string dotted = "a";
  // This gives 2 * UT_ATTR_MAX_BLOCK_DEPTH + 1 names. The last one is the attribute, so the target
  // asks for twice as many blocks as are allowed, all on one line.
  for (int i = 0; i < 2 * UT_ATTR_MAX_BLOCK_DEPTH; ++i) dotted += ".a";
  write("deep.cfg", blocks);
  write("dotted.cfg", dotted + " = 1\n");
  const std::string error = "blocks nested deeper than " + std::to_string(UT_ATTR_MAX_BLOCK_DEPTH);
  const struct {
    const char* name;
    // Each line of deep.cfg opens one block, so the first block past the bound stands on line
    // UT_ATTR_MAX_BLOCK_DEPTH + 1. The dotted file has a single line.
    int line;
  } cases[] = {{"deep.cfg", UT_ATTR_MAX_BLOCK_DEPTH + 1}, {"dotted.cfg", 1}};
  for (const auto& c : cases) {
    AttributeFile file("t", nullptr, false);
    EXPECT_FALSE(file.readFile(path(c.name).c_str())) << c.name;
    int depth = 0;
    // Walks down in a loop, not by recursion, and counts the levels that exist. The blocks up to
    // the bound remain in the tree, so the count must equal the bound exactly.
    for (AttributeNode* n = file.findChild("a"); n; n = n->findChild("a")) ++depth;
    EXPECT_EQ(depth, UT_ATTR_MAX_BLOCK_DEPTH) << c.name;
    EXPECT_EQ(shorten(m_messages.take().at(0), path(c.name), "F"), parseError(c.line, error)) << c.name;
  }
  auto* built = new AttributeFile("t", nullptr, false);
  AttributeNode* node = built;
  // addChild is not held to the bound of the reader, so this builds a chain far deeper than a read
  // can make.
  for (int i = 0; i < 200000; ++i) node = node->addChild("a");
  // There is no expectation to check here: the test passes if the destructor returns, which needs
  // it to work without a stack frame per level.
  delete built;
}

// A second read continues the tree of the first. The dotted blk.b = 3 finds the existing block and
// replaces the 2 in its old place, the reopened blk gains c, and other is created because it is
// not there yet.
TEST_F(ReaderFiles, ReadsAddToTheSameTree) {
  write("one.cfg", "blk {\n a = 1\n b = 2\n}\n");
  write("two.cfg", "blk.b = 3\nblk {\n c = 4\n}\nother.x = 1\n");
  AttributeFile file("t", nullptr, false);
  EXPECT_TRUE(file.readFile(path("one.cfg").c_str()));
  EXPECT_TRUE(file.readFile(path("two.cfg").c_str()));
  EXPECT_EQ(dump(&file), (Lines{"block blk", "blk.a int32 1", "blk.b int32 3", "blk.c int32 4", "block other",
                                "other.x int32 1"}));
}

// The chip database of the flash service: the user's file with two chip
// entries, then the site-default file that overrides values of one of them.
TEST_F(ReaderFiles, ChipDatabaseWithSiteDefaultOverride) {
  // The hooks are allocated here, passed with true and not deleted by the test; the tests with
  // hooks on the stack pass false.
  AttributeFile db("flash chips", new FileAccessHooks, true);
  // ASSERT, not EXPECT: the lines below use the result of findChild without a null check, so the
  // test must stop if a database cannot be read. The user file has to come first, since the file
  // read later overrides.
  ASSERT_TRUE(db.readFile((kAttrFixtures + "/user/flash/flash_chips_mpc560xs_spi.odb").c_str()));
  ASSERT_TRUE(db.readFile((kAttrFixtures + "/sitedefault/flash/flash_chips_mpc560xs_spi.odb").c_str()));
  EXPECT_FALSE(db.hadErrors());
  // Dumping a child leaves out the block line of the child itself, though the paths below it still
  // begin with its name. A quoted size such as "4KB" stays a string; only an unquoted number is
  // stored as int32.
  EXPECT_EQ(dump(db.findChild("mpc560xs_spi_chips")),
            (Lines{"block mpc560xs_spi_chips.s25fl064",
                   "mpc560xs_spi_chips.s25fl064.cpu_name str \"MPC5606S\"",
                   "mpc560xs_spi_chips.s25fl064.midr int32 22022",
                   "mpc560xs_spi_chips.s25fl064.midr2_sf int32 1",
                   "mpc560xs_spi_chips.s25fl064.midr2_partnum int32 0",
                   "mpc560xs_spi_chips.s25fl064.jedec_mid int32 1",
                   "mpc560xs_spi_chips.s25fl064.jedec_did int32 534",
                   "mpc560xs_spi_chips.s25fl064.sector_arch int32 0",
                   "mpc560xs_spi_chips.s25fl064.fam_id int32 128",
                   "mpc560xs_spi_chips.s25fl064.qspi_reg_base int32 -1007026176",
                   "block mpc560xs_spi_chips.s25fl064.geometry",
                   "block mpc560xs_spi_chips.s25fl064.geometry.params",
                   "mpc560xs_spi_chips.s25fl064.geometry.params.count int32 16",
                   "mpc560xs_spi_chips.s25fl064.geometry.params.size str \"4KB\"",
                   "mpc560xs_spi_chips.s25fl064.geometry.params.page_bytes int32 256",
                   "block mpc560xs_spi_chips.s25fl064.geometry.main",
                   "mpc560xs_spi_chips.s25fl064.geometry.main.address int32 536936448",
                   "mpc560xs_spi_chips.s25fl064.geometry.main.count int32 126",
                   "mpc560xs_spi_chips.s25fl064.geometry.main.size str \"64KB\"",
                   "mpc560xs_spi_chips.s25fl064.geometry.main.page_bytes int32 256",
                   "block mpc560xs_spi_chips.s25fl064.geometry.reserved",
                   "mpc560xs_spi_chips.s25fl064.geometry.reserved.count int32 1",
                   "mpc560xs_spi_chips.s25fl064.geometry.reserved.size str \"64KB\"",
                   "mpc560xs_spi_chips.s25fl064.geometry.reserved.valid int32 0",
                   "block mpc560xs_spi_chips.mx25l3206",
                   "mpc560xs_spi_chips.mx25l3206.cpu_name str \"MPC5604S\"",
                   "mpc560xs_spi_chips.mx25l3206.midr int32 22020",
                   "mpc560xs_spi_chips.mx25l3206.midr2_sf int32 1",
                   "mpc560xs_spi_chips.mx25l3206.midr2_partnum int32 67",
                   "mpc560xs_spi_chips.mx25l3206.jedec_mid int32 194",
                   "mpc560xs_spi_chips.mx25l3206.jedec_did int32 8214",
                   "block mpc560xs_spi_chips.mx25l3206.geometry",
                   "block mpc560xs_spi_chips.mx25l3206.geometry.all",
                   "mpc560xs_spi_chips.mx25l3206.geometry.all.count int32 1024",
                   "mpc560xs_spi_chips.mx25l3206.geometry.all.size int32 4096"}));
  AttributeNode* chip = db.findChild("mpc560xs_spi_chips")->firstChild();
  EXPECT_EQ(db.filesRead().count(), 2);
  // The dump shows this address as -1007026176 because the value is a signed int32. Cast to
  // unsigned it is 0xC3FA0000 again, so code that uses it as an address needs the cast.
  EXPECT_EQ(static_cast<uint32_t>(chip->getInt32("qspi_reg_base", 0)), 0xC3FA0000u);
  EXPECT_TRUE(chip->getRequiredBool("midr2_sf", false));
  // 0x216 is the 534 of the dump.
  EXPECT_EQ(chip->getInt32OrNumber("jedec_did", -1), 0x216);
  EXPECT_TRUE(m_messages.take().empty());
}

// The service names its database with a back-slash; the file opens as
// flash/flash_chips_mpc560xs_spi.odb.
TEST_F(ReaderFiles, BackslashNameOpensTheSubdirectoryFile) {
  AttributeFile db("flash chips", new FileAccessHooks, true);
  // The C++ literal holds one back-slash. On a POSIX system that is an ordinary character in a
  // file name, so the open succeeds only if it is turned into a directory separator first.
  EXPECT_TRUE(db.readFile((kAttrFixtures + "/user/flash\\flash_chips_mpc560xs_spi.odb").c_str()));
  EXPECT_EQ(db.findChild("mpc560xs_spi_chips")->countChildren(), 2);
}

}  // namespace
