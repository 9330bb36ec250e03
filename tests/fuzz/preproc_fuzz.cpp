// The preprocessor of configuration files on its own: each input line that
// starts with '%' is carried out as a directive (conditionals, definitions,
// evaluations, include requests, messages); other lines are looked up as
// macro names and expanded as include names. Outside values come from
// hooks that answer from the name alone and never run anything.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gen_string.h"
#include "indgen.h"
#include "ut_deftable.h"
#include "ut_fileaccess.h"
#include "ut_preproc.h"

namespace {

bool is_defined(void*, const char* name) { return name[0] == 'D'; }

const char* value_of(void*, const char* name) {
  if (name[0] == 'E') return "";
  if (name[0] == 'V') return name + 1;
  return nullptr;
}

// The command's text in place of its output.
char* eval_command(void*, const char* command) { return gen_strdup(command); }

FileAccessHooks& hooks() {
  static FileAccessHooks& table = *[] {
    auto* made = new FileAccessHooks;
    made->set(nullptr, nullptr, is_defined, value_of, eval_command, nullptr, nullptr, nullptr);
    return made;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  std::string owned(reinterpret_cast<const char*>(data), size);
  owned = owned.substr(0, owned.find('\0'));
  DefinitionTable global;
  global.set("GLOBAL", "1", 0);
  global.set("NAME", "value", 0);
  simple_preprocessor* pp = simple_preprocessor::create('%', &global, &hooks());
  std::string_view rest = owned;
  for (int i = 0; i < 2000 && !rest.empty(); ++i) {
    const std::string line(fuzz_next_line(rest));
    const char* first = line.c_str() + std::strspn(line.c_str(), " \t");
    if (*first == '%') {
      pp->processDirective(first);
      if (pp->includePending()) FUZZ_CHECK("preproc.include_has_name", pp->includeName() != nullptr);
      pp->isSkipping();
      pp->isIncludeMany();
    } else {
      pp->lookup(line.c_str(), false);
      gen_hook_free(pp->expandDirectoryMacros(gen_strdup(line.c_str())));
    }
  }
  delete pp;
  return 0;
}
