// The switch file and the switch arguments, read once per process: each
// input runs in a child process (fuzz_run_in_child). The input is the
// ".gsw" file beside the program, a line "%%args", then NUL-separated
// arguments; a first argument "%callback" hands the rest to the loader's
// registration callback instead of the initialisation call. Afterwards no
// switch argument is left before a "--", the vector still ends in its null
// entry, and no switch-file entry is left pending.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gen_path.h"
#include "gen_switch.h"
#include "gen_switchsrc.h"
#include "indgen.h"

GSWITCH_DEFINE(FuzzSwitchOff, 0);
GSWITCH_DEFINE(FuzzSwitchOn, 1);

namespace {

bool is_switch_argument(const char* arg) {
  for (const char* prefix : {"-TVNX", "-TVNZ", "-TVNArgX", "-TVNArgZ"}) {
    if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

void check_arguments(int argc, char** argv) {
  FUZZ_CHECK("gsw.vector_ends", argc >= 0 && argv[argc] == nullptr);
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    FUZZ_CHECK("gsw.switch_arguments_removed", !is_switch_argument(argv[i]));
  }
}

void initialise(FuzzArgs& args) {
  const bool callback = !args.texts.empty() && args.texts[0] == "%callback";
  if (callback) {
    std::vector<char*> argv = args.pointers;
    argv[0] = const_cast<char*>("loader");
    GSwitch_SORegistrationCallback("library.so", static_cast<int>(argv.size()) - 1, argv.data());
  } else {
    std::vector<char*> argv = {const_cast<char*>("prog")};
    argv.insert(argv.end(), args.pointers.begin(), args.pointers.end());
    int argc = static_cast<int>(argv.size()) - 1;
    char** vector = argv.data();
    GSwitch_Init(&argc, &vector);
    check_arguments(argc, vector);
  }
  FUZZ_CHECK("gsw.init_completes", GSwitch_InitComplete());
  FUZZ_CHECK("gsw.nothing_pending", GSwitch_GetPendingEntries() == nullptr);
  GSWITCH_IS_ON(FuzzSwitchOff);
  GSWITCH_IS_ON(FuzzSwitchOn);
}

const std::string& gsw_path() {
  static const std::string path = [] {
    char* name = gen_replace_ext(GSwitch_ModuleFileName(), ".gsw");
    std::string text = name;
    gen_hook_free(name);
    return text;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FUZZ_CHECK("gsw.parent_untouched", !GSwitch_InitComplete());
  std::vector<std::string_view> parts = fuzz_split(data, size, "\n%%args\n");
  FILE* file = std::fopen(gsw_path().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(parts[0].data(), 1, parts[0].size(), file);
  std::fclose(file);
  FuzzArgs args(parts.size() > 1 ? parts[1] : std::string_view());
  fuzz_run_in_child([&] { initialise(args); });
  return 0;
}
