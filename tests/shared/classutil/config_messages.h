/*
 * Puts a static function in the global message hook and reaches the object through a static
 * pointer, as the hook passes no object. The constructor saves the earlier hook and the destructor
 * puts it back; a test reads the lines with take().
 */
#pragma once
// Records the messages that the configuration-text layer sends through the
// message hook, as "level: text" lines, for the lifetime of the object.
#include <string>
#include <vector>

#include "genout.h"
#include "indgen.h"

class MessageRecorder {
 public:
  MessageRecorder() : m_saved(gen_message_hook) {
    // Set before the hook, because record() uses it without a null check.
    current() = this;
    gen_message_hook = record;
  }
  ~MessageRecorder() {
    gen_message_hook = m_saved;
    current() = nullptr;
  }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // Empties the recorder, so a later call returns only newer lines.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
  }

 private:
  static MessageRecorder*& current() {
    static MessageRecorder* instance = nullptr;
    return instance;
  }
  static void record(GenMessageCode code, const char* format, va_list args) {
    char* text = gen_vmprintf(format, args);
    const char* level = code == GEN_MSG_ERROR ? "error" : code == GEN_MSG_WARNING ? "warning"
                        : code == GEN_MSG_INFO ? "info" : "other";
    current()->m_lines.push_back(std::string(level) + ": " + text);
    gen_hook_free(text);
  }

  GenMessageHook m_saved;
  std::vector<std::string> m_lines;
};
