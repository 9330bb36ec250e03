#include "ut_deftable.h"

DefinitionTable::DefinitionTable() : store_(new DefinitionMap) {}

DefinitionTable::~DefinitionTable() { delete store_; }

// A found definition keeps its place and takes the new value and flag; a new
// one goes in through insertEntry, under the name that makeName builds.
template <class Value, class MakeName>
void DefinitionTable::define(Node* found, MakeName makeName, const Value& value, uint8_t flag) {
  if (found != store_->end()) {
    found->entry.value = value;
    found->entry.flag = flag;
    return;
  }
  DefinitionEntry entry;
  entry.value = value;
  entry.flag = flag;
  insertEntry(makeName(), entry);
}

void DefinitionTable::set(const UTString& name, const UTString& value, uint8_t flag) {
  define(store_->find(name), [&] { return name; }, value, flag);
}

void DefinitionTable::set(const char* name, const char* value, uint8_t flag) {
  define(store_->find(name), [&] { return UTString(name); }, value, flag);
}

void DefinitionTable::set(const char* name, int nameLength, const char* value, int valueLength, uint8_t flag) {
  define(store_->find(name, nameLength), [&] { return UTString(name, nameLength); }, UTString(value, valueLength), flag);
}

bool DefinitionTable::insertEntry(const UTString& name, const DefinitionEntry& entry) {
  DefinitionEntry& staged = store_->insertionEntry;
  staged.name = name;
  staged.value = entry.value;
  staged.flag = entry.flag;
  return store_->insert(staged);
}

void DefinitionTable::merge(const DefinitionTable* other) {
  if (!other || other == this) return;
  for (const DefinitionEntry& entry : other->entries()) store_->insert(entry);
}

void DefinitionTable::removeFound(Node* found) { store_->erase(found); }

void DefinitionTable::remove(const UTString& name) { removeFound(store_->find(name)); }

void DefinitionTable::remove(const char* name) { removeFound(store_->find(name)); }

void DefinitionTable::remove(const char* name, int length) { removeFound(store_->find(name, length)); }

const char* DefinitionTable::valueOf(Node* found) const {
  return found == store_->end() ? nullptr : static_cast<const char*>(found->entry.value);
}

const char* DefinitionTable::lookup(const UTString& name) { return valueOf(store_->find(name)); }

const char* DefinitionTable::lookup(const char* name) { return valueOf(store_->find(name)); }

const char* DefinitionTable::lookup(const char* name, int length) { return valueOf(store_->find(name, length)); }
