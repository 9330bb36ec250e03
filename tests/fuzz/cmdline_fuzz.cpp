// Shell-style command-line splitting of ut_cmdline: the array form with
// every option that the first byte chooses (bit 0: a leading dash, bit 1:
// escapes decoded), its count and shape, the list form, and taking an
// option and its value out of the split array.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "indgen.h"
#include "ut_cmdline.h"
#include "ut_stringlist.h"

namespace {

int entries(char** list) {
  int n = 0;
  while (list[n]) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t choice = input.byte();
  const bool leading_dash = (choice & 1) != 0;
  const bool decode = (choice & 2) != 0;
  const std::string owned(input.rest());
  const char* text = owned.c_str();

  int count = -1;
  char** list = ut_split_command_line(text, &count, leading_dash, decode);
  FUZZ_CHECK("cmdline.count_is_entries", list && count == entries(list));
  if (leading_dash && count > 0) FUZZ_CHECK("cmdline.leading_dash", list[0][0] == '-');

  StringList* words = ut_split_command_line_to_list(text, leading_dash);
  int decoded = 0;
  char** decoded_list = ut_split_command_line(text, &decoded, leading_dash, true);
  FUZZ_CHECK("cmdline.list_matches_array", words ? words->count() == decoded : decoded == 0);
  if (words) {
    int i = 0;
    for (const StringListNode* n = words->head(); n && i < decoded; n = n->next, ++i) {
      FUZZ_CHECK("cmdline.list_matches_array", std::strcmp(n->text.c_str(), decoded_list[i]) == 0);
    }
  }
  delete words;
  ut_free_argv(decoded_list);

  if (count > 0) {
    const std::string option = list[0];
    char* value = ut_argv_take_option(&list, &count, option.c_str());
    FUZZ_CHECK("cmdline.take_option_shrinks", !value || count == entries(list));
    gen_hook_free(value);
  }
  ut_free_argv(list);
  return 0;
}
