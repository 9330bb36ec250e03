/*
 * Checks printf-style formatting into a sink with a 1024-byte inline part that overflows into a
 * heap part, and the calls built on that kind of formatting. gen_asprintf is checked from outside,
 * by its text, block size and error message. The GenAsbuf tests drive the sink directly and look
 * at its counts and capacity, and FormatChecked covers the argument checks in front of the engine.
 * A sink does not release its heap part by itself, so tests that overflow the inline part free it.
 */
#include "gen_asprintf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_stderr.h"
#include "counting_hooks.h"
#include "genout.h"
#include "indgen.h"
#include "prog_name_scope.h"

namespace {

// The bytes of inline_part stay unset; only inline_count says how many of them are valid.
GenAsBuf empty_sink() {
  GenAsBuf sink;
  sink.inline_count = 0;
  sink.heap_part = nullptr;
  sink.heap_count = 0;
  sink.heap_capacity = 0;
  return sink;
}

TEST(GenAsprintf, ResultIsExactBlock) {
  CountingHooks hooks;
  char* text = gen_asprintf("%s-%d", "a", 7);
  EXPECT_STREQ(text, "a-7");
  // Three characters and the terminator make 4, so the last block requested has no spare room.
  EXPECT_EQ(hooks.last_count * hooks.last_size, 4u);
  gen_hook_free(text);
  char* empty = gen_asprintf("%s", "");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  gen_hook_free(empty);
}

TEST(GenAsprintf, LengthsAroundInlineBoundaryAndBeyond) {
  // 1023, 1024 and 1025 sit on both sides of the inline limit, while 2049 and 5000 need much more
  // heap space.
  for (size_t length : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{2049}, size_t{5000}}) {
    std::string expected;
    for (size_t i = 0; i < length; ++i) expected += static_cast<char>('a' + i % 26);
    char* text = gen_asprintf("%s", expected.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected) << length;
    gen_hook_free(text);
  }
}

TEST(GenAsprintf, NullFormatIsReportedAtErrorLevel) {
  ProgNameScope name("prog");
  StderrCapture capture;
  const char* no_format = nullptr;
  // A null format on purpose: the warning about formats that are not
  // literals is off for the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(gen_asprintf(no_format), nullptr);
#pragma GCC diagnostic pop
  EXPECT_EQ(capture.take(), "prog: error: [gen_asprintf]: Format was NULL (illegal).\n");
}

TEST(GenAsbuf, InlinePartHoldsExactly1024Bytes) {
  GenAsBuf sink = empty_sink();
  const std::string block(1024, 'i');
  EXPECT_EQ(gen_asbuf_append(&sink, block.data(), 1024), 1024);
  EXPECT_EQ(sink.inline_count, 1024);
  EXPECT_EQ(sink.heap_part, nullptr);
  // The first byte past the limit creates the heap part. New capacity is twice the sum of the
  // bytes to add and the old capacity: 2 * (1 + 0) = 2.
  EXPECT_EQ(gen_asbuf_putc('h', &sink), 1);
  EXPECT_EQ(sink.heap_count, 1);
  EXPECT_EQ(sink.heap_capacity, 2);
  EXPECT_EQ(sink.heap_part[0], 'h');
  gen_hook_free(sink.heap_part);
}

TEST(GenAsbuf, AppendSplitsAcrossPartsAndGrowsByDoubling) {
  GenAsBuf sink = empty_sink();
  const std::string head(1000, 'a');
  gen_asbuf_append(&sink, head.data(), 1000);
  // 24 bytes fill the inline part and the other 16 go to the heap, giving capacity 2 * (16 + 0) =
  // 32.
  EXPECT_EQ(gen_asbuf_append(&sink, "0123456789012345678901234567890123456789", 40), 40);
  EXPECT_EQ(sink.inline_count, 1024);
  EXPECT_EQ(sink.heap_count, 16);
  EXPECT_EQ(sink.heap_capacity, 32);
  EXPECT_EQ(std::memcmp(sink.inline_part + 1000, "012345678901234567890123", 24), 0);
  EXPECT_EQ(std::memcmp(sink.heap_part, "4567890123456789", 16), 0);
  // 16 + 17 = 33 exceeds 32, so the heap part grows to 98.
  gen_asbuf_append(&sink, "0123456789abcdefg", 17);
  EXPECT_EQ(sink.heap_count, 33);
  EXPECT_EQ(sink.heap_capacity, 2 * (17 + 32));
  EXPECT_EQ(gen_asbuf_append(&sink, "ignored", 0), 0);
  EXPECT_EQ(sink.heap_count, 33);
  gen_hook_free(sink.heap_part);
}

class FormatChecked : public testing::Test {
 protected:
  // Turns variable arguments into the va_list that gen_format_checked expects.
  static int call(void* sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = gen_format_checked(sink, "caller", gen_asbuf_putc, format, args);
    va_end(args);
    return result;
  }
  ProgNameScope m_name{"prog"};
};

TEST_F(FormatChecked, RunsEngineIntoSink) {
  GenAsBuf sink = empty_sink();
  // Success is reported as 1, not as the length, which is 3 here.
  EXPECT_EQ(call(&sink, "%d+%d", 1, 2), 1);
  EXPECT_EQ(std::string(sink.inline_part, static_cast<size_t>(sink.inline_count)), "1+2");
}

TEST_F(FormatChecked, RefusesNullFormatThenNullSink) {
  StderrCapture capture;
  GenAsBuf sink = empty_sink();
  EXPECT_EQ(call(&sink, nullptr), 0);
  // With both arguments null only the format is reported, so it is checked first.
  EXPECT_EQ(call(nullptr, nullptr), 0);
  EXPECT_EQ(call(nullptr, "x"), 0);
  EXPECT_EQ(capture.take(),
            "prog: error: [caller]: Format was NULL (illegal).\n"
            "prog: error: [caller]: Format was NULL (illegal).\n"
            "prog: error: [caller]: buf was NULL (illegal).\n");
}

}  // namespace
