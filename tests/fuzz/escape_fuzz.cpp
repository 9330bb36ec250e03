// Escapes and quoting of gen_bytes: the readers (unescaping, unquoting,
// hexadecimal text) on arbitrary text, and the promise that every escape
// mode gives the bytes back. The first byte chooses the locale (bit 0:
// UTF-8), which decides the multibyte characters.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gen_bytes.h"
#include "indgen.h"

namespace {

// Runs each reader over the NUL-terminated text s of length n; the fuzz_take calls free what comes
// back, and only the cursor's progress and the decoded count are checked.
void read_raw(const char* s, size_t n) {
  for (const char* cursor = s; *cursor;) {
    const char* before = cursor;
    gen_unescape_char(&cursor);
    // Without progress the loop would not end. The cursor may rest on the terminator at s + n but
    // not beyond it, because the loop condition reads it next.
    FUZZ_CHECK("escape.cursor_moves_within", cursor > before && cursor <= s + n);
  }
  for (char drop : {'\0', '"', '\''}) {
    fuzz_take(gen_strip_unescape(s, drop, 0));
    fuzz_take(gen_strip_unescape(s, drop, 1));
  }
  fuzz_take(gen_unquote_dq(s));
  fuzz_take(gen_unescape_sq(s));
  fuzz_take(gen_unescape_dq(s));
  fuzz_take(gen_unescape(s));
  fuzz_take(gen_unquote(s));
  gen_needs_quotes(s);
  fuzz_take(gen_quote_if_needed(s, 0));
  fuzz_take(gen_quote_if_needed(s, 1));
  size_t count = 0;
  uint8_t* bytes = gen_hex_decode(s, &count);
  // Two digits make one byte, so a text of 6 characters that decodes must report 3, and a null
  // result must come with a count of 0.
  FUZZ_CHECK("escape.hex_decode_count", bytes ? count == n / 2 : count == 0);
  gen_hook_free(bytes);
}

// The text must hold no NUL, since it is passed on as a C string and compared whole.
void check_round_trips(const std::string& s) {
  for (int control = 0; control <= 1; ++control) {
    const std::string bare = fuzz_take(gen_escape_string(s.c_str(), 0, control));
    FUZZ_CHECK("escape.bare_round_trip", fuzz_take(gen_unescape(bare.c_str())) == s);
    const std::string dq = fuzz_take(gen_escape_string(s.c_str(), '"', control));
    FUZZ_CHECK("escape.dq_round_trip", fuzz_take(gen_unquote_dq(dq.c_str())) == s);
    FUZZ_CHECK("escape.dq_round_trip", fuzz_take(gen_unescape_dq(dq.c_str())) == s);
    FUZZ_CHECK("escape.dq_round_trip", fuzz_take(gen_unquote(dq.c_str())) == s);
    const std::string sq = fuzz_take(gen_escape_string(s.c_str(), '\'', control));
    // The double-quote reader is also given single-quoted text and must return the same bytes.
    FUZZ_CHECK("escape.sq_round_trip", fuzz_take(gen_unquote_dq(sq.c_str())) == s);
    FUZZ_CHECK("escape.sq_round_trip", fuzz_take(gen_unescape_sq(sq.c_str())) == s);
  }
}

// An empty text decodes to no block.
void check_hex_round_trip(std::string_view bytes) {
  if (bytes.empty()) return;
  char* hex = gen_hex_encode(bytes.data(), bytes.size());
  size_t count = 0;
  uint8_t* back = gen_hex_decode(hex, &count);
  FUZZ_CHECK("escape.hex_round_trip",
             back && count == bytes.size() && std::memcmp(back, bytes.data(), bytes.size()) == 0);
  gen_hook_free(back);
  gen_hook_free(hex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  fuzz_set_utf8_locale((input.byte() & 1) != 0);
  const std::string_view rest = input.rest();
  // Cuts at the first NUL, so "ab\0cd" becomes "ab"; with no NUL, find gives npos and substr keeps
  // everything.
  const std::string s(rest.substr(0, rest.find('\0')));
  read_raw(s.c_str(), s.size());
  check_round_trips(s);
  // The hexadecimal pair works by length, so it gets all the bytes, NULs included.
  check_hex_round_trip(rest);
  return 0;
}
