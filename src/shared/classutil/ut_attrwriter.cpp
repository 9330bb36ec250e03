#include "ut_attrwriter.h"

#include <cstring>

#include "genout.h"
#include "gen_string.h"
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

void writeNestedValue(FILE* stream, const Attribute* a) {
  switch (a->kind) {
    case UT_ATTR_STR: writeQuoted(stream, a->value.text); break;
    case UT_ATTR_INT32: gen_fprintf(stream, "%d", a->value.int32); break;
    case UT_ATTR_INT64: gen_fprintf(stream, "0x%llx", static_cast<unsigned long long>(a->value.int64)); break;
    case UT_ATTR_STR_LIST: writeStringList(stream, a->value.strings); break;
    case UT_ATTR_INT32_LIST: writeInt32List(stream, a->value.ints); break;
    default: gen_fprintf(stream, "..."); break;
  }
  gen_fprintf(stream, "\n");
}

void writeFlatValue(FILE* stream, const Attribute* a) {
  switch (a->kind) {
    case UT_ATTR_STR: writeQuoted(stream, a->value.text); break;
    case UT_ATTR_INT32: gen_fprintf(stream, "%d", a->value.int32); break;
    case UT_ATTR_INT64: gen_fprintf(stream, "0x%llx", static_cast<unsigned long long>(a->value.int64)); break;
    default: gen_fprintf(stream, "..."); break;
  }
  gen_fprintf(stream, "\n");
}

void writeNested(const AttributeNode* node, FILE* stream, const char* prefix, const FileAccessHooks* hooks) {
  FileAccessHooks::writeHeader(hooks, stream, prefix, false);
  char* inner = gen_strdup("");
  if (prefix) {
    char* name = AttributeFile::quoteName(node->getName());
    gen_fprintf(stream, *name ? "%s%s {\n" : "%s%s{\n", prefix, name);
    gen_hook_free(name);
    inner = gen_strcat_free(gen_strcat_free(inner, prefix), "    ");
  }
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    if (!writable(a)) continue;
    char* name = AttributeFile::quoteName(a->name);
    gen_fprintf(stream, "%s%s = ", inner, name);
    gen_hook_free(name);
    writeNestedValue(stream, a);
  }
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling()) writeNested(c, stream, inner, hooks);
  if (prefix) gen_fprintf(stream, "%s}\n", prefix);
  gen_hook_free(inner);
}

void writeFlat(const AttributeNode* node, FILE* stream, const char* prefix, const FileAccessHooks* hooks) {
  FileAccessHooks::writeHeader(hooks, stream, prefix, true);
  char* path = prefix && *prefix ? gen_strcat3_new(prefix, ".", node->getName()) : gen_strdup(node->getName());
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    if (*path) {
      gen_fprintf(stream, "%s.%s=", path, a->name);
    } else {
      gen_fprintf(stream, "%s=", a->name);
    }
    writeFlatValue(stream, a);
  }
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling()) writeFlat(c, stream, path, hooks);
  gen_hook_free(path);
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
    writeFlat(node, stream, prefix, hooks);
  } else {
    writeNested(node, stream, prefix, hooks);
  }
}

bool AttributeFile::write(FILE* stream) {
  writeNode(this, stream, nullptr, flatMode_, hooks_);
  return std::ferror(stream) == 0;
}

bool AttributeFile::writeFile(const char* path) {
  FILE* stream = FileAccessHooks::openFile(hooks_, path, "wt");
  if (!stream) return false;
  bool written = write(stream);
  bool closed = std::fclose(stream) == 0;
  if (written && closed) return true;
  gen_error("failed when writing %s", path ? path : "");
  return false;
}
