// "@@" argument files: the input is the file, spliced into an argument
// vector in the place of its "@@" entry. The arguments around the entry
// stay in order, and every line of the file that holds more than blanks
// becomes one argument, less its leading blanks (the marker line
// "-remove_atatfile" excepted), the last line too when no line end follows it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "indgen.h"
#include "indgensys.h"

namespace {

constexpr const char* kRemoveMarker = "-remove_atatfile";

bool line_end(char c) { return c == '\n' || c == '\r'; }
// The white space that leading blanks are made of (vertical tab is none).
bool blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The arguments that the file's lines stand for.
std::vector<std::string> expected_lines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && !line_end(text[end])) ++end;
    size_t start = at;
    while (start < end && blank(text[start])) ++start;
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line != kRemoveMarker) lines.push_back(line);
    at = end;
    while (at < text.size() && line_end(text[at])) ++at;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string entry = "@@" + fuzz_write_file("args.txt", text);
  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("first"),
                             const_cast<char*>(entry.c_str()), const_cast<char*>("last"), nullptr};
  std::vector<std::string> expected = {"prog", "first"};
  for (std::string& line : expected_lines(text)) expected.push_back(line);
  expected.push_back("last");

  FuzzAllocationScope scope;
  int count = 0;
  char** result = gen_expand_atfiles(argv.data(), 4, &count);
  FUZZ_CHECK("atfile.ends_with_null", result && count >= 0 && result[count] == nullptr);
  FUZZ_CHECK("atfile.keeps_arguments",
             count >= 3 && std::strcmp(result[0], "prog") == 0 && std::strcmp(result[1], "first") == 0 &&
                 std::strcmp(result[count - 1], "last") == 0);
  std::vector<std::string> got(result, result + count);
  FUZZ_CHECK("atfile.every_line", got == expected);
  return 0;
}
