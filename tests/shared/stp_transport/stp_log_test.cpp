/*
 * Checks the text log of the transport: how appended pieces build one line and where that line
 * goes. A test opens a line with logStart, appends to it and closes it with logEnd, which hands it
 * both to the trace client and to the log's own output. A fake trace host collects the first form
 * and a log that keeps its lines the second, so the two can be compared. Further tests cover the
 * limits and growth of the buffer, the time texts, and the logs that write to a file or to
 * standard error; where a time is expected, a fake clock and the TZ variable are set first.
 */
#include "stp_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "env_scope.h"
#include "fake_clock.h"
#include "fake_trace_host.h"
#include "indgen.h"
#include "varlo.h"

namespace {

// An endpoint as the log sees it: a debug name that the test may change.
class StandInOriginator : public STPLogOriginator {
 public:
  explicit StandInOriginator(std::string name) : m_name(std::move(name)) {}
  // The pointer leads into m_name, so a rename may leave one handed out earlier dangling.
  const char* getDebugName() const override { return m_name.c_str(); }
  void rename(std::string name) { m_name = std::move(name); }

 private:
  std::string m_name;
};

// A log that keeps every line it outputs.
class RecordingLog : public STPLog {
 public:
  std::vector<std::string> lines;

 protected:
  // Copies the line, because the log empties its buffer once logEnd is done.
  void output(const char* line) override { lines.emplace_back(line); }
};

struct TraceText {
  std::string category;
  std::string text;
  bool operator==(const TraceText&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to show events in failure messages.
void PrintTo(const TraceText& t, std::ostream* os) { *os << "{" << t.category << ": \"" << t.text << "\"}"; }

class STPLogTest : public testing::Test {
 protected:
  void SetUp() override { fake_trace::install(fake_trace::emitting_host()); }
  void TearDown() override { fake_trace::reset(); }

  // The text events the trace client received.
  static std::vector<TraceText> traced() {
    std::vector<TraceText> events;
    for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
      // Events of other types are passed over. A missing category or text becomes "?", so it shows
      // up as a mismatch instead of stopping the test.
      if (call.type == VARLO_TYPE_TEXT) events.push_back({call.category.value_or("?"), call.text.value_or("?")});
    }
    return events;
  }

  StandInOriginator m_endpoint{"STP__FlashDriver [2,1]"};
};

TEST_F(STPLogTest, HexAppendsWriteDigitsWithoutLeadingZerosAndAnOptionalComma) {
  struct Row {
    uint64_t value;
    bool wide;
    bool comma;
    const char* text;
  };
  // A wide value goes through the 64-bit append, the others through the 32-bit one; 2^32 is the
  // smallest value that needs the wide form. Zero still gets one digit.
  const Row rows[] = {
      {0, false, false, "0x0"},
      {0x1F, false, true, "0x1f, "},
      {0xFFFFFFFF, false, false, "0xffffffff"},
      {uint64_t{1} << 32, true, false, "0x100000000"},
      {0, true, true, "0x0, "},
      {0xFEDCBA9876543210, true, false, "0xfedcba9876543210"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    STPLog log;
    if (row.wide)
      log.appendHex64(row.value, row.comma);
    else
      log.appendHex32(static_cast<uint32_t>(row.value), row.comma);
    EXPECT_STREQ(log.text(), row.text);
  }
}

// logEnd traces the line without a trailing newline and outputs it ending in
// exactly one, put in place of the last character whatever that is.
TEST_F(STPLogTest, LogEndTracesTheLineAndOutputsItEndingInOneNewline) {
  struct Row {
    const char* line;
    const char* traced;
    const char* output;
  };
  // "REPLY: erase" loses its final e to the newline, which is why callers end a line in a blank or
  // a newline. The empty line has no character to replace, so it is output empty, and "two\n\n"
  // gives up only one newline in the trace.
  const Row rows[] = {
      {"SEND: detect: ", "SEND: detect: ", "SEND: detect:\n"},
      {"RECV: detect: ti:0x1\n", "RECV: detect: ti:0x1", "RECV: detect: ti:0x1\n"},
      {"REPLY: erase", "REPLY: erase", "REPLY: eras\n"},
      {"", "", ""},
      {"\n", "", "\n"},
      {"two\n\n", "two\n", "two\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Installed afresh for each row, since the expectation below is for exactly one event and not
    // for those of earlier rows too.
    fake_trace::install(fake_trace::emitting_host());
    RecordingLog log;
    log.logStart(&m_endpoint);
    log.append(row.line);
    log.logEnd(&m_endpoint);
    EXPECT_EQ(traced(), (std::vector<TraceText>{{"STP__FlashDriver [2,1]", row.traced}}));
    EXPECT_EQ(log.lines, std::vector<std::string>{row.output});
    // The buffer has to be empty after logEnd, or the next logStart would report a line left open.
    EXPECT_EQ(log.length(), 0u);
    EXPECT_STREQ(log.text(), "");
  }
}

TEST_F(STPLogTest, PiecesAndFormattedTextMakeOneLine) {
  RecordingLog log;
  log.logStart(&m_endpoint);
  log.append("SEND: ");
  // A null text adds nothing, even when a length of 5 comes with it.
  log.append(nullptr);
  log.appendBytes(nullptr, 5);
  // The count decides and not the terminator: 11 characters are "erase_block", and the XXX stays
  // out.
  log.appendBytes("erase_blockXXX", 11);
  log.append(": ");
  log.appendf("addr:%s, ", "0x0");
  log.appendHex32(0x40, true);
  log.appendHex64(uint64_t{5} << 32, false);
  log.append("\n");
  log.logEnd(&m_endpoint);
  EXPECT_EQ(log.lines, std::vector<std::string>{"SEND: erase_block: addr:0x0, 0x40, 0x500000000\n"});
}

TEST_F(STPLogTest, ALineWithoutOriginatorIsTracedUnderNullOriginator) {
  RecordingLog log;
  log.logStart(nullptr);
  log.append("x\n");
  log.logEnd(nullptr);
  EXPECT_EQ(traced(), (std::vector<TraceText>{{"NULL originator", "x"}}));
}

TEST_F(STPLogTest, ALineLeftOpenIsDroppedAndReportedUnderTheEndpointAndTheLogError) {
  RecordingLog log;
  log.logStart(&m_endpoint);
  log.append("SEND: lost: ");
  log.logStart(&m_endpoint);
  log.append("SEND: kept: \n");
  log.logEnd(&m_endpoint);
  const char* report = "logStart called but still have log data";
  // The report is traced twice, first under the endpoint and then under the log's own error
  // category. The lost text appears neither here nor among the output lines.
  EXPECT_EQ(traced(), (std::vector<TraceText>{{"STP__FlashDriver [2,1]", report},
                                              {"STPLogError", report},
                                              {"STP__FlashDriver [2,1]", "SEND: kept: "}}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"SEND: kept: \n"});

  log.logStart(nullptr);
  log.append("open");
  log.logStart(nullptr);
  const std::vector<TraceText> events = traced();
  // The trace keeps adding up: three events from the first half and two for the line left open
  // here. The first logStart(nullptr) finds an empty buffer and reports nothing.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3], (TraceText{"NULL originator", report}));
  EXPECT_EQ(events[4], (TraceText{"STPLogError", report}));
}

// The name is fetched when the originator changes, not on every line.
TEST_F(STPLogTest, TheTraceCategoryIsTheNameFetchedWhenTheOriginatorLastChanged) {
  StandInOriginator other{"STP__ServiceRouter [1,2]"};
  RecordingLog log;
  auto line = [&](const StandInOriginator& who, const char* text) {
    log.logStart(&who);
    log.append(text);
    log.logEnd(&who);
  };
  // Line b still carries the old name, because the originator is the same object as for a. Only
  // the detour over the other originator makes the log ask m_endpoint again, so d is the first
  // line under "renamed".
  line(m_endpoint, "a\n");
  m_endpoint.rename("renamed");
  line(m_endpoint, "b\n");
  line(other, "c\n");
  line(m_endpoint, "d\n");
  EXPECT_EQ(traced(), (std::vector<TraceText>{{"STP__FlashDriver [2,1]", "a"},
                                              {"STP__FlashDriver [2,1]", "b"},
                                              {"STP__ServiceRouter [1,2]", "c"},
                                              {"renamed", "d"}}));
}

TEST_F(STPLogTest, AFixedLogCutsALineAt16383Characters) {
  RecordingLog log;
  log.logStart(&m_endpoint);
  log.append(std::string(20000, 'a').c_str());
  // One of the 16384 bytes is kept for the terminating zero, which leaves 16383 for text.
  EXPECT_EQ(log.length(), 16383u);
  EXPECT_EQ(log.capacity(), 16384u);
  log.appendHex32(1, true);
  log.appendf("%d", 7);
  EXPECT_EQ(log.length(), 16383u);
  log.logEnd(&m_endpoint);
  ASSERT_EQ(log.lines.size(), 1u);
  // The cut line has no newline at its end, so logEnd puts one over the last a: 16382 letters and
  // the newline.
  EXPECT_EQ(log.lines[0], std::string(16382, 'a') + "\n");
}

// A full fixed log looks for room before it takes anything: a formatted
// append is not even formatted (%n would store the count), and the line
// stays as it is; a growable one formats.
TEST_F(STPLogTest, AFullFixedLogFormatsNothingMore) {
  STPLog log;
  log.append(std::string(16383, 'a').c_str());
  // Stays at -1 unless the formatter really runs and stores a count through %n.
  int counted = -1;
  log.appendf("%n", &counted);
  EXPECT_EQ(counted, -1);
  log.append("b");
  log.appendBytes("c", 1);
  log.appendHex64(0x123456789ull, true);
  EXPECT_EQ(log.length(), 16383u);
  EXPECT_EQ(std::string(log.text()), std::string(16383, 'a'));

  STPLog growable;
  growable.setGrowable(true);
  growable.append(std::string(16383, 'a').c_str());
  growable.appendf("x%n", &counted);
  EXPECT_EQ(counted, 1);
  // One character more than the fixed log could hold, so the buffer did grow.
  EXPECT_EQ(growable.length(), 16384u);
}

TEST_F(STPLogTest, AFormattedAppendLandsWholeWhenItFillsTheFreeSpaceExactly) {
  STPLog log;
  // Leaves exactly 10 characters free, the length of "abcdefgh42". An off-by-one in the space
  // check would cut the 2.
  log.append(std::string(16383 - 10, 'a').c_str());
  log.appendf("%s%d", "abcdefgh", 42);
  EXPECT_EQ(log.length(), 16383u);
  EXPECT_EQ(std::string(log.text()).substr(16373), "abcdefgh42");

  STPLog cut;
  // With 3 characters free, the four of "xyzw" are cut to "xyz" and the line is exactly full.
  cut.append(std::string(16383 - 3, 'a').c_str());
  cut.appendf("%s", "xyzw");
  EXPECT_EQ(cut.length(), 16383u);
  EXPECT_EQ(std::string(cut.text()).substr(16380), "xyz");
}

// The formatted text that does not fit is formatted a second time after the
// growth, from a copy of the arguments: the same text both times.
TEST_F(STPLogTest, AGrowableLogFormatsATextThatDoesNotFitAgainFromTheSameArguments) {
  STPLog log;
  log.setGrowable(true);
  const std::string big(20000, 'b');
  // The text is 20021 characters long, more than the first 16384 bytes can take; one doubling to
  // 32768 is enough. Using the argument list up in the first pass would garble the second.
  log.appendf("%s|%d|%s|%llx", big.c_str(), 42, "tail", 0x123456789abcULL);
  EXPECT_EQ(std::string(log.text()), big + "|42|tail|123456789abc");
  EXPECT_EQ(log.capacity(), 32768u);
}

TEST_F(STPLogTest, AGrowableLogShrinksAfterALineOnlyWhenItGrewBeyond65536) {
  struct Row {
    size_t characters;
    uint32_t grown;
    uint32_t after;
  };
  // Capacity doubles from 16384 until the line fits. 40000 characters need 65536, which is on the
  // limit and is kept; 70000 need 131072, which is given back down to 16384 after the line.
  const Row rows[] = {{20000, 32768, 32768}, {40000, 65536, 65536}, {70000, 131072, 16384}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.characters);
    RecordingLog log;
    log.setGrowable(true);
    log.logStart(&m_endpoint);
    log.append(std::string(row.characters, 'g').c_str());
    EXPECT_EQ(log.length(), row.characters);
    EXPECT_EQ(log.capacity(), row.grown);
    log.logEnd(&m_endpoint);
    EXPECT_EQ(log.capacity(), row.after);
    ASSERT_EQ(log.lines.size(), 1u);
    // The size is unchanged because the newline takes the place of the last g.
    EXPECT_EQ(log.lines[0].size(), row.characters);
    // The buffer still serves the next line.
    log.logStart(&m_endpoint);
    log.append("next\n");
    log.logEnd(&m_endpoint);
    EXPECT_EQ(log.lines.back(), "next\n");
  }
}

// 2012-01-01 at the given UTC time of day, in 100-ns units since 1601.
uint64_t utcUnits(int hours, int minutes, int seconds, int micros) {
  const uint64_t unixSeconds = 1325376000ull + hours * 3600 + minutes * 60 + seconds;
  // 11644473600 is the number of seconds from 1601 to 1970. A second has 10000000 units and a
  // microsecond 10, so 250 microseconds add 2500.
  return (unixSeconds + 11644473600ull) * 10000000ull + micros * 10ull;
}

TEST_F(STPLogTest, TheTimeStampIsTheLocalTimeOfTheSystemClockToTheMicrosecond) {
  FakeClock clock;
  struct Row {
    const char* zone;
    uint64_t units;
  };
  // "UTC-2" is two hours ahead of UTC.
  const Row rows[] = {{"UTC0", utcUnits(9, 5, 3, 250)}, {"UTC-2", utcUnits(7, 5, 3, 250)},
                      {"UTC+3", utcUnits(12, 5, 3, 250)}};
  // Each zone's offset cancels the difference in its UTC time, for example 07:05 plus two hours,
  // so the same text is expected in every row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zone);
    EnvScope zone("TZ", row.zone);
    // The extra 9 units are 900 ns; they must be dropped and not rounded up to 000251.
    clock.setTime100ns(row.units + 9);  // below a microsecond
    char text[32];
    // 15 characters of time and 2 of suffix.
    EXPECT_EQ(formatLogTime(text, sizeof text, ": "), 17);
    EXPECT_STREQ(text, "09:05:03.000250: ");
    char* fresh = newLogTimeString();
    EXPECT_STREQ(fresh, "09:05:03.000250");
    // The string is the caller's to free, as is the one from stpLogTime; the static one below is
    // not freed.
    gen_hook_free(fresh);
    char* forwarded = stpLogTime();
    EXPECT_STREQ(forwarded, "09:05:03.000250");
    gen_hook_free(forwarded);
    EXPECT_STREQ(staticLogTimeString(), "09:05:03.000250");
  }
}

TEST_F(STPLogTest, ATimeTextIsCutToTheBufferGiven) {
  FakeClock clock;
  EnvScope zone("TZ", "UTC0");
  clock.setTime100ns(utcUnits(23, 59, 59, 999999));
  char text[6];
  // The result is the full length, 15 + 6, although only five characters and the terminator fit. A
  // caller can tell a cut text by a result that is not below the buffer size.
  EXPECT_EQ(formatLogTime(text, sizeof text, "suffix"), 21);
  EXPECT_STREQ(text, "23:59");
}

TEST_F(STPLogTest, TheFileLogsWriteEachLineAsItIsAndTheTimedOneStampsIt) {
  FakeClock clock;
  EnvScope zone("TZ", "UTC0");
  clock.setTime100ns(utcUnits(9, 5, 3, 250));
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // Both logs write to the same file, so the order of their lines is tested too. They are gone
    // before the file is read back, and the test closes it itself.
    STPFileLog plain(file, false);
    TimestampedSTPFileLog timed(file, false);
    plain.logStart(&m_endpoint);
    plain.append("SEND: detect: ");
    plain.logEnd(&m_endpoint);
    timed.logStart(&m_endpoint);
    timed.append("RECV: detect: ");
    timed.logEnd(&m_endpoint);
    // The clock advances in milliseconds: 3.000250 s becomes 4.500250 s.
    clock.advance(1500);
    timed.logStart(&m_endpoint);
    timed.append("REPLY: detect: \n");
    timed.logEnd(&m_endpoint);
  }
  std::rewind(file);
  std::string written;
  for (int c; (c = std::fgetc(file)) != EOF;) written += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(written,
            "SEND: detect:\n"
            "09:05:03.000250: RECV: detect:\n"
            "09:05:04.500250: REPLY: detect: \n");

  // A log without a file accepts a whole line and drops it; the test passes here if nothing
  // crashes.
  STPFileLog nowhere(nullptr, true);
  nowhere.logStart(&m_endpoint);
  nowhere.append("dropped\n");
  nowhere.logEnd(&m_endpoint);
}

TEST_F(STPLogTest, TheStandardErrorLogStampsEachLine) {
  FakeClock clock;
  EnvScope zone("TZ", "UTC0");
  clock.setTime100ns(utcUnits(9, 5, 3, 250));
  StderrCapture capture;
  TimestampedSTPStdErrLog log;
  log.logStart(&m_endpoint);
  log.append("SEND: detect: ");
  log.logEnd(&m_endpoint);
  EXPECT_EQ(capture.take(), "09:05:03.000250: SEND: detect:\n");
  // The stamp belongs to the output only: the traced text has none and keeps its trailing blank.
  EXPECT_EQ(traced(), (std::vector<TraceText>{{"STP__FlashDriver [2,1]", "09:05:03.000250: SEND: detect: "}}));
}

}  // namespace
