#pragma once
// One table of awkward arguments for every way of starting a child: the
// argument as the child must receive it, and how a shell-style command text
// spells it for gen_spawn_command and for ut_split_command_line (without
// escape decoding). Null where that syntax cannot spell the argument in the
// middle of a command.
#include <string>
#include <vector>

struct AwkwardArg {
  const char* value;
  const char* spawn_command_text;
  const char* split_text;
};

inline const std::vector<AwkwardArg>& awkward_args() {
  static const std::vector<AwkwardArg> table = {
      {"plain", "plain", "plain"},
      {"a b", "'a b'", "'a b'"},
      {"tab\there", "'tab\there'", "'tab\there'"},
      {"", "''", "''"},
      {"x\"y", "'x\"y'", "'x\"y'"},
      {"\"", "'\"'", "'\"'"},
      {"c:\\dir\\", "c:\\dir\\", nullptr},
      {"c:\\dir\\\\", "c:\\dir\\\\", "c:\\dir\\\\"},
      {"trail\\", "trail\\", nullptr},
      {"back\\\"quote", "back\\\\\\\"quote", "back\\\"quote"},
      {"p&q", "p&q", "p&q"},
      {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
      {"a\\\\\"b", "a\\\\\\\\\\\"b", "'a\\\\\"b'"},
      {"  ", "'  '", "'  '"},
      {"-opt=\"v w\"", "'-opt=\"v w\"'", "'-opt=\"v w\"'"},
  };
  return table;
}

inline std::vector<std::string> awkward_values() {
  std::vector<std::string> out;
  for (const AwkwardArg& a : awkward_args()) out.push_back(a.value);
  return out;
}

// The command text after the program for one of the two spellings (the
// field), with the arguments it cannot spell left out; expected gets the
// values the child must see.
inline std::string awkward_command_text(const char* AwkwardArg::*spelling, std::vector<std::string>* expected) {
  std::string text;
  for (const AwkwardArg& a : awkward_args()) {
    if (!(a.*spelling)) continue;
    text += std::string(" ") + (a.*spelling);
    expected->push_back(a.value);
  }
  return text;
}
