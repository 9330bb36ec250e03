#pragma once
// The switch arguments passed on to child programs, space separated.
#include <string>

#include "gen_switchsrc.h"

inline std::string pass_on_list() {
  std::string s;
  for (const GSwitchPassOn* e = GSwitch_GetPassOnArgs(); e; e = e->next) s += std::string(s.empty() ? "" : " ") + e->text;
  return s;
}
