/*
 * Checks splay trees against standard containers and hand-worked cases. The random tests apply
 * each operation to a tree and to a sorted model, then compare the two through expectOrder, which
 * reads the tree both by its ring of next and prev links and by its left and right links. Searches
 * and inserts move nodes to the root, so many checks read root() straight after a call, and
 * eraseRoot is used right after a successful find. The remaining tests fix edge cases: absent
 * keys, extreme values, node allocation, equal names and lookups by text.
 */
#include "ut_splaytree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "counting_hooks.h"

namespace {

// Walks the tree itself in key order, without the ring.
template <class Tree>
std::vector<typename Tree::Node*> inOrder(const Tree& tree) {
  // An explicit stack holds the ancestors still to be visited, so a tree that has degenerated into
  // a chain costs no call depth. With root 2 and children 1 and 3, it stacks 2 and 1, pops 1, pops
  // 2, then moves right to 3. A null root yields an empty list.
  std::vector<typename Tree::Node*> nodes, stack;
  for (typename Tree::Node* n = tree.root(); n || !stack.empty();) {
    for (; n; n = n->left) stack.push_back(n);
    n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    n = n->right;
  }
  return nodes;
}

// The ring in both directions and the tree's own order must both be the
// expected sequence, and the count its length.
template <class Tree, class Expected, class Same>
void expectOrder(Tree& tree, const Expected& expected, Same same) {
  // The ASSERT macros return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  ASSERT_EQ(tree.count(), int(expected.size()));
  ASSERT_EQ(tree.empty(), expected.empty());
  auto n = tree.first();
  for (const auto& want : expected) {
    ASSERT_NE(n, tree.end());
    ASSERT_TRUE(same(n, want));
    // For the last node, next is the end node, so this also checks the link that closes the ring
    // backwards.
    ASSERT_EQ(n->next->prev, n);
    n = n->next;
  }
  ASSERT_EQ(n, tree.end());
  // The end node belongs to the ring but not to the tree, so it must have no children after any
  // operation.
  ASSERT_EQ(tree.end()->left, nullptr);
  ASSERT_EQ(tree.end()->right, nullptr);
  auto nodes = inOrder(tree);
  ASSERT_EQ(nodes.size(), expected.size());
  n = tree.first();
  for (auto* node : nodes) {
    ASSERT_EQ(node, n);
    n = n->next;
  }
}

TEST(SplayIntSet, MatchesStdSetUnderRandomOperations) {
  // The fixed seed repeats the same run with the same standard library, so a reported operation
  // number can be reached again.
  std::mt19937 rng(20261227);
  std::uniform_int_distribution<int> key(-300, 300);
  std::uniform_int_distribution<int> op(0, 99);
  UTIntSet tree;
  std::set<int> model;
  auto same = [](UTIntSet::Node* n, int k) { return n->entry == k; };
  for (int i = 0; i < 100000; ++i) {
    int k = key(rng);
    int o = op(rng);
    if (o < 45) {
      ASSERT_EQ(tree.insert(k), model.insert(k).second);
      // This holds for a refused duplicate too: insert returns false but still leaves the key at
      // the root.
      ASSERT_EQ(tree.root()->entry, k);
    } else if (o < 65) {
      UTIntSet::Node* found = tree.find(k);
      ASSERT_EQ(found != tree.end(), model.count(k) == 1);
      if (found != tree.end()) {
        ASSERT_EQ(found, tree.root());
        tree.eraseRoot();
        model.erase(k);
      }
    } else if (o < 85) {
      UTIntSet::Node* found = tree.find(k);
      ASSERT_EQ(found != tree.end(), model.count(k) == 1);
      // When the key is absent, found is the end node, and erasing that must change nothing, just
      // as the model's erase does.
      tree.erase(found);
      model.erase(k);
    } else if (o < 99) {
      UTIntSet::Node* found = tree.splay(k);
      ASSERT_EQ(found == tree.end(), model.count(k) == 0);
      ASSERT_EQ(tree.root() == nullptr, model.empty());
    } else if (i % 7 == 0) {
      tree.clear();
      model.clear();
    }
    ASSERT_NO_FATAL_FAILURE(expectOrder(tree, model, same)) << "operation " << i;
  }
}

struct Block {
  int id;
};

using Index = UTBlockIndex<Block>;
using IndexKey = std::pair<std::string, uintptr_t>;

TEST(SplayBlockIndex, MatchesStdMultisetUnderRandomOperations) {
  std::mt19937 rng(4242);
  // The empty name and prefix pairs such as "a" and "ab" exercise comparisons that end early. The
  // range of pick must match the length of this array.
  const char* names[] = {"", "a", "ab", "b", "ba", "c", "cc", "z"};
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_int_distribution<int> op(0, 99);
  Index tree;
  std::multiset<IndexKey> model;
  std::vector<Index::Node*> live;
  // Comparing the address as well as the name proves that the exact node stands at each position,
  // even among equal names.
  auto same = [](Index::Node* n, const IndexKey& k) {
    return k.first == static_cast<const char*>(n->entry.name) && k.second == reinterpret_cast<uintptr_t>(n);
  };
  // Must run before the node is erased from the tree, because it reads the name out of the node.
  // Erasing by iterator removes one model entry.
  auto forget = [&](Index::Node* node) {
    model.erase(model.find({std::string(node->entry.name), reinterpret_cast<uintptr_t>(node)}));
    std::erase(live, node);
  };
  for (int i = 0; i < 100000; ++i) {
    const char* name = names[pick(rng)];
    int o = op(rng);
    if (o < 40) {
      UTNamedBlock<Block> entry;
      entry.name = name;
      // Equal names are accepted here, since the node's address is part of the order and no two
      // live nodes share one.
      ASSERT_TRUE(tree.insert(entry));
      Index::Node* node = tree.root();
      ASSERT_STREQ(node->entry.name, name);
      model.insert({name, reinterpret_cast<uintptr_t>(node)});
      live.push_back(node);
    } else if (o < 70 && !live.empty()) {
      Index::Node* node = live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)];
      forget(node);
      tree.erase(node);
    } else if (o < 80) {
      Index::Node* found = tree.find(name);
      // The bounds span every possible address for this name, so the range is non-empty exactly
      // when some node carries it.
      bool present = model.lower_bound({name, 0}) != model.upper_bound({name, UINTPTR_MAX});
      ASSERT_EQ(found != nullptr, present);
      if (found) {
        ASSERT_STREQ(found->entry.name, name);
        ASSERT_EQ(found, tree.root());
      }
    } else if (o < 95) {
      bool present = model.lower_bound({name, 0}) != model.upper_bound({name, UINTPTR_MAX});
      Block** field = tree.lookupOrInsert(name);
      Index::Node* node = tree.root();
      ASSERT_EQ(field, &node->entry.block);
      ASSERT_STREQ(node->entry.name, name);
      // A new entry starts with a null block and must join the model. With several equal names,
      // any of them may come up, so only the name is checked.
      if (!present) {
        ASSERT_EQ(*field, nullptr);
        model.insert({name, reinterpret_cast<uintptr_t>(node)});
        live.push_back(node);
      }
    } else if (o < 99 && !live.empty()) {
      Index::Node* found = tree.find(name);
      if (found) {
        forget(found);
        tree.eraseRoot();
      }
    } else if (i % 5 == 0) {
      tree.clear();
      model.clear();
      live.clear();
    }
    ASSERT_NO_FATAL_FAILURE(expectOrder(tree, model, same)) << "operation " << i;
  }
}

TEST(SplayIntSet, EmptyTreeAndAbsentKeys) {
  UTIntSet tree;
  EXPECT_EQ(tree.find(5), tree.end());
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.first(), tree.end());
  EXPECT_EQ(tree.last(), tree.end());
  for (int k : {3, 1, 2}) {
    EXPECT_TRUE(tree.insert(k));
    EXPECT_EQ(tree.root()->entry, k);
  }
  std::vector<int> seen;
  for (int k : tree) seen.push_back(k);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(tree.insert(2));
  EXPECT_EQ(tree.count(), 3);
  EXPECT_EQ(tree.find(10), tree.end());
  // A key above all others always ends its search at the largest node, and one below all others at
  // the smallest, whatever the tree's shape.
  EXPECT_EQ(tree.root()->entry, 3);  // last node on the search path
  EXPECT_EQ(tree.find(-10), tree.end());
  EXPECT_EQ(tree.root()->entry, 1);
  EXPECT_EQ(tree.last()->entry, 3);
  tree.erase(tree.end());
  EXPECT_EQ(tree.count(), 3);
}

TEST(SplayIntSet, RemovingTheOnlyNodeEmptiesTheRing) {
  UTIntSet tree;
  tree.insert(7);
  ASSERT_NE(tree.find(7), tree.end());
  tree.eraseRoot();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.count(), 0);
  EXPECT_EQ(tree.end()->next, tree.end());
  EXPECT_EQ(tree.end()->prev, tree.end());
  EXPECT_EQ(tree.begin(), tree.end());
}

TEST(SplaySets, SignedIntegersAndUnsignedAddresses) {
  UTIntSet ints;
  for (int k : {5, -1, INT32_MIN, 0, INT32_MAX}) ints.insert(k);
  std::vector<int> seen;
  for (int k : ints) seen.push_back(k);
  // The extremes catch an order computed by subtraction, which would overflow for INT32_MIN and 5.
  EXPECT_EQ(seen, (std::vector<int>{INT32_MIN, -1, 0, 5, INT32_MAX}));

  UTPointerSet pointers;
  // Only the top bit is set, so a signed comparison would put this address before null instead of
  // last.
  void* high = reinterpret_cast<void*>(uintptr_t(1) << (sizeof(void*) * 8 - 1));
  void* low = reinterpret_cast<void*>(uintptr_t(16));
  pointers.insert(high);
  pointers.insert(low);
  pointers.insert(nullptr);
  EXPECT_FALSE(pointers.insert(low));
  std::vector<void*> order;
  for (void* p : pointers) order.push_back(p);
  EXPECT_EQ(order, (std::vector<void*>{nullptr, low, high}));
}

// Nodes are one zeroed element of the node's size each, and all are given
// back by clear.
class NodeAllocation : public testing::Test {
 protected:
  // The lambdas capture nothing, so the saved hooks and counters are static. The originals must be
  // saved before being replaced, because both lambdas forward to them.
  void SetUp() override {
    m_saved = gen_alloc_hooks;
    m_taken = 0;
    m_given = 0;
    gen_alloc_hooks.zalloc = [](uint64_t count, uint64_t size) {
      if (count == 1 && size == sizeof(UTIntSet::Node)) ++m_taken;
      return m_saved.zalloc(count, size);
    };
    gen_alloc_hooks.release = [](void* block) {
      ++m_given;
      m_saved.release(block);
    };
  }
  void TearDown() override { gen_alloc_hooks = m_saved; }
  static inline GenAllocHooks m_saved;
  static inline int m_taken;
  static inline int m_given;
};

TEST_F(NodeAllocation, ClearGivesBackEveryNode) {
  UTIntSet tree;
  // 7 and 50 share no factor, so this gives each key from 0 to 49 once in scattered order: 0, 7,
  // up to 49, then 6. Hence 50 nodes are taken.
  for (int k = 0; k < 50; ++k) tree.insert(k * 7 % 50);
  EXPECT_EQ(m_taken, 50);
  tree.erase(tree.find(3));
  EXPECT_EQ(m_given, 1);
  tree.clear();
  // One node went back through erase, so clear adds the other 49. A second clear has nothing left
  // to release.
  EXPECT_EQ(m_given, 50);
  EXPECT_EQ(tree.count(), 0);
  EXPECT_EQ(tree.first(), tree.end());
  tree.clear();
  EXPECT_EQ(m_given, 50);
  EXPECT_TRUE(tree.insert(1));
  EXPECT_EQ(tree.count(), 1);
}

TEST(SplayBlockIndex, EqualNamesStandInAddressOrder) {
  Index tree;
  UTNamedBlock<Block> entry;
  entry.name = "same";
  std::vector<uintptr_t> addresses;
  for (int i = 0; i < 6; ++i) {
    tree.insert(entry);
    // insert reports only success, so the new node's address is read from the root.
    addresses.push_back(reinterpret_cast<uintptr_t>(tree.root()));
  }
  entry.name = "other";
  tree.insert(entry);
  std::sort(addresses.begin(), addresses.end());
  Index::Node* n = tree.first();
  EXPECT_STREQ(n->entry.name, "other");
  for (uintptr_t a : addresses) {
    n = n->next;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n), a);
  }
  EXPECT_EQ(tree.find("none"), nullptr);
}

// Lookups by C string and by counted text find what a lookup by the
// UTString of the same text finds (the UTString ordering: a signed first
// byte, then unsigned bytes; a null name as the empty one; a counted text
// up to a NUL among its bytes), and build no string to do so.
TEST(SplayBlockIndex, LookupsByTextMatchLookupsByString) {
  const char* names[] = {"", "a", "ab", "abc", "b", "\xE9", "\xE9t\xE9", "A", "a\xE9", "~", "abd"};
  Index tree;
  Block blocks[std::size(names)];
  // Starting at 1 leaves the empty name out, so probing for it must find nothing.
  for (size_t i = 1; i < std::size(names); ++i) *tree.lookupOrInsert(names[i]) = &blocks[i];
  const char* probes[] = {"", "a", "ab", "abc", "abcd", "aa", "b", "c", "\xE9", "\xE9t", "\xE9t\xE9", "A", "@",
                          "a\xE9", "a\x7f", "~", "\x7f", "abd", "ab\xE9"};
  for (const char* probe : probes) {
    Index::Node* expected = nullptr;
    // A plain walk by equality gives an answer that depends on neither the ordering nor the search
    // under test.
    for (Index::Node* n = tree.first(); n != tree.end(); n = n->next)
      if (n->entry.name == UTString(probe)) expected = n;
    // Each lookup starts from another root: whatever the tree's shape, the
    // search must take the right turns.
    for (const char* root : names) {
      tree.find(UTString(root));
      int zallocs = 0;
      {
        CountingHooks hooks;
        EXPECT_EQ(tree.find(probe), expected) << probe << " from " << root;
        zallocs = hooks.zallocs;
      }
      EXPECT_EQ(zallocs, 0) << probe;
      // The previous lookup may have moved the root, so the starting shape is set up again.
      tree.find(UTString(root));
      // The 5 added to the length covers the NUL and the four letters of "tail".
      std::string longer = std::string(probe) + '\0' + "tail";
      EXPECT_EQ(tree.find(longer.c_str(), static_cast<int>(strlen(probe)) + 5), expected) << probe << " from " << root;
    }
  }
  EXPECT_EQ(tree.find(static_cast<const char*>(nullptr)), tree.find(UTString("")));
  EXPECT_EQ(tree.find("abc", 2), tree.find("ab"));
  EXPECT_EQ(tree.find("abc", 0), tree.find(""));
  EXPECT_EQ(tree.find("abc", -1), tree.find(""));
}

TEST(SplayBlockIndex, LookupOrInsertKeepsOneEntryPerName) {
  Index tree;
  Block first{1}, second{2};
  *tree.lookupOrInsert("blk") = &first;
  EXPECT_EQ(tree.count(), 1);
  Block** again = tree.lookupOrInsert("blk");
  EXPECT_EQ(*again, &first);
  *again = &second;
  EXPECT_EQ(tree.count(), 1);
  // Writing through the returned pointer changes the entry in place, so a later find sees the
  // second block.
  EXPECT_EQ(tree.find("blk")->entry.block, &second);
  EXPECT_STREQ(tree.searchEntry.name, "blk");  // the last name looked up
  EXPECT_EQ(tree.searchEntry.block, nullptr);
}

}  // namespace
