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
    case 'f': return gen_strcasecmp(t, "false") == 0 ? 0 : -1;
    case 'n': return gen_strcaseprefix(t, "no") ? 0 : -1;
    case 'o':
      if (gen_strcaseprefix(t, "on")) return 1;
      return gen_strcaseprefix(t, "off") ? 0 : -1;
    case 't': return gen_strcaseprefix(t, "true") ? 1 : -1;
    case 'y': return gen_strcaseprefix(t, "yes") ? 1 : -1;
    default: return -1;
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
    : file_(file), reader_(reader), start_(start), current_(start), target_(start), startWasOpen_(start->isOpen()) {}

bool AttributeParser::run() {
  for (;;) {
    if (reader_.atEndOfLine()) target_ = current_;
    const char* token = reader_.nextToken();
    if (!token) break;
    if (isToken(token, ";")) continue;
    if (!statement(token)) return false;
  }
  if (current_->isOpen() && !startWasOpen_) return file_.error("expected '}'");
  return true;
}

// A name (a word, or a quoted and decoded text) and its operator on the same
// line, or an operator alone.
bool AttributeParser::statement(const char* token) {
  if (!*token) return file_.error("%s", "");
  const char* op = token;
  char* name = nullptr;
  if (ut_is_word_start(static_cast<unsigned char>(token[0]))) {
    const char* decoded = reader_.unquote(token);
    name = gen_strdup(decoded ? decoded : token);
    op = sameLineToken();
  } else {
    name = gen_strdup("");
  }
  bool ok = op && apply(op, name);
  gen_hook_free(name);
  return ok;
}

bool AttributeParser::apply(const char* op, const char* name) {
  AttributeNode* child = nullptr;
  switch (op[0]) {
    case '.':
      if (!(child = childOfTarget(name))) return false;
      target_ = child;
      target_->setOpen(false);
      return true;
    case '{':
      if (!(child = childOfTarget(*name ? name : nullptr))) return false;
      target_ = child;
      target_->setOpen(true);
      current_ = target_;
      return true;
    case '}': return closeBlock();
    case '=': return value(name, false);
    case '+':
      if (op[1] == '=') return value(name, true);
      break;
    default: break;
  }
  return file_.error("unknown operator sequence \"%c%c\" ", op[0], op[1]);
}

AttributeNode* AttributeParser::childOfTarget(const char* name) {
  if (depthOf(target_) >= UT_ATTR_MAX_BLOCK_DEPTH) {
    file_.error("blocks nested deeper than %d", UT_ATTR_MAX_BLOCK_DEPTH);
    return nullptr;
  }
  return name ? target_->findOrAddChild(name) : target_->addChild(nullptr);
}

// The current block moves up to its nearest open ancestor, never above the
// node the read started at: a stray "}" cannot carry the following
// statements out of that node.
bool AttributeParser::closeBlock() {
  current_->setOpen(false);
  if (!current_->getParent() || current_ == start_) return file_.error("unexpected '}'");
  AttributeNode* p = current_->getParent();
  while (p != start_ && !p->isOpen()) p = p->getParent();
  current_ = p;
  return true;
}

bool AttributeParser::value(const char* name, bool append) {
  const char* token = reader_.nextToken();
  if (!*name) return file_.error("empty attribute name");
  if (!token) return file_.error("empty attribute value");
  const char* text = token[0] == '"' ? reader_.unquote(token) : file_.flatMode() ? token : nullptr;
  if (text) {
    if (append) {
      target_->appendString(name, text);
    } else {
      target_->setString(name, text);
    }
    return true;
  }
  if (isToken(token, "{")) return list(name, append);
  int boolean = booleanWord(token);
  if (boolean < 0) return number(token, name, append);
  if (append) {
    target_->addInt32(name, boolean);
  } else {
    target_->setInt32(name, boolean);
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
  if (!end || end == token) return file_.error("%s", "");
  if (file_.sizeSuffixes() && (*end | 0x20) == 'k') {
    low *= 1024u;
    wide *= 1024u;
  } else if (file_.sizeSuffixes() && (*end | 0x20) == 'm') {
    low *= 1048576u;
    wide *= 1048576u;
  }
  if (wide != low) {
    int64_t v = static_cast<int64_t>(negative ? 0 - wide : wide);
    if (append) {
      target_->addInt64(name, v);
    } else {
      target_->setInt64(name, v);
    }
  } else {
    int32_t v = static_cast<int32_t>(negative ? 0u - low : low);
    if (append) {
      target_->addInt32(name, v);
    } else {
      target_->setInt32(name, v);
    }
  }
  return true;
}

bool AttributeParser::list(const char* name, bool append) {
  const char* first = sameLineToken();
  if (!first) return false;
  if (file_.integerLists() && first[0] != '"') return intList(first, name, append);
  return stringList(first, name, append);
}

bool AttributeParser::intList(const char* item, const char* name, bool append) {
  for (bool first = true;; first = false) {
    bool negative = isToken(item, "-");
    if (negative && !(item = sameLineToken())) return false;
    char* end = nullptr;
    uint32_t v = gen_strtoul(item, &end, 0);
    if (!end || end == item) return file_.error(first ? "expected an integer or string" : "expected an integer");
    int32_t value = static_cast<int32_t>(negative ? 0u - v : v);
    if (first && !append) {
      target_->setInt32List(name, value);
    } else {
      target_->appendInt32Item(name, value);
    }
    int next = listNext(&item);
    if (next <= 0) return next == 0;
  }
}

bool AttributeParser::stringList(const char* item, const char* name, bool append) {
  for (bool first = true;; first = false) {
    const char* text = item[0] == '"' ? reader_.unquote(item) : nullptr;
    if (!text) return file_.error("expected a string");
    if (first && !append) {
      target_->setStringList(name, text);
    } else {
      target_->appendStringItem(name, text);
    }
    int next = listNext(&item);
    if (next <= 0) return next == 0;
  }
}

// After an item: 1 with the next item after a ",", 0 at the closing "}",
// -1 after a parse error.
int AttributeParser::listNext(const char** item) {
  const char* token = reader_.nextToken();
  if (isToken(token, "}")) return 0;
  if (!isToken(token, ",")) {
    file_.error("expected '}'");
    return -1;
  }
  *item = sameLineToken();
  return *item ? 1 : -1;
}

// The next token, which must stand on the current line.
const char* AttributeParser::sameLineToken() {
  const char* token = reader_.atEndOfLine() ? nullptr : reader_.nextToken();
  if (!token) file_.error("unexpected end of line");
  return token;
}

bool AttributeFile::readFile(const char* path) { return readInto(path, this); }

// Every file the reader opened goes into the files-read list. An include
// that could not be read ends the input early: that read failed, as a
// top-level file that cannot be opened does.
bool AttributeFile::readInto(const char* path, AttributeNode* node) {
  if (!FileAccessHooks::allowRead(hooks_, nullptr, path, 0)) return true;
  SourceReader* outer = reader_;
  auto* reader = new SourceReader(0, true, macros_, hooks_);
  reader_ = reader;
  bool ok = reader->open(path);
  if (!ok) {
    openFailed_ = true;
  } else {
    ok = AttributeParser(*this, *reader, node ? node : this).run();
    for (const StringListNode* n = reader->filesOpened().head(); n; n = n->next) filesRead_->append(n->text);
    if (reader->inputFailed()) {
      openFailed_ = true;
      ok = false;
    }
    if (exportMacros_) macros_->merge(reader->exportedMacros());
  }
  delete reader;
  reader_ = outer;
  return ok;
}

bool AttributeFile::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format ? gen_vmprintf(format, args) : nullptr;
  va_end(args);
  gen_error("%s: parse error: %s", reader_ ? reader_->positionText() : "", message ? message : "");
  gen_hook_free(message);
  parseError_ = true;
  return false;
}
