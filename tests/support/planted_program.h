#pragma once
// Programs planted for the lookup tests: a shell script that writes the path
// it was run from (its $0) into the file that RAN_OUT names, so that a test
// sees which of several files of one name ran.
#include <string>

#include "scratch_dir.h"

inline std::string plant_program(const ScratchDir& dir, const std::string& name) {
  std::string path = dir.write(name, "#!/bin/sh\nprintf %s \"$0\" > \"$RAN_OUT\"\n");
  dir.set_mode(name, 0755);
  return path;
}
