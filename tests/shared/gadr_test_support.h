#pragma once
// Fixture shared by the target-address tests: runs each test with the
// address mode restored afterwards and every message captured as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadr.h"
#include "gen_format.h"
#include "genout.h"

struct CapturedMessage {
  GenMessageCode code;
  std::string text;
};

inline std::vector<CapturedMessage>& captured_messages() {
  static std::vector<CapturedMessage> messages;
  return messages;
}

inline void capture_message(GenMessageCode code, const char* format, va_list args) {
  char text[512];
  gen_vsnprintf(text, sizeof text, format, args);
  captured_messages().push_back({code, text});
}

class GadrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedMode = gadr_get_mode();
    m_savedHook = gen_message_hook;
    captured_messages().clear();
    gen_message_hook = capture_message;
  }
  void TearDown() override {
    gen_message_hook = m_savedHook;
    gadr_set_mode(m_savedMode);
  }

  // Messages captured so far, and forgets them.
  static std::vector<CapturedMessage> take_messages() {
    std::vector<CapturedMessage> taken;
    taken.swap(captured_messages());
    return taken;
  }

  // Expects exactly one message since the last take, of that level and text.
  static void expect_one_message(GenMessageCode code, const std::string& text) {
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u) << "expected \"" << text << "\"";
    EXPECT_EQ(messages[0].code, code);
    EXPECT_EQ(messages[0].text, text);
  }

  static void expect_no_message() { EXPECT_TRUE(take_messages().empty()); }

 private:
  GAdrMode m_savedMode = GADR_MODE_32BIT;
  GenMessageHook m_savedHook = nullptr;
};

constexpr GAdrMode kAllModes[] = {GADR_MODE_16BIT, GADR_MODE_16BIT_16SEG, GADR_MODE_32BIT, GADR_MODE_64BIT};

inline GAdr adr(uint32_t low, uint32_t high = 0) { return GAdr{low, high}; }

inline bool operator==(const GAdr& a, const GAdr& b) { return a.low == b.low && a.high == b.high; }

inline std::ostream& operator<<(std::ostream& out, const GAdr& a) {
  char text[40];
  gen_snprintf(text, sizeof text, "{low 0x%08x, high 0x%08x}", a.low, a.high);
  return out << text;
}
