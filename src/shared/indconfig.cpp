/*
 * Works out where the program is installed and configured, and finds files there. Install
 * directories come from the program's directory or a redirect marker, and the configuration,
 * site-defaults and target directories are joined below them. Results are mostly built on first
 * use and kept in file-level pointers; the setters and the reset free entries that depend on what
 * changed, so texts handed out earlier end with them. The searches ask the getters for directories
 * in a fixed order and return the first accepted candidate. The program path should be known
 * before the first call, since some answers are kept even when no directory was found.
 */
#include "indconfig.h"

#include <initializer_list>

#include "gen_envtime.h"
#include "gen_filecontents.h"
#include "gen_fileops.h"
#include "gen_filestat.h"
#include "gen_format.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "gen_version.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"


namespace {

// The arrays are indexed by the type number itself, so supported() must admit only types below
// this size.
constexpr unsigned kTypes = 5;
constexpr const char kUserConfigEnv[] = "TVN_VAL_CFG_DIR";
constexpr const char kCreateError[] = "Couldn't create user config directory: ";

char* install_dirs[kTypes];
char* config_dirs[kTypes];
char* site_dirs[kTypes];
char* target_dir = nullptr;
char* user_dir = nullptr;
char* versioned_dir = nullptr;
// Here and in ide_sequence, -1 means not yet determined; 0 or 1 is the kept answer.
int rtos_install = -1;
int ide_sequence = -1;
bool user_dir_created = false;
bool user_env_taken = false;
bool warned_installdir_type = false;
bool warned_installdir_null = false;
bool warned_configdir_type = false;
bool warned_sitedir_type = false;

bool supported(unsigned type) { return type >= 2 && type <= 4; }

// Each caller passes its own flag, so one kind of warning does not silence another.
void warn_once(bool* warned, const char* text) {
  if (!*warned) {
    *warned = true;
    gen_warning("%s", text);
  }
}

// Frees the cached text and nulls the slot, which makes the matching getter build it again.
void forget(char** slot) { gen_free_and_null(reinterpret_cast<void**>(slot)); }

// The subdirectory of an install directory, or its source-tree form when the
// tree tested is a source tree.
char* install_subdir(const char* dir, const char* tested, const char* name, const char* source_name) {
  return gen_path_join(dir, gen_is_source_tree(tested) ? source_name : name);
}

// A missing install directory leaves the slot null, so the lookup is tried again on the next call.
const char* cached_subdir(char** slot, unsigned type, const char* name, const char* source_name) {
  if (*slot) return *slot;
  const char* dir = gen_getinstalldir(type);
  if (dir) *slot = install_subdir(dir, dir, name, source_name);
  return *slot;
}

const char* config_dir(unsigned type) {
  return cached_subdir(&config_dirs[type], type, "config", "../src/configuration/tvn_internal");
}

const char* site_dir(unsigned type) {
  return cached_subdir(&site_dirs[type], type, "defaults", "../src/configuration/defaults");
}

bool marker_present(const char* dir, const char* marker) {
  char* line = dir ? gen_read_first_line_of(dir, marker, nullptr, nullptr) : nullptr;
  gen_hook_free(line);
  return line != nullptr;
}

// Keeps the first error. When both the user directory and the versioned one below it fail, the
// caller gets the text for the former, and no second block replaces it.
void set_error(char** error, const char* dir) {
  if (error && !*error) *error = gen_strcat_new(kCreateError, dir);
}

using Accept = bool (*)(const char* candidate, int mode);

// With mode 1 this also accepts what gen_program_exists finds, even if gen_access refuses the
// path.
bool accept_usable(const char* candidate, int mode) { return gen_path_usable(candidate, mode) != 0; }

// Directories can pass an access test too, so they are turned away separately.
bool accept_file(const char* candidate, int mode) { return gen_access(candidate, mode) == 0 && gen_isdir(candidate) != 1; }

// The candidate name joined to dir when accepted; null dirs are passed over.
char* try_dir(const char* dir, const char* name, int mode, Accept accept) {
  if (!dir) return nullptr;
  char* candidate = gen_path_join(dir, name);
  if (accept(candidate, mode)) return candidate;
  // A rejected candidate is freed here; an accepted one passes to the caller.
  gen_hook_free(candidate);
  return nullptr;
}

// An absolute name is never joined: itself when it is no directory and is
// accepted.
char* absolute_candidate(const char* name, int mode, Accept accept) {
  // The name is copied so that the caller frees this result just like a joined one.
  return (gen_isdir(name) != 1 && accept(name, mode)) ? gen_strdup(name) : nullptr;
}

// The versioned directory comes before its parent, so a version's own file hides a shared one.
// Both are asked for with create 0, which keeps a search from creating directories.
char* try_user_dirs(const char* name, int mode, Accept accept) {
  char* found = try_dir(gen_getuserconfigdir_versioned(0, nullptr), name, mode, accept);
  return found ? found : try_dir(gen_getuserconfigdir(0, nullptr), name, mode, accept);
}

using DirOfType = const char* (*)(unsigned type);

// The list must not be null and ends at the first 0. An unsupported type makes dir_of warn and
// return null, which try_dir passes over.
char* try_types(const int* types, DirOfType dir_of, const char* name, int mode) {
  for (const int* t = types; *t; ++t) {
    const char* dir = dir_of(static_cast<unsigned>(*t));
    if (char* found = try_dir(dir, name, mode, accept_usable)) return found;
  }
  return nullptr;
}

// Unlike a type list, a null list is allowed and counts as empty.
char* try_list(const char* const* list, const char* name, int mode) {
  for (const char* const* d = list; d && *d; ++d) {
    if (char* found = try_dir(*d, name, mode, accept_file)) return found;
  }
  return nullptr;
}

// Takes ownership of path: it is freed here and the new text returned in its place.
char* with_cfg_ext(char* path) {
  char* result = gen_replace_ext(path, ".cfg");
  gen_hook_free(path);
  return result;
}

bool readable(const char* path) { return gen_access(path, 4) == 0; }

}  // namespace

const char* gen_getinstalldir(unsigned type) {
  if (!supported(type)) {
    warn_once(&warned_installdir_type, "gen_getinstalldir(): Unsupported install type");
    return nullptr;
  }
  if (install_dirs[type]) return install_dirs[type];
  const char* progdir = gen_getprogdir();
  const char* result = nullptr;
  if (progdir) {
    char* redirect = gen_read_redirect(progdir, ".redirect_host32");
    // Testing type 4 before asking gen_is_rtos_install() matters, because that function calls
    // gen_getinstalldir(4) itself; in the other order the two would call each other without end
    // when there is no redirect.
    if (redirect || type == 4 || !gen_is_rtos_install()) {
      // The slot takes over the redirect text as it is, while the program directory is copied
      // because it is not owned here.
      install_dirs[type] = redirect ? redirect : gen_strdup(progdir);
      result = install_dirs[type];
    } else {
      // An RTOS install: type 2 stays open for gen_set_rtos_installdir.
      result = progdir;
    }
  }
  // One flag covers all types, so a second type that fails later returns null without a warning.
  // The null is not cached.
  if (!result && !warned_installdir_null) {
    warned_installdir_null = true;
    const char* path = gen_get_program_path();
    gen_warning("gen_getinstalldir(): for %s returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] value",
                path ? path : "(null)");
  }
  return result;
}

const char* gen_getinstallconfigdir(unsigned type) {
  if (!supported(type)) {
    warn_once(&warned_configdir_type, "gen_getinstallconfigdir(): Unsupported install type");
    return nullptr;
  }
  return config_dir(type);
}

// Tests the program directory for a source tree, not the install directory; the two can differ
// when there is a redirect. The slot is shared with gen_getinstallconfigdir(4), so whichever runs
// first settles the text for both.
const char* gen_getinstallconfigdir4() {
  if (config_dirs[4]) return config_dirs[4];
  const char* dir = gen_getinstalldir(4);
  if (dir) config_dirs[4] = install_subdir(dir, gen_getprogdir(), "config", "../src/configuration/tvn_internal");
  return config_dirs[4];
}

const char* gen_getsitedefaultconfigdir(unsigned type) {
  if (!supported(type)) {
    warn_once(&warned_sitedir_type, "gen_getsitedefaultconfigdir(): Unsupported install type");
    return nullptr;
  }
  return site_dir(type);
}

const char* gen_getsitedefaultsdir(int type) { return gen_getsitedefaultconfigdir(static_cast<unsigned>(type)); }

const char* gen_gettargetdir() {
  if (target_dir) return target_dir;
  const char* dir = gen_getinstalldir(2);
  if (dir) target_dir = install_subdir(dir, dir, "target", "../src/target");
  return target_dir;
}

const char* gen_gethosttype() { return "win64"; }

int gen_host_is_64bit() { return 1; }

int gen_is_rtos_install() {
  // The answer is kept even if install directory 4 is null, which counts as no marker; ask only
  // once the program path is known.
  if (rtos_install < 0) rtos_install = marker_present(gen_getinstalldir(4), ".rtos_is_korrindal") ? 1 : 0;
  return rtos_install;
}

int gen_set_rtos_installdir(const char* dir) {
  if (!dir || !gen_is_rtos_install()) return 0;
  // The first directory stands. A later call reports 1 if it names the same path and 0 otherwise,
  // without changing anything. A directory cached earlier from a redirect counts as set too.
  if (install_dirs[2]) return gen_same_path(dir, install_dirs[2]) ? 1 : 0;
  install_dirs[2] = gen_strdup(dir);
  // While slot 2 was open, these texts may have been built below the program directory; dropping
  // them makes the getters start from the current install directories.
  for (unsigned type : {2u, 3u}) {
    forget(&config_dirs[type]);
    forget(&site_dirs[type]);
  }
  // The target directory hangs below install directory 2 as well.
  forget(&target_dir);
  return 1;
}

// The environment variable comes before the home directory, and also replaces a directory set
// earlier through gen_set_user_config_dir, which clears the flag tested here.
const char* gen_getuserconfigdir(char create, char** error) {
  if (error) *error = nullptr;
  const char* env = gen_getenv(kUserConfigEnv, nullptr);
  if (env && !user_env_taken) {
    gen_set_user_config_dir(env);
    // Must follow the call above, which clears this flag. Set before it, the flag would be lost,
    // and each call would free and copy the directory again.
    user_env_taken = true;
  } else if (!user_dir && gen_gethomedir()) {
    user_dir = gen_path_join(gen_gethomedir(), "TVN");
  }
  // Without a home there is no user directory (rather than one relative to
  // wherever the process happens to be).
  if (user_dir && create && !user_dir_created) {
    // Only success is remembered, so a failed creation is tried again on the next call with create
    // set.
    if (gen_mkdir(user_dir, 0755) == 0) {
      user_dir_created = true;
    } else {
      set_error(error, user_dir);
    }
  }
  return user_dir;
}

const char* gen_getuserconfigdir_versioned(char create, char** error) {
  if (error) *error = nullptr;
  if (!versioned_dir) {
    const char* base = gen_getuserconfigdir(create, error);
    char version[16];
    // Major version 6 gives "v6". The longest int, -2147483648, needs 12 characters with the "v"
    // and 13 bytes with the terminator, so 16 are enough.
    gen_snprintf(version, sizeof version, "v%d", gen_major_version());
    if (base) versioned_dir = gen_path_join(base, version);
  }
  // There is no created flag for this level, so gen_mkdir runs on each call with create set.
  if (versioned_dir && create && gen_mkdir(versioned_dir, 0755) != 0) set_error(error, versioned_dir);
  return versioned_dir;
}

void gen_set_user_config_dir(const char* dir) {
  // Null or empty text leaves the current directory in force.
  if (!dir || !*dir) return;
  gen_hook_free(user_dir);
  user_dir = gen_strdup(dir);
  // The versioned directory lies below the user directory, so it has to be rebuilt from the new
  // one.
  forget(&versioned_dir);
  user_dir_created = false;
  user_env_taken = false;
}

// Install directories and the configuration and site caches of types 2 and 3 stay. Clearing
// user_env_taken makes the next lookup read the environment again.
void gen_reset_config_dirs() {
  forget(&user_dir);
  forget(&versioned_dir);
  forget(&config_dirs[4]);
  forget(&site_dirs[4]);
  forget(&target_dir);
  user_dir_created = false;
  user_env_taken = false;
}

int gen_path_usable(const char* path, int mode) {
  return (gen_access(path, mode) == 0 || (mode == 1 && gen_program_exists(path))) ? 1 : 0;
}

char* gen_find_in_install_dirs(const int* types, const char* name, int mode) {
  if (!types || !name) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_candidate(name, mode, accept_usable);
  return try_types(types, gen_getinstalldir, name, mode);
}

// The order is versioned user directory, user directory, install configuration of each type, then
// site defaults of each type. With skip set, only the site defaults are searched.
char* gen_find_config_file(const int* types, char skip, const char* name, int mode) {
  if (!types || !name) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_candidate(name, mode, accept_usable);
  char* found = skip ? nullptr : try_user_dirs(name, mode, accept_usable);
  if (!found && !skip) found = try_types(types, gen_getinstallconfigdir, name, mode);
  return found ? found : try_types(types, gen_getsitedefaultconfigdir, name, mode);
}

char* gen_find_config_file_in(const int* types, const char* dir, char skip, const char* name, int mode) {
  if (!name) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_candidate(name, mode, accept_usable);
  char* found = skip ? nullptr : try_user_dirs(name, mode, accept_usable);
  if (!found) found = try_dir(dir, name, mode, accept_usable);
  // With skip clear, this goes through the user directories once more before the typed ones. Null
  // types end the search with null.
  return found ? found : gen_find_config_file(types, skip, name, mode);
}

// The order is user directories, first, install configuration 4, site defaults 4, second. Skip
// drops the user directories and the install configuration but keeps both lists. The error is set
// to null and gets no text, as nothing is created here.
char* gen_locate_config(const char* name, int mode, char skip, const char* const* first, const char* const* second,
                        char** error) {
  if (error) *error = nullptr;
  if (!name) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_candidate(name, mode, accept_file);
  char* found = skip ? nullptr : try_user_dirs(name, mode, accept_file);
  if (!found) found = try_list(first, name, mode);
  if (!found && !skip) found = try_dir(gen_getinstallconfigdir4(), name, mode, accept_file);
  if (!found) found = try_dir(gen_getsitedefaultconfigdir(4), name, mode, accept_file);
  return found ? found : try_list(second, name, mode);
}

// For dir "d" and name "foo" the choices are d/override/foo.cfg, d/tvn.cfg and d/foo.cfg. The last
// is returned untested, and so is d/tvn.cfg when allow_name is 0, so the result may name a file
// that cannot be read.
char* gen_config_file_path(const char* dir, const char* name, char allow_name, char use_override) {
  if (use_override) {
    char* override_path = with_cfg_ext(gen_path_join3(dir, "override", name));
    if (readable(override_path)) return override_path;
    gen_hook_free(override_path);
  }
  char* default_path = gen_path_join(dir, "tvn.cfg");
  if (readable(default_path) || !allow_name) return default_path;
  gen_hook_free(default_path);
  return with_cfg_ext(gen_path_join(dir, name));
}

char* gen_read_redirect_tools(const char* dir, char ignore_env) {
  char* line = dir ? gen_read_first_line_of(dir, ".redirect_tools", nullptr, nullptr) : nullptr;
  if (!line) return nullptr;
  // The variable replaces the marker's text but not the marker: without a ".redirect_tools" line
  // the function has already returned null.
  const char* env = ignore_env ? nullptr : gen_getenv(gen_redirect_tools_env_name(), nullptr);
  const char* name = env ? env : line;
  // An empty line names no directory, as with ".redirect_host32".
  char* resolved = *name ? gen_path_resolve(dir, name) : nullptr;
  gen_hook_free(line);
  return resolved;
}

const char* gen_redirect_tools_env_name() { return "TVN_REDIRECT_TOOLS_PATH"; }

// Only the host64 candidate is tested; the plain join is returned whether or not the file exists.
char* gen_find_in_installdir(const char* name, const char* dir, char prefer64) {
  if (!dir) dir = gen_getinstalldir(2);
  if (prefer64) {
    char* in_host64 = gen_path_join3(dir, "host64", name);
    if (gen_program_exists(in_host64)) return in_host64;
    gen_hook_free(in_host64);
  }
  return gen_path_join(dir, name);
}

int gen_has_ide_sequence() {
  if (ide_sequence >= 0) return ide_sequence;
  char* dir = gen_find_program_dir(gen_get_program_path(), false, true);
  // Set before the search, so that a missing program directory is remembered as 0.
  ide_sequence = 0;
  if (dir) {
    char* defaults = install_subdir(dir, dir, "defaults", "../src/configuration/defaults");
    char* marker = gen_path_join(defaults, ".ide_sequence");
    ide_sequence = gen_access(marker, 0) == 0 ? 1 : 0;
    gen_hook_free(marker);
    gen_hook_free(defaults);
    gen_hook_free(dir);
  }
  return ide_sequence;
}

char* gen_progdir_file(const char* name) { return gen_path_join(gen_getprogdir(), name); }

const char* gen_get_program_dir() { return gen_getprogdir(); }

const char* gen_getprogpath() {
  // Filled on the first call and kept, so the program name and directory must be set by then;
  // later changes do not reach it.
  static char* path = gen_path_join(gen_getprogdir(), gen_getprogname());
  return path;
}

void gen_indconfig_noop() {}
