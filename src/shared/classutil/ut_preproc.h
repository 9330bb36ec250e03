#pragma once
// Preprocessor of configuration files: carries out the directive lines
// (first non-blank character '%'): conditionals (%if, %ifdef, %elif, %else,
// %endif), definitions (%define, %eval, %undef), include requests (%include,
// %include_many, carried out by the source reader) and messages (%info,
// %echo, %warning, %error). Macro names resolve against a local table, a
// global table and the file-access hooks. It is the integer evaluator's
// client and supplies the built-in functions of %if expressions.
#include <cstdint>

#include "ut_deftable.h"
#include "ut_expr.h"
#include "ut_fileaccess.h"
#include "ut_string.h"

class ut_simple_preprocessor_interface {
 public:
  virtual ~ut_simple_preprocessor_interface() = default;
  // Sets the name in the local table.
  virtual void define(const char* name, const char* value) = 0;
  // Carries out one directive line (from the directive character to the end
  // of the logical line); false for an illegal directive.
  virtual bool processDirective(const char* line) = 0;
  // A condition frame is open and not active: lines are dropped.
  virtual bool isSkipping() = 0;
  // The last directive was %include or %include_many.
  virtual bool includePending() = 0;
  virtual bool isIncludeMany() = 0;
  // The included name with its directory macros expanded.
  virtual const char* includeName() = 0;
  // Local table, global table, then the hooks; null when undefined, which is
  // reported when required. The text stays valid until it is redefined.
  virtual const char* lookup(const char* name, bool required) = 0;
  virtual const char* lookup(const UTString& name, bool required) = 0;
  virtual DefinitionTable* localTable() = 0;
};

// One open %if/%ifdef; each frame owns its enclosing frames.
struct ConditionFrame {
  uint8_t taking = 0;    // the current branch is taken
  uint8_t active = 0;    // taking, and the enclosing frame active
  uint8_t anyTaken = 0;  // some branch has been taken
  uint8_t elseSeen = 0;
  ConditionFrame* enclosing = nullptr;
  UTString directive;  // the line that opened the frame

  ~ConditionFrame();
  void setTaking(bool take);
};

// Bounds of the "${NAME}" expansion of include names and fileexists
// arguments: the deepest chain of macros expanded within one another, and
// the longest text an expansion may build. A reference beyond them is
// reported and left as written.
constexpr int UT_PREPROC_MAX_EXPANSION_DEPTH = 100;
constexpr size_t UT_PREPROC_MAX_EXPANSION_LENGTH = 65536;

class simple_preprocessor : public ut_simple_preprocessor_interface,
                            public ut_simple_integer_evaluator_client_interface {
 public:
  // globalTable and hooks stay the caller's and may be null.
  static simple_preprocessor* create(char directiveChar, DefinitionTable* globalTable, FileAccessHooks* hooks);
  // Reports a frame still open, naming the innermost one's directive line.
  ~simple_preprocessor() override;
  simple_preprocessor(const simple_preprocessor&) = delete;
  simple_preprocessor& operator=(const simple_preprocessor&) = delete;

  void define(const char* name, const char* value) override;
  bool processDirective(const char* line) override;
  bool isSkipping() override;
  bool includePending() override;
  bool isIncludeMany() override;
  const char* includeName() override;
  const char* lookup(const char* name, bool required) override;
  const char* lookup(const UTString& name, bool required) override;
  DefinitionTable* localTable() override;

  const char* lookupValue(const char* name, bool quiet) override;
  uint64_t callFunction(const char* name, int count, const char* const* arguments, bool quiet) override;

  // Removes a local definition; the global table and hooks never change.
  void undefine(const char* name);
  // Expands the directory macros and "${NAME}" references of an owned text
  // (allocation hooks); returns the new text and releases the old one.
  char* expandDirectoryMacros(char* text);

 private:
  simple_preprocessor(char directiveChar, DefinitionTable* globalTable, FileAccessHooks* hooks);

  bool illegal(const char* line);
  bool include(const char* line, const char* rest, bool many);
  void conditional(const char* word, const char* line, const char* rest);
  void pushFrame(const char* line, bool take);
  void elseIf(const char* rest);
  void elseBranch();
  void endIf();
  void defineDirective(const char* line, const char* rest, bool evaluate);
  void undefDirective(const char* rest);
  bool expandReferences(char** text, StringList* expanding, StringList* failed);
  char* replaceDirectory(char* text, const char* macro, const char* (*fallback)());
  char* expandDirectories(char* text);
  uint64_t matchStrings(const char* name, int count, const char* const* arguments, bool quiet, bool prefix);

  char m_directiveChar;
  uint8_t m_includePending = 0;
  uint8_t m_includeMany = 0;
  char* m_includeName = nullptr;
  ConditionFrame* m_frames = nullptr;
  ut_simple_integer_evaluator* m_evaluator;
  FileAccessHooks* m_hooks;
  DefinitionTable* m_local;
  DefinitionTable* m_global;
};
