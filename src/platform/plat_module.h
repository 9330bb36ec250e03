#pragma once
// Loaded images and dynamic libraries: which image holds an address, its file
// name and its sections, and loading libraries and resolving their symbols.
// The library calls leave a system error number (plat_error.h) in the
// thread's last-error cell; a call that succeeds leaves 0 there.
#include <cstddef>
#include <cstdint>

#include "plat_error.h"

// Results of plat_module_file_name.
enum PlatModuleNameResult : int {
  PLAT_MODULE_NAME_OK = 0,
  PLAT_MODULE_NOT_FOUND = 1,    // no loaded image maps the address
  PLAT_MODULE_NAME_FAILED = 2,  // the image is known but its name cannot be had or does not fit
};

// The file name of the loaded image (the executable or a shared library)
// whose segments hold `address`, both ends of each segment included. The
// executable is named by its full path; a library by the name it was loaded
// under. The name is stored into buf only with PLAT_MODULE_NAME_OK.
PlatModuleNameResult plat_module_file_name(const void* address, char* buf, size_t size);

// The loaded range of the section `name` of the image that holds `address`:
// the image's load bias plus the section's address, and that plus its size.
// The section headers are read from the image's file. False when the image,
// its file or an allocated section of that name cannot be found.
bool plat_module_section(const void* address, const char* name, uintptr_t* start, uintptr_t* end);

// Loads a library with every symbol bound at once, its symbols kept out of
// the global scope. Null or empty names are refused. Returns the handle or
// null; the last-error cell and the error text are set either way.
void* plat_dlopen(const char* path);

// A symbol that the library itself defines: a symbol that only a library it
// depends on defines is not found. Null when missing.
void* plat_dlsym(void* handle, const char* name);

// Unloads a library; false when the handle is refused.
bool plat_dlclose(void* handle);

// The text of the last failed library call of this thread when `code` is the
// number it left, otherwise null. Valid until the next library call.
const char* plat_dl_error_text(uint32_t code);
