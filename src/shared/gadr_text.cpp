// Target-address text: fixed, short and sized forms, the user-text parser
// and the scaled hexadecimal scanner.
#include "gadr_text.h"

#include "gen_format.h"
#include "gen_number.h"
#include "genout.h"
#include "indgen.h"

namespace {

constexpr int kRingSize = 8;
constexpr size_t kTextSize = 32;
// gen_hook_zalloc takes this size in gadr_format_len_new too, so it must stay at or above
// kFormatLenRoom.
constexpr size_t kLenTextSize = 56;
// The longest sized text, "0x%08x%c%08x", and its NUL.
constexpr size_t kFormatLenRoom = 20;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

uint32_t offset_of(const GAdr* a) { return a->low & 0xFFFFu; }
uint32_t segment_of(const GAdr* a) { return a->low >> 16; }

// The lower `bits` bits of a word.
uint32_t lower_bits(uint32_t value, int bits) { return bits >= 32 ? value : value & ((1u << bits) - 1); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 lies above both limits tested below, so any other character, the closing NUL included, ends
  // a digit run.
  return 99;
}

bool is_hex(char c) { return digit_value(c) < 16; }
bool is_alnum(char c) { return digit_value(c) < 36; }
bool is_scan_blank(char c) { return c == ' ' || (c >= 8 && c <= 13); }

// Accumulates one digit into a 32-bit value that saturates at all ones.
uint32_t push_digit(uint32_t value, int base, int digit) {
  // The product is formed in 64 bits, where even 0xFFFFFFFF * 16 + 15 fits, so the overflow shows
  // up in the comparison instead of wrapping.
  uint64_t next = static_cast<uint64_t>(value) * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  return next > kAllOnes ? kAllOnes : static_cast<uint32_t>(next);
}

// Reads up to `max_digits` hexadecimal digits; returns how many were read.
int read_hex(const char** cursor, int max_digits, uint32_t* value) {
  int count = 0;
  *value = 0;
  // The digit limit keeps the shift from pushing out earlier digits, as long as callers ask for at
  // most eight.
  for (const char* p = *cursor; count < max_digits && is_hex(*p); ++p, ++count)
    *value = (*value << 4) | static_cast<uint32_t>(digit_value(*p));
  *cursor += count;
  return count;
}

// A run of more than eight digits after "0x": the last eight digits are the
// low word and the ones before them the high word, whatever separators
// stand among them. Returns the position after the run's last digit.
const char* parse_long_run(GAdr* a, const char* run, char separator, int digits) {
  // The split is counted from the right, which is why the caller has to count the digits first.
  // For "0x1_00002000" there are 9 digits, so one goes to the high word and the low word becomes
  // 0x2000.
  int high_digits = digits - 8;
  int seen = 0;
  const char* end = run;
  a->low = 0;
  a->high = 0;
  for (const char* p = run; is_hex(*p) || *p == separator; ++p) {
    if (!is_hex(*p)) continue;
    // With more than sixteen digits the high word saturates at all ones rather than losing its
    // leading digits.
    if (seen++ < high_digits) a->high = push_digit(a->high, 16, digit_value(*p));
    else a->low = (a->low << 4) | static_cast<uint32_t>(digit_value(*p));
    // The end moves past digits alone, so a separator trailing the run is left unread.
    end = p + 1;
  }
  return end;
}

char* ring_buffer(size_t size) { return static_cast<char*>(gen_tmpbuf(kRingSize, size)); }

}  // namespace

// In segmented mode a zero segment is left out: low 0x00128000 gives "0x00128000", but 0x00008000
// gives "0x8000". Plain 16-bit mode ignores the segment bits altogether.
const char* gadr_to_text(const GAdr* a) {
  char* text = ring_buffer(kTextSize);
  switch (gadr_get_mode()) {
    case GADR_MODE_16BIT:
      gen_snprintf(text, kTextSize, "0x%04x", offset_of(a));
      break;
    case GADR_MODE_16BIT_16SEG:
      if (segment_of(a) == 0) gen_snprintf(text, kTextSize, "0x%04x", offset_of(a));
      else gen_snprintf(text, kTextSize, "0x%04x%04x", segment_of(a), offset_of(a));
      break;
    case GADR_MODE_64BIT:
      gen_snprintf(text, kTextSize, "0x%08x_%08x", a->high, a->low);
      break;
    default:
      gen_snprintf(text, kTextSize, "0x%08x", a->low);
      break;
  }
  return text;
}

// The leading part loses its zero padding, while whatever follows it keeps full width so that its
// digits hold their place: high 1 and low 0x20 give "0x1_00000020".
const char* gadr_to_short_text(const GAdr* a) {
  char* text = ring_buffer(kTextSize);
  switch (gadr_get_mode()) {
    case GADR_MODE_16BIT:
      gen_snprintf(text, kTextSize, "0x%x", offset_of(a));
      break;
    case GADR_MODE_16BIT_16SEG:
      if (segment_of(a) == 0) gen_snprintf(text, kTextSize, "0x%x", offset_of(a));
      else gen_snprintf(text, kTextSize, "0x%x%04x", segment_of(a), offset_of(a));
      break;
    case GADR_MODE_64BIT:
      if (a->high == 0) gen_snprintf(text, kTextSize, "0x%x", a->low);
      else gen_snprintf(text, kTextSize, "0x%x_%08x", a->high, a->low);
      break;
    default:
      gen_snprintf(text, kTextSize, "0x%x", a->low);
      break;
  }
  return text;
}

char* gadr_format_len(const GAdr* a, char* buffer, int byte_length, char separator) {
  // A nonzero high word would be lost in a text of four bytes or fewer, so such a request switches
  // to the shortest form that shows both words. The address mode plays no part here.
  if (byte_length <= 4 && a->high != 0) byte_length = 0;
  if (byte_length == 0) {
    if (a->high == 0) gen_snprintf(buffer, kFormatLenRoom, "%#x", a->low);
    else if (separator != 0) gen_snprintf(buffer, kFormatLenRoom, "0x%x%c%08x", a->high, separator, a->low);
    else gen_snprintf(buffer, kFormatLenRoom, "0x%x%08x", a->high, a->low);
  } else if (byte_length >= 1 && byte_length <= 4) {
    // Each byte takes two digits and higher bits are cut off: length 2 turns 0x12345678 into
    // "0x5678".
    gen_snprintf(buffer, kFormatLenRoom, "0x%0*x", 2 * byte_length, lower_bits(a->low, 8 * byte_length));
  } else if (byte_length >= 5 && byte_length <= 8) {
    // The low word takes four of the bytes and the rest size the high word. Length 6 gives width
    // 4, so high 0x12345 is cut to 0x2345 and printed before eight low digits.
    int width = 2 * (byte_length - 4);
    uint32_t high = lower_bits(a->high, 8 * (byte_length - 4));
    if (separator != 0) gen_snprintf(buffer, kFormatLenRoom, "0x%0*x%c%08x", width, high, separator, a->low);
    else gen_snprintf(buffer, kFormatLenRoom, "0x%0*x%08x", width, high, a->low);
  } else if (separator != 0) {
    // Lengths above 8, and negative ones with a zero high word, end up here and print both words
    // in full.
    gen_snprintf(buffer, kFormatLenRoom, "0x%08x%c%08x", a->high, separator, a->low);
  } else {
    gen_snprintf(buffer, kFormatLenRoom, "0x%08x%08x", a->high, a->low);
  }
  return buffer;
}

char* gadr_format_len_new(const GAdr* a, int byte_length) {
  char* text = static_cast<char*>(gen_hook_zalloc(1, kLenTextSize));
  if (text == nullptr) return nullptr;
  return gadr_format_len(a, text, byte_length, 0);
}

const char* gadr_format_len_tmp(const GAdr* a, int byte_length, char separator) {
  return gadr_format_len(a, ring_buffer(kLenTextSize), byte_length, separator);
}

const char* gadr_to_text_len(const GAdr* a, int byte_length, char separator) {
  // This result is a string literal and uses no ring slot, so callers must treat the text as
  // read-only.
  if (byte_length == 0 && a->low == 0 && a->high == 0) return "0x0";
  return gadr_format_len_tmp(a, byte_length, separator);
}

const char* gadr_parse(GAdr* a, const char* text, char separator) {
  if (text == nullptr) {
    gadr_set_invalid(a);
    return nullptr;
  }
  char* end = nullptr;
  if (text[0] == '0' && text[1] == 'x') {
    if (separator == 0) separator = '_';
    int digits = 0;
    for (const char* p = text + 2; is_hex(*p) || *p == separator; ++p)
      if (is_hex(*p)) ++digits;
    // Nine or more digits cannot fit one word, so they are split here and both words are stored as
    // read, whatever the mode. Shorter runs and texts without a lowercase "0x" go on to the 32-bit
    // reader.
    if (digits > 8) return parse_long_run(a, text + 2, separator, digits);
  }
  gadr_from_u32(a, gen_strtoul(text, &end, 0));
  return end;
}

const char* gadr_scan_hex(const char* text, uint32_t* low, uint32_t* high) {
  *low = 0;
  *high = 0;
  if (text == nullptr) return nullptr;
  const char* p = text;
  while (is_scan_blank(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t first = 0;
  // A second word is looked for only after eight full digits; a shorter run is the low word by
  // itself.
  if (read_hex(&p, 8, &first) == 8) {
    if (*p == '_') ++p;
    if (is_alnum(*p)) {
      uint32_t second = 0;
      // The digits after the first eight shift the whole number left. For "123456789a", first is
      // 0x12345678 and j is 2, so high becomes 0x12 and low 0x3456789a. The cases j == 0 and j ==
      // 8 are separate because shifting a 32-bit word by 32 is undefined.
      int j = read_hex(&p, 8, &second);
      *high = j == 0 ? 0 : (j == 8 ? first : first >> (32 - 4 * j));
      *low = j == 8 ? second : (first << (4 * j)) | second;
      return p;
    }
  }
  *low = first;
  return p;
}

const char* gadr_scan(const char* text, uint32_t scale, GAdr* a) {
  uint32_t low = 0;
  uint32_t high = 0;
  const char* end = gadr_scan_hex(text, &low, &high);
  GAdrMode mode = gadr_get_mode();
  // A scale of 0 has to be caught before the division below.
  bool refused = scale == 0 || (mode == GADR_MODE_64BIT && scale != 1);
  if (refused) gen_error("[gadr_scan]: illegal scale factor");
  uint32_t value = refused ? low : low / scale;
  if (mode == GADR_MODE_64BIT) {
    a->low = low;
    a->high = high;
  } else if (mode == GADR_MODE_16BIT || mode == GADR_MODE_16BIT_16SEG) {
    // Masking comes after the division and clears the segment: 0x20010 at scale 2 gives 0x10008,
    // stored as 8.
    gadr_from_u32(a, value & 0xFFFFu);
  } else {
    gadr_from_u32(a, value);
  }
  return end;
}

bool gadr_scan_advance(const char** cursor, uint32_t scale, GAdr* a) {
  const char* start = *cursor;
  *cursor = gadr_scan(start, scale, a);
  // A null cursor stays null and gives false. The address is overwritten even when nothing was
  // consumed.
  return *cursor != start;
}
