#pragma once
// An independent reader of trace buffers: it knows the word layout of every
// event type, walks backwards from each event's type word (the last word of
// every event) and resolves the upper half of each time stamp from the
// high-word records. It shares no code with the client that writes them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trace_decoder {

struct Event {
  uint32_t type = 0;
  uint64_t timestamp = 0;  // not for type 3
  std::optional<std::string> category;
  std::optional<std::string> text;  // absent when the event has no message words
  uint32_t category_bytes = 0;
  uint32_t text_bytes = 0;
  uint32_t u32 = 0;  // 32-bit values (6-11, 20, 21); for type 3 the previous high word
  uint64_t u64 = 0;  // 64-bit values (12-17) and return addresses (1, 2)
  uint32_t depth = 0;
  size_t first_word = 0;  // place of the event's first word in the decoded words
  size_t word_count = 0;

  int32_t as_int() const;
  float as_float() const;
  double as_double() const;
  uint64_t return_address() const { return u64; }
};

struct Result {
  std::vector<Event> events;  // oldest first
  bool ok = true;
  std::string error;
};

// Decodes `count` words that hold whole events; `current_high` is the upper
// half that applies to the newest events.
Result decode_words(const uint32_t* words, size_t count, uint32_t current_high);

// Decodes a buffer, reading its header by the byte offsets of the format.
// After a wrap, the older events before the wrap end that the newer ones
// have not overwritten come first. No buffer decodes as no events.
Result decode_buffer(const void* header);

// Events of one type; scope events (18, 19) of one category; the messages of
// the text events (4, 5) of one category.
std::vector<Event> events_of_type(const std::vector<Event>& events, uint32_t type);
std::vector<Event> scope_events(const std::vector<Event>& events, const std::string& category);
std::vector<std::string> texts(const std::vector<Event>& events, const std::string& category);

// Each scope event as "begin <depth> <text>" or "end <depth> <text>".
std::vector<std::string> scope_lines(const std::vector<Event>& events, const std::string& category);

}  // namespace trace_decoder
