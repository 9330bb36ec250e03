/*
 * Lays down blank-padded identification stamps as compile-time constants and derives the version
 * number and version texts from the banner stamp. versionString(2) points at the version inside
 * the banner, gen_parse_version turns that text into three cached numbers, and gen_get_version and
 * the formatter work from those. Parsing happens on first use, so callers need no initialisation
 * call. The release sequence number is cached in the same way, but comes from a marker file in the
 * site-defaults directory, with a built-in value as fallback.
 */
#include "gen_version.h"

#include <cstring>

#include "gen_filecontents.h"
#include "gen_format.h"
#include "gen_number.h"
#include "gen_string.h"
#include "indconfig.h"
#include "indgen.h"


#ifndef GEN_BUILD_HOST
#define GEN_BUILD_HOST "localhost"
#endif
#ifndef GEN_BUILD_DIR
#define GEN_BUILD_DIR "."
#endif
#ifndef GEN_BUILD_VCINFO
#define GEN_BUILD_VCINFO "local"
#endif
#ifndef GEN_BUILD_USER
#define GEN_BUILD_USER "unknown"
#endif
#ifndef GEN_BUILD_TIME
#define GEN_BUILD_TIME 0
#endif

// The banner parts: the company part fills the stamp up to the version.
#define GEN_COMPANY "Quent Software Works, "
#define GEN_VERSION_LONG "5.0.0"
#define GEN_VERSION_SHORT "5.0"
#define GEN_PRODUCT_FAMILY "TVN Flash Services"
// The 22 characters of company text and the 4 of the mark make 26. A company text of another
// length would move the version away from the offset that versionString uses, so the build stops
// here instead.
static_assert(sizeof(GEN_COMPANY) - 1 + 4 == GEN_BANNER_VERSION_OFFSET);

namespace {

constexpr const char kBuiltInRelease[] = "v50";

// A function cannot return an array but can return a struct holding one, which lets the stamps be
// built at compile time.
template <size_t N>
struct Field {
  char text[N];
};

// Cuts body at pad_to and puts the NUL at pad_to itself, so out needs pad_to + 1 bytes. For a
// stamp, 4 and 383 leave 379 characters of text.
constexpr void fill(char* out, size_t from, size_t pad_to, const char* body) {
  size_t i = from;
  for (const char* p = body; *p && i < pad_to; ++p) out[i++] = *p;
  while (i < pad_to) out[i++] = ' ';
  out[pad_to] = 0;
}

constexpr Field<GEN_STAMP_BYTES> stamp(const char* body) {
  Field<GEN_STAMP_BYTES> f{};
  f.text[0] = '@';
  f.text[1] = '(';
  f.text[2] = '#';
  f.text[3] = ')';
  fill(f.text, 4, GEN_STAMP_BYTES - 1, body);
  return f;
}

// Has no mark in front, so character i here belongs to character i + 4 of a stamp;
// changedStampText relies on that shift.
constexpr Field<GEN_STAMP_TEMPLATE_BYTES> stamp_template(const char* body) {
  Field<GEN_STAMP_TEMPLATE_BYTES> f{};
  fill(f.text, 0, GEN_STAMP_TEMPLATE_BYTES - 1, body);
  return f;
}

// The stamps are kept in the image even where nothing reads them, so that a
// search of the file for "@(#)" finds each one.
[[gnu::used]] constexpr auto kBanner =
    stamp(GEN_COMPANY GEN_VERSION_LONG " " GEN_PRODUCT_FAMILY);
// Writes the version as "Version 5.0" where the banner has "5.0.0", so the two differ at the
// version and versionString(3) gives the text from there on.
[[gnu::used]] constexpr auto kBannerTemplate =
    stamp_template(GEN_COMPANY "Version " GEN_VERSION_SHORT " " GEN_PRODUCT_FAMILY);
[[gnu::used]] constexpr auto kCustomer = stamp("[Customer version stamp space]");
[[gnu::used]] constexpr auto kCustomerTemplate = stamp_template("[Customer version stamp space]");
// Host and directory stand where the template has blanks, so directoryStamp(3) reports this stamp
// as changed.
[[gnu::used]] constexpr auto kDirectory = stamp("[Directory] " GEN_BUILD_HOST ":" GEN_BUILD_DIR);
[[gnu::used]] constexpr auto kDirectoryTemplate = stamp_template("[Directory]");
[[gnu::used]] constexpr auto kVcInfo = stamp("[VCInfo] " GEN_BUILD_VCINFO " (built by " GEN_BUILD_USER ")");
[[gnu::used]] constexpr auto kVcInfoTemplate = stamp_template("[VCInfo]");

constexpr uint32_t kBuildTime = static_cast<uint32_t>(GEN_BUILD_TIME);
constexpr unsigned char be_byte(uint32_t word, int shift) { return static_cast<unsigned char>(word >> shift); }
#define GEN_BE_WORD(w) be_byte(w, 24), be_byte(w, 16), be_byte(w, 8), be_byte(w, 0)
// Ten big-endian words; word i is counted from the end, so word 0 is the
// last four bytes. Words 0 and 6 hold the build time.
[[gnu::used]] constexpr unsigned char kBuildWords[40] = {
    GEN_BE_WORD(0), GEN_BE_WORD(0), GEN_BE_WORD(0), GEN_BE_WORD(kBuildTime), GEN_BE_WORD(0),
    GEN_BE_WORD(0), GEN_BE_WORD(0), GEN_BE_WORD(0), GEN_BE_WORD(0),          GEN_BE_WORD(kBuildTime)};
const unsigned char* const build_words = kBuildWords;

// 0 means not parsed yet.
int major_number = 0;
int minor_number = 0;
int patch_number = 0;
char version_buffer[132];
// -1 means not determined yet; the values stored later are positive.
int sequence_number = -1;

const char* stamp_by_kind(const char* field, const char* field_template, int kind) {
  if (kind == 1) return field + 4;
  if (kind == 3) return changedStampText(field, field_template, 4);
  return field;
}

int number_at(const char* text, char** end) { return static_cast<int>(gen_strtoul(text, end, 0)); }

void trim_blanks(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = 0;
}

}  // namespace

const char* versionString(unsigned kind) {
  if (kind == 1) return kBanner.text + 4;
  if (kind == 2) return kBanner.text + GEN_BANNER_VERSION_OFFSET;
  if (kind == 3) return changedStampText(kBanner.text, kBannerTemplate.text, GEN_BANNER_VERSION_OFFSET);
  return kBanner.text;
}

const char* customerStamp(int kind) { return stamp_by_kind(kCustomer.text, kCustomerTemplate.text, kind); }
const char* directoryStamp(int kind) { return stamp_by_kind(kDirectory.text, kDirectoryTemplate.text, kind); }
const char* vcInfoStamp(int kind) { return stamp_by_kind(kVcInfo.text, kVcInfoTemplate.text, kind); }

// Compares the stamp after its mark with the template. At the first difference a stamp character
// other than NUL means changed, and the result starts prefix characters into the stamp, not at the
// difference. A stamp that ends where the template has a blank counts as unchanged, since only
// padding is missing.
const char* changedStampText(const char* field, const char* field_template, int prefix) {
  if (!field || !field_template) return nullptr;
  for (size_t i = 4; i < GEN_STAMP_BYTES - 1; ++i) {
    char s = field[i];
    char t = field_template[i - 4];
    if (s == t) {
      // Both texts ended together: nothing differs.
      if (s == 0) return nullptr;
      continue;
    }
    if (s != 0) return field + prefix;
    return (t == ' ' || t == 0) ? nullptr : field + prefix;
  }
  return nullptr;
}

uint32_t buildStamp(int i) {
  if (i < 0 || i > 9) return 0xFFFFFFFFu;
  // i = 0 reads bytes 36 to 39 and i = 6 reads bytes 12 to 15. Assembling the word from single
  // bytes gives the same value on machines of either byte order.
  const unsigned char* w = build_words + (9 - i) * 4;
  return (static_cast<uint32_t>(w[0]) << 24) | (static_cast<uint32_t>(w[1]) << 16) |
         (static_cast<uint32_t>(w[2]) << 8) | w[3];
}

void stampNoop() {}

// "5.0.0 x" gives 5, 0, 0 and returns 1. Without a digit, or with major 0, major becomes 7 and the
// result is 0. Minor and patch are written only when a '.' leads to them, so the caller must
// preset them.
int gen_parse_version_text(const char* text, int* major, int* minor, int* patch) {
  const char* digit = text;
  while (digit && *digit && !(*digit >= '0' && *digit <= '9')) ++digit;
  if (!digit || !*digit) {
    *major = 7;
    return 0;
  }
  char* end = nullptr;
  *major = number_at(digit, &end);
  if (*major == 0) {
    *major = 7;
    return 0;
  }
  if (*end != '.') return 1;
  *minor = number_at(end + 1, &end);
  if (*end != '.') return 1;
  *patch = number_at(end + 1, &end);
  // The cast to int can turn a huge number negative; such a patch becomes 0 and the parse counts
  // as failed.
  if (*patch < 0) {
    *patch = 0;
    return 0;
  }
  return 1;
}

int gen_parse_version() {
  if (major_number >= 1) return 1;
  return gen_parse_version_text(versionString(2), &major_number, &minor_number, &patch_number);
}

int gen_get_version(int* minor, int* patch) {
  if (major_number < 1) gen_parse_version();
  if (minor) *minor = minor_number;
  if (patch) *patch = patch_number;
  return major_number;
}

int gen_major_version() { return gen_get_version(nullptr, nullptr); }

// The long form returns a non-blank text itself, padding included, and leaves the buffer alone.
// The short form turns "Version 5.0 x" into "V5.0 x"; with other texts the numbers decide, so 5,
// 0, 0 gives "V5.0" and 5, 0, 2 gives "V5.0.2".
const char* gen_format_version_text(const char* text, char short_form, int major, int minor, int patch, char* buffer,
                                    size_t size) {
  if (text && !gen_is_blank_text(text)) {
    if (!short_form) return text;
    if (gen_strcaseprefix(text, "Version ")) {
      // 'V', at most 120 characters and the NUL take 122 bytes, which fit the 132 of
      // version_buffer.
      gen_snprintf(buffer, size, "V%-.120s", text + 8);
      trim_blanks(buffer);
      return buffer;
    }
  }
  const char* prefix = short_form ? "V" : "Version ";
  if (patch == 0) {
    gen_snprintf(buffer, size, "%s%d.%d", prefix, major, minor);
  } else {
    gen_snprintf(buffer, size, "%s%d.%d.%d", prefix, major, minor, patch);
  }
  return buffer;
}

const char* gen_version_text(char short_form) {
  int minor = 0, patch = 0;
  int major = gen_get_version(&minor, &patch);
  return gen_format_version_text(versionString(2), short_form, major, minor, patch, version_buffer,
                                 sizeof version_buffer);
}

// A null or unknown release gets a number above both known ones.
int gen_release_sequence(const char* release) {
  if (release && std::strcmp(release, "v50") == 0) return 149;
  if (release && std::strcmp(release, "v54") == 0) return 219;
  return 1000000;
}

int gen_sequence_number_in(const char* dir) {
  // Without a site-defaults directory there is no marker to read (not one in
  // whatever the current directory happens to be).
  if (!dir || !*dir) return gen_release_sequence(kBuiltInRelease);
  char* line = gen_read_first_line_of(dir, ".comp_sequence", nullptr, nullptr);
  // The second marker is read only when the first gives no line; a first line without a usable
  // number leads to the built-in release's 149, not to the second marker.
  if (!line) line = gen_read_first_line_of(dir, ".sequence", nullptr, nullptr);
  int64_t n = line ? gen_strtoll(line, nullptr, 10) : 0;
  gen_hook_free(line);
  return (n > 0 && n <= INT32_MAX) ? static_cast<int>(n) : gen_release_sequence(kBuiltInRelease);
}

int gen_sequence_number() {
  if (sequence_number < 0) sequence_number = gen_sequence_number_in(gen_getsitedefaultconfigdir(2));
  return sequence_number;
}
