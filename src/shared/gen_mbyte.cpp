#include "gen_mbyte.h"

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "indgen.h"

namespace {

int8_t cached_mb_max = 8;

// Length of the character at p as the encoding sees it: 0 at the
// terminator, below 1 for a byte sequence the encoding refuses.
int raw_char_len(const char* p) {
  if (*p == '\0') return 0;
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  return std::mblen(p, static_cast<size_t>(2 * cached_mb_max));
}

// A character that ends within the budget starts at most one maximum length
// before it, so a long text need not be walked from its start. A start that
// falls inside a character is moved back to the character's first byte.
int scan_start(const char* s, int n, bool counting) {
  if (counting || cached_mb_max >= n || std::memchr(s, '\0', static_cast<size_t>(n) + 1) != nullptr) return 0;
  int start = n - cached_mb_max;
  while (start > 0 && raw_char_len(s + start) < 1) --start;
  return start;
}

struct MbPlace {
  int pos;
  int count;
  int len;
};

// Mode 0: when the unit at the stop position (its character, or the
// terminator as one byte) does not fit, back to the last character that did.
MbPlace settle_cut(MbPlace stop, int unit, int n, int start, const MbPlace* fitted) {
  if (stop.pos + unit <= n) return stop;
  if (fitted != nullptr) return *fitted;
  if (start > 0) gen_assertf(false, "MB_CUR_MAX=%d too small", cached_mb_max);
  return stop;
}

const char* boundary_or_null(const char* s, int n, int mode, int* offset, int* count, int* length) {
  return gen_mb_boundary(s, n, mode, 0, offset, count, length);
}

int boundary_offset(const char* s, int n, int mode) {
  int value = GEN_MB_NULL_TEXT;
  boundary_or_null(s, n, mode, &value, nullptr, nullptr);
  return value;
}

int boundary_count(const char* s, int n, int mode) {
  int value = GEN_MB_NULL_TEXT;
  boundary_or_null(s, n, mode, nullptr, &value, nullptr);
  return value;
}

int boundary_charlen(const char* s, int n, int mode) {
  int value = GEN_MB_NULL_TEXT;
  boundary_or_null(s, n, mode, nullptr, nullptr, &value);
  return value;
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Multibyte text to 16-bit units (surrogate pairs above 0xFFFF); the number
// of units, or -1 when the text does not convert or exceeds room.
int64_t text_to_units(const char* s, GenWChar* out, size_t room) {
  std::mbstate_t state{};
  size_t used = 0;
  const char* end = s + std::strlen(s);
  for (const char* p = s; p < end;) {
    wchar_t wc = 0;
    const size_t taken = std::mbrtowc(&wc, p, static_cast<size_t>(end - p), &state);
    if (taken == 0 || taken > static_cast<size_t>(end - p)) return -1;
    const auto cp = static_cast<char32_t>(wc);
    const size_t units = cp > 0xFFFF ? 2 : 1;
    if (cp > 0x10FFFF || used + units > room) return -1;
    if (units == 2) {
      out[used++] = static_cast<GenWChar>(0xD800 + ((cp - 0x10000) >> 10));
      out[used++] = static_cast<GenWChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[used++] = static_cast<GenWChar>(cp);
    }
    p += taken;
  }
  return static_cast<int64_t>(used);
}

// Units in reverse character order; a surrogate pair stays in order.
void reverse_units(const GenWChar* in, int64_t count, GenWChar* out) {
  int64_t o = 0;
  for (int64_t i = count - 1; i >= 0; --i) {
    if (i > 0 && is_low_surrogate(in[i]) && is_high_surrogate(in[i - 1])) {
      out[o++] = in[i - 1];
      out[o++] = in[i];
      --i;
    } else {
      out[o++] = in[i];
    }
  }
  out[o] = 0;
}

// 16-bit units back to multibyte text of at most room - 1 bytes; false when
// a character does not convert or the text does not fit.
bool units_to_text(const GenWChar* units, char* out, size_t room) {
  size_t used = 0;
  char piece[MB_LEN_MAX];
  for (const GenWChar* cursor = units;;) {
    const int written = gen_wctomb_next(piece, &cursor);
    if (written == 0) return used > 0;
    if (written < 0 || used + static_cast<size_t>(written) >= room) return false;
    std::memcpy(out + used, piece, static_cast<size_t>(written));
    used += static_cast<size_t>(written);
  }
}

}  // namespace

uint8_t gen_mb_cur_max() { return static_cast<uint8_t>(cached_mb_max); }

char* gen_setlocale(int category, const char* locale) {
  char* result = std::setlocale(category, locale);
  if (locale != nullptr) cached_mb_max = result != nullptr ? static_cast<int8_t>(MB_CUR_MAX) : 8;
  return result;
}

int gen_is_mb_lead(int c) { return (c >> 7) & 1; }

int gen_mblen(const char* p) {
  if (p == nullptr) return -1;
  const int len = raw_char_len(p);
  return len < 0 ? 1 : len;
}

const char* gen_mb_boundary(const char* s, int n, int mode, int stop_on_bad, int* offset_out, int* count_out,
                            int* length_out) {
  if (s == nullptr) return nullptr;
  if (n < 0) n = 0;
  const int start = scan_start(s, n, count_out != nullptr);
  MbPlace place{start, 0, 0};
  MbPlace fitted{};
  bool any_fitted = false;
  int unit = 1;  // the terminator, when the walk ends there
  while (s[place.pos] != '\0') {
    int len = raw_char_len(s + place.pos);
    const bool bad = len < 1;
    if (bad) len = 1;
    place.len = len;
    if (bad && stop_on_bad) break;
    if (mode == GEN_MB_AFTER ? place.pos > n : place.pos + len > n) {
      unit = len;
      break;
    }
    if (mode == GEN_MB_CUT) {
      fitted = place;
      any_fitted = true;
    }
    place.pos += len;
    ++place.count;
  }
  if (mode == GEN_MB_CUT) place = settle_cut(place, unit, n, start, any_fitted ? &fitted : nullptr);
  if (offset_out != nullptr) *offset_out = place.pos;
  if (count_out != nullptr) *count_out = place.count;
  if (length_out != nullptr) *length_out = place.len;
  return s + place.pos;
}

const char* gen_mb_fit_ptr(const char* s, int n) { return boundary_or_null(s, n, GEN_MB_CUT, nullptr, nullptr, nullptr); }
int gen_mb_fit_offset(const char* s, int n) { return boundary_offset(s, n, GEN_MB_CUT); }
int gen_mb_fit_count(const char* s, int n) { return boundary_count(s, n, GEN_MB_CUT); }
int gen_mb_fit_charlen(const char* s, int n) { return boundary_charlen(s, n, GEN_MB_CUT); }

const char* gen_mb_cross_ptr(const char* s, int n) {
  return boundary_or_null(s, n, GEN_MB_CROSSING, nullptr, nullptr, nullptr);
}
int gen_mb_cross_offset(const char* s, int n) { return boundary_offset(s, n, GEN_MB_CROSSING); }
int gen_mb_cross_count(const char* s, int n) { return boundary_count(s, n, GEN_MB_CROSSING); }
int gen_mb_cross_charlen(const char* s, int n) { return boundary_charlen(s, n, GEN_MB_CROSSING); }

const char* gen_mb_after_ptr(const char* s, int n) {
  return boundary_or_null(s, n, GEN_MB_AFTER, nullptr, nullptr, nullptr);
}
int gen_mb_after_offset(const char* s, int n) { return boundary_offset(s, n, GEN_MB_AFTER); }
int gen_mb_after_count(const char* s, int n) { return boundary_count(s, n, GEN_MB_AFTER); }
int gen_mb_after_charlen(const char* s, int n) { return boundary_charlen(s, n, GEN_MB_AFTER); }

int gen_wstrlen16(const GenWChar* w) {
  if (w == nullptr) return 0;
  int n = 0;
  while (w[n] != 0) ++n;
  return n;
}

GenWChar* gen_wchar_put(GenWChar* slot, GenWChar c) {
  if (slot == nullptr) return nullptr;
  *slot = c;
  return slot + 1;
}

int gen_wctomb_next(char* buffer, const GenWChar** cursor) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == 0) return 0;
  const GenWChar* unit = *cursor;
  char32_t cp = unit[0];
  int taken = 1;
  if (is_high_surrogate(cp) && is_low_surrogate(unit[1])) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (unit[1] - 0xDC00);
    taken = 2;
  }
  *cursor += taken;
  return std::wctomb(buffer, static_cast<wchar_t>(cp));
}

char* gen_mb_reverse(const char* s) {
  if (s == nullptr || *s == '\0') return nullptr;
  const size_t length = std::strlen(s);
  auto* units = static_cast<GenWChar*>(gen_hook_zalloc(length + 1, sizeof(GenWChar)));
  auto* reversed = static_cast<GenWChar*>(gen_hook_zalloc(length + 1, sizeof(GenWChar)));
  auto* text = static_cast<char*>(gen_hook_zalloc(length + 1, 1));
  bool ok = units != nullptr && reversed != nullptr && text != nullptr;
  if (ok) {
    const int64_t count = text_to_units(s, units, length);
    ok = count > 0;
    if (ok) reverse_units(units, count, reversed);
    ok = ok && units_to_text(reversed, text, length + 1);
  }
  gen_hook_free(units);
  gen_hook_free(reversed);
  if (ok) return text;
  gen_hook_free(text);
  return nullptr;
}

void gen_init_extra_noop() {}
