/*
 * Checks the message and print functions by what they leave behind: the exact text on standard
 * error, the copy in the trace buffer and the value of errno. A table drives most of the message
 * cases, each run with a set program name and a fake trace host. Further tests put recorders in
 * place of the message and print hooks. The hooks, the program name and path, and errno belong to
 * the whole process, so a test that changes a hook or an identity cell has to put the old value
 * back. The rest covers program identity, formatted printing and 64-bit number text.
 */
#include "genout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "fake_trace_host.h"
#include "indgen.h"
#include "prog_name_scope.h"
#include "scratch_dir.h"
#include "trace_decoder.h"

namespace {

using testing::ExitedWithCode;

// Replaces "%E" in an expected text with the system's text for ENOENT.
std::string with_reason(std::string text) {
  const std::string reason = std::strerror(ENOENT);
  // The search resumes behind the inserted reason, so the replacement text is never scanned
  // itself. Taking the reason from strerror() keeps the table independent of the platform's
  // wording.
  for (size_t at = text.find("%E"); at != std::string::npos; at = text.find("%E", at + reason.size())) {
    text.replace(at, 2, reason);
  }
  return text;
}

// One row of the table: a call, the errno before it, and the output and errno expected after it.
// Both expected texts may contain "%E".
struct MessageCase {
  const char* name;
  GenMessageCode code;
  int errno_before;
  const char* format;
  // Passed even when the format has no "%s"; printf-style formatting ignores surplus arguments.
  const char* argument;
  const char* stderr_text;
  const char* category;
  // The same line as on standard error, but without the newline that the message function adds
  // itself. A newline that is part of the format or argument stays.
  const char* trace_text;
  // Zero once the error text has been appended; ENOENT in the rows where a set errno must survive.
  int errno_after;
};

// GoogleTest finds this overload by argument type and shows the row's name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// The trace category of the levels that print no severity word: 0, 6 and 7, with or without 100
// added.
constexpr const char* kUnknown = "DOMESSAGE Unknown Code";

// A code above 100 is a level plus a request for the error text, so 103 with ENOENT is level 3
// followed by ": " and the reason; 100 itself appends nothing. Level 6 drops the program prefix. A
// newline is added unless the format ends in one or is null, and appended error text always gets
// one. Since only the format counts, "%s" with "a\n" prints two newlines.
const MessageCase kMessageCases[] = {
    {"Level0", 0, 0, "cannot open %s", "a.txt", "prog: cannot open a.txt\n", kUnknown, "prog: cannot open a.txt", 0},
    {"Disaster", 1, 0, "cannot open %s", "a.txt", "prog: disaster: cannot open a.txt\n", "disaster",
     "prog: disaster: cannot open a.txt", 0},
    {"Fatal", 2, 0, "cannot open %s", "a.txt", "prog: fatal: cannot open a.txt\n", "fatal",
     "prog: fatal: cannot open a.txt", 0},
    {"Error", 3, 0, "cannot open %s", "a.txt", "prog: error: cannot open a.txt\n", "error",
     "prog: error: cannot open a.txt", 0},
    {"Warning", 4, 0, "cannot open %s", "a.txt", "prog: warning: cannot open a.txt\n", "warning",
     "prog: warning: cannot open a.txt", 0},
    {"Info", 5, 0, "cannot open %s", "a.txt", "prog: info: cannot open a.txt\n", "info",
     "prog: info: cannot open a.txt", 0},
    {"Bare", 6, 0, "plain", "", "plain\n", kUnknown, "plain", 0},
    {"Level7", 7, 0, "cannot open %s", "a.txt", "prog: cannot open a.txt\n", kUnknown, "prog: cannot open a.txt", 0},
    // Levels that do not append the error text leave the error number alone.
    {"ErrorKeepsErrno", 3, ENOENT, "cannot open %s", "a.txt", "prog: error: cannot open a.txt\n", "error",
     "prog: error: cannot open a.txt", ENOENT},
    {"Code100KeepsErrno", 100, ENOENT, "cannot open %s", "a.txt", "prog: cannot open a.txt\n", kUnknown,
     "prog: cannot open a.txt", ENOENT},
    {"Code101", 101, ENOENT, "cannot open %s", "a.txt", "prog: disaster: cannot open a.txt: %E\n", "disaster",
     "prog: disaster: cannot open a.txt: %E", 0},
    {"Code102", 102, ENOENT, "cannot open %s", "a.txt", "prog: fatal: cannot open a.txt: %E\n", "fatal",
     "prog: fatal: cannot open a.txt: %E", 0},
    {"Code103", 103, ENOENT, "cannot open %s", "a.txt", "prog: error: cannot open a.txt: %E\n", "error",
     "prog: error: cannot open a.txt: %E", 0},
    {"Code104", 104, ENOENT, "cannot open %s", "a.txt", "prog: warning: cannot open a.txt: %E\n", "warning",
     "prog: warning: cannot open a.txt: %E", 0},
    {"Code105", 105, ENOENT, "cannot open %s", "a.txt", "prog: info: cannot open a.txt: %E\n", "info",
     "prog: info: cannot open a.txt: %E", 0},
    {"Code106", 106, ENOENT, "cannot open %s", "a.txt", "cannot open a.txt: %E\n", kUnknown,
     "cannot open a.txt: %E", 0},
    {"Code107", 107, ENOENT, "cannot open %s", "a.txt", "prog: cannot open a.txt: %E\n", kUnknown,
     "prog: cannot open a.txt: %E", 0},
    // Without an error number the codes above 100 print as their level.
    {"Code100WithoutErrno", 100, 0, "cannot open %s", "a.txt", "prog: cannot open a.txt\n", kUnknown,
     "prog: cannot open a.txt", 0},
    {"Code101WithoutErrno", 101, 0, "cannot open %s", "a.txt", "prog: disaster: cannot open a.txt\n", "disaster",
     "prog: disaster: cannot open a.txt", 0},
    {"Code102WithoutErrno", 102, 0, "cannot open %s", "a.txt", "prog: fatal: cannot open a.txt\n", "fatal",
     "prog: fatal: cannot open a.txt", 0},
    {"Code103WithoutErrno", 103, 0, "cannot open %s", "a.txt", "prog: error: cannot open a.txt\n", "error",
     "prog: error: cannot open a.txt", 0},
    {"Code104WithoutErrno", 104, 0, "cannot open %s", "a.txt", "prog: warning: cannot open a.txt\n", "warning",
     "prog: warning: cannot open a.txt", 0},
    {"Code105WithoutErrno", 105, 0, "cannot open %s", "a.txt", "prog: info: cannot open a.txt\n", "info",
     "prog: info: cannot open a.txt", 0},
    {"Code106WithoutErrno", 106, 0, "cannot open %s", "a.txt", "cannot open a.txt\n", kUnknown,
     "cannot open a.txt", 0},
    {"Code107WithoutErrno", 107, 0, "cannot open %s", "a.txt", "prog: cannot open a.txt\n", kUnknown,
     "prog: cannot open a.txt", 0},
    // The newline rule looks at the format's last character.
    {"FormatEndsInNewline", 3, 0, "done\n", "", "prog: error: done\n", "error", "prog: error: done\n", 0},
    {"TextEndsInNewline", 3, 0, "%s", "a\n", "prog: error: a\n\n", "error", "prog: error: a\n", 0},
    {"NewlineThenErrnoText", 103, ENOENT, "done\n", "", "prog: error: done\n: %E\n", "error",
     "prog: error: done\n: %E", 0},
    {"EmptyFormat", 3, 0, "", "", "prog: error: \n", "error", "prog: error: ", 0},
    {"NullFormat", 3, 0, nullptr, "", "prog: error: ", "error", "prog: error: ", 0},
    {"NullFormatWithErrno", 103, ENOENT, nullptr, "", "prog: error: : %E\n", "error", "prog: error: : %E", 0},
    {"NullFormatBare", 6, 0, nullptr, "", "", kUnknown, "", 0},
};

// The trace events that messages leave in the fake host's buffer.
class TracedMessages {
 public:
  // The fake host is in place for exactly the lifetime of this object, so it must be created
  // before the first message that is to be traced.
  TracedMessages() { fake_trace::install(); }
  ~TracedMessages() { fake_trace::reset(); }
  // Copying is ruled out because the destructor of a copy would reset the host while the original
  // is still in use.
  TracedMessages(const TracedMessages&) = delete;
  TracedMessages& operator=(const TracedMessages&) = delete;

  std::vector<trace_decoder::Event> events() const {
    trace_decoder::Result decoded = trace_decoder::decode_buffer(fake_trace::current_buffer());
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // vector.
    EXPECT_TRUE(decoded.ok) << decoded.error;
    std::vector<trace_decoder::Event> result;
    for (const trace_decoder::Event& event : decoded.events) {
      // Events of type 3 are left out so that callers can count the message events alone.
      if (event.type != 3) result.push_back(event);
    }
    return result;
  }
};

// Expects exactly one type-4 event with this category and text.
void expect_one_text_event(const TracedMessages& trace, const std::string& category, const std::string& text) {
  std::vector<trace_decoder::Event> events = trace.events();
  // Leaves this function when the count is wrong, so that events[0] below is never read from an
  // empty vector. The calling test still goes on.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 4u);
  // The placeholder makes a missing category fail with a readable value instead of reading an
  // empty optional.
  EXPECT_EQ(events[0].category.value_or("<none>"), category);
  EXPECT_EQ(events[0].text.value_or(""), text);
}

class MessageTable : public testing::TestWithParam<MessageCase> {
 protected:
  // Both members are built before the test body runs and undone after it, so each row starts with
  // the name "prog" and a newly installed trace host.
  ProgNameScope m_name{"prog"};
  TracedMessages m_trace;
};

TEST_P(MessageTable, WritesLineAndTraceCopy) {
  const MessageCase& c = GetParam();
  StderrCapture capture;
  // Set after the capture has started and directly before the call, because setting up the capture
  // may change errno itself.
  errno = c.errno_before;
  gen_message_code(c.code, c.format, c.argument);
  // Saved at once, since taking the captured text and the checks themselves may overwrite errno.
  const int errno_after = errno;
  EXPECT_EQ(capture.take(), with_reason(c.stderr_text));
  EXPECT_EQ(errno_after, c.errno_after);
  expect_one_text_event(m_trace, c.category, with_reason(c.trace_text));
}

// The row names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Codes, MessageTable, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(Message, WithoutProgramNameThereIsNoPrefix) {
  // Without a name both the name and its colon disappear, while the severity word stays.
  ProgNameScope name(nullptr);
  StderrCapture capture;
  gen_error("cannot open %s", "a.txt");
  EXPECT_EQ(capture.take(), "error: cannot open a.txt\n");
}

TEST(Message, LongTextIsPrintedWholeAndCutInTraceCopy) {
  ProgNameScope name("prog");
  TracedMessages trace;
  std::string text;
  // The repeating alphabet makes a lost or shifted block show up, which a run of one letter would
  // hide.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  StderrCapture capture;
  errno = ENOENT;
  gen_error_errno("%s", text.c_str());
  EXPECT_EQ(capture.take(), with_reason("prog: error: " + text + ": %E\n"));
  // The trace copy holds at most 4095 characters. The prefix "prog: error: " takes 13 of them, so
  // 4082 characters of the text remain and the error text is cut off completely, while standard
  // error gets everything.
  const std::string copy = ("prog: error: " + text).substr(0, 4095);
  expect_one_text_event(trace, "error", copy);
}

// Prefixes alone may fill the copy; the format and the error text then add
// nothing to it.
TEST(Message, LongProgramNameFillsTraceCopy) {
  // At 5000 characters the name alone exceeds the 4095 of the trace copy, so the copy consists of
  // nothing but "p".
  const std::string long_name(5000, 'p');
  ProgNameScope name(long_name.c_str());
  TracedMessages trace;
  StderrCapture capture;
  errno = ENOENT;
  gen_message_code(103, "tail");
  EXPECT_EQ(capture.take(), with_reason(long_name + ": error: tail: %E\n"));
  expect_one_text_event(trace, "error", long_name.substr(0, 4095));
}

// ---- Level functions ----

struct HookRecord {
  std::vector<GenMessageCode> codes;
  std::vector<std::string> texts;
};
// Global because the hook is a plain function pointer and gets no argument through which a test
// could pass its own record.
HookRecord hook_record;

void recording_hook(GenMessageCode code, const char* format, va_list args) {
  char text[256];
  // The arguments are valid only during the hook call, so the text is formatted here and not kept
  // as a format for later. The buffer cuts at 255 characters, far above the texts used below.
  std::vsnprintf(text, sizeof text, format, args);
  hook_record.codes.push_back(code);
  hook_record.texts.push_back(text);
}

class LevelFunctions : public testing::Test {
 protected:
  void SetUp() override {
    // Starts each test with an empty record, since the global one still holds what an earlier test
    // left.
    hook_record = HookRecord();
    m_saved = gen_message_hook;
    gen_message_hook = recording_hook;
  }
  // Restoring here and not at the end of a test body puts the old hook back even when an assertion
  // ends the body early.
  void TearDown() override { gen_message_hook = m_saved; }
  GenMessageHook m_saved = nullptr;
};

TEST_F(LevelFunctions, PassCodeAndArgumentsToMessageHook) {
  gen_error("e%d", 3);
  gen_error_errno("ee%d", 103);
  gen_warning("w%d", 4);
  gen_info("i%d", 5);
  gen_message("m%d", 6);
  gen_message_code(42, "c%d", 42);
  // The plain functions send their level (3, 4, 5 and 6), the errno form sends 3 + 100 = 103, and
  // gen_message_code() passes even an unlisted code such as 42 through unchanged.
  EXPECT_EQ(hook_record.codes, (std::vector<GenMessageCode>{3, 103, 4, 5, 6, 42}));
  EXPECT_EQ(hook_record.texts, (std::vector<std::string>{"e3", "ee103", "w4", "i5", "m6", "c42"}));
}

// The error-number form is an error, not a fatal message: the process goes on.
TEST(GenErrorErrno, PrintsAtErrorLevelAndClearsErrno) {
  ProgNameScope name("prog");
  StderrCapture capture;
  errno = ENOENT;
  gen_error_errno("cannot open %s", "a.txt");
  // Checked before take(), which may change errno itself.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(capture.take(), with_reason("prog: error: cannot open a.txt: %E\n"));
}

// ---- Program identity ----

TEST(ProgramIdentity, SetStoresOwnCopy) {
  ProgNameScope scope(nullptr);
  char name[] = "tool";
  const char* stored = gen_setprogname(name);
  // Changing the caller's buffer after the call proves that the stored name does not point into
  // it.
  name[0] = 'X';
  EXPECT_STREQ(stored, "tool");
  EXPECT_EQ(gen_getprogname(), stored);
  // Setting the name to itself must not read the released old copy.
  EXPECT_STREQ(gen_setprogname(gen_getprogname()), "tool");
  // Null clears the cell, and the getter then returns null, not an empty string.
  EXPECT_EQ(gen_setprogname(nullptr), nullptr);
  EXPECT_EQ(gen_getprogname(), nullptr);
}

TEST(ProgramIdentity, PathCellIsSeparate) {
  // Kept as a separate string because the pointer from the getter may no longer be valid once a
  // new path is set. had_path records whether there was a path at all, so that the end of the test
  // restores null and not "".
  const std::string old = gen_get_program_path() ? gen_get_program_path() : "";
  const bool had_path = gen_get_program_path() != nullptr;
  EXPECT_STREQ(gen_set_program_path("/opt/tools/bin/tool"), "/opt/tools/bin/tool");
  EXPECT_STREQ(gen_get_program_path(), "/opt/tools/bin/tool");
  // Passes the cell's own string back in, which must be copied before the old one is released.
  EXPECT_STREQ(gen_set_program_path(gen_get_program_path()), "/opt/tools/bin/tool");
  gen_set_program_path(had_path ? old.c_str() : nullptr);
}

// ---- Printing ----

TEST(GenFprintf, CountsCharactersWritten) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // The count covers the formatted text: "ab", "-" and "42" make 5 characters, and empty output
  // counts as 0, not as an error.
  EXPECT_EQ(gen_fprintf(stream, "%s-%d", "ab", 42), 5);
  EXPECT_EQ(gen_fprintf(stream, "%s", ""), 0);
  std::rewind(stream);
  char text[16] = {};
  // Reads one byte less than the zeroed array holds, so the text stays terminated for the
  // comparison.
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, stream), 5u);
  EXPECT_STREQ(text, "ab-42");
  std::fclose(stream);
}

TEST(GenFprintf, NullStreamOrFormatGivesMinusOne) {
  EXPECT_EQ(gen_fprintf(nullptr, "x"), -1);
  const char* no_format = nullptr;
  // A null format on purpose: the warning about formats that are not
  // literals is off for the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(gen_fprintf(stderr, no_format), -1);
#pragma GCC diagnostic pop
}

TEST(GenFprintf, RefusedCharactersAreNotCounted) {
  ScratchDir dir("genout");
  const std::string path = dir.path("read_only.txt");
  std::FILE* create = std::fopen(path.c_str(), "w");
  ASSERT_NE(create, nullptr);
  std::fclose(create);
  std::FILE* reading = std::fopen(path.c_str(), "r");
  ASSERT_NE(reading, nullptr);
  // The stream is open for reading only and refuses the characters. The result is then 0, the
  // number accepted, whereas -1 is the answer to a null stream or format.
  EXPECT_EQ(gen_fprintf(reading, "refused"), 0);
  std::fclose(reading);
  std::remove(path.c_str());
}

TEST(GenMprintf, FormatsIntoRuntimeHeapString) {
  // The caller owns the result and releases it with gen_hook_free(), and this includes the empty
  // string, which is a real allocation and not null.
  char* text = gen_mprintf("%s-%d", "a", 7);
  EXPECT_STREQ(text, "a-7");
  gen_hook_free(text);
  char* empty = gen_mprintf("%s", "");
  EXPECT_STREQ(empty, "");
  gen_hook_free(empty);
  // 5000 characters between the brackets show that the result is not cut at the 4095 characters
  // that limit the trace copy.
  const std::string long_text(5000, 'q');
  char* whole = gen_mprintf("<%s>", long_text.c_str());
  EXPECT_EQ(std::string(whole), "<" + long_text + ">");
  gen_hook_free(whole);
  const char* no_format = nullptr;
  // A null format on purpose: the warning about formats that are not
  // literals is off for the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(gen_mprintf(no_format), nullptr);
#pragma GCC diagnostic pop
}

// Holds the last text printed through recording_print(), which as a plain function pointer has no
// other way to hand it back.
std::string printed;
void recording_print(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  printed = text;
}

TEST(GenPrintf, GoesThroughPrintHook) {
  {
    // The inner scope ends the capture before the hook is exchanged, so the first half tests the
    // default hook's output on standard error.
    StderrCapture capture;
    gen_printf("value %d\n", 9);
    EXPECT_EQ(capture.take(), "value 9\n");
  }
  GenPrintHook saved = gen_print_hook;
  gen_print_hook = recording_print;
  gen_printf("hooked %s", "text");
  // Put back before the check, so that later tests print through the original hook whatever the
  // result.
  gen_print_hook = saved;
  EXPECT_EQ(printed, "hooked text");
}

// ---- gen_str64 ----

TEST(GenStr64, FormatsHexAndDecimal) {
  // Hexadecimal shows the 64-bit two's complement pattern, so -1 becomes sixteen "f" digits with
  // no sign. The longest text, INT64_MIN in decimal, takes 20 characters and a terminator, which
  // fits the 32-byte buffer.
  struct Case {
    int64_t value;
    char format;
    const char* text;
  };
  const Case cases[] = {
      {255, 'x', "ff"},
      {0, 'x', "0"},
      {-1, 'x', "ffffffffffffffff"},
      {-1, 'd', "-1"},
      {INT64_MIN, 'd', "-9223372036854775808"},
      {INT64_MAX, 'd', "9223372036854775807"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // Compares pointers: the function returns the buffer it was given, so a call can be used
    // directly as an argument.
    EXPECT_EQ(gen_str64(buffer, c.value, c.format), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << ' ' << c.format;
  }
}

TEST(GenStr64, BadArgumentsAreFatal) {
  ProgNameScope name("prog");
  char buffer[32];
  // The call ends the process with status 1, so GoogleTest runs it in a child process. Eq demands
  // that the child's whole standard error match, where a bare string would be taken as a pattern
  // to find within it.
  EXPECT_EXIT(gen_str64(nullptr, 1, 'x'), ExitedWithCode(1),
              testing::Eq(std::string("prog: fatal: gen_str64(): Buffer to fill is NULL\n")));
  EXPECT_EXIT(gen_str64(buffer, 1, 'o'), ExitedWithCode(1),
              testing::Eq(std::string("prog: fatal: gen_str64(): Unrecognized format character\n")));
}

}  // namespace
