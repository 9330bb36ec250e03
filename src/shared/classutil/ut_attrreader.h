#pragma once
// The statement parser of attribute files: reads tokens from a source reader
// and applies block openings and closings, dotted targets, "=" and "+=" with
// strings, booleans, numbers and lists to a tree below a start node. Parse
// errors go through AttributeFile::error and end the parse.
#include <cstdint>

#include "ut_attrfile.h"

class SourceReader;

class AttributeParser {
 public:
  AttributeParser(AttributeFile& file, SourceReader& reader, AttributeNode* start);

  // True when the input was read to its end without a parse error.
  bool run();

 private:
  bool statement(const char* token);
  bool apply(const char* op, const char* name);
  bool closeBlock();
  bool value(const char* name, bool append);
  bool number(const char* token, const char* name, bool append);
  bool list(const char* name, bool append);
  bool intList(const char* first, const char* name, bool append);
  bool stringList(const char* first, const char* name, bool append);
  int listNext(const char** item);
  const char* sameLineToken();

  AttributeFile& file_;
  SourceReader& reader_;
  AttributeNode* start_;
  AttributeNode* current_;
  AttributeNode* target_;
  bool startWasOpen_;
};
