/*
 * Turns one fuzz input into a small set of configuration files and supplies the hook table through
 * which they are opened. Both sides build their paths from the same leaf names, so a path opens
 * only if it equals a scratch path exactly.
 */
#include "fuzz_config.h"

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "gen_vpfile.h"

namespace {

const char* const kInputs[] = {"main.cfg", "inc1.cfg", "inc2.cfg"};
const char* const kOutputs[] = {"out1.cfg", "out2.cfg"};

bool known(const char* path, const char* const* leaves, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (fuzz_scratch_path(leaves[i]) == path) return true;
  }
  return false;
}

FILE* open_known(void*, const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  // A mode such as "r+" can write, so it does not count as reading and is refused for the input
  // files.
  const bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
  const bool allowed =
      (reading && known(path, kInputs, std::size(kInputs))) || known(path, kOutputs, std::size(kOutputs));
  return allowed ? gen_fopen(path, mode) : nullptr;
}

}  // namespace

std::string fuzz_write_config(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz_split(data, size, "\n%%file\n");
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    if (i < parts.size()) {
      fuzz_write_file(kInputs[i], parts[i]);
    } else {
      // A file left by an earlier input could otherwise still be included, making the result
      // depend on run order.
      fuzz_remove_file(kInputs[i]);
    }
  }
  return fuzz_scratch_path(kInputs[0]);
}

FileAccessHooks* fuzz_config_hooks() {
  // One table is built on the first call and shared by later ones, so a caller must not delete it.
  static FileAccessHooks* hooks = [] {
    auto* table = new FileAccessHooks;
    table->set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, open_known, nullptr);
    return table;
  }();
  return hooks;
}
