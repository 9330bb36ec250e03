/*
 * Installing a capture points the global message hook at a plain function that formats each
 * message and appends it to the active capture, until the destructor restores the former hook.
 */
#include "message_capture.h"

#include <algorithm>

#include "indgen.h"

namespace {

MessageCapture* active_capture = nullptr;

void capture_hook(GenMessageCode code, const char* format, va_list args) {
  char* text = gen_vmprintf(format, args);
  active_capture->lines.push_back(std::to_string(code) + ":" + (text ? text : ""));
  gen_hook_free(text);
}

}  // namespace

MessageCapture::MessageCapture() : previous(gen_message_hook) {
  active_capture = this;
  gen_message_hook = capture_hook;
}

MessageCapture::~MessageCapture() {
  gen_message_hook = previous;
  active_capture = nullptr;
}

// Compares whole entries: code 2 with text "x" matches only a line equal to "2:x".
bool MessageCapture::contains(GenMessageCode code, const std::string& text) const {
  return std::find(lines.begin(), lines.end(), std::to_string(code) + ":" + text) != lines.end();
}
