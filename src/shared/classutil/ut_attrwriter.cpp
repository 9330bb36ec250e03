#include "ut_attrwriter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "ut_token.h"

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isPlainName(const char* name) {
  for (const char* p = name; *p; ++p)
    if (!isNameChar(*p)) return false;
  return true;
}

void writeQuoted(FILE* stream, const char* text) {
  char* quoted = ut_attr_quote_text(text ? text : "");
  gen_fprintf(stream, "%s", quoted);
  gen_hook_free(quoted);
}

void writeStringList(FILE* stream, const AttrStringItem* item) {
  gen_fprintf(stream, "{ ");
  for (; item; item = item->next) {
    writeQuoted(stream, item->value);
    if (item->next) gen_fprintf(stream, ", ");
  }
  gen_fprintf(stream, " }");
}

void writeInt32List(FILE* stream, const AttrInt32Item* item) {
  gen_fprintf(stream, "{ ");
  for (; item; item = item->next) gen_fprintf(stream, item->next ? "%d, " : "%d", item->value);
  gen_fprintf(stream, " }");
}

// What the reader cannot read back is left out: an attribute without a name
// ("empty attribute name") and an empty list ("{ }").
bool writable(const Attribute* a) {
  if (!*a->name) return false;
  if (a->kind == UT_ATTR_STR_LIST || a->kind == UT_ATTR_INT32_LIST) return a->value.strings != nullptr;
  return true;
}

void writeFlatValue(FILE* stream, const Attribute* a) {
  switch (a->kind) {
    case UT_ATTR_STR:
      writeQuoted(stream, a->value.text);
      break;
    case UT_ATTR_INT32:
      gen_fprintf(stream, "%d", a->value.int32);
      break;
    case UT_ATTR_INT64:
      gen_fprintf(stream, "0x%llx", static_cast<unsigned long long>(a->value.int64));
      break;
    default:
      gen_fprintf(stream, "...");
      break;
  }
  gen_fprintf(stream, "\n");
}

// The nested form writes lists too; other values as the flat form does.
void writeNestedValue(FILE* stream, const Attribute* a) {
  switch (a->kind) {
    case UT_ATTR_STR_LIST:
      writeStringList(stream, a->value.strings);
      gen_fprintf(stream, "\n");
      break;
    case UT_ATTR_INT32_LIST:
      writeInt32List(stream, a->value.ints);
      gen_fprintf(stream, "\n");
      break;
    default:
      writeFlatValue(stream, a);
      break;
  }
}

// The nested form's indentation: the caller's prefix followed by four
// blanks a level, held once for the whole tree, so that no level makes a
// copy of it. Lines take their indentation by its width.
class Indentation {
 public:
  Indentation(const char* prefix, int levels)
      : m_text(std::string(prefix ? prefix : "") + std::string(static_cast<size_t>(levels) * 4 + 1, ' ')),
        m_base(prefix ? static_cast<int>(std::strlen(prefix)) : 0) {}
  int width(int level) const { return m_base + 4 * level; }
  const char* text() const { return m_text.c_str(); }
  // Hands the hooks' header writer one level's indentation as a text of its
  // own length, ended in place for the time of the call.
  void writeHeader(const FileAccessHooks* hooks, FILE* stream, int level) {
    char& end = m_text[static_cast<size_t>(width(level))];
    char kept = end;
    end = 0;
    FileAccessHooks::writeHeader(hooks, stream, m_text.c_str(), false);
    end = kept;
  }

 private:
  std::string m_text;
  int m_base;
};

// The levels of blocks below the node.
int levelsBelow(const AttributeNode* node) {
  int deepest = 0;
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling())
    deepest = std::max(deepest, 1 + levelsBelow(c));
  return deepest;
}

void writeAttributes(const AttributeNode* node, FILE* stream, int width, const char* indent) {
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    if (!writable(a)) continue;
    char* name = AttributeFile::quoteName(a->name);
    gen_fprintf(stream, "%.*s%s = ", width, indent, name);
    gen_hook_free(name);
    writeNestedValue(stream, a);
  }
}

// A block with its own lines, its opening line indented by level.
void writeBlock(const AttributeNode* node, FILE* stream, int level, Indentation& indent, const FileAccessHooks* hooks) {
  indent.writeHeader(hooks, stream, level);
  char* name = AttributeFile::quoteName(node->getName());
  gen_fprintf(stream, *name ? "%.*s%s {\n" : "%.*s%s{\n", indent.width(level), indent.text(), name);
  gen_hook_free(name);
  writeAttributes(node, stream, indent.width(level + 1), indent.text());
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling())
    writeBlock(c, stream, level + 1, indent, hooks);
  gen_fprintf(stream, "%.*s}\n", indent.width(level), indent.text());
}

// The root: its attributes and blocks without indentation or lines of its
// own.
void writeRoot(const AttributeNode* node, FILE* stream, const FileAccessHooks* hooks) {
  FileAccessHooks::writeHeader(hooks, stream, nullptr, false);
  Indentation indent(nullptr, levelsBelow(node));
  writeAttributes(node, stream, 0, indent.text());
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling()) writeBlock(c, stream, 0, indent, hooks);
}

// Writes a block in the flat form. path holds the dotted path of the
// enclosing block (its text is the header's prefix, none for the root); the
// block's own path is added to it for the time of the block, so that no
// level copies it.
void writeFlat(const AttributeNode* node, FILE* stream, std::string& path, bool root, const FileAccessHooks* hooks) {
  FileAccessHooks::writeHeader(hooks, stream, root ? nullptr : path.c_str(), true);
  size_t enclosing = path.size();
  if (!path.empty()) path += '.';
  path += node->getName();
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    if (!path.empty()) {
      gen_fprintf(stream, "%s.%s=", path.c_str(), a->name);
    } else {
      gen_fprintf(stream, "%s=", a->name);
    }
    writeFlatValue(stream, a);
  }
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling()) writeFlat(c, stream, path, false, hooks);
  path.resize(enclosing);
}

}  // namespace

char* ut_attr_quote_text(const char* text) {
  char* quoted = ut_quote_string(text);
  if (!quoted) return nullptr;
  int32_t dollars = 0;
  for (const char* p = quoted; *p; ++p) dollars += *p == '$';
  if (dollars == 0) return quoted;
  auto* out = static_cast<char*>(gen_hook_zalloc(std::strlen(quoted) + dollars + 1, 1));
  char* o = out;
  for (const char* p = quoted; *p; ++p) {
    if (*p == '$') *o++ = '\\';
    *o++ = *p;
  }
  gen_hook_free(quoted);
  return out;
}

char* AttributeFile::quoteName(const char* name) {
  if (!name) return nullptr;
  return isPlainName(name) ? gen_strdup(name) : ut_attr_quote_text(name);
}

void AttributeFile::writeNode(const AttributeNode* node, FILE* stream, const char* prefix, bool flat,
                              const FileAccessHooks* hooks) {
  if (flat) {
    std::string path = prefix ? prefix : "";
    writeFlat(node, stream, path, prefix == nullptr, hooks);
  } else if (!prefix) {
    writeRoot(node, stream, hooks);
  } else {
    Indentation indent(prefix, levelsBelow(node) + 1);
    writeBlock(node, stream, 0, indent, hooks);
  }
}

bool AttributeFile::write(FILE* stream) {
  writeNode(this, stream, nullptr, m_flatMode, m_hooks);
  return std::ferror(stream) == 0;
}

bool AttributeFile::writeFile(const char* path) {
  FILE* stream = FileAccessHooks::openFile(m_hooks, path, "wt");
  if (!stream) return false;
  bool written = write(stream);
  bool closed = std::fclose(stream) == 0;
  if (written && closed) return true;
  gen_error("failed when writing %s", path ? path : "");
  return false;
}
