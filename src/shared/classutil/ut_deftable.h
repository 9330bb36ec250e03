#pragma once
// Table of definitions: names mapped to text values, unique names in the
// UTString ordering. It is the macro table of the configuration-text layer.
#include <cstdint>

#include "ut_splaytree.h"
#include "ut_string.h"

// One definition. The flag travels with the entry; the table never reads it.
struct DefinitionEntry {
  UTString name;
  UTString value;
  uint8_t flag = 0;
};

using DefinitionMap = UTNamedSplayTree<DefinitionEntry>;

class DefinitionTable {
 public:
  DefinitionTable();
  ~DefinitionTable();
  DefinitionTable(const DefinitionTable&) = delete;
  DefinitionTable& operator=(const DefinitionTable&) = delete;

  // Defines the name, replacing the value and flag of an existing definition.
  // UTString values are shared; C-string and counted texts are copied.
  void set(const UTString& name, const UTString& value, uint8_t flag);
  void set(const char* name, const char* value, uint8_t flag);
  void set(const char* name, int nameLength, const char* value, int valueLength, uint8_t flag);

  // Adds the entry's value and flag under the name unless it is defined;
  // false when it was (the existing definition stays).
  bool insertEntry(const UTString& name, const DefinitionEntry& entry);

  // Adds every definition of the other table whose name is not defined here.
  void merge(const DefinitionTable* other);

  void remove(const UTString& name);
  void remove(const char* name);
  void remove(const char* name, int length);

  // The value's text, or NULL when the name is not defined. The text stays
  // valid until the definition is changed or removed.
  const char* lookup(const UTString& name);
  const char* lookup(const char* name);
  const char* lookup(const char* name, int length);

  // The definitions in ascending name order.
  DefinitionMap& entries() const { return *m_store; }
  int count() const { return m_store->count(); }

 private:
  using Node = DefinitionMap::Node;
  template <class Value, class MakeName>
  void define(Node* found, MakeName makeName, const Value& value, uint8_t flag);
  void removeFound(Node* found);
  const char* valueOf(Node* found) const;

  DefinitionMap* m_store;
};
