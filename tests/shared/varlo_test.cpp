/*
 * Checks what the varlo tracing calls leave behind, either as 32-bit words in the calling thread's
 * ring buffer or as calls to a host's emit function. Most tests install a fake host, make varlo
 * calls, then compare the raw words, the result of decoding them, or the fake host's own records
 * of calls and memory blocks. An event ends in its type word, so decoding runs from the newest
 * event back to the oldest. The host registration and counter are shared state, so a test must
 * install its host before the first event and reset it afterwards.
 */
#include "varlo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_trace_host.h"
#include "plat_error.h"
#include "trace_decoder.h"

namespace {

using Words = std::vector<uint32_t>;

// The upper half of the counter is zero in these tests, which is also what a new buffer starts
// with, so no high-word record appears in front of the expected words unless a test sets a larger
// counter.
constexpr uint32_t TS = 0x12345678u;  // low half of the counter in every test

// Gives each test a newly installed host, so buffers, call records and the registration of one
// test do not reach the next. Derived fixtures and single tests choose other host options by
// installing again.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { install({}); }
  void TearDown() override { fake_trace::reset(); }

  // The counter is set here rather than in SetUp so that a test which installs a second time with
  // its own options still sees TS. It stands still unless a test passes a step, which is why
  // several events can share one timestamp.
  void install(const fake_trace::HostOptions& options) {
    fake_trace::install(options);
    fake_trace::set_tsc(TS);
  }

  // The words the current thread's buffer holds.
  static Words written() {
    // The buffer belongs to the calling thread, so a worker's words have to be fetched on that
    // worker. There is no buffer before the first event or after a failed creation, and that reads
    // as an empty list.
    VarloEventBuffer* buffer = fake_trace::current_buffer();
    return buffer ? fake_trace::words(buffer) : Words{};
  }

  static trace_decoder::Result decoded() { return trace_decoder::decode_buffer(fake_trace::current_buffer()); }
};

// The functions taking a va_list can only be called from a variadic function, so this one builds
// the list from ordinary arguments. That lets a layout row use the same arguments for a "v" form
// as for its plain counterpart and expect identical words.
void vcall(void (*fn)(const char*, const char*, va_list), const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fn(category, format, args);
  va_end(args);
}

// Does the same for the scope functions, whose first argument is the scope instead of a category.
// The scope is handed on unchecked, and one test passes null here on purpose.
void vscope(void (*fn)(VarloScope*, const char*, va_list), VarloScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fn(scope, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Event layouts, words written out from the format.

struct LayoutCase {
  const char* name;
  std::function<void()> emit;
  // The complete event from timestamp to type, compared word for word.
  Words expected;
};

// Without this, a failing parameter would be printed as the raw bytes of the struct, which for a
// std::function says nothing.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Scopes used by the layout rows; each row sets the depth it needs.
VarloScope row_scope = {"S", 0};

// Returns the call for later instead of making it. The rows share one scope object and begins and
// ends change its depth, so the depth has to be set when the row runs, not when the table is
// built; otherwise the result would depend on which rows ran before.
std::function<void()> at_depth(uint32_t depth, std::function<void(VarloScope*)> fn) {
  return [depth, fn] {
    row_scope.depth = depth;
    fn(&row_scope);
  };
}

// "ab" + "cdef": category word, two text words, length 0x00080004.
const Words kAbCdef = {TS, 0x00006261, 0x66656463, 0x00000000, 0x00080004};

// Takes the words by value, so the shared base event stays unchanged and each row gets its own
// copy with the type appended.
Words with_type(Words words, uint32_t type) {
  words.push_back(type);
  return words;
}

// Strings are packed four bytes to a word, lowest byte first, with a terminating zero included.
// The length word holds the text bytes in its upper half and the category bytes in its lower half:
// "abcd" needs 8 bytes and "xyz" 4, giving 0x00040008. Numeric values are not counted there, so an
// int or a double under "n" both show 4. Scope events add the depth between length and type: a
// begin writes the depth after raising it (2 becomes 3), an end the depth before lowering it.
const LayoutCase kLayouts[] = {
    {"log_text", [] { varlo_log_text("ab", "cdef"); }, with_type(kAbCdef, 4)},
    {"log_string", [] { varlo_log_string("ab", "cdef"); }, with_type(kAbCdef, 4)},
    {"log2_text", [] { varlo_log2_text("ab", "cdef"); }, with_type(kAbCdef, 5)},
    {"event2_text", [] { varlo_event2_text("ab", "cdef"); }, with_type(kAbCdef, 5)},
    {"null_text_has_no_words", [] { varlo_log_text("ab", nullptr); }, {TS, 0x00006261, 0x00000004, 4}},
    {"empty_text_is_one_word", [] { varlo_log_text("ab", ""); }, {TS, 0x00006261, 0, 0x00040004, 4}},
    {"category_of_four_gets_a_zero_word",
     [] { varlo_log_text("abcd", "xyz"); },
     {TS, 0x64636261, 0x00000000, 0x007A7978, 0x00040008, 4}},
    {"null_category_reads_as_empty", [] { varlo_log_text(nullptr, "a"); }, {TS, 0, 0x00000061, 0x00040004, 4}},
    {"high_bytes_stay_unsigned", [] { varlo_log_text("\xff", nullptr); }, {TS, 0x000000FF, 0x00000004, 4}},
    {"log_int", [] { varlo_log_int("n", 5); }, {TS, 0x6E, 5, 4, 6}},
    {"event_int", [] { varlo_event_int("n", -1); }, {TS, 0x6E, 0xFFFFFFFF, 4, 6}},
    {"log2_int", [] { varlo_log2_int("n", 5); }, {TS, 0x6E, 5, 4, 7}},
    {"event2_int", [] { varlo_event2_int("n", 5); }, {TS, 0x6E, 5, 4, 7}},
    {"log_int_b", [] { varlo_log_int_b("n", 5); }, {TS, 0x6E, 5, 4, 8}},
    {"event_int_b", [] { varlo_event_int_b("n", 5); }, {TS, 0x6E, 5, 4, 8}},
    {"log2_int_b", [] { varlo_log2_int_b("n", 5); }, {TS, 0x6E, 5, 4, 9}},
    {"event2_int_b", [] { varlo_event2_int_b("n", 5); }, {TS, 0x6E, 5, 4, 9}},
    {"log_float", [] { varlo_log_float("n", 1.5f); }, {TS, 0x6E, 0x3FC00000, 4, 10}},
    {"event_float", [] { varlo_event_float("n", -2.0f); }, {TS, 0x6E, 0xC0000000, 4, 10}},
    {"log2_float", [] { varlo_log2_float("n", 1.5f); }, {TS, 0x6E, 0x3FC00000, 4, 11}},
    {"event2_float", [] { varlo_event2_float("n", 1.5f); }, {TS, 0x6E, 0x3FC00000, 4, 11}},
    {"log_u64", [] { varlo_log_u64("n", 0x0000000100000002ull); }, {TS, 0x6E, 2, 1, 4, 12}},
    {"event_u64", [] { varlo_event_u64("n", 0x0000000100000002ull); }, {TS, 0x6E, 2, 1, 4, 12}},
    {"log2_u64", [] { varlo_log2_u64("n", 0xAABBCCDD11223344ull); }, {TS, 0x6E, 0x11223344, 0xAABBCCDD, 4, 13}},
    {"event2_u64", [] { varlo_event2_u64("n", 3); }, {TS, 0x6E, 3, 0, 4, 13}},
    {"log_u64_b", [] { varlo_log_u64_b("n", 3); }, {TS, 0x6E, 3, 0, 4, 14}},
    {"event_u64_b", [] { varlo_event_u64_b("n", 3); }, {TS, 0x6E, 3, 0, 4, 14}},
    {"log2_u64_b", [] { varlo_log2_u64_b("n", 3); }, {TS, 0x6E, 3, 0, 4, 15}},
    {"event2_u64_b", [] { varlo_event2_u64_b("n", 3); }, {TS, 0x6E, 3, 0, 4, 15}},
    {"log_double", [] { varlo_log_double("n", 1.0); }, {TS, 0x6E, 0, 0x3FF00000, 4, 16}},
    {"event_double", [] { varlo_event_double("n", -0.5); }, {TS, 0x6E, 0, 0xBFE00000, 4, 16}},
    {"log2_double", [] { varlo_log2_double("n", 1.0); }, {TS, 0x6E, 0, 0x3FF00000, 4, 17}},
    {"event2_double", [] { varlo_event2_double("n", 1.0); }, {TS, 0x6E, 0, 0x3FF00000, 4, 17}},
    {"long_category_value", [] { varlo_log_int("abcdefg", 1); }, {TS, 0x64636261, 0x00676665, 1, 8, 6}},
    {"int_flag_clear", [] { varlo_log_int_flag(7, 0); }, {TS, 7, 21}},
    {"int_flag_set", [] { varlo_log_int_flag(7, 1); }, {TS, 7, 20}},
    {"event_int_flag_any_nonzero_sets", [] { varlo_event_int_flag(-2, 5); }, {TS, 0xFFFFFFFE, 20}},
    {"scope_begin", at_depth(2, [](VarloScope* s) { varlo_scope_begin(s, "go"); }),
     {TS, 0x53, 0x00006F67, 0x00040004, 3, 18}},
    {"scope_open_null_text", at_depth(0, [](VarloScope* s) { varlo_scope_open(s, nullptr); }),
     {TS, 0x53, 0x00000004, 1, 18}},
    {"scope_end", at_depth(1, [](VarloScope* s) { varlo_scope_end(s); }), {TS, 0x53, 0x00000004, 1, 19}},
    {"scope_close", at_depth(4, [](VarloScope* s) { varlo_scope_close(s); }), {TS, 0x53, 0x00000004, 4, 19}},
    {"scope_end_text", at_depth(1, [](VarloScope* s) { varlo_scope_end_text(s, "ok"); }),
     {TS, 0x53, 0x00006B6F, 0x00040004, 1, 19}},
    {"scope_close_text", at_depth(1, [](VarloScope* s) { varlo_scope_close_text(s, "ok"); }),
     {TS, 0x53, 0x00006B6F, 0x00040004, 1, 19}},
    {"scope_beginf", at_depth(0, [](VarloScope* s) { varlo_scope_beginf(s, "%d", 42); }),
     {TS, 0x53, 0x00003234, 0x00040004, 1, 18}},
    {"scope_vbeginf", at_depth(0, [](VarloScope* s) { vscope(varlo_scope_vbeginf, s, "%d", 42); }),
     {TS, 0x53, 0x00003234, 0x00040004, 1, 18}},
    {"scope_openf", at_depth(0, [](VarloScope* s) { varlo_scope_openf(s, "%d", 42); }),
     {TS, 0x53, 0x00003234, 0x00040004, 1, 18}},
    {"scope_vopenf", at_depth(0, [](VarloScope* s) { vscope(varlo_scope_vopenf, s, "%d", 42); }),
     {TS, 0x53, 0x00003234, 0x00040004, 1, 18}},
    {"scope_endf", at_depth(2, [](VarloScope* s) { varlo_scope_endf(s, "%c", 'z'); }),
     {TS, 0x53, 0x0000007A, 0x00040004, 2, 19}},
    {"scope_vendf", at_depth(2, [](VarloScope* s) { vscope(varlo_scope_vendf, s, "%c", 'z'); }),
     {TS, 0x53, 0x0000007A, 0x00040004, 2, 19}},
    {"scope_closef", at_depth(2, [](VarloScope* s) { varlo_scope_closef(s, "%c", 'z'); }),
     {TS, 0x53, 0x0000007A, 0x00040004, 2, 19}},
    {"scope_vclosef", at_depth(2, [](VarloScope* s) { vscope(varlo_scope_vclosef, s, "%c", 'z'); }),
     {TS, 0x53, 0x0000007A, 0x00040004, 2, 19}},
    {"log_textf", [] { varlo_log_textf("ab", "%d-%s", 12, "x"); }, {TS, 0x6261, 0x782D3231, 0, 0x00080004, 4}},
    {"logf", [] { varlo_logf("ab", "%d-%s", 12, "x"); }, {TS, 0x6261, 0x782D3231, 0, 0x00080004, 4}},
    {"log_vtextf", [] { vcall(varlo_log_vtextf, "ab", "%d-%s", 12, "x"); }, {TS, 0x6261, 0x782D3231, 0, 0x00080004, 4}},
    {"vlog", [] { vcall(varlo_vlog, "ab", "%d-%s", 12, "x"); }, {TS, 0x6261, 0x782D3231, 0, 0x00080004, 4}},
    {"log2_textf", [] { varlo_log2_textf("ab", "%x", 255); }, {TS, 0x6261, 0x00006666, 0x00040004, 5}},
    {"log2f", [] { varlo_log2f("ab", "%x", 255); }, {TS, 0x6261, 0x00006666, 0x00040004, 5}},
    {"log2_vtextf", [] { vcall(varlo_log2_vtextf, "ab", "%x", 255); }, {TS, 0x6261, 0x00006666, 0x00040004, 5}},
    {"vlog2", [] { vcall(varlo_vlog2, "ab", "%x", 255); }, {TS, 0x6261, 0x00006666, 0x00040004, 5}},
    {"null_format", [] { varlo_logf("ab", nullptr); }, {TS, 0x6261, 0x6C756E28, 0x0000296C, 0x00080004, 4}},
    {"exit_at", [] { varlo_event_exit_at(0x1234); }, {TS, 0x1234, 0, 2}},
    {"entry_without_category",
     [] {
       // An entry or exit event gets its address through a pointer. It is stored low word first
       // and, having no category, has no length word: timestamp, two address words, type.
       uint64_t address = 0x1122334455667788ull;
       varlo_encode_event(nullptr, &address, 1, 0);
     },
     {TS, 0x55667788, 0x11223344, 1}},
    {"exit_without_category",
     [] {
       uint64_t address = 0x99;
       // The default host offers no emit function, so this call ends in the thread's buffer just
       // like a direct encode, and the row can compare words.
       varlo_emit(nullptr, &address, 2, 0);
     },
     {TS, 0x99, 0, 2}},
    {"unlisted_type_as_text", [] { varlo_encode_event("ab", "cdef", 99, 7); }, with_type(kAbCdef, 99)},
    {"type_zero_as_text", [] { varlo_encode_event("ab", "cdef", 0, 7); }, with_type(kAbCdef, 0)},
};

// Runs two independent checks per row: one that the encoder produces the words, one that the
// decoder understands them.
class EventLayout : public TraceTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(EventLayout, WritesTheWordsOfTheFormat) {
  GetParam().emit();
  EXPECT_EQ(written(), GetParam().expected);
  fake_trace::BufferView v = fake_trace::view(fake_trace::current_buffer());
  // A busy byte left set would make the thread's next event be dropped, so it has to be clear
  // again after each write.
  EXPECT_EQ(v.busy, 0);
  // Holds only because SetUp gives the test a fresh buffer; the write position must have advanced
  // by exactly one event.
  EXPECT_EQ(v.write_pos, v.start + GetParam().expected.size());
}

// Decodes the expected words themselves and emits nothing, so an error in the encoder cannot hide
// a matching error in the decoder.
TEST_P(EventLayout, DecodesAsOneEventOfItsType) {
  const Words& words = GetParam().expected;
  // The last argument is the upper counter half valid at the end of the words. With 0 the decoded
  // 64-bit timestamp equals TS.
  trace_decoder::Result r = trace_decoder::decode_words(words.data(), words.size(), 0);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].type, words.back());
  EXPECT_EQ(r.events[0].timestamp, TS);
  EXPECT_EQ(r.events[0].word_count, words.size());
}

INSTANTIATE_TEST_SUITE_P(AllTypes, EventLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Text caps.

struct CapCase {
  size_t category_chars;
  size_t text_chars;
  // Word counts include the terminating zero: 251 characters take 252 bytes, which is 63 words,
  // while 252 characters take 253 bytes and so spill into a 64th word that is all zero.
  size_t category_words;  // expected
  size_t text_words;
  // The last words show where the cut falls. A category keeps at most 255 characters and a text
  // 16383, so both end in three characters and a zero byte once the cap is reached, however long
  // the input was.
  uint32_t category_last_word;
  uint32_t text_last_word;
};

// This output also becomes the test's name suffix, such as "300_20000", so it must stay unique per
// row and use only letters, digits and underscores.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.category_chars << "_" << c.text_chars; }

// 'A' is 0x41 and 'B' is 0x42; every word before the last one is full.
const CapCase kCaps[] = {
    {251, 0, 63, 0, 0x00414141, 0},
    {252, 1, 64, 1, 0x00000000, 0x00000042},
    {255, 16382, 64, 4096, 0x00414141, 0x00004242},
    {256, 16383, 64, 4096, 0x00414141, 0x00424242},
    {300, 16384, 64, 4096, 0x00414141, 0x00424242},
    {300, 20000, 64, 4096, 0x00414141, 0x00424242},
};

class TextCaps : public TraceTest, public ::testing::WithParamInterface<CapCase> {};

// Walks the event front to back. Full words are checked in loops and the last word of each string
// separately, because only that one shows the terminator and the cut.
TEST_P(TextCaps, CutsCategoryAndTextToTheirLastWord) {
  const CapCase& c = GetParam();
  std::string category(c.category_chars, 'A');
  std::string text(c.text_chars, 'B');
  // Zero characters stands for a null text here, which writes no text words at all; an empty
  // string would still write one.
  varlo_log_text(category.c_str(), c.text_chars ? text.c_str() : nullptr);
  Words w = written();
  // The timestamp comes in front, the length word and the type behind: 1 + 64 + 4096 + 2 = 4163
  // words for the longest rows.
  ASSERT_EQ(w.size(), 1 + c.category_words + c.text_words + 2);
  EXPECT_EQ(w[0], TS);
  for (size_t i = 0; i + 1 < c.category_words; ++i) ASSERT_EQ(w[1 + i], 0x41414141u) << i;
  // The index needs no "minus one" because word 0 is the timestamp, so the category occupies words
  // 1 to category_words.
  EXPECT_EQ(w[c.category_words], c.category_last_word);
  for (size_t i = 0; i + 1 < c.text_words; ++i) ASSERT_EQ(w[1 + c.category_words + i], 0x42424242u) << i;
  if (c.text_words) {
    EXPECT_EQ(w[c.category_words + c.text_words], c.text_last_word);
  }
  // At both caps this is 16384 in the upper half and 256 in the lower, 0x40000100. Both counts are
  // multiples of 4 because they cover whole words.
  EXPECT_EQ(w[w.size() - 2], (c.text_words * 4) << 16 | (c.category_words * 4));
  EXPECT_EQ(w.back(), 4u);
}

// An event may start right at the limit and then run past it, so the space behind the limit must
// hold the largest one. A scope begin is used because its depth word makes it longer than a log
// event with the same strings: 1 + 64 + 4096 + 3 = 4164 words, or 16656 bytes.
TEST_P(TextCaps, LargestEventFitsTheSlackAfterTheLimit) {
  const CapCase& c = GetParam();
  std::string category(c.category_chars, 'A');
  std::string text(c.text_chars, 'B');
  VarloScope scope = {category.c_str(), 0};
  varlo_scope_begin(&scope, text.c_str());
  EXPECT_LE(written().size() * 4, VARLO_MAX_EVENT_BYTES - 8);  // room for a high-word record
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextCaps, ::testing::ValuesIn(kCaps), ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// High-word records.

TEST_F(TraceTest, HighWordRecordPrecedesAnEventWhoseUpperHalfChanged) {
  // With a step of 1 the three events read ...FFFFFFFE, ...FFFFFFFF and then 0x200000000, so the
  // upper half changes once before the first event and once before the third.
  fake_trace::set_tsc(0x00000001FFFFFFFEull, 1);
  varlo_log_int_flag(7, 0);
  varlo_log_int_flag(8, 0);
  varlo_log_int_flag(9, 0);
  // A high-word record is two words, the upper half that was valid until then and type 3. It
  // stores the old value, 0 and then 1, because a reader going backwards needs to know what
  // applied to the events in front of the record.
  EXPECT_EQ(written(), (Words{0, 3, 0xFFFFFFFE, 7, 21, 0xFFFFFFFF, 8, 21, 1, 3, 0x00000000, 9, 21}));
  // The current upper half is kept only in the buffer itself. Decoding starts from it, and without
  // it the newest events could not be given full timestamps.
  EXPECT_EQ(fake_trace::view(fake_trace::current_buffer()).high_word, 2u);

  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<trace_decoder::Event> flags = trace_decoder::events_of_type(r.events, 21);
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].timestamp, 0x00000001FFFFFFFEull);
  EXPECT_EQ(flags[1].timestamp, 0x00000001FFFFFFFFull);
  EXPECT_EQ(flags[2].timestamp, 0x0000000200000000ull);
}

// The record does not depend on the kind of event that follows: the text event comes behind it
// with its usual layout, and its own timestamp word holds only the lower half, 0x10.
TEST_F(TraceTest, HighWordRecordBeforeATextEvent) {
  fake_trace::set_tsc(0x0000000500000010ull);
  varlo_log_text("ab", "cdef");
  EXPECT_EQ(written(), (Words{0, 3, 0x10, 0x00006261, 0x66656463, 0, 0x00080004, 4}));
}

// ---------------------------------------------------------------------------
// Buffers: busy byte, wrap, creation, threads.

TEST_F(TraceTest, EventOnABusyBufferIsDroppedAndLeavesItUnchanged) {
  // The first event creates the buffer; there is nothing to mark as busy before it.
  varlo_log_int("n", 1);
  VarloEventBuffer* buffer = fake_trace::current_buffer();
  Words before = written();
  fake_trace::set_busy(buffer, 1);
  varlo_log_int("n", 2);
  varlo_log_text("a", "b");
  varlo_log_int_flag(1, 1);
  // Formatting takes a different path to the buffer than the plain calls, so it is tried against
  // the busy byte as well.
  varlo_log_textf("a", "%d", 3);
  EXPECT_EQ(written(), before);
  // A dropped event must not clear a busy byte it did not set, since that would release the buffer
  // under whoever holds it.
  EXPECT_EQ(fake_trace::view(buffer).busy, 1);
  EXPECT_EQ(fake_trace::view(buffer).wrap_end, nullptr);

  fake_trace::set_busy(buffer, 0);
  varlo_log_int("n", 2);
  // Five more words: timestamp, category, value, length and type. The drops left no lasting state
  // behind, so writing resumes where it stopped.
  EXPECT_EQ(written().size(), before.size() + 5);
}

// A host may hand over a new buffer with its busy byte already set. Treating that as busy would
// lose the first event, and leaving it set would lose all later ones.
TEST_F(TraceTest, NewBufferIsUsedDespiteItsBusyByteAndLeftClear) {
  fake_trace::HostOptions options;
  options.new_buffer_busy = 1;
  install(options);
  varlo_log_int("n", 5);
  EXPECT_EQ(written(), (Words{TS, 0x6E, 5, 4, 6}));
  EXPECT_EQ(fake_trace::view(fake_trace::current_buffer()).busy, 0);
}

// Fetching the buffer clears the byte only when the call has just created it. On an existing
// buffer the byte means a write is under way, so a second fetch must return the same buffer with
// the byte untouched.
TEST_F(TraceTest, ThreadBufferClearsTheBusyByteOfANewBufferOnly) {
  fake_trace::HostOptions options;
  options.new_buffer_busy = 1;
  install(options);
  VarloEventBuffer* buffer = varlo_get_thread_buffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer, fake_trace::current_buffer());
  EXPECT_EQ(fake_trace::view(buffer).busy, 0);
  fake_trace::set_busy(buffer, 1);
  EXPECT_EQ(varlo_thread_buffer(), buffer);
  EXPECT_EQ(fake_trace::view(buffer).busy, 1);
  EXPECT_EQ(fake_trace::buffers_created(), 1u);
}

struct WrapCase {
  // Distance in words from the limit to the write position; negative means before it.
  ptrdiff_t past_limit;
  bool wraps;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.past_limit; }

class Wrap : public TraceTest, public ::testing::WithParamInterface<WrapCase> {};

// The position is tested once, before the event is written, and not against the event's length. At
// -1 a three-word event therefore starts one word before the limit and runs across it without
// wrapping; at 0 it still starts in place, and from 1 on it goes to the start of the ring.
TEST_P(Wrap, RingWrapsOnlyWhenTheWritePositionIsBeyondTheLimit) {
  fake_trace::HostOptions options;
  options.ring_words = 64;
  install(options);
  VarloEventBuffer* buffer = varlo_thread_buffer();
  fake_trace::BufferView v = fake_trace::view(buffer);
  uint32_t* old_position = v.limit + GetParam().past_limit;
  // Moves the position directly, which reaches the boundary without filling the ring with events.
  fake_trace::set_write_pos(buffer, old_position);
  varlo_log_int_flag(7, 1);
  v = fake_trace::view(buffer);
  uint32_t* at = GetParam().wraps ? v.start : old_position;
  EXPECT_EQ(Words(at, at + 3), (Words{TS, 7, 20}));
  EXPECT_EQ(v.write_pos, at + 3);
  // On a wrap the position left behind is kept as the end of the older data. Otherwise a reader
  // could not tell where the events from before the wrap stop. Without a wrap it stays null.
  EXPECT_EQ(v.wrap_end, GetParam().wraps ? old_position : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Positions, Wrap,
                         ::testing::Values(WrapCase{-1, false}, WrapCase{0, false}, WrapCase{1, true},
                                           WrapCase{4000, true}),
                         [](const auto& info) {
                           // A minus sign is not allowed in a test name, so -1 becomes "Before1".
                           ptrdiff_t past = info.param.past_limit;
                           return past < 0 ? "Before" + std::to_string(-past) : "Past" + std::to_string(past);
                         });

TEST_F(TraceTest, DecoderReadsSurvivingOlderEventsAfterAWrap) {
  fake_trace::HostOptions options;
  options.ring_words = 20;
  install(options);
  fake_trace::set_tsc(100, 1);
  // After six events the position is 18, which is not beyond 20, so the seventh is written whole
  // at words 18 to 20 and only then is the position, 21, past the limit.
  for (int i = 0; i < 7; ++i) varlo_log_int_flag(i, 1);  // 21 words: past the limit of 20
  varlo_log_int("n", 99);                                 // wraps: 5 words at the start
  fake_trace::BufferView v = fake_trace::view(fake_trace::current_buffer());
  EXPECT_EQ(v.wrap_end, v.start + 21);
  EXPECT_EQ(v.write_pos, v.start + 5);

  // Events come out oldest first: those still intact between the new write position and the end of
  // the old data, then those written since the wrap.
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  // Events 0 and 1 (words 0-5) were partly overwritten by the new event's 5 words.
  ASSERT_EQ(r.events.size(), 6u);
  // Values and timestamps both started from the loop counter, so the first survivor must be event
  // 2 with timestamp 102.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.events[i].type, 20u);
    EXPECT_EQ(r.events[i].as_int(), i + 2);
    EXPECT_EQ(r.events[i].timestamp, 100u + i + 2);
  }
  EXPECT_EQ(r.events[5].type, 6u);
  EXPECT_EQ(r.events[5].as_int(), 99);
  EXPECT_EQ(r.events[5].category, "n");
  // The seven flag events took 100 to 106, one step each, so the event that wrapped got 107.
  EXPECT_EQ(r.events[5].timestamp, 107u);
}

TEST_F(TraceTest, EachThreadWritesItsOwnBuffer) {
  varlo_log_int("main", 0);
  VarloEventBuffer* main_buffer = fake_trace::current_buffer();
  std::vector<Words> seen(2);
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed. The lambda takes the thread number by value because the loop variable changes while
  // the threads run.
  std::vector<VarloEventBuffer*> buffers(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t, &seen, &buffers] {
      for (int i = 0; i < 3; ++i) varlo_log_int_flag(t * 10 + i, 1);
      // Buffer and words are fetched on the worker, because the lookup goes by calling thread.
      // After the join only the pointer values are compared and the buffers are not read through
      // them.
      buffers[t] = fake_trace::current_buffer();
      seen[t] = written();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(seen[0], (Words{TS, 0, 20, TS, 1, 20, TS, 2, 20}));
  EXPECT_EQ(seen[1], (Words{TS, 10, 20, TS, 11, 20, TS, 12, 20}));
  EXPECT_NE(buffers[0], buffers[1]);
  EXPECT_NE(buffers[0], main_buffer);
  // The main thread's buffer holds just its own event. "main" fills a word, so its terminator
  // takes a second, the category length is 8, and the other zero is the value.
  EXPECT_EQ(written(), (Words{TS, 0x6E69616D, 0, 0, 8, 6}));
  EXPECT_EQ(fake_trace::buffers_created(), 3u);
}

// A failed creation is not remembered: the thread stays without a buffer, the event is lost, and
// the next event tries again and succeeds.
TEST_F(TraceTest, FailedBufferCreationDropsTheEvent) {
  fake_trace::set_create_fails(true);
  varlo_log_int("n", 1);
  EXPECT_EQ(varlo_thread_buffer(), nullptr);
  EXPECT_EQ(fake_trace::current_buffer(), nullptr);
  fake_trace::set_create_fails(false);
  varlo_log_int("n", 1);
  EXPECT_EQ(written(), (Words{TS, 0x6E, 1, 4, 6}));
}

// ---------------------------------------------------------------------------
// Registration.

TEST(TraceVersion, IsFourAtAnyTime) {
  // The version has to be readable without a host, before any registration, and must not change
  // through one.
  fake_trace::reset();
  EXPECT_EQ(VARLO_GetSharedLibraryLoggingVersion(), 4);
  fake_trace::install({});
  EXPECT_EQ(VARLO_GetSharedLibraryLoggingVersion(), 4);
  fake_trace::reset();
}

TEST_F(TraceTest, UnregisteredEveryEventIsDroppedButScopesCount) {
  // Takes away the host installed by SetUp, so the calls below run with no registration at all.
  fake_trace::reset();
  fake_trace::set_tsc(TS);
  VarloScope scope = {"S", 0};
  uint64_t address = 1;
  const std::function<void()> calls[] = {
      [] { varlo_log_text("a", "b"); },       [] { varlo_log2_int("a", 1); },
      [] { varlo_log_u64("a", 1); },          [] { varlo_log_double("a", 1); },
      [] { varlo_log_int_flag(1, 1); },       [] { varlo_log_textf("a", "%0200d", 1); },
      [] { varlo_event_enter(); },            [] { varlo_event_exit(); },
      [] { varlo_event_exit_at(1); },         [&] { varlo_emit(nullptr, &address, 1, 0); },
      [&] { varlo_scope_begin(&scope, "x"); }, [&] { varlo_scope_beginf(&scope, "%d", 1); },
      [&] { varlo_scope_end(&scope); },
  };
  for (const auto& call : calls) call();
  // Two begins and one end leave 1. Depth is counted even when nothing can be recorded, so it is
  // still right if a host registers in the middle of a scope.
  EXPECT_EQ(scope.depth, 1u);
  EXPECT_EQ(varlo_thread_buffer(), nullptr);
  EXPECT_EQ(fake_trace::buffers_created(), 0u);
  // The 200-digit text would borrow host memory if there were any; without a host it must not try.
  EXPECT_TRUE(fake_trace::alloc_calls().empty());
  EXPECT_EQ(varlo_host_strdup("x"), nullptr);
}

// Pairs the record's version byte with the presence of an emit function. Both are needed: version
// 4 without the function falls back to buffers, and version 2 has its function ignored.
struct VersionCase {
  uint8_t version;
  bool with_emit;
  bool emits;
};

// The cast prints the version as a number; a uint8_t would be streamed as a character and give an
// unusable test name.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << int(c.version) << (c.with_emit ? "_emit" : ""); }

class RecordVersion : public TraceTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RecordVersion, EmitFunctionIsReadFromVersionThreeOn) {
  fake_trace::HostOptions options;
  options.version = GetParam().version;
  options.with_emit = GetParam().with_emit;
  install(options);
  varlo_log_int("n", 5);
  if (GetParam().emits) {
    ASSERT_EQ(fake_trace::emitted().size(), 1u);
    // Emitting replaces the buffer instead of adding to it, so the thread never gets one.
    EXPECT_EQ(fake_trace::buffers_created(), 0u);
  } else {
    EXPECT_TRUE(fake_trace::emitted().empty());
    EXPECT_EQ(written(), (Words{TS, 0x6E, 5, 4, 6}));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordVersion,
                         ::testing::Values(VersionCase{0, true, false}, VersionCase{1, true, false},
                                           VersionCase{2, true, false}, VersionCase{3, true, true},
                                           VersionCase{4, true, true}, VersionCase{255, true, true},
                                           VersionCase{4, false, false}),
                         ::testing::PrintToStringParamName());

// Registers twice without a reset in between. A record below version 3 says nothing about an emit
// function, so the one already known stays in use instead of being cleared.
TEST_F(TraceTest, OlderRecordKeepsTheEmitFunctionOfAnEarlierOne) {
  fake_trace::HostOptions options;
  options.with_emit = true;
  install(options);
  options.version = 2;
  options.with_emit = false;
  std::vector<unsigned char> record = fake_trace::build_record(options);
  // Called directly on the prepared bytes, so that it adds to the registration made by install.
  VARLO_SharedLibraryRegistrationCallbackV2(record.data());
  varlo_log_int("n", 5);
  EXPECT_EQ(fake_trace::emitted().size(), 1u);
  EXPECT_EQ(fake_trace::buffers_created(), 0u);
}

// The registration made in SetUp must go on working, so a null record is no way to unregister.
TEST_F(TraceTest, NullRecordIsIgnored) {
  VARLO_SharedLibraryRegistrationCallbackV2(nullptr);
  varlo_log_int("n", 5);
  EXPECT_EQ(written(), (Words{TS, 0x6E, 5, 4, 6}));
}

TEST_F(TraceTest, RecordIsReadByItsOffsetsOnly) {
  std::vector<unsigned char> record = fake_trace::build_record({});
  // Fills the bytes that should be ignored with a non-zero pattern, so that code reading them as a
  // flag or pointer would behave visibly differently.
  std::memset(record.data() + 1, 0xA5, 7);    // bytes 1 to 7 are not read
  std::memset(record.data() + 48, 0xA5, 8);  // neither is offset 48
  VARLO_SharedLibraryRegistrationCallbackV2(record.data());
  varlo_log_textf("a", "%0200d", 1);
  Words w = written();
  // Timestamp, one category word, 51 text words for 200 digits and a terminator (201 bytes),
  // length and type. A whole text proves that the memory functions were still found in the record.
  ASSERT_EQ(w.size(), 1 + 1 + 51 + 2u);
  EXPECT_EQ(fake_trace::alloc_calls(), (std::vector<std::pair<size_t, size_t>>{{201, 1}}));
}

TEST_F(TraceTest, FirstRegistrationFormRegistersBufferFunctionsOnly) {
  std::vector<unsigned char> record = fake_trace::build_record({});
  VarloCreateBufferFn create;
  VarloTlsQueryFn query;
  // The create and query functions are copied out of the record at offsets 8 and 16, because this
  // form takes them as separate arguments. They are plain bytes in a vector, so memcpy is used
  // instead of a pointer cast.
  std::memcpy(&create, record.data() + 8, sizeof create);
  std::memcpy(&query, record.data() + 16, sizeof query);
  // Comes after building the record and before registering, so nothing from SetUp's fuller
  // registration, memory functions above all, is left to help.
  fake_trace::reset();
  fake_trace::set_tsc(TS);
  varlo_register_v1(create, query);
  varlo_log_int("n", 5);
  EXPECT_EQ(written(), (Words{TS, 0x6E, 5, 4, 6}));
  varlo_log_textf("a", "%0200d", 1);  // no host memory: cut to 127 characters
  EXPECT_TRUE(fake_trace::alloc_calls().empty());
  EXPECT_EQ(trace_decoder::texts(decoded().events, "a"), (std::vector<std::string>{std::string(127, '0')}));
}

// The thread-storage query happens once per process, so it is checked in a
// fresh child process.
TEST(TraceThreadStorage, QueryIsMadeOnceAndTheHostGetterIsUsed) {
  // In this style the test binary is started again for the child, so the child has made no query
  // yet. A plain fork would inherit the one already made by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two threads and three events must give one query, two buffers and at least two uses of the
  // host's getter, and the main thread's buffer must hold only its own two integers. The child
  // reports through its exit code and the word matched on stderr.
  EXPECT_EXIT(
      {
        fake_trace::HostOptions options;
        options.with_getter = true;
        fake_trace::install(options);
        varlo_log_int("n", 1);
        varlo_log_int("n", 2);
        std::thread other([] { varlo_log_int("n", 3); });
        other.join();
        trace_decoder::Result r = trace_decoder::decode_buffer(fake_trace::current_buffer());
        bool good = fake_trace::query_calls() == 1 && fake_trace::buffers_created() == 2 &&
                    fake_trace::getter_calls() >= 2 && r.ok && trace_decoder::events_of_type(r.events, 6).size() == 2;
        std::fprintf(stderr, "%s %d %zu %d\n", good ? "good" : "bad", fake_trace::query_calls(),
                     fake_trace::buffers_created(), fake_trace::getter_calls());
        std::exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "good");
}

// ---------------------------------------------------------------------------
// Emit function.

class EmitTest : public TraceTest {
 protected:
  // Replaces the base set-up, so each test here starts with an emit function; the inherited
  // TearDown still resets the host.
  void SetUp() override {
    fake_trace::HostOptions options;
    options.with_emit = true;
    install(options);
  }
};

// Copies the first n bytes as they lie in memory, the low-order ones on a little-endian machine,
// so n must not exceed 8. For the int -2, 0xFFFFFFFE with n = 4 gives the bytes the host should
// see.
std::vector<uint8_t> bytes_of(uint64_t value, size_t n) {
  std::vector<uint8_t> out(n);
  std::memcpy(out.data(), &value, n);
  return out;
}

TEST_F(EmitTest, HostReceivesCategoryDataTypeAndDepth) {
  // Starts at 1 so that a depth of 2 shows the scope's own count is passed on and not a fixed 1.
  VarloScope scope = {"Stack", 1};
  varlo_log_text("c", "t");
  varlo_log2_int("c", -2);
  varlo_log_u64_b("c", 0x0102030405060708ull);
  varlo_log_int_flag(9, 1);
  varlo_scope_begin(&scope, "in");
  varlo_scope_end(&scope);
  varlo_log_textf("c", "%s", "passed");
  std::vector<fake_trace::EmitCall> calls = fake_trace::emitted();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].category, "c");
  EXPECT_EQ(calls[0].text, "t");
  EXPECT_EQ(calls[0].type, 4u);
  EXPECT_EQ(calls[1].value, bytes_of(0xFFFFFFFEu, 4));
  EXPECT_EQ(calls[1].type, 7u);
  EXPECT_EQ(calls[2].value, bytes_of(0x0102030405060708ull, 8));
  EXPECT_EQ(calls[2].type, 14u);
  // A flag event has no category, and the host sees that as null, not as an empty string. Whether
  // the flag was set is carried by the type, 20 or 21, not by the value.
  EXPECT_EQ(calls[3].category, std::nullopt);
  EXPECT_EQ(calls[3].value, bytes_of(9, 4));
  EXPECT_EQ(calls[3].type, 20u);
  EXPECT_EQ(calls[4].category, "Stack");
  EXPECT_EQ(calls[4].text, "in");
  EXPECT_EQ(calls[4].type, 18u);
  EXPECT_EQ(calls[4].depth, 2u);
  EXPECT_EQ(calls[5].text, std::nullopt);
  EXPECT_EQ(calls[5].type, 19u);
  // Begin and end of the same scope carry the same depth, because the begin raises it before
  // emitting and the end lowers it after. That lets a reader pair them.
  EXPECT_EQ(calls[5].depth, 2u);
  EXPECT_EQ(calls[6].text, "passed");
  EXPECT_EQ(fake_trace::buffers_created(), 0u);
}

// Must not be inlined, or the recorded address would lie in the test body. The empty asm statement
// after the call keeps it from becoming a tail call, which would make the recorded return address
// that of this function's caller.
__attribute__((noinline)) void instrumented_enter() {
  varlo_event_enter();
  asm volatile("");
}

__attribute__((noinline)) void instrumented_exit() {
  varlo_event_exit();
  asm volatile("");
}

uint64_t address_of(void (*fn)()) { return reinterpret_cast<uintptr_t>(fn); }

// Entry and exit events find the address themselves; the "at" form is given one. Only the first
// two set the host's active byte, so it is cleared between calls to show which call set it.
TEST_F(EmitTest, EntryAndExitCarryTheCallersReturnAddressWithoutCategory) {
  instrumented_enter();
  EXPECT_EQ(fake_trace::active_byte(), 1);
  fake_trace::set_active_byte(0);
  instrumented_exit();
  EXPECT_EQ(fake_trace::active_byte(), 1);
  fake_trace::set_active_byte(0);
  varlo_event_exit_at(0xABCD);
  EXPECT_EQ(fake_trace::active_byte(), 0);

  std::vector<fake_trace::EmitCall> calls = fake_trace::emitted();
  ASSERT_EQ(calls.size(), 3u);
  void (*fns[])() = {instrumented_enter, instrumented_exit};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i].type, i + 1u);
    EXPECT_EQ(calls[i].category, std::nullopt);
    ASSERT_EQ(calls[i].value.size(), 8u);
    uint64_t address;
    std::memcpy(&address, calls[i].value.data(), 8);
    // A return address points behind the call instruction, so it is strictly greater than the
    // function's start. The 4096 is a generous upper bound for such a small function.
    EXPECT_GT(address, address_of(fns[i]));
    EXPECT_LT(address, address_of(fns[i]) + 4096);
  }
  EXPECT_EQ(calls[2].type, 2u);
  EXPECT_EQ(calls[2].value, bytes_of(0xABCD, 8));
}

// Repeats the entry check without an emit function, where the address has to survive being split
// into two words and joined again by the decoder.
TEST_F(TraceTest, EntryEventRecordsTheReturnAddressInTheBuffer) {
  instrumented_enter();
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].type, 1u);
  EXPECT_EQ(r.events[0].category, std::nullopt);
  EXPECT_GT(r.events[0].return_address(), address_of(instrumented_enter));
  EXPECT_LT(r.events[0].return_address(), address_of(instrumented_enter) + 4096);
}

TEST_F(TraceTest, EntryWithoutAHostActiveByteUsesTheModulesOwn) {
  fake_trace::HostOptions options;
  options.with_active_byte = false;
  install(options);
  instrumented_enter();
  // The host's byte stays 0 because the host did not offer it. The event must still be written in
  // full: timestamp, two address words and type.
  EXPECT_EQ(fake_trace::active_byte(), 0);
  EXPECT_EQ(written().size(), 4u);
}

// ---------------------------------------------------------------------------
// Scopes.

TEST_F(TraceTest, ScopeDepthCountsBeginsMinusEndsAndNeverGoesBelowZero) {
  VarloScope scope = {"Stack", 0};
  varlo_scope_begin(&scope, "a");
  varlo_scope_end(&scope);
  // From here the depth is already 0. Each of these surplus ends, in whichever form, neither
  // lowers the unsigned depth, which would wrap round to a huge value, nor writes an event.
  varlo_scope_end(&scope);
  varlo_scope_end_text(&scope, "x");
  varlo_scope_endf(&scope, "%d", 1);
  vscope(varlo_scope_vclosef, &scope, "%d", 1);
  varlo_scope_close(&scope);
  EXPECT_EQ(scope.depth, 0u);
  varlo_scope_beginf(&scope, "b%d", 1);
  varlo_scope_open(&scope, "c");
  varlo_scope_close_text(&scope, "done");
  EXPECT_EQ(scope.depth, 1u);
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  // Only the first of the early ends appears. The last end shows 2 although the depth is 1
  // afterwards, since it is written before the count drops. An end without text leaves a trailing
  // blank in its line.
  EXPECT_EQ(trace_decoder::scope_lines(r.events, "Stack"),
            (std::vector<std::string>{"begin 1 a", "end 1 ", "begin 1 b1", "begin 2 c", "end 2 done"}));
}

// Covers the begin, open, end and close families in all their forms. The null check comes before a
// buffer is looked up, so not even an empty one is created.
TEST_F(TraceTest, NullScopeDoesNothing) {
  varlo_scope_begin(nullptr, "a");
  varlo_scope_open(nullptr, "a");
  varlo_scope_beginf(nullptr, "%d", 1);
  vscope(varlo_scope_vbeginf, nullptr, "%d", 1);
  varlo_scope_openf(nullptr, "%d", 1);
  vscope(varlo_scope_vopenf, nullptr, "%d", 1);
  varlo_scope_end(nullptr);
  varlo_scope_close(nullptr);
  varlo_scope_end_text(nullptr, "a");
  varlo_scope_close_text(nullptr, "a");
  varlo_scope_endf(nullptr, "%d", 1);
  vscope(varlo_scope_vendf, nullptr, "%d", 1);
  varlo_scope_closef(nullptr, "%d", 1);
  vscope(varlo_scope_vclosef, nullptr, "%d", 1);
  EXPECT_EQ(fake_trace::buffers_created(), 0u);
}

TEST_F(TraceTest, StackScopeIsShared) {
  EXPECT_STREQ(varlo_stack_scope.category, "Stack");
  // The scope is global and not reset between tests, so this relies on balanced use elsewhere, and
  // the begin and end below restore 0.
  EXPECT_EQ(varlo_stack_scope.depth, 0u);
  varlo_scope_begin(&varlo_stack_scope, "send");
  varlo_scope_end(&varlo_stack_scope);
  EXPECT_EQ(trace_decoder::scope_lines(decoded().events, "Stack"),
            (std::vector<std::string>{"begin 1 send", "end 1 "}));
}

// ---------------------------------------------------------------------------
// Formatted texts.

struct FormatCase {
  const char* name;
  bool with_memory;
  int alloc_successes;  // -1: all succeed
  int width;            // of "%0*d" with the value 7
  // Length of the text after all cuts, without the terminator.
  size_t expected_chars;
  // Counts attempts, so an allocation that fails is included.
  size_t expected_allocs;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"short_text_stays_local", true, -1, 127, 127, 0},
    {"128_borrows_a_block", true, -1, 128, 128, 1},
    {"200_with_host_memory", true, -1, 200, 200, 1},
    {"200_without_host_memory", false, -1, 200, 127, 0},
    {"200_with_failing_allocation", true, 0, 200, 127, 1},
    {"over_16384_is_capped_then_cut", true, -1, 20000, 16383, 1},
};

class FormattedText : public TraceTest, public ::testing::WithParamInterface<FormatCase> {};

// Up to 127 characters fit the local buffer with their terminator; 128 need a borrowed host block,
// and if none is to be had the text is cut back to 127. For a width of 20000 the block is limited
// to 16385 bytes and the event then keeps 16383 characters.
TEST_P(FormattedText, LengthDecidesWhereTheTextIsFormatted) {
  const FormatCase& c = GetParam();
  fake_trace::HostOptions options;
  options.with_memory = c.with_memory;
  install(options);
  fake_trace::set_alloc_fail_after(c.alloc_successes);
  varlo_logf("f", "%0*d", c.width, 7);
  // Zero padding puts the 7 last, so it is visible only when nothing was cut: width 200 cut to 127
  // is all zeros.
  std::string expected = (std::string(static_cast<size_t>(c.width) - 1, '0') + "7").substr(0, c.expected_chars);
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(trace_decoder::texts(r.events, "f"), std::vector<std::string>{expected});
  std::vector<std::pair<size_t, size_t>> allocs = fake_trace::alloc_calls();
  ASSERT_EQ(allocs.size(), c.expected_allocs);
  if (!allocs.empty()) {
    size_t capped = std::min<size_t>(static_cast<size_t>(c.width), 16384);
    // One byte more than the capped length, for the terminator: 129 for a width of 128.
    EXPECT_EQ(allocs[0], std::make_pair(capped + 1, size_t{1}));
  }
  // The borrowed block is needed only until the event is written and must have gone back to the
  // host by now.
  EXPECT_EQ(fake_trace::live_blocks(), 0u);
  EXPECT_EQ(fake_trace::bad_releases(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FormattedText, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A format of exactly "%s" skips formatting and uses its argument as the text. So 300 characters
// arrive whole without borrowing memory, and a null argument gives an event with no text, not
// "(null)".
TEST_F(TraceTest, PlainStringFormatPassesItsArgumentThroughUncut) {
  std::string long_text(300, 'q');
  varlo_logf("f", "%s", long_text.c_str());
  vcall(varlo_vlog2, "f", "%s", static_cast<const char*>(nullptr));
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].text, long_text);
  EXPECT_EQ(r.events[1].text, std::nullopt);
  EXPECT_EQ(r.events[1].type, 5u);
  EXPECT_TRUE(fake_trace::alloc_calls().empty());
}

// Not a character in any locale: the formatting fails.
const wchar_t kBadWide[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};

// A formatting error gives no length to go by, so a block of the largest size, 16385 bytes, is
// borrowed and whatever was produced before the error is used. An event is still written.
TEST_F(TraceTest, FailedFormattingGivesADefinedPrefix) {
  varlo_logf("f", "ab%ls", kBadWide);
  trace_decoder::Result r = decoded();
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> t = trace_decoder::texts(r.events, "f");
  ASSERT_EQ(t.size(), 1u);
  // How much is kept before the error is left open: an empty text, "a" and "ab" all pass, but
  // stray bytes behind them do not.
  EXPECT_EQ(std::string("ab").substr(0, t[0].size()), t[0]);
  EXPECT_EQ(fake_trace::alloc_calls(), (std::vector<std::pair<size_t, size_t>>{{16385, 1}}));
  EXPECT_EQ(fake_trace::live_blocks(), 0u);
}

// Both texts exceed the local buffer, so begin and end each borrow a block. Depth and line order
// must be the same as for short texts.
TEST_F(TraceTest, FormattedScopeOfTwoHundredCharactersIsWhole) {
  VarloScope scope = {"Stack", 0};
  varlo_scope_beginf(&scope, "%0200d", 5);
  varlo_scope_endf(&scope, "%0199d", 6);
  EXPECT_EQ(trace_decoder::scope_lines(decoded().events, "Stack"),
            (std::vector<std::string>{"begin 1 " + std::string(199, '0') + "5", "end 1 " + std::string(198, '0') + "6"}));
  EXPECT_EQ(fake_trace::live_blocks(), 0u);
}

// ---------------------------------------------------------------------------
// Host memory.

TEST_F(TraceTest, HostStrdupCopiesIntoTwoHostBlocks) {
  VarloTextHolder* holder = varlo_host_strdup("hello");
  ASSERT_NE(holder, nullptr);
  EXPECT_STREQ(holder->text, "hello");
  // First the holder, one item of 16 bytes, then the copy, six items of one byte for "hello" and
  // its terminator. The caller owns both and returns them with a single call on the holder.
  EXPECT_EQ(fake_trace::alloc_calls(), (std::vector<std::pair<size_t, size_t>>{{1, 16}, {6, 1}}));
  EXPECT_EQ(fake_trace::live_blocks(), 2u);
  varlo_host_free_holder(holder);
  EXPECT_EQ(fake_trace::live_blocks(), 0u);
  EXPECT_EQ(fake_trace::bad_releases(), 0u);
  // Null is accepted, so the result of a failed copy can be passed on without a check.
  varlo_host_free_holder(nullptr);
}

struct StrdupFailure {
  const char* name;
  bool with_memory;
  int alloc_successes;
  const char* text;
  size_t expected_allocs;
};

void PrintTo(const StrdupFailure& c, std::ostream* os) { *os << c.name; }

class HostStrdupFails : public TraceTest, public ::testing::WithParamInterface<StrdupFailure> {};

// The row where the copy fails is the one that matters most: the holder has already been allocated
// by then and must be given back before null is returned. A null text or missing memory functions
// are noticed before the first attempt, hence no allocation in those rows.
TEST_P(HostStrdupFails, GivesNullAndHoldsNoBlock) {
  fake_trace::HostOptions options;
  options.with_memory = GetParam().with_memory;
  install(options);
  fake_trace::set_alloc_fail_after(GetParam().alloc_successes);
  EXPECT_EQ(varlo_host_strdup(GetParam().text), nullptr);
  EXPECT_EQ(fake_trace::alloc_calls().size(), GetParam().expected_allocs);
  EXPECT_EQ(fake_trace::live_blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStrdupFails,
                         ::testing::Values(StrdupFailure{"null_text", true, -1, nullptr, 0},
                                           StrdupFailure{"no_host_memory", false, -1, "x", 0},
                                           StrdupFailure{"holder_fails", true, 0, "x", 1},
                                           StrdupFailure{"copy_fails", true, 1, "x", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Error values.

struct ErrorCase {
  const char* name;
  bool with_emit;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorValues : public TraceTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorValues, EventsKeepErrnoAndTheLastError) {
  fake_trace::HostOptions options;
  options.with_emit = GetParam().with_emit;
  // Makes the host's functions overwrite both error values, so the test passes only if the calls
  // save and restore them around the host.
  options.clobber_errors = true;
  install(options);
  VarloScope scope = {"s", 0};
  const std::function<void()> calls[] = {
      [] { varlo_log_text("a", "b"); },         // creates the buffer
      [] { varlo_log_int("a", 1); },
      [] { varlo_log_textf("a", "%0300d", 1); },  // borrows host memory
      [] { varlo_log_textf("a", "ab%ls", kBadWide); },
      [&] { varlo_scope_begin(&scope, "x"); },
      [&] { varlo_scope_end(&scope); },
      [] { varlo_event_enter(); },
      [] { varlo_thread_buffer(); },
  };
  for (const auto& call : calls) {
    // Both values are set again before each call, so a call that disturbs them cannot influence
    // the check of the next. The calls cover buffer creation, borrowed memory, failed formatting
    // and a bare buffer lookup, since each could change the values in its own way.
    errno = 1234;
    plat_set_last_error(77);
    call();
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(plat_get_last_error(), 77u);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ErrorValues,
                         ::testing::Values(ErrorCase{"buffers", false}, ErrorCase{"emit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The decoder itself, on hand-written words.

TEST(TraceDecoder, RejectsBrokenEvents) {
  const Words broken[] = {
      {TS, 0x00006261, 0x00000003, 4},           // category count not a multiple of 4
      {TS, 0x64636261, 0x00000004, 4},           // terminator missing
      {TS, 0x00000000, 0x00000000, 0x00000000, 0x00040008, 4},  // terminator before the last word
      {0x00000004, 4},                           // runs past the first word
  };
  for (const Words& w : broken) {
    EXPECT_FALSE(trace_decoder::decode_words(w.data(), w.size(), 0).ok);
  }
}

TEST(TraceDecoder, ResolvesHighWordsAndFields) {
  const Words w = {0, 3, 0x10, 0x6E, 0x3FC00000, 4, 10,  // float 1.5 under high word 5
                   5, 3, 0x20, 0x6E, 0, 0x3FF00000, 4, 16,  // double 1.0 under high word 6
                   0x30, 0x53, 0x00006F67, 0x00040004, 3, 18};
  // The 6 is the upper half for the events behind the last record. Going back over that record
  // changes it to 5 for the float; the 0 in the first record would apply only to events before it.
  trace_decoder::Result r = trace_decoder::decode_words(w.data(), w.size(), 6);
  ASSERT_TRUE(r.ok) << r.error;
  // The two high-word records are returned as events of their own, so the float, the double and
  // the scope begin are at indexes 1, 3 and 4.
  ASSERT_EQ(r.events.size(), 5u);
  EXPECT_EQ(r.events[1].timestamp, 0x0000000500000010ull);
  EXPECT_FLOAT_EQ(r.events[1].as_float(), 1.5f);
  EXPECT_EQ(r.events[3].timestamp, 0x0000000600000020ull);
  EXPECT_DOUBLE_EQ(r.events[3].as_double(), 1.0);
  EXPECT_EQ(r.events[4].timestamp, 0x0000000600000030ull);
  EXPECT_EQ(r.events[4].depth, 3u);
  EXPECT_EQ(r.events[4].text, "go");
  EXPECT_EQ(trace_decoder::scope_events(r.events, "S").size(), 1u);
}

}  // namespace
