/*
 * Keeps a chain of nodes consistent under insertion, removal, sorting and splicing. Single-node
 * edits go through the ut_chain templates, which keep head, tail and count in step, while clear,
 * reverse, sort and splice rewrite the links themselves. Searches, copies and duplicate removal
 * see a value only as the word behind the links. Erasing frees the node with plain operator
 * delete, so nothing that a value points to is released.
 */
#include "ut_list.h"

#include "indgen.h"

namespace {

void free_node(UTListNode* node) { ::operator delete(static_cast<void*>(node)); }

void swap_links(UTListNode* node) {
  UTListNode* next = node->next;
  node->next = node->prev;
  node->prev = next;
}

}  // namespace

// memcpy reads the word without needing to know the value's type; the node must therefore carry at
// least a word's worth of storage behind its links.
uintptr_t ut_list_value_word(const UTListNode* node) {
  uintptr_t word;
  memcpy(&word, reinterpret_cast<const char*>(node) + sizeof(UTListNode), sizeof word);
  return word;
}

// Sorting moves an array of node pointers, so a and b each need one more dereference to reach a
// node.
int ut_list_compare_values(void*, const void* a, const void* b) {
  uintptr_t left = ut_list_value_word(*static_cast<UTListNode* const*>(a));
  uintptr_t right = ut_list_value_word(*static_cast<UTListNode* const*>(b));
  return left < right ? -1 : left > right ? 1 : 0;
}

int ut_list_compare_by(void* context, const void* a, const void* b) {
  auto compare = reinterpret_cast<UTListValueCompareFn>(context);
  return compare(ut_list_value_word(*static_cast<UTListNode* const*>(a)),
                 ut_list_value_word(*static_cast<UTListNode* const*>(b)));
}

UTListNode* UTListBase::appendNode(UTListNode* node) {
  return ut_chain_append(m_head, m_tail, m_count, node);
}

UTListNode* UTListBase::prependNode(UTListNode* node) {
  return ut_chain_prepend(m_head, m_tail, m_count, node);
}

UTListNode* UTListBase::insertNodeBefore(UTListNode* position, UTListNode* node) {
  return ut_chain_insert_before(m_head, m_tail, m_count, position, node);
}

// Only detaches: the node stays allocated and keeps its old links, and the caller owns it from
// here.
void UTListBase::unlinkNode(UTListNode* node) {
  ut_chain_unlink(m_head, m_tail, m_count, node);
}

// The successor is read before the node is freed, so a loop can erase and go on with the result.
UTListNode* UTListBase::eraseNode(UTListNode* node) {
  UTListNode* next = node->next;
  unlinkNode(node);
  free_node(node);
  return next;
}

// Erases from up to but not including to. With a null to, or one that does not follow from,
// everything up to the tail goes.
UTListNode* UTListBase::eraseRange(UTListNode* from, UTListNode* to) {
  while (from && from != to) from = eraseNode(from);
  return to;
}

void UTListBase::clear() {
  for (UTListNode* node = m_head; node;) {
    UTListNode* next = node->next;
    free_node(node);
    node = next;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}

void UTListBase::reverse() {
  if (m_count < 2) return;
  // After the swap prev holds the old next, so stepping through prev still walks towards the old
  // tail.
  for (UTListNode* node = m_head; node; node = node->prev) swap_links(node);
  UTListNode* head = m_head;
  m_head = m_tail;
  m_tail = head;
}

void UTListBase::sort(bool stable, void* context, GenCompareFn compare) {
  if (m_count < 2) return;
  // The nodes stay where they are in memory and only their order changes, so node pointers held
  // elsewhere remain valid after sorting.
  auto** nodes = static_cast<UTListNode**>(gen_hook_zalloc(static_cast<uint64_t>(m_count), sizeof(UTListNode*)));
  int32_t n = 0;
  for (UTListNode* node = m_head; node; node = node->next) nodes[n++] = node;
  if (stable) {
    gen_qsort_stable(context, nodes, n, sizeof(UTListNode*), compare, nullptr);
  } else {
    gen_qsort(context, nodes, n, sizeof(UTListNode*), compare, nullptr);
  }
  m_head = nodes[0];
  m_tail = nodes[n - 1];
  // The outer links still hold the order before sorting and must be ended here; the loop sets only
  // the links between neighbours.
  m_head->prev = nullptr;
  m_tail->next = nullptr;
  for (int32_t i = 1; i < n; ++i) {
    nodes[i - 1]->next = nodes[i];
    nodes[i]->prev = nodes[i - 1];
  }
  gen_hook_free(nodes);
}

// Moves the nodes of other in front of position without copying them and leaves other empty. A
// null position appends; in an empty list position is ignored. Splicing a list into itself changes
// nothing.
void UTListBase::splice(UTListNode* position, UTListBase& other) {
  if (!other.m_head || &other == this) return;
  m_count += other.m_count;
  if (!m_head) {
    m_head = other.m_head;
    m_tail = other.m_tail;
  } else if (!position) {
    m_tail->next = other.m_head;
    other.m_head->prev = m_tail;
    m_tail = other.m_tail;
  } else {
    UTListNode* before = position->prev;
    other.m_tail->next = position;
    position->prev = other.m_tail;
    other.m_head->prev = before;
    if (before) {
      before->next = other.m_head;
    } else {
      m_head = other.m_head;
    }
  }
  other.m_head = other.m_tail = nullptr;
  other.m_count = 0;
}

UTListNode* UTListBase::findIf(void* argument, UTListPredicate predicate) const {
  for (UTListNode* node = m_head; node; node = node->next) {
    if (predicate(node, argument)) return node;
  }
  return nullptr;
}

UTListNode* UTListBase::findItem(uintptr_t value) const {
  for (UTListNode* node = m_head; node; node = node->next) {
    if (ut_list_value_word(node) == value) return node;
  }
  return nullptr;
}

void UTListBase::removeItem(uintptr_t value) {
  for (UTListNode* node = m_head; node;) {
    node = ut_list_value_word(node) == value ? eraseNode(node) : node->next;
  }
}

// Compares each node only with the last one kept: 3 3 5 3 becomes 3 5 3. Sort by value first to
// leave each value once.
void UTListBase::removeAdjacentDuplicates() {
  if (!m_head) return;
  UTListNode* kept = m_head;
  for (UTListNode* node = kept->next; node;) {
    if (ut_list_value_word(node) == ut_list_value_word(kept)) {
      node = eraseNode(node);
    } else {
      kept = node;
      node = node->next;
    }
  }
}

// Copies one word per node, so the lists share whatever pointer values refer to.
void UTListBase::appendCopyOf(const UTListBase* other) {
  if (!other) return;
  // Counted up front, so appending a list to itself copies it once.
  int32_t n = other->m_count;
  UTListNode* node = other->m_head;
  for (int32_t i = 0; i < n; ++i, node = node->next) {
    auto* copy = new UTListNodeOf<uintptr_t>();
    copy->value = ut_list_value_word(node);
    appendNode(copy);
  }
}

void UTListBase::assign(const UTListBase* other) {
  if (other == this) return;
  clear();
  appendCopyOf(other);
}
