#pragma once
// Attribute files: a tree of named blocks, each holding an ordered array of
// typed attributes and an ordered list of child blocks, with typed getters,
// setters and appenders. AttributeFile is the root block of such a tree plus
// the state for reading files into it and writing it out: a descriptive
// name, a macro table with the predefined directory macros, the files read,
// the file-access hooks and the format options.
#include <cstdint>
#include <cstdio>

#include "ut_deftable.h"
#include "ut_fileaccess.h"
#include "ut_splaytree.h"
#include "ut_stringlist.h"

class SourceReader;

// Attribute kinds.
enum : uint8_t {
  UT_ATTR_STR = 0,
  UT_ATTR_INT32 = 1,
  UT_ATTR_STR_LIST = 2,
  UT_ATTR_INT32_LIST = 3,
  UT_ATTR_INT64 = 4,
};

// List items; taken zero-filled from the allocation hooks one at a time.
struct AttrStringItem {
  AttrStringItem* next;
  char* value;
};

struct AttrInt32Item {
  AttrInt32Item* next;
  int32_t value;
};

struct Attribute {
  uint8_t kind;
  char* name;
  union {
    char* text;
    int32_t int32;
    int64_t int64;
    AttrStringItem* strings;
    AttrInt32Item* ints;
  } value;
  void* tail;  // last list item of the list kinds
  // str only: the text's length and the bytes allocated for it, kept by
  // appendString so that appending costs only the bytes appended; a room of
  // 0 means that neither is known.
  int64_t textLength;
  int64_t textRoom;
};

// Hash index of a node's attribute names, built for nodes with many
// attributes: each name maps to the position of its first attribute. It
// covers the attributes before `indexed`; lookups index the later ones as
// they go, up to the first attribute that has no name yet.
struct AttributeNameIndex {
  struct Slot {
    int32_t position;  // attribute position + 1; 0 for an empty slot
    uint32_t hash;
  };
  Slot* slots = nullptr;
  int32_t size = 0;  // a power of two, 0 while there is no index
  int32_t used = 0;
  int32_t indexed = 0;
};

class AttributeNode;
using AttributeIndex = UTBlockIndex<AttributeNode>;

class AttributeNode {
 public:
  explicit AttributeNode(const char* name = nullptr);
  virtual ~AttributeNode();
  AttributeNode(const AttributeNode&) = delete;
  AttributeNode& operator=(const AttributeNode&) = delete;

  const char* getName() const { return m_name; }
  AttributeNode* getParent() const { return m_parent; }

  // Flags.
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden) { m_hidden = hidden; }
  bool isMissingRequired() const { return m_missingRequired; }
  bool isOpen() const { return m_open; }
  void setOpen(bool open) { m_open = open; }
  bool isRoot() const { return m_root; }

  // Children.
  AttributeNode* findChild(const char* name);
  AttributeNode* findChild2(const char* a, const char* b);
  AttributeNode* findChild3(const char* a, const char* b, const char* c);
  AttributeNode* addChild(const char* name);
  AttributeNode* findOrAddChild(const char* name);
  AttributeNode* replaceChild(const char* name);
  // Null when the child was in the list and deleted; else the child.
  AttributeNode* removeChild(AttributeNode* child, bool deleteIt);
  AttributeNode* removeChildNamed(const char* name, bool deleteIt);
  int32_t countChildren(bool visibleOnly = false) const;
  AttributeNode* firstChild(bool visibleOnly = false) const;
  AttributeNode* nextSibling(bool visibleOnly = false) const;

  // "file:block.block" path; a new text owned by the caller.
  char* getPath(bool withFile) const;

  AttributeNode* clone() const;
  AttributeNode* addChildCopy(const AttributeNode* source, bool recursive, const char* name);
  void copyAttributes(const AttributeNode* source, bool replace);

  void sortChildren(const char* firstKey, const char* secondKey, bool caseless, bool fallBack);
  void sortChildrenByName() { sortChildren(nullptr, nullptr, false, false); }
  void moveChildrenToFront(const char* name);

  // Attributes. An Attribute pointer stays valid until an attribute of the
  // node is added or removed.
  Attribute* addAttribute(uint8_t kind);
  Attribute* findAttribute(const char* name) const;
  bool hasAttribute(const char* name) const { return findAttribute(name) != nullptr; }
  Attribute* requireAttribute(const char* name, uint8_t kind);
  bool removeAttribute(const char* name);

  Attribute* firstAttribute() const { return m_count > 0 ? m_attrs : nullptr; }
  Attribute* nextAttribute(const Attribute* attribute) const;
  int32_t attributeCount() const { return m_count; }

  static uint8_t attributeKind(const Attribute* a) { return a->kind; }
  static const char* attributeName(const Attribute* a) { return a->name; }
  static const char* attributeString(const Attribute* a);
  static int32_t attributeInt32(const Attribute* a);
  static int64_t attributeInt64(const Attribute* a);
  static AttrInt32Item* attributeInt32List(const Attribute* a);
  static AttrStringItem* attributeStringList(const Attribute* a);
  static bool attributeToBool(const Attribute* a);
  // A null-terminated array from the zeroed-allocation hook, owned by the
  // caller; the texts are copies when asked for.
  static char** attributeToStringArray(bool copy, int32_t* count, const Attribute* a);

  // str
  const char* getString(const char* name, const char* def) const;
  const char* getRequiredString(const char* name, const char* def);
  char* getRequiredStringQuoted(const char* name, const char* def);
  char* getRequiredStringEscaped(const char* name, const char* def);
  const char* getFilename(const char* name, const char* def) const;
  const char* getRequiredFilename(const char* name, const char* def);
  bool setString(const char* name, const char* text);
  Attribute* addString(const char* name, const char* text);
  void appendString(const char* name, const char* text);

  // int32
  int32_t getInt32(const char* name, int32_t def) const;
  int32_t getRequiredInt32(const char* name, int32_t def);
  int32_t getInt32OrNumber(const char* name, int32_t def) const;
  int32_t getRequiredInt32OrNumber(const char* name, int32_t def);
  bool setInt32(const char* name, int32_t value);
  Attribute* addInt32(const char* name, int32_t value);

  // int64
  int64_t getInt64(const char* name, int64_t def, bool zeroExtend) const;
  int64_t getRequiredInt64(const char* name, int64_t def, bool zeroExtend);
  int64_t getInt64OrNumber(const char* name, int64_t def, bool zeroExtend) const;
  int64_t getRequiredInt64OrNumber(const char* name, int64_t def, bool zeroExtend);
  bool setInt64(const char* name, int64_t value);
  Attribute* addInt64(const char* name, int64_t value);

  // bool
  bool getBool(const char* name, bool def) const;
  bool getRequiredBool(const char* name, bool def);

  // str_list
  AttrStringItem* getStringList(const char* name) const;
  AttrStringItem* getRequiredStringList(const char* name);
  bool setStringList(const char* name, const char* text);
  Attribute* addStringList(const char* name, const char* text);
  void appendStringItem(const char* name, const char* text);
  bool assignStringList(const char* name, const AttrStringItem* first);

  // int32_list
  AttrInt32Item* getInt32List(const char* name) const;
  AttrInt32Item* getRequiredInt32List(const char* name);
  bool setInt32List(const char* name, int32_t value);
  Attribute* addInt32List(const char* name, int32_t value);
  void appendInt32Item(const char* name, int32_t value);
  bool assignInt32List(const char* name, const AttrInt32Item* first);

  // Getters applied to a child (two children down for the 2 forms); a
  // missing child gives the default without a message.
  const char* getChildString(const char* child, const char* name, const char* def);
  const char* getChildRequiredString(const char* child, const char* name, const char* def);
  int32_t getChildInt32(const char* child, const char* name, int32_t def);
  int32_t getChildRequiredInt32(const char* child, const char* name, int32_t def);
  int64_t getChildInt64(const char* child, const char* name, int64_t def);
  int64_t getChildRequiredInt64(const char* child, const char* name, int64_t def);
  bool getChildBool(const char* child, const char* name, bool def);
  const char* getChild2RequiredString(const char* a, const char* b, const char* name, const char* def);
  int32_t getChild2RequiredInt32(const char* a, const char* b, const char* name, int32_t def);
  int64_t getChild2RequiredInt64(const char* a, const char* b, const char* name, int64_t def);

 protected:
  void markRoot() { m_root = true; }

 private:
  Attribute* newAttribute(uint8_t kind, const char* name);
  Attribute* settable(const char* name, uint8_t kind, bool* replaced);
  Attribute* firstOfKind(const char* name, uint8_t kind) const;
  void missing(const char* name, uint8_t kind);
  void copyAttributeArray(const AttributeNode* source);
  void unlinkChild(AttributeNode* child);
  void reindexAfterRemoval(AttributeNode* child);
  void relinkChildren(AttributeNode** order, int32_t count);
  void indexAttributes() const;
  void growNameIndex() const;
  Attribute* findIndexed(const char* name) const;
  void dropNameIndex();

  char* m_name;
  AttributeNode* m_parent = nullptr;
  AttributeNode* m_nextSibling = nullptr;
  // The sibling before this one, so that a child is unlinked without a walk.
  AttributeNode* m_previousSibling = nullptr;
  AttributeNode* m_firstChild = nullptr;
  AttributeNode* m_lastChild = nullptr;
  bool m_hidden : 1 = false;
  bool m_missingRequired : 1 = false;
  bool m_open : 1 = false;
  bool m_root : 1 = false;
  int32_t m_count = 0;
  int32_t m_capacity = 0;  // attributes the array has room for
  Attribute* m_attrs = nullptr;
  mutable AttributeNameIndex m_names;
  AttributeIndex m_index;
};

class AttributeFile : public AttributeNode {
 public:
  AttributeFile(const char* name, FileAccessHooks* hooks, bool ownsHooks);
  ~AttributeFile() override;

  bool setFlatMode(bool on) { return m_flatMode = on; }
  bool setSizeSuffixes(bool on) { return m_sizeSuffixes = on; }
  bool setIntegerLists(bool on) { return m_integerLists = on; }
  bool setExportMacros(bool on) { return m_exportMacros = on; }
  bool flatMode() const { return m_flatMode; }
  bool sizeSuffixes() const { return m_sizeSuffixes; }
  bool integerLists() const { return m_integerLists; }

  AttributeNode* root() { return this; }
  const AttributeNode* root() const { return this; }
  const char* name() const { return m_fileName; }
  FileAccessHooks* hooks() const { return m_hooks; }
  DefinitionTable* macros() const { return m_macros; }
  bool hadErrors() const { return m_openFailed || m_parseError; }
  const StringList& filesRead() const { return *m_filesRead; }
  SourceReader* currentReader() const { return m_reader; }

  // Reading.
  bool readFile(const char* path);
  bool readInto(const char* path, AttributeNode* node);
  // A parse error at the current reader position; always false.
  bool error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writing.
  bool write(FILE* stream);
  bool writeFile(const char* path);
  static void writeNode(const AttributeNode* node, FILE* stream, const char* prefix, bool flat,
                        const FileAccessHooks* hooks);
  static char* quoteName(const char* name);

  // Macros.
  void defineMacro(const char* name, const char* value);
  void defineMacroFromText(const char* text);
  void defineMacroInt(const char* name, int32_t number);
  void defineMacrosFromNode(const AttributeNode* node);
  void mergeMacros(const AttributeFile* other);
  const char* lookupMacro(const char* name, bool required);

  static const char* attributeKindName(uint8_t kind);

 private:
  void definePredefinedMacros();

  char* m_fileName;
  DefinitionTable* m_macros;
  SourceReader* m_reader = nullptr;
  StringList* m_filesRead;
  FileAccessHooks* m_hooks;
  bool m_openFailed : 1 = false;
  bool m_parseError : 1 = false;
  bool m_flatMode : 1 = false;
  bool m_sizeSuffixes : 1 = false;
  bool m_integerLists : 1 = false;
  bool m_ownsHooks : 1 = false;
  bool m_exportMacros : 1 = false;
};
