#pragma once
// A private copy of a loadable test module in a new temporary directory.
// Each copy loads as an image of its own, with fresh switch state, and files
// can be put beside it (its ".gsw" switch file). The directory is removed
// with the object; the library stays loaded.
#include <string>

#include "scratch_dir.h"

class ModuleCopy {
 public:
  // Copies the module to <new directory>/<file_name>.
  ModuleCopy(const std::string& module_path, const std::string& file_name);
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  const std::string& path() const { return m_path; }
  std::string dir() const { return m_dir.root().string(); }
  // The copy's name with its extension replaced.
  std::string beside(const std::string& extension) const;
  // Writes a file beside the copy, bytes as given.
  void write(const std::string& file_path, const std::string& bytes) const;

  // Empties the copy's table of initialisers (DT_INIT_ARRAYSZ 0 in its
  // dynamic section), so that loading it runs none of its static
  // initialisers. False when the file is not a 64-bit little-endian ELF
  // object with such a table. Before load().
  bool skipStaticInitialisers();

  // Loads the copy without handing it any switch arguments; null on failure.
  void* load();
  // The handle of the loaded copy, or null.
  void* raw_handle() const { return m_handle; }

 private:
  ScratchDir m_dir{"module_copy"};
  std::string m_path;
  void* m_handle = nullptr;
};

// The exported functions of the switch probe module.
struct SwitchProbe {
  void (*callback)(const char* library_path, int argc, char** argv);
  int (*is_on)(const char* name);
  const char* (*origin)(const char* name);
  void (*set)(const char* name, int value);
  int (*set_by_name)(const char* name, int value, int accept_unknown);
  void (*init)(int* argc, char*** argv);
  const char* (*pass_on_args)();
  const char* (*module_file_name)();
  int (*section_records)();
  void* (*open_library)(const char* path);

  // Resolves every function; false when one is missing.
  bool resolve(const ModuleCopy& module);
  bool resolve(void* handle);
};
