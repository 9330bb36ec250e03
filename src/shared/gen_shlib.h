#pragma once
// Loading shared libraries: every library loaded here receives the switch
// pass-on arguments right after loading, each step is a scope of the shared
// "Stack" trace scope, and the last error of these calls is kept so that its
// text can be asked for afterwards. Nothing here prints, except the
// "require" lookup.
#include <cstdint>

// Loads the library; the flags are not used. Null when it does not load.
void* tvn_open_shared_library(const char* path, int flags);
// The address of a symbol the library defines, or null.
void* tvn_get_shared_library_func_ptr(void* handle, const char* name);
// The same, with an error message when the symbol is missing.
void* tvn_require_shared_library_func_ptr(void* handle, const char* name);
// Unloads the library; false when the handle is refused.
bool tvn_close_shared_library(void* handle);
// The text of the last library error (kept up to 99 characters), and clears
// that error. Valid until the next call.
const char* tvn_shared_library_error();
// The last library error number; 0 after a success or once its text was asked.
uint32_t tvn_shared_library_last_error();
