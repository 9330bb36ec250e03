/*
 * Keeps strings in a doubly linked chain with one heap node per text. Texts become nodes in
 * makeNode and enter through appendNode, prependNode or insertNodeBefore, which pass head, tail
 * and count to the shared chain helpers. Removing by text or from an end goes through eraseNode,
 * which unlinks a node before deleting it. Sorting works on an array of the strings and writes the
 * result back into the nodes, while join and split convert to and from a single string.
 */
#include "ut_stringlist.h"

#include <climits>
#include <cstring>

#include "indgen.h"

// strcmp ranks all bytes as unsigned, whereas UTString::compare takes the first one as signed, so
// this order can differ from operator< for texts that start with a byte above 127.
int ut_compare_strings(void*, const void* a, const void* b) {
  return strcmp(static_cast<const UTString*>(a)->c_str(), static_cast<const UTString*>(b)->c_str());
}

StringList::StringList(const StringList& other) { appendList(&other); }

StringList& StringList::operator=(const StringList& other) {
  if (this == &other) return *this;
  // Without the self check, this would delete the very nodes that are to be copied.
  clear();
  appendList(&other);
  return *this;
}

StringList::~StringList() { clear(); }

StringList* StringList::clone(const StringList* list) { return list ? new StringList(*list) : nullptr; }

void StringList::clear() {
  for (StringListNode* node = m_head; node;) {
    StringListNode* next = node->next;
    delete node;
    node = next;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}

StringListNode* StringList::makeNode(const UTString& text) {
  // The parentheses matter: they zero next and prev, which have no initializers of their own.
  auto* node = new StringListNode();
  node->text = text;
  return node;
}

StringListNode* StringList::append(const UTString& text) { return appendNode(makeNode(text)); }
StringListNode* StringList::append(const char* text) { return appendNode(makeNode(UTString(text))); }
StringListNode* StringList::prepend(const UTString& text) { return prependNode(makeNode(text)); }
StringListNode* StringList::prepend(const char* text) { return prependNode(makeNode(UTString(text))); }

StringListNode* StringList::appendConcat(const char* a, const char* b) {
  return appendNode(makeNode(UTString().assignConcat(a, b)));
}
StringListNode* StringList::appendConcat(const char* a, const char* b, const char* c) {
  return appendNode(makeNode(UTString().assignConcat(a, b, c)));
}
StringListNode* StringList::prependConcat(const char* a, const char* b) {
  return prependNode(makeNode(UTString().assignConcat(a, b)));
}
StringListNode* StringList::prependConcat(const char* a, const char* b, const char* c) {
  return prependNode(makeNode(UTString().assignConcat(a, b, c)));
}

StringListNode* StringList::insertStringBefore(StringListNode* position, const UTString& text) {
  return insertNodeBefore(position, makeNode(text));
}
StringListNode* StringList::insertTextBefore(StringListNode* position, const char* text) {
  return insertNodeBefore(position, makeNode(UTString(text)));
}

void StringList::appendList(const StringList* other) {
  if (!other) return;
  // Counted up front, so appending a list to itself copies it once.
  int32_t n = other->m_count;
  StringListNode* node = other->m_head;
  for (int32_t i = 0; i < n; ++i, node = node->next) append(node->text);
}

// From here on the list owns node and deletes it in clear or eraseNode, so it must come from new
// and belong to no other list.
StringListNode* StringList::appendNode(StringListNode* node) {
  return ut_chain_append(m_head, m_tail, m_count, node);
}

StringListNode* StringList::prependNode(StringListNode* node) {
  return ut_chain_prepend(m_head, m_tail, m_count, node);
}

StringListNode* StringList::insertNodeBefore(StringListNode* position, StringListNode* node) {
  return ut_chain_insert_before(m_head, m_tail, m_count, position, node);
}

void StringList::unlinkNode(StringListNode* node) {
  ut_chain_unlink(m_head, m_tail, m_count, node);
}

// Returns the first match from the head. A null text matches a null or empty string.
StringListNode* StringList::find(const char* text) const {
  for (StringListNode* node = m_head; node; node = node->next) {
    if (node->text == text) return node;
  }
  return nullptr;
}

StringListNode* StringList::find(const UTString& text) const { return find(text.c_str()); }

// Returns the following node, read before the delete, so a loop can erase and carry on.
StringListNode* StringList::eraseNode(StringListNode* node) {
  StringListNode* next = node->next;
  unlinkNode(node);
  delete node;
  return next;
}

void StringList::removeLast() {
  if (m_tail) eraseNode(m_tail);
}

void StringList::removeFirst() {
  if (m_head) eraseNode(m_head);
}

void StringList::popFront() { removeFirst(); }

// Erases each match, not just the first. text is read again after an erase, so its bytes must not
// be held only by a node of this list.
void StringList::remove(const char* text) {
  for (StringListNode* node = m_head; node;) node = node->text == text ? eraseNode(node) : node->next;
}

void StringList::remove(const UTString& text) {
  // A copy: the text may be held by one of the nodes being erased.
  UTString held(text);
  remove(held.c_str());
}

// Each node starts a new search of other, so the cost grows with the product of both counts.
// Passing the list itself empties it, as each node finds at least itself.
void StringList::removeAllOf(const StringList* other) {
  if (!other) return;
  for (StringListNode* node = m_head; node;) node = other->find(node->text) ? eraseNode(node) : node->next;
}

bool operator==(const StringList& a, const StringList& b) {
  if (a.count() != b.count()) return false;
  for (StringListNode *x = a.head(), *y = b.head(); x && y; x = x->next, y = y->next) {
    if (x->text != y->text) return false;
  }
  return true;
}

// Texts move between nodes while the nodes keep their places. A node pointer held across the call
// may therefore show another text, or be deleted when unique is set.
void StringList::sort(bool stable, bool unique, GenCompareFn compare) {
  if (m_count < 2) return;
  int32_t n = m_count;
  auto* values = new UTString[static_cast<size_t>(n)];
  int32_t i = 0;
  for (StringListNode* node = m_head; node; node = node->next) values[i++] = node->text;
  if (stable) {
    gen_qsort_stable(nullptr, values, n, sizeof(UTString), compare, nullptr);
  } else {
    gen_qsort(nullptr, values, n, sizeof(UTString), compare, nullptr);
  }
  int32_t kept = n;
  if (unique) {
    kept = 1;
    // Only neighbours are compared, so compare must bring equal texts together. For a, a, b, b, c
    // the first three slots become a, b, c, kept ends at 3, and the two surplus nodes are erased
    // below.
    for (i = 1; i < n; ++i) {
      if (values[i] != values[kept - 1]) values[kept++] = values[i];
    }
  }
  StringListNode* node = m_head;
  for (i = 0; i < kept; ++i, node = node->next) node->text = values[i];
  while (node) node = eraseNode(node);
  delete[] values;
}

void StringList::join(const char* separator, UTString& target) const {
  if (!m_head) return;
  int64_t separator_len = separator ? static_cast<int64_t>(strlen(separator)) : 0;
  bool lead = target.length() != 0;
  // A target that already has text also gets a separator before the first item. With target "x",
  // separator ", " and items "a" and "b", this comes to 2 * 2 + 2 = 6 characters, for "x, a, b".
  int64_t total = separator_len * (lead ? m_count : m_count - 1);
  for (StringListNode* node = m_head; node; node = node->next) total += node->text.length();
  if (total > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(total));
  // The separator may be the target's own text: its old block stays held
  // until everything is written.
  char* saved = const_cast<char*>(target.c_str());
  char* out = target.reserveAppend(static_cast<int>(total));
  for (StringListNode* node = m_head; node; node = node->next) {
    if (separator_len && (lead || node != m_head)) {
      memcpy(out, separator, static_cast<size_t>(separator_len));
      out += separator_len;
    }
    int len = node->text.length();
    memcpy(out, node->text.c_str(), static_cast<size_t>(len));
    out += len;
  }
  UTString::release(saved);
}

// The lengths are taken once; a byte is a delimiter when the delimiters
// hold it, and the NUL always is (UTString::find finds it at the end).
void StringList::split(const UTString& delimiters, const UTString& text) {
  int len = text.length();
  if (len == 0) return;
  int count = delimiters.length();
  if (count == 0) {
    // Without delimiters the whole text becomes one item and shares its block.
    append(text);
    return;
  }
  bool delimiter[256] = {};
  delimiter[0] = true;
  const char* set = delimiters.c_str();
  for (int i = 0; i < count; ++i) delimiter[static_cast<unsigned char>(set[i])] = true;
  const char* chars = text.c_str();
  int start = 0;
  for (int i = 0; i < len; ++i) {
    if (!delimiter[static_cast<unsigned char>(chars[i])]) continue;
    // Neighbouring delimiters, or one at the start, give no empty item: ",a,,b" split at commas
    // appends just "a" and "b".
    if (i > start) append(UTString(chars + start, i - start));
    start = i + 1;
  }
  if (len > start) append(UTString(chars + start, len - start));
}
