/*
 * Decodes a buffer of 32-bit trace words into events, walking from the newest word to the oldest
 * because an event's type is its last word. A reader takes one event at a time and reports where
 * it began, which is where the next older one ends. High-word records met on the way supply the
 * upper half of the time stamps of older events. The collected list is reversed at the end, so
 * callers get the oldest first; the remaining functions filter that list.
 */
#include "trace_decoder.h"

#include <algorithm>
#include <cstring>

namespace trace_decoder {
namespace {

constexpr uint32_t kHighWordRecord = 3;
constexpr uint32_t kMaxCategoryBytes = 256;
constexpr uint32_t kMaxTextBytes = 16384;

// kShort means the event needed words below the floor; kBad means that its contents break the
// format.
enum class Outcome { kOk, kShort, kBad };

// Reads one event backwards from its type word at index end - 1, using no
// word below `floor`.
class EventReader {
 public:
  EventReader(const uint32_t* words, size_t floor, size_t end) : m_words(words), m_floor(floor), m_end(end) {}

  Outcome read(Event* e, std::string* error) {
    e->type = take();
    if (m_short) return Outcome::kShort;
    bool good = body(e, error);
    // Checked before the result of body(), since running short can leave it either true or false.
    if (m_short) return Outcome::kShort;
    if (!good) return Outcome::kBad;
    e->first_word = m_pos;
    e->word_count = m_end - m_pos;
    return Outcome::kOk;
  }

 private:
  // Once the floor is reached the flag stays set and zeros are returned, so callers may take
  // several words and test the flag afterwards.
  uint32_t take() {
    if (m_pos <= m_floor) {
      m_short = true;
      return 0;
    }
    return m_words[--m_pos];
  }

  // Takes `bytes` / 4 words of text, which lie just below the current place.
  bool text(uint32_t bytes, uint32_t min_bytes, uint32_t max_bytes, std::string* out, std::string* error) {
    if (bytes % 4 != 0 || bytes < min_bytes || bytes > max_bytes) {
      *error = "bad text byte count " + std::to_string(bytes);
      return false;
    }
    size_t n = bytes / 4;
    if (m_pos < m_floor + n) {
      m_short = true;
      return false;
    }
    m_pos -= n;
    std::string raw(bytes, '\0');
    for (size_t i = 0; i < n; ++i) {
      // The lowest byte of a word is its first character: 0x00636261 gives "abc" and a zero.
      for (size_t b = 0; b < 4; ++b) raw[i * 4 + b] = static_cast<char>((m_words[m_pos + i] >> (8 * b)) & 0xFF);
    }
    size_t zero = raw.find('\0');
    // The first zero must fall in the last word: "abcde" takes 8 bytes, with its zero at index 5,
    // and byte 7 must be zero as well.
    if (zero == std::string::npos || zero < bytes - 4 || raw[bytes - 1] != '\0') {
      *error = "text terminator not in its last word, or fourth byte not zero";
      return false;
    }
    *out = raw.substr(0, zero);
    return true;
  }

  bool category(uint32_t bytes, Event* e, std::string* error) {
    std::string value;
    if (!text(bytes, 4, kMaxCategoryBytes, &value, error)) return false;
    e->category = value;
    e->category_bytes = bytes;
    return true;
  }

  void u64_value(Event* e) {
    // Read backwards, the high half comes first, so it lies above the low half in memory.
    uint32_t high = take();
    uint32_t low = take();
    e->u64 = static_cast<uint64_t>(high) << 32 | low;
  }

  bool body(Event* e, std::string* error) {
    uint32_t t = e->type;
    // This record ends here because it carries no time stamp of its own.
    if (t == kHighWordRecord) {
      e->u32 = take();
      return true;
    }
    if (t == 20 || t == 21) {
      e->u32 = take();
    } else if (t == 1 || t == 2) {
      u64_value(e);
    } else if (t >= 6 && t <= 11) {
      // In memory the order is time stamp, category, value, byte count, type; the takes run
      // through it in reverse.
      uint32_t bytes = take();
      e->u32 = take();
      if (m_short || !category(bytes, e, error)) return false;
    } else if (t >= 12 && t <= 17) {
      uint32_t bytes = take();
      u64_value(e);
      if (m_short || !category(bytes, e, error)) return false;
    } else if (!texts_body(e, error)) {
      return false;
    }
    e->timestamp = take();
    return true;
  }

  // Types 4, 5, 18, 19 and every type the format does not list.
  bool texts_body(Event* e, std::string* error) {
    if (e->type == 18 || e->type == 19) e->depth = take();
    uint32_t length = take();
    if (m_short) return false;
    // One word holds both byte counts: 0x00080004 means 8 bytes of text and 4 of category. A zero
    // upper half leaves the text unset.
    e->text_bytes = length >> 16;
    if (e->text_bytes != 0) {
      std::string message;
      if (!text(e->text_bytes, 4, kMaxTextBytes, &message, error)) return false;
      e->text = message;
    }
    return category(length & 0xFFFF, e, error);
  }

  const uint32_t* m_words;
  size_t m_floor;
  size_t m_end;
  // Starts from m_end, which must therefore stay declared before it.
  size_t m_pos = m_end;
  bool m_short = false;
};

// Decodes backwards from `end` down to `floor`, appending newest first and
// resolving time stamps with the running high word. With `stop_short`, an
// event that would reach below the floor ends the walk (it was overwritten).
bool decode_range(const uint32_t* words, size_t floor, size_t end, bool stop_short, uint32_t* high, Result* out) {
  while (end > floor) {
    Event e;
    std::string error;
    EventReader reader(words, floor, end);
    Outcome outcome = reader.read(&e, &error);
    // Reaching the floor is the expected end in the wrapped part; elsewhere it is reported as an
    // error.
    if (outcome == Outcome::kShort && stop_short) return true;
    if (outcome != Outcome::kOk) {
      out->ok = false;
      out->error = outcome == Outcome::kShort ? "event runs past the first word" : error;
      out->error += " (event ending at word " + std::to_string(end) + ")";
      return false;
    }
    if (e.type == kHighWordRecord) {
      *high = e.u32;
    } else {
      // With a high word of 2, a stamp of 5 becomes 0x200000005. A record changes the high word
      // only for events older than itself, as those are decoded after it.
      e.timestamp |= static_cast<uint64_t>(*high) << 32;
    }
    end = e.first_word;
    out->events.push_back(std::move(e));
  }
  return true;
}

template <typename T>
T header_field(const void* header, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(header) + offset, sizeof value);
  return value;
}

}  // namespace

int32_t Event::as_int() const { return static_cast<int32_t>(u32); }

float Event::as_float() const {
  float value;
  std::memcpy(&value, &u32, sizeof value);
  return value;
}

double Event::as_double() const {
  double value;
  std::memcpy(&value, &u64, sizeof value);
  return value;
}

// On an error the events already decoded, all newer than the bad one, stay in the result.
Result decode_words(const uint32_t* words, size_t count, uint32_t current_high) {
  Result result;
  decode_range(words, 0, count, false, &current_high, &result);
  std::reverse(result.events.begin(), result.events.end());
  return result;
}

Result decode_buffer(const void* header) {
  if (header == nullptr) return Result{};
  const auto* write_pos = header_field<const uint32_t*>(header, 0);
  const auto* start = header_field<const uint32_t*>(header, 16);
  uint32_t high = header_field<uint32_t>(header, 32);
  const auto* wrap_end = header_field<const uint32_t*>(header, 40);
  Result result;
  size_t newer = static_cast<size_t>(write_pos - start);
  bool ok = decode_range(start, 0, newer, false, &high, &result);
  // With the write position at word 10 and the wrap end at word 50, words 0 to 9 are decoded
  // first, then 49 down to 10. The second range is older, so the list stays newest first and the
  // high word carries over from one to the other.
  if (ok && wrap_end != nullptr && wrap_end > write_pos) {
    decode_range(start, newer, static_cast<size_t>(wrap_end - start), true, &high, &result);
  }
  std::reverse(result.events.begin(), result.events.end());
  return result;
}

std::vector<Event> events_of_type(const std::vector<Event>& events, uint32_t type) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

std::vector<Event> scope_events(const std::vector<Event>& events, const std::string& category) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if ((e.type == 18 || e.type == 19) && e.category == category) out.push_back(e);
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Event>& events, const std::string& category) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if ((e.type == 4 || e.type == 5) && e.category == category) out.push_back(e.text.value_or(""));
  }
  return out;
}

// A type 18 event of depth 2 with text "load" gives "begin 2 load"; type 19 gives "end 2 load".
std::vector<std::string> scope_lines(const std::vector<Event>& events, const std::string& category) {
  std::vector<std::string> out;
  for (const Event& e : scope_events(events, category)) {
    out.push_back((e.type == 18 ? "begin " : "end ") + std::to_string(e.depth) + " " + e.text.value_or(""));
  }
  return out;
}

}  // namespace trace_decoder
