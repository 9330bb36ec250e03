/*
 * Answers questions about the running process by asking the environment and the platform layer,
 * and keeps many of the answers in file-level variables. Program search feeds the program
 * directory, which in turn feeds the source-tree test, the "PATH" update and the last-resort home
 * directory. gen_fullpath and gen_path_resolve turn user-supplied paths into normalised or joined
 * ones using the home and current directories. The caches have no locking, and a cached pointer
 * belongs to this code, while the char* results are new blocks for the caller. Set the program
 * directory before asking the cached source-tree questions, because gen_setprogdir does not reset
 * their answers.
 */
#include "gen_progenv.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "gen_envtime.h"
#include "gen_filecontents.h"
#include "gen_fileops.h"
#include "gen_filestat.h"
#include "gen_format.h"
#include "gen_path.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_compat.h"
#include "plat_env.h"
#include "plat_file.h"


namespace {

constexpr size_t kUserNameBytes = 257;
constexpr size_t kSpecialFolderBytes = 4096;
constexpr size_t kRawHostBytes = 256;
constexpr size_t kHostBytes = 1024;
constexpr int kAppDataFolder = 26;

char* prog_dir = nullptr;
// Limits the warning to one per process, although a failed lookup is tried again on each call.
bool prog_dir_warned = false;
// -1 means not asked yet; afterwards this holds the 0 or 1 that gen_is_source_tree gave.
int progdir_source_tree = -1;
int in_source_tree = -1;
char* user_name_block = nullptr;
const char* home_dir = nullptr;
char special_folder[kSpecialFolderBytes];
const char* home_value = nullptr;
char raw_host[kRawHostBytes];
char host[kHostBytes];
char* os_version_slots[2];

// Accepts "~", "~/x" and "~\x" but not "~bob", which is treated as an ordinary name.
bool is_tilde_form(const char* path) { return path[0] == '~' && (path[1] == 0 || gen_is_sep(path[1])); }

char* normalized_copy(const char* path) {
  char* copy = gen_strdup(path);
  gen_path_normalize(copy);
  return copy;
}

// The name joined to each entry of "PATH" in order (an empty entry gives the
// bare name); the first that is an existing program.
char* search_path_variable(const char* name) {
  const char* list = gen_getenv("PATH", nullptr);
  if (!list) return nullptr;
  const char sep = plat_path_list_separator();
  for (const char* p = list;;) {
    const char* end = std::strchr(p, sep);
    // The last entry has no separator after it, so its length runs to the end of the list.
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    char* dir = gen_strndup(p, static_cast<int64_t>(n));
    char* candidate = gen_path_join(dir, name);
    gen_hook_free(dir);
    if (gen_program_exists(candidate)) return candidate;
    gen_hook_free(candidate);
    // Tested only after the entry was tried, so the last entry is searched too.
    if (!end) return nullptr;
    p = end + 1;
  }
}

// The candidate with its directory in the system's full form.
char* os_form_of(char* candidate) {
  // Takes over candidate and frees it. A candidate without a directory part is placed in the full
  // form of ".".
  char* dir = gen_dirname(candidate);
  char* full_dir = gen_os_fullpath(dir ? dir : ".");
  char* result = gen_path_join(full_dir, gen_basename(candidate));
  gen_hook_free(dir);
  gen_hook_free(full_dir);
  // Freed last, because both the directory and the base name are taken from it.
  gen_hook_free(candidate);
  return result;
}

bool usable_dir(const char* dir) { return dir && *dir && gen_isdir(dir) == 1; }

// A directory that already exists counts as success, so mkdir runs only when it is needed.
bool make_dir(const char* dir) { return gen_isdir(dir) == 1 || gen_mkdir(dir, 0755) == 0; }

// Last resort for a home: "../Users/<user or default>" beside the program.
char* users_dir_home() {
  const char* progdir = gen_getprogdir();
  if (!progdir) return nullptr;
  char* users = gen_path_join_rel(progdir, "../Users");
  char* user = gen_getusername();
  // Without a "Users" directory there is nothing to build on, so dir stays null and the function
  // ends up returning null.
  char* dir = make_dir(users) ? gen_path_join(users, user ? user : "default") : nullptr;
  gen_hook_free(users);
  gen_hook_free(user);
  if (dir && make_dir(dir)) return dir;
  gen_hook_free(dir);
  return nullptr;
}

// Tries the sources in a fixed order and returns the first that names an existing directory; only
// users_dir_home creates directories itself.
const char* find_home_dir() {
  const char* app_data = gen_getenv("APPDATA", nullptr);
  if (gen_os_is_xp_or_later() && usable_dir(app_data)) return app_data;
  // The text lands in a static buffer, so the returned pointer stays valid after this function
  // ends.
  if (plat_special_folder(kAppDataFolder, true, special_folder, sizeof special_folder) &&
      usable_dir(special_folder)) {
    return special_folder;
  }
  // The item-list route to the same folder is a shell function that is not
  // offered here; its lookup answers null and the step is skipped.
  plat_system_function("SHELL32", "SHGetSpecialFolderLocation");
  const char* profile = gen_getenv("USERPROFILE", nullptr);
  if (usable_dir(profile)) return profile;
  return users_dir_home();
}

// Major version 4 needs the platform id to tell its names apart; for 5 and 6 the minor number
// indexes a table, and the bound checks keep it inside. For example, 5.1 gives five[1], "XP", and
// 6.2 gives null.
const char* version_name(uint32_t platform_id, uint32_t major, uint32_t minor) {
  if (major == 4) {
    if (platform_id == 1) return minor == 0 ? "95" : "98";
    return platform_id == 2 ? "NT" : nullptr;
  }
  static const char* const five[] = {"2000", "XP", "Server2003"};
  if (major == 5 && minor < 3) return five[minor];
  static const char* const six[] = {"Vista", "7"};
  if (major == 6 && minor < 2) return six[minor];
  return nullptr;
}

}  // namespace

int gen_program_exists(const char* name) {
  if (gen_exe_exists(name) == 1) return 1;
  // The fallback accepts a name without an extension only when something exists there and it is
  // not a directory.
  return (name && !gen_path_ext(name) && gen_isdir(name) == 0 && gen_path_exists(name)) ? 1 : 0;
}

const char* gen_getprogdir() {
  if (prog_dir) return prog_dir;
  // try_progdir must be false here: with true, gen_find_in_path would call back into this function
  // while prog_dir is still null, and the recursion would not end.
  prog_dir = gen_find_program_dir(gen_get_program_path(), false, true);
  if (!prog_dir && !prog_dir_warned) {
    prog_dir_warned = true;
    const char* path = gen_get_program_path();
    gen_warning("gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] value",
                path ? path : "(null)");
  }
  return prog_dir;
}

const char* gen_setprogdir(const char* dir) {
  // Pointers handed out earlier by gen_getprogdir end here, so callers should ask again after a
  // change.
  gen_hook_free(prog_dir);
  prog_dir = gen_os_fullpath(dir);
  return prog_dir;
}

char* gen_find_in_path(const char* name, bool try_progdir, bool os_form) {
  if (!name) return nullptr;
  char* candidate = nullptr;
  // A name with a directory part is never searched for: it is resolved by gen_fullpath and must
  // exist there.
  if (!gen_is_bare_name(name)) {
    candidate = gen_fullpath(name);
    if (!gen_program_exists(candidate)) {
      gen_hook_free(candidate);
      return nullptr;
    }
  } else {
    const char* progdir = try_progdir ? gen_getprogdir() : nullptr;
    if (progdir) {
      char* in_progdir = gen_path_join(progdir, name);
      // A hit in the program directory wins over "PATH" and is returned as joined, without the
      // os_form step.
      if (gen_program_exists(in_progdir)) return in_progdir;
      gen_hook_free(in_progdir);
    }
    candidate = search_path_variable(name);
  }
  return (candidate && os_form) ? os_form_of(candidate) : candidate;
}

char* gen_find_program_dir(const char* name, bool try_progdir, bool os_form) {
  char* found = gen_find_in_path(name, try_progdir, os_form);
  char* dir = gen_dirname(found);
  gen_hook_free(found);
  return dir;
}

char* gen_read_redirect(const char* dir, const char* marker) {
  // The marker's first line is the target; a relative one is taken from dir, not from the current
  // directory.
  char* line = gen_read_first_line_of(dir, marker, nullptr, nullptr);
  // An empty line names no directory: it redirects nowhere.
  char* resolved = (line && *line) ? gen_path_resolve(dir, line) : nullptr;
  gen_hook_free(line);
  return resolved;
}

void gen_prepend_progdir_to_path() {
  const char* progdir = gen_getprogdir();
  if (!progdir) return;
  const char* old = gen_getenv("PATH", nullptr);
  // Going in front makes the program's own directory the first one searched. With ':' as
  // separator, "/opt/p" and "/usr/bin" give "/opt/p:/usr/bin".
  char* value = old ? gen_strjoin_char(progdir, plat_path_list_separator(), old) : gen_strdup(progdir);
  gen_setenv("PATH", value);
  gen_hook_free(value);
}

char* gen_executable_path() {
  size_t size = 261;
  for (;;) {
    char* block = static_cast<char*>(gen_hook_zalloc(size, 1));
    size_t n = plat_exe_path(block, size);
    if (n == 0) {
      gen_hook_free(block);
      return nullptr;
    }
    // A length below size means that the text and its terminator fitted. Otherwise n is taken as
    // the needed length: 300 against 261 leads to a second try with 301 bytes.
    if (n < size) return block;
    gen_hook_free(block);
    size = n + 1;
  }
}

int gen_is_source_tree(const char* dir) {
  if (!dir || !*dir) return 0;
  // A redirect file moves the test to the directory it names; without one, dir itself is tested.
  char* redirect = gen_read_redirect(dir, ".redirect_host32");
  const char* d = redirect ? redirect : dir;
  // A build directory lacks "target" and "defaults" of its own but has both source directories
  // under a neighbouring "src".
  int result = gen_isdir_in(d, "target") != 1 && gen_isdir_in(d, "defaults") != 1 &&
               gen_isdir_in(d, "../src/target") == 1 && gen_isdir_in(d, "../src/configuration") == 1;
  gen_hook_free(redirect);
  return result;
}

int gen_dir_is_source_tree(const char* dir) { return gen_is_source_tree(dir); }

int gen_in_source_tree() {
  if (in_source_tree < 0) in_source_tree = gen_is_source_tree(gen_getprogdir());
  return in_source_tree;
}

int gen_progdir_is_source_tree() {
  if (progdir_source_tree < 0) progdir_source_tree = gen_is_source_tree(gen_getprogdir());
  return progdir_source_tree;
}

char* gen_getusername() {
  if (!user_name_block) {
    user_name_block = static_cast<char*>(gen_hook_zalloc(kUserNameBytes, 1));
    if (!plat_username(user_name_block, kUserNameBytes) || !user_name_block[0]) {
      // Dropping the block puts the cache back to empty, so a later call asks the platform again.
      gen_free_and_null(reinterpret_cast<void**>(&user_name_block));
      return nullptr;
    }
  }
  return gen_strdup(user_name_block);
}

// Rotates the hash left by 7 bits and XORs in the next byte. "ab" goes from 0x61 to 0x3080 ^ 0x62
// = 0x30e2. Reading bytes as unsigned keeps values above 127 from being sign-extended into the
// upper bits.
uint32_t gen_strhash_rot7(const char* text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h = ((h << 7) | (h >> 25)) ^ *p;
  }
  return h;
}

char* gen_hashed_name(const char* text, int n, bool hash_tail) {
  if (n <= 9 || !text) return nullptr;
  // The n bytes hold 8 hash digits, up to n - 9 characters and the terminator. With n = 64, 55
  // characters are kept, so a 60-character text loses its first 5.
  size_t keep = static_cast<size_t>(n - 9);
  size_t length = std::strlen(text);
  const char* tail = length > keep ? text + (length - keep) : text;
  char* result = static_cast<char*>(gen_hook_zalloc(static_cast<uint64_t>(n), 1));
  gen_snprintf(result, static_cast<size_t>(n), "%08x%s", gen_strhash_rot7(hash_tail ? tail : text), tail);
  // Replaces characters that would split the result as a path. The hash was taken before this, so
  // "a/b" and "a@b" still get different names.
  for (char* p = result; *p; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') *p = '@';
  }
  return result;
}

// Both the hash and the visible part come from the last 55 characters, so texts that differ only
// before them share a name.
char* gen_hashed_name64(const char* text) { return gen_hashed_name(text, 64, true); }

const char* gen_gethostname_raw() {
  // An empty buffer means not known yet, so a failed lookup is repeated. The socket library is
  // started only for the duration of the call.
  if (!raw_host[0]) {
    plat_sockets_startup(1, 1);
    plat_gethostname(raw_host, sizeof raw_host);
    plat_sockets_cleanup();
  }
  return raw_host;
}

const char* gen_gethostname(bool use_cache) {
  // Passing false for use_cache rebuilds this buffer, but still from the raw name that
  // gen_gethostname_raw keeps.
  if (use_cache && host[0]) return host;
  const char* raw = gen_gethostname_raw();
  if (!raw[0]) return nullptr;
  gen_snprintf(host, sizeof host, "%s", raw);
  char official[kHostBytes];
  // A name with a dot is taken as already complete; only a short one is replaced by the official
  // name, if that can be had.
  if (!std::strchr(host, '.') && plat_official_host_name(host, official, sizeof official)) {
    gen_snprintf(host, sizeof host, "%s", official);
  }
  return host;
}

char* gen_os_version_text(uint32_t platform_id, uint32_t major, uint32_t minor, const char* service_pack) {
  const char* name = version_name(platform_id, major, minor);
  char* text = gen_strdup("Windows");
  // Parts that are unknown or empty are left out: platform 2, version 5.1 and "SP2" give "Windows
  // XP SP2", while an unknown version gives just "Windows".
  if (name) text = gen_strjoin_char_free(text, ' ', name);
  if (service_pack && *service_pack) text = gen_strjoin_char_free(text, ' ', service_pack);
  return text;
}

const char* gen_os_version_name(int slot) {
  if (slot != 0 && slot != 1) return nullptr;
  if (!os_version_slots[slot]) {
    uint32_t platform_id = 0, major = 0, minor = 0;
    os_version_slots[slot] = plat_os_version(&platform_id, &major, &minor)
                                 ? gen_os_version_text(platform_id, major, minor, nullptr)
                                 : gen_strdup("Windows");
  }
  return os_version_slots[slot];
}

const char* gen_gethomedir() {
  // A null result is not kept as an answer, so the whole search runs again on the next call.
  if (!home_dir) home_dir = find_home_dir();
  return home_dir;
}

const char* gen_gethome() {
  if (!home_value) home_value = gen_getenv("HOME", nullptr);
  return home_value;
}

const char* gen_getcwd() {
  // The platform is asked only while the cache is empty, so a directory change shows up here only
  // if the cache is updated too.
  if (!*gen_cwd_cache()) {
    std::string dir = plat_current_dir();
    if (dir.empty()) gen_fatal(1, "Could not get current working directory.");
    gen_cwd_cache_set(dir.c_str());
  }
  return gen_cwd_cache();
}

const char* gen_dot_dir() { return "."; }

char* gen_fullpath(const char* path) {
  if (!path) return nullptr;
  // Empty texts and URLs are copied unchanged, as normalising would alter a URL's double slashes.
  if (!*path || gen_is_url(path)) return gen_strdup(path);
  const char* home = gen_gethome();
  if (is_tilde_form(path) && home) {
    // Skips every separator after the tilde so the rest joins as a relative name: with home
    // "/home/u", "~//src" joins "src" to it, and "~/" gives the home itself.
    const char* rest = path + 1;
    while (gen_is_sep(*rest)) ++rest;
    return *rest ? gen_path_join(home, rest) : normalized_copy(home);
  }
  if (!gen_path_is_absolute(path)) return gen_path_join(gen_getcwd(), path);
  return normalized_copy(path);
}

char* gen_path_resolve(const char* dir, const char* path) {
  if (!path) return nullptr;
  if (!*path) return gen_strdup("");
  // A tilde path refers to the home directory, so it is not joined to dir.
  if (!dir || is_tilde_form(path)) return gen_fullpath(path);
  if (!gen_path_is_absolute(path)) return gen_path_join(dir, path);
  return normalized_copy(path);
}

bool gen_path_within(const char* path, const char* dir) {
  if (!path || !dir) return false;
  if (std::strcmp(path, dir) == 0) return true;
  char* p = normalized_copy(path);
  char* d = normalized_copy(dir);
  for (char* s : {p, d}) {
    size_t n = std::strlen(s);
    // Stripping a volume root would turn it into a different path, so it keeps its separator.
    if (gen_is_volume_root(s, static_cast<int>(n))) continue;
    while (n > 1 && gen_is_sep(s[n - 1])) s[--n] = 0;
  }
  // A root ("/", a volume root) keeps its separator and holds everything
  // below it.
  size_t dn = std::strlen(d);
  // A matching prefix must end at a component boundary. With "/a/b" as d, "/a/b/c" has a separator
  // at index 4 and is inside, while "/a/bc" has 'c' there and is not.
  bool within = dn > 0 && gen_strcaseprefix(p, d) && (dn == 1 || gen_is_sep(d[dn - 1]) || p[dn] == 0 || gen_is_sep(p[dn]));
  gen_hook_free(p);
  gen_hook_free(d);
  return within;
}

// The result points at the end of the element and serves as list for the next call, until null is
// returned. Runs of ';' are skipped, so ";;a;b" yields "a", then "b".
const char* gen_next_path_element(const char* list, char* buffer, int n) {
  if (!list || !buffer) return nullptr;
  while (*list == ';') ++list;
  const char* end = list;
  while (*end && *end != ';') ++end;
  if (end == list) return nullptr;
  size_t length = static_cast<size_t>(end - list);
  // A long element is cut to n characters, but the returned pointer still passes all of it, so the
  // remainder does not appear as another element.
  size_t copied = n > 0 ? (length < static_cast<size_t>(n) ? length : static_cast<size_t>(n)) : 0;
  std::memcpy(buffer, list, copied);
  buffer[copied] = 0;
  return end;
}

int gen_move_file_transacted(const char* from, const char* to) {
  // The kernel transaction functions are looked up by name once; this
  // platform offers none of them, so the move is always the plain one.
  static bool looked_up = false;
  if (gen_os_is_vista_or_later() && !looked_up) {
    looked_up = true;
    plat_system_function("KtmW32", "CreateTransaction");
    plat_system_function("KtmW32", "CommitTransaction");
    plat_system_function("Kernel32", "MoveFileTransactedA");
  }
  return gen_move_file(from, to);
}
