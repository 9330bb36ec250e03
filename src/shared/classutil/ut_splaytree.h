#pragma once
// Ordered container: a top-down splay tree whose nodes are also linked in key
// order into a ring through a header node. The header is the end position,
// so iteration, first and last need no walk of the tree. Every lookup splays:
// it changes the shape of the tree, never its contents or order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "indgen.h"
#include "ut_string.h"

template <class Entry>
struct UTSplayNode {
  Entry entry;
  UTSplayNode* left;
  UTSplayNode* right;
  UTSplayNode* next;
  UTSplayNode* prev;
};

// Key access and order of an entry type. Sets of plain values use the value
// as key; equal keys are refused by insertion unless `multi` is true, in
// which case equal keys stand in the order of their node addresses.
template <class Entry>
struct UTSplayKey {
  using Key = Entry;
  static constexpr bool multi = false;
  static const Key& key(const Entry& entry) { return entry; }
  static bool less(const Key& a, const Key& b) { return a < b; }
};

// Pointer sets order addresses as unsigned numbers.
template <class T>
struct UTSplayKey<T*> {
  using Key = T*;
  static constexpr bool multi = false;
  static const Key& key(T* const& entry) { return entry; }
  static bool less(T* a, T* b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }
};

// A name looked up as it stands, without a UTString made of it: a text of
// `length` bytes that holds no NUL.
struct UTNameText {
  const char* text;
  size_t length;
};

// UTString::compare of a string with a name text, by its sign.
inline int ut_compare_name_text(const UTString& a, const UTNameText& b) {
  const char* x = a.c_str() ? a.c_str() : "";
  const signed char first_x = static_cast<signed char>(x[0]);
  const signed char first_y = b.length ? static_cast<signed char>(b.text[0]) : 0;
  if (first_x != first_y) return first_x - first_y;
  if (!first_x) return 0;
  int rest = strncmp(x + 1, b.text + 1, b.length - 1);
  return rest ? rest : static_cast<unsigned char>(x[b.length]);
}

// Entries keyed by a `UTString` member `name`, in the UTString ordering.
template <class Entry, bool Multi = false>
struct UTNameKey {
  using Key = UTString;
  static constexpr bool multi = Multi;
  static const Key& key(const Entry& entry) { return entry.name; }
  static Key& key(Entry& entry) { return entry.name; }
  static bool less(const Key& a, const Key& b) { return a < b; }
  static bool less(const Key& a, const UTNameText& b) { return ut_compare_name_text(a, b) < 0; }
  static bool less(const UTNameText& a, const Key& b) { return ut_compare_name_text(b, a) > 0; }
};

template <class Entry, class Traits = UTSplayKey<Entry>>
class UTSplayTree {
 public:
  using Node = UTSplayNode<Entry>;
  using Key = typename Traits::Key;

  class iterator {
   public:
    explicit iterator(Node* node) : m_node(node) {}
    Entry& operator*() const { return m_node->entry; }
    Entry* operator->() const { return &m_node->entry; }
    iterator& operator++() {
      m_node = m_node->next;
      return *this;
    }
    bool operator==(const iterator& other) const { return m_node == other.m_node; }
    bool operator==(const Node* position) const { return m_node == position; }
    Node* node() const { return m_node; }

   private:
    Node* m_node;
  };

  UTSplayTree() : m_header{Entry(), nullptr, nullptr, &m_header, &m_header} {}
  ~UTSplayTree() { clear(); }
  UTSplayTree(const UTSplayTree&) = delete;
  UTSplayTree& operator=(const UTSplayTree&) = delete;

  Node* root() const { return m_root; }
  int count() const { return m_count; }
  bool empty() const { return m_root == nullptr; }
  Node* end() { return &m_header; }
  Node* first() { return m_header.next; }
  Node* last() { return m_header.prev; }
  // Ascending key order: for (Entry& e : tree), or from begin() to end().
  iterator begin() { return iterator(m_header.next); }

  // Brings the node holding the key to the root and returns it, or returns
  // the end position. Among equal keys the hint, when given, singles out one
  // node: the search descends by comparing node addresses with it. The key
  // may be of any type that the traits order against the tree's keys.
  template <class K>
  Node* splay(const K& key, const Node* hint = nullptr);

  // Splay without a hint. Trees that allow equal keys answer null rather than
  // the end position when the key is absent.
  template <class K>
  Node* find(const K& key) {
    Node* found = splay(key);
    return Traits::multi && found == &m_header ? nullptr : found;
  }

  // Sets and maps: false when the key is present (nothing changes). Trees
  // that allow equal keys always insert and answer true.
  bool insert(const Entry& entry);

  // Removes the root; used right after a splay or find that found the node.
  void eraseRoot();
  void erase(Node* position);
  void clear();

 private:
  template <class A, class B>
  static bool less(const A& a, const B& b) {
    return Traits::less(a, b);
  }
  Node* newNode(const Entry& entry);
  static void freeNode(Node* node);
  void linkAsRoot(Node* node, bool afterRoot);

  Node* m_root = nullptr;
  Node m_header;
  int m_count = 0;
};

// A map from a 32-bit number to a pointer, in number order. The map never
// deletes the pointers: whoever owns them does.
template <class T>
struct UTNumberedPointer {
  int32_t number;
  T* pointer;
};

template <class T>
struct UTNumberKey {
  using Key = int32_t;
  static constexpr bool multi = false;
  static const Key& key(const UTNumberedPointer<T>& entry) { return entry.number; }
  static bool less(Key a, Key b) { return a < b; }
};

template <class T>
using UTNumberMap = UTSplayTree<UTNumberedPointer<T>, UTNumberKey<T>>;

template <class Entry, class Traits>
template <class K>
typename UTSplayTree<Entry, Traits>::Node* UTSplayTree<Entry, Traits>::splay(const K& key, const Node* hint) {
  if (!m_root) return &m_header;
  Node* smaller = nullptr;
  Node** smallerHook = &smaller;  // right link of the smaller tree's rightmost
  Node* greater = nullptr;
  Node** greaterHook = &greater;  // left link of the greater tree's leftmost
  Node* t = m_root;
  bool found = false;
  for (;;) {
    bool goLeft;
    if (less(key, Traits::key(t->entry))) {
      goLeft = true;
    } else if (less(Traits::key(t->entry), key)) {
      goLeft = false;
    } else if (!hint || t == hint) {
      found = true;
      break;
    } else {
      goLeft = reinterpret_cast<uintptr_t>(hint) < reinterpret_cast<uintptr_t>(t);
    }
    if (goLeft) {
      if (!t->left) break;
      if (less(key, Traits::key(t->left->entry))) {
        Node* y = t->left;
        t->left = y->right;
        y->right = t;
        t = y;
        if (!t->left) break;
      }
      *greaterHook = t;
      greaterHook = &t->left;
      t = t->left;
    } else {
      if (!t->right) break;
      if (less(Traits::key(t->right->entry), key)) {
        Node* y = t->right;
        t->right = y->left;
        y->left = t;
        t = y;
        if (!t->right) break;
      }
      *smallerHook = t;
      smallerHook = &t->right;
      t = t->right;
    }
  }
  *smallerHook = t->left;
  *greaterHook = t->right;
  t->left = smaller;
  t->right = greater;
  m_root = t;
  return found ? t : &m_header;
}

template <class Entry, class Traits>
typename UTSplayTree<Entry, Traits>::Node* UTSplayTree<Entry, Traits>::newNode(const Entry& entry) {
  void* block = gen_hook_zalloc(1, sizeof(Node));
  ++m_count;
  return new (block) Node{entry, nullptr, nullptr, nullptr, nullptr};
}

template <class Entry, class Traits>
void UTSplayTree<Entry, Traits>::freeNode(Node* node) {
  node->~Node();
  gen_hook_free(node);
}

// Makes the node the root beside the current root, which a splay has made
// the neighbour of the node's key, and links it into the ring next to it.
template <class Entry, class Traits>
void UTSplayTree<Entry, Traits>::linkAsRoot(Node* node, bool afterRoot) {
  Node* old = m_root;
  if (!old) {
    node->next = node->prev = &m_header;
    m_header.next = m_header.prev = node;
  } else if (afterRoot) {
    node->left = old;
    node->right = old->right;
    old->right = nullptr;
    node->prev = old;
    node->next = old->next;
  } else {
    node->right = old;
    node->left = old->left;
    old->left = nullptr;
    node->next = old;
    node->prev = old->prev;
  }
  node->prev->next = node;
  node->next->prev = node;
  m_root = node;
}

template <class Entry, class Traits>
bool UTSplayTree<Entry, Traits>::insert(const Entry& entry) {
  const Key& key = Traits::key(entry);
  if constexpr (Traits::multi) {
    Node* node = newNode(entry);
    splay(Traits::key(node->entry), node);
    bool after = m_root && (less(Traits::key(m_root->entry), key) ||
                            (!less(key, Traits::key(m_root->entry)) &&
                             reinterpret_cast<uintptr_t>(m_root) < reinterpret_cast<uintptr_t>(node)));
    linkAsRoot(node, after);
    return true;
  } else {
    if (splay(key) != &m_header) return false;
    bool after = m_root && less(Traits::key(m_root->entry), key);
    linkAsRoot(newNode(entry), after);
    return true;
  }
}

template <class Entry, class Traits>
void UTSplayTree<Entry, Traits>::eraseRoot() {
  Node* x = m_root;
  if (!x) return;
  --m_count;
  x->prev->next = x->next;
  x->next->prev = x->prev;
  if (x->left) {
    m_root = x->left;
    splay(Traits::key(x->entry), x);
    m_root->right = x->right;
  } else {
    m_root = x->right;
  }
  freeNode(x);
}

template <class Entry, class Traits>
void UTSplayTree<Entry, Traits>::erase(Node* position) {
  if (position == &m_header) return;
  if (splay(Traits::key(position->entry), position) == position) eraseRoot();
}

template <class Entry, class Traits>
void UTSplayTree<Entry, Traits>::clear() {
  if (!m_root) return;
  for (Node* node = m_header.next; node != &m_header;) {
    Node* next = node->next;
    freeNode(node);
    node = next;
  }
  m_root = nullptr;
  m_count = 0;
  m_header.left = m_header.right = nullptr;
  m_header.next = m_header.prev = &m_header;
}

// String-keyed trees keep a search entry and an insertion entry. A lookup
// by name compares the name's text with the keys as it stands, so no string
// is built per lookup; an index tree builds its new entries in the search
// entry.
template <class Entry, bool Multi = false>
class UTNamedSplayTree : public UTSplayTree<Entry, UTNameKey<Entry, Multi>> {
  using Base = UTSplayTree<Entry, UTNameKey<Entry, Multi>>;

 public:
  using Node = typename Base::Node;

  Node* find(const UTString& name) { return Base::find(name); }
  // A null name is looked up as the empty one, as a null UTString compares.
  Node* find(const char* name) { return Base::find(UTNameText{name ? name : "", name ? strlen(name) : 0}); }
  // The name of the first length bytes, up to a NUL among them.
  Node* find(const char* name, int length) {
    size_t n = name && length > 0 ? strnlen(name, static_cast<size_t>(length)) : 0;
    return Base::find(UTNameText{name ? name : "", n});
  }

  // Index trees: the entry for the name, inserting one with a null block
  // when the name is absent.
  Entry& entryFor(const char* name) {
    Node* node = find(name);
    if (!node) {
      searchEntry.name = name;
      Base::insert(searchEntry);
      node = find(searchEntry.name);
    }
    return node->entry;
  }
  // The address of the block field of the entry for the name.
  auto lookupOrInsert(const char* name) { return &entryFor(name).block; }

  Entry searchEntry{};
  Entry insertionEntry{};
};

// Entry of a name index: one name, a block that the index does not own, and
// the number of blocks of that name that the owner holds (kept by the owner).
template <class Block>
struct UTNamedBlock {
  UTString name;
  Block* block = nullptr;
  int32_t count = 0;
};

template <class Block>
using UTBlockIndex = UTNamedSplayTree<UTNamedBlock<Block>, true>;

using UTIntSet = UTSplayTree<int>;
using UTPointerSet = UTSplayTree<void*>;

extern template class UTSplayTree<int>;
extern template class UTSplayTree<void*>;
