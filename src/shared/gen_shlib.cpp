/*
 * Wraps the platform's load, lookup and unload calls, and saves the platform error number after
 * each of them. tvn_shared_library_error later turns the saved number into text in a static buffer
 * and resets it, so ask for the number before the text if both are wanted. The saved error and the
 * buffer are shared by all callers without locking.
 */
#include "gen_shlib.h"

#include <cstring>

#include "gen_format.h"
#include "gen_switchsrc.h"
#include "genout.h"
#include "plat_error.h"
#include "plat_module.h"
#include "varlo.h"

namespace {

constexpr size_t kErrorTextBytes = 100;

uint32_t last_library_error = 0;
char error_text[kErrorTextBytes];

// Must directly follow the platform call, before tracing or registration can change the platform's
// error.
void keep_last_error() { last_library_error = plat_get_last_error(); }

const char* shown(const char* text) { return text ? text : "(null)"; }

}  // namespace

void* tvn_open_shared_library(const char* path, int flags) {
  static_cast<void>(flags);
  varlo_scope_beginf(&varlo_stack_scope, "tvn_open_shared_library: %s", shown(path));
  void* handle = plat_dlopen(path);
  keep_last_error();
  // Only a loaded library is registered; the outer scope is closed on both paths so that the trace
  // stack stays balanced.
  if (handle) {
    varlo_scope_begin(&varlo_stack_scope, "tvn_open_shared_library: GSwitch_RegisterSharedLibrary");
    GSwitch_RegisterSharedLibrary(path, handle);
    varlo_scope_end(&varlo_stack_scope);
    // The trace registration of a loaded library is not done here.
    varlo_scope_begin(&varlo_stack_scope, "tvn_open_shared_library: TVNLog_RegisterSharedLibrary");
    varlo_scope_end(&varlo_stack_scope);
  }
  varlo_scope_end(&varlo_stack_scope);
  return handle;
}

void* tvn_get_shared_library_func_ptr(void* handle, const char* name) {
  varlo_scope_beginf(&varlo_stack_scope, "tvn_get_shared_library_func_ptr: %s", shown(name));
  void* address = plat_dlsym(handle, name);
  keep_last_error();
  varlo_scope_end(&varlo_stack_scope);
  return address;
}

void* tvn_require_shared_library_func_ptr(void* handle, const char* name) {
  void* address = tvn_get_shared_library_func_ptr(handle, name);
  // The caller still gets null after the message and has to handle it.
  if (!address) gen_error("Could not resolve \"%s\"", shown(name));
  return address;
}

bool tvn_close_shared_library(void* handle) {
  bool closed = plat_dlclose(handle);
  keep_last_error();
  return closed;
}

const char* tvn_shared_library_error() {
  if (const char* text = plat_dl_error_text(last_library_error)) {
    size_t n = std::strlen(text);
    // Cuts long texts to 99 characters to leave room for the terminator.
    if (n >= kErrorTextBytes) n = kErrorTextBytes - 1;
    std::memcpy(error_text, text, n);
    error_text[n] = '\0';
  } else {
    gen_snprintf(error_text, kErrorTextBytes, "Unknown dynamic library error: %d", static_cast<int>(last_library_error));
  }
  last_library_error = 0;
  return error_text;
}

uint32_t tvn_shared_library_last_error() { return last_library_error; }
