#include "indgensys.h"

#include <cstdio>
#include <cstdlib>

#include "gen_envtime.h"
#include "gen_filecontents.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "gen_switch.h"
#include "gen_tempname.h"
#include "gen_vpfile.h"
#include "genout.h"
#include "indgen.h"
#include "plat_error.h"
#include "plat_file.h"
#include "plat_sys.h"
#include "plat_time.h"
#include "plat_wait.h"

GSWITCH_DEFINE(HostProcessorsEnvVariable, true);

namespace {

constexpr const char* kRemoveMarker = "-remove_atatfile";

GenPathHash path_hash_record;

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Cuts text into its lines in place (each run of line ends ends one line,
// and a last line without one is a line too, so that no argument written
// there is lost); the starts of the lines go to lines, which has room for
// count_lines of them.
int cut_lines(char* text, char** lines) {
  int n = 0;
  char* start = text;
  for (char* p = text; *p;) {
    if (!is_line_end(*p)) {
      ++p;
      continue;
    }
    lines[n++] = start;
    while (is_line_end(*p)) *p++ = '\0';
    start = p;
  }
  if (*start) lines[n++] = start;
  return n;
}

int count_lines(const char* text) {
  int n = 0;
  const char* p = text;
  for (; *p; ++p) n += is_line_end(*p) && !is_line_end(p[1]);
  return n + (p > text && !is_line_end(p[-1]) ? 1 : 0);
}

// Copies the arguments, dropping and noting the marker; returns the new
// write position.
int copy_arguments(char** out, int at, char** from, int n, bool* remove) {
  for (int i = 0; i < n; ++i) {
    if (gen_streq(from[i], kRemoveMarker))
      *remove = true;
    else
      out[at++] = from[i];
  }
  return at;
}

}  // namespace

int gen_set_idle_priority(int idle) { return plat_set_idle_priority(idle > 0) ? 1 : 0; }

unsigned gen_select_read_wait(unsigned ms, int count, const int* sockets) {
  int fds[64];
  int n = 0;
  for (int i = 0; i < count && n < 64; ++i)
    if (sockets[i] != -1) fds[n++] = sockets[i];
  if (n == 0) {
    gen_sleep_ms(static_cast<int>(ms));
    return ms;
  }
  uint32_t start = plat_tick_msecs();
  if (plat_wait_readable(fds, n, ms) == 0) return ms;
  uint32_t passed = plat_tick_msecs() - start;
  return passed < 1 ? 1 : (passed > ms ? ms : passed);
}

int gen_truncate(const char* path, int size) {
  int fd = V_raw_open(path, PLAT_O_RDWR, 0);
  if (fd < 0) return -1;
  int result = gen_ftruncate(fd, size);
  plat_close(fd);
  return result;
}

int gen_ftruncate(int fd, int size) { return plat_ftruncate(fd, size); }

GenPathHash* gen_path_hash3(const char* path) {
  char* full = path ? gen_fullpath(path) : nullptr;
  if (!full) return nullptr;
  uint32_t a = 0, b = 0, c = 0;
  int i = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(full); *p; ++p, ++i) {
    if (i < 15) a = a * 47u + *p;
    b = b * 53u + *p;
    c = c * 97u + *p;
  }
  gen_hook_free(full);
  path_hash_record = GenPathHash{static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c)};
  return &path_hash_record;
}

GenPathHash* gen_path_hash(const char* path) { return gen_path_hash3(path); }

GenPathHash* gen_path_hash_copy(const GenPathHash* record) {
  return record ? static_cast<GenPathHash*>(gen_memdup(record, sizeof *record)) : nullptr;
}

int gen_path_hash_equal(const GenPathHash* a, const GenPathHash* b) {
  return a && b && a->a == b->a && a->b == b->b && a->c == b->c;
}

uint64_t gen_disk_free_bytes(const char* path) {
  uint64_t bytes = 0;
  return plat_disk_free_bytes(path, &bytes) ? bytes : 0;
}

uint64_t gen_total_physical_memory() { return plat_physical_memory(); }

int gen_num_host_processors() {
  const char* value = GSWITCH_IS_ON(HostProcessorsEnvVariable) ? gen_getenv_opt("TVN_NUM_HOST_PROCESSORS") : nullptr;
  long n = value ? std::strtol(value, nullptr, 0) : 0;
  return n > 0 && n <= INT32_MAX ? static_cast<int>(n) : plat_processor_count();
}

int gen_is_mvfs(const char* path) {
  char* full = path ? gen_fullpath(path) : nullptr;
  bool usable = full && gen_strlen(full) <= 1024 && *gen_basename(full);
  // Drive and UNC roots never reach the system here, so only a path of
  // the system's own form can lie on such a volume.
  char name[64];
  bool mvfs = usable && full[0] == '/' && plat_file_system_name(full, name, sizeof name) &&
              gen_strcasecmp(name, "MVFS") == 0;
  gen_hook_free(full);
  return mvfs ? 1 : 0;
}

void gen_set_cpu_time_limit(uint64_t seconds) {
  if (!plat_set_cpu_time_limit(seconds))
    gen_fatal(1, "could not set information of job object: %d", static_cast<int>(plat_get_last_error()));
}

char** gen_splice_atfile(const char* file, char** argv, int* index, int* count) {
  void* block = nullptr;
  if (gen_read_whole_file(file, &block, nullptr) != 0 || !block) return nullptr;
  char* text = static_cast<char*>(block);
  int counted = count_lines(text);
  char** lines = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(counted) + 1, sizeof(char*)));
  int n_lines = cut_lines(text, lines);
  char** out = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(*count) + n_lines + 1, sizeof(char*)));
  bool remove = false;
  int at = copy_arguments(out, 0, argv, *index, &remove);
  int before = at;
  for (int i = 0; i < n_lines; ++i) {
    char* line = lines[i];
    while (gen_isspace(static_cast<unsigned char>(*line))) ++line;
    if (!*line) continue;
    if (gen_streq(line, kRemoveMarker))
      remove = true;
    else
      out[at++] = line;
  }
  int written = at - before;
  at = copy_arguments(out, at, argv + *index + 1, *count - *index - 1, &remove);
  gen_hook_free(lines);
  if (remove) gen_unlink(file);
  *index = before + written - 1;
  *count = at;
  return out;
}

char** gen_expand_atfiles(char** argv, int argc, int* new_count) {
  char** current = argv;
  *new_count = argc;
  for (int i = 1; i < *new_count; ++i) {
    if (!gen_strprefix(current[i], "@@")) continue;
    char** expanded = gen_splice_atfile(current[i] + 2, current, &i, new_count);
    if (!expanded) continue;
    if (current != argv) gen_hook_free(current);
    current = expanded;
  }
  return current;
}

void gen_make_atfile(char** argv, int limit) {
  int64_t total = 0;
  for (char** arg = argv; *arg; ++arg) total += gen_strlen(*arg) + 1;
  // An empty list has no room for the "@@" entry and its terminator.
  if (total < limit || !argv[0]) return;
  // A new private file in the temporary directory, never one planted at a
  // name that can be foreseen.
  char* name = nullptr;
  int fd = gen_create_tempfile(nullptr, "tmp", &name);
  if (fd < 0) {
    // The message names the file that could not be made, when a name can be
    // had at all.
    name = gen_tempname_near(nullptr, "tmp");
    if (!name) gen_fatal(1, "Can't even make a name for @@file\n");
    gen_fatal(1, "Can't open %s for writing\n", name);
  }
  FILE* file = plat_fdopen(fd, "w");
  if (!file) gen_fatal(1, "Can't open %s for writing\n", name);
  gen_fprintf(file, "%s\n", kRemoveMarker);
  for (char** arg = argv; *arg; ++arg) gen_fprintf(file, "%s\n", *arg);
  gen_fclose(file);
  argv[0] = gen_strcat_new("@@", name);
  argv[1] = nullptr;
  gen_hook_free(name);
}

void* gen_noop_ptr(void* p) { return p; }
uint32_t gen_u32_identity(uint32_t value) { return value; }
int gen_stub_zero() { return 0; }
