// Number parsing of gen_number: the 32-bit C-library style parsers and the
// fixed-rule 64-bit ones on arbitrary text in the base that the first byte
// chooses (the usual ones, or the byte itself as a possibly invalid base).
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gen_number.h"

namespace {

int base_of(uint8_t b) {
  static const int kBases[] = {0, 2, 8, 10, 16, 36};
  return b < 0xC0 ? kBases[b % 6] : static_cast<int>(static_cast<int8_t>(b));
}

void check_end(const char* s, size_t n, const char* end) {
  FUZZ_CHECK("number.end_in_text", end && end >= s && end <= s + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const int base = base_of(input.byte());
  const std::string owned(input.rest());
  const char* s = owned.c_str();
  const size_t n = std::strlen(s);
  char* end = nullptr;
  const uint32_t u32 = gen_strtoul(s, &end, base);
  check_end(s, n, end);
  const char* end32 = end;
  gen_strtoul_int(s, &end, base);
  check_end(s, n, end);
  const int64_t ll = gen_parse_ll(s, &end, base);
  check_end(s, n, end);
  const char* end_ll = end;
  FUZZ_CHECK("number.strtoll_is_parse_ll", gen_strtoll(s, &end, base) == ll && end == end_ll);
  const uint64_t ull = gen_parse_ull(s, &end, base);
  check_end(s, n, end);
  const char* end_ull = end;
  FUZZ_CHECK("number.strtoull_is_parse_ull", gen_strtoull(s, &end, base) == ull && end == end_ull);
  // Plain decimal digits read the same in 32 and 64 bits while they fit.
  if (base == 10 && s[0] >= '0' && s[0] <= '9' && ull <= 0xFFFFFFFFu) {
    FUZZ_CHECK("number.decimal_32_is_64", u32 == ull && end32 == end_ull);
  }
  return 0;
}
