// Attribute files read with the preprocessor: files with includes (see
// fuzz_config.h) read into a tree, with the options that the first byte
// chooses (bit 0: integer lists, bit 1: size suffixes, bit 2: macros
// exported). A file read without errors is written in the nested form, and
// that text must read back without errors and write again the same text.
#include <cstdio>
#include <string>

#include "fuzz_config.h"
#include "fuzz_support.h"
#include "ut_attrfile.h"

namespace {

std::string contents(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char piece[4096];
    size_t n = 0;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, n);
    std::fclose(file);
  }
  return text;
}

void set_options(AttributeFile& file, uint8_t options) {
  file.setIntegerLists((options & 1) != 0);
  file.setSizeSuffixes((options & 2) != 0);
  file.setExportMacros((options & 4) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t options = input.byte();
  const std::string_view files = input.rest();
  const std::string path = fuzz_write_config(reinterpret_cast<const uint8_t*>(files.data()), files.size());
  const std::string first_out = fuzz_scratch_path("out1.cfg");
  const std::string second_out = fuzz_scratch_path("out2.cfg");

  AttributeFile file("fuzz", fuzz_config_hooks(), false);
  set_options(file, options);
  const bool read = file.readFile(path.c_str());
  if (!read || file.hadErrors()) return 0;
  FUZZ_CHECK("attrfile.writes", file.writeFile(first_out.c_str()));

  AttributeFile again("fuzz again", fuzz_config_hooks(), false);
  set_options(again, options);
  FUZZ_CHECK("attrfile.written_reads_back", again.readFile(first_out.c_str()) && !again.hadErrors());
  FUZZ_CHECK("attrfile.writes", again.writeFile(second_out.c_str()));
  FUZZ_CHECK("attrfile.round_trip", contents(first_out) == contents(second_out));
  return 0;
}
