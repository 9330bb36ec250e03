#pragma once
// Writing attribute files: the nested form that the reader reads back
// (blocks in braces, one "name = value" line per attribute) and the flat
// form of one "path.name=value" line per attribute. The writing operations
// themselves are members of AttributeFile; this module adds the quoting of
// texts for them.
#include "ut_attrfile.h"

// The text in double quotes with the escapes of ut_quote_string and '$'
// written as "\$", so that the reader's macro expansion leaves it alone and
// decoding gives the text back; null for null.
char* ut_attr_quote_text(const char* text);
