/*
 * Checks the library's file readers and writers: line and word readers on open streams, whole-file
 * loads, header tests, word splitting, appending and copying to a stream. Streams come from
 * stream_of(), or from failing_stream() when a read error must follow some good bytes, while tests
 * that need a path use a scratch directory. The line and word readers share a block and capacity
 * that the caller keeps between calls and frees at the end with gen_hook_free. Much of the work
 * lies in telling end of file, empty input and failure apart.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "file_faults.h"
#include "gen_filecontents.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace {

// A stream over a temporary file holding bytes, positioned at its start.
FILE* stream_of(const std::string& bytes) {
  // The stream is used for writing first; the rewind is needed both to go back to the start and to
  // allow the change to reading.
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// A stream that gives bytes and then fails with EIO.
FILE* failing_stream(const std::string& bytes) {
  // The state lives as long as the stream and is deleted by the close callback, so each stream
  // needs its fclose.
  struct State {
    std::string bytes;
    size_t pos;
  };
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, size_t n) -> ssize_t {
    auto* s = static_cast<State*>(c);
    // All bytes are given before the error, so a reader has already stored part of a line when it
    // fails. Returning 0 here would look like a normal end of file.
    if (s->pos == s->bytes.size()) {
      errno = EIO;
      return -1;
    }
    size_t k = std::min(n, s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += k;
    return static_cast<ssize_t>(k);
  };
  io.close = [](void* c) {
    delete static_cast<State*>(c);
    return 0;
  };
  return fopencookie(new State{bytes, 0}, "r", io);
}

template <typename Reader>
std::vector<std::string> all_of(const std::string& bytes, Reader reader) {
  FILE* f = stream_of(bytes);
  // Null and 0 make the first call allocate. Later calls reuse or enlarge the same block, so each
  // item is copied before the next one overwrites it.
  char* buf = nullptr;
  int cap = 0;
  std::vector<std::string> got;
  while (const char* item = reader(f, &buf, &cap)) got.emplace_back(item);
  std::fclose(f);
  gen_hook_free(buf);
  return got;
}

std::vector<std::string> lines_of(const std::string& bytes) { return all_of(bytes, gen_getline); }

using Strings = std::vector<std::string>;

TEST(GenGetline, EndsLinesAtLfCrLfAndCr) {
  // CR LF counts as one line end. An empty line ended by a CR at the very end of the input is not
  // returned: "\r" gives nothing and "\r\r" one line, while "\r\n" gives one.
  const struct {
    const char* input;
    Strings lines;
  } cases[] = {
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},
      {"\n", {""}},
      {"\r", {}},
      {"\r\n", {""}},
      {"\r\r", {""}},
      {"a\r", {"a"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"", {}},
      {"x\r\n\r\n", {"x", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << c.input;
}

TEST(GenGetline, CapacityGrowsTo248ThenTo504) {
  // 247 characters and the terminator fill 248 bytes exactly. One character more needs 249, and
  // the block grows by 256 to 504.
  FILE* f = stream_of(std::string(247, 'a') + "\n" + std::string(248, 'b') + "\n\n");
  char* buf = nullptr;
  int cap = 0;
  ASSERT_NE(gen_getline(f, &buf, &cap), nullptr);
  EXPECT_EQ(cap, 248);
  EXPECT_EQ(std::strlen(buf), 247u);
  ASSERT_NE(gen_getline(f, &buf, &cap), nullptr);
  EXPECT_EQ(cap, 504);
  EXPECT_EQ(std::string(buf), std::string(248, 'b'));
  EXPECT_STREQ(gen_getline(f, &buf, &cap), "");
  EXPECT_EQ(gen_getline(f, &buf, &cap), nullptr);
  std::fclose(f);
  gen_hook_free(buf);
}

TEST(GenGetline, EmptyFirstLineAllocatesTheBlock) {
  FILE* f = stream_of("\nx");
  char* buf = nullptr;
  int cap = 0;
  // An empty line must differ from the end of the file, so the block is allocated even with no
  // character to store.
  EXPECT_STREQ(gen_getline(f, &buf, &cap), "");
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(cap, 248);
  std::fclose(f);
  gen_hook_free(buf);
}

TEST(GenGetline, LineCutByReadErrorOrNullStreamIsNotReturned) {
  // Both readers drop the part already read when the stream fails, but the block may have been
  // allocated by then and still has to be freed.
  for (auto reader : {gen_getline, gen_getword}) {
    FILE* f = failing_stream("partial");
    char* buf = nullptr;
    int cap = 0;
    EXPECT_EQ(reader(f, &buf, &cap), nullptr);
    std::fclose(f);
    gen_hook_free(buf);
  }
  char* buf = nullptr;
  int cap = 0;
  EXPECT_EQ(gen_getline(nullptr, &buf, &cap), nullptr);
  EXPECT_EQ(gen_getline_clean(nullptr, &buf, &cap, 1, 1), nullptr);
  EXPECT_EQ(gen_getword(nullptr, &buf, &cap), nullptr);
  FILE* f = failing_stream("whole\npartial");
  char* whole = gen_read_line_alloc(f);
  // Unlike gen_getline, this reader keeps the newline. At the end of the file it gives an empty
  // string, so null means that the read failed or there was no stream.
  EXPECT_STREQ(whole, "whole\n");
  gen_hook_free(whole);
  EXPECT_EQ(gen_read_line_alloc(f), nullptr);
  std::fclose(f);
}

TEST(GenGetlineClean, StripsBlanksAndCommentsAndSkipsEmptyLines) {
  auto clean = [](int skip_empty, int cut_comments) {
    return [=](FILE* f, char** b, int* c) { return gen_getline_clean(f, b, c, skip_empty, cut_comments); };
  };
  // The comment is cut before the blanks are stripped, so "  x = 1  # c" becomes "x = 1". A line
  // holding only a comment turns empty and then counts as an empty line.
  const std::string text = "  x = 1  # c\n# c\n\t\n y\t\n";
  EXPECT_EQ(all_of(text, clean(1, 1)), (Strings{"x = 1", "y"}));
  EXPECT_EQ(all_of(text, clean(0, 1)), (Strings{"x = 1", "", "", "y"}));
  EXPECT_EQ(all_of(text, clean(1, 0)), (Strings{"x = 1  # c", "# c", "y"}));
}

TEST(GenGetword, SplitsAtWhiteSpaceButNotVerticalTab) {
  EXPECT_EQ(all_of("  ab\tcd", gen_getword), (Strings{"ab", "cd"}));
  // A vertical tab stays inside the word, while carriage return and form feed separate.
  // gen_split_words differs and splits at the vertical tab too.
  EXPECT_EQ(all_of("a\vb\r\n\fc ", gen_getword), (Strings{"a\vb", "c"}));
  EXPECT_EQ(all_of(" \n\t", gen_getword), Strings{});
}

TEST(GenGetword, GrowsInStepsOf250) {
  // 249 characters and a terminator fit in 250 bytes; 250 characters need 251 and so a second
  // step, to 500.
  FILE* f = stream_of(std::string(249, 'w') + " " + std::string(250, 'v'));
  char* buf = nullptr;
  int cap = 0;
  ASSERT_NE(gen_getword(f, &buf, &cap), nullptr);
  EXPECT_EQ(cap, 250);
  ASSERT_NE(gen_getword(f, &buf, &cap), nullptr);
  EXPECT_EQ(cap, 500);
  EXPECT_EQ(std::string(buf), std::string(250, 'v'));
  std::fclose(f);
  gen_hook_free(buf);
}

// Lines around the sentinel positions of the doubling block (2046 and 4094).
TEST(GenReadLineAlloc, LinesAroundTheSentinelBoundaries) {
  for (size_t len : {0u, 1u, 2045u, 2046u, 2047u, 2048u, 4093u, 4094u, 4095u, 4096u, 9000u}) {
    std::string line(len, 'q');
    for (const char* end : {"\n", ""}) {
      // The second line shows that the reader stops right after the newline and leaves the rest in
      // the stream.
      FILE* f = stream_of(line + end + (*end ? "z\n" : ""));
      char* got = gen_read_line_alloc(f);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), line + end) << len;
      gen_hook_free(got);
      got = gen_read_line_alloc(f);
      // Reading again at the end of the file gives an empty string of its own, which also has to
      // be freed.
      EXPECT_STREQ(got, *end ? "z\n" : "") << len;
      gen_hook_free(got);
      std::fclose(f);
    }
  }
  EXPECT_EQ(gen_read_line_alloc(nullptr), nullptr);
}

TEST(GenArchiveKind, HeadersAndCarriageReturnDamage) {
  // Complete headers give 2 to 5, and any of them with a carriage return before its newline gives
  // 6 and the message. A header that breaks off or goes wrong after "!<ar" gives 0; shorter or
  // other starts give 1.
  const struct {
    std::string bytes;
    int kind;
    bool message;
  } cases[] = {
      {"!<arch>\nxx", 2, false},    {"<aiaff>\n", 3, false},     {"!<elfa>\nabc", 4, false},
      {"!<arch64>\n", 5, false},    {"!<arch>\r\nxx", 6, true},  {"<aiaff>\r\n", 6, true},
      {"!<elfa>\r\n", 6, true},     {"!<arch64>\r\n", 6, true},  {"!<arXX", 0, false},
      {"!<ar", 0, false},           {"abcd", 1, false},          {"", 1, false},
      {"!<a", 1, false},
  };
  for (const auto& c : cases) {
    // The two leading bytes put the header at offset 2, so the test also shows that reading begins
    // at the current position and returns to it, not to the start of the file.
    FILE* f = stream_of("PP" + c.bytes);
    std::fseek(f, 2, SEEK_SET);
    StderrCapture err;
    EXPECT_EQ(gen_archive_kind(f, "lib.a"), c.kind) << c.bytes;
    std::string text = err.take();
    EXPECT_EQ(text.find("archive file 'lib.a' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n)") !=
                  std::string::npos,
              c.message)
        << text;
    EXPECT_EQ(std::ftell(f), 2) << c.bytes;
    std::fclose(f);
  }
  EXPECT_EQ(gen_archive_kind(nullptr, "x"), 1);
}

TEST(GenArchiveKind, UnnamedStreamIsReportedAsUnknown) {
  FILE* f = stream_of("!<arch>\r\n");
  StderrCapture err;
  EXPECT_EQ(gen_archive_kind(f, nullptr), 6);
  EXPECT_NE(err.take().find("archive file '<unknown>'"), std::string::npos);
  std::fclose(f);
}

TEST(GenIsElfStream, TestsTheMagicAndKeepsThePosition) {
  // The literals are split because a hexadecimal escape takes in every hex digit that follows, and
  // the E of ELF would be read as one.
  const struct {
    std::string bytes;
    int elf;
  } cases[] = {{"\x7f" "ELF\x02", 1}, {"\x7f" "ELF", 1}, {"\x7f" "EL", 0}, {"ELF\x7f", 0}};
  for (const auto& c : cases) {
    FILE* f = stream_of(c.bytes);
    EXPECT_EQ(gen_is_elf_stream(f), c.elf);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
  }
  EXPECT_EQ(gen_is_elf_stream(nullptr), 0);
}

// Each test gets its own fixture object and so its own scratch directory; files of one test are
// not seen by the next.
class FileContents : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return m_dir.path(name); }
  ScratchDir m_dir;
};

TEST_F(FileContents, CountLinesCountsALastLineWithoutNewline) {
  const struct {
    const char* text;
    int lines;
  } cases[] = {{"a\nb", 2}, {"a\nb\n", 2}, {"", 0}, {"\n", 1}, {"a\r\nb\r\n", 2}};
  for (const auto& c : cases) {
    m_dir.write("f", c.text);
    EXPECT_EQ(gen_count_lines(path("f").c_str()), c.lines) << c.text;
  }
  // A missing file gives the same 0 as an empty one, so the count does not tell them apart.
  EXPECT_EQ(gen_count_lines(path("missing").c_str()), 0);
}

TEST_F(FileContents, ReadFileIntoStopsAtCountAndReportsAFailedOpen) {
  m_dir.write("f", "0123456789");
  // The buffer starts out zeroed, so the text ends after the four bytes whether or not the
  // function adds a terminator.
  char buf[16] = {};
  EXPECT_EQ(gen_read_file_into(path("f").c_str(), buf, 4), 4);
  EXPECT_STREQ(buf, "0123");
  EXPECT_EQ(gen_read_file_into(path("f").c_str(), buf, 16), 10);
  EXPECT_LT(gen_read_file_into(path("missing").c_str(), buf, 4), 0);
}

TEST_F(FileContents, SlurpReadsWholeFileAndTextModeFoldsCrLf) {
  m_dir.write("f", "a\r\nb\r\n\rc\r");
  char* s = gen_slurp_file(path("f").c_str());
  EXPECT_STREQ(s, "a\r\nb\r\n\rc\r");
  gen_hook_free(s);
  s = gen_slurp_text_file(path("f").c_str());
  // Only the pair CR LF is folded to LF; the lone returns before "c" and at the end stay.
  EXPECT_STREQ(s, "a\nb\n\rc\r");
  gen_hook_free(s);
  m_dir.write("empty", "");
  // An empty file gives null, although a file that cannot be opened does not return at all.
  EXPECT_EQ(gen_slurp_file(path("empty").c_str()), nullptr);
}

TEST_F(FileContents, SlurpOfMissingFileEndsTheProcess) {
  std::string missing = path("missing");
  // The call runs in a child process, which has to exit with code 1 and print the message, so the
  // test itself goes on.
  EXPECT_EXIT(gen_slurp_file(missing.c_str()), ::testing::ExitedWithCode(1),
              "Cannot open file '" + missing + "'");
}

TEST_F(FileContents, ReadWholeFileGivesBlockAndSize) {
  m_dir.write("f", std::string("ab\0cd", 5));
  void* block = nullptr;
  int64_t size = -1;
  ASSERT_EQ(gen_read_whole_file(path("f").c_str(), &block, &size), 0);
  EXPECT_EQ(size, 5);
  // A NUL follows the contents but is not part of the size: five bytes are reported and six
  // compared.
  EXPECT_EQ(std::memcmp(block, "ab\0cd\0", 6), 0);
  gen_hook_free(block);

  // Both results are preset to odd values to show that a failure resets them to null and 0.
  block = reinterpret_cast<void*>(1);
  size = 7;
  EXPECT_EQ(gen_read_whole_file(path("missing").c_str(), &block, &size), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
}

TEST_F(FileContents, ReadWholeFileRefusesShortAndFailedReads) {
  m_dir.write("f", std::string(20000, 'x'));
  // With 0 the file seems to end after 9000 of its 20000 bytes, with EIO the read fails. Neither
  // may hand out a partly filled block.
  for (int err : {0, EIO}) {
    FileFaults faults;
    faults.fail_reads_after(9000, err);
    void* block = reinterpret_cast<void*>(1);
    int64_t size = 7;
    EXPECT_EQ(gen_read_whole_file(path("f").c_str(), &block, &size), -1) << err;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
  }
}

TEST_F(FileContents, FirstLineOfMarkerFiles) {
  m_dir.write("d/name/sub", "first\r\nsecond\n");
  m_dir.write("d/only", "one");
  m_dir.write("d/empty", "");
  std::string d = path("d");
  const struct {
    const char* name;
    const char* sub;
    const char* expected;
  } cases[] = {{"name", "sub", "first"}, {"only", nullptr, "one"},       {nullptr, "only", "one"},
               {"empty", nullptr, "dflt"}, {"missing", nullptr, "dflt"}, {nullptr, nullptr, "dflt"}};
  for (const auto& c : cases) {
    char* line = gen_read_first_line_of(d.c_str(), c.name, c.sub, "dflt");
    EXPECT_STREQ(line, c.expected);
    // The default is freed like any other result, so it must come back as a block of its own and
    // not as the pointer passed in.
    gen_hook_free(line);
  }
  EXPECT_EQ(gen_read_first_line_of(d.c_str(), "missing", nullptr, nullptr), nullptr);
  EXPECT_EQ(gen_read_first_line(path("d/empty").c_str()), nullptr);
}

TEST(GenSplitWords, WordsBetweenRuntimeWhiteSpace) {
  int count = -1;
  char** w = gen_split_words(" a  bb ", &count);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(w[0], "a");
  EXPECT_STREQ(w[1], "bb");
  EXPECT_EQ(w[2], nullptr);
  gen_free_string_array(w, count);

  w = gen_split_words("x\vy\r\nz", &count);
  EXPECT_EQ(count, 3);
  gen_free_string_array(w, count);

  // Text without words still gives an array, holding only the closing null entry. An empty or null
  // text gives no array, with the count set to 0, and the count pointer may be null.
  w = gen_split_words(" \t\v", &count);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(w[0], nullptr);
  gen_free_string_array(w, count);

  count = 5;
  EXPECT_EQ(gen_split_words("", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_split_words(nullptr, nullptr), nullptr);
}

TEST_F(FileContents, ReadWordsOfAFile) {
  m_dir.write("f", "one two\nthree\n");
  int count = 0;
  char** w = gen_read_words(path("f").c_str(), &count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(w[2], "three");
  gen_free_string_array(w, count);
  // The count is preset so that the 0 after the failure must have been written by the call.
  count = 4;
  EXPECT_EQ(gen_read_words(path("missing").c_str(), &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(FileContents, AppendfAppendsFormattedText) {
  // The first call creates the file and the second adds to it. A directory cannot be opened for
  // appending, which gives -1.
  EXPECT_EQ(gen_file_appendf(path("log").c_str(), "%d-%s\n", 1, "a"), 0);
  EXPECT_EQ(gen_file_appendf(path("log").c_str(), "%05x", 0xab), 0);
  EXPECT_EQ(m_dir.read("log"), "1-a\n000ab");
  m_dir.mkdir("dir");
  EXPECT_EQ(gen_file_appendf(path("dir").c_str(), "x"), -1);
}

TEST_F(FileContents, CopyToStreamCopiesAndFlushes) {
  std::string bytes(20000, 'c');
  // The pair CR LF lies across offset 8192, so a copy in blocks of that size sees its halves
  // separately and must remember the CR. The CR at the very end has no partner and must still be
  // written, leaving 19999 bytes after folding.
  bytes[8191] = '\r';
  bytes[8192] = '\n';
  bytes.back() = '\r';
  m_dir.write("f", bytes);
  FILE* out = std::tmpfile();
  ASSERT_EQ(gen_copy_file_to_stream(path("f").c_str(), out), 0);
  EXPECT_EQ(std::ftell(out), 20000);
  std::fclose(out);

  out = std::tmpfile();
  ASSERT_EQ(gen_copy_text_file_to_stream(path("f").c_str(), out), 0);
  std::rewind(out);
  // The string is made large enough for the unfolded size and then cut to what fread delivered.
  std::string folded(20000, 0);
  folded.resize(std::fread(folded.data(), 1, folded.size(), out));
  std::string expected = bytes;
  expected.erase(8191, 1);
  EXPECT_EQ(folded, expected);
  std::fclose(out);
}

TEST_F(FileContents, CopyToStreamReportsReadWriteAndOpenFailures) {
  m_dir.write("f", std::string(20000, 'c'));
  // The source ending early counts as a failure just as a read error does, since the copy would be
  // incomplete.
  for (int err : {EIO, 0}) {
    FileFaults faults;
    faults.fail_reads_after(8192, err);
    FILE* out = std::tmpfile();
    EXPECT_EQ(gen_copy_file_to_stream(path("f").c_str(), out), -1) << err;
    std::fclose(out);
  }
  // Writing to a stream opened for reading fails, which stands for any failure on the output side.
  FILE* readonly = std::fopen(path("f").c_str(), "r");
  EXPECT_EQ(gen_copy_file_to_stream(path("f").c_str(), readonly), -1);
  std::fclose(readonly);
  FILE* out = std::tmpfile();
  EXPECT_EQ(gen_copy_file_to_stream(path("missing").c_str(), out), -1);
  std::fclose(out);
}

}  // namespace
