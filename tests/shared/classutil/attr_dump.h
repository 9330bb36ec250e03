#pragma once
// Dumps of attribute trees for tests: a line "block <path>" for every block
// below the start node and a line "<path>.<name> <kind> <value>" for every
// attribute, in tree order. Texts are shown in double quotes with \n, \t,
// \" and \\ written as escapes, so that a dump is one line per entry.
#include <cstdint>
#include <string>
#include <vector>

#include "gen_progenv.h"
#include "ut_attrfile.h"

namespace attrdump {

// The program directory that the install directories derive from, set
// before the first attribute file is made so that the directory queries
// answer without complaining about a missing program path.
inline const char* kInstallDir = FLASH_FIXTURE_DIR "/config/attr_install";

inline void useFixtureInstall() {
  static bool done = false;
  if (!done) gen_setprogdir(kInstallDir);
  done = true;
}

inline std::string shown(const char* text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += *p; break;
    }
  }
  return out + "\"";
}

inline std::string value(const Attribute* a) {
  switch (a->kind) {
    case UT_ATTR_STR: return shown(a->value.text);
    case UT_ATTR_INT32: return std::to_string(a->value.int32);
    case UT_ATTR_INT64: return std::to_string(a->value.int64);
    case UT_ATTR_STR_LIST: {
      std::string out = "[";
      for (const AttrStringItem* i = a->value.strings; i; i = i->next) out += (i == a->value.strings ? "" : ",") + shown(i->value);
      return out + "]";
    }
    case UT_ATTR_INT32_LIST: {
      std::string out = "[";
      for (const AttrInt32Item* i = a->value.ints; i; i = i->next)
        out += (i == a->value.ints ? "" : ",") + std::to_string(i->value);
      return out + "]";
    }
    default: return "?";
  }
}

inline std::string path(const AttributeNode* node) {
  std::string out;
  for (; node && !node->isRoot() && node->getParent(); node = node->getParent())
    out = std::string(node->getName()) + (out.empty() ? "" : ".") + out;
  return out;
}

inline void dumpInto(const AttributeNode* node, std::vector<std::string>& out, bool withBlock) {
  std::string p = path(node);
  if (withBlock) out.push_back("block " + p);
  for (const Attribute* a = node->firstAttribute(); a; a = node->nextAttribute(a))
    out.push_back((p.empty() ? "" : p + ".") + a->name + " " + AttributeFile::attributeKindName(a->kind) + " " +
                  value(a));
  for (const AttributeNode* c = node->firstChild(); c; c = c->nextSibling()) dumpInto(c, out, true);
}

inline std::vector<std::string> dump(const AttributeNode* node) {
  std::vector<std::string> out;
  dumpInto(node, out, false);
  return out;
}

}  // namespace attrdump
