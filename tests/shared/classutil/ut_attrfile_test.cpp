/*
 * Tests attribute trees by building them in memory or reading them from small scratch files, then
 * comparing getter results, text dumps and child orders with literal expectations. Dumps show
 * order, kind and value at once, so one comparison catches a misplaced or duplicated entry too.
 * Tests that make an AttributeFile call useFixtureInstall() first, and warnings are collected by a
 * MessageRecorder that must be alive when the getter runs. Two longer tests drive a node with
 * random operations next to a plain vector model and compare both.
 */
#include "ut_attrfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "attr_dump.h"
#include "counting_hooks.h"
#include "gen_string.h"
#include "config_messages.h"
#include "indconfig.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace {

using Lines = std::vector<std::string>;
using attrdump::dump;

// Puts a space after each name, also after an empty one, so two unnamed children show up as two
// spaces.
std::string names(const AttributeNode& node) {
  std::string out;
  for (const AttributeNode* c = node.firstChild(); c; c = c->nextSibling()) out += std::string(c->getName()) + " ";
  return out;
}

// getPath() hands over an allocated text, so it is copied into a std::string and then released
// with gen_hook_free().
std::string takePath(const AttributeNode* node, bool withFile) {
  char* path = node->getPath(withFile);
  std::string out = path;
  gen_hook_free(path);
  return out;
}

// A setter returns whether the name already existed and changes that entry where it stands, even
// to another kind: "a" turns from a text into int32 7 and stays first. An adder never looks for
// the name, so "b" is there twice and the getter answers with the earlier value 1. A getter of the
// wrong kind, an empty name and a null name give the default.
TEST(AttributeNodeTest, SettersReplaceInPlaceAndAddersAppend) {
  AttributeNode node("n");
  node.addString("a", "text");
  node.addInt32("b", 1);
  EXPECT_TRUE(node.setInt32("a", 7));
  EXPECT_FALSE(node.setInt64("c", 0x100000000LL));
  node.addInt32("b", 2);
  EXPECT_EQ(dump(&node), (Lines{"a int32 7", "b int32 1", "c int64 4294967296", "b int32 2"}));
  EXPECT_STREQ(node.getString("a", "dflt"), "dflt");
  EXPECT_EQ(node.getInt32("b", -9), 1);
  EXPECT_EQ(node.attributeCount(), 4);
  EXPECT_EQ(node.getInt32("", -9), -9);
  EXPECT_EQ(node.getInt32(nullptr, -9), -9);
}

// Appending to an attribute of another kind drops the old value and starts afresh: "s" goes from 5
// to "x" and then "xy". This holds for a plain int32 too, so "j" ends as [4] and not as [3,4].
TEST(AttributeNodeTest, AppendsChangeKindsAsTheTableSays) {
  AttributeNode node;
  node.addInt32("s", 5);
  node.appendString("s", "x");
  node.appendString("s", "y");
  node.addInt32("l", 5);
  node.appendStringItem("l", "one");
  node.appendInt32Item("i", 1);
  node.appendInt32Item("i", 2);
  node.addInt32("j", 3);
  node.appendInt32Item("j", 4);
  EXPECT_EQ(dump(&node), (Lines{"s str \"xy\"", "l str_list [\"one\"]", "i int32_list [1,2]", "j int32_list [4]"}));
  AttrInt32Item* items = node.getInt32List("i");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->next->value, 2);
  EXPECT_EQ(node.getStringList("i"), nullptr);
}

// A null list empties an attribute that exists, changing its kind, but does not create one that is
// absent: "e" stays as an empty int32_list while "m" never appears in the dump. The emptied list
// must still accept an append.
TEST(AttributeNodeTest, AssignedListsReplaceTheValueAndKeepAnEmptyAttribute) {
  AttributeNode source;
  source.addStringList("l", "a");
  source.appendStringItem("l", "b");
  AttributeNode node;
  node.addString("l", "old");
  EXPECT_TRUE(node.assignStringList("l", source.getStringList("l")));
  EXPECT_FALSE(node.assignInt32List("m", nullptr));
  node.addInt32("e", 1);
  EXPECT_TRUE(node.assignInt32List("e", nullptr));
  EXPECT_EQ(dump(&node), (Lines{"l str_list [\"a\",\"b\"]", "e int32_list []"}));
  node.appendInt32Item("e", 9);
  EXPECT_EQ(node.getInt32List("e")->value, 9);
}

// The new value points into the value being replaced, so a setter that freed the old one first
// would read released memory.
TEST(AttributeNodeTest, SettingAnAttributeFromItsOwnValueKeepsTheValue) {
  AttributeNode node;
  node.addString("s", "text");
  node.addStringList("l", "a");
  node.appendStringItem("l", "b");
  node.appendStringItem("l", "c");
  node.addInt32List("i", 1);
  node.appendInt32Item("i", 2);
  EXPECT_TRUE(node.setString("s", node.getString("s", nullptr)));
  EXPECT_FALSE(node.setStringList("s2", "x"));
  EXPECT_TRUE(node.setStringList("s2", node.getStringList("s2")->value));
  // Assigning the list from its own second item drops "a" and keeps [b,c].
  EXPECT_TRUE(node.assignStringList("l", node.getStringList("l")->next));
  EXPECT_TRUE(node.assignInt32List("i", node.getInt32List("i")));
  node.copyAttributes(&node, true);
  EXPECT_EQ(dump(&node),
            (Lines{"s str \"text\"", "l str_list [\"b\",\"c\"]", "i int32_list [1,2]", "s2 str_list [\"x\"]"}));
  // Appending once more shows that the replaced lists still end where the next item is linked in.
  node.appendInt32Item("i", 3);
  node.appendStringItem("l", "d");
  EXPECT_EQ(dump(&node), (Lines{"s str \"text\"", "l str_list [\"b\",\"c\",\"d\"]", "i int32_list [1,2,3]",
                                "s2 str_list [\"x\"]"}));
}

// A required getter that finds no attribute of a fitting kind returns the default, warns and marks
// the node it was called on; the file above it stays unmarked.
TEST(AttributeNodeTest, RequiredGettersWarnAndMarkTheNode) {
  attrdump::useFixtureInstall();
  MessageRecorder messages;
  AttributeFile file("t", nullptr, false);
  AttributeNode* chip = file.addChild("chip");
  chip->addInt32("neg", -5);
  chip->addInt64("wide", 0x100000000LL);
  chip->addString("s", "str");
  EXPECT_EQ(chip->getRequiredInt64("neg", 0, false), -5);
  // The last argument selects widening without sign: -5 as an unsigned 32-bit number is 4294967296
  // - 5 = 4294967291. With false the sign is kept.
  EXPECT_EQ(chip->getRequiredInt64("neg", 0, true), 4294967291LL);
  EXPECT_FALSE(chip->isMissingRequired());
  // An int64 does not satisfy an int32 getter, even though the attribute exists, so the warning
  // calls it missing.
  EXPECT_EQ(chip->getRequiredInt32("wide", 3), 3);
  EXPECT_TRUE(chip->isMissingRequired());
  // Booleans are stored as int32, which is why the warning for "s" names that kind. The default
  // true comes back, not a reading of the text.
  EXPECT_EQ(chip->getRequiredBool("s", true), true);
  EXPECT_EQ(chip->getRequiredStringList("absent"), nullptr);
  EXPECT_STREQ(chip->getRequiredString("neg", "d"), "d");
  EXPECT_EQ(messages.take(), (Lines{"warning: \"chip\": is missing required int32 attribute \"wide\"",
                                    "warning: \"chip\": is missing required int32 attribute \"s\"",
                                    "warning: \"chip\": is missing required str_list attribute \"absent\"",
                                    "warning: \"chip\": is missing required str attribute \"neg\""}));
  EXPECT_FALSE(file.isMissingRequired());
}

// The root has no block path of its own, so its place in the message is the file name followed by
// a colon.
TEST(AttributeNodeTest, MissingRootAttributeNamesTheOnlyFileRead) {
  attrdump::useFixtureInstall();
  ScratchDir dir;
  dir.write("svc", "Pid = 12\n");
  AttributeFile file("Service Router", nullptr, false);
  ASSERT_TRUE(file.readFile(dir.path("svc").c_str()));
  // Created after the file is read, so that the list holds just what the getters report.
  MessageRecorder messages;
  EXPECT_EQ(file.getRequiredInt32("Port", -1), -1);
  EXPECT_EQ(file.getRequiredInt32("Pid", -1), 12);
  EXPECT_EQ(messages.take(),
            (Lines{"warning: \"" + dir.path("svc") + ":\": is missing required int32 attribute \"Port\""}));
}

// The prefix decides the base: "0x10" is 16 and "010" is octal 8. A text with a rest, such as
// "12abc", gives the default, and so does a result with all bits set. 4294967295 is all ones in 32
// bits but not in 64, so only the int64 getter accepts it; "-1" fails in both widths.
TEST(AttributeNodeTest, NumberTextsCountOnlyWhenWholeAndNotAllOnes) {
  struct Case {
    const char* text;
    int32_t want32;
    int64_t want64;
  } cases[] = {
      {"0x10", 16, 16},       {"010", 8, 8},         {"12abc", -7, -7}, {"-1", -7, -7},
      {"4294967295", -7, 4294967295LL}, {"", -7, -7}, {"0x100000000", -7, 0x100000000LL},
  };
  MessageRecorder messages;
  for (const Case& c : cases) {
    AttributeNode node;
    node.addString("v", c.text);
    EXPECT_EQ(node.getRequiredInt32OrNumber("v", -7), c.want32) << c.text;
    EXPECT_EQ(node.getInt32OrNumber("v", -7), c.want32) << c.text;
    EXPECT_EQ(node.getRequiredInt64OrNumber("v", -7, false), c.want64) << c.text;
  }
  // A str that does not hold a usable number yields the default silently, even in the required
  // forms.
  EXPECT_TRUE(messages.take().empty());
  AttributeNode node;
  node.addInt32("i", -2);
  node.addInt32List("l", 1);
  EXPECT_EQ(node.getRequiredInt32OrNumber("i", 0), -2);
  // Widened without sign: 4294967296 - 2 = 4294967294.
  EXPECT_EQ(node.getInt64OrNumber("i", 0, true), 4294967294LL);
  EXPECT_EQ(node.getInt32OrNumber("l", 5), 5);
  EXPECT_EQ(node.getRequiredInt32OrNumber("l", 5), 5);
  // Only the required form warns about the list, and it names str, not int32, as the missing kind.
  EXPECT_EQ(messages.take(), (Lines{"warning: \"\": is missing required str attribute \"l\""}));
}

// A text counts as true when, after leading blanks or tabs, the whole word is one of the accepted
// ones in upper or lower case. A vertical tab is not skipped, "y" is too short and "truely" too
// long.
TEST(AttributeNodeTest, BooleansOfIntegersAndTexts) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{" True", true}, {"\tyes", true}, {"ON", true}, {"1", true},   {"y", false},
               {"0", false},    {"", false},     {"\vyes", false}, {"truely", false}};
  for (const Case& c : cases) {
    AttributeNode node;
    node.addString("b", c.text);
    EXPECT_EQ(AttributeNode::attributeToBool(node.findAttribute("b")), c.want) << c.text;
    // getBool() does not read texts, so its default true comes back even for "0".
    EXPECT_TRUE(node.getBool("b", true)) << "a str is not an int32";
  }
  AttributeNode node;
  node.addInt32("zero", 0);
  node.addInt32("two", 2);
  node.addStringList("l", "yes");
  EXPECT_FALSE(node.getBool("zero", true));
  EXPECT_TRUE(node.getBool("two", false));
  EXPECT_FALSE(AttributeNode::attributeToBool(node.findAttribute("l")));
  EXPECT_FALSE(AttributeNode::attributeToBool(nullptr));
}

// The result is an array with a null pointer after the last entry, which the count leaves out. The
// first argument decides who owns the texts: with true they are copies that the caller frees one
// by one, with false they still belong to the node and only the array is freed.
TEST(AttributeNodeTest, StringArrays) {
  AttributeNode node;
  node.addString("s", "one");
  node.addStringList("l", "a");
  node.appendStringItem("l", "b");
  node.assignStringList("e", nullptr);
  node.addString("e", "x");
  int32_t count = -1;
  char** copy = AttributeNode::attributeToStringArray(true, &count, node.findAttribute("l"));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(copy[0], "a");
  EXPECT_STREQ(copy[1], "b");
  EXPECT_EQ(copy[2], nullptr);
  EXPECT_NE(copy[0], node.getStringList("l")->value);
  gen_hook_free(copy[0]);
  gen_hook_free(copy[1]);
  gen_hook_free(copy);
  char** own = AttributeNode::attributeToStringArray(false, &count, node.findAttribute("s"));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(own[0], node.getString("s", nullptr));
  EXPECT_EQ(own[1], nullptr);
  gen_hook_free(own);
  node.addInt32("i", 1);
  // An int32 cannot be shown as strings: the result is null and the count is set to 0, not left at
  // its earlier value 1.
  EXPECT_EQ(AttributeNode::attributeToStringArray(false, &count, node.findAttribute("i")), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(AttributeNode::attributeToStringArray(false, &count, nullptr), nullptr);
}

// The warning is for a letter and a colon with neither slash nor backslash behind them, as is left
// of "C:\dir" when the backslash is lost. "1:dir" does not begin with a letter and passes. The
// text is returned unchanged in either case.
TEST(AttributeNodeTest, FilenamesWithoutBackslashDrawAWarning) {
  MessageRecorder messages;
  AttributeNode node;
  node.addString("a", "C:dir");
  node.addString("b", "C:\\dir");
  node.addString("c", "C:/dir");
  node.addString("d", "1:dir");
  EXPECT_STREQ(node.getFilename("a", nullptr), "C:dir");
  EXPECT_STREQ(node.getRequiredFilename("b", nullptr), "C:\\dir");
  EXPECT_STREQ(node.getFilename("c", nullptr), "C:/dir");
  EXPECT_STREQ(node.getFilename("d", nullptr), "1:dir");
  EXPECT_EQ(messages.take(),
            (Lines{"warning: filename attribute \"a\" appears to not have been backslashed \"C:dir\""}));
}

// The two forms differ in more than the outer quotes: the quoted one escapes the inner quote but
// leaves the newline as it is, the escaped one turns the newline into a backslash and an n. Both
// are copies that the caller frees.
TEST(AttributeNodeTest, QuotedAndEscapedCopiesOfRequiredStrings) {
  AttributeNode node;
  node.addString("s", "a\"b\n");
  char* quoted = node.getRequiredStringQuoted("s", nullptr);
  char* escaped = node.getRequiredStringEscaped("s", nullptr);
  EXPECT_STREQ(quoted, "\"a\\\"b\n\"");
  EXPECT_STREQ(escaped, "a\\\"b\\n");
  gen_hook_free(quoted);
  gen_hook_free(escaped);
}

// One call removes one attribute, the first of the name. From a=1, b=2, a=3 the first call leaves
// b=2, a=3, so the second "a" needs a call of its own.
TEST(AttributeNodeTest, RemovingAttributesMovesTheLaterOnesDown) {
  AttributeNode node;
  node.addInt32("a", 1);
  node.addInt32("b", 2);
  node.addInt32("a", 3);
  EXPECT_TRUE(node.removeAttribute("a"));
  EXPECT_EQ(dump(&node), (Lines{"b int32 2", "a int32 3"}));
  EXPECT_TRUE(node.removeAttribute("a"));
  EXPECT_TRUE(node.removeAttribute("b"));
  EXPECT_FALSE(node.removeAttribute("b"));
  EXPECT_EQ(node.firstAttribute(), nullptr);
  EXPECT_EQ(node.attributeCount(), 0);
}

// A lookup by name answers with the child added last, so removals have to keep that entry right.
// Children with an empty or null name are counted and listed but cannot be looked up.
TEST(AttributeNodeTest, ChildIndexFollowsTheLatestChildOfAName) {
  AttributeNode node;
  AttributeNode* first = node.addChild("x");
  AttributeNode* second = node.addChild("x");
  node.addChild("");
  node.addChild(nullptr);
  EXPECT_EQ(node.findChild("x"), second);
  EXPECT_EQ(node.findChild(""), nullptr);
  EXPECT_EQ(node.countChildren(), 4);
  // With true the child is deleted and null comes back; with false it is only unlinked and handed
  // to the caller, which is why the test deletes "first" itself.
  EXPECT_EQ(node.removeChild(second, true), nullptr);
  EXPECT_EQ(node.findChild("x"), first) << "the older child stays reachable";
  AttributeNode* third = node.addChild("x");
  EXPECT_EQ(node.removeChild(first, false), first);
  EXPECT_EQ(node.findChild("x"), third) << "removing an older child keeps the entry of the latest";
  delete first;
  EXPECT_EQ(node.removeChildNamed("x", true), nullptr);
  EXPECT_EQ(node.findChild("x"), nullptr);
  EXPECT_EQ(names(node), "  ");
}

// Removing the last child must move the end of the list back to "a"; otherwise "c" would be linked
// to a deleted node and be lost.
TEST(AttributeNodeTest, RemovingKeepsTheLastChildForAppending) {
  AttributeNode node;
  node.addChild("a");
  AttributeNode* b = node.addChild("b");
  node.removeChild(b, true);
  node.addChild("c");
  EXPECT_EQ(names(node), "a c ");
  AttributeNode stranger("s");
  // A node that is not a child is handed back and not deleted even with true, which matters here
  // because it lives on the stack.
  EXPECT_EQ(node.removeChild(&stranger, true), &stranger);
  EXPECT_EQ(node.removeChild(nullptr, true), nullptr);
  // The replacement is a new child at the end, not in the old place, so "a" now follows "c".
  AttributeNode* r = node.replaceChild("a");
  EXPECT_EQ(names(node), "c a ");
  EXPECT_EQ(node.findChild("a"), r);
}

// Lookups over several levels start at the direct children. From the top node there is no "b", so
// the default 1 comes back; from "a" the same names reach the value -5.
TEST(AttributeNodeTest, NestedLookupsAndChildGetters) {
  AttributeNode node;
  AttributeNode* c = node.findOrAddChild("a")->findOrAddChild("b")->findOrAddChild("c");
  c->addInt32("v", -5);
  c->getParent()->addString("s", "t");
  EXPECT_EQ(node.findOrAddChild("a"), node.findChild("a"));
  EXPECT_EQ(node.findChild3("a", "b", "c"), c);
  EXPECT_EQ(node.findChild3("a", "x", "c"), nullptr);
  EXPECT_EQ(node.getChild2RequiredInt64("b", "c", "v", 1), 1);
  AttributeNode* a = node.findChild("a");
  EXPECT_EQ(a->getChild2RequiredInt64("b", "c", "v", 1), -5);
  EXPECT_EQ(a->getChild2RequiredInt32("b", "c", "v", 1), -5);
  EXPECT_STREQ(a->getChildString("b", "s", nullptr), "t");
  EXPECT_STREQ(a->getChild2RequiredString("b", "c", "missing", "d"), "d");
  EXPECT_EQ(c->getParent()->getChildInt64("c", "v", 0), -5);
  EXPECT_TRUE(c->getParent()->getChildBool("c", "v", false));
  // An ordinary node at the top adds its empty name to the path, hence the leading dot. A file
  // root adds none.
  EXPECT_EQ(takePath(c, false), ".a.b.c") << "the unnamed top node is not a root";
}

// With a single file read its name is put before the path. After the second read the origin is no
// longer clear, so the file is left out and the path of the root becomes empty.
TEST(AttributeNodeTest, PathsCarryTheFileOnlyWhenOneFileWasRead) {
  attrdump::useFixtureInstall();
  ScratchDir dir;
  dir.write("db.odb", "chips.geometry.size = 1\n");
  dir.write("more.odb", "x = 1\n");
  AttributeFile file("flash chips", nullptr, false);
  ASSERT_TRUE(file.readFile(dir.path("db.odb").c_str()));
  AttributeNode* geometry = file.findChild2("chips", "geometry");
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(takePath(geometry, true), dir.path("db.odb") + ":chips.geometry");
  EXPECT_EQ(takePath(&file, true), dir.path("db.odb") + ":");
  EXPECT_EQ(takePath(geometry, false), "chips.geometry");
  ASSERT_TRUE(file.readFile(dir.path("more.odb").c_str()));
  EXPECT_EQ(takePath(geometry, true), "chips.geometry");
  EXPECT_EQ(takePath(&file, true), "");
}

// The third argument ignores case and the fourth uses the child's own name where the key attribute
// is absent.
TEST(AttributeNodeTest, SortingByKeysWithAndWithoutFallBack) {
  AttributeNode node;
  const char* keys[][2] = {{"d", "beta"}, {"a", nullptr}, {"c", "Alpha"}, {"b", "gamma"}, {"e", nullptr}};
  for (auto& k : keys) {
    AttributeNode* c = node.addChild(k[0]);
    if (k[1]) c->addString("name", k[1]);
  }
  // Children without the key go behind the sorted ones and keep their order, a before e.
  node.sortChildren("name", nullptr, false, false);
  EXPECT_EQ(names(node), "c d b a e ");
  // The keys are now Alpha, a, beta, e, gamma. Capitals sort before small letters, so "c" with
  // Alpha precedes "a".
  node.sortChildren("name", nullptr, false, true);
  EXPECT_EQ(names(node), "c a d e b ");
  // Without regard to case "a" is a prefix of "alpha" and moves to the front.
  node.sortChildren("name", nullptr, true, true);
  EXPECT_EQ(names(node), "a c d e b ");
  node.sortChildrenByName();
  EXPECT_EQ(names(node), "a b c d e ");
  node.addChild("f");
  EXPECT_EQ(names(node), "a b c d e f ") << "the last child follows the sort";
}

// The second key decides among equal first keys. "x" and "z" agree in both and stay in the order
// in which they were added.
TEST(AttributeNodeTest, SortingByTwoKeys) {
  AttributeNode node;
  const char* keys[][3] = {{"w", "1", "b"}, {"x", "1", "a"}, {"y", "0", nullptr}, {"z", "1", "a"}};
  for (auto& k : keys) {
    AttributeNode* c = node.addChild(k[0]);
    c->addString("k1", k[1]);
    if (k[2]) c->addString("k2", k[2]);
  }
  node.sortChildren("k1", "k2", false, false);
  EXPECT_EQ(names(node), "y x z w ");
}

// The value "i" is the position at which a child was added, 1 to 5, which tells the children named
// "m" apart.
TEST(AttributeNodeTest, MovingNamedChildrenToTheFront) {
  AttributeNode node;
  for (const char* n : {"m", "a", "m", "b", "m"}) node.addChild(n)->addInt32("i", node.countChildren());
  node.moveChildrenToFront("m");
  EXPECT_EQ(names(node), "m m m a b ");
  std::string order;
  for (const AttributeNode* c = node.firstChild(); c; c = c->nextSibling()) order += std::to_string(c->getInt32("i", 0));
  // Each later "m" is put at the very front in turn, so they end up reversed: moving 3 gives 3 1 2
  // 4 5, then moving 5 gives 5 3 1 2 4.
  EXPECT_EQ(order, "53124");
  node.addChild("z");
  EXPECT_EQ(names(node), "m m m a b z ");
}

// With true, hidden children are passed over both at the start and between siblings: "a" is
// skipped to reach "b", and behind "b" only the hidden "c" is left, so the walk ends.
TEST(AttributeNodeTest, HiddenChildrenAreSkippedByTheVisibleForms) {
  AttributeNode node;
  node.addChild("a")->setHidden(true);
  node.addChild("b");
  node.addChild("c")->setHidden(true);
  EXPECT_EQ(node.countChildren(true), 1);
  EXPECT_EQ(node.countChildren(false), 3);
  EXPECT_STREQ(node.firstChild(true)->getName(), "b");
  EXPECT_EQ(node.firstChild(true)->nextSibling(true), nullptr);
}

// clone() merges repeated names on the copied node itself: a=1 and a=2 become one entry with the
// later value in the first place. The children below are copied entry by entry, so both "k"
// survive.
TEST(AttributeNodeTest, ClonesCollapseDuplicatesWhileChildCopiesAreExact) {
  AttributeNode node("top");
  node.addInt32("a", 1);
  node.addInt32("a", 2);
  node.addStringList("l", "x");
  node.appendStringItem("l", "y");
  AttributeNode* child = node.addChild("kid");
  child->addInt32("k", 1);
  child->addInt32("k", 2);
  child->addChild("grand")->addInt64("g", -1);
  AttributeNode* copy = node.clone();
  EXPECT_STREQ(copy->getName(), "top");
  EXPECT_EQ(copy->getParent(), nullptr);
  EXPECT_EQ(dump(copy), (Lines{"a int32 2", "l str_list [\"x\",\"y\"]", "block kid", "kid.k int32 1", "kid.k int32 2",
                               "block kid.grand", "kid.grand.g int64 -1"}));
  delete copy;
  AttributeNode other;
  // False leaves out the children, so "grand" is not in the copy; the third argument gives the
  // copy a new name.
  other.addChildCopy(child, false, "renamed");
  EXPECT_EQ(dump(&other), (Lines{"block renamed", "renamed.k int32 1", "renamed.k int32 2"}));
  AttributeNode* listCopy = other.addChildCopy(&node, false, nullptr);
  // The copied list must not share items with the source, or "z" would show up in both.
  listCopy->appendStringItem("l", "z");
  EXPECT_EQ(node.getStringList("l")->next->next, nullptr) << "the copy owns its items and its tail";
  EXPECT_STREQ(listCopy->getStringList("l")->next->next->value, "z");
}

// With false an existing name keeps its value and only absent ones are added. With true the value
// and kind are replaced in place. A null source changes nothing.
TEST(AttributeNodeTest, CopyingAttributesKeepsOrReplaces) {
  AttributeNode source;
  source.addInt32("a", 1);
  source.addString("b", "new");
  AttributeNode keep;
  keep.addString("a", "old");
  keep.copyAttributes(&source, false);
  keep.copyAttributes(nullptr, true);
  EXPECT_EQ(dump(&keep), (Lines{"a str \"old\"", "b str \"new\""}));
  keep.copyAttributes(&source, true);
  EXPECT_EQ(dump(&keep), (Lines{"a int32 1", "b str \"new\""}));
}

// The static accessors check the kind: a mismatch gives -1 for numbers, and a null attribute gives
// a null list. A str attribute may hold a null text and still count as an attribute.
TEST(AttributeNodeTest, IterationAndAccessorsOfOtherKinds) {
  AttributeNode node;
  node.addString("s", nullptr);
  node.addInt64("w", 5);
  EXPECT_EQ(AttributeNode::attributeString(node.findAttribute("s")), nullptr);
  EXPECT_EQ(AttributeNode::attributeInt32(node.findAttribute("w")), -1);
  EXPECT_EQ(AttributeNode::attributeInt64(node.findAttribute("s")), -1);
  EXPECT_EQ(AttributeNode::attributeInt64(node.findAttribute("w")), 5);
  EXPECT_EQ(AttributeNode::attributeInt32List(nullptr), nullptr);
  Attribute* first = node.firstAttribute();
  EXPECT_EQ(node.nextAttribute(node.nextAttribute(first)), nullptr);
  EXPECT_STREQ(AttributeNode::attributeName(node.nextAttribute(first)), "w");
  EXPECT_EQ(AttributeNode::attributeKind(first), UT_ATTR_STR);
  EXPECT_EQ(node.getInt64("w", 0, false), 5);
}

// ---- Large blocks: lookups, appends and removals keep the order ----

// A block's attributes as the array holds them, modelled by a vector:
// random adds, sets, removals and lookups over few names (so that names
// repeat), on blocks large enough for the name index and small ones.
TEST(AttributeNodeTest, AttributeOrderFollowsAModelThroughAddsSetsAndRemovals) {
  // Five names make long runs of duplicates, sixty make more lookups miss.
  for (int names : {5, 60}) {
    AttributeNode node;
    std::vector<std::pair<std::string, int32_t>> model;
    // A fixed seed for each size repeats the same sequence in every run, so a failure can be
    // reproduced.
    std::mt19937 rng(static_cast<unsigned>(names));
    // Searches from the front, because setters, getters and removals act on the first attribute of
    // a name.
    auto first = [&](const std::string& name) {
      return std::find_if(model.begin(), model.end(), [&](const auto& a) { return a.first == name; });
    };
    for (int step = 0; step < 3000; ++step) {
      std::string name = "n" + std::to_string(rng() % static_cast<unsigned>(names));
      int32_t value = static_cast<int32_t>(rng() % 1000);
      switch (rng() % 4) {
        case 0:
          node.addInt32(name.c_str(), value);
          model.emplace_back(name, value);
          break;
        case 1:
          // Compared before the model changes, since the result tells whether the name existed
          // before the call.
          EXPECT_EQ(node.setInt32(name.c_str(), value), first(name) != model.end());
          if (first(name) != model.end()) {
            first(name)->second = value;
          } else {
            model.emplace_back(name, value);
          }
          break;
        case 2:
          EXPECT_EQ(node.removeAttribute(name.c_str()), first(name) != model.end());
          if (first(name) != model.end()) model.erase(first(name));
          break;
        default:
          // Stored values lie between 0 and 999, so -1 can only mean that the name was not found.
          EXPECT_EQ(node.getInt32(name.c_str(), -1), first(name) != model.end() ? first(name)->second : -1);
          break;
      }
    }
    Lines expected;
    for (const auto& [name, value] : model) expected.push_back(name + " int32 " + std::to_string(value));
    EXPECT_EQ(dump(&node), expected) << names << " names";
    EXPECT_GT(node.attributeCount(), 16) << "the index was in use";
  }
}

// The twenty numbered attributes make the block large enough for the name index. The name of the
// extra one is written straight into the attribute, without a call to the node, so neither an
// index built before nor the earlier miss for "late" may hide it.
TEST(AttributeNodeTest, AnAttributeNamedAfterALookupIsFoundByLaterOnes) {
  AttributeNode node;
  for (int i = 0; i < 20; ++i) node.addInt32(("a" + std::to_string(i)).c_str(), i);
  Attribute* unnamed = node.addAttribute(UT_ATTR_INT32);
  node.addInt32("after", 1);
  EXPECT_EQ(node.findAttribute("late"), nullptr);
  EXPECT_EQ(node.getInt32("after", -1), 1);
  unnamed->name = gen_strdup("late");
  unnamed->value.int32 = 7;
  EXPECT_EQ(node.getInt32("late", -1), 7);
  EXPECT_EQ(node.getInt32("a19", -1), 19);
  node.addInt32("late", 8);
  EXPECT_EQ(node.getInt32("late", -1), 7) << "the first of the name answers";
}

// Adding grows the array geometrically (not by one element each time):
// 1,000 attributes take a handful of reallocations.
TEST(AttributeNodeTest, TheAttributeArrayGrowsGeometrically) {
  // One reallocation per attribute would make about 1,000. Doubling reaches 1,024 from a single
  // element in ten steps, so a limit of 12 leaves a little room.
  AttributeNode node;
  int reallocs = 0;
  {
    // The count is taken inside this block and copied out before the hooks object ends, so the
    // removals below do not enter into it.
    CountingHooks hooks;
    for (int i = 0; i < 1000; ++i) node.addInt32("x", i);
    reallocs = hooks.reallocs;
  }
  EXPECT_LE(reallocs, 12);
  EXPECT_EQ(node.attributeCount(), 1000);
  while (node.removeAttribute("x")) continue;
  EXPECT_EQ(node.firstAttribute(), nullptr);
  // An array that has been emptied must still take new attributes.
  node.addInt32("y", 1);
  EXPECT_EQ(dump(&node), (Lines{"y int32 1"}));
}

// Many short pieces force the text to be enlarged again and again, and the final comparison would
// show any piece lost or cut on the way.
TEST(AttributeNodeTest, AppendingTextsKeepsTheirConcatenation) {
  AttributeNode node;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    std::string piece = std::to_string(i) + ",";
    node.appendString("s", piece.c_str());
    expected += piece;
  }
  EXPECT_EQ(node.getString("s", nullptr), expected);
  // The text appended may be the attribute's own text, or part of it.
  node.setString("t", "ab");
  // The text doubles each time, from 2 to 4, 8 and 16 characters. The argument points into the
  // text being enlarged, so it must stay readable if that text moves.
  for (int i = 0; i < 3; ++i) node.appendString("t", node.getString("t", nullptr));
  EXPECT_STREQ(node.getString("t", nullptr), "abababababababab");
  // Offset 14 of 16 leaves the last two characters, "ab", which makes 18.
  node.appendString("t", node.getString("t", nullptr) + 14);
  EXPECT_STREQ(node.getString("t", nullptr), "ababababababababab");
  // A setter after appends starts a new text that appends go on from.
  node.setString("t", "x");
  node.appendString("t", "y");
  EXPECT_STREQ(node.getString("t", nullptr), "xy");
  node.setInt32("t", 3);
  node.appendString("t", "z");
  EXPECT_STREQ(node.getString("t", nullptr), "z");
  node.setString("e", "");
  node.appendString("e", nullptr);
  // The attribute still exists as a str, so its null text comes back and not the default.
  EXPECT_EQ(node.getString("e", "default"), nullptr) << "nothing appended to nothing leaves no text";
  node.appendString("e", "");
  EXPECT_STREQ(node.getString("e", nullptr), "");
}

// The children of a block and the index of their names, modelled by a
// vector: random adds over few names, removals of children and of
// strangers, sorts and moves to the front. The index follows the latest
// child of a name, and passes to the last remaining one when that is
// removed.
TEST(AttributeNodeTest, ChildListAndIndexFollowAModelThroughRemovals) {
  // The index is modelled apart from the list because the two differ: sorting and moving reorder
  // the children but leave the index entry of a name where it was.
  AttributeNode node;
  // Shares its name with real children, so a removal that went by name and not by address would
  // take out the wrong node.
  AttributeNode stranger("n0");
  std::vector<AttributeNode*> model;
  std::vector<std::pair<std::string, AttributeNode*>> index;
  auto entry = [&](const std::string& name) {
    return std::find_if(index.begin(), index.end(), [&](const auto& e) { return e.first == name; });
  };
  std::mt19937 rng(3);
  for (int step = 0; step < 3000; ++step) {
    std::string name = "n" + std::to_string(rng() % 6);
    // Of ten values five add, three remove, one sorts and one moves. Adding outweighs removing, so
    // the list tends to grow.
    unsigned action = rng() % 10;
    if (action < 5 || model.empty()) {
      AttributeNode* child = node.addChild(name.c_str());
      model.push_back(child);
      if (entry(name) != index.end()) {
        entry(name)->second = child;
      } else {
        index.emplace_back(name, child);
      }
    } else if (action < 8) {
      size_t at = rng() % model.size();
      AttributeNode* child = model[at];
      // The name is copied first, because the child is deleted by the removal below.
      std::string removed = child->getName();
      model.erase(model.begin() + static_cast<long>(at));
      EXPECT_EQ(node.removeChild(child, true), nullptr);
      auto e = entry(removed);
      if (e != index.end() && e->second == child) {
        // Searched from the back: the entry passes to the last child of that name in the present
        // list order, which after sorts and moves need not be the one added most recently.
        // Removing a child that is not the entry leaves the index alone.
        auto last = std::find_if(model.rbegin(), model.rend(),
                                 [&](AttributeNode* c) { return removed == c->getName(); });
        if (last != model.rend()) {
          e->second = *last;
        } else {
          index.erase(e);
        }
      }
    } else if (action == 8) {
      EXPECT_EQ(node.removeChild(&stranger, true), &stranger);
      node.sortChildrenByName();
      // Must be stable, as children of equal name keep their order in the node too.
      std::stable_sort(model.begin(), model.end(),
                       [](AttributeNode* a, AttributeNode* b) { return std::string(a->getName()) < b->getName(); });
    } else {
      node.moveChildrenToFront(name.c_str());
      std::vector<AttributeNode*> moved;
      // Starts at 1 because the first child stays where it is even if it has the name. Inserting
      // at the front reverses the others, as the repeated moves in the node do.
      for (size_t i = 1; i < model.size(); ++i)
        if (name == model[i]->getName()) moved.insert(moved.begin(), model[i]);
      std::vector<AttributeNode*> rest;
      for (size_t i = 0; i < model.size(); ++i)
        if (i == 0 || name != model[i]->getName()) rest.push_back(model[i]);
      moved.insert(moved.end(), rest.begin(), rest.end());
      model = moved;
    }
    std::vector<AttributeNode*> listed;
    for (AttributeNode* c = node.firstChild(); c; c = c->nextSibling()) listed.push_back(c);
    // Stops at the first difference, since the steps after it would work on a list that no longer
    // matches the model.
    ASSERT_EQ(listed, model) << "step " << step;
    for (int k = 0; k < 6; ++k) {
      std::string n = "n" + std::to_string(k);
      ASSERT_EQ(node.findChild(n.c_str()), entry(n) != index.end() ? entry(n)->second : nullptr)
          << "step " << step << " " << n;
    }
  }
  node.addChild("tail");
  EXPECT_EQ(node.countChildren(), static_cast<int32_t>(model.size()) + 1) << "the last child is right for appending";
}

// Kinds are numbered from 0 to 4 in this order; the number after them gives an empty text, not
// null. The name given to a file is told by name(), while getName() of the root stays empty. A
// clone of a file is an ordinary node and no longer a root.
TEST(AttributeFileTest, KindNamesAndOptions) {
  attrdump::useFixtureInstall();
  const char* want[] = {"str", "int32", "str_list", "int32_list", "int64", ""};
  for (uint8_t k = 0; k < 6; ++k) EXPECT_STREQ(AttributeFile::attributeKindName(k), want[k]);
  AttributeFile file("f", nullptr, false);
  EXPECT_TRUE(file.isRoot());
  EXPECT_STREQ(file.getName(), "");
  EXPECT_STREQ(file.name(), "f");
  EXPECT_TRUE(file.setFlatMode(true));
  EXPECT_FALSE(file.setIntegerLists(false));
  EXPECT_FALSE(file.hadErrors());
  EXPECT_EQ(file.root(), &file);
  AttributeNode* clone = file.clone();
  EXPECT_FALSE(clone->isRoot());
  delete clone;
}

TEST(AttributeFileTest, PredefinedAndDefinedMacros) {
  attrdump::useFixtureInstall();
  MessageRecorder messages;
  AttributeFile file("f", nullptr, false);
  EXPECT_STREQ(file.lookupMacro("__TOOLS_DIR__", false), gen_getinstalldir(2));
  EXPECT_STREQ(file.lookupMacro("__QUENT_HOST__", false), "win64");
  EXPECT_STREQ(file.lookupMacro("__TARGET_DIR__", false), gen_gettargetdir());
  // Split at the first equals sign, so the value keeps the second one: "b=c".
  file.defineMacroFromText("A=b=c");
  file.defineMacroFromText("B=");
  file.defineMacroInt("N", -12);
  // A later definition replaces the earlier one, -12 becoming 13.
  file.defineMacro("N", "13");
  EXPECT_STREQ(file.lookupMacro("A", true), "b=c");
  EXPECT_STREQ(file.lookupMacro("B", true), "");
  EXPECT_STREQ(file.lookupMacro("N", true), "13");
  EXPECT_EQ(file.lookupMacro("NONE", false), nullptr);
  // The second argument asks for an error message when the macro is absent; a null name is
  // reported as an empty one.
  EXPECT_EQ(file.lookupMacro("NONE", true), nullptr);
  EXPECT_EQ(file.lookupMacro(nullptr, true), nullptr);
  EXPECT_EQ(messages.take(), (Lines{"error: macro not defined(NONE) ...", "error: macro not defined() ..."}));

  AttributeNode values;
  values.addString("S", "text");
  values.addInt32("I", 1);
  // Attributes become macros by name. Only a str brings its text along; the int32 "I" is defined
  // with an empty value.
  file.defineMacrosFromNode(&values);
  file.defineMacrosFromNode(nullptr);
  EXPECT_STREQ(file.lookupMacro("S", false), "text");
  EXPECT_STREQ(file.macros()->lookup("I"), "") << "defined without a text";

  AttributeFile other("o", nullptr, false);
  other.defineMacro("A", "other");
  other.defineMacro("C", "c");
  // Merging adds what is absent and does not overwrite: "A" keeps its own value and "C" is taken
  // over.
  file.mergeMacros(&other);
  file.mergeMacros(nullptr);
  EXPECT_STREQ(file.lookupMacro("A", false), "b=c");
  EXPECT_STREQ(file.lookupMacro("C", false), "c");
}

// Counts the calls of the destroy hook; the test resets it before use.
int destroyed = 0;
void countDestroy(void*) { ++destroyed; }

// The last constructor argument hands the hooks over to the file. With true they come from the
// heap and their destroy hook runs once when the file is deleted; with false they may live on the
// stack, and the count stays at 1.
TEST(AttributeFileTest, OwnedHooksAreDestroyedWithTheFile) {
  attrdump::useFixtureInstall();
  destroyed = 0;
  auto* owned = new FileAccessHooks;
  owned->set(nullptr, countDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  delete new AttributeFile("owned", owned, true);
  EXPECT_EQ(destroyed, 1);
  FileAccessHooks kept;
  kept.set(nullptr, countDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  delete new AttributeFile("kept", &kept, false);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
