// Token scanning of configuration text: every scanner and reader of
// ut_token at the places where a token can start, and the promise that a
// quoted text (ut_quote_string, and ut_attr_quote_text for attribute files)
// decodes back to the text. The first byte chooses the locale (bit 0: UTF-8),
// which decides the multibyte characters.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "indgen.h"
#include "ut_attrwriter.h"
#include "ut_token.h"

namespace {

struct Text {
  const char* start;
  size_t length;
  bool holds(const char* p) const { return p >= start && p <= start + length; }
};

void free_text(char* text) { gen_hook_free(text); }

void scan_at(const Text& text, const char* p) {
  const char* end = nullptr;
  FUZZ_CHECK("token.end_in_text", text.holds(ut_skip_blanks(p)));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_trim_end(p)));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_comment_start(p)));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_word(p)));
  free_text(ut_read_word(p, &end));
  FUZZ_CHECK("token.end_in_text", text.holds(end));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_ident(p)));
  free_text(ut_read_ident(p, &end));
  FUZZ_CHECK("token.end_in_text", text.holds(end));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_number(p)));
  ut_parse_number(p, &end);
  FUZZ_CHECK("token.end_in_text", text.holds(end));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_hex_number(p)));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_sized_number(p)));
  ut_parse_sized_number(p, &end);
  FUZZ_CHECK("token.end_in_text", text.holds(end));
  FUZZ_CHECK("token.end_in_text", text.holds(ut_scan_string(p)));
  char* literal = ut_read_string(p, &end);
  FUZZ_CHECK("token.read_string_needs_quote", (literal != nullptr) == (*p == '"'));
  if (literal) FUZZ_CHECK("token.end_in_text", text.holds(end));
  free_text(literal);
  if (*p == '"') {
    std::string copy(p);
    ut_unescape_string(copy.data(), copy.data());
    FUZZ_CHECK("token.unescape_shrinks", std::strlen(copy.c_str()) < std::strlen(p));
  }
}

// Where a scan begins in the reader: the start, and behind blanks, quotes
// and operators.
bool token_may_start(const char* text, const char* p) {
  if (p == text) return true;
  return std::strchr(" \t\"=,{}#$(", p[-1]) != nullptr;
}

void check_decodes_back(const char* text, char* quoted, const char* name) {
  const char* end = nullptr;
  char* back = ut_read_string(quoted, &end);
  fuzz_check(back && std::strcmp(back, text) == 0, name, "ut_read_string(quoted) == text", __FILE__, __LINE__);
  fuzz_check(end == quoted + std::strlen(quoted), name, "the literal is read whole", __FILE__, __LINE__);
  free_text(back);
  free_text(quoted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  fuzz_set_utf8_locale((input.byte() & 1) != 0);
  const std::string owned(input.rest());
  const Text text{owned.c_str(), std::strlen(owned.c_str())};
  for (const char* p = text.start; *p; ++p) {
    if (token_may_start(text.start, p)) scan_at(text, p);
  }
  scan_at(text, text.start + text.length);
  check_decodes_back(text.start, ut_quote_string(text.start), "token.quote_decodes_back");
  check_decodes_back(text.start, ut_attr_quote_text(text.start), "token.attr_quote_decodes_back");
  return 0;
}
