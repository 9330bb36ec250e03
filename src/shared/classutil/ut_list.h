#pragma once
// Doubly linked list with the value stored inline in each node. The core
// operations work on nodes and see the value only as the pointer-sized word
// that follows the links; UTList<T> adds appending and prepending copies of
// a value. Pointer values are never owned. Destroying a list leaves its
// nodes alone: an owner clears it first.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gen_sort.h"

// Linking of a doubly linked chain kept as head, tail and count; shared by
// the lists whose nodes have next and prev members.
template <typename Node>
Node* ut_chain_append(Node*& head, Node*& tail, int32_t& count, Node* node) {
  node->prev = tail;
  node->next = nullptr;
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
  return node;
}

template <typename Node>
Node* ut_chain_prepend(Node*& head, Node*& tail, int32_t& count, Node* node) {
  node->prev = nullptr;
  node->next = head;
  if (head) {
    head->prev = node;
  } else {
    tail = node;
  }
  head = node;
  ++count;
  return node;
}

template <typename Node>
Node* ut_chain_insert_before(Node*& head, Node*& tail, int32_t& count, Node* position, Node* node) {
  if (!position) return ut_chain_append(head, tail, count, node);
  node->prev = position->prev;
  node->next = position;
  if (position->prev) {
    position->prev->next = node;
  } else {
    head = node;
  }
  position->prev = node;
  ++count;
  return node;
}

template <typename Node>
void ut_chain_unlink(Node*& head, Node*& tail, int32_t& count, Node* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    tail = node->prev;
  }
  --count;
}

struct UTListNode {
  UTListNode* next;
  UTListNode* prev;
};

template <typename T>
struct UTListNodeOf : UTListNode {
  T value;
  UTListNodeOf* nextNode() const { return static_cast<UTListNodeOf*>(next); }
  UTListNodeOf* prevNode() const { return static_cast<UTListNodeOf*>(prev); }
};

// The first word of a node's value (a one-word value, zero-extended).
uintptr_t ut_list_value_word(const UTListNode* node);

using UTListPredicate = bool (*)(UTListNode* node, void* argument);
using UTListValueCompareFn = int (*)(uintptr_t a, uintptr_t b);

// Comparators for UTListBase::sort; a and b are addresses of node pointers.
// Compares the value words as unsigned numbers: -1, 0 or 1.
int ut_list_compare_values(void* context, const void* a, const void* b);
// The context is a UTListValueCompareFn applied to the two value words.
int ut_list_compare_by(void* context, const void* a, const void* b);

class UTListBase {
 public:
  UTListBase() = default;
  ~UTListBase() = default;
  UTListBase(const UTListBase&) = delete;
  UTListBase& operator=(const UTListBase&) = delete;

  UTListNode* head() const { return m_head; }
  UTListNode* tail() const { return m_tail; }
  int32_t count() const { return m_count; }
  bool isEmpty() const { return m_count == 0; }

  UTListNode* appendNode(UTListNode* node);
  UTListNode* prependNode(UTListNode* node);
  UTListNode* insertNodeBefore(UTListNode* position, UTListNode* node);
  void unlinkNode(UTListNode* node);
  UTListNode* eraseNode(UTListNode* node);
  UTListNode* eraseRange(UTListNode* from, UTListNode* to);
  void clear();
  void reverse();
  void sort(bool stable, void* context, GenCompareFn compare);
  void splice(UTListNode* position, UTListBase& other);
  UTListNode* findIf(void* argument, UTListPredicate predicate) const;
  UTListNode* findItem(uintptr_t value) const;
  void removeItem(uintptr_t value);
  void removeAdjacentDuplicates();
  void appendCopyOf(const UTListBase* other);
  void assign(const UTListBase* other);

 protected:
  UTListNode* m_head = nullptr;
  UTListNode* m_tail = nullptr;
  int32_t m_count = 0;
};

template <typename T = void*>
class UTList : public UTListBase {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "nodes are freed without running destructors");

 public:
  using Node = UTListNodeOf<T>;
  static constexpr bool kValueForms = sizeof(T) <= sizeof(uintptr_t) && !std::is_same_v<T, uintptr_t>;

  UTList() = default;
  UTList(const UTList& other) : UTListBase() { appendValuesOf(other); }
  UTList& operator=(const UTList& other) {
    if (this != &other) {
      clear();
      appendValuesOf(other);
    }
    return *this;
  }

  Node* first() const { return static_cast<Node*>(m_head); }
  Node* last() const { return static_cast<Node*>(m_tail); }

  Node* append(const T& value) { return static_cast<Node*>(appendNode(make(value))); }
  Node* prepend(const T& value) { return static_cast<Node*>(prependNode(make(value))); }
  void popFront() {
    if (m_head) eraseNode(m_head);
  }

  // Value forms of the word operations, for one-word values.
  using UTListBase::findItem;
  using UTListBase::removeItem;
  Node* findItem(const T& value) const
    requires(kValueForms)
  {
    return static_cast<Node*>(UTListBase::findItem(wordOf(value)));
  }
  void removeItem(const T& value)
    requires(kValueForms)
  {
    UTListBase::removeItem(wordOf(value));
  }

 private:
  static Node* make(const T& value) {
    Node* node = new Node();
    node->value = value;
    return node;
  }
  static uintptr_t wordOf(const T& value) {
    uintptr_t word = 0;
    memcpy(&word, &value, sizeof(T));
    return word;
  }
  void appendValuesOf(const UTList& other) {
    for (Node* node = other.first(); node; node = node->nextNode()) append(node->value);
  }
};
