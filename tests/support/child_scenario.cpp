/*
 * Turns a scenario's failed checks into the process's exit code, and collects hooked messages as
 * text while a MessageCapture lives.
 */
#include "child_scenario.h"

#include <algorithm>
#include <iostream>

#include "indgen.h"
#include "plat_proc.h"

namespace {

// The hook gets no object to work on, so it finds the current capture here; only one can be active
// at a time.
MessageCapture* active_capture = nullptr;

void capture_hook(GenMessageCode code, const char* format, va_list args) {
  char* text = gen_vmprintf(format, args);
  active_capture->lines.push_back(std::to_string(code) + ":" + (text ? text : ""));
  gen_hook_free(text);
}

}  // namespace

void ChildChecks::check(bool ok, const char* what, int line) {
  if (!ok) failures += "line " + std::to_string(line) + ": " + what + "\n";
}

void run_child_scenario(const std::function<void(ChildChecks&)>& scenario) {
  ChildChecks checks;
  scenario(checks);
  if (!checks.failures.empty()) std::cerr << checks.failures << std::flush;
  plat_exit_now(checks.failures.empty() ? 0 : 1);
}

MessageCapture::MessageCapture() : previous(gen_message_hook) {
  active_capture = this;
  gen_message_hook = capture_hook;
}

MessageCapture::~MessageCapture() {
  gen_message_hook = previous;
  active_capture = nullptr;
}

bool MessageCapture::contains(GenMessageCode code, const std::string& text) const {
  // Matches a whole entry, code and text, not a part of one.
  return std::find(lines.begin(), lines.end(), std::to_string(code) + ":" + text) != lines.end();
}
