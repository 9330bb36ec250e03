#include "gen_tempname.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "gen_envtime.h"
#include "gen_filestat.h"
#include "gen_fileops.h"
#include "gen_format.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "plat_file.h"

GenTempdirFn gen_tempdir_hook = gen_gettempdir;
int (*gen_tempname_getpid)() = gen_getpid;
uint32_t gen_tempname_counter = 0;

namespace {

// The directory found last, and whether it is our copy of a hint.
const char* remembered_dir = nullptr;
bool remembered_owned = false;

// Set only for the time of one gen_tempname_mirrored call.
const char* mirror_dir = nullptr;

// The last resort before the current directory: the system's directory for
// temporary files, which every process finds alike.
constexpr const char* kTempRoot = "/tmp";

// "tv_", 7 pid digits, up to 4 counter digits, '.', NUL.
constexpr const char kTemplate[] = "tv_XXXXXXXxxxx.yyy";
constexpr size_t kTemplateLen = sizeof kTemplate - 1;
constexpr size_t kPidAt = 3;
constexpr size_t kCounterAt = 10;
constexpr int kCounterDigitsMax = 4;

// Names tried by gen_create_tempfile before it gives up.
constexpr int kCreateAttempts = 8;

// Two characters of 36 values each end a short name.
constexpr int kShortNames = 36 * 36;

constexpr char kBase32[] = "0123456789abcdefghijklmnopqrstuv";

const char* skip_dot(const char* s) { return (s && *s == '.') ? s + 1 : s; }

size_t text_length(const char* s) { return s ? std::strlen(s) : 0; }

bool accessible_dir(const char* dir) { return dir && *dir && gen_access_read(dir, 3) == 0; }

// A name under construction: the text up to and including its final '.',
// counter digits written at counter_at, and the longest text it can reach.
struct NameBase {
  char* text;
  size_t counter_at;
  size_t room;
};

NameBase template_base(const char* dir, const char* pid_digits) {
  char* text = gen_path_join(dir, kTemplate);
  size_t start = std::strlen(text) - kTemplateLen;
  std::memcpy(text + start + kPidAt, pid_digits, 7);
  return {text, start + kCounterAt, std::strlen(text)};
}

// The name given by the environment, with room behind it for a counter in
// case that name is taken.
NameBase given_base(const char* dir, const char* given) {
  char* joined = gen_path_join(dir, given);
  size_t n = std::strlen(joined);
  if (n > 0 && joined[n - 1] == '.') --n;
  size_t room = n + kCounterDigitsMax + 1;
  char* text = static_cast<char*>(gen_hook_zalloc(1, room + 1));
  std::memcpy(text, joined, n);
  text[n] = '.';
  gen_hook_free(joined);
  return {text, n, room};
}

void write_counter(NameBase* base, uint32_t value) {
  char* at = base->text + base->counter_at;
  int n = gen_tempname_counter_digits(value, at);
  at[n] = '.';
  at[n + 1] = 0;
}

uint32_t next_counter() {
  if (++gen_tempname_counter > GEN_TEMPNAME_COUNTER_MAX) gen_tempname_counter = 1;
  return gen_tempname_counter;
}

// A caller's buffer and its size in bytes.
struct NameBuffer {
  char* text;
  size_t size;
};

enum class Candidate { free, taken, too_long };

// Writes base + suffix into the buffer when it fits; whether that name is
// free.
Candidate compose(NameBuffer buf, const NameBase& base, const char* suffix) {
  size_t n = std::strlen(base.text), m = text_length(suffix);
  if (n + m + 1 > buf.size) return Candidate::too_long;
  std::memcpy(buf.text, base.text, n);
  if (m) std::memcpy(buf.text + n, suffix, m);
  buf.text[n + m] = 0;
  return gen_path_exists(buf.text) ? Candidate::taken : Candidate::free;
}

// The last character of a short name: a to z, then 0 to 9. False on a
// carry out of '9' (the character is then back at 'a').
bool advance_short(char* c) {
  if (*c == 'z') {
    *c = '0';
  } else if (*c == '9') {
    *c = 'a';
    return false;
  } else {
    ++*c;
  }
  return true;
}

// Fills the trailing "XXXXXX" with letters and digits; false (EINVAL) when
// the template does not end in them.
bool fill_placeholders(char* templ) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t calls = 0;
  size_t n = std::strlen(templ);
  if (n < 6 || std::strspn(templ + n - 6, "X") != 6) {
    errno = EINVAL;
    return false;
  }
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= (static_cast<uint64_t>(gen_getpid()) << 32) + (++calls * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  for (size_t i = n - 6; i < n; ++i, x /= 36) templ[i] = kChars[x % 36];
  return true;
}

}  // namespace

const char* gen_gettempdir(const char* hint) {
  if (remembered_dir && !hint) return remembered_dir;
  if (remembered_owned) gen_hook_free(const_cast<char*>(remembered_dir));
  remembered_dir = nullptr;
  remembered_owned = false;
  const char* tmp = gen_getenv("TMP", nullptr);
  const char* temp = gen_getenv("TEMP", nullptr);
  if (accessible_dir(tmp)) {
    remembered_dir = tmp;
  } else if (accessible_dir(temp)) {
    remembered_dir = temp;
  } else if (accessible_dir(hint)) {
    remembered_dir = gen_strdup(hint);
    remembered_owned = true;
  } else if (V_raw_access(kTempRoot, 0) == 0) {
    remembered_dir = kTempRoot;
  } else {
    remembered_dir = ".";
  }
  return remembered_dir;
}

void gen_tempname_pid_digits(uint32_t pid, char* out) {
  for (int i = 0; i < 7; ++i) out[i] = kBase32[(pid >> (30 - 5 * i)) & 31];
}

int gen_tempname_counter_digits(uint32_t value, char* out) {
  char digits[8];
  int n = 0;
  for (; value != 0; value >>= 5) digits[n++] = kBase32[value & 31];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

char* gen_tempname(const char* dir, char* buf1, size_t size1, const char* suffix1, char* buf2, size_t size2,
                   const char* suffix2, char* buf3, size_t size3, const char* suffix3) {
  suffix1 = skip_dot(suffix1);
  suffix2 = skip_dot(suffix2);
  suffix3 = skip_dot(suffix3);
  const char* given = gen_getenv("BUILDER_TEMPORARY_NAME", nullptr);
  char pid_digits[7];
  gen_tempname_pid_digits(static_cast<uint32_t>(gen_tempname_getpid()), pid_digits);
  NameBase base = given ? given_base(dir, given) : template_base(dir, pid_digits);
  NameBase mirror = base;
  if (mirror_dir) mirror = given ? given_base(mirror_dir, given) : template_base(mirror_dir, pid_digits);
  bool own_buf1 = !buf1;
  if (own_buf1) {
    size1 = base.room + text_length(suffix1) + 5;
    buf1 = static_cast<char*>(gen_hook_zalloc(1, size1));
  }
  const NameBuffer names[3] = {{buf1, size1}, {buf2, size2}, {buf3, size3}};

  bool settled1 = false, settled2 = !buf2, settled3 = !buf3;
  bool fits = true;
  bool count = !given;
  // Settles one name; false when the search must go on (or end, when the
  // name cannot fit its buffer).
  auto settle = [&](bool* settled, int which, const NameBase& from, const char* suffix) {
    if (*settled) return true;
    Candidate c = compose(names[which], from, suffix);
    fits = c != Candidate::too_long;
    return *settled = c == Candidate::free;
  };
  for (uint32_t steps = 0; fits; count = true) {
    if (count) {
      if (steps++ == GEN_TEMPNAME_COUNTER_MAX) break;
      uint32_t value = next_counter();
      write_counter(&base, value);
      if (mirror.text != base.text) write_counter(&mirror, value);
    }
    if (!settle(&settled1, 0, base, suffix1)) continue;
    if (!settle(&settled2, 1, mirror, suffix2)) {
      // A mirrored name must be free in both directories: both move on.
      if (mirror_dir) settled1 = false;
      continue;
    }
    if (!settle(&settled3, 2, base, suffix3)) continue;
    break;
  }

  if (mirror.text != base.text) gen_hook_free(mirror.text);
  gen_hook_free(base.text);
  mirror_dir = nullptr;
  if (settled1 && fits) return buf1;
  if (own_buf1) gen_hook_free(buf1);
  return nullptr;
}

char* gen_tempname_hooked(const char* dir, char* buf1, size_t size1, const char* suffix1, char* buf2, size_t size2,
                          const char* suffix2, char* buf3, size_t size3, const char* suffix3) {
  return gen_tempname(gen_tempdir_hook(dir), buf1, size1, suffix1, buf2, size2, suffix2, buf3, size3, suffix3);
}

char* gen_tempname_in(const char* dir, char* buf, size_t size, const char* suffix) {
  return gen_tempname_hooked(dir, buf, size, suffix, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

char* gen_tempname_mirrored(const char* dir, char* buf, size_t size, const char* suffix, const char* mirror,
                            const char* suffix2) {
  // The discarded mirror name needs room for the mirror directory, the
  // longest base name and the suffix.
  size_t name_room = std::max(kTemplateLen, text_length(gen_getenv("BUILDER_TEMPORARY_NAME", nullptr)));
  size_t room =
      std::max<size_t>(4096, text_length(mirror) + 1 + name_room + kCounterDigitsMax + 2 + text_length(suffix2) + 1);
  char* scratch = static_cast<char*>(gen_hook_zalloc(1, room));
  mirror_dir = mirror;
  char* r = gen_tempname_hooked(dir, buf, size, suffix, scratch, room, suffix2, nullptr, 0, nullptr);
  gen_hook_free(scratch);
  return r;
}

char* gen_tempname_near(const char* path, const char* suffix) {
  if (!path) return gen_tempname_hooked(nullptr, nullptr, 0, suffix, nullptr, 0, nullptr, nullptr, 0, nullptr);
  char* dir = gen_dirname(path);
  char* r = gen_tempname(dir ? dir : ".", nullptr, 0, suffix, nullptr, 0, nullptr, nullptr, 0, nullptr);
  gen_hook_free(dir);
  return r;
}

char* gen_temp_name_pid(const char* hint) {
  char leaf[16];
  gen_snprintf(leaf, sizeof leaf, "tv%04Xaa", static_cast<unsigned>(gen_tempname_getpid()) & 0xFFFFu);
  char* name = gen_path_join(gen_tempdir_hook(hint), leaf);
  size_t n = std::strlen(name);
  for (;;) {
    // A link counts as taken even when it points nowhere: its name cannot be
    // made anew.
    PlatStat st;
    if (plat_lstat(name, &st) != 0) return name;
    if (!advance_short(&name[n - 1]) && !advance_short(&name[n - 2])) break;
  }
  gen_hook_free(name);
  return nullptr;
}

char* gen_make_temp_dir(const char* hint, int mode) {
  // A name found free may be taken before the directory is made: then the
  // search runs again and finds the next one.
  for (int tries = 0; tries < kShortNames; ++tries) {
    char* name = gen_temp_name_pid(hint);
    if (!name || plat_mkdir_mode(name, static_cast<unsigned>(mode)) == 0) return name;
    int err = errno;
    gen_hook_free(name);
    if (err != EEXIST) return nullptr;
  }
  return nullptr;
}

int gen_create_tempfile(const char* path, const char* suffix, char** name_out) {
  *name_out = nullptr;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    char* name = gen_tempname_near(path, suffix);
    if (!name) return -1;
    int fd = gen_open(name, PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_EXCL | PLAT_O_NOFOLLOW | PLAT_O_BINARY, 0600);
    if (fd >= 0) {
      // The mode is 0600 whatever the umask leaves of it.
      plat_fchmod(fd, 0600);
      *name_out = name;
      return fd;
    }
    int err = errno;
    gen_hook_free(name);
    errno = err;
    if (err != EEXIST) return -1;
  }
  return -1;
}

int gen_mkstemp(char* templ) {
  if (!templ) return -1;
  char* copy = gen_strdup(templ);
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if (!fill_placeholders(templ)) break;
    fd = V_raw_open(templ, PLAT_O_CREAT | PLAT_O_EXCL | PLAT_O_RDWR | PLAT_O_BINARY, 0600);
    if (fd < 0) std::strcpy(templ, copy);
  }
  gen_hook_free(copy);
  return fd;
}

FILE* gen_mkstemp_stream(char* templ, const char* mode) {
  int fd = gen_mkstemp(templ);
  if (fd < 0) return nullptr;
  FILE* f = plat_fdopen(fd, mode);
  if (!f) {
    int err = errno;
    plat_close(fd);
    V_raw_unlink(templ);
    errno = err;
  }
  return f;
}
