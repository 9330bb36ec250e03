// Root lists: list texts (fields separated by ';' or ',') parsed into the
// process-wide list and into arrays of the caller's, and paths made
// relative to them. The input is NUL-separated parts: each part but the
// last is a list text, applied as the next byte of the first part (the
// script) says; the last part holds paths, one a line. The duplicate map
// has one valid entry a field, one parse adds at most
// GEN_ROOT_DIRS_PER_PARSE roots, and a path found under a root names it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gen_rootlist.h"
#include "indgen.h"

namespace {

void check_map(const int* map, int map_size, int roots) {
  FUZZ_CHECK("rootlist.map_bounded", map_size >= 0 && map_size <= GEN_ROOT_DIRS_PER_PARSE);
  for (int i = 0; i < map_size; ++i) {
    FUZZ_CHECK("rootlist.map_entries_valid",
               map[i] == GEN_ROOT_MAP_NEW || map[i] == GEN_ROOT_MAP_EMPTY || (map[i] >= 0 && map[i] < roots));
  }
}

void apply_list(const char* text, uint8_t how) {
  const int normalise = how & 1;
  if ((how & 6) == 0) {
    int count = gen_set_root_dirs(text, normalise);
    FUZZ_CHECK("rootlist.per_parse_limit", count >= 0 && count <= GEN_ROOT_DIRS_PER_PARSE);
    return;
  }
  const char keep = (how & 2) != 0 ? 1 : 0;
  int* map = nullptr;
  int map_size = 0;
  int added = gen_add_root_dirs(text, normalise, keep, (how & 4) != 0 ? &map : nullptr, &map_size);
  char** primary = nullptr;
  int after = gen_get_root_dirs(&primary, nullptr);
  FUZZ_CHECK("rootlist.per_parse_limit", added >= 0 && added <= GEN_ROOT_DIRS_PER_PARSE);
  if (map) check_map(map, map_size, after);
  gen_hook_free(map);
  FUZZ_CHECK("rootlist.list_ends", !primary || primary[after] == nullptr);
}

void look_up(const std::string& path) {
  char** primary = nullptr;
  char** alternate = nullptr;
  const int roots = gen_get_root_dirs(&primary, &alternate);
  int index = -2;
  char* relative = gen_path_relative_to_root_dirs(path.c_str(), &index);
  FUZZ_CHECK("rootlist.index_names_root", relative ? index >= 0 && index < roots : index == -1);
  gen_hook_free(relative);
  for (int i = 0; i < roots; ++i) gen_hook_free(gen_root_relative(primary[i], path.c_str()));
  gen_has_drive_root(path.c_str());
}

// A parse into arrays of the caller's, with the full forms when asked.
void parse_own(const char* text, uint8_t how, const std::vector<std::string>& paths) {
  char** primary = nullptr;
  char** alternate = nullptr;
  int written = 0;
  int* map = nullptr;
  int map_size = 0;
  int count = gen_root_dirs_parse(text, how & 1, &primary, &alternate, &written, (how >> 3) & 1, 0, nullptr, &map,
                                  &map_size);
  FUZZ_CHECK("rootlist.per_parse_limit", count >= 0 && count <= GEN_ROOT_DIRS_PER_PARSE);
  if (map) check_map(map, map_size, count);
  for (const std::string& path : paths) {
    int index = -2;
    char* relative = gen_root_dirs_relative(path.c_str(), &index, primary, alternate, count, written);
    FUZZ_CHECK("rootlist.index_names_root", relative ? index >= 0 && index < count : index == -1);
    gen_hook_free(relative);
  }
  for (int i = 0; i < count; ++i) {
    gen_hook_free(primary[i]);
    gen_hook_free(alternate[i]);
  }
  gen_hook_free(primary);
  gen_hook_free(alternate);
  gen_hook_free(map);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size() && lines.size() < 64) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzArgs parts(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parts.texts.empty()) return 0;
  const std::string script = parts.texts[0];
  const std::vector<std::string> paths = lines_of(parts.texts.size() > 1 ? parts.texts.back() : "");
  for (size_t i = 1; i + 1 < parts.texts.size(); ++i) {
    const uint8_t how = i - 1 < script.size() ? static_cast<uint8_t>(script[i - 1]) : 0;
    apply_list(parts.texts[i].c_str(), how);
    parse_own(parts.texts[i].c_str(), how, paths);
  }
  for (const std::string& path : paths) look_up(path);
  gen_free_root_dirs();
  return 0;
}
