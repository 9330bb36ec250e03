#include "gen_envtime.h"

#include <climits>
#include <cstring>

#include "indgen.h"
#include "plat_env.h"
#include "plat_proc.h"
#include "plat_time.h"

namespace {

// The system version, asked once: ok is 0 when the query failed.
struct OsVersion {
  bool ok;
  uint32_t platform_id;
  uint32_t major;
  uint32_t minor;
};

const OsVersion& os_version() {
  static const OsVersion v = [] {
    OsVersion r{};
    r.ok = plat_os_version(&r.platform_id, &r.major, &r.minor);
    return r;
  }();
  return v;
}

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;

// NT family at the given version or later, or a newer platform id.
int nt_at_least(uint32_t major, uint32_t minor) {
  const OsVersion& v = os_version();
  if (!v.ok) return 0;
  if (v.platform_id > kPlatformNt) return 1;
  if (v.platform_id != kPlatformNt) return 0;
  return (v.major > major || (v.major == major && v.minor >= minor)) ? 1 : 0;
}

}  // namespace

int gen_sleep(int seconds) {
  // Long sleeps go in whole chunks so that the millisecond count fits an int.
  constexpr int kChunkSeconds = INT_MAX / 1000;
  for (; seconds > kChunkSeconds; seconds -= kChunkSeconds) plat_sleep_ms(kChunkSeconds * 1000);
  plat_sleep_ms(seconds > 0 ? seconds * 1000 : 0);
  return 0;
}

void gen_sleep_ms(int milliseconds) { plat_sleep_ms(milliseconds); }

int gen_yield() {
  plat_yield();
  return 0;
}

int gen_getpid() { return plat_getpid(); }

int gen_process_alive(int pid) { return plat_process_alive(pid); }

const char* gen_getenv(const char* name, const char* default_value) {
  const char* v = name ? plat_getenv(name) : nullptr;
  return (v && *v) ? v : default_value;
}

const char* gen_getenv_opt(const char* name) {
  if (!name || !*name) return nullptr;
  return gen_getenv(name, nullptr);
}

// The environment's own copy, so that setting a name again (each repeated
// switch argument does) leaves nothing behind, while texts read before stay
// readable.
int gen_setenv(const char* name, const char* value) {
  if (!name || !*name) return 0;
  return plat_setenv(name, value ? value : "") ? 1 : 0;
}

int gen_os_is_win98_or_me() {
  const OsVersion& v = os_version();
  return (v.ok && v.platform_id == kPlatformWin9x && v.major == 4 && v.minor != 0) ? 1 : 0;
}

int gen_os_is_xp_or_later() { return nt_at_least(5, 1); }

int gen_os_is_vista_or_later() { return nt_at_least(6, 0); }

int gen_os_is_win8_or_later() { return nt_at_least(6, 2); }

int64_t gen_time_default(int64_t* out) {
  int64_t t = plat_time_seconds();
  if (out) *out = t;
  return t;
}

int64_t gen_time(int64_t* out) { return gen_time_default(out); }
