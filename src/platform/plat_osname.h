#pragma once
// Private to the platform layer (nothing above it includes this header):
// the one rule by which a name handed to this layer becomes the name that
// the system reads.
#include <string>

// Whether c separates the components of a name handed to this layer: '\' as
// well as '/'.
inline bool plat_is_sep(char c) { return c == '/' || c == '\\'; }

// The name as the system reads it: every '\' becomes '/'. A null name
// becomes the empty name, which the system finds nowhere (ENOENT).
std::string plat_os_name(const char* name);
