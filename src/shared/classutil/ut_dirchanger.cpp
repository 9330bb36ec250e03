/*
 * Saves the current directory once, at construction, and returns to that one however many changes
 * come between.
 */
#include "ut_dirchanger.h"

#include "gen_fileops.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "indgen.h"

DirectoryChanger::DirectoryChanger() : m_saved(gen_strdup(gen_getcwd())) {}

DirectoryChanger::DirectoryChanger(const char* path, bool create) : DirectoryChanger() { change(path, create); }

DirectoryChanger::~DirectoryChanger() {
  gen_chdir(m_saved);
  gen_hook_free(m_saved);
}

void DirectoryChanger::change(const char* path, bool create) {
  if (!path) return;
  // Resolved first, so that creation and change use the same absolute path.
  char* absolute = gen_fullpath(path);
  if (create) gen_mkdir_p(absolute, 0777);
  m_failed = gen_chdir(absolute) == -1;
  gen_hook_free(absolute);
}
