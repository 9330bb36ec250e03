// Windows command lines: the platform layer's splitting by the C runtime
// rules on arbitrary text, the "cd DIR ; command" strings of
// gen_parse_spawn_command, and the promise that the command line built from
// an argument array (gen_argv_command_line, gen_quote_win_arg) splits back to
// the same arguments. The first byte chooses the form (bit 0: the input is a
// NUL-separated argument array; bit 1: '&' is quoted).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gen_launch.h"
#include "gen_path.h"
#include "indgen.h"
#include "plat_spawn.h"

namespace {

void read_text(const char* text) {
  std::vector<std::string> words = plat_split_win_command_line(text);
  FUZZ_CHECK("wincmdline.program_always_there", !words.empty());
  char* directory = nullptr;
  char* line = nullptr;
  if (gen_parse_spawn_command(text, &directory, &line)) {
    FUZZ_CHECK("wincmdline.parsed_has_line", line != nullptr);
    plat_split_win_command_line(line);
  }
  gen_hook_free(directory);
  gen_hook_free(line);
  fuzz_take(gen_shell_to_win_quotes(text));
  gen_count_dquotes(text);
  if (*text) {
    const std::string quoted = "x " + fuzz_take(gen_quote_win_arg(text));
    std::vector<std::string> back = plat_split_win_command_line(quoted.c_str());
    FUZZ_CHECK("wincmdline.quoted_arg_splits_back", back.size() == 2 && back[1] == text);
  }
}

// The program name as the built command line names it: with ".exe" when it
// has no extension.
std::string program_of(const char* name) {
  return gen_path_ext(gen_basename(name)) ? std::string(name) : fuzz_take(gen_add_ext(name, "exe"));
}

void check_array_round_trip(FuzzArgs& args) {
  if (args.texts.empty() || args.texts[0].find('"') != std::string::npos) return;
  const std::string line = fuzz_take(gen_argv_command_line(args.pointers.data()));
  std::vector<std::string> back = plat_split_win_command_line(line.c_str());
  std::vector<std::string> expected = args.texts;
  expected[0] = program_of(args.texts[0].c_str());
  FUZZ_CHECK("wincmdline.argv_splits_back", back == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t choice = input.byte();
  gen_spawn_quote_ampersand = (choice & 2) != 0 ? 1 : 0;
  const std::string_view rest = input.rest();
  if ((choice & 1) != 0) {
    FuzzArgs args(rest);
    check_array_round_trip(args);
  } else {
    read_text(std::string(rest).c_str());
  }
  return 0;
}
