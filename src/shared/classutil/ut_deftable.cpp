/*
 * Keeps the definitions in a splay tree ordered by name, which the table owns. Each set looks the
 * name up first and either overwrites the node it finds or inserts a new entry, so a later set
 * wins, whereas insertEntry and merge leave an existing definition alone. Lookup and removal start
 * from the same find, where end() stands for an undefined name.
 */
#include "ut_deftable.h"

DefinitionTable::DefinitionTable() : m_store(new DefinitionMap) {}

DefinitionTable::~DefinitionTable() { delete m_store; }

// A found definition keeps its place and takes the new value and flag; a new
// one goes in through insertEntry, under the name that makeName builds.
template <class Value, class MakeName>
void DefinitionTable::define(Node* found, MakeName makeName, const Value& value, uint8_t flag) {
  if (found != m_store->end()) {
    found->entry.value = value;
    found->entry.flag = flag;
    return;
  }
  DefinitionEntry entry;
  entry.value = value;
  entry.flag = flag;
  // makeName runs only for a new name, so redefining one from C text builds no name string.
  insertEntry(makeName(), entry);
}

void DefinitionTable::set(const UTString& name, const UTString& value, uint8_t flag) {
  define(
      m_store->find(name), [&] { return name; }, value, flag);
}

void DefinitionTable::set(const char* name, const char* value, uint8_t flag) {
  define(
      m_store->find(name), [&] { return UTString(name); }, value, flag);
}

void DefinitionTable::set(const char* name, int nameLength, const char* value, int valueLength, uint8_t flag) {
  define(
      m_store->find(name, nameLength), [&] { return UTString(name, nameLength); }, UTString(value, valueLength), flag);
}

bool DefinitionTable::insertEntry(const UTString& name, const DefinitionEntry& entry) {
  // The tree's own insertion entry is filled in place and used again by later calls, so all three
  // fields have to be set here.
  DefinitionEntry& staged = m_store->insertionEntry;
  staged.name = name;
  staged.value = entry.value;
  staged.flag = entry.flag;
  return m_store->insert(staged);
}

void DefinitionTable::merge(const DefinitionTable* other) {
  // A table merged into itself has nothing to add, and the loop would insert into the tree it is
  // walking.
  if (!other || other == this) return;
  for (const DefinitionEntry& entry : other->entries()) m_store->insert(entry);
}

void DefinitionTable::removeFound(Node* found) { m_store->erase(found); }

void DefinitionTable::remove(const UTString& name) { removeFound(m_store->find(name)); }

void DefinitionTable::remove(const char* name) { removeFound(m_store->find(name)); }

void DefinitionTable::remove(const char* name, int length) { removeFound(m_store->find(name, length)); }

// Points into the found entry rather than at a copy, so the caller must not free it.
const char* DefinitionTable::valueOf(Node* found) const {
  return found == m_store->end() ? nullptr : static_cast<const char*>(found->entry.value);
}

const char* DefinitionTable::lookup(const UTString& name) { return valueOf(m_store->find(name)); }

const char* DefinitionTable::lookup(const char* name) { return valueOf(m_store->find(name)); }

const char* DefinitionTable::lookup(const char* name, int length) { return valueOf(m_store->find(name, length)); }
