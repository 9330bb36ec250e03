/*
 * Exercises a reader that turns configuration files into tokens, following includes, conditionals
 * and macros on the way. Most tests write a small file or use a fixture, drain the reader and
 * compare the tokens with their line numbers, then look at the recorded messages and at whether
 * the input failed. Input that would never end, such as self-including files, endless lines or
 * growing macros, has to stop at a bound with an error. Line splitting is also compared with a
 * simple byte-by-byte model over input laid out to hit block boundaries.
 */
#include "ut_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config_messages.h"
#include "indgen.h"
#include "scratch_dir.h"
#include "watchdog.h"

namespace {

using Lines = std::vector<std::string>;

// Joined from two literals at compile time. Messages and positions contain this path, so it is
// shortened before comparing to keep the expected texts independent of where the sources lie.
const std::string kFixtures = FLASH_FIXTURE_DIR "/config";

// Replaces every occurrence of the fixture directory by "F".
std::string shorten(std::string text) {
  // Searching again from the start is enough, since each replacement makes the text shorter.
  for (size_t at = text.find(kFixtures); at != std::string::npos; at = text.find(kFixtures))
    text.replace(at, kFixtures.size(), "F");
  return text;
}

// Takes its argument by value, so the caller's list keeps the full paths.
Lines shorten(Lines lines) {
  for (std::string& line : lines) line = shorten(line);
  return lines;
}

// Every token as "<line text> <token>" with the position shortened.
Lines tokens(SourceReader& reader) {
  // Drains the reader, so it can be used once per input. The position has to be read right after
  // each token, because the next call may move to another line or file.
  Lines out;
  while (const char* token = reader.nextToken()) {
    std::string position = reader.positionText();
    out.push_back(shorten(position.substr(position.find(", ") + 2) + " " + token));
  }
  return out;
}

Lines filesOpened(const SourceReader& reader) {
  Lines out;
  for (StringListNode* node = reader.filesOpened().head(); node != nullptr; node = node->next)
    out.push_back(shorten(node->text.c_str()));
  return out;
}

TEST(SourceReader, ReadsIncludesAndIncludeManyInOrder) {
  MessageRecorder recorder;
  // A zero as first argument lets reading errors end the input, where a 1 ends the process. The
  // second argument selects the token rules: true keeps a word such as "0x1F/a_b" whole.
  SourceReader reader(0, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open((kFixtures + "/reader/main.cfg").c_str()));
  // A reader takes one top-level file; a second open is refused without disturbing the first.
  EXPECT_FALSE(reader.open((kFixtures + "/reader/main.cfg").c_str()));
  EXPECT_EQ(tokens(reader), (Lines{
                                "line 2 a", "line 2 =", "line 2 1", "line 2 +", "line 2 2",
                                "line 2 one", "line 2 =", "line 2 \"x#y\"",
                                "line 5 after_one", "line 5 =", "line 5 1",
                                "line 1 from_a", "line 1 =", "line 1 1",
                                "line 1 two", "line 1 =", "line 1 2",
                                "line 1 from_b", "line 1 =", "line 1 2",
                                "line 7 after_many", "line 7 =", "line 7 \"F/reader\"",
                            }));
  EXPECT_EQ(shorten(reader.positionText()), "\"F/reader/main.cfg\", At end of source");
  // Files are listed in the order they were opened, the top-level file included.
  EXPECT_EQ(filesOpened(reader), (Lines{"F/reader/main.cfg", "F/reader/inc/one.cfg", "F/reader/many/a.odb",
                                        "F/reader/inc/two.cfg", "F/reader/many/b.ODB"}));
  EXPECT_FALSE(reader.inputFailed());
  EXPECT_EQ(recorder.take(), Lines{});
  EXPECT_STREQ(reader.exportedMacros()->lookup("ONE"), "1");
}

TEST(SourceReader, FailedIncludesEndTheInputAndAreReported) {
  struct Case {
    const char* file;
    Lines messages;
  } cases[] = {
      {"missing.cfg", {"error: \"F/reader/missing.cfg\", line 2: error: could not open \"F/reader/nope.cfg\" "}},
      {"nodir.cfg", {"error: \"F/reader/nodir.cfg\", line 2: error: could not open directory \"F/reader/nodir\" "}},
      {"badmany.cfg", {"error: \"F/reader/badmany.cfg\", line 2: error: Unsupported format for include_quent"}},
  };
  for (const Case& c : cases) {
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open((kFixtures + "/reader/" + c.file).c_str()));
    // What came before the failing include is still delivered, and nothing after it. The failure
    // flag tells this early end from an ordinary one.
    EXPECT_EQ(tokens(reader), (Lines{"line 1 x", "line 1 =", "line 1 1"})) << c.file;
    EXPECT_TRUE(reader.atEnd()) << c.file;
    EXPECT_TRUE(reader.inputFailed()) << c.file;
    EXPECT_EQ(shorten(recorder.take()), c.messages) << c.file;
  }
}

// A directory is no regular file: an include of one fails the input, and a
// read of one fails to open, instead of reading as an empty file.
TEST(SourceReader, ADirectoryFailsTheInputInsteadOfReadingAsEmpty) {
  ScratchDir dir("ut_source");
  const std::string sub = dir.mkdir("sub.cfg");
  const std::string main = dir.write("main.cfg", "x = 1\n%include \"sub.cfg\"\ny = 2\n");
  // The refusal is a warning without a position. When an include runs into it, an error naming the
  // including line follows; a direct open has only the warning.
  const std::string refused = "warning: " + sub + " is not a regular file: it is not read\n";
  {
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(main.c_str()));
    // The three tokens are those of "x = 1"; the line after the include is not reached.
    EXPECT_EQ(tokens(reader).size(), 3u);
    EXPECT_TRUE(reader.inputFailed());
    EXPECT_EQ(recorder.take(), (Lines{refused, "error: \"" + main + "\", line 2: error: could not open \"" + sub + "\" "}));
  }
  MessageRecorder recorder;
  SourceReader reader(0, true, nullptr, nullptr);
  EXPECT_FALSE(reader.open(sub.c_str()));
  EXPECT_EQ(recorder.take(), Lines{refused});
}

// A FIFO without a writer would hold the open for ever and a device such as
// /dev/zero never ends: neither is read, as the top-level file or as an
// include, and the warning names it.
TEST(SourceReader, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // without checking would hang the test instead of failing it.
  Watchdog watchdog(std::chrono::seconds(60), "a read of a FIFO without a writer");
  ScratchDir dir("ut_source");
  const std::string fifo = dir.path("fifo.cfg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One would block at the open and the other would deliver bytes without end, so the refusal has
  // to come before any reading.
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(special);
    const std::string refused = "warning: " + special + " is not a regular file: it is not read\n";
    {
      MessageRecorder recorder;
      SourceReader reader(0, true, nullptr, nullptr);
      EXPECT_FALSE(reader.open(special.c_str()));
      EXPECT_EQ(recorder.take(), Lines{refused});
    }
    const std::string main = dir.write("main.cfg", "x = 1\n%include \"" + special + "\"\ny = 2\n");
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(main.c_str()));
    EXPECT_EQ(tokens(reader), (Lines{"line 1 x", "line 1 =", "line 1 1"}));
    EXPECT_TRUE(reader.inputFailed());
    EXPECT_EQ(recorder.take(),
              (Lines{refused, "error: \"" + main + "\", line 2: error: could not open \"" + special + "\" "}));
  }
}

// A line may take at most UT_SOURCE_MAX_LINE_BYTES of its file, zero bytes
// (which are dropped) included: a file of nothing but zero bytes, or without
// line ends, ends the input with an error instead of being read on and on.
TEST(SourceReader, ALineLongerThanTheBoundEndsTheInput) {
  ScratchDir dir("ut_source");
  // Goes beyond the bound by two bytes, line end not counted.
  const size_t over = static_cast<size_t>(UT_SOURCE_MAX_LINE_BYTES) + 2;
  for (char filler : {'\0', 'a'}) {
    // Printed as a number because one of the fillers is a zero byte.
    SCOPED_TRACE(static_cast<int>(filler));
    const std::string path = dir.write("long.cfg", "x = 1\n" + std::string(over, filler) + "\ny = 2\n");
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    const Lines read = tokens(reader);
    // Compared inside a plain truth check, so a failure prints the number of tokens and not a
    // token as long as the bound.
    EXPECT_TRUE(read == (Lines{"line 1 x", "line 1 =", "line 1 1"})) << read.size() << " tokens";
    EXPECT_TRUE(reader.inputFailed());
    EXPECT_EQ(recorder.take(), (Lines{"error: \"" + path + "\", line 2: error: line longer than " +
                                      std::to_string(UT_SOURCE_MAX_LINE_BYTES) + " bytes"}));
  }
}

TEST(SourceReader, IncludesThatNeverEndStopAtTheDepthLimit) {
  ScratchDir dir("ut_source");
  const std::string plain = dir.write("ut_source_self.cfg", "x = 1\n%include \"ut_source_self.cfg\"\n");
  // Has an ending of its own, so the pattern matches only this file and not the other one in the
  // directory.
  const std::string many = dir.write("ut_source_self.loopmany", "x = 1\n%include_many \"*.loopmany\"\n");
  for (const std::string& path : {plain, many}) {
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    // A file and the list entry of its include_many take two entries.
    EXPECT_EQ(tokens(reader).size(), 3u * (path == plain ? 200 : 100)) << path;
    EXPECT_TRUE(reader.inputFailed()) << path;
    // The depth is kept as it was when reading stopped. In the list case 100 files and the 99
    // lists between them make 199 entries, one below the limit.
    EXPECT_EQ(reader.fileDepth(), path == plain ? UT_SOURCE_MAX_FILE_DEPTH : UT_SOURCE_MAX_FILE_DEPTH - 1) << path;
    EXPECT_EQ(recorder.take(), (Lines{"error: \"" + path + "\", line 2: error: includes nested too deeply at \"" +
                                      dir.path(path == plain ? "ut_source_self.cfg" : "*.loopmany") +
                                      "\" "}))
        << path;
  }
}

TEST(SourceReader, IncludeManyWithoutMatchesGoesOn) {
  MessageRecorder recorder;
  SourceReader reader(0, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open((kFixtures + "/reader/nomatch.cfg").c_str()));
  // A pattern that matches nothing is no failure, unlike a missing file: reading continues on the
  // next line.
  EXPECT_EQ(tokens(reader), (Lines{"line 1 x", "line 1 =", "line 1 1", "line 3 y", "line 3 =", "line 3 2"}));
  EXPECT_FALSE(reader.inputFailed());
  EXPECT_EQ(recorder.take(), Lines{});
}

TEST(SourceReader, ConditionsSpanIncludedFiles) {
  MessageRecorder recorder;
  {
    // The inner block ends the reader while the recorder still lives, so the report on the open
    // conditional is caught.
    SourceReader reader(0, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open((kFixtures + "/cond/main.cfg").c_str()));
    EXPECT_EQ(tokens(reader), (Lines{"line 1 opened", "line 1 =", "line 1 1", "line 3 inner", "line 3 =", "line 3 1",
                                     "line 6 in_else", "line 6 =", "line 6 1", "line 8 last", "line 8 =",
                                     "line 8 1"}));
    EXPECT_EQ(filesOpened(reader), (Lines{"F/cond/main.cfg", "F/cond/opens.cfg"}));
  }
  EXPECT_EQ(recorder.take(), (Lines{"error: unclosed if or ifdef, opened on line:\n\t\"%if 0\"."}));
}

// The allow flag is the answer given to each include, and the calls of both hooks go into one list
// so that their order can be compared.
struct HookLog {
  Lines calls;
  bool allow = true;
};

// The including file may be null and is then logged as a dash.
bool logAllowRead(void* user, const char* including, const char* path, int depth) {
  auto* log = static_cast<HookLog*>(user);
  log->calls.push_back("allow " + shorten(including != nullptr ? including : "-") + " " + shorten(path) + " " +
                       std::to_string(depth));
  return log->allow;
}

// The mode is logged as the reader asked for it, while the file is opened with plain "r".
FILE* logOpen(void* user, const char* path, const char* mode) {
  static_cast<HookLog*>(user)->calls.push_back("open " + shorten(path) + " " + mode);
  return fopen(path, "r");
}

TEST(SourceReader, HooksOpenFilesAndMayRefuseIncludes) {
  for (bool allow : {true, false}) {
    HookLog log;
    log.allow = allow;
    FileAccessHooks hooks;
    hooks.set(&log, nullptr, nullptr, nullptr, nullptr, logAllowRead, logOpen, nullptr);
    MessageRecorder recorder;
    SourceReader reader(0, true, nullptr, &hooks);
    ASSERT_TRUE(reader.open((kFixtures + "/reader/main.cfg").c_str()));
    Lines all = tokens(reader);
    // Permission is asked for a single include but not for the top-level file or the matches of an
    // include_many. The depth counts what is open at that moment: 1 for the main file alone, and 3
    // inside a.odb, where the main file, the list and a.odb are open.
    Lines expected = {"open F/reader/main.cfg rt", "allow F/reader/main.cfg F/reader/inc/one.cfg 1"};
    if (allow) expected.push_back("open F/reader/inc/one.cfg rt");
    expected.push_back("open F/reader/many/a.odb rt");
    expected.push_back("allow F/reader/many/a.odb F/reader/inc/two.cfg 3");
    if (allow) expected.push_back("open F/reader/inc/two.cfg rt");
    expected.push_back("open F/reader/many/b.ODB rt");
    EXPECT_EQ(log.calls, expected) << allow;
    // A refused include is skipped and reading goes on. Losing one.cfg and two.cfg costs three
    // tokens each, 23 - 6 = 17.
    EXPECT_EQ(all.size(), allow ? 23u : 17u);
    EXPECT_FALSE(reader.inputFailed());
    // With the includes refused nothing defines ONE, so its later use is reported, yet the input
    // does not count as failed.
    EXPECT_EQ(recorder.take(), allow ? Lines{} : Lines{"error: macro not defined(ONE) ..."});
  }
}

TEST(SourceReader, LogicalLinesAndLineEnds) {
  ScratchDir dir("ut_source");
  const char bytes[] = "a = 1 \\\n+ 2\nb\r\nc\rd\n\n  e \\\r\nf\0g\nlast";
  // The length is given explicitly because the text contains a zero byte, at which a plain
  // conversion would stop; the 1 taken off is the terminator.
  std::string path = dir.write("lines.cfg", std::string(bytes, sizeof bytes - 1));
  SourceReader reader(0, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(tokens(reader), (Lines{"line 1 a", "line 1 =", "line 1 1", "line 1 +", "line 1 2", "line 3 b",
                                   "line 4 c", "line 5 d", "line 7 e", "line 7 fg", "line 9 last"}));
  // A continuation with nothing after it must still give up the text collected so far.
  std::string trailing = dir.write("trailing.cfg", std::string("x \\\n", 4));
  SourceReader second(0, true, nullptr, nullptr);
  ASSERT_TRUE(second.open(trailing.c_str()));
  EXPECT_EQ(tokens(second), Lines{"line 1 x"});
}

// The logical lines of a byte text by the reading rules, one byte at a time:
// each with the number of its first physical line.
std::vector<std::pair<int, std::string>> referenceLines(const std::string& bytes) {
  std::vector<std::pair<int, std::string>> lines;
  std::string line;
  // The number of the logical line being collected and that of the next physical line. They differ
  // at the start of a line only after a continuation.
  int first = 1, next = 1;
  // Set by any byte, a dropped zero included, so a last line of nothing but zero bytes still
  // counts as a line.
  bool collected = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      ++next;
      // Looks at the kept text and not at the raw bytes, so zero bytes between the back-slash and
      // the line end do not stop the continuation. The first line number stays as it is.
      if (!line.empty() && line.back() == '\\') {
        line.pop_back();
        continue;
      }
      lines.emplace_back(first, line);
      line.clear();
      collected = false;
      first = next;
      continue;
    }
    collected = true;
    if (c != '\0') line += c;
  }
  if (collected || next != first) lines.emplace_back(first, line);
  return lines;
}

// Lines of every length, with every kind of line end, continuations and
// zero bytes, over many kilobytes. At every multiple of 4096 bytes, where a
// read block may end, stands a CR before its LF, a continuation, a zero
// byte or a line end, so that each falls across a block's end whatever the
// block's size: the tokens and their line numbers are those of the
// reference.
TEST(SourceReader, LinesAcrossReadBlocksFollowTheByteRules) {
  ScratchDir dir("ut_source");
  std::string bytes;
  const char* ends[] = {"\n", "\r\n", "\r", "\\\n", "\\\r\n", "\n\n"};
  for (int i = 0; bytes.size() < 300000; ++i) {
    // Because 61 is prime and does not divide 7919, the lengths run through 0 to 60 before
    // repeating, and each of them meets each of the six line ends in the course of 366 rounds.
    int length = (i * 7919) % 61;
    // Mixes blanks and zero bytes into runs of letters, so words are split in some places and
    // silently joined in others.
    for (int k = 0; k < length; ++k) bytes += k % 9 == 8 ? ' ' : k % 23 == 22 ? '\0' : static_cast<char>('a' + k % 26);
    bytes += ends[i % 6];
  }
  // Four bytes each, from two before the multiple.
  const char* straddles[] = {"q\r\nr", "q\\\nr", "q\\\r\n", "q\r\rr", "q\0rr", "q\nrr", "qr\\\n", "qr\r\n"};
  // The choice of piece runs through all of them at the multiples of 4096,
  // and again at those of 16384.
  for (size_t m = 1; 4096 * m + 8 < bytes.size(); ++m)
    bytes.replace(4096 * m - 2, 4, straddles[(m % 4 == 0 ? m / 4 : m) % std::size(straddles)], 4);
  // Leaves the last line without an end, added after the replacements so that they cannot
  // overwrite it.
  bytes += "tailwithoutend";
  std::string path = dir.write("blocks.cfg", bytes);
  Lines expected;
  // Words of letters; a back-slash left inside a line is a token of its own.
  for (const auto& [line, text] : referenceLines(bytes)) {
    std::string word;
    // The added blank closes a word that reaches the end of the line.
    for (char c : text + " ") {
      if (c >= 'a' && c <= 'z') {
        word += c;
        continue;
      }
      if (!word.empty()) expected.push_back("line " + std::to_string(line) + " " + word);
      word.clear();
      if (c != ' ') expected.push_back("line " + std::to_string(line) + " " + c);
    }
  }
  SourceReader reader(0, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  Lines got = tokens(reader);
  // Stops at the first difference, since one lost token would shift thousands after it. The
  // shorter length keeps the indexing in range, and the size check below finds tokens missing or
  // left over at the end.
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) ASSERT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(got.size(), expected.size());
}

TEST(SourceReader, TokenKinds) {
  ScratchDir dir("ut_source");
  std::string path = dir.write("kinds.cfg",
                               "x = 0x1F/a_b.c -= += ++ -- && || == <= != %= $ a\"q\"\n"
                               "n = 12K \"open\n");
  SourceReader words(0, true, nullptr, nullptr);
  ASSERT_TRUE(words.open(path.c_str()));
  Lines texts;
  while (const char* token = words.nextToken()) texts.push_back(token);
  // Only some operators are single tokens: "-=", "+=", "%=" and "&&" stay together, while "==",
  // "<=" and "!=" come out as two. A string without its closing quote ends with the line.
  EXPECT_EQ(texts, (Lines{"x", "=", "0x1F/a_b", ".", "c", "-=", "+=", "++", "--", "&&", "||", "=", "=", "<", "=",
                          "!", "=", "%=", "$", "a", "\"q\"", "n", "=", "12K", "\"open"}));
  SourceReader idents(0, false, nullptr, nullptr);
  ASSERT_TRUE(idents.open(path.c_str()));
  texts.clear();
  while (const char* token = idents.nextToken()) texts.push_back(token);
  // With the other rules a word stops at the slash, and in the line below "12K" splits into a
  // number and a name.
  EXPECT_EQ(Lines(texts.begin() + 2, texts.begin() + 7), (Lines{"0x1F", "/", "a_b", ".", "c"}));
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()), (Lines{"12", "K", "\"open"}));
}

TEST(SourceReader, MacroExpansion) {
  // The reader starts out with these definitions. R refers to itself, Q holds characters that
  // matter inside quotes, and C carries a comment that must not reach the text after it.
  DefinitionTable macros;
  macros.set("A", "1 2", 0);
  macros.set("R", "${R}", 0);
  macros.set("Q", "say \"hi\"\\ A", 0);
  macros.set("C", "v # comment", 0);
  ScratchDir dir("ut_source");
  std::string path = dir.write("macros.cfg",
                               "${A} \"${A}\" ${R} \"$UNDEF\" \"${UNDEF}\" \"$A-${A}\" \"${Q}\" ${C} z\n"
                               "${NOPE\n");
  MessageRecorder recorder;
  SourceReader reader(0, true, &macros, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  Lines texts;
  while (const char* token = reader.nextToken()) texts.push_back(token);
  // Outside quotes a value is split into tokens, inside it stays one string with its quotes and
  // back-slashes escaped. The bare A within the value of Q is replaced as well, giving "1 2" at
  // its end. An unbraced unknown name stays as written, while a braced one is reduced to its name
  // and reported.
  EXPECT_EQ(texts, (Lines{"1", "2", "\"1 2\"", "R", "\"$UNDEF\"", "\"UNDEF\"", "\"1 2-1 2\"",
                          "\"say \\\"hi\\\"\\\\ 1 2\"", "v", "z", "$", "{", "NOPE"}));
  Lines messages = shorten(recorder.take());
  EXPECT_EQ(messages, (Lines{"error: \"" + path + "\", line 1: error: macro recursion detected for: \"R\"",
                             "error: macro not defined(UNDEF) ..."}));
}

TEST(SourceReader, MacroExpansionIsBoundedInDepthAndLength) {
  DefinitionTable macros;
  macros.set("M0", "end", 0);
  // Chains 150 macros, each naming the one before it, to reach the nesting bound.
  for (int i = 1; i <= 150; ++i)
    macros.set(("M" + std::to_string(i)).c_str(), ("${M" + std::to_string(i - 1) + "}").c_str(), 0);
  macros.set("L0", "0123456789", 0);
  for (int i = 1; i <= 40; ++i) {
    std::string inner = "${L" + std::to_string(i - 1) + "}";
    // The blank keeps the two halves apart, so outside quotes the expansion gives many ten-digit
    // tokens and not one long one.
    macros.set(("L" + std::to_string(i)).c_str(), (inner + " " + inner).c_str(), 0);
  }
  // Each line starts with a budget of its own.
  ScratchDir dir("ut_source");
  std::string path = dir.write("bounded.cfg",
                               "${M99} \"${M99}\" ${M100} \"${M150}\"\n"
                               "${L40}\n"
                               "\"${L40}\"\n"
                               "${L10}\n");
  MessageRecorder recorder;
  SourceReader reader(0, true, &macros, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  Lines first, tenThousands;
  size_t doubled = 0, quoted = 0;
  while (const char* token = reader.nextToken()) {
    std::string line = reader.positionText();
    if (line.ends_with("line 1")) first.push_back(token);
    if (line.ends_with("line 2")) ++doubled;
    if (line.ends_with("line 3")) quoted = strlen(token);
    if (line.ends_with("line 4")) tenThousands.push_back(token);
  }
  // Inside a copied value a braced name that cannot be expanded stays as written.
  EXPECT_EQ(first, (Lines{"end", "\"end\"", "M0", "\"${M50}\""}));
  // Ten characters per token turn the line's budget into a bound on the number of tokens; the
  // lower bound below shows that the expansion was cut short and not dropped.
  EXPECT_LE(doubled, size_t(UT_SOURCE_MAX_LINE_EXPANSION) / 10);
  EXPECT_GT(doubled, 1000u);
  EXPECT_LE(quoted, size_t(2 * UT_SOURCE_MAX_LINE_EXPANSION));
  // Two to the tenth is 1024, all of it delivered although the two lines before used up their
  // budgets.
  EXPECT_EQ(tenThousands.size(), 1024u);
  const std::string at = "error: \"" + path + "\", line ";
  Lines messages = recorder.take();
  // Must hold before the messages are indexed below.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0], at + "1: error: macro nesting too deep for: \"M0\"");
  EXPECT_EQ(messages[1], at + "1: error: macro nesting too deep for: \"M50\"");
  // Checks only the start of the text, because the macro at which the budget runs out depends on
  // how it is spent.
  EXPECT_TRUE(messages[2].starts_with(at + "2: error: macro expansion too long for: \"L")) << messages[2];
  EXPECT_TRUE(messages.back().starts_with(at + "3: error: macro expansion too long for: \"L")) << messages.back();
}

TEST(SourceReader, LineOperations) {
  ScratchDir dir("ut_source");
  std::string path = dir.write("ops.cfg", "key: rest of it # c\nnext line\n\"a\\tb\" 7 x rest  here\n");
  MessageRecorder recorder;
  SourceReader reader(0, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  // Null means the given word comes next. It is not consumed, so the following call can still read
  // "key" up to the colon.
  EXPECT_EQ(reader.nextTokenUnless("key"), nullptr);
  EXPECT_STREQ(reader.readUntil(":"), "key");
  // The result tells which of the two was found, here the second.
  EXPECT_EQ(reader.acceptEither("-", ":"), 2);
  EXPECT_FALSE(reader.acceptLiteral("x"));
  EXPECT_STREQ(reader.readUntilUnless("#", "nothing"), "rest of it ");
  // A trailing comment counts as the end of the line.
  EXPECT_TRUE(reader.atEndOfLine());
  EXPECT_STREQ(reader.nextTokenUnlessEither("x", "y"), "next");
  EXPECT_FALSE(reader.atEndOfLine());
  reader.skipRestOfLine();
  EXPECT_TRUE(reader.atEndOfLine());
  const char* quoted = reader.nextToken();
  // Removes the quotes and resolves the escape in the token's own storage. That is why a second
  // call on the same pointer finds no quotes and returns null, and why the pointer still shows the
  // changed text after more tokens have been read.
  EXPECT_STREQ(reader.unquote(quoted), "a\tb");
  EXPECT_EQ(reader.expectNumber(), 7);
  EXPECT_EQ(reader.unquote(quoted), nullptr);
  // The token that does not match is consumed all the same, so the rest of the line starts after
  // "x".
  EXPECT_FALSE(reader.expect("y"));
  EXPECT_STREQ(reader.restOfLine(), "rest  here");
  EXPECT_STREQ(quoted, "a\tb");
  EXPECT_TRUE(reader.atEnd());
  // At the end of the source this reports an error and yields 0, which a caller cannot tell from a
  // real zero by the value alone.
  EXPECT_EQ(reader.expectNumber(), 0);
  EXPECT_EQ(shorten(recorder.take()),
            (Lines{"error: \"" + path + "\", line 3: error: expected \"y\", got \"x\"",
                   "error: \"" + path + "\", At end of source: error: expected a number, got \"\""}));
}

TEST(SourceReader, OpenFailsQuietly) {
  MessageRecorder recorder;
  SourceReader reader(0, true, nullptr, nullptr);
  EXPECT_FALSE(reader.open((kFixtures + "/absent.cfg").c_str()));
  EXPECT_EQ(reader.nextToken(), nullptr);
  // After a failed open the reader can still be called: it has no tokens and an empty position,
  // which is why the warning below begins with an empty place before its colon.
  EXPECT_STREQ(reader.positionText(), "");
  reader.warning("w %d", 1);
  EXPECT_EQ(recorder.take(), Lines{"warning: : warning: w 1"});
}

TEST(SourceReader, StrictModeEndsTheProcess) {
  EXPECT_EXIT(
      {
        SourceReader reader(1, true, nullptr, nullptr);
        reader.open((kFixtures + "/reader/missing.cfg").c_str());
        while (reader.nextToken() != nullptr) {
        }
      },
      testing::ExitedWithCode(1), "missing.cfg\", line 2: error: could not open");
}

}  // namespace

namespace {

// Malformed text of every kind is read to its end without over-reading.
TEST(SourceReader, MalformedTextIsReadToTheEnd) {
  // An empty value, a lone quote and the beginning of a macro reference: each can make a line
  // malformed only after expansion.
  DefinitionTable macros;
  macros.set("E", "", 0);
  macros.set("Q", "\"", 0);
  macros.set("D", "${", 0);
  const char* lines[] = {"\"${", "\"${E", "\"$", "\"\\ x", "${E}", "${}", "$", "\"${Q}\" ${Q}", "\"${D}}\" ${D}}",
                         "0x 0xg \"0x\"", "%if 1 +", "%endif", "%include", "\"\xC3", "\\"};
  ScratchDir dir("ut_source");
  for (const char* line : lines) {
    // Every sample is followed by a good line, so reaching "end" shows that the damage stays
    // within the line. The single back-slash is the exception in form: it continues into "end",
    // which must still come out as a word.
    std::string path = dir.write("malformed.cfg", std::string(line) + "\nend\n");
    MessageRecorder recorder;
    SourceReader reader(0, true, &macros, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    Lines texts;
    while (const char* token = reader.nextToken()) texts.push_back(token);
    // Guards the access to the last element below.
    ASSERT_FALSE(texts.empty()) << line;
    EXPECT_EQ(texts.back(), "end") << line;
  }
}

}  // namespace
