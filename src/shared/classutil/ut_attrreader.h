#pragma once
// The statement parser of attribute files: reads tokens from a source reader
// and applies block openings and closings, dotted targets, "=" and "+=" with
// strings, booleans, numbers and lists to a tree below a start node. Parse
// errors go through AttributeFile::error and end the parse.
#include <cstdint>

#include "ut_attrfile.h"

class SourceReader;

// The deepest block nesting a read may make (a block opened, or a level of a
// dotted target), counted from the file's root: deeper input is a parse
// error, so that a file cannot make a tree that takes the writer quadratic
// memory and time, or the stack of a walk over it.
constexpr int UT_ATTR_MAX_BLOCK_DEPTH = 1000;

class AttributeParser {
 public:
  AttributeParser(AttributeFile& file, SourceReader& reader, AttributeNode* start);

  // True when the input was read to its end without a parse error.
  bool run();

 private:
  bool statement(const char* token);
  bool apply(const char* op, const char* name);
  bool closeBlock();
  // The child of the target by that name (a new unnamed one for null), or
  // null after the error when it would lie too deep.
  AttributeNode* childOfTarget(const char* name);
  bool value(const char* name, bool append);
  bool number(const char* token, const char* name, bool append);
  bool list(const char* name, bool append);
  bool intList(const char* first, const char* name, bool append);
  bool stringList(const char* first, const char* name, bool append);
  int listNext(const char** item);
  const char* sameLineToken();

  AttributeFile& m_file;
  SourceReader& m_reader;
  AttributeNode* m_start;
  AttributeNode* m_current;
  AttributeNode* m_target;
  bool m_startWasOpen;
};
