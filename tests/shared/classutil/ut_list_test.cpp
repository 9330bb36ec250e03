/*
 * Checks a doubly linked list template holding integers, pointers and a small record. Most results
 * go through values(), which walks the list and verifies its links, tail and count along with the
 * content, so a change that leaves the structure broken fails even when the values look right.
 * Searching and sorting work on each value seen as an unsigned word, which decides how negative
 * numbers and high pointers are ordered. Lists are emptied by hand, in the fixture's TearDown or
 * at the end of a test.
 */
#include "ut_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using IntList = UTList<int32_t>;

// Values head to tail, checking the links both ways and the count.
template <typename T>
std::vector<T> values(const UTList<T>& list) {
  std::vector<T> forward;
  const UTListNode* last = nullptr;
  for (auto* node = list.first(); node; node = node->nextNode()) {
    // The back link must name the node just visited, which is null for the head.
    EXPECT_EQ(node->prev, last);
    forward.push_back(node->value);
    last = node;
  }
  // In an empty list the loop never runs, so last is still null and the tail must be null too.
  EXPECT_EQ(last, list.tail());
  EXPECT_EQ(static_cast<int32_t>(forward.size()), list.count());
  EXPECT_EQ(list.head() == nullptr, list.count() == 0);
  return forward;
}

// Clears the list (freeing its nodes) and fills it with the items.
void fill(IntList& list, std::initializer_list<int32_t> items) {
  // Node pointers taken before this call are no longer valid after it.
  list.clear();
  for (int32_t v : items) list.append(v);
}

class IntLists : public ::testing::Test {
 protected:
  void TearDown() override {
    a.clear();
    b.clear();
  }
  IntList a;
  IntList b;
};

TEST_F(IntLists, EmptyListOperationsDoNothing) {
  a.clear();
  a.reverse();
  a.sort(false, nullptr, ut_list_compare_values);
  a.removeAdjacentDuplicates();
  a.popFront();
  EXPECT_EQ(a.head(), nullptr);
  EXPECT_EQ(a.tail(), nullptr);
  EXPECT_EQ(a.count(), 0);
}

TEST_F(IntLists, AppendPrependInsert) {
  a.append(2);
  a.prepend(1);
  a.append(4);
  // The list takes over the node allocated here, and clear() frees it later. The new node goes in
  // front of the given one, so 3 lands before the tail 4, and a null position appends.
  a.insertNodeBefore(a.tail(), new IntList::Node{{}, 3});
  a.insertNodeBefore(a.head(), new IntList::Node{{}, 0});
  a.insertNodeBefore(nullptr, new IntList::Node{{}, 5});
  EXPECT_EQ(values(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(IntLists, Reverse) {
  fill(a, {1, 2, 3});
  a.reverse();
  EXPECT_EQ(values(a), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(a.head()->prev, nullptr);
  EXPECT_EQ(a.tail()->next, nullptr);
}

// Both erase calls return the node after the removed part, or null at the end. The range excludes
// its end: from 2 up to the node of 4 removes 2 and 3 and leaves 1 and 4. A null end removes
// everything to the tail.
TEST_F(IntLists, EraseNodeAndRange) {
  fill(a, {1, 2, 3, 4, 5});
  EXPECT_EQ(a.eraseNode(a.tail()), nullptr);
  EXPECT_EQ(values(a), (std::vector<int32_t>{1, 2, 3, 4}));
  UTListNode* fourth = a.tail();
  EXPECT_EQ(a.eraseRange(a.head()->next, fourth), fourth);
  EXPECT_EQ(values(a), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(a.eraseRange(a.head(), nullptr), nullptr);
  EXPECT_EQ(values(a), (std::vector<int32_t>{}));
  b.append(9);
  // Removing the only node has to reset head, tail and count together.
  b.eraseNode(b.head());
  EXPECT_EQ(values(b), (std::vector<int32_t>{}));
}

// Unlinking does not free the node, so it can join another list, which then frees it.
TEST_F(IntLists, UnlinkHandsTheNodeBack) {
  fill(a, {1, 2, 3});
  UTListNode* middle = a.head()->next;
  a.unlinkNode(middle);
  EXPECT_EQ(values(a), (std::vector<int32_t>{1, 3}));
  b.appendNode(middle);
  EXPECT_EQ(values(b), (std::vector<int32_t>{2}));
}

TEST_F(IntLists, Splice) {
  const struct {
    const char* name;
    int position;  // index in a, -1: null
    std::vector<int32_t> expected;
  } cases[] = {
      {"at the end", -1, {1, 2, 3, 7, 8}},
      {"in front", 0, {7, 8, 1, 2, 3}},
      {"in the middle", 1, {1, 7, 8, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are refilled for each case, because splice moves the nodes themselves and leaves
    // b empty.
    fill(a, {1, 2, 3});
    fill(b, {7, 8});
    UTListNode* position = nullptr;
    if (c.position >= 0) {
      position = a.head();
      for (int i = 0; i < c.position; ++i) position = position->next;
    }
    a.splice(position, b);
    EXPECT_EQ(values(a), c.expected);
    EXPECT_EQ(values(b), (std::vector<int32_t>{}));
  }
  fill(a, {1});
  b.clear();
  a.splice(a.head(), b);
  EXPECT_EQ(values(a), (std::vector<int32_t>{1}));
  fill(b, {4, 5});
  IntList empty;
  // With an empty target there is no node to link to, so head and tail must both come from the
  // source.
  empty.splice(nullptr, b);
  EXPECT_EQ(values(empty), (std::vector<int32_t>{4, 5}));
  empty.clear();
}

// Only neighbours are compared, so 1 1 2 2 1 becomes 1 2 1 and the last 1 stays. removeItem takes
// out every match, here at the head, in the middle and at the tail.
TEST_F(IntLists, RemoveAdjacentDuplicatesAndItems) {
  const struct {
    std::initializer_list<int32_t> input;
    std::vector<int32_t> expected;
  } cases[] = {
      {{5, 5}, {5}},
      {{1, 1, 2, 2, 1}, {1, 2, 1}},
      {{3}, {3}},
      {{4, 4, 4, 4}, {4}},
  };
  for (const auto& c : cases) {
    fill(a, c.input);
    a.removeAdjacentDuplicates();
    EXPECT_EQ(values(a), c.expected);
  }
  fill(a, {1, 2, 1, 3, 1});
  a.removeItem(1);
  EXPECT_EQ(values(a), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(a.findItem(3), a.tail());
  EXPECT_EQ(a.findItem(1), nullptr);
}

// As a word, -1 is 0xFFFFFFFF, so it sorts after 0. A search for -1 has to widen its argument in
// the same way to find the node.
TEST_F(IntLists, NegativeValuesCompareAsZeroExtendedWords) {
  fill(a, {-1, 0});
  EXPECT_EQ(ut_list_value_word(a.head()), 0xFFFFFFFFu);
  EXPECT_EQ(a.findItem(-1), a.head());
  a.sort(false, nullptr, ut_list_compare_values);
  EXPECT_EQ(values(a), (std::vector<int32_t>{0, -1}));
}

TEST_F(IntLists, CopyAssignAndFind) {
  fill(a, {1, 2, 3});
  IntList copy(a);
  EXPECT_EQ(values(copy), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_NE(copy.head(), a.head());
  b.append(9);
  b.assign(&a);
  EXPECT_EQ(values(b), (std::vector<int32_t>{1, 2, 3}));
  // Copying a list onto itself must stop at the old tail, giving six items from three; following
  // the nodes it adds would never end.
  b.appendCopyOf(&b);
  EXPECT_EQ(values(b), (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));
  b.appendCopyOf(nullptr);
  // Assigning a list to itself must not clear it first, or the items would be lost before being
  // copied.
  b.assign(&b);
  EXPECT_EQ(b.count(), 6);
  // The context pointer carries the plain number 2 and is never dereferenced. The search stops at
  // the first match, the second node.
  UTListNode* found = a.findIf(reinterpret_cast<void*>(2), [](UTListNode* node, void* argument) {
    return ut_list_value_word(node) >= reinterpret_cast<uintptr_t>(argument);
  });
  EXPECT_EQ(found, a.head()->next);
  copy.clear();
}

// The high value has its top bit set and would come first in a signed comparison. The middle one,
// 1 shifted by 40, has a zero low half, so comparing only 32 bits would put it before 16.
TEST(UTList, SortOrdersWordsUnsigned) {
  UTList<void*> list;
  auto* high = reinterpret_cast<void*>(~uintptr_t{0} - 15);
  auto* low = reinterpret_cast<void*>(uintptr_t{16});
  auto* mid = reinterpret_cast<void*>(uintptr_t{1} << 40);
  list.append(high);
  list.append(low);
  list.append(mid);
  list.sort(false, nullptr, ut_list_compare_values);
  EXPECT_EQ(values(list), (std::vector<void*>{low, mid, high}));
  list.removeItem(mid);
  EXPECT_EQ(values(list), (std::vector<void*>{low, high}));
  list.clear();
}

// Two 32-bit fields fill one 64-bit word, which lets the comparison function receive a whole
// record by value. On a little-endian machine the key is the low half.
struct Record {
  int32_t key;
  int32_t order;
};

TEST(UTList, StableSortKeepsOrderOfEqualKeys) {
  UTList<Record> list;
  const Record input[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {3, 5}, {2, 6}, {1, 7}};
  for (const Record& r : input) list.append(r);
  auto by_key = [](uintptr_t a, uintptr_t b) {
    int32_t ka = static_cast<int32_t>(a & 0xFFFFFFFF);
    int32_t kb = static_cast<int32_t>(b & 0xFFFFFFFF);
    return ka - kb;
  };
  // The plus sign turns the lambda into a plain function pointer, which travels as the sort's
  // context for ut_list_compare_by to call. Records with key 1 keep their input order 1, 4, 7,
  // then key 2 gives 3, 6 and key 3 gives 0, 2, 5.
  list.sort(true, reinterpret_cast<void*>(+by_key), ut_list_compare_by);
  std::vector<int32_t> order;
  for (auto* node = list.first(); node; node = node->nextNode()) order.push_back(node->value.order);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 7, 3, 6, 0, 2, 5}));
  list.clear();
}

TEST(UTList, PopFrontAndPrependOfSockets) {
  UTList<int32_t> sockets;
  sockets.popFront();
  sockets.prepend(5);
  sockets.prepend(6);
  sockets.popFront();
  EXPECT_EQ(values(sockets), (std::vector<int32_t>{5}));
  sockets.clear();
}

}  // namespace
