/*
 * Checks StringList, a doubly linked list of UTString nodes, through splitting, joining, sorting,
 * searching, removing and the several ways of adding. The results are mostly flattened into a
 * vector by a helper that also walks the links and compares tail and count, so a broken link fails
 * even where the texts are right. Some tests compare node or block addresses instead, to tell
 * sharing from copying. Arguments that belong to the list or the join target itself get their own
 * cases, because the operation changes them while it still reads them.
 */
#include "ut_stringlist.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Texts head to tail ("<null>" for a null string), checking links and count.
std::vector<std::string> texts(const StringList& list) {
  std::vector<std::string> out;
  const StringListNode* last = nullptr;
  for (const StringListNode* node = list.head(); node; node = node->next) {
    // The previous link is compared with the node just visited, so the head must have none. After
    // the loop the last node visited must be the tail, or both null for an empty list.
    EXPECT_EQ(node->prev, last);
    out.push_back(node->text.isNull() ? "<null>" : node->text.c_str());
    last = node;
  }
  EXPECT_EQ(last, list.tail());
  EXPECT_EQ(static_cast<int32_t>(out.size()), list.count());
  return out;
}

using Texts = std::vector<std::string>;

struct SplitJoinSortCase {
  const char* text;
  const char* delimiters;
  Texts pieces;
  const char* joined;  // the pieces joined with "+" into an empty target
  Texts unique;        // the pieces sorted with duplicates removed
};

// The delimiters form a set of characters, so ", " cuts at a comma or a blank, and empty pieces
// are dropped: "a,,b," gives "a" and "b". An empty set leaves a non-empty text whole.
TEST(StringList, SplitJoinAndSortUnique) {
  const SplitJoinSortCase cases[] = {
      {"a,,b,", ",", {"a", "b"}, "a+b", {"a", "b"}},
      {",a,b", ",", {"a", "b"}, "a+b", {"a", "b"}},
      {"a, b", ", ", {"a", "b"}, "a+b", {"a", "b"}},
      {"a b,c", "", {"a b,c"}, "a b,c", {"a b,c"}},
      {"", ",", {}, "", {}},
      {",,,", ",", {}, "", {}},
      {"b a b a", " ", {"b", "a", "b", "a"}, "b+a+b+a", {"a", "b"}},
      {"a:a", ":", {"a", "a"}, "a+a", {"a"}},
      {"c\tb\na", " \t\n", {"c", "b", "a"}, "c+b+a", {"a", "b", "c"}},
      {"\xE9;a", ";", {"\xE9", "a"}, "\xE9+a", {"a", "\xE9"}},
  };
  for (const SplitJoinSortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at \"" << c.delimiters << '"');
    StringList list;
    list.split(UTString(c.delimiters), UTString(c.text));
    EXPECT_EQ(texts(list), c.pieces);
    UTString joined;
    list.join("+", joined);
    EXPECT_STREQ(joined.c_str(), c.joined);
    // Sorting comes last because it removes the duplicates that the join must still see. The order
    // puts the byte 0xE9 after 'a', so this comparison does not treat the first byte as signed the
    // way operator< of UTString does.
    list.sort(false, true, ut_compare_strings);
    EXPECT_EQ(texts(list), c.unique);
  }
}

// Random texts over a few characters, some with a NUL inside (built with
// counted appends), split at random delimiter sets: the pieces are those of
// the rule that asks UTString::find of every character, which finds a NUL
// in any delimiter set.
TEST(StringList, SplitMatchesTheCharacterByCharacterRule) {
  // The fixed seed makes each run see the same texts, so a failing round can be repeated.
  std::mt19937 rng(9);
  const char alphabet[] = {'a', 'b', ',', ';', ' ', '\0', '\xE9'};
  for (int round = 0; round < 500; ++round) {
    std::string raw;
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) raw += alphabet[rng() % sizeof alphabet];
    std::string delimiter_set;
    // Leaving off the last two entries keeps NUL and 0xE9 out of the delimiters. A NUL there would
    // cut the set short, since it is passed on as a C string.
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) delimiter_set += alphabet[rng() % (sizeof alphabet - 2)];
    UTString text;
    text.append(raw.data(), static_cast<int>(raw.size()));
    UTString delimiters(delimiter_set.c_str());
    Texts expected;
    if (delimiters.length() == 0 && text.length() > 0) {
      // Reading through c_str() stops at the first NUL, and texts() reads the nodes in the same
      // way, so a whole text "a", NUL, "b" is compared as "a".
      expected.push_back(text.c_str());
    } else {
      std::string piece;
      for (int i = 0; i < text.length(); ++i) {
        // In a set of one delimiter a NUL is found at index 1, the set's own terminator, so it
        // splits the text although it was not listed.
        if (delimiters.find(text.c_str()[i], 0) < 0) {
          piece += text.c_str()[i];
        } else if (!piece.empty()) {
          expected.push_back(piece);
          piece.clear();
        }
      }
      // The last piece has no delimiter after it to push it out.
      if (!piece.empty()) expected.push_back(piece);
    }
    StringList list;
    list.split(delimiters, text);
    ASSERT_EQ(texts(list), expected) << round;
  }
}

TEST(StringList, SplitAppendsToWhatIsThere) {
  StringList list;
  list.append("x");
  list.split(UTString(","), UTString("y,z"));
  EXPECT_EQ(texts(list), (Texts{"x", "y", "z"}));
}

// The separator goes before an item if the target had text at the start or the item is not the
// first. Whether the target is still empty later on does not matter: "", "b", "" with "/" give
// "/b/". A null separator adds nothing.
TEST(StringList, Join) {
  const struct {
    Texts items;
    const char* separator;
    const char* target;
    const char* expected;
  } cases[] = {
      {{"a", "b", "c"}, ", ", "", "a, b, c"},
      {{"a", "b", "c"}, ", ", "x", "x, a, b, c"},
      {{}, "-", "x", "x"},
      {{"a"}, "-", "x", "x-a"},
      {{"a"}, nullptr, "x", "xa"},
      {{"a", "b"}, nullptr, "", "ab"},
      {{"", "b", ""}, "/", "", "/b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    StringList list;
    for (const std::string& item : c.items) list.append(item.c_str());
    UTString target(c.target);
    list.join(c.separator, target);
    EXPECT_STREQ(target.c_str(), c.expected);
    EXPECT_EQ(target.length(), static_cast<int>(strlen(c.expected)));
  }
}

TEST(StringList, JoinWithTargetTextAsSeparator) {
  StringList list;
  list.append("a");
  list.append("b");
  UTString grows("-");
  // The separator is the target's own text, which grows during the join. It must keep its first
  // value: "-" then "-a" then "-b" gives "--a-b". The second case repeats this on a builder block,
  // which may be extended in place.
  list.join(grows.c_str(), grows);
  EXPECT_STREQ(grows.c_str(), "--a-b");
  UTString in_place;
  in_place.append('|');
  list.join(in_place.c_str(), in_place);
  EXPECT_STREQ(in_place.c_str(), "||a|b");
  UTString shared("x");
  // The new node shares its block with the join target, so the target has to be copied before it
  // grows, or the node would change as well.
  list.append(shared);
  list.join(",", shared);
  EXPECT_STREQ(shared.c_str(), "x,a,b,x");
  EXPECT_STREQ(list.tail()->text.c_str(), "x");
}

TEST(StringList, SortWithoutUniqueKeepsCountAndStableOrder) {
  StringList list;
  for (const char* t : {"b", "a", "b", "a"}) list.append(t);
  StringListNode* first = list.head();
  list.sort(false, false, ut_compare_strings);
  EXPECT_EQ(texts(list), (Texts{"a", "a", "b", "b"}));
  // The first node still heads the list although its text went from "b" to "a": the texts moved,
  // not this node.
  EXPECT_EQ(list.head(), first);
  StringList keyed;
  for (const char* t : {"b2", "a1", "b1", "a2", "b3"}) keyed.append(t);
  // Only the first character is compared, so "b2", "b1" and "b3" count as equal and must keep the
  // order in which they were added. The comparator receives pointers to the UTString values, not
  // to nodes.
  auto first_char = [](void*, const void* a, const void* b) {
    return static_cast<const UTString*>(a)->c_str()[0] - static_cast<const UTString*>(b)->c_str()[0];
  };
  keyed.sort(true, false, first_char);
  EXPECT_EQ(texts(keyed), (Texts{"a1", "a2", "b2", "b1", "b3"}));
}

TEST(StringList, FindAndRemove) {
  StringList list;
  list.append(static_cast<const char*>(nullptr));
  list.append("a");
  list.append("");
  list.append("b");
  list.append("a");
  EXPECT_EQ(list.find("x"), nullptr);
  // Null matches null here, and the removal below shows that it matches the empty text too: one
  // call takes out both the null node and the "" node.
  EXPECT_EQ(list.find(static_cast<const char*>(nullptr)), list.head());
  EXPECT_EQ(list.find(UTString("a")), list.head()->next);
  list.remove(static_cast<const char*>(nullptr));
  EXPECT_EQ(texts(list), (Texts{"a", "b", "a"}));
  // The argument is the text of a node that this call deletes. It has to stay usable after that,
  // since the second "a" further on must also go.
  list.remove(list.head()->text);
  EXPECT_EQ(texts(list), (Texts{"b"}));
  StringList other;
  other.append("b");
  other.append("c");
  list.append("c");
  list.append("d");
  list.removeAllOf(&other);
  list.removeAllOf(nullptr);
  EXPECT_EQ(texts(list), (Texts{"d"}));
}

// Removing from an empty list does nothing and must not take the count below zero.
TEST(StringList, RemoveAtTheEnds) {
  StringList list;
  list.removeLast();
  list.removeFirst();
  list.popFront();
  EXPECT_EQ(list.count(), 0);
  for (const char* t : {"a", "b", "c", "d"}) list.append(t);
  list.removeLast();
  list.removeFirst();
  EXPECT_EQ(texts(list), (Texts{"b", "c"}));
  list.popFront();
  EXPECT_EQ(texts(list), (Texts{"c"}));
  // Erasing the sole node leaves nothing to go on with, so the result is null.
  EXPECT_EQ(list.eraseNode(list.head()), nullptr);
  EXPECT_EQ(texts(list), Texts{});
}

TEST(StringList, AddingForms) {
  StringList list;
  UTString shared("s");
  list.append(shared);
  list.prepend("p");
  list.prepend(UTString("q"));
  list.appendConcat("a", nullptr, "c");
  // Joining nothing but nulls adds a null text, while one empty part, as in the next call, makes
  // it an empty text.
  list.prependConcat(nullptr, nullptr);
  list.appendConcat("", nullptr);
  StringListNode* before = list.insertTextBefore(list.head()->next, "i");
  // With no node to insert before, the text goes to the end.
  list.insertStringBefore(nullptr, UTString("z"));
  // The list takes over the node allocated here, so the test does not delete it.
  list.insertNodeBefore(before, new StringListNode{UTString("n"), nullptr, nullptr});
  EXPECT_EQ(texts(list), (Texts{"<null>", "n", "i", "q", "p", "s", "ac", "", "z"}));
  EXPECT_EQ(list.find("s")->text.c_str(), shared.c_str());
  // Appending a list to itself must stop at the old tail, or it would chase its own additions.
  // Nine nodes become 18.
  list.appendList(&list);
  EXPECT_EQ(list.count(), 18);
  list.appendList(nullptr);
  EXPECT_EQ(list.count(), 18);
}

TEST(StringList, CopyCloneAndEquality) {
  StringList a;
  a.append("x");
  a.append("y");
  StringList b(a);
  EXPECT_TRUE(a == b);
  // A copied list has its own nodes but shares the text blocks.
  EXPECT_EQ(b.head()->text.c_str(), a.head()->text.c_str());
  StringList reversed;
  reversed.append("y");
  reversed.append("x");
  EXPECT_FALSE(a == reversed);
  EXPECT_TRUE(StringList() == StringList());
  reversed = a;
  EXPECT_TRUE(reversed == a);
  const StringList& self = reversed;  // self-assignment, through a reference so that it reads as intended
  reversed = self;
  EXPECT_EQ(reversed.count(), 2);
  EXPECT_EQ(StringList::clone(nullptr), nullptr);
  // The clone is allocated for the caller, who has to delete it.
  StringList* clone = StringList::clone(&a);
  EXPECT_TRUE(*clone == a);
  EXPECT_EQ(clone->tail()->text.c_str(), a.tail()->text.c_str());
  delete clone;
  StringList longer(a);
  longer.append("z");
  EXPECT_FALSE(a == longer);
}

}  // namespace
