/*
 * Holds a tree of named nodes, each with an ordered array of typed attributes, plus the root that
 * adds macros and file hooks. Lookups by name run through two indexes: one over a node's children,
 * which leads to the latest child of a name, and one over its attributes, which leads to the first
 * of a name and is built only for larger nodes. Getters return values still owned by the node,
 * setters and adders store copies, and both rest on a few helpers that find, release and link. The
 * "required" getters also warn and mark the node when an attribute is absent or of the wrong kind.
 * Adding or removing an attribute can move the array, so an Attribute pointer must not be kept
 * across such a call.
 */
#include "ut_attrfile.h"

#include <cstring>

#include "gen_bytes.h"
#include "gen_number.h"
#include "gen_progenv.h"
#include "gen_sort.h"
#include "gen_string.h"
#include "genout.h"
#include "indconfig.h"
#include "indgen.h"

namespace {

// Frees what the value owns and leaves it zeroed, but keeps name and kind; the caller sets the new
// kind. The zeroed head and tail are what lets linkItem start a fresh list in the same attribute.
void releaseValue(Attribute* a) {
  if (a->kind == UT_ATTR_STR) {
    gen_hook_free(a->value.text);
  } else if (a->kind == UT_ATTR_STR_LIST) {
    for (AttrStringItem* item = a->value.strings; item;) {
      // The link is read before the item that holds it is freed.
      AttrStringItem* next = item->next;
      gen_hook_free(item->value);
      gen_hook_free(item);
      item = next;
    }
  } else if (a->kind == UT_ATTR_INT32_LIST) {
    for (AttrInt32Item* item = a->value.ints; item;) {
      AttrInt32Item* next = item->next;
      gen_hook_free(item);
      item = next;
    }
  }
  a->value.int64 = 0;
  a->tail = nullptr;
  a->textLength = 0;
  a->textRoom = 0;
}

void releaseAttribute(Attribute* a) {
  releaseValue(a);
  gen_hook_free(a->name);
  a->name = nullptr;
}

// Links a new item behind the list's tail (or as its only item).
template <class Item>
void linkItem(Attribute* a, Item** head, Item* item) {
  // The tail makes appending constant time. It must be null exactly when the list is empty,
  // otherwise the new item would be linked behind a stale one or would replace the head.
  if (a->tail) {
    static_cast<Item*>(a->tail)->next = item;
  } else {
    *head = item;
  }
  a->tail = item;
}

AttrStringItem* newStringItem(const char* text) {
  // The zeroed allocation gives the item a null next, which ends the list.
  auto* item = static_cast<AttrStringItem*>(gen_hook_zalloc(1, sizeof(AttrStringItem)));
  item->value = gen_strdup(text);
  return item;
}

AttrInt32Item* newInt32Item(int32_t value) {
  auto* item = static_cast<AttrInt32Item*>(gen_hook_zalloc(1, sizeof(AttrInt32Item)));
  item->value = value;
  return item;
}

// Copies the value of one attribute into another of the same kind.
void copyValue(Attribute* to, const Attribute* from) {
  // The target must be new and zeroed: nothing is released here, and list items are linked behind
  // whatever tail it has. The copied text keeps textRoom at 0, so the first append to it measures
  // it.
  to->kind = from->kind;
  if (from->kind == UT_ATTR_STR) {
    to->value.text = gen_strdup(from->value.text);
  } else if (from->kind == UT_ATTR_STR_LIST) {
    for (const AttrStringItem* item = from->value.strings; item; item = item->next)
      linkItem(to, &to->value.strings, newStringItem(item->value));
  } else if (from->kind == UT_ATTR_INT32_LIST) {
    for (const AttrInt32Item* item = from->value.ints; item; item = item->next)
      linkItem(to, &to->value.ints, newInt32Item(item->value));
  } else {
    to->value = from->value;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A text read as a whole unsigned number with base 0; false for no digits,
// trailing characters or the all-ones value of the conversion.
bool wholeNumber32(const char* text, uint32_t* value) {
  // Base 0 lets the prefix choose the base, so "0x10" reads as 16 and "010" as 8. "12ab" and the
  // empty text fail. The all-ones value is refused because the conversion also gives it on
  // overflow, so "4294967295" is not accepted as a number.
  if (!text) return false;
  char* end = nullptr;
  *value = gen_strtoul(text, &end, 0);
  return end && end != text && *end == '\0' && *value != UINT32_MAX;
}

bool wholeNumber64(const char* text, uint64_t* value) {
  if (!text) return false;
  char* end = nullptr;
  *value = gen_parse_ull(text, &end, 0);
  return end && end != text && *end == '\0' && *value != UINT64_MAX;
}

// For -1, zero extension gives 4294967295 and sign extension gives -1; values from 0 up come out
// the same either way.
int64_t widen(int32_t value, bool zeroExtend) {
  return zeroExtend ? static_cast<int64_t>(static_cast<uint32_t>(value)) : static_cast<int64_t>(value);
}

// Appends to the text of a str in its room, which at least doubles when it
// grows. The appended text may lie within the attribute's own text.
void appendText(Attribute* a, const char* text) {
  // A room of 0 means that the text was stored by a setter and never measured. Its room is then
  // its length plus the terminator.
  if (a->textRoom == 0) {
    a->textLength = a->value.text ? static_cast<int64_t>(std::strlen(a->value.text)) : 0;
    a->textRoom = a->value.text ? a->textLength + 1 : 0;
  }
  // An empty text counts as nothing too: a null appended to "" leaves a null text.
  if (!text && a->textLength == 0) {
    // Nothing appended to nothing leaves no text, as a copy of the null text.
    gen_hook_free(a->value.text);
    a->value.text = nullptr;
    a->textRoom = 0;
    return;
  }
  const int64_t n = text ? static_cast<int64_t>(std::strlen(text)) : 0;
  // With "abc" in a room of 4, appending "de" needs 6 bytes and gets max(6, 2 * 4) = 8. Appending
  // "fg" then needs exactly 8 and fits without a new allocation.
  const int64_t needed = a->textLength + n + 1;
  if (needed > a->textRoom) {
    const auto at = reinterpret_cast<uintptr_t>(text);
    const auto start = reinterpret_cast<uintptr_t>(a->value.text);
    // When the appended text lies in the old buffer, its offset is kept, since the reallocation
    // may move the buffer and leave the pointer dangling. The addresses are compared as integers
    // because ordering unrelated pointers is not defined.
    const bool own = a->value.text && at >= start && at <= start + static_cast<uintptr_t>(a->textLength);
    const int64_t offset = own ? static_cast<int64_t>(at - start) : 0;
    const int64_t room = needed > 2 * a->textRoom ? needed : 2 * a->textRoom;
    a->value.text = static_cast<char*>(gen_hook_realloc(a->value.text, room));
    a->textRoom = room;
    if (own) text = a->value.text + offset;
  }
  // The length was taken beforehand, so appending a text to itself still copies the right number
  // of bytes although the first one overwrites the old terminator.
  if (n > 0) std::memmove(a->value.text + a->textLength, text, static_cast<size_t>(n));
  a->textLength += n;
  a->value.text[a->textLength] = '\0';
}

// The index is built once a node has this many attributes; smaller nodes
// are searched from the start.
constexpr int32_t kIndexedAttributes = 16;

// This is the 32-bit FNV-1a hash; the multiplication wraps by design. The cast keeps bytes above
// 127 from being sign-extended into the upper bits.
uint32_t nameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
  return hash;
}

// One child with its sort keys.
struct SortRecord {
  AttributeNode* node;
  const char* keys[3];
  int32_t keyCount;
};

int compareKey(const char* a, const char* b, bool caseless) {
  // A missing key sorts last: with only a null the result is 1, with only b null it is -1, and two
  // nulls are equal.
  if (!a || !b) return (a == nullptr) - (b == nullptr);
  return caseless ? gen_strcasecmp(a, b) : gen_strcmp(a, b);
}

int compareRecords(void* context, const void* a, const void* b) {
  const auto* x = static_cast<const SortRecord*>(a);
  const auto* y = static_cast<const SortRecord*>(b);
  bool caseless = *static_cast<bool*>(context);
  // The count of x serves for both records, because sortChildren gives each record of one sort the
  // same number of keys.
  for (int32_t i = 0; i < x->keyCount; ++i) {
    int order = compareKey(x->keys[i], y->keys[i], caseless);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace

// ---- nodes and children ----

AttributeNode::AttributeNode(const char* name) : m_name(gen_strdup(name ? name : "")) {}

AttributeNode::~AttributeNode() {
  for (int32_t i = 0; i < m_count; ++i) releaseAttribute(&m_attrs[i]);
  gen_hook_free(m_attrs);
  gen_hook_free(m_names.slots);
  // Children go in list order, each one's own children taken over into the
  // pending chain first, so that destroying a deep tree never recurses.
  for (AttributeNode* pending = m_firstChild; pending;) {
    AttributeNode* child = pending;
    pending = child->m_nextSibling;
    // With children A and B, where A has A1 and A2, the order of deletion is A, A1, A2, B.
    // Clearing the child's links makes its own destructor find no children, so the chain is not
    // freed twice.
    if (child->m_firstChild) {
      child->m_lastChild->m_nextSibling = pending;
      pending = child->m_firstChild;
      child->m_firstChild = child->m_lastChild = nullptr;
    }
    delete child;
  }
  gen_hook_free(m_name);
}

// When several children share a name this gives the one added last. Children without a name are in
// the list but not in the index, so they cannot be found here.
AttributeNode* AttributeNode::findChild(const char* name) {
  if (!name || !*name) return nullptr;
  AttributeIndex::Node* found = m_index.find(name);
  return found ? found->entry.block : nullptr;
}

AttributeNode* AttributeNode::findChild2(const char* a, const char* b) {
  AttributeNode* child = findChild(a);
  return child ? child->findChild(b) : nullptr;
}

AttributeNode* AttributeNode::findChild3(const char* a, const char* b, const char* c) {
  AttributeNode* child = findChild2(a, b);
  return child ? child->findChild(c) : nullptr;
}

AttributeNode* AttributeNode::addChild(const char* name) {
  auto* child = new AttributeNode(name);
  child->m_parent = this;
  child->m_previousSibling = m_lastChild;
  if (m_lastChild) {
    m_lastChild->m_nextSibling = child;
  } else {
    m_firstChild = child;
  }
  m_lastChild = child;
  // A repeated name overwrites the entry's block and raises its count, which reindexAfterRemoval
  // later needs to tell whether another child of that name remains.
  if (*child->m_name) {
    UTNamedBlock<AttributeNode>& entry = m_index.entryFor(child->m_name);
    entry.block = child;
    ++entry.count;
  }
  return child;
}

// A null or empty name finds nothing, so each such call adds another unnamed child.
AttributeNode* AttributeNode::findOrAddChild(const char* name) {
  AttributeNode* child = findChild(name);
  return child ? child : addChild(name);
}

// One child is removed, the one that findChild gives; older children of the same name stay. The
// new child goes to the end of the list, not to the old one's place.
AttributeNode* AttributeNode::replaceChild(const char* name) {
  removeChildNamed(name, true);
  return addChild(name);
}

// Touches the list alone. The caller must have checked that the child belongs to this node and
// must update the name index afterwards.
void AttributeNode::unlinkChild(AttributeNode* child) {
  AttributeNode* previous = child->m_previousSibling;
  AttributeNode* next = child->m_nextSibling;
  if (previous) {
    previous->m_nextSibling = next;
  } else {
    m_firstChild = next;
  }
  if (next) {
    next->m_previousSibling = previous;
  } else {
    m_lastChild = previous;
  }
  child->m_nextSibling = nullptr;
  child->m_previousSibling = nullptr;
  child->m_parent = nullptr;
}

// The index entry of a removed child passes to the latest remaining child of
// that name, so that older children stay reachable; an entry that points to
// another child is left alone. The count of the name's children says
// whether any is left, so the list is searched only when names repeat.
void AttributeNode::reindexAfterRemoval(AttributeNode* child) {
  if (!*child->m_name) return;
  AttributeIndex::Node* entry = m_index.find(child->m_name);
  if (!entry) return;
  if (--entry->entry.count <= 0) {
    // eraseRoot names no entry, so it has to follow the find for this name with no other use of
    // the index in between.
    m_index.eraseRoot();
    return;
  }
  if (entry->entry.block != child) return;
  // The child is already unlinked, so the walk cannot meet it again. With two children "x",
  // removing the later one lowers the count from 2 to 1 and the entry moves to the earlier one.
  for (AttributeNode* c = m_lastChild; c; c = c->m_previousSibling) {
    if (std::strcmp(c->m_name, child->m_name) == 0) {
      entry->entry.block = c;
      return;
    }
  }
}

// Only a node's children have it as their parent: unlinking clears it.
AttributeNode* AttributeNode::removeChild(AttributeNode* child, bool deleteIt) {
  if (!child) return nullptr;
  // A child of another node comes back untouched even when deletion was asked for. A null result
  // therefore means deleted or nothing given; with deleteIt false the caller takes over the child.
  if (child->m_parent != this) return child;
  unlinkChild(child);
  // Must come before the delete, since it reads the child's name.
  reindexAfterRemoval(child);
  if (!deleteIt) return child;
  delete child;
  return nullptr;
}

AttributeNode* AttributeNode::removeChildNamed(const char* name, bool deleteIt) {
  return removeChild(findChild(name), deleteIt);
}

int32_t AttributeNode::countChildren(bool visibleOnly) const {
  int32_t n = 0;
  for (AttributeNode* c = m_firstChild; c; c = c->m_nextSibling)
    if (!visibleOnly || !c->m_hidden) ++n;
  return n;
}

AttributeNode* AttributeNode::firstChild(bool visibleOnly) const {
  // Hidden nodes are stepped over only when visibleOnly is set; nextSibling does the same, so a
  // walk passes the same flag to both.
  AttributeNode* c = m_firstChild;
  while (c && visibleOnly && c->m_hidden) c = c->m_nextSibling;
  return c;
}

AttributeNode* AttributeNode::nextSibling(bool visibleOnly) const {
  AttributeNode* c = m_nextSibling;
  while (c && visibleOnly && c->m_hidden) c = c->m_nextSibling;
  return c;
}

// Builds the dotted path from the root down, as new text for the caller to free. For b below a in
// a file read from one source x the result is "x:a.b", given a root without a name.
char* AttributeNode::getPath(bool withFile) const {
  const AttributeNode* top = this;
  int32_t depth = 1;
  for (; top->m_parent; top = top->m_parent) ++depth;
  char* path = gen_strdup("");
  // The m_root test guards the cast to AttributeFile. With no file or several files read there is
  // no single source to name, so the prefix is left out.
  if (withFile && top->m_root) {
    const StringList& files = static_cast<const AttributeFile*>(top)->filesRead();
    if (files.count() == 1) path = gen_strcat3_free(path, files.head()->text.c_str(), ":");
  }
  auto** chain = static_cast<const AttributeNode**>(gen_hook_zalloc(depth, sizeof(AttributeNode*)));
  int32_t i = depth;
  // Parent links lead upwards, so the chain is filled from its end to be read from the top down.
  for (const AttributeNode* n = this; n; n = n->m_parent) chain[--i] = n;
  for (i = 0; i < depth; ++i) {
    path = gen_strcat_free(path, chain[i]->m_name);
    if (i + 1 < depth && !chain[i]->m_root) path = gen_strcat_free(path, ".");
  }
  gen_hook_free(chain);
  return path;
}

// The copy has no parent, and the caller owns it. The node's own attributes go through the
// setters, those of its descendants through the plain array copy.
AttributeNode* AttributeNode::clone() const {
  auto* copy = new AttributeNode(m_name);
  copy->m_hidden = m_hidden;
  copy->m_missingRequired = m_missingRequired;
  copy->copyAttributes(this, true);
  for (AttributeNode* c = m_firstChild; c; c = c->m_nextSibling) copy->addChildCopy(c, true, nullptr);
  return copy;
}

// Appends without looking for existing names, so repeated names stay repeated and in order. The
// source must be another node: from points into its array, which would move if it grew here.
void AttributeNode::copyAttributeArray(const AttributeNode* source) {
  for (int32_t i = 0; i < source->m_count; ++i) {
    const Attribute* from = &source->m_attrs[i];
    copyValue(newAttribute(from->kind, from->name), from);
  }
}

AttributeNode* AttributeNode::addChildCopy(const AttributeNode* source, bool recursive, const char* name) {
  // The copy is linked in before the source's children are walked, so a recursive copy needs a
  // source that is neither this node nor one of its ancestors; otherwise the walk would reach its
  // own result.
  AttributeNode* child = addChild(name ? name : source->m_name);
  child->copyAttributeArray(source);
  if (recursive)
    for (AttributeNode* c = source->m_firstChild; c; c = c->m_nextSibling) child->addChildCopy(c, true, nullptr);
  return child;
}

// Goes through the setters, so a repeated name in the source ends as one attribute: with replace
// the last value wins, without it the first. An empty list is not created where the name is
// absent.
void AttributeNode::copyAttributes(const AttributeNode* source, bool replace) {
  if (!source) return;
  for (int32_t i = 0; i < source->m_count; ++i) {
    const Attribute* a = &source->m_attrs[i];
    if (!replace && hasAttribute(a->name)) continue;
    switch (a->kind) {
      case UT_ATTR_STR:
        setString(a->name, a->value.text);
        break;
      case UT_ATTR_INT32:
        setInt32(a->name, a->value.int32);
        break;
      case UT_ATTR_INT64:
        setInt64(a->name, a->value.int64);
        break;
      case UT_ATTR_STR_LIST:
        assignStringList(a->name, a->value.strings);
        break;
      case UT_ATTR_INT32_LIST:
        assignInt32List(a->name, a->value.ints);
        break;
      default:
        break;
    }
  }
}

// The array must hold each child exactly once and at least one; a child left out would be lost
// from the list. The name index points at nodes, not at positions, and needs no change.
void AttributeNode::relinkChildren(AttributeNode** order, int32_t count) {
  m_firstChild = order[0];
  m_firstChild->m_previousSibling = nullptr;
  for (int32_t i = 0; i + 1 < count; ++i) {
    order[i]->m_nextSibling = order[i + 1];
    order[i + 1]->m_previousSibling = order[i];
  }
  m_lastChild = order[count - 1];
  m_lastChild->m_nextSibling = nullptr;
}

void AttributeNode::sortChildren(const char* firstKey, const char* secondKey, bool caseless, bool fallBack) {
  int32_t count = countChildren(false);
  // Besides saving work this keeps relinkChildren from being given an empty order.
  if (count < 2) return;
  auto* records = static_cast<SortRecord*>(gen_hook_zalloc(count, sizeof(SortRecord)));
  int32_t i = 0;
  for (AttributeNode* c = m_firstChild; c; c = c->m_nextSibling, ++i) {
    SortRecord& r = records[i];
    r.node = c;
    // An attribute that is absent or not a str gives a null key. The second key is ignored without
    // a first one.
    if (firstKey) r.keys[r.keyCount++] = c->getString(firstKey, nullptr);
    if (firstKey && secondKey) r.keys[r.keyCount++] = c->getString(secondKey, nullptr);
    r.keys[r.keyCount++] = c->m_name;
    // The fallback takes the next key, which is the second attribute when one was asked for, else
    // the name. So with one key a child "b" lacking it sorts as if its value were "b" instead of
    // going last.
    if (fallBack && r.keyCount > 1 && !r.keys[0]) r.keys[0] = r.keys[1];
  }
  // The stable sort leaves children with equal keys in their present order.
  gen_qsort_stable(&caseless, records, count, sizeof(SortRecord), compareRecords, nullptr);
  auto** order = static_cast<AttributeNode**>(gen_hook_zalloc(count, sizeof(AttributeNode*)));
  for (i = 0; i < count; ++i) order[i] = records[i].node;
  relinkChildren(order, count);
  gen_hook_free(order);
  gen_hook_free(records);
}

// Each match is put before the current head, so matches end up in reverse order: a, x1, b, x2
// becomes x2, x1, a, b when x1 and x2 carry the name. A match that is already first stays until a
// later one passes it.
void AttributeNode::moveChildrenToFront(const char* name) {
  AttributeNode* previous = nullptr;
  for (AttributeNode* c = m_firstChild; c;) {
    // Saved first, because moving the child points its next link at the old head.
    AttributeNode* next = c->m_nextSibling;
    if (previous && gen_streq(c->m_name, name)) {
      previous->m_nextSibling = next;
      if (next) next->m_previousSibling = previous;
      if (m_lastChild == c) m_lastChild = previous;
      c->m_nextSibling = m_firstChild;
      c->m_previousSibling = nullptr;
      m_firstChild->m_previousSibling = c;
      m_firstChild = c;
    } else {
      previous = c;
    }
    c = next;
  }
}

// ---- attribute array ----

// The array grows geometrically, so that adding stays constant time on
// average however many attributes a block holds.
Attribute* AttributeNode::addAttribute(uint8_t kind) {
  if (m_count == m_capacity) {
    // Checked before the doubling, which would overflow the 32-bit capacity. Otherwise the
    // capacity runs 4, 8, 16 and so on.
    if (m_capacity > INT32_MAX / 2) gen_out_of_memory(static_cast<uint64_t>(m_count + 1) * sizeof(Attribute));
    m_capacity = m_capacity < 4 ? 4 : 2 * m_capacity;
    m_attrs = static_cast<Attribute*>(gen_hook_realloc(m_attrs, static_cast<int64_t>(m_capacity) * sizeof(Attribute)));
  }
  Attribute* a = &m_attrs[m_count++];
  // Reallocated memory is not cleared. The helpers count on a null tail and a textRoom of 0 in a
  // new attribute.
  std::memset(a, 0, sizeof(Attribute));
  a->kind = kind;
  return a;
}

// Does not look for the name, so the add methods can produce repeats; findAttribute then keeps
// giving the earliest one.
Attribute* AttributeNode::newAttribute(uint8_t kind, const char* name) {
  Attribute* a = addAttribute(kind);
  a->name = gen_strdup(name ? name : "");
  return a;
}

// Below 16 attributes this is a plain scan. From 16 on the index is brought up to date and asked
// first, and the scan covers just what the index has not reached, which is nothing unless an
// attribute has no name yet.
Attribute* AttributeNode::findAttribute(const char* name) const {
  if (!name || !*name) return nullptr;
  int32_t from = 0;
  if (m_count >= kIndexedAttributes) {
    indexAttributes();
    if (Attribute* a = findIndexed(name)) return a;
    from = m_names.indexed;
  }
  for (int32_t i = from; i < m_count; ++i)
    if (m_attrs[i].name && std::strcmp(m_attrs[i].name, name) == 0) return &m_attrs[i];
  return nullptr;
}

// Brings the name index up to the last attribute, or to the first one that
// has no name yet. A name already indexed keeps the position of its first
// attribute.
void AttributeNode::indexAttributes() const {
  for (; m_names.indexed < m_count; ++m_names.indexed) {
    const char* name = m_attrs[m_names.indexed].name;
    if (!name) return;
    // Keeps at least half of the slots empty, so a probe is sure to end. The first table has 32
    // slots and takes 16 names; the 17th makes 2 * 17 = 34 exceed 32 and doubles it to 64.
    if (2 * (m_names.used + 1) > m_names.size) growNameIndex();
    uint32_t hash = nameHash(name);
    // The mask stands in for a remainder and needs a power of two, which 32 and its doublings are.
    uint32_t mask = static_cast<uint32_t>(m_names.size) - 1;
    uint32_t i = hash & mask;
    for (; m_names.slots[i].position; i = (i + 1) & mask) {
      const AttributeNameIndex::Slot& slot = m_names.slots[i];
      // The stored hash is compared first, so the names are compared only when the hashes agree.
      if (slot.hash == hash && std::strcmp(m_attrs[slot.position - 1].name, name) == 0) break;
    }
    if (m_names.slots[i].position) continue;
    // Positions are stored plus one, so that a zeroed slot means empty.
    m_names.slots[i] = {m_names.indexed + 1, hash};
    ++m_names.used;
  }
}

void AttributeNode::growNameIndex() const {
  int32_t size = m_names.size ? 2 * m_names.size : 2 * kIndexedAttributes;
  auto* slots = static_cast<AttributeNameIndex::Slot*>(
      gen_hook_zalloc(static_cast<uint64_t>(size), sizeof(AttributeNameIndex::Slot)));
  uint32_t mask = static_cast<uint32_t>(size) - 1;
  // The stored hashes spare reading the names again. The entries are already distinct, so a free
  // slot is all that each one needs.
  for (int32_t k = 0; k < m_names.size; ++k) {
    const AttributeNameIndex::Slot& slot = m_names.slots[k];
    if (!slot.position) continue;
    uint32_t i = slot.hash & mask;
    while (slots[i].position) i = (i + 1) & mask;
    slots[i] = slot;
  }
  gen_hook_free(m_names.slots);
  m_names.slots = slots;
  m_names.size = size;
}

Attribute* AttributeNode::findIndexed(const char* name) const {
  // An empty table would make the mask all ones and the first probe would read a null array. This
  // happens when the first attribute has no name, as indexing then stops at once.
  if (m_names.size == 0) return nullptr;
  uint32_t hash = nameHash(name);
  uint32_t mask = static_cast<uint32_t>(m_names.size) - 1;
  for (uint32_t i = hash & mask; m_names.slots[i].position; i = (i + 1) & mask) {
    const AttributeNameIndex::Slot& slot = m_names.slots[i];
    Attribute* a = &m_attrs[slot.position - 1];
    if (slot.hash == hash && std::strcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

// Removal moves attributes down: the index is built again by the next
// lookup.
void AttributeNode::dropNameIndex() {
  gen_hook_free(m_names.slots);
  m_names = AttributeNameIndex{};
}

// Looks at the first attribute of the name alone: when that has another kind the result is null,
// even if a later one of the name would fit.
Attribute* AttributeNode::firstOfKind(const char* name, uint8_t kind) const {
  Attribute* a = findAttribute(name);
  return a && a->kind == kind ? a : nullptr;
}

// Also serves for an attribute that exists with the wrong kind. The mark stays on the node after
// the warning.
void AttributeNode::missing(const char* name, uint8_t kind) {
  char* path = getPath(true);
  gen_warning("\"%s\": is missing required %s attribute \"%s\"", path ? path : "",
              AttributeFile::attributeKindName(kind), name ? name : "");
  gen_hook_free(path);
  m_missingRequired = true;
}

// An int32 satisfies a request for int64, so a caller asking for int64 must look at the kind
// before it reads the value.
Attribute* AttributeNode::requireAttribute(const char* name, uint8_t kind) {
  Attribute* a = findAttribute(name);
  if (a && (a->kind == kind || (kind == UT_ATTR_INT64 && a->kind == UT_ATTR_INT32))) return a;
  missing(name, kind);
  return nullptr;
}

// Removes the first attribute of the name, after which a later one of the same name becomes the
// one that lookups find.
bool AttributeNode::removeAttribute(const char* name) {
  Attribute* a = findAttribute(name);
  if (!a) return false;
  releaseAttribute(a);
  int32_t index = static_cast<int32_t>(a - m_attrs);
  // Closes the gap: removing index 1 of 4 moves the 2 attributes behind it. The released struct is
  // overwritten, so its freed pointers do not survive.
  std::memmove(a, a + 1, static_cast<size_t>(m_count - index - 1) * sizeof(Attribute));
  dropNameIndex();
  if (--m_count == 0) {
    gen_hook_free(m_attrs);
    m_attrs = nullptr;
    m_capacity = 0;
  }
  return true;
}

Attribute* AttributeNode::nextAttribute(const Attribute* attribute) const {
  // The attribute must point into this node's array. The last one has no successor, and null or a
  // pointer outside the array gives null as well.
  if (!attribute || attribute < m_attrs || attribute >= m_attrs + m_count - 1) return nullptr;
  return const_cast<Attribute*>(attribute + 1);
}

// Setters: the first attribute of the name takes the new kind in place,
// else a new attribute is appended.
Attribute* AttributeNode::settable(const char* name, uint8_t kind, bool* replaced) {
  // The old value is gone when this returns, so a caller whose input may lie within it has to copy
  // that first, as setString and setStringList do.
  Attribute* a = findAttribute(name);
  *replaced = a != nullptr;
  if (!a) return newAttribute(kind, name);
  releaseValue(a);
  a->kind = kind;
  return a;
}

// ---- attribute values ----

const char* AttributeNode::attributeString(const Attribute* a) {
  return a && a->kind == UT_ATTR_STR ? a->value.text : nullptr;
}

// A stored -1 looks the same as a missing or differently typed attribute; a caller that must tell
// them apart checks the kind.
int32_t AttributeNode::attributeInt32(const Attribute* a) {
  return a && a->kind == UT_ATTR_INT32 ? a->value.int32 : -1;
}

int64_t AttributeNode::attributeInt64(const Attribute* a) {
  if (a && a->kind == UT_ATTR_INT64) return a->value.int64;
  return a && a->kind == UT_ATTR_INT32 ? a->value.int32 : -1;
}

AttrInt32Item* AttributeNode::attributeInt32List(const Attribute* a) {
  return a && a->kind == UT_ATTR_INT32_LIST ? a->value.ints : nullptr;
}

AttrStringItem* AttributeNode::attributeStringList(const Attribute* a) {
  return a && a->kind == UT_ATTR_STR_LIST ? a->value.strings : nullptr;
}

// Reads numbers and words: " YES" and "1" are true, while "yes " is false, since blanks are
// skipped only in front. An int64 and the list kinds give false.
bool AttributeNode::attributeToBool(const Attribute* a) {
  if (!a) return false;
  if (a->kind == UT_ATTR_INT32) return a->value.int32 != 0;
  if (a->kind != UT_ATTR_STR || !a->value.text) return false;
  const char* t = a->value.text;
  while (isBlank(*t)) ++t;
  return gen_strcasecmp(t, "yes") == 0 || gen_strcasecmp(t, "on") == 0 || gen_strcmp(t, "1") == 0 ||
         gen_strcasecmp(t, "true") == 0;
}

// The array ends with a null entry that the count leaves out, and the caller frees it. Without
// copy the strings still belong to the attribute and last no longer than it does.
char** AttributeNode::attributeToStringArray(bool copy, int32_t* count, const Attribute* a) {
  int32_t ignored;
  if (!count) count = &ignored;
  *count = 0;
  if (!a) return nullptr;
  if (a->kind == UT_ATTR_STR) {
    // A single str is presented as a list of one, so callers can treat both kinds alike.
    auto** array = static_cast<char**>(gen_hook_zalloc(2, sizeof(char*)));
    array[0] = copy ? gen_strdup(a->value.text) : a->value.text;
    *count = 1;
    return array;
  }
  if (a->kind != UT_ATTR_STR_LIST || !a->value.strings) return nullptr;
  int32_t n = 0;
  for (const AttrStringItem* item = a->value.strings; item; item = item->next) ++n;
  auto** array = static_cast<char**>(gen_hook_zalloc(n + 1, sizeof(char*)));
  n = 0;
  for (const AttrStringItem* item = a->value.strings; item; item = item->next)
    array[n++] = copy ? gen_strdup(item->value) : item->value;
  *count = n;
  return array;
}

// ---- str ----

const char* AttributeNode::getString(const char* name, const char* def) const {
  // The default stands in for an absent attribute or another kind. A str that holds a null text
  // gives null, not the default.
  Attribute* a = firstOfKind(name, UT_ATTR_STR);
  return a ? a->value.text : def;
}

const char* AttributeNode::getRequiredString(const char* name, const char* def) {
  Attribute* a = requireAttribute(name, UT_ATTR_STR);
  return a ? a->value.text : def;
}

char* AttributeNode::getRequiredStringQuoted(const char* name, const char* def) {
  // The default passes through the quoting as well, so the result has one form whether or not the
  // attribute was there.
  return gen_quote_dq(getRequiredString(name, def));
}

char* AttributeNode::getRequiredStringEscaped(const char* name, const char* def) {
  return gen_escape_controls(getRequiredString(name, def));
}

namespace {
const char* checkBackslashed(const char* name, const char* text) {
  // Catches a drive letter without a slash behind it: "C:temp" is warned about, "C:\temp" is not.
  // The tests run left to right and stop at the terminator, so a short text is not read past its
  // end. The text is returned unchanged.
  if (text && isAsciiLetter(text[0]) && text[1] == ':' && text[2] != '/' && text[2] != '\\')
    gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"", name ? name : "", text);
  return text;
}
}  // namespace

const char* AttributeNode::getFilename(const char* name, const char* def) const {
  return checkBackslashed(name, getString(name, def));
}

const char* AttributeNode::getRequiredFilename(const char* name, const char* def) {
  return checkBackslashed(name, getRequiredString(name, def));
}

// The new value is copied before the old one is released, since it may be
// the old one itself (or lie within it).
bool AttributeNode::setString(const char* name, const char* text) {
  bool replaced;
  char* copy = gen_strdup(text);
  settable(name, UT_ATTR_STR, &replaced)->value.text = copy;
  return replaced;
}

Attribute* AttributeNode::addString(const char* name, const char* text) {
  Attribute* a = newAttribute(UT_ATTR_STR, name);
  a->value.text = gen_strdup(text);
  return a;
}

void AttributeNode::appendString(const char* name, const char* text) {
  Attribute* a = findAttribute(name);
  if (!a) {
    addString(name, text);
    return;
  }
  if (a->kind != UT_ATTR_STR) {
    // A value of another kind is dropped, not converted; the append then starts from a null text.
    releaseValue(a);
    a->kind = UT_ATTR_STR;
  }
  appendText(a, text);
}

// ---- int32 ----

int32_t AttributeNode::getInt32(const char* name, int32_t def) const {
  Attribute* a = firstOfKind(name, UT_ATTR_INT32);
  return a ? a->value.int32 : def;
}

int32_t AttributeNode::getRequiredInt32(const char* name, int32_t def) {
  Attribute* a = requireAttribute(name, UT_ATTR_INT32);
  return a ? a->value.int32 : def;
}

// Takes a number stored either as int32 or as text. Text above INT32_MAX wraps in the cast, so
// "4294967294" gives -2.
int32_t AttributeNode::getInt32OrNumber(const char* name, int32_t def) const {
  Attribute* a = findAttribute(name);
  if (a && a->kind == UT_ATTR_INT32) return a->value.int32;
  uint32_t value;
  if (!a || a->kind != UT_ATTR_STR || !wholeNumber32(a->value.text, &value)) return def;
  return static_cast<int32_t>(value);
}

int32_t AttributeNode::getRequiredInt32OrNumber(const char* name, int32_t def) {
  Attribute* a = findAttribute(name);
  if (a && a->kind == UT_ATTR_INT32) return a->value.int32;
  // Reached when no int32 was found, so a warning names the kind str. A str that is not a whole
  // number gives the default without a warning.
  a = requireAttribute(name, UT_ATTR_STR);
  uint32_t value;
  return a && wholeNumber32(a->value.text, &value) ? static_cast<int32_t>(value) : def;
}

bool AttributeNode::setInt32(const char* name, int32_t value) {
  bool replaced;
  // The int32 is passed by value, so unlike setString nothing has to be copied before the old
  // value is released.
  settable(name, UT_ATTR_INT32, &replaced)->value.int32 = value;
  return replaced;
}

Attribute* AttributeNode::addInt32(const char* name, int32_t value) {
  Attribute* a = newAttribute(UT_ATTR_INT32, name);
  a->value.int32 = value;
  return a;
}

// ---- int64 ----

int64_t AttributeNode::getInt64(const char* name, int64_t def, bool zeroExtend) const {
  // zeroExtend matters just for an attribute stored as int32; an int64 is returned as it is.
  Attribute* a = findAttribute(name);
  if (a && a->kind == UT_ATTR_INT64) return a->value.int64;
  return a && a->kind == UT_ATTR_INT32 ? widen(a->value.int32, zeroExtend) : def;
}

int64_t AttributeNode::getRequiredInt64(const char* name, int64_t def, bool zeroExtend) {
  Attribute* a = requireAttribute(name, UT_ATTR_INT64);
  if (!a) return def;
  // requireAttribute may have given an int32, hence the second look at the kind.
  return a->kind == UT_ATTR_INT64 ? a->value.int64 : widen(a->value.int32, zeroExtend);
}

int64_t AttributeNode::getInt64OrNumber(const char* name, int64_t def, bool zeroExtend) const {
  Attribute* a = findAttribute(name);
  // Both integer kinds go through getInt64 so that widening follows one rule. Text is read as
  // unsigned 64 bits, and values above INT64_MAX come out negative.
  if (a && (a->kind == UT_ATTR_INT64 || a->kind == UT_ATTR_INT32)) return getInt64(name, def, zeroExtend);
  uint64_t value;
  if (!a || a->kind != UT_ATTR_STR || !wholeNumber64(a->value.text, &value)) return def;
  return static_cast<int64_t>(value);
}

int64_t AttributeNode::getRequiredInt64OrNumber(const char* name, int64_t def, bool zeroExtend) {
  Attribute* a = findAttribute(name);
  if (a && (a->kind == UT_ATTR_INT64 || a->kind == UT_ATTR_INT32)) return getInt64(name, def, zeroExtend);
  // As in the 32-bit form, the warning covers an absent attribute or a list, not a text that fails
  // to parse.
  a = requireAttribute(name, UT_ATTR_STR);
  uint64_t value;
  return a && wholeNumber64(a->value.text, &value) ? static_cast<int64_t>(value) : def;
}

bool AttributeNode::setInt64(const char* name, int64_t value) {
  bool replaced;
  settable(name, UT_ATTR_INT64, &replaced)->value.int64 = value;
  return replaced;
}

Attribute* AttributeNode::addInt64(const char* name, int64_t value) {
  Attribute* a = newAttribute(UT_ATTR_INT64, name);
  a->value.int64 = value;
  return a;
}

// ---- bool ----

bool AttributeNode::getBool(const char* name, bool def) const {
  // Accepts an int32 alone: a str "yes" gives the default here, while attributeToBool would read
  // it as true.
  Attribute* a = firstOfKind(name, UT_ATTR_INT32);
  return a ? a->value.int32 != 0 : def;
}

bool AttributeNode::getRequiredBool(const char* name, bool def) {
  Attribute* a = requireAttribute(name, UT_ATTR_INT32);
  return a ? attributeToBool(a) : def;
}

// ---- str_list ----

AttrStringItem* AttributeNode::getStringList(const char* name) const {
  Attribute* a = firstOfKind(name, UT_ATTR_STR_LIST);
  // An empty list and an absent attribute both give null.
  return a ? a->value.strings : nullptr;
}

AttrStringItem* AttributeNode::getRequiredStringList(const char* name) {
  Attribute* a = requireAttribute(name, UT_ATTR_STR_LIST);
  return a ? a->value.strings : nullptr;
}

bool AttributeNode::setStringList(const char* name, const char* text) {
  bool replaced;
  // The item copies the text before settable releases the old value, which the text may be part
  // of. The result is a list of exactly one item.
  AttrStringItem* item = newStringItem(text);
  Attribute* a = settable(name, UT_ATTR_STR_LIST, &replaced);
  linkItem(a, &a->value.strings, item);
  return replaced;
}

Attribute* AttributeNode::addStringList(const char* name, const char* text) {
  Attribute* a = newAttribute(UT_ATTR_STR_LIST, name);
  linkItem(a, &a->value.strings, newStringItem(text));
  return a;
}

void AttributeNode::appendStringItem(const char* name, const char* text) {
  Attribute* a = findAttribute(name);
  if (!a) {
    addStringList(name, text);
    return;
  }
  if (a->kind != UT_ATTR_STR_LIST) {
    // Another kind is replaced by a list that begins with this item; its old value is not carried
    // over.
    releaseValue(a);
    a->kind = UT_ATTR_STR_LIST;
  }
  linkItem(a, &a->value.strings, newStringItem(text));
}

// The chain is copied before the old value is released, since it may be
// (part of) the attribute's own list; the copy becomes the new value.
bool AttributeNode::assignStringList(const char* name, const AttrStringItem* first) {
  // A zeroed local attribute serves as the holder, so that linkItem can build the chain; its items
  // then pass to the real attribute and must not be released here.
  Attribute copy{};
  for (const AttrStringItem* item = first; item; item = item->next)
    linkItem(&copy, &copy.value.strings, newStringItem(item->value));
  Attribute* a = findAttribute(name);
  bool existed = a != nullptr;
  if (existed) {
    releaseValue(a);
  } else if (copy.value.strings) {
    a = newAttribute(UT_ATTR_STR_LIST, name);
  } else {
    // An empty chain creates no attribute where there was none, but it turns an existing one into
    // an empty list.
    return false;
  }
  a->kind = UT_ATTR_STR_LIST;
  a->value = copy.value;
  // The tail has to move together with the head, otherwise the next append would overwrite the
  // head and lose the items.
  a->tail = copy.tail;
  return existed;
}

// ---- int32_list ----

AttrInt32Item* AttributeNode::getInt32List(const char* name) const {
  Attribute* a = firstOfKind(name, UT_ATTR_INT32_LIST);
  return a ? a->value.ints : nullptr;
}

AttrInt32Item* AttributeNode::getRequiredInt32List(const char* name) {
  Attribute* a = requireAttribute(name, UT_ATTR_INT32_LIST);
  return a ? a->value.ints : nullptr;
}

bool AttributeNode::setInt32List(const char* name, int32_t value) {
  bool replaced;
  // Releasing first is harmless to the input here, because the number is passed by value.
  Attribute* a = settable(name, UT_ATTR_INT32_LIST, &replaced);
  linkItem(a, &a->value.ints, newInt32Item(value));
  return replaced;
}

Attribute* AttributeNode::addInt32List(const char* name, int32_t value) {
  Attribute* a = newAttribute(UT_ATTR_INT32_LIST, name);
  linkItem(a, &a->value.ints, newInt32Item(value));
  return a;
}

void AttributeNode::appendInt32Item(const char* name, int32_t value) {
  Attribute* a = findAttribute(name);
  if (!a) {
    addInt32List(name, value);
    return;
  }
  if (a->kind != UT_ATTR_INT32_LIST) {
    releaseValue(a);
    a->kind = UT_ATTR_INT32_LIST;
  }
  linkItem(a, &a->value.ints, newInt32Item(value));
}

bool AttributeNode::assignInt32List(const char* name, const AttrInt32Item* first) {
  Attribute copy{};
  // Copied before findAttribute and releaseValue for the same reason as in assignStringList: first
  // may be an item of the list that is about to be freed.
  for (const AttrInt32Item* item = first; item; item = item->next)
    linkItem(&copy, &copy.value.ints, newInt32Item(item->value));
  Attribute* a = findAttribute(name);
  bool existed = a != nullptr;
  if (existed) {
    releaseValue(a);
  } else if (copy.value.ints) {
    a = newAttribute(UT_ATTR_INT32_LIST, name);
  } else {
    return false;
  }
  a->kind = UT_ATTR_INT32_LIST;
  a->value = copy.value;
  a->tail = copy.tail;
  return existed;
}

// ---- child forms ----

const char* AttributeNode::getChildString(const char* child, const char* name, const char* def) {
  AttributeNode* c = findChild(child);
  return c ? c->getString(name, def) : def;
}

const char* AttributeNode::getChildRequiredString(const char* child, const char* name, const char* def) {
  // Required speaks of the attribute, not of the child: an absent child gives the default with no
  // warning and no mark.
  AttributeNode* c = findChild(child);
  return c ? c->getRequiredString(name, def) : def;
}

int32_t AttributeNode::getChildInt32(const char* child, const char* name, int32_t def) {
  AttributeNode* c = findChild(child);
  return c ? c->getInt32(name, def) : def;
}

int32_t AttributeNode::getChildRequiredInt32(const char* child, const char* name, int32_t def) {
  AttributeNode* c = findChild(child);
  return c ? c->getRequiredInt32(name, def) : def;
}

int64_t AttributeNode::getChildInt64(const char* child, const char* name, int64_t def) {
  AttributeNode* c = findChild(child);
  // The child forms pass false for zeroExtend, so a stored int32 of -1 stays -1.
  return c ? c->getInt64(name, def, false) : def;
}

int64_t AttributeNode::getChildRequiredInt64(const char* child, const char* name, int64_t def) {
  AttributeNode* c = findChild(child);
  return c ? c->getRequiredInt64(name, def, false) : def;
}

bool AttributeNode::getChildBool(const char* child, const char* name, bool def) {
  AttributeNode* c = findChild(child);
  return c ? c->getBool(name, def) : def;
}

const char* AttributeNode::getChild2RequiredString(const char* a, const char* b, const char* name, const char* def) {
  // Both levels must exist; when either is absent the default comes back silently.
  AttributeNode* c = findChild2(a, b);
  return c ? c->getRequiredString(name, def) : def;
}

int32_t AttributeNode::getChild2RequiredInt32(const char* a, const char* b, const char* name, int32_t def) {
  AttributeNode* c = findChild2(a, b);
  return c ? c->getRequiredInt32(name, def) : def;
}

int64_t AttributeNode::getChild2RequiredInt64(const char* a, const char* b, const char* name, int64_t def) {
  AttributeNode* c = findChild2(a, b);
  return c ? c->getRequiredInt64(name, def, false) : def;
}

// ---- AttributeFile ----

AttributeFile::AttributeFile(const char* name, FileAccessHooks* hooks, bool ownsHooks)
    : m_fileName(gen_strdup(name)),
      m_macros(new DefinitionTable),
      m_filesRead(new StringList),
      m_hooks(hooks),
      m_ownsHooks(ownsHooks) {
  // Runs before the macros are defined and needs nothing else; the mark is what getPath relies on
  // to recognise the root.
  markRoot();
  definePredefinedMacros();
}

AttributeFile::~AttributeFile() {
  // Hooks passed in without ownership stay the caller's and must outlive this object. The nodes
  // and attributes of the tree go afterwards, in the base destructor.
  if (m_ownsHooks && m_hooks) FileAccessHooks::destroy(m_hooks, true);
  gen_hook_free(m_fileName);
  delete m_macros;
  delete m_filesRead;
}

void AttributeFile::definePredefinedMacros() {
  defineMacro("_QUENT_DIR", gen_getinstalldir(4));
  defineMacro("__QUENT_DIR__", gen_getinstalldir(4));
  defineMacro("__QUENT_DEFAULTS_DIR__", gen_getsitedefaultconfigdir(4));
  defineMacro("__QUENT_TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DIR__", gen_getinstalldir(2));
  defineMacro("__TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DEFAULTS_DIR__", gen_getsitedefaultconfigdir(2));
  defineMacro("__QUENT_HOST__", gen_gethosttype());
  // Defined only when the answer is exactly 1, so in other cases the name stays undefined rather
  // than being set to "0".
  if (gen_in_source_tree() == 1) defineMacro("__QUENT_WIN32_DEV_HOST__", "1");
}

void AttributeFile::defineMacro(const char* name, const char* value) { m_macros->set(name, value, 0); }

void AttributeFile::defineMacroFromText(const char* text) {
  if (!text) return;
  // Splits at the first equals sign: "A=b=c" defines A as "b=c", "A=" defines it as the empty
  // text, and a bare "A" is set with a null value.
  const char* equals = std::strchr(text, '=');
  if (!equals) {
    m_macros->set(text, nullptr, 0);
    return;
  }
  char* name = gen_strndup(text, equals - text);
  m_macros->set(name, equals + 1, 0);
  gen_hook_free(name);
}

void AttributeFile::defineMacroInt(const char* name, int32_t number) {
  char* text = gen_mprintf("%d", number);
  m_macros->set(name, text, 0);
  gen_hook_free(text);
}

void AttributeFile::defineMacrosFromNode(const AttributeNode* node) {
  if (!node) return;
  // attributeString gives null for kinds other than str, so such an attribute still reaches the
  // table, but without a value.
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a))
    m_macros->set(a->name, attributeString(a), 0);
}

void AttributeFile::mergeMacros(const AttributeFile* other) {
  if (other) m_macros->merge(other->m_macros);
}

const char* AttributeFile::lookupMacro(const char* name, bool required) {
  const char* value = name ? m_macros->lookup(name) : nullptr;
  // A null name counts as not defined. The error is printed just when the macro is required, and
  // the caller gets null in both cases.
  if (!value && required) gen_error("macro not defined(%s) ...", name ? name : "");
  return value;
}

// These names appear in the warning about a missing attribute. An unknown kind gives an empty
// text, not null, so the result can be printed directly.
const char* AttributeFile::attributeKindName(uint8_t kind) {
  switch (kind) {
    case UT_ATTR_STR:
      return "str";
    case UT_ATTR_INT32:
      return "int32";
    case UT_ATTR_STR_LIST:
      return "str_list";
    case UT_ATTR_INT32_LIST:
      return "int32_list";
    case UT_ATTR_INT64:
      return "int64";
    default:
      return "";
  }
}
