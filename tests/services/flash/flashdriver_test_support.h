#pragma once
// Helpers of the FlashDriver tests: message bodies as text, messages made
// from a body text, addresses from and as numbers, texts taken from the
// heap, and the text that a log line receives.
#include <memory>
#include <string>

#include "gadr.h"
#include "indgen.h"
#include "stp_ascii.h"
#include "stp_log.h"
#include "stp_message.h"

namespace flash_test {

using Incoming = std::unique_ptr<STPIncomingMessage>;

// The body of an outgoing message as written so far.
inline std::string bodyText(const STPMessage& m) {
  const char* start = stpBodyStart(m);
  return std::string(start, reinterpret_cast<const char*>(m.buffer.data()) + m.buffer.dataSize());
}

// A received message whose body is the text and the final zero word.
inline Incoming incoming(const std::string& text) { return Incoming(stpIncomingFromText(text.c_str())); }

// An empty outgoing ascii message.
inline std::unique_ptr<STPMessage> outgoing() {
  return std::make_unique<STPMessage>(2, 1, STP_MSG_ASCII, 0, 0, 0, 0, 0);
}

inline GAdr address(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

// The address as one number, high word above the low word.
inline uint64_t wide(const GAdr& a) { return static_cast<uint64_t>(a.high) << 32 | a.low; }

// A text from the allocation hooks, freed; "<null>" for null.
inline std::string taken(char* text) {
  std::string result = text ? text : "<null>";
  gen_hook_free(text);
  return result;
}

// What write() appends to an open log line.
template <class Write>
std::string logged(Write write) {
  STPLog log;
  log.logStart(nullptr);
  write(log);
  std::string text = log.text();
  log.logEnd(nullptr);
  return text;
}

}  // namespace flash_test
