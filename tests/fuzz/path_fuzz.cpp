// Paths of gen_path: normalisation and folding (idempotent, and keeping a
// relative path relative and an absolute one absolute), the splitting
// functions (parts within the path, the directory a prefix of it), the
// relations and the joins. The input is up to three NUL-separated paths
// behind a first byte that chooses the separator (bit 0: '\') and the
// depth limit of the relative-path function.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gen_path.h"
#include "indgen.h"

namespace {

// The library rewrites the copy's buffer in place while the string keeps its old size, so
// returning through c_str() cuts the result at its new terminator. Without that, leftover bytes
// would take part in the comparisons below.
std::string normalised(const std::string& path, unsigned char mode) {
  std::string copy = path;
  gen_path_normalize_mode(copy.data(), mode);
  return copy.c_str();
}

void check_normalisation(const std::string& p) {
  const std::string full = normalised(p, 1);
  FUZZ_CHECK("path.normalize_idempotent", normalised(full, 1) == full);
  if (!gen_path_is_absolute(p.c_str())) {
    FUZZ_CHECK("path.normalize_keeps_relative", !gen_path_is_absolute(full.c_str()));
  } else {
    FUZZ_CHECK("path.normalize_keeps_absolute", gen_path_is_absolute(full.c_str()));
  }
  const std::string folded = normalised(p, 0);
  FUZZ_CHECK("path.fold_idempotent", normalised(folded, 0) == folded);
  // Each call edits its own copy of p, and both results are cut at their terminator before they
  // are compared with the mode 1 and mode 0 texts above.
  std::string cleaned = p;
  gen_path_clean(cleaned.data());
  std::string fold = p;
  gen_path_fold(fold.data());
  FUZZ_CHECK("path.clean_is_normalize", std::string(cleaned.c_str()) == full);
  FUZZ_CHECK("path.fold_is_mode_0", std::string(fold.c_str()) == folded);
}

// The end is inclusive: a pointer to the terminator counts as inside, so for "ab" offsets 0 to 2
// pass.
bool within(const std::string& p, const char* part) { return part >= p.c_str() && part <= p.c_str() + p.size(); }

void check_splitting(const std::string& p) {
  const char* s = p.c_str();
  const std::string dir = fuzz_take(gen_dirname(s));
  // An empty directory text passes for every path, but a "." given for "a" would fail, since it is
  // not a prefix.
  FUZZ_CHECK("path.dirname_is_prefix", p.compare(0, dir.size(), dir) == 0);
  const char* base = gen_basename(s);
  FUZZ_CHECK("path.part_in_path", within(p, base));
  FUZZ_CHECK("path.part_in_path", within(p, gen_path_leaf(s)));
  const char* sep = gen_path_first_sep(s);
  FUZZ_CHECK("path.part_in_path", !sep || within(p, sep));
  const std::string first = fuzz_take(gen_path_first_component(s));
  FUZZ_CHECK("path.first_component_in_path", p.find(first) != std::string::npos);
  FUZZ_CHECK("path.depth_not_negative", gen_path_depth(s) >= 0);
  const char* ext = gen_path_ext(s);
  // An extension may also be a constant outside the path, which is accepted by its text, "so" or
  // "sa"; null is accepted first, before strcmp could read it.
  FUZZ_CHECK("path.ext_in_path", !ext || within(p, ext) || std::strcmp(ext, "so") == 0 || std::strcmp(ext, "sa") == 0);
  FUZZ_CHECK("path.stem_in_base", gen_stem_length(base) <= static_cast<int>(std::strlen(base)));
  // From here on the results are dropped: the calls run only so that a fault inside them shows,
  // and fuzz_take releases the returned texts.
  gen_is_bare_name(s);
  gen_is_leaf_name(s);
  gen_path_is_rooted(s);
  gen_has_ext(s, "exe");
  fuzz_take(gen_replace_ext(s, "lock"));
  fuzz_take(gen_basename_with_ext(s, ".gsw"));
  fuzz_take(gen_add_ext(s, "exe"));
}

void check_pairs(const std::string& a, const std::string& b, const std::string& c, int max_up) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  gen_path_equal_nocase(x, y);
  gen_path_is_child(x, y);
  gen_path_is_inside(x, y);
  gen_path_ends_with(x, y, 0);
  gen_path_ends_with(x, y, 1);
  gen_same_stem(x, y);
  gen_basename_is(x, y);
  fuzz_take(gen_path_join(x, y));
  fuzz_take(gen_path_join_rel(x, y));
  fuzz_take(gen_path_join3(x, y, c.c_str()));
  fuzz_take(gen_path_join_rel3(x, y, c.c_str()));
  fuzz_take(gen_path_join4(x, y, c.c_str(), x));
  fuzz_take(gen_path_derive(x, y, c.c_str(), "o"));
  fuzz_take(gen_path_derive(nullptr, y, nullptr, nullptr));
  fuzz_take(gen_path_relative(x, y, 0, max_up));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t choice = input.byte();
  gen_set_path_separator((choice & 1) != 0 ? '\\' : '/');
  // Bits 1 to 3 give a limit of -1 to 6: a first byte of 0x0B selects '\' and (0x0B >> 1) & 7 = 5,
  // so 4.
  const int max_up = static_cast<int>((choice >> 1) & 7) - 1;
  const FuzzArgs paths(input.rest());
  std::string part[3];
  // Missing paths stay empty and are still checked; pieces after the third are ignored.
  for (size_t i = 0; i < 3 && i < paths.texts.size(); ++i) part[i] = paths.texts[i];
  for (const std::string& p : part) {
    check_normalisation(p);
    check_splitting(p);
  }
  check_pairs(part[0], part[1], part[2], max_up);
  // The relations and joins depend on argument order, so the first two paths are also tried
  // swapped.
  check_pairs(part[1], part[0], part[2], max_up);
  return 0;
}
