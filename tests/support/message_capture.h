#pragma once
// Messages sent through the message hook, as "code:text", while installed.
#include <string>
#include <vector>

#include "genout.h"

struct MessageCapture {
  MessageCapture();
  ~MessageCapture();
  bool contains(GenMessageCode code, const std::string& text) const;
  std::vector<std::string> lines;
  GenMessageHook previous;
};
