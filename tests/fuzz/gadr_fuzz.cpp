// Address text of gadr_text: the user-text parser and the hexadecimal
// scanners on arbitrary text in the address mode and with the separator
// that the first byte chooses, the sized texts within their room, and the
// promise that the printed texts of the address read back.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gadr.h"
#include "gadr_text.h"

namespace {

constexpr size_t kFormatRoom = 20;

bool same(const GAdr& a, const GAdr& b) { return a.low == b.low && a.high == b.high; }

void check_end(const char* s, size_t n, const char* end) {
  FUZZ_CHECK("gadr.end_in_text", end && end >= s && end <= s + n);
}

void read_text(const char* s, size_t n, char separator, uint32_t scale) {
  GAdr a{0, 0};
  check_end(s, n, gadr_parse(&a, s, separator));
  uint32_t low = 0;
  uint32_t high = 0;
  check_end(s, n, gadr_scan_hex(s, &low, &high));
  check_end(s, n, gadr_scan(s, scale, &a));
  const char* cursor = s;
  for (int i = 0; i < 64 && gadr_scan_advance(&cursor, 1, &a); ++i) check_end(s, n, cursor);
}

void check_sized_texts(const GAdr& a) {
  char buffer[56];
  for (int length = -1; length <= 10; ++length) {
    for (char separator : {'\0', '_'}) {
      gadr_format_len(&a, buffer, length, separator);
      FUZZ_CHECK("gadr.sized_text_fits", std::strlen(buffer) < kFormatRoom);
    }
  }
}

// In mode 3 every printed form reads back; in modes 1 and 2 the fixed and
// short forms of an address of the low word.
void check_reads_back(const GAdr& a, GAdrMode mode) {
  if (mode == GADR_MODE_64BIT) {
    const char* texts[] = {gadr_to_text(&a), gadr_to_short_text(&a), gadr_format_len_tmp(&a, 0, '_'),
                           gadr_format_len_tmp(&a, 8, '_'), gadr_format_len_tmp(&a, 8, 0)};
    for (const char* text : texts) {
      GAdr back{0xDEAD, 0xBEEF};
      const char* end = gadr_parse(&back, text, '_');
      FUZZ_CHECK("gadr.text_reads_back", *end == '\0' && same(back, a));
    }
    uint32_t low = 0;
    uint32_t high = 0;
    FUZZ_CHECK("gadr.text_scans_back", *gadr_scan_hex(gadr_to_text(&a), &low, &high) == '\0' &&
                                           same(GAdr{low, high}, a));
  } else if ((mode == GADR_MODE_32BIT || mode == GADR_MODE_16BIT_16SEG) && a.high == 0) {
    for (const char* text : {gadr_to_text(&a), gadr_to_short_text(&a)}) {
      GAdr back{0xDEAD, 0xBEEF};
      gadr_parse(&back, text, 0);
      FUZZ_CHECK("gadr.text_reads_back", same(back, a));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t choice = input.byte();
  const auto mode = static_cast<GAdrMode>(choice & 3);
  static const char kSeparators[] = {'\0', '_', ':', '.'};
  const char separator = kSeparators[(choice >> 2) & 3];
  const uint32_t scale = (choice >> 4) & 7;
  gadr_set_mode(mode);
  const std::string owned(input.rest());
  const char* s = owned.c_str();
  read_text(s, std::strlen(s), separator, scale);
  GAdr a{0, 0};
  gadr_parse(&a, s, separator);
  check_sized_texts(a);
  check_reads_back(a, mode);
  uint32_t low = 0;
  uint32_t high = 0;
  gadr_scan_hex(s, &low, &high);
  gadr_set_mode(GADR_MODE_64BIT);
  check_reads_back(GAdr{low, high}, GADR_MODE_64BIT);
  return 0;
}
