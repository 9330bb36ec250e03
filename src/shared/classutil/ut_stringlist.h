#pragma once
// Doubly linked list of UTString values: adding at either end or before a
// node, finding and removing by text, sorting with optional removal of
// duplicates, joining with a separator and splitting at delimiters. The
// list owns its nodes; node strings share their blocks with their sources.
#include <cstdint>

#include "gen_sort.h"
#include "ut_list.h"
#include "ut_string.h"

struct StringListNode {
  UTString text;
  StringListNode* next;
  StringListNode* prev;
};

// Comparator for StringList::sort: the C library's byte comparison of the
// two strings' texts (a and b are addresses of UTString values).
int ut_compare_strings(void* context, const void* a, const void* b);

class StringList {
 public:
  StringList() = default;
  StringList(const StringList& other);
  StringList& operator=(const StringList& other);
  ~StringList();

  static StringList* clone(const StringList* list);
  void clear();

  StringListNode* head() const { return m_head; }
  StringListNode* tail() const { return m_tail; }
  int32_t count() const { return m_count; }

  StringListNode* append(const UTString& text);
  StringListNode* append(const char* text);
  StringListNode* prepend(const UTString& text);
  StringListNode* prepend(const char* text);
  StringListNode* appendConcat(const char* a, const char* b);
  StringListNode* appendConcat(const char* a, const char* b, const char* c);
  StringListNode* prependConcat(const char* a, const char* b);
  StringListNode* prependConcat(const char* a, const char* b, const char* c);
  StringListNode* insertStringBefore(StringListNode* position, const UTString& text);
  StringListNode* insertTextBefore(StringListNode* position, const char* text);
  void appendList(const StringList* other);

  StringListNode* appendNode(StringListNode* node);
  StringListNode* prependNode(StringListNode* node);
  StringListNode* insertNodeBefore(StringListNode* position, StringListNode* node);

  StringListNode* find(const char* text) const;
  StringListNode* find(const UTString& text) const;
  StringListNode* eraseNode(StringListNode* node);
  void removeLast();
  void removeFirst();
  void popFront();
  void remove(const char* text);
  void remove(const UTString& text);
  void removeAllOf(const StringList* other);

  void sort(bool stable, bool unique, GenCompareFn compare);
  void join(const char* separator, UTString& target) const;
  void split(const UTString& delimiters, const UTString& text);

 private:
  static StringListNode* makeNode(const UTString& text);
  void unlinkNode(StringListNode* node);

  StringListNode* m_head = nullptr;
  StringListNode* m_tail = nullptr;
  int32_t m_count = 0;
};

bool operator==(const StringList& a, const StringList& b);
