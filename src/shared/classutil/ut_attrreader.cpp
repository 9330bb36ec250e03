/*
 * Parses attribute files from a token stream into blocks and attributes below a start node.
 * readInto sets up a reader for one path and runs an AttributeParser over it; each statement is
 * split into a name and an operator, and apply then either steps into a child block or reads a
 * value. Two positions steer this: m_current is the block that braces have entered, while m_target
 * is where the next attribute goes and may lie deeper after a dotted prefix. A parse failure is
 * reported through AttributeFile::error, which takes the position from m_reader, and the resulting
 * false passes up and ends the read. What was stored before the failure stays in the tree.
 */
#include "ut_attrreader.h"

#include <cstdarg>
#include <cstring>

#include "gen_number.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "ut_source.h"
#include "ut_token.h"

namespace {

// 0 or 1 for a boolean word, recognised by its first letter; -1 otherwise.
int booleanWord(const char* t) {
  switch (t[0] | 0x20) {
    case 'f':
      return gen_strcasecmp(t, "false") == 0 ? 0 : -1;
    case 'n':
      return gen_strcaseprefix(t, "no") ? 0 : -1;
    case 'o':
      if (gen_strcaseprefix(t, "on")) return 1;
      return gen_strcaseprefix(t, "off") ? 0 : -1;
    case 't':
      return gen_strcaseprefix(t, "true") ? 1 : -1;
    case 'y':
      return gen_strcaseprefix(t, "yes") ? 1 : -1;
    default:
      return -1;
  }
}

bool isToken(const char* token, const char* text) { return token && std::strcmp(token, text) == 0; }

int depthOf(const AttributeNode* node) {
  int depth = 0;
  for (const AttributeNode* p = node->getParent(); p; p = p->getParent()) ++depth;
  return depth;
}

}  // namespace

AttributeParser::AttributeParser(AttributeFile& file, SourceReader& reader, AttributeNode* start)
    : m_file(file),
      m_reader(reader),
      m_start(start),
      m_current(start),
      m_target(start),
      m_startWasOpen(start->isOpen()) {}

bool AttributeParser::run() {
  for (;;) {
    // A dotted prefix holds only for its line: in "a.b = 1" the dot moves the target to a, and the
    // next line starts again from the current block. A ";" does not reset it.
    if (m_reader.atEndOfLine()) m_target = m_current;
    const char* token = m_reader.nextToken();
    if (!token) break;
    if (isToken(token, ";")) continue;
    if (!statement(token)) return false;
  }
  // A current block still marked open at the end of input lacks its "}". The test is skipped if
  // the start node was already open before the read.
  if (m_current->isOpen() && !m_startWasOpen) return m_file.error("expected '}'");
  return true;
}

// A name (a word, or a quoted and decoded text) and its operator on the same
// line, or an operator alone.
bool AttributeParser::statement(const char* token) {
  if (!*token) return m_file.error("%s", "");
  const char* op = token;
  char* name = nullptr;
  if (ut_is_word_start(static_cast<unsigned char>(token[0]))) {
    const char* decoded = m_reader.unquote(token);
    name = gen_strdup(decoded ? decoded : token);
    op = sameLineToken();
  } else {
    name = gen_strdup("");
  }
  // A null op has already been reported by sameLineToken. The name is freed on success and failure
  // alike.
  bool ok = op && apply(op, name);
  gen_hook_free(name);
  return ok;
}

bool AttributeParser::apply(const char* op, const char* name) {
  AttributeNode* child = nullptr;
  switch (op[0]) {
    case '.':
      if (!(child = childOfTarget(name))) return false;
      m_target = child;
      m_target->setOpen(false);
      return true;
    case '{':
      // An unnamed "{" adds a new child each time, while a named one reopens an existing child of
      // that name.
      if (!(child = childOfTarget(*name ? name : nullptr))) return false;
      m_target = child;
      m_target->setOpen(true);
      m_current = m_target;
      return true;
    case '}':
      return closeBlock();
    case '=':
      return value(name, false);
    case '+':
      if (op[1] == '=') return value(name, true);
      break;
    default:
      break;
  }
  return m_file.error("unknown operator sequence \"%c%c\" ", op[0], op[1]);
}

AttributeNode* AttributeParser::childOfTarget(const char* name) {
  // The limit is tested before the lookup, so a target at the maximum depth yields no child, not
  // even an existing one.
  if (depthOf(m_target) >= UT_ATTR_MAX_BLOCK_DEPTH) {
    m_file.error("blocks nested deeper than %d", UT_ATTR_MAX_BLOCK_DEPTH);
    return nullptr;
  }
  return name ? m_target->findOrAddChild(name) : m_target->addChild(nullptr);
}

// The current block moves up to its nearest open ancestor, never above the
// node the read started at: a stray "}" cannot carry the following
// statements out of that node.
bool AttributeParser::closeBlock() {
  m_current->setOpen(false);
  if (!m_current->getParent() || m_current == m_start) return m_file.error("unexpected '}'");
  // Blocks entered by a dot are not open and are skipped: after "a.b {", the "}" closes b, passes
  // over a and returns to the block that held a. The walk needs no null test because the current
  // block lies below m_start.
  AttributeNode* p = m_current->getParent();
  while (p != m_start && !p->isOpen()) p = p->getParent();
  m_current = p;
  return true;
}

bool AttributeParser::value(const char* name, bool append) {
  const char* token = m_reader.nextToken();
  if (!*name) return m_file.error("empty attribute name");
  if (!token) return m_file.error("empty attribute value");
  // In flat mode an unquoted token is stored as a string too, so numbers, boolean words and "{"
  // get no special meaning. An empty quoted text is a valid value, since only the pointer is
  // tested.
  const char* text = token[0] == '"' ? m_reader.unquote(token) : m_file.flatMode() ? token : nullptr;
  if (text) {
    if (append) {
      m_target->appendString(name, text);
    } else {
      m_target->setString(name, text);
    }
    return true;
  }
  if (isToken(token, "{")) return list(name, append);
  int boolean = booleanWord(token);
  if (boolean < 0) return number(token, name, append);
  // For booleans and numbers "+=" calls the add method instead of the set method; no sum is formed
  // with an earlier value.
  if (append) {
    m_target->addInt32(name, boolean);
  } else {
    m_target->setInt32(name, boolean);
  }
  return true;
}

// Read in 32 and 64 bits; the value is an int64 exactly when the readings
// differ.
bool AttributeParser::number(const char* token, const char* name, bool append) {
  bool negative = isToken(token, "-");
  if (negative && !(token = sameLineToken())) return false;
  char* end = nullptr;
  uint32_t low = gen_strtoul(token, nullptr, 0);
  uint64_t wide = gen_parse_ull(token, &end, 0);
  if (!end || end == token) return m_file.error("%s", "");
  // Both readings are scaled so that the comparison below also catches a product beyond 32 bits:
  // "4096m" wraps to 0 in low but gives 4294967296 in wide, and so becomes an int64.
  if (m_file.sizeSuffixes() && (*end | 0x20) == 'k') {
    low *= 1024u;
    wide *= 1024u;
  } else if (m_file.sizeSuffixes() && (*end | 0x20) == 'm') {
    low *= 1048576u;
    wide *= 1048576u;
  }
  if (wide != low) {
    int64_t v = static_cast<int64_t>(negative ? 0 - wide : wide);
    if (append) {
      m_target->addInt64(name, v);
    } else {
      m_target->setInt64(name, v);
    }
  } else {
    // Values from 2^31 up to 2^32 - 1 keep their bit pattern in an int32: 3000000000 is stored as
    // -1294967296.
    int32_t v = static_cast<int32_t>(negative ? 0u - low : low);
    if (append) {
      m_target->addInt32(name, v);
    } else {
      m_target->setInt32(name, v);
    }
  }
  return true;
}

bool AttributeParser::list(const char* name, bool append) {
  const char* first = sameLineToken();
  if (!first) return false;
  // The first item fixes the kind of the whole list, so a later item of the other kind is an
  // error. An empty "{}" is rejected as well, because "}" is neither an integer nor a quoted
  // string.
  if (m_file.integerLists() && first[0] != '"') return intList(first, name, append);
  return stringList(first, name, append);
}

bool AttributeParser::intList(const char* item, const char* name, bool append) {
  for (bool first = true;; first = false) {
    bool negative = isToken(item, "-");
    if (negative && !(item = sameLineToken())) return false;
    char* end = nullptr;
    uint32_t v = gen_strtoul(item, &end, 0);
    if (!end || end == item) return m_file.error(first ? "expected an integer or string" : "expected an integer");
    int32_t value = static_cast<int32_t>(negative ? 0u - v : v);
    // With "=" the first item replaces the list and the rest are appended: {1, 2, 3} makes one set
    // call and two append calls.
    if (first && !append) {
      m_target->setInt32List(name, value);
    } else {
      m_target->appendInt32Item(name, value);
    }
    int next = listNext(&item);
    if (next <= 0) return next == 0;
  }
}

bool AttributeParser::stringList(const char* item, const char* name, bool append) {
  for (bool first = true;; first = false) {
    const char* text = item[0] == '"' ? m_reader.unquote(item) : nullptr;
    if (!text) return m_file.error("expected a string");
    if (first && !append) {
      m_target->setStringList(name, text);
    } else {
      m_target->appendStringItem(name, text);
    }
    int next = listNext(&item);
    if (next <= 0) return next == 0;
  }
}

// After an item: 1 with the next item after a ",", 0 at the closing "}",
// -1 after a parse error.
int AttributeParser::listNext(const char** item) {
  // The separator may stand on a later line, but the item after a "," must be on the same line as
  // that comma.
  const char* token = m_reader.nextToken();
  if (isToken(token, "}")) return 0;
  if (!isToken(token, ",")) {
    m_file.error("expected '}'");
    return -1;
  }
  *item = sameLineToken();
  return *item ? 1 : -1;
}

// The next token, which must stand on the current line.
const char* AttributeParser::sameLineToken() {
  // The error is reported here, so callers just return failure on null.
  const char* token = m_reader.atEndOfLine() ? nullptr : m_reader.nextToken();
  if (!token) m_file.error("unexpected end of line");
  return token;
}

bool AttributeFile::readFile(const char* path) { return readInto(path, this); }

// Every file the reader opened goes into the files-read list. An include
// that could not be read ends the input early: that read failed, as a
// top-level file that cannot be opened does.
bool AttributeFile::readInto(const char* path, AttributeNode* node) {
  // A refused path counts as success and leaves the node untouched.
  if (!FileAccessHooks::allowRead(m_hooks, nullptr, path, 0)) return true;
  // The outer reader is put back at the end, so a nested read does not disturb the error positions
  // of the one around it.
  SourceReader* outer = m_reader;
  auto* reader = new SourceReader(0, true, m_macros, m_hooks);
  m_reader = reader;
  bool ok = reader->open(path);
  if (!ok) {
    m_openFailed = true;
  } else {
    ok = AttributeParser(*this, *reader, node ? node : this).run();
    // The opened files are recorded even after a parse error, and before the reader that holds the
    // list is deleted.
    for (const StringListNode* n = reader->filesOpened().head(); n; n = n->next) m_filesRead->append(n->text);
    if (reader->inputFailed()) {
      m_openFailed = true;
      ok = false;
    }
    if (m_exportMacros) m_macros->merge(reader->exportedMacros());
  }
  delete reader;
  m_reader = outer;
  return ok;
}

bool AttributeFile::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format ? gen_vmprintf(format, args) : nullptr;
  va_end(args);
  gen_error("%s: parse error: %s", m_reader ? m_reader->positionText() : "", message ? message : "");
  gen_hook_free(message);
  m_parseError = true;
  return false;
}
