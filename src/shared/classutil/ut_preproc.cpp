/*
 * Carries out preprocessor directives one line at a time and expands macro references in include
 * names. processDirective splits a line into word and rest, then updates the definitions, the
 * stack of condition frames or the pending include, which the caller fetches through
 * includePending and includeName. Conditions go to the integer evaluator, created with this
 * object, and lookupValue and callFunction serve macro values and built-in functions. Names are
 * sought in the local table, then the global one, then the file access hooks. isSkipping reports
 * whether the current block is inactive.
 */
#include "ut_preproc.h"

#include <cstring>

#include "gen_progenv.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indconfig.h"
#include "indgen.h"
#include "ut_token.h"

namespace {

// These texts replace certain directory references in expandDirectories, so that a use of them
// shows up in the resulting path.
const char kQuentDirText[] = "QUENT_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
const char kQuentDefaultsText[] = "MACRO_QUENT_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
constexpr unsigned kToolsInstall = 2;

// Replaces every occurrence of pattern, left to right, continuing behind each
// inserted text. A null value changes nothing. Releases text when it builds
// a new one.
char* replaceAll(char* text, const char* pattern, const char* value) {
  // Callers must go on with the returned pointer, as the one passed in may have been freed.
  // Inserted text is not searched again, so a value that contains the pattern cannot loop.
  if (value == nullptr || strstr(text, pattern) == nullptr) return text;
  size_t patternLength = strlen(pattern);
  UTString result;
  const char* from = text;
  for (const char* hit = strstr(from, pattern); hit != nullptr; hit = strstr(from, pattern)) {
    result.append(from, static_cast<int>(hit - from));
    result.append(value);
    from = hit + patternLength;
  }
  result.append(from);
  char* replaced = gen_strdup(result.c_str());
  gen_hook_free(text);
  return replaced;
}

// The length of text once every occurrence of pattern is replaced by value.
size_t replacedLength(const char* text, const char* pattern, const char* value) {
  // Lets the caller check the size before anything is built: "${A}/${A}" has 9 characters, and
  // with the value "usr" the result is 9 - 4 + 3 - 4 + 3 = 7.
  size_t patternLength = strlen(pattern);
  size_t length = strlen(text);
  for (const char* hit = strstr(text, pattern); hit != nullptr; hit = strstr(hit + patternLength, pattern))
    length = length - patternLength + strlen(value);
  return length;
}

uint64_t toNumber(const char* text) { return text == nullptr ? 0 : ut_parse_number(text, nullptr); }

uint64_t numberIfNotEmpty(const char* text) { return text != nullptr && *text != '\0' ? toNumber(text) : 0; }

// The identifier after blanks, and the text behind it after blanks.
UTString identifierAfterBlanks(const char* text, const char** rest) {
  // "  FOO  1" gives the name FOO and the rest "1". Without an identifier the name is empty. The
  // rest points into text, which must outlive it.
  const char* start = ut_skip_blanks(text);
  const char* end = ut_scan_ident(start);
  *rest = ut_skip_blanks(end);
  return UTString(start, static_cast<int>(end - start));
}

// The text with a trailing '#' comment cut off.
UTString withoutComment(const char* text) { return UTString(text, static_cast<int>(ut_comment_start(text) - text)); }

}  // namespace

// The enclosing frames go one by one, not by recursion: a file may leave
// any number of frames open.
ConditionFrame::~ConditionFrame() {
  while (ConditionFrame* frame = enclosing) {
    enclosing = frame->enclosing;
    // A detached frame's own destructor finds nothing to free, so no frame is deleted twice.
    frame->enclosing = nullptr;
    delete frame;
  }
}

// taking is the branch's own condition, while active also needs the enclosing frame to be active.
// An "if 1" inside a skipped block has taking 1 and active 0. anyTaken is never cleared, so once a
// branch was taken the later ones of the same frame are not.
void ConditionFrame::setTaking(bool take) {
  taking = take ? 1 : 0;
  active = (take && (enclosing == nullptr || enclosing->active != 0)) ? 1 : 0;
  if (take) anyTaken = 1;
}

simple_preprocessor* simple_preprocessor::create(char directiveChar, DefinitionTable* globalTable,
                                                 FileAccessHooks* hooks) {
  return new simple_preprocessor(directiveChar, globalTable, hooks);
}

simple_preprocessor::simple_preprocessor(char directiveChar, DefinitionTable* globalTable, FileAccessHooks* hooks)
    : m_directiveChar(directiveChar),
      m_evaluator(ut_simple_integer_evaluator_create(this)),
      m_hooks(hooks),
      m_local(new DefinitionTable),
      m_global(globalTable) {}

simple_preprocessor::~simple_preprocessor() {
  gen_hook_free(m_includeName);
  if (m_frames != nullptr) {
    // Names only the innermost open condition; deleting that frame releases the enclosing ones
    // too. The global table and the hooks are not deleted here.
    gen_error("unclosed if or ifdef, opened on line:\n\t\"%s\".", m_frames->directive.c_str());
    delete m_frames;
  }
  ut_simple_integer_evaluator_destroy(m_evaluator);
  delete m_local;
}

void simple_preprocessor::define(const char* name, const char* value) { m_local->set(name, value, 0); }

// Only the local definition goes. A value of the same name in the global table or the hooks shows
// through again afterwards.
void simple_preprocessor::undefine(const char* name) { m_local->remove(name); }

// The top frame is enough, because its active flag already takes the enclosing frames into
// account.
bool simple_preprocessor::isSkipping() { return m_frames != nullptr && m_frames->active == 0; }

bool simple_preprocessor::includePending() { return m_includePending != 0; }

bool simple_preprocessor::isIncludeMany() { return m_includeMany != 0; }

const char* simple_preprocessor::includeName() { return m_includeName; }

DefinitionTable* simple_preprocessor::localTable() { return m_local; }

// The first source that knows the name wins, so a local definition hides a global one. The
// returned text belongs to its source; copy it before another lookup if it is still needed.
const char* simple_preprocessor::lookup(const char* name, bool required) {
  if (name != nullptr) {
    if (const char* value = m_local->lookup(name)) return value;
    if (m_global != nullptr) {
      if (const char* value = m_global->lookup(name)) return value;
    }
    if (FileAccessHooks::isDefined(m_hooks, name)) return FileAccessHooks::getValue(m_hooks, name);
  }
  if (required) gen_error("macro not defined(%s) ...", name != nullptr ? name : "");
  return nullptr;
}

const char* simple_preprocessor::lookup(const UTString& name, bool required) { return lookup(name.c_str(), required); }

// The flag is reversed: quiet here means that an undefined name is not reported.
const char* simple_preprocessor::lookupValue(const char* name, bool quiet) { return lookup(name, !quiet); }

bool simple_preprocessor::illegal(const char* line) {
  gen_error("illegal directive: \"%s\"", line);
  return false;
}

// False means a line without the directive character, an unknown word or a malformed include.
// Other errors, such as a stray else, are reported but still return true. "#define A 1" splits
// into the word "define" and the rest " A 1".
bool simple_preprocessor::processDirective(const char* line) {
  // Cleared first, so the include answers describe the latest directive only.
  m_includePending = 0;
  m_includeMany = 0;
  if (line == nullptr || line[0] != m_directiveChar) return illegal(line != nullptr ? line : "");
  const char* wordStart = ut_skip_blanks(line + 1);
  const char* wordEnd = wordStart;
  while (ut_is_ident_start(*wordEnd) || ut_is_digit(*wordEnd)) ++wordEnd;
  const char* restEnd = ut_trim_end(line);
  // For a line of "#" and blanks the trimmed end lies before wordEnd, and the rest would get a
  // negative length.
  if (restEnd < wordEnd) restEnd = wordEnd;
  UTString word(wordStart, static_cast<int>(wordEnd - wordStart));
  UTString restText(wordEnd, static_cast<int>(restEnd - wordEnd));
  const char* rest = restText.c_str();
  // Includes come before the skipping test, so one in a skipped block is recorded too;
  // includePending alone says nothing about skipping.
  if (word == "include" || word == "include_many") return include(line, rest, word == "include_many");
  // Conditionals are tracked even in skipped blocks, otherwise an inner endif would close the
  // outer condition.
  if (word == "if" || word == "ifdef" || word == "elif" || word == "elsif" || word == "elseif" || word == "else" ||
      word == "endif") {
    conditional(word.c_str(), line, rest);
    return true;
  }
  bool known = word == "define" || word == "eval" || word == "undef" || word == "info" || word == "echo" ||
               word == "warning" || word == "error";
  // Unknown words are reported in skipped blocks as well, since this test precedes the one for
  // skipping.
  if (!known) return illegal(line);
  if (isSkipping()) return true;
  if (word == "define" || word == "eval") {
    defineDirective(line, rest, word == "eval");
  } else if (word == "undef") {
    undefDirective(rest);
  } else if (word == "warning") {
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    gen_warning("%s", rest);
  } else if (word == "error") {
    gen_error("%s", rest);
  } else {
    gen_info("%s", rest);
  }
  return true;
}

bool simple_preprocessor::include(const char* line, const char* rest, bool many) {
  char open = '"';
  char close = '"';
  // Double quotes are looked for first, and angle brackets count only when there are none. Text
  // behind the closing mark is ignored.
  const char* start = strchr(rest, '"');
  if (start == nullptr) {
    open = '<';
    close = '>';
    start = strchr(rest, open);
  }
  const char* end = start != nullptr ? strchr(start + 1, close) : nullptr;
  // Rejects a missing closing mark and an empty name; the previous include name is then kept.
  if (end == nullptr || end == start + 1) return illegal(line);
  gen_hook_free(m_includeName);
  m_includeName = expandDirectoryMacros(gen_strndup(start + 1, end - start - 1));
  m_includePending = 1;
  m_includeMany = many ? 1 : 0;
  return true;
}

void simple_preprocessor::conditional(const char* word, const char* line, const char* rest) {
  if (strcmp(word, "if") == 0) {
    // The evaluator is told when the block is being skipped, as the result cannot make the new
    // frame active then.
    pushFrame(line, ut_simple_integer_evaluator_evaluate(m_evaluator, rest, isSkipping()) != 0);
  } else if (strcmp(word, "ifdef") == 0) {
    const char* after = nullptr;
    UTString name = identifierAfterBlanks(rest, &after);
    // The frame is pushed despite the error, so the matching endif still finds it.
    if (*after != '\0') gen_error("Unexpected token(s): %s\n", after);
    pushFrame(line, lookup(name, false) != nullptr);
  } else if (strcmp(word, "else") == 0) {
    elseBranch();
  } else if (strcmp(word, "endif") == 0) {
    endIf();
  } else {
    elseIf(rest);
  }
}

void simple_preprocessor::pushFrame(const char* line, bool take) {
  auto* frame = new ConditionFrame;
  frame->enclosing = m_frames;
  frame->directive = line;
  // setTaking reads the enclosing frame, so that link has to be set before this call.
  frame->setTaking(take);
  m_frames = frame;
}

void simple_preprocessor::elseIf(const char* rest) {
  // Settled means the result cannot matter: the whole condition sits in a skipped block, or an
  // earlier branch was taken. After "if 0" and "elif 1", a further "elif 1" is settled and stays
  // inactive.
  bool settled = m_frames != nullptr &&
                 ((m_frames->enclosing != nullptr && m_frames->enclosing->active == 0) || m_frames->anyTaken != 0);
  uint64_t value = ut_simple_integer_evaluator_evaluate(m_evaluator, rest, settled);
  if (m_frames == nullptr) {
    gen_error("unexpected directive: elif");
    return;
  }
  m_frames->setTaking(value != 0 && m_frames->anyTaken == 0);
}

void simple_preprocessor::elseBranch() {
  if (m_frames == nullptr || m_frames->elseSeen != 0) {
    gen_error("unexpected directive: else");
    return;
  }
  // Takes the block only if no earlier branch was taken; setTaking still keeps it inactive inside
  // a skipped block.
  m_frames->setTaking(m_frames->anyTaken == 0);
  m_frames->elseSeen = 1;
}

void simple_preprocessor::endIf() {
  if (m_frames == nullptr) {
    gen_error("unexpected directive: endif");
    return;
  }
  ConditionFrame* frame = m_frames;
  m_frames = frame->enclosing;
  // Without this the frame's destructor would free the enclosing frames, which m_frames still
  // uses.
  frame->enclosing = nullptr;
  delete frame;
}

void simple_preprocessor::defineDirective(const char* line, const char* rest, bool evaluate) {
  // value points into this text, so the text has to live until the definition is made.
  UTString text = withoutComment(rest);
  const char* value = nullptr;
  UTString name = identifierAfterBlanks(text.c_str(), &value);
  if (name.length() == 0) {
    illegal(line);
    return;
  }
  // The value is stored as written and may be empty; references in it are expanded only where the
  // macro is used.
  if (!evaluate) {
    define(name, value);
    return;
  }
  uint64_t result = ut_simple_integer_evaluator_evaluate(m_evaluator, value, false);
  // The result is stored as hexadecimal text, so 16 becomes "0x10".
  char* number = gen_mprintf("0x%llx", static_cast<unsigned long long>(result));
  define(name, number);
  gen_hook_free(number);
}

void simple_preprocessor::undefDirective(const char* rest) {
  const char* after = nullptr;
  UTString name = identifierAfterBlanks(rest, &after);
  if (*after != '\0') gen_error("Unexpected token(s): %s\n", after);
  undefine(name);
}

// Replaces "${macro}" by the macro's value, or by the fallback's answer when
// the macro is undefined; the fallback is asked only when the text uses it.
char* simple_preprocessor::replaceDirectory(char* text, const char* macro, const char* (*fallback)()) {
  UTString reference = UTString("${") + macro + "}";
  if (strstr(text, reference) == nullptr) return text;
  const char* value = lookup(macro, false);
  // If there is no answer from the fallback either, replaceAll gets null and the reference stays
  // as written.
  if (value == nullptr && fallback != nullptr) value = fallback();
  return replaceAll(text, reference, value);
}

char* simple_preprocessor::expandDirectories(char* text) {
  // A quick way out: each reference handled below contains "_DIR".
  if (strstr(text, "_DIR") == nullptr) return text;
  text = replaceDirectory(text, "__DIR__", gen_getcwd);
  text = replaceDirectory(text, "__OS_DIR__", nullptr);
  if (strstr(text, "_QUENT") != nullptr) {
    text = replaceDirectory(text, "__QUENT_TARGET_DIR__", gen_gettargetdir);
    text = replaceAll(text, "${__QUENT_DEFAULTS_DIR__}", kQuentDefaultsText);
    text = replaceAll(text, "${__QUENT_DIR__}", kQuentDirText);
    text = replaceAll(text, "${_QUENT_DIR}", kQuentDirText);
    // The bare name must come last. It is also part of the two braced forms above, and replacing
    // it first would leave their braces around the inserted text.
    text = replaceAll(text, "_QUENT_DIR", kQuentDirText);
  } else if (strstr(text, "_TOOLS") != nullptr) {
    text = replaceDirectory(text, "__TOOLS_DEFAULTS_DIR__", [] { return gen_getsitedefaultconfigdir(kToolsInstall); });
    text = replaceDirectory(text, "__TOOLS_DIR__", [] { return gen_getinstalldir(kToolsInstall); });
  }
  return replaceDirectory(text, "__TARGET_DIR__", nullptr);
}

// Replaces each "${NAME}" of a defined name by its expanded value. A name
// whose value refers back to a name being expanded is reported once and
// left as written, at every level of the cycle. False when a cycle was met.
bool simple_preprocessor::expandReferences(char** text, StringList* expanding, StringList* failed) {
  *text = expandDirectories(*text);
  bool complete = true;
  // The position is kept as an offset because replacing can move the text to new memory.
  for (size_t from = 0;;) {
    char* open = strstr(*text + from, "${");
    char* close = open != nullptr ? strchr(open + 2, '}') : nullptr;
    if (close == nullptr) return complete;
    UTString name(open + 2, static_cast<int>(close - open - 2));
    // Goes on just behind "${", not behind the closing brace, so inner references are found. With
    // B as 1, "${A${B}}" first looks for the name "A${B", then replaces ${B} and gets "${A1}".
    from = static_cast<size_t>(open - *text) + 2;
    if (failed->find(name) != nullptr) continue;
    // With A as "${B}" and B as "${A}", expanding A enters B, which meets A again. The error is
    // given once, both names land in failed, and the text keeps "${A}".
    if (expanding->find(name) != nullptr) {
      gen_error("macro recursion detected for: \"%s\"", name.c_str());
      failed->append(name);
      complete = false;
      continue;
    }
    const char* value = lookup(name, false);
    // An undefined name is left as written and does not count as a failure.
    if (value == nullptr) continue;
    // Each level of nesting is a recursive call, so this also limits the stack used by a long
    // chain of macros.
    if (expanding->count() >= UT_PREPROC_MAX_EXPANSION_DEPTH) {
      gen_error("macro nesting too deep for: \"%s\"", name.c_str());
      failed->append(name);
      complete = false;
      continue;
    }
    char* expanded = gen_strdup(value);
    expanding->append(name);
    bool inner = expandReferences(&expanded, expanding, failed);
    expanding->removeLast();
    UTString reference = "${" + name + "}";
    // The length is checked before the new text is built, because macros that repeat each other
    // can multiply in size at each level.
    if (inner && replacedLength(*text, reference, expanded) > UT_PREPROC_MAX_EXPANSION_LENGTH) {
      gen_error("macro expansion too long for: \"%s\"", name.c_str());
      inner = false;
    }
    if (inner) {
      *text = replaceAll(*text, reference, expanded);
      // Starts over, since the inserted value may complete a reference that began further left.
      // Names in failed are passed over.
      from = 0;
    } else {
      failed->append(name);
      complete = false;
    }
    gen_hook_free(expanded);
  }
}

// Takes over text and returns what the caller must free, possibly at another address. After a
// cycle or an exceeded limit it still returns the text, with the failed references left in place.
char* simple_preprocessor::expandDirectoryMacros(char* text) {
  if (text == nullptr) return nullptr;
  StringList expanding;
  StringList failed;
  expandReferences(&text, &expanding, &failed);
  return text;
}

// The first argument must name a macro, while each later one may be a macro or literal text. One
// match is enough. With OS as "Linux", a prefix test of OS against Lin compares three characters
// and gives 1.
uint64_t simple_preprocessor::matchStrings(const char* name, int count, const char* const* arguments, bool quiet,
                                           bool prefix) {
  if (count < 2) {
    gen_error("too few arguments %s", name);
    return 0;
  }
  const char* found = lookup(arguments[0], !quiet);
  if (found == nullptr) return 0;
  UTString value(found);  // later lookups may reuse the hooks' text
  for (int i = 1; i < count; ++i) {
    const char* other = lookup(arguments[i], false);
    if (other == nullptr) other = arguments[i];
    bool match = prefix ? strncmp(value, other, strlen(other)) == 0 : strcmp(value, other) == 0;
    if (match) return 1;
  }
  return 0;
}

// Answers a function call from a condition with a number. An unknown name or a wrong argument
// count is reported and gives 0.
uint64_t simple_preprocessor::callFunction(const char* name, int count, const char* const* arguments, bool quiet) {
  if (strcmp(name, "streq") == 0) return matchStrings(name, count, arguments, quiet, false);
  if (strcmp(name, "strpref") == 0 || strcmp(name, "strprefix") == 0) {
    return matchStrings(name, count, arguments, quiet, true);
  }
  bool two = strcmp(name, "definedtoval") == 0 || strcmp(name, "defined_to_val") == 0;
  bool one = strcmp(name, "defined") == 0 || strcmp(name, "env") == 0 || strcmp(name, "eval_cmd") == 0 ||
             strcmp(name, "fileexists") == 0 || strcmp(name, "file_exists") == 0 || strcmp(name, "istrue") == 0 ||
             strcmp(name, "is_true") == 0 || strcmp(name, "notempty") == 0;
  if (!one && !two) {
    gen_error("unknown function: %s", name);
    return 0;
  }
  if (count != (two ? 2 : 1)) {
    gen_error("too many arguments %s", name);
    return 0;
  }
  const char* argument = arguments[0];
  if (two) {
    const char* value = lookup(argument, false);
    // Compares numbers, not texts. An undefined macro gives 0 even when the second argument is 0.
    return value != nullptr && toNumber(value) == toNumber(arguments[1]) ? 1 : 0;
  }
  if (strcmp(name, "defined") == 0) return lookup(argument, false) != nullptr ? 1 : 0;
  // Asks the hooks directly, so a macro of the same name in the tables has no effect.
  if (strcmp(name, "env") == 0) return numberIfNotEmpty(FileAccessHooks::getValue(m_hooks, argument));
  if (strcmp(name, "eval_cmd") == 0) {
    char* result = FileAccessHooks::evalCommand(m_hooks, argument);
    uint64_t value = numberIfNotEmpty(result);
    gen_hook_free(result);
    return value;
  }
  if (strcmp(name, "notempty") == 0) {
    const char* value = lookup(argument, false);
    return value != nullptr && *value != '\0' ? 1 : 0;
  }
  if (strcmp(name, "istrue") == 0 || strcmp(name, "is_true") == 0) {
    // An undefined macro counts as 0 here and is not reported.
    return toNumber(lookup(argument, false)) != 0 ? 1 : 0;
  }
  // What remains is the file test. The argument is copied because expansion may free its input,
  // and macro references in the path are allowed. A file that cannot be read gives 0.
  char* path = expandDirectoryMacros(gen_strdup(argument));
  uint64_t readable = gen_access_read(path, 4) == 0 ? 1 : 0;
  gen_hook_free(path);
  return readable;
}
