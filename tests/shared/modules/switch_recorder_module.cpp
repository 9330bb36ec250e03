// A loadable module without the layers whose registration callback only
// records how it was called.
#include <string>
#include <vector>

#include "plat_export.h"

namespace {

int calls = 0;
std::string library_path;
std::vector<std::string> arguments;

}  // namespace

PLAT_EXPORT void GSwitch_SORegistrationCallback(const char* path, int argc, char** argv) {
  ++calls;
  library_path = path ? path : "(null)";
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "(null)");
  // The caller's vector must end in a null entry.
  if (argv[argc] != nullptr) arguments.emplace_back("(not terminated)");
}

PLAT_EXPORT int recorder_calls() { return calls; }
PLAT_EXPORT const char* recorder_path() { return library_path.c_str(); }
PLAT_EXPORT int recorder_argc() { return static_cast<int>(arguments.size()); }
PLAT_EXPORT const char* recorder_arg(int i) { return arguments.at(static_cast<size_t>(i)).c_str(); }
