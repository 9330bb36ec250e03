/*
 * Checks how an address is traced to the loaded image that holds it, and how opening, looking up
 * and closing libraries report failure. The first tests take the address of a function in this
 * executable, or of malloc in the C library, and ask for that image's file name or section bounds.
 * The later ones make calls fail on purpose, then read the last-error cell and the loader's text,
 * both of which outlive the failed call.
 */
#include "plat_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat_error.h"

namespace {

// Exists for its address alone: as a function compiled into the test, it lies in the executable's
// own .text.
void marker() {}

const void* code_address() { return reinterpret_cast<const void*>(&marker); }

TEST(PlatModuleFileName, NamesTheExecutableByItsFullPath) {
  char name[4096];
  ASSERT_EQ(plat_module_file_name(code_address(), name, sizeof name), PLAT_MODULE_NAME_OK);
  EXPECT_EQ(std::string(name), std::filesystem::read_symlink("/proc/self/exe").string());
  // Room for three characters and the terminator, too few for the executable's full path, so the
  // call has to fail rather than hand back a cut name.
  char tiny[4];
  EXPECT_EQ(plat_module_file_name(code_address(), tiny, sizeof tiny), PLAT_MODULE_NAME_FAILED);
  EXPECT_EQ(plat_module_file_name(nullptr, name, sizeof name), PLAT_MODULE_NOT_FOUND);
}

TEST(PlatModuleFileName, NamesALibraryByTheNameItWasLoadedUnder) {
  void* libc = plat_dlopen("libc.so.6");
  ASSERT_NE(libc, nullptr);
  void* malloc_address = plat_dlsym(libc, "malloc");
  ASSERT_NE(malloc_address, nullptr);
  char name[4096];
  ASSERT_EQ(plat_module_file_name(malloc_address, name, sizeof name), PLAT_MODULE_NAME_OK);
  EXPECT_NE(std::string(name).find("libc.so.6"), std::string::npos) << name;
  EXPECT_TRUE(plat_dlclose(libc));
}

TEST(PlatModuleSection, BoundsTheSectionsOfTheImageHoldingTheAddress) {
  uintptr_t start = 0;
  uintptr_t end = 0;
  ASSERT_TRUE(plat_module_section(code_address(), ".text", &start, &end));
  auto code = reinterpret_cast<uintptr_t>(code_address());
  EXPECT_TRUE(start <= code && code < end);
  EXPECT_FALSE(plat_module_section(code_address(), ".no_such", &start, &end));
  EXPECT_FALSE(plat_module_section(code_address(), ".symtab", &start, &end));  // not loaded
  EXPECT_FALSE(plat_module_section(nullptr, ".text", &start, &end));
}

TEST(PlatDlopen, FailuresLeaveAWindowsNumberAndTheLoadersText) {
  // A leftover 5 would show if a failing call did not write its own number.
  plat_set_last_error(5);
  EXPECT_EQ(plat_dlopen("/nonexistent/lib.so"), nullptr);
  EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_MOD_NOT_FOUND);
  const char* text = plat_dl_error_text(PLAT_ERROR_MOD_NOT_FOUND);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("/nonexistent/lib.so"), std::string::npos) << text;
  EXPECT_EQ(plat_dl_error_text(PLAT_ERROR_PROC_NOT_FOUND), nullptr);
  EXPECT_EQ(plat_dl_error_text(0), nullptr);

  EXPECT_EQ(plat_dlopen(nullptr), nullptr);  // never the program's own handle
  EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(plat_dlsym(nullptr, "malloc"), nullptr);
  EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat_dlclose(nullptr));
  EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_INVALID_HANDLE);
}

TEST(PlatDlopen, BackslashesBecomeSlashes) {
  std::string dir = std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path().string();
  // The library does not exist on purpose: the loader's error text quotes the name it was given,
  // which shows the converted slashes.
  EXPECT_EQ(plat_dlopen((dir + "\\no_such_lib.so").c_str()), nullptr);
  const char* text = plat_dl_error_text(PLAT_ERROR_MOD_NOT_FOUND);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find(dir + "/no_such_lib.so"), std::string::npos) << text;
}

}  // namespace
