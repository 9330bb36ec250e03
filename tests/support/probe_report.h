#pragma once
// Reads what the argument probe (tests/shared/probe) reported: its process
// id, arguments, working directory, environment lines and descriptors. The programs that run
// the probe define ARGV_PROBE_PATH.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The probe's name as callers give it: without the ".exe" that the spawn
// functions add.
inline std::string probe_stem() {
  std::string path = ARGV_PROBE_PATH;
  return path.substr(0, path.size() - 4);
}

struct ProbeReport {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // "NAME=value" or "NAME unset"
  std::vector<std::string> fds;  // "N open" or "N closed"
  int pid = 0;
  bool ok = false;
};

inline ProbeReport parse_probe_report(const std::string& text) {
  ProbeReport report;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t blank = text.find(' ', pos);
    size_t colon = blank == std::string::npos ? blank : text.find(':', blank);
    if (colon == std::string::npos) return report;
    std::string tag = text.substr(pos, blank - pos);
    size_t length = std::strtoul(text.c_str() + blank + 1, nullptr, 10);
    if (colon + 1 + length > text.size()) return report;
    std::string value = text.substr(colon + 1, length);
    pos = colon + 1 + length + 1;
    if (tag == "arg") report.args.push_back(value);
    if (tag == "cwd") report.cwd = value;
    if (tag == "env") report.env.push_back(value);
    if (tag == "fd") report.fds.push_back(value);
    if (tag == "pid") report.pid = std::atoi(value.c_str());
  }
  report.ok = !report.args.empty();
  return report;
}

inline ProbeReport read_probe_report(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return parse_probe_report(text.str());
}
