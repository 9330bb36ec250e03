#pragma once
// The words of a line of the test plugins' command and report protocol:
// the texts between single spaces, empty ones left out.
#include <string>
#include <vector>

inline std::vector<std::string> lineWords(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
