#pragma once
// Source reader of configuration files: a stack of open files (top-level
// file, included files, the pending files of an %include_many), logical
// lines with back-slash continuation, directive lines handed to the
// preprocessor with the includes it asks for carried out, lines of false
// conditionals dropped, '#' comments, macro expansion through a stack of
// input segments, tokens, and messages that name the file and line.
//
// Token texts point into the reader's token store and stay valid and
// unchanged until the next line is read.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "gen_charbuf.h"
#include "ut_deftable.h"
#include "ut_fileaccess.h"
#include "ut_preproc.h"
#include "ut_string.h"
#include "ut_stringlist.h"

// One entry of the file stack: an open file, or (path and stream null) the
// files of an %include_many still to be read. Owns the entries below it.
struct SourceFile {
  char* path = nullptr;
  StringList* includeMany = nullptr;
  char* directory = nullptr;
  FILE* stream = nullptr;
  SourceFile* next = nullptr;
  int32_t currentLine = 0;  // first physical line of the logical line read
  int32_t nextLine = 1;
  // The bytes read from the stream in one block and not yet taken.
  char* block = nullptr;
  int32_t blockFill = 0;
  int32_t blockNext = 0;

  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
};

// One entry of the segment stack: a source line (no macro name) or the value
// of a macro being expanded. Owns the segments below it.
struct SourceSegment {
  UTString macroName;
  UTString value;  // a macro's value, copied so that it cannot change under the cursor
  const char* cursor = nullptr;
  SourceSegment* next = nullptr;

  SourceSegment() = default;
  ~SourceSegment();
  SourceSegment(const SourceSegment&) = delete;
  SourceSegment& operator=(const SourceSegment&) = delete;
};

// The most entries the file stack may hold: an include beyond it (a file
// that includes itself, say) is reported and ends the input, before it can
// use up the process's open files.
constexpr int UT_SOURCE_MAX_FILE_DEPTH = 200;
// Bounds of macro expansion: the deepest chain of macros expanded within
// one another, and the bytes of macro values one logical line may expand.
// An expansion beyond them is reported and fails, so that long or doubling
// macro chains cannot exhaust the stack or memory.
constexpr int UT_SOURCE_MAX_MACRO_DEPTH = 100;
constexpr int64_t UT_SOURCE_MAX_LINE_EXPANSION = 1 << 20;
// The most bytes of a file that one logical line may take, its line ends,
// continued lines and dropped zero bytes included: a longer line is
// reported and ends the input, so that a file of zero bytes, or one without
// line ends, cannot keep the reader skipping or its line buffer growing.
constexpr int64_t UT_SOURCE_MAX_LINE_BYTES = 1 << 24;

class SourceReader {
 public:
  // errorMode 0 reports errors and goes on; any other value prints them
  // plain and ends the process with code 1. With wordTokens, words are word
  // tokens (letters, digits, '_', '/'), else identifiers and numbers.
  // globalMacros and hooks stay the caller's and may be null.
  SourceReader(uint8_t errorMode, bool wordTokens, DefinitionTable* globalMacros, FileAccessHooks* hooks);
  // Closes every stream still open; reports a conditional still open.
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Opens the top-level file quietly; false when a file was opened before or
  // the file cannot be opened. Every file is opened without waiting (a FIFO
  // without a writer would hold the open for ever) and, unless the hooks
  // open it, refused with a warning that names it when it is not a regular
  // file (a device such as /dev/zero never ends).
  bool open(const char* path);

  // The next token, or null at the end of the input.
  const char* nextToken();
  // No token left in the whole input (may read further lines).
  bool atEnd();
  // No token left on the current line (never reads a further line).
  bool atEndOfLine();
  void skipRestOfLine();
  // When the next text (after blanks) begins with text, consumes exactly it.
  bool acceptLiteral(const char* text);
  // 1 (a consumed), 2 (b consumed) or 0.
  int acceptEither(const char* a, const char* b);
  // Null, consuming nothing, when the next text begins with text.
  const char* nextTokenUnless(const char* text);
  const char* nextTokenUnlessEither(const char* a, const char* b);
  // The rest of the current segment up to the first occurrence of text
  // (which stays unread), or to the segment's end when it does not occur.
  const char* readUntil(const char* text);
  const char* readUntilUnless(const char* text, const char* literal);
  // The rest of the current segment after blanks, in the segment's text.
  const char* restOfLine();
  // Takes a token; false with an error when it is not text.
  bool expect(const char* text);
  // Takes a token beginning with a decimal digit: its value (base 0) in 32
  // bits; otherwise an error and 0.
  int32_t expectNumber();
  // Decodes the most recently handed-out token in place when it is a quoted
  // string; null otherwise.
  char* unquote(const char* token);

  // "\"file\", line N", "\"file\", At end of source" or "". Valid until the
  // next call.
  const char* positionText();
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Every file opened, in opening order.
  const StringList& filesOpened() const { return m_opened; }
  // The preprocessor's local table: the files' own definitions.
  DefinitionTable* exportedMacros() { return m_preprocessor->localTable(); }
  int fileDepth() const;
  // An include, a listed file or an include directory could not be read:
  // the input ended early, and a read that used this reader has failed.
  bool inputFailed() const { return m_inputFailed; }

 private:
  struct TokenBlock;

  // Files and lines.
  bool openFile(const char* path, bool quietly);
  FILE* openStream(const char* path);
  // The physical lines the logical line took (0 at the end of the file), or
  // -1 for a line longer than UT_SOURCE_MAX_LINE_BYTES.
  int readLogicalLine(SourceFile* file);
  bool fillBlock(SourceFile* file);
  int peekByte(SourceFile* file);
  bool takeLine();
  void directive(const char* line);
  void include(const char* name, bool many);
  void includeMany(const char* pattern);
  bool nextFile();
  void failInput();
  void defineDirectory();

  // Segments and tokens.
  void pushSegment(const char* macroName, int nameLength, const char* text);
  void popSegment();
  const char* skipToToken();
  const char* storeToken(const char* text, int32_t length);
  void resetTokens(int32_t lineLength);
  const char* operatorEnd(const char* p) const;
  const char* quotedToken(const char* p);
  bool expandMacro(const char* name, int length, bool copy, bool required);
  bool onSegmentStack(const char* name, int length) const;
  int macroDepth() const;  // segments of macros on the stack
  void copyValue(const char* value);
  void copyIdentifier(const char* name, int length, const char* asWritten, int writtenLength, bool required);
  void report(int kind, const char* format, va_list args);

  uint8_t m_errorMode;
  uint8_t m_wordTokens;
  uint8_t m_heldToLine = 0;
  char* m_topName = nullptr;
  char* m_position = nullptr;
  StringList m_opened;
  SourceFile* m_files = nullptr;
  SourceSegment* m_segments = nullptr;
  SourceSegment* m_freeSegments = nullptr;
  CharBuffer m_line;
  TokenBlock* m_tokens = nullptr;
  CharBuffer m_scratch;  // a quoted token while it is built
  const char* m_lastToken = nullptr;
  simple_preprocessor* m_preprocessor;
  FileAccessHooks* m_hooks;
  bool m_ended = false;
  bool m_inputFailed = false;
  int64_t m_lineExpansion = 0;  // bytes of macro values expanded in the current line
};
